/*
 * Defines the burn path's metrics and books each ended disc in them. A write's duration is
 * observed before verification, so a disc that fails its comparison adds to the write times and
 * yet counts as failed.
 */
#include "burn/BurnMetrics.h"

#include "burn/WriterJob.h"

LabelledCounter<DiscResult, 2> discsFinished("quillon_discs_finished_total",
                                             "Discs whose burn or copy ended, by whether they were written and verified "
                                             "as asked or failed.",
                                             "result", {"written", "failed"});
Counter bytesWrittenToDiscs("quillon_written_bytes_total", "Bytes that went onto the discs counted as written.");
DurationHistogram imageCreationSeconds("quillon_image_creation_seconds",
                                       "Seconds that making a disc image took, of the images made whole.");
DurationHistogram discWriteSeconds("quillon_disc_write_seconds", "Seconds that writing a disc took, of the writes that succeeded.");

void countDisc(const WriterJob& job, DiscResult result) {
    discsFinished.add(result);
    // Widened before multiplying, so that the byte count is formed in 64 bits: 700000 KB becomes
    // 716800000 bytes.
    if (result == DiscResult::Written) bytesWrittenToDiscs.add(static_cast<uint64_t>(job.slot().medium.writtenKB()) * 1024);
}
