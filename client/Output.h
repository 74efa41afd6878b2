// Where events go: progress bars that redraw in place on a terminal, plain
// lines for logs and pipes, or one JSON object per line for scripts.
#pragma once

#include "client/Event.h"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qlnburn {

enum class OutputMode { Auto, Plain, Json };

// "label [=====>    ]  45% detail", exactly width columns when it fits.
std::string renderBar(const Progress& progress, int width);

class Output {
public:
    virtual ~Output() = default;
    virtual void event(const Event& event) = 0;
    // Ends a bar that is being redrawn, before other text goes to the terminal.
    virtual void settle() {}
};

// Auto picks bars when stream is a terminal. Tool output lines are shown
// only when verbose (JSON always carries them).
std::unique_ptr<Output> makeOutput(OutputMode mode, FILE* stream, bool verbose);

class PlainOutput : public Output {
public:
    PlainOutput(FILE* stream, bool verbose) : stream(stream), verbose(verbose) {}
    // Progress is written in steps of ten percent, so logs stay readable.
    void event(const Event& event) override;

private:
    FILE* stream;
    bool verbose;
    std::map<std::string, int> lastStep;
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

private:
    void draw();

    FILE* stream;
    bool verbose;
    int width;
    std::optional<Progress> bar;
};

}  // namespace qlnburn
