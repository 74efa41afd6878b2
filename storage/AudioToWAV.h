// Converts an audio track to CD-format WAV while it is uploaded: the encoded
// bytes are fed to an external decoder, whose raw 16-bit stereo 44100 Hz
// output (through a converter for a decoder that keeps the stream's own rate
// and channels) comes back in blocks that the Session appends to the track file.
#pragma once

#include "process/Process.h"
#include "foundation/InStream.h"
#include "foundation/String.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// The decoder programs the converters run, and mpg123's arguments.
struct AudioDecoders {
    String sox;
    String mpg123;
    String mpg123Args;
    String ogg123;
};

class AudioToWAV {
public:
    static constexpr int kBlockSize = 4096;
    static constexpr int kHeaderSize = 44;

    ~AudioToWAV();
    AudioToWAV(const AudioToWAV&) = delete;
    AudioToWAV& operator=(const AudioToWAV&) = delete;

    // The converter for a track kind ("wav", "mp3" or "ogg", without regard
    // to case) with its decoder started; none for any other kind.
    static std::unique_ptr<AudioToWAV> forKind(const String& kind, const AudioDecoders& decoders);

    // Where the encoded bytes come from; not owned, none between uploads.
    void setInput(InStream* stream) { input = stream; }
    // length more encoded bytes will follow on the input.
    void addInput(int64_t length) { remaining += length; }
    void finishInput();
    // The next block of WAV data: full blocks while data flows, then the
    // last shorter one, then 0. 0 while input is still expected means that
    // more input must be announced first. Throws "unexpected end of inStream"
    // and "unexpected end of converter" (after skipping the unread input).
    int nextBlock(const char*& out);
    // The 44-byte header at the start of fd, for the PCM bytes behind it.
    void writeHeader(int fd) const;
    // Every encoded byte taken from the input is also appended to fd (-1:
    // none). A failed write ends the copy; inputCopied then says false.
    void copyInputTo(int fd) { inputCopy = fd; }
    bool inputCopied() const { return inputCopyIntact; }
    // The first length bytes of an encoded file of a kind as a CD-format WAV
    // file at target; false when nothing could be converted.
    static bool convertFile(const String& kind, const AudioDecoders& decoders, const String& source, int64_t length,
                            const String& target);
    // PCM bytes delivered by the decoder, the header not counted.
    int64_t total() const { return total_; }
    const String& kind() const { return kind_; }
    // The first encoded bytes taken from the input, at most kHeadBytes: what
    // the track's start is judged by.
    static constexpr size_t kHeadBytes = 65536;
    const std::string& head() const { return head_; }

private:
    // The decoder, set up with its arguments, and the converter of its
    // output, if any; the constructor starts them.
    AudioToWAV(String kind, std::unique_ptr<Process> decoder, std::unique_ptr<Process> converter);

    enum State { kFeeding, kInputFinished, kInputClosed, kOutputEnded };

    void waitForDecoder();
    void sendInput();
    void drainErrors(Process& tool, bool& open);
    // The tool whose standard output carries the CD-format samples.
    Process& output() { return converter ? *converter : *decoder; }

    String kind_;
    std::unique_ptr<Process> decoder;
    std::unique_ptr<Process> converter;  // may be null
    InStream* input = nullptr;
    int64_t remaining = 0;
    int inPos = 0;
    int inFill = 0;
    int outFill = kHeaderSize;  // the first block leaves room for the header
    int64_t total_ = 0;
    State state = kFeeding;
    bool errorsOpen = true;
    bool converterErrorsOpen = true;
    int inputCopy = -1;
    bool inputCopyIntact = true;
    std::string head_;
    std::array<char, kBlockSize> inArea{};
    std::array<char, kBlockSize> outArea{};
};
