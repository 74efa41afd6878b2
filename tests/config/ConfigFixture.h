// A private directory tree for one settings test, with the environment
// variables of the configuration pointed into it and restored afterwards.
#pragma once

#include "config/Config.h"
#include "tests/common/Failure.h"
#include "tools/fixture/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>

using qlntest::Failure;
using qlntest::failureOf;
using qlntest::messageOf;
using qlntest::readFile;

class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root = qlntest::makeTempDir("qln-config");
        for (const char* name : {"CONFIGDIR", "QuillonConfig", "LOGDIR", "SPOOLDIR", "PROJECTSDIR", "EXPORTDIR", "HTTPDIR",
                                 "BINDIR", "TOOLSDIR", "HOME"}) {
            const char* value = std::getenv(name);
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        std::filesystem::create_directories(path("conf"));
        setEnv("CONFIGDIR", path("conf"));
        setEnv("LOGDIR", path("log"));
        setEnv("BINDIR", path("bin"));
        setEnv("TOOLSDIR", path("tools"));
    }

    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        qlntest::removeTree(root);
    }

    std::string path(const std::string& relative) const { return root + "/" + relative; }
    std::string conf(const std::string& name) const { return path("conf/" + name); }
    static void setEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

    // The system files the defaults look at, inside the tree.
    Config::SystemPaths system() const {
        Config::SystemPaths paths;
        paths.procVersion = path("proc-version").c_str();
        paths.binDir = path("usr-bin").c_str();
        paths.localBinDir = path("usr-local-bin").c_str();
        return paths;
    }

    void write(const std::string& file, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    static int mode(const std::string& file) {
        struct stat status;
        return ::stat(file.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
    }

    std::string root;

private:
    std::map<std::string, std::optional<std::string>> saved;
};
