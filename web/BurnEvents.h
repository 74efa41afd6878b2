// Turns the reply lines of a burn order on the command connection into the
// burn page's events, JSON texts as web/BurnApi.md lists them: the job and
// its place in the line, the writer, the phases, progress, the questions the
// command client answers, each disc's result and the end.
#pragma once

#include <optional>
#include <string>
#include <vector>

class BurnEvents {
public:
    // The events of one reply line (without its line end).
    std::vector<std::string> translate(const std::string& line);

    struct Question {
        std::string id;
        std::string answerLine;  // the command that takes the disc
    };
    // The question the last line asked, once.
    std::optional<Question> takeQuestion();
    std::optional<int> job() const { return job_; }

private:
    std::vector<std::string> hint(const std::string& text);
    std::vector<std::string> numbered(int code, const std::string& text);
    std::string phase(const char* name);
    std::vector<std::string> ask(const std::string& text, std::string answerLine);

    std::optional<int> job_;
    int writer = 0;  // the writer last named, 0 before
    int lastPercent = -1;
    int questions = 0;
    std::optional<Question> question;
    std::string discKey;  // the key a disc carries, for the answer that takes it
};
