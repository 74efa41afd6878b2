// Helpers for the tests of the process runner and the tool parsers: a private
// directory with the log and the trace directory pointed into it, and small
// stand-in tools written as shell scripts.
#pragma once

#include "process/Process.h"
#include "foundation/Log.h"
#include "tools/fixture/Files.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using qlntest::readFile;

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qlntest::makeTempDir("qln-burn");
        setLog(2, "");
        theLog().setLogDirSource([this] { return String(dir); });
        Process::setTraceDirectorySource([this] { return String(dir); });
        theLog().openLog(false);
        // The log folds a line equal to the one before; a fresh first line
        // keeps the previous test's last line from hiding this test's first.
        theLog().log(1, String("test ") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    void TearDown() override {
        setLog(2, "");
        Process::setTraceDirectorySource(nullptr);
        qlntest::removeTree(dir);
    }

    static void setLog(int level, const char* debug) {
        Log::Settings settings;
        settings.logLevel = level;
        settings.supportForm = false;
        settings.debug = debug;
        theLog().setSettings(settings);
    }

    // An executable shell script in the private directory.
    std::string script(const std::string& name, const std::string& body) const {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0700);
        return path;
    }

    std::string logText() const { return readFile(dir + "/log"); }

    static std::vector<std::string> readAll(Process& process) {
        std::vector<std::string> lines;
        while (auto line = process.readLine(0)) lines.push_back(line->str());
        return lines;
    }

    static int openDescriptors() {
        int count = 0;
        if (DIR* fds = ::opendir("/proc/self/fd")) {
            while (::readdir(fds)) ++count;
            ::closedir(fds);
        }
        return count;
    }

    std::string dir;
};
