// The programs of the web directory's cgi-bin folder: a POST there runs the
// program it names with the request body on its input and sends back what it
// writes, header lines included.
#pragma once

#include "foundation/PrintWriter.h"
#include "foundation/Socket.h"
#include "foundation/String.h"
#include "web/HTTPRequest.h"

// Runs httpDir + the URI's path (its query left off) when that is a regular
// executable file, never through a shell, and answers with "200 OK" and its
// output, which ends when it closes its output or is silent for 60 seconds;
// any other path is answered with 501.
void runProgram(Connection& connection, const HTTPRequest& request, const String& httpDir, PrintWriter& writer);
