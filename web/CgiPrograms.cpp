/*
 * Runs the program named by the request's path, feeds it the request body while collecting its
 * output, and sends that output in one piece behind a status line. One poll loop serves both
 * pipes, since a program that writes before it has read everything could otherwise block against a
 * server still writing to it. The loop ends with the program's output, not with its input; closing
 * stdin tells the program that the body is complete.
 */
#include "web/CgiPrograms.h"

#include "foundation/Log.h"
#include "process/Process.h"
#include "web/HTTPResponse.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kProgramSilenceSeconds = 60;
constexpr size_t kProgramBlock = 4096;
}  // namespace

void runProgram(Connection& connection, const HTTPRequest& request, const String& httpDir, PrintWriter& writer) {
    theLog().log(2, "POST2 " + request.uri);
    int query = request.uri.indexOf('?');
    String program = httpDir + (query < 0 ? request.uri : request.uri.substring(0, query));
    struct stat info;
    // Only a regular executable file of the web directory runs, and never through a shell.
    if (::stat(program.cString(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(program.cString(), X_OK) != 0) {
        HTTPResponse response = HTTPResponse::notImplemented();
        sendAndLog(response, request, writer, connection.getPeerAddress());
        return;
    }
    Process process(program);
    process.logCommand();
    process.start();
    String output;
    int64_t bodyLeft = request.contentLength;
    std::string pending;  // body bytes read from the client, not yet taken by the program
    // Without a body the input closes at once, or a program that reads to its end would wait.
    if (bodyLeft <= 0) process.closeStdin();
    for (bool outputOpen = true; outputOpen;) {
        pollfd watched[2] = {{process.stdoutFd(), POLLIN, 0}, {process.stdinFd(), POLLOUT, 0}};
        bool writing = process.stdinFd() >= 0;
        int ready = ::poll(watched, writing ? 2 : 1, kProgramSilenceSeconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        // Silence or a failed poll ends the loop, but the output collected so far is still sent.
        if (ready <= 0) break;
        // Hang-up and error flags count too: the read then drains what is left and finally reports
        // the end.
        if (watched[0].revents) {
            char block[kProgramBlock];
            ssize_t n = process.readNonBlocking(block, sizeof block);
            theLog().debugLog("POST2", String("n = ") + static_cast<long long>(n));
            if (n > 0) output.append(std::string_view(block, static_cast<size_t>(n)));
            else if (!(n < 0 && errno == EAGAIN)) outputOpen = false;
        }
        if (writing && watched[1].revents) {
            // A new block is read only when the last one has gone, so at most 4096 bytes wait
            // here. With full reads, a body of 10000 bytes goes as 4096, 4096 and 1808.
            if (pending.empty() && bodyLeft > 0) {
                char block[kProgramBlock];
                int n = connection.in().read(block, 0, static_cast<int>(std::min<int64_t>(bodyLeft, sizeof block)));
                if (n <= 0) bodyLeft = 0;
                else pending.assign(block, static_cast<size_t>(n)), bodyLeft -= n;
            }
            if (!pending.empty()) {
                // A full pipe leaves pending for the next round; another failure drops the rest of
                // the body, yet the output is still read.
                ssize_t n = process.writeNonBlocking(pending.data(), pending.size());
                if (n > 0) pending.erase(0, static_cast<size_t>(n));
                else if (!(n < 0 && errno == EAGAIN)) pending.clear(), bodyLeft = 0;
            }
            if (pending.empty() && bodyLeft <= 0) process.closeStdin();
        }
    }
    // The program writes its own header lines.
    writer.write("HTTP/1.0 200 OK\n" + output);
    HTTPResponse logged;
    logAccess(connection.getPeerAddress(), request, logged);
    theLog().log(2, "POST2 end");
}
