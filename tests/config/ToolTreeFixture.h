// A private tree for the tests of reload and writer detection: the server's
// directories, settings files naming the user who runs the tests, simulated
// drives of the project's simulator and stand-in tools written as scripts.
#pragma once

#include "ConfigFixture.h"

#include "config/Reload.h"
#include "config/WriterDetection.h"
#include "tools/fixture/DaemonFixture.h"

#include <grp.h>
#include <map>
#include <pwd.h>
#include <unistd.h>

class ToolTreeFixture : public ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        for (const char* name : {"log", "spool", "projects", "dev", "ide", "stand-in"}) std::filesystem::create_directories(path(name));
        setEnv("SPOOLDIR", path("spool"));
        setEnv("PROJECTSDIR", path("projects"));
        // The simulator's programs under their simulation names, and under the
        // real names as the internal copies.
        setEnv("BINDIR", bin());
        setEnv("TOOLSDIR", bin() + "/sim");
        const char* simDir = std::getenv("QLNSIM_DIR");
        savedSimDir = simDir ? std::optional<std::string>(simDir) : std::nullopt;
        setEnv("QLNSIM_DIR", path("sim"));
        qlnsim("pace 0");
        write(conf("accounts"), "");
        write(conf("password"), "secret");
        write(conf("config-root"), "user=" + std::string(getpwuid(geteuid())->pw_name) + "\ngroup=" +
                                       std::string(getgrgid(getegid())->gr_name) + "\n");
        write(path("mounts"), "proc /proc proc rw 0 0\n");
    }

    void TearDown() override {
        if (savedSimDir)
            setEnv("QLNSIM_DIR", *savedSimDir);
        else
            ::unsetenv("QLNSIM_DIR");
        ConfigFixture::TearDown();
    }

    static std::string bin() { return qlntest::binDir(); }

    // Runs the simulator's control command on the tree's drives; its output.
    std::string qlnsim(const std::string& arguments) const { return qlntest::simulatorControl(path("sim"), arguments); }

    // An executable shell script below the tree; its path.
    std::string standIn(const std::string& name, const std::string& body) const {
        std::string file = path("stand-in/" + name);
        write(file, "#!/bin/sh\n" + body);
        ::chmod(file.c_str(), 0755);
        return file;
    }

    // The system files detection reads, inside the tree.
    DetectionPaths detectionPaths() const {
        DetectionPaths paths;
        paths.procMounts = path("mounts").c_str();
        paths.procIde = path("ide").c_str();
        paths.devDir = path("dev").c_str();
        return paths;
    }

    // The main settings file, simulation mode with the simulator's tools
    // unless the lines say otherwise.
    void writeSettings(std::map<std::string, std::string> lines) const {
        std::map<std::string, std::string> all = {
            {"simulation", "on"},
            {"dvd+rw-mediainfoPath", bin() + "/sim/dvd+rw-mediainfo"},
            {"rootGatePath", bin() + "/QlnrootGate"},
        };
        for (auto& [key, value] : lines) all[key] = value;
        std::string text;
        for (auto& [key, value] : all) text += key + "=" + value + "\n";
        write(conf("config"), text);
    }

    // Sets an item's loaded and active value, as a read of the settings would.
    static void set(Config& config, const std::string& key, const std::string& value) {
        ConfigItem& item = config.item(config.getIndex(key));
        item.loadedValue = item.activeValue = parseValueLike(item.loadedValue, value.c_str());
    }

private:
    std::optional<std::string> savedSimDir;
};
