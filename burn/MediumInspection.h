// What is in a job's writer: tray and disc, blank or written, where a further
// session starts, who wrote it; and whether the job may write it. What the
// tools find goes into the medium record of the job's writer slot.
#pragma once

#include "burn/Cdrecord.h"

class WriterJob;
struct MediumInfo;

// cdrecord for the job's writer, writing what it learns into medium when given.
Cdrecord cdrecordFor(const WriterJob& job, MediumInfo* medium = nullptr);
void load(const WriterJob& job);
// Opens the tray unless it is open and empty already.
void eject(const WriterJob& job);
// True when no usable disc is in the writer; may open an empty tray so that
// a disc can be put in.
bool noDisc(const WriterJob& job, bool ejectIfEmpty);
// At the end of a job: ejects a disc still in the writer when ejectOnDone is
// on (failures ignored); without it the writer is not asked at all.
void ejectLeftDisc(const WriterJob& job);
void readAtip(WriterJob& job);
// Sends "msinfo" in kilobytes. Throws "invalid session offset".
void readMultisessionInfo(WriterJob& job);
void readTOC(WriterJob& job);
// Whether the job may write the disc in the writer; a refused disc is ejected.
bool isMediumOK(WriterJob& job);
