// A burn job built in the test, without a command server or a socket: its
// setup and order state, a reporter that keeps every line it is given and
// plays the client's input from a script, and a writer slot of its own.
#pragma once

#include "burn/WriterJob.h"
#include "config/Config.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace qlntest {

class ScriptedReporter : public JobReporter {
public:
    void sendTagged(const char* tag, const String& text) override { sent.push_back(std::string(tag) + " " + text.str()); }
    void sendNumbered(int code, const String& text, int, std::optional<int>) override {
        sent.push_back(std::to_string(code) + " " + text.str());
    }
    void sendWriterStatus() override {}
    void writerReserved(bool) override {}
    void sendNotice(const char* tag, const String& text) override { sendTagged(tag, text); }
    bool isQuiet() const override { return offline; }
    void goOffline() override { offline = true; }
    bool readsClient() const override { return true; }
    bool waitForInput(int, int) override { return !input.empty(); }
    std::optional<String> readLine() override {
        if (input.empty()) return std::nullopt;  // the client is gone
        pending = String(input.front());
        input.pop_front();
        return pending;
    }
    void dropLine() override { pending.reset(); }
    bool isCommandCancelled() override { return false; }

    // The lines sent since the last look.
    std::vector<std::string> lines() { return std::exchange(sent, {}); }

    std::deque<std::string> input;  // the client's lines, first first
    std::optional<String> pending;  // the line left to run as the next command
    bool offline = false;

private:
    std::vector<std::string> sent;
};

// The kind and result of every job recorded.
class ListRecorder : public JobRecorder {
public:
    void recordJob(const WriterJob&, const String& kind, const String& result) override {
        records.push_back(kind.str() + " " + result.str());
    }
    std::vector<std::string> records;
};

// A job of connection 1 with the options and tracks given, at no writer
// until attached or reserved.
struct TestJob {
    explicit TestJob(BurnOptions options = BurnOptions(), std::vector<String> tracks = {})
        : setup(makeSetup(options, std::move(tracks), names, recorder)), order(setup.options), job(100, setup, order, client) {}

    static JobSetup makeSetup(const BurnOptions& options, std::vector<String> tracks, ToolLogNames& names, JobRecorder& recorder) {
        JobSetup setup;
        setup.options = options;
        setup.settings = theConfig().settings();
        setup.tracks = std::move(tracks);
        setup.connectionNo = 1;
        setup.holder = "test@local";
        setup.user = "test";
        setup.logNames = &names;
        setup.recorder = &recorder;
        return setup;
    }

    String user{"test"};
    ToolLogNames names{user, 0};
    ListRecorder recorder;
    ScriptedReporter client;
    JobSetup setup;
    OrderState order;
    WriterJob job;
};

}  // namespace qlntest
