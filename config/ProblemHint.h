// The help that comes with a configuration problem, as data: the checks in
// config/ say what to try, the web pages render it (and escape it there).
#pragma once

#include "foundation/Exception.h"
#include "foundation/String.h"

#include <utility>
#include <vector>

// One thing to try: a sentence, then a link to a settings page and the text
// after it, then commands to run, one a line.
struct HintStep {
    String text;
    String linkText;
    String linkTarget;
    String afterLink;
    std::vector<String> commands;

    bool operator==(const HintStep&) const = default;
};

struct ProblemHint {
    // A help page of its own ("/config/error/cdrecord.html"); no steps then.
    String page;
    // The line above a list of steps ("Try", "Try one of"); without it the
    // one step stands alone.
    String intro;
    std::vector<HintStep> steps;

    bool isEmpty() const { return page.isEmpty() && steps.empty(); }
    bool operator==(const ProblemHint&) const = default;
};

// A failed check that says what to try. Checks whose help is a page of its
// own throw a plain Exception with the page as its detail.
class ProblemFound : public Exception {
public:
    ProblemFound(String message, ProblemHint hint) : Exception(std::move(message)), hint_(std::move(hint)) {}
    const ProblemHint& hint() const { return hint_; }

private:
    ProblemHint hint_;
};
