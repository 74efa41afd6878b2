// Image creation: the mkisofs run of a data session for a job's writer (into
// the writer's image file, or measuring an image written on the fly), and
// the image streamed to the client of createImage, a job without a writer.
#pragma once

#include "foundation/String.h"

class Connection;
class Process;
class WriterJob;

// The image tool of the job's session: xorrisofs for a tree with a file of
// 4 GiB or more, mkisofs for every other.
String imageTool(const WriterJob& job);
// Adds the mkisofs arguments for the job (its writer's disc when it has
// one) and starts mkisofs in the session's data directory. Throws the
// refusal of a file of 4 GiB or more on a CD.
void startMkisofs(WriterJob& job, Process& mkisofs);
// Makes the image of the job's writer. Throws "mkisofs timeout", "can't make CD-image".
void runMkisofs(WriterJob& job);
// Empties the writer's image file once it has been written, when sessions are removed.
void freeImageFile(const WriterJob& job);
// Sends the image as numbered lines and sectors on the connection. Throws
// "mkisofs timeout", "Unexpected end of outStream", "can't make CD-image"
// and the transfer limit's message.
void streamImage(WriterJob& job, Connection& connection);
