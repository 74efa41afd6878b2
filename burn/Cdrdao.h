// Runs cdrdao for disc copies and reads its output as it passes: the type of
// the source's first track and the copy progress with its buffer fill.
#pragma once

#include "burn/MediumInfo.h"
#include "process/Process.h"

class Cdrdao : public Process {
public:
    // medium is the writer's record (not owned) or null.
    explicit Cdrdao(String program, MediumInfo* medium = nullptr) : Process(std::move(program)), medium(medium) {}

    std::optional<String> readLine(int timeoutSeconds) override;
    // Follows one output line, as readLine does for every line the tool prints.
    void parse(const String& line);

    // About the line just read.
    bool progressLine() const { return progressLine_; }
    int bufferPercent() const { return bufferPercent_; }
    int writtenMB() const { return writtenMB_; }
    int totalMB() const { return totalMB_; }

private:
    MediumInfo* medium;  // the writer's, not owned; may be null
    bool progressLine_ = false;
    int bufferPercent_ = 0;
    int writtenMB_ = 0;
    int totalMB_ = 0;
};
