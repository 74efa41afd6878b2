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
#include <functional>
#include <ostream>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>

using qlntest::messageOf;
using qlntest::readFile;

// A failed check: its message and what it says to try.
struct Failure {
    std::string message;
    ProblemHint hint;
};

// The failure the action throws, its hint as the reload takes it: a
// ProblemFound's own, a plain failure's detail as its help page.
inline std::optional<Failure> failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ProblemFound& e) {
        return Failure{e.message().str(), e.hint()};
    } catch (const Exception& e) {
        return Failure{e.message().str(), ProblemHint{.page = e.detail()}};
    }
    return std::nullopt;
}

// An expected hint: a help page (empty for none) or the steps to try.
struct ExpectedHint : ProblemHint {
    ExpectedHint(const std::string& page) : ProblemHint{.page = String(page)} {}
    ExpectedHint(const char* page) : ExpectedHint(std::string(page)) {}
    ExpectedHint(ProblemHint hint) : ProblemHint(std::move(hint)) {}
};

inline void PrintTo(const ProblemHint& hint, std::ostream* out) {
    *out << "{page \"" << hint.page.str() << "\", intro \"" << hint.intro.str() << "\"";
    for (const HintStep& step : hint.steps) {
        *out << ", step \"" << step.text.str() << "\" [" << step.linkText.str() << " -> " << step.linkTarget.str() << "]\""
             << step.afterLink.str() << "\"";
        for (const String& command : step.commands) *out << " $ " << command.str();
    }
    *out << "}";
}

// Config objects built in a test see only what SetUp leaves in the environment, so a value from
// the developer's shell cannot change a result. The environment belongs to the whole process, so a
// variable that a test sets must be in the list in SetUp, or it leaks into the tests that follow.
class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root = qlntest::makeTempDir("qln-config");
        for (const char* name : {"CONFIGDIR", "QuillonConfig", "LOGDIR", "SPOOLDIR", "PROJECTSDIR", "EXPORTDIR", "HTTPDIR",
                                 "BINDIR", "TOOLSDIR", "HOME"}) {
            const char* value = std::getenv(name);
            // The text is copied before unsetenv, which may invalidate the pointer from getenv. An
            // absent variable is kept as nullopt, distinct from one set to an empty text, so that
            // TearDown can unset it again.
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
        // Nothing is created at these paths: until a test writes them, the defaults meet a system
        // without these files.
        Config::SystemPaths paths;
        paths.procVersion = path("proc-version").c_str();
        paths.binDir = path("usr-bin").c_str();
        paths.localBinDir = path("usr-local-bin").c_str();
        return paths;
    }

    void write(const std::string& file, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on file before a
        // Config reads it.
        std::ofstream(file, std::ios::binary) << text;
    }

    // The permission bits including setuid, setgid and sticky, or -1 when stat fails.
    static int mode(const std::string& file) {
        struct stat status;
        return ::stat(file.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
    }

    std::string root;

private:
    std::map<std::string, std::optional<std::string>> saved;
};
