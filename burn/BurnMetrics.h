// What the burn path counts for the metrics page: the discs that ended, by
// whether they were written, the bytes that went onto discs, and how long
// images and writes took. Only what really happened counts: a disc whose
// write or verification failed is a failed disc and adds no bytes.
#pragma once

#include "foundation/Metrics.h"

class WriterJob;

enum class DiscResult { Written, Failed };

extern LabelledCounter<DiscResult, 2> discsFinished;
extern Counter bytesWrittenToDiscs;
extern DurationHistogram imageCreationSeconds;
extern DurationHistogram discWriteSeconds;

// Counts the disc in the job's writer as written, with the bytes the write
// added to it, or as failed.
void countDisc(const WriterJob& job, DiscResult result);
