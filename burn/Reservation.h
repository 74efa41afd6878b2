// A job's way to a drive: its place in the writer lines, the reservation of
// the drive it is given, and the wait for a disc that the job accepts.
#pragma once

#include "foundation/Exception.h"
#include "foundation/String.h"

class WriterJob;
struct Settings;

// The job's id in the line of every writer for its medium and speed while
// the scope lasts. Throws "No " + speed + "x " + medium + " writer available!".
class WriterLines {
public:
    explicit WriterLines(WriterJob& job);
    // The reader of the job's copy order, under the job's id negated: in the
    // lines of the drives that read CDs, those that cannot be its writer first.
    static WriterLines forReader(WriterJob& job);
    ~WriterLines();
    WriterLines(const WriterLines&) = delete;
    WriterLines& operator=(const WriterLines&) = delete;

private:
    explicit WriterLines(int id) : id(id) {}
    int id;
};

// Waits until the job heads a line and reserves that writer for the job's
// connection: its number. Throws "waiting for writer cancelled".
int reserveWriter(WriterJob& job);
// With the writer attached: waits for a disc that the job accepts. Throws
// "reservation cancelled" or the reservationTimeout failure.
void waitForMedium(WriterJob& job);

// The failure of a reservation that ended before the disc came: "reservation
// timeout: no " + disc + " was inserted in " + drive + " within N minutes".
Exception reservationTimeout(const Settings& settings, const String& disc, const String& drive);
