#include "storage/AudioToWAV.h"

#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kEndMilliseconds = 2000;

// Any WAV format.
std::unique_ptr<Process> soxDecoder(const AudioDecoders& decoders) {
    auto sox = std::make_unique<Process>(decoders.sox);
    // Today's sox no longer takes "-w" for 16-bit samples.
    for (const char* arg : {"-t", ".wav", "-", "-t", ".raw", "-r", "44100", "-b", "16", "-e", "signed-integer", "-c", "2", "-"})
        sox->addArg(String(arg));
    return sox;
}

std::unique_ptr<Process> mpg123Decoder(const AudioDecoders& decoders) {
    auto mpg123 = std::make_unique<Process>(decoders.mpg123);
    mpg123->addArgs(decoders.mpg123Args.view());
    return mpg123;
}

// ogg123 writes the stream's own rate and channels; its WAV output tells
// the converter what they are.
std::unique_ptr<Process> ogg123Decoder(const AudioDecoders& decoders) {
    auto ogg123 = std::make_unique<Process>(decoders.ogg123);
    for (const char* arg : {"-d", "wav", "-f", "-", "-q", "-"}) ogg123->addArg(String(arg));
    return ogg123;
}

void putLE(char* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>(value >> (8 * i));
}
}  // namespace

// The kinds differ only in their decoder.
std::unique_ptr<AudioToWAV> AudioToWAV::forKind(const String& kind, const AudioDecoders& decoders) {
    std::unique_ptr<Process> decoder;
    std::unique_ptr<Process> converter;
    if (kind.equalsIgnoreCase("wav")) {
        decoder = soxDecoder(decoders);
    } else if (kind.equalsIgnoreCase("mp3")) {
        decoder = mpg123Decoder(decoders);
    } else if (kind.equalsIgnoreCase("ogg")) {
        decoder = ogg123Decoder(decoders);
        converter = soxDecoder(decoders);
    } else {
        return nullptr;
    }
    return std::unique_ptr<AudioToWAV>(new AudioToWAV(kind.toLowerCase(), std::move(decoder), std::move(converter)));
}

AudioToWAV::AudioToWAV(String kind, std::unique_ptr<Process> decoderProcess, std::unique_ptr<Process> converterProcess)
    : kind_(std::move(kind)), decoder(std::move(decoderProcess)), converter(std::move(converterProcess)) {
    decoder->start(String(), true);
    ::fcntl(decoder->stderrFd(), F_SETFL, ::fcntl(decoder->stderrFd(), F_GETFL) | O_NONBLOCK);
    if (!converter) return;
    converter->setStdin(decoder->releaseStdout());
    converter->start(String(), true);
    ::fcntl(converter->stderrFd(), F_SETFL, ::fcntl(converter->stderrFd(), F_GETFL) | O_NONBLOCK);
}

// A decoder that catches SIGTERM (sox does) would stay blocked on its pipes,
// so they end first: no more input, and its output is read away. One that
// then still does not end is killed with its process.
AudioToWAV::~AudioToWAV() {
    decoder->closeStdin();
    char discard[kBlockSize];
    for (pollfd out{output().stdoutFd(), POLLIN, 0}; ::poll(&out, 1, kEndMilliseconds) > 0;)
        if (output().readNonBlocking(discard, sizeof discard) == 0) {
            if (converter) converter->terminate();
            decoder->terminate();
            return;
        }
}

void AudioToWAV::finishInput() {
    if (state == kFeeding) state = kInputFinished;
}

// Waits until the decoder's output is readable or its input can take the
// bytes waiting for it, but only when there is nothing else to do: a decoder
// may keep its output back until it has more input. Its error output is read
// on the way, since a decoder blocked on a full error pipe would stall.
void AudioToWAV::waitForDecoder() {
    bool inputWaiting = inPos < inFill && decoder->stdinFd() >= 0;
    bool otherWork = (state == kFeeding && remaining == 0) || (inPos == inFill && (remaining > 0 || state == kInputFinished));
    pollfd fds[4] = {{output().stdoutFd(), POLLIN, 0},
                     {inputWaiting ? decoder->stdinFd() : -1, POLLOUT, 0},
                     {errorsOpen ? decoder->stderrFd() : -1, POLLIN, 0},
                     {converter && converterErrorsOpen ? converter->stderrFd() : -1, POLLIN, 0}};
    for (;;) {
        int ready;
        while ((ready = ::poll(fds, 4, otherWork ? 0 : -1)) < 0 && errno == EINTR) {
        }
        if (fds[2].revents) drainErrors(*decoder, errorsOpen);
        if (fds[3].revents) drainErrors(*converter, converterErrorsOpen);
        if (ready <= 0 || fds[0].revents || fds[1].revents) return;
        fds[2].fd = errorsOpen ? fds[2].fd : -1;
        fds[3].fd = converterErrorsOpen ? fds[3].fd : -1;
    }
}

