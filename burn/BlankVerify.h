// Blanking a rewritable disc (on its own as a blank order, or before a
// write), and the comparison of a written disc with its source.
#pragma once

#include "foundation/String.h"

class WriterJob;

// The blank command's order: waits for a writer and a disc, blanks it in
// the mode the command line names. Throws the mode's, the reservation's and
// cdrecord's failures.
void blankOrder(WriterJob& job, const String& commandLine);
// One blank run of the mode on the job's writer: growisofs for a DVD-RW,
// DVD+RW or BD-RE, cdrecord otherwise.
void blankDisc(WriterJob& job, const String& mode);
// What a verification asked for came to: a disc is called verified only
// when the comparison ran to its end.
enum class Verification { Passed, NotMade, Cancelled };
// Compares the written disc with the job's source unless the laser is off or
// there is no image to compare with; the client may cancel it. Throws the
// number of "verify errors" of a data session, or the verifier's last line
// when it fails.
Verification verifyDisc(WriterJob& job);
// Compares the copy in the job's writer with the master in the reader
// (its device file) unless the laser is off. Throws the verifier's last line when it fails.
Verification verifyCopy(WriterJob& job, const String& masterDevice);
