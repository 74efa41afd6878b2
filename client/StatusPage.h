// The writers and their states as the server's status page shows them: the
// command protocol reports writer states only while a job waits, so the
// status command reads the page over HTTP on the same port.
#pragma once

#include <string>
#include <vector>

namespace qlnburn {

struct WriterRow {
    int number;
    std::string name;
    std::string media;  // the medium types it writes
    std::string state;  // "free", "reserved by ...", "writing (cdrecord)"
    std::string detail;  // time left of a reservation, or the progress
};

// The rows of the writers table: five cells, the first one a number.
std::vector<WriterRow> parseWriterRows(const std::string& html);

// The body of a page of the server's web front end ("/status.html",
// "/status.json"), or "" when the server does not deliver it whole within
// the time-out (from connecting to the end of the answer).
std::string fetchPage(const std::string& host, int port, const std::string& uri, int timeoutMilliseconds = 10000);

}  // namespace qlnburn
