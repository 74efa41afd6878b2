// qlnburn: burns discs on a Quillon server from the command line.
#include "client/Arguments.h"
#include "client/Commands.h"
#include "client/Help.h"
#include "client/Interrupt.h"
#include "client/Output.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

using namespace qlnburn;

int main(int argc, char** argv) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // Split at the first "=", so a value may contain more of them: "A=b=c" gives A the value
        // "b=c".
        size_t equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    Invocation call;
    try {
        ClientConfig config;
        // A configuration file that cannot be opened is no error; the defaults of ClientConfig
        // then stand.
        if (std::string path = clientConfigPath(environment); !path.empty())
            if (std::ifstream file(path); file) config = parseClientConfig(std::string(std::istreambuf_iterator<char>(file), {}), path);
        // Inside the same try as the configuration, so a UsageError from either ends with the
        // usage status before any Output exists.
        call = parseArguments(std::vector<std::string>(argv + 1, argv + argc), environment, config);
    } catch (const UsageError& error) {
        fprintf(stderr, "qlnburn: %s\n(qlnburn help shows the commands and options)\n", error.what());
        return kExitUsage;
    }
    if (call.command == Command::Help) {
        fputs(usage().c_str(), stdout);
        return 0;
    }

    // An image sent to standard output leaves the events to standard error.
    FILE* events = call.command == Command::Image && call.outputFile == "-" ? stderr : stdout;
    std::unique_ptr<Output> out = makeOutput(call.output, events, call.verbose);
    // Installed before the command runs, so that a Ctrl-C during an upload is noted and found by
    // its checks.
    interrupt::install();
    try {
        runCommand(call, *out);
        return 0;
    } catch (const Failure& failure) {
        // The output is brought to an end before the message is printed, so that progress and
        // error text do not mix.
        if (failure.status == kExitFailed && failure.showToolLines)
            out->failed();
        else
            out->settle();
        // In JSON mode the failure also closes the event stream, with the same status the process
        // returns.
        if (call.output == OutputMode::Json)
            out->event(Event("result", failure.what()).with("ok", false).with("status", failure.status));
        fprintf(stderr, "qlnburn: %s\n", failure.what());
        return failure.status;
    }
}
