// CD writing on a job's writer: one cdrecord run fed by the writer's image
// file, the session's track files or, on the fly, a concurrently running
// mkisofs; a run that finds too little room for a further session is
// repeated as the disc's last one.
#pragma once

#include "foundation/String.h"

#include <optional>

class WriterJob;
struct CdrecordRun;
struct Settings;

// Writes the job's session to the disc in its writer. Throws "Invalid
// medium!", "cdrecord timeout" and cdrecord's own failure text.
void writeCD(WriterJob& job);
// Copies the data CD whose device file is given straight onto the disc in the
// job's writer. Throws cdrecord's own failure text.
void copyCD(WriterJob& job, const String& masterDevice);
// The gracetime setting, only when it was set away from its default.
std::optional<int> changedGracetime(const Settings& settings);
// The job's options and the settings that every writing run takes.
void takeRunSettings(CdrecordRun& run, WriterJob& job, bool closeCD);
