// Runs an encoder, an image tool or another program for a test or benchmark.
#pragma once

#include "tests/common/ChildProgram.h"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qlntest {

// Runs words[0] found on PATH with standard input and output on the given
// files (empty: /dev/null) and error output discarded; true when it succeeds.
inline bool runTool(const std::vector<std::string>& words, const std::string& input = "",
                    const std::string& output = "") {
    ChildProgram program(words);
    pid_t child = fork();
    if (child == 0) {
        int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        int out = open(output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(null, 2);
        program.exec();
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a shell command line writes to its standard output and error output.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        std::array<char, 4096> buffer;
        for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) output.append(buffer.data(), n);
        pclose(pipe);
    }
    return output;
}

}  // namespace qlntest
