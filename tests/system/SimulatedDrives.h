// Simulated disc drives for daemon tests: a private state directory of the
// drive simulator, its control command, and what a daemon in simulation mode
// needs to burn on these drives.
#pragma once

#include "DaemonFixture.h"

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

namespace qlntest {

class SimulatedDrives {
public:
    SimulatedDrives() : dir_(makeTempDir("qln-drives")) { control("pace 0"); }
    ~SimulatedDrives() { removeTree(dir_); }
    SimulatedDrives(const SimulatedDrives&) = delete;
    SimulatedDrives& operator=(const SimulatedDrives&) = delete;

    // Runs "qlnsim" with the arguments (words for the shell) and returns its
    // output; throws when it fails.
    std::string control(const std::string& arguments) const { return simulatorControl(dir_, arguments); }
    // The value of one "key value" line of "qlnsim show".
    std::string show(int drive, const std::string& key) const {
        std::string text = control("show " + std::to_string(drive));
        size_t at = text.find("\n" + key + " ");
        if (at == std::string::npos) return "";
        size_t begin = at + key.size() + 2;
        return text.substr(begin, text.find('\n', begin) - begin);
    }
    const std::string& dir() const { return dir_; }
    // Inserts a disc of the type written with one ISO session whose preparer
    // text is given; throws when the image cannot be made.
    void insertWrittenDisc(int drive, const std::string& type, const std::string& preparer) const {
        std::string file = dir_ + "/file.txt";
        writeFile(file, "data\n");
        std::string image = dir_ + "/disc.iso";
        std::string command = "genisoimage -quiet -R -p '" + preparer + "' -o '" + image + "' '" + file + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("genisoimage failed: " + command);
        control("insert " + std::to_string(drive) + " " + type + " --image '" + image + "'");
    }

    // A daemon in simulation mode on these drives: tools from the build, no
    // trays opened on their own, short reservations.
    DaemonOptions daemonOptions(std::map<std::string, std::string> settings = {}) const {
        DaemonOptions options;
        options.settings = {{"simulation", "on"}, {"ejectOnReservation", "off"}, {"ejectOnDone", "off"}, {"waitForCD", "1"}};
        for (const auto& [key, value] : settings) options.settings[key] = value;
        options.environment = {{"QLNSIM_DIR", dir_}};
        return options;
    }

private:
    std::string dir_;
};

}  // namespace qlntest
