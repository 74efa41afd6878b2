// Where events go: progress bars that redraw in place on a terminal, plain
// lines for logs and pipes, or one JSON object per line for scripts.
#pragma once

#include "client/Event.h"

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qlnburn {

enum class OutputMode { Auto, Plain, Json };

// "label [=====>    ]  45% detail", exactly width columns when it fits.
std::string renderBar(const Progress& progress, int width);
// {"event":type, fields..., "text":text} without a line end; bytes that are
// not valid UTF-8 become U+FFFD each.
std::string jsonLine(const Event& event);

class Output {
public:
    virtual ~Output() = default;
    virtual void event(const Event& event) = 0;
    // Ends a bar that is being redrawn, before other text goes to the terminal.
    virtual void settle() {}
    // The job failed: show the tool lines that came just before, if they were hidden.
    virtual void failed() { settle(); }
};

// The last tool lines that were not shown, so that a failure can say why.
class HiddenToolLines {
public:
    static constexpr size_t kKept = 5;
    void keep(const std::string& line);
    void print(FILE* stream) const;

private:
    std::deque<std::string> lines;
};

// Auto picks bars when stream is a terminal. Tool output lines are shown
// only when verbose (JSON always carries them).
std::unique_ptr<Output> makeOutput(OutputMode mode, FILE* stream, bool verbose);

class PlainOutput : public Output {
public:
    PlainOutput(FILE* stream, bool verbose) : stream(stream), verbose(verbose) {}
    // Progress is written in steps of ten percent, so logs stay readable.
    void event(const Event& event) override;
    void failed() override { hidden.print(stream); }

private:
    FILE* stream;
    bool verbose;
    std::map<std::string, int> lastStep;
    HiddenToolLines hidden;
};

class JsonOutput : public Output {
public:
    explicit JsonOutput(FILE* stream) : stream(stream) {}
    void event(const Event& event) override;

private:
    FILE* stream;
};

class BarOutput : public Output {
public:
    BarOutput(FILE* stream, bool verbose, int width) : stream(stream), verbose(verbose), width(width) {}
    ~BarOutput() override { settle(); }
    void event(const Event& event) override;
    // The last bar stays on screen as it was last drawn; so it does when a new phase begins or the result comes.
    void settle() override;
    void failed() override {
        settle();
        hidden.print(stream);
    }

private:
    void draw();

    FILE* stream;
    bool verbose;
    int width;
    HiddenToolLines hidden;
    std::optional<Progress> bar;
};

}  // namespace qlnburn