void AudioToWAV::drainErrors(Process& tool, bool& open) {
    char text[1024];
    ssize_t n;
    while ((n = ::read(tool.stderrFd(), text, sizeof text)) > 0) {
        std::string_view rest(text, static_cast<size_t>(n));
        while (!rest.empty()) {
            size_t end = std::min(rest.find('\n'), rest.size());
            if (end > 0) theLog().log(5, tool.program() + ": " + String(rest.substr(0, end)));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) open = false;
}

void AudioToWAV::sendInput() {
    if (inPos >= inFill || decoder->stdinFd() < 0) return;
    ssize_t sent = decoder->writeNonBlocking(inArea.data() + inPos, inFill - inPos);
    if (sent > 0) {
        inPos += static_cast<int>(sent);
    } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        // The decoder stopped reading (it has ended): its output will end too,
        // and the bytes it did not take make that an error.
        decoder->closeStdin();
    }
}

int AudioToWAV::nextBlock(const char*& out) {
    for (;;) {
        waitForDecoder();
        ssize_t got = output().readNonBlocking(outArea.data() + outFill, kBlockSize - outFill);
        if (got == 0) {
            // Its last complaints may have come after the poll that saw the output end.
            if (errorsOpen) drainErrors(*decoder, errorsOpen);
            if (converter && converterErrorsOpen) drainErrors(*converter, converterErrorsOpen);
            state = kOutputEnded;
        } else if (got > 0) {
            outFill += static_cast<int>(got);
            total_ += got;
        }
        if (state == kOutputEnded) break;
        if (outFill == kBlockSize) {
            outFill = 0;
            out = outArea.data();
            return kBlockSize;
        }
        if (remaining == 0) {
            if (state == kFeeding) return 0;
            if (state == kInputFinished) {
                if (inPos < inFill && decoder->stdinFd() >= 0) {
                    sendInput();
                    continue;
                }
                decoder->closeStdin();
                state = kInputClosed;
            }
        }
        if (inPos == inFill && remaining > 0) {
            int n = input ? input->read(inArea.data(), 0, static_cast<int>(std::min<int64_t>(remaining, kBlockSize))) : 0;
            if (n <= 0) throw Exception(ErrorCode::UploadCutShort);
            head_.append(inArea.data(), std::min(static_cast<size_t>(n), kHeadBytes - head_.size()));
            if (inputCopy >= 0 && !writeAll(inputCopy, std::string_view(inArea.data(), static_cast<size_t>(n)))) {
                theLog().log(3, String("AudioToWAV: cannot keep the track's input: ") + strerror(errno));
                inputCopy = -1;
                inputCopyIntact = false;
            }
            inPos = 0;
            inFill = n;
            remaining -= n;
        }
        sendInput();
    }
    if (remaining == 0 && inPos == inFill) {
        int last = outFill;
        outFill = 0;
        out = outArea.data();
        return last;
    }
    if (input) input->skip(remaining);
    remaining = 0;
    inPos = inFill = 0;
    throw Exception("unexpected end of converter");
}

// The header describes the PCM bytes that the file holds: after a failed
// upload or a refused block they are fewer than the decoder delivered.
void AudioToWAV::writeHeader(int fd) const {
    struct stat st;
    int64_t stored = fstat(fd, &st) == 0 ? std::max<int64_t>(0, st.st_size - kHeaderSize) : total_;
    char header[kHeaderSize];
    auto data = static_cast<uint32_t>(stored);
    memcpy(header, "RIFF", 4);
    putLE(header + 4, data + 36, 4);
    memcpy(header + 8, "WAVEfmt ", 8);
    putLE(header + 16, 16, 4);
    putLE(header + 20, 1, 2);
    putLE(header + 22, 2, 2);
    putLE(header + 24, 44100, 4);
    putLE(header + 28, 176400, 4);
    putLE(header + 32, 4, 2);
    putLE(header + 34, 16, 2);
    memcpy(header + 36, "data", 4);
    putLE(header + 40, data, 4);
    if (::pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        theLog().log(1, "AudioToWAV::writeHeader: cannot write the WAV header");
}

bool AudioToWAV::convertFile(const String& kind, const AudioDecoders& decoders, const String& source, int64_t length,
                             const String& target) {
    std::unique_ptr<AudioToWAV> converter = forKind(kind, decoders);
    int in = ::open(source.cString(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (!converter || in < 0) {
        if (in >= 0) ::close(in);
        return false;
    }
    int out = ::open(target.cString(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    InStream stream(in, kBlockSize);
    converter->setInput(&stream);
    converter->addInput(length);
    converter->finishInput();
    bool written = out >= 0;
    try {
        const char* block;
        while (int n = converter->nextBlock(block))
            written = written && writeAll(out, std::string_view(block, static_cast<size_t>(n)));
    } catch (const Exception& e) {
        theLog().log(3, "AudioToWAV::convertFile " + source + ": " + e.message());
    }
    converter->setInput(nullptr);
    if (out >= 0) {
        converter->writeHeader(out);
        ::close(out);
    }
    ::close(in);
    return written && converter->total() > 0;
}
