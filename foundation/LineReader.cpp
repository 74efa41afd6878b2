#include "foundation/LineReader.h"

#include "foundation/Exception.h"
#include "foundation/Wait.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
constexpr char kBackspace = 8;
bool isLineEnd(char c) { return c == '\n' || c == '\r' || c == kBackspace; }
}  // namespace

std::optional<String> LineReader::readLine(int timeoutSeconds) {
    // A full input area ends the search like a line end.
    auto search = [this]() -> bool {
        for (; scanPos < count; ++scanPos)
            if (isLineEnd(input[scanPos])) return true;
        return count == kAreaSize;
    };
    bool found = search();
    while (!found && !eof) {
        if (timeoutSeconds > 0) {
            int ready = waitForDescriptor(fd, POLLIN, timeoutSeconds * 1000);
            if (ready == 0) throw Timeout();
        }
        ssize_t n;
        do {
            n = ::read(fd, input + count, static_cast<size_t>(kAreaSize - count));
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            eof = true;  // a read error ends the output like its end
        else
            count += static_cast<int>(n);
        found = search();
    }
    if (count == 0) return std::nullopt;

    int stop = scanPos;  // the line end, or count when there is none
    bool atBackspace = stop < count && input[stop] == kBackspace;
    int taken = stop;
    // The line area holds kAreaSize characters. A pending line that would grow
    // beyond it is handed out as complete; the bytes that did not fit stay in
    // the input area for the next call, so nothing is lost or overrun.
    bool overflow = lineLength + taken > kAreaSize;
    if (overflow) taken = kAreaSize - lineLength;
    std::memcpy(line + lineLength, input, static_cast<size_t>(taken));
    int length = lineLength + taken;
    String result(std::string_view(line, static_cast<size_t>(length)));

    int consumed = taken;
    if (overflow) {
        lineLength = 0;
    } else if (atBackspace) {
        lineLength = length;
        while (consumed < count && input[consumed] == kBackspace) {
            if (lineLength > 0) --lineLength;
            ++consumed;
        }
    } else {
        lineLength = 0;
        if (stop < count) {
            ++consumed;  // the "\n" or "\r"
            if (consumed < count && input[consumed] == '\n') ++consumed;
        }
    }
    count -= consumed;
    std::memmove(input, input + consumed, static_cast<size_t>(count));
    scanPos = 0;
    return result;
}

bool LineReader::hasLine() const {
    if (count == kAreaSize || (eof && count > 0)) return true;
    for (int i = 0; i < count; ++i)
        if (isLineEnd(input[i])) return true;
    return false;
}
