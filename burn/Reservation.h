// A job's way to a drive: its place in the writer lines, the reservation of
// the drive it is given, and the wait for a disc that the job accepts.
#pragma once

#include "foundation/String.h"

class WriterJob;

// The job's id in the line of every writer for its medium and speed while
// the scope lasts. Throws "No " + speed + "x " + medium + " writer available!".
class WriterLines {
public:
    explicit WriterLines(WriterJob& job);
    // The id in the line of every drive that takes the medium at the speed
    // ("CD" at 1: every drive that reads CDs).
    WriterLines(int id, const String& medium, int speed);
    ~WriterLines();
    WriterLines(const WriterLines&) = delete;
    WriterLines& operator=(const WriterLines&) = delete;

private:
    int id;
};

// Waits until the job heads a line and reserves that writer for the job's
// connection: its number. Throws "waiting for writer cancelled".
int reserveWriter(WriterJob& job);
// With the writer attached: waits for a disc that the job accepts. Throws
// "reservation cancelled" or "reservation timeout".
void waitForMedium(WriterJob& job);
