// Runs the simulator and companion programs through a shell, each test in a
// private directory with its own simulated drives.
#pragma once

#include "tools/fixture/Files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

struct ToolRun {
    int status;         // exit status, or 128 + signal
    std::string output; // stdout and stderr
};

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = qlntest::makeTempDir("qlntools");
        run("qlnsim pace 0");
    }

    void TearDown() override { qlntest::removeTree(dir); }

    ToolRun run(const std::string& command) const
    {
        std::string line = "cd '" + dir + "' && export QLNSIM_DIR='" + dir + "/sim' PATH='" QLN_TEST_BIN_DIR
                           "/sim:" QLN_TEST_BIN_DIR ":'\"$PATH\" && { " + command + "\n} 2>&1";
        FILE* pipe = ::popen(line.c_str(), "r");
        ToolRun result{-1, ""};
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            result.output.append(buffer, n);
        int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }

    // Runs a command that must succeed and returns its output.
    std::string ok(const std::string& command) const
    {
        ToolRun result = run(command);
        EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
        return result.output;
    }

    void writeFile(const std::string& name, const std::string& content) const
    {
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    }

    // A path relative to the test's directory, or an absolute one.
    std::string readFile(const std::string& path) const
    {
        return qlntest::readFile(path.starts_with("/") ? path : dir + "/" + path);
    }

    std::string deviceFile(int k) const { return dir + "/sim/" + drives[k]; }

    // Creates n drives with the default capabilities at 0,0,0 ... 0,n-1,0.
    void createDrives(int n)
    {
        for (int i = 0; i < n; i++) {
            ok("qlnsim create");
            drives.push_back("drive0-" + std::to_string(i) + "-0.dev");
        }
    }

    std::string dir;
    std::vector<std::string> drives;
};

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
