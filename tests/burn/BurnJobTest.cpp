// One whole job of a burn order, built in the test and run on a simulated
// writer: from the writer lines through the write to its record, and the
// writer given back however the job ends.
#include "JobFixture.h"

#include "burn/BurnOrder.h"
#include "burn/WriterQueues.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "tests/common/ConfigChanges.h"
#include "tools/fixture/DaemonFixture.h"
#include "tools/fixture/RunTool.h"
#include "tools/fixture/SimulatedDrives.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace qlntest;

namespace {

class BurnJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        drives.control("create");
        // The simulated tools run as child processes and inherit the directory through the
        // environment.
        setenv("QLNSIM_DIR", drives.dir().c_str(), 1);
        config.set("simulation", true);
        config.set("ejectOnReservation", false);
        config.set("ejectOnDone", false);
        config.set("writeProtection", false);
        config.set("logDir", String(drives.dir()));
        config.set("cdrecordSimulationPath", String(binDir() + "/cdrecord-dummy"));
        config.set("verifySimulationPath", String(binDir() + "/Qlnverify-dummy"));
        Device device;
        device.address = "0,0,0";
        device.rawDevice = "/dev/sr0";
        device.name = "QLNSIM CDRW SIM-1 1.00";
        device.speeds[static_cast<int>(MediumType::CDR)] = 16;
        config.setDevices({device});
        // The lines are built from the same device that the configuration holds, so this single
        // writer takes slot 0, which the test asks about later.
        rebuildWriterQueues({device});
        tree = drives.dir() + "/tree";
        std::filesystem::create_directory(tree);
        writeFile(tree + "/readme.txt", "read me\n");
    }

    void TearDown() override { unsetenv("QLNSIM_DIR"); }

    // The writer lines are built again from the device table put back.
    struct RebuildQueues {
        // Declared ahead of config, this member is destroyed after it. Moved below config, it
        // would rebuild the lines from the test's device.
        ~RebuildQueues() { rebuildWriterQueues(theConfig().devices()); }
    } rebuild;
    SimulatedDrives drives;
    ConfigChanges config;
    std::string tree;
};

// Keeps the hints that mark a step of the job, in their order, and drops those that carry progress
// or measured values, whose number and content vary from run to run.
std::vector<std::string> hints(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found), [](const std::string& line) {
        return line.starts_with("HINT ") && !line.starts_with("HINT percentDone") && !line.starts_with("HINT Track") &&
               !line.starts_with("HINT capacity") && !line.starts_with("HINT msinfo") && !line.starts_with("HINT KByte");
    });
    return found;
}

}  // namespace

TEST_F(BurnJobTest, AJobWritesItsDiscRecordsItAndGivesItsWriterBackOnEveryPath) {
    struct Case {
        const char* name;
        std::string mkisofs;
        std::vector<std::string> records;
        std::vector<std::string> hints;
        bool written;
    };
    // The second case uses /bin/false as the image maker: it fails at once, so the job ends after
    // the disc was detected but before anything is written.
    const Case cases[] = {
        {"written", "genisoimage", {"S OK"},
         {"HINT writer 1: waiting for disc 1", "HINT CD detected", "HINT making image", "HINT image ready", "HINT cdrecord started",
          "HINT fixating", "HINT writer 1: disc 1 written"},
         true},
        {"no image", "/bin/false", {"S can't make CD-image"},
         {"HINT writer 1: waiting for disc 1", "HINT CD detected", "HINT making image",
          "HINT writer 1: disc 1 failed: can't make CD-image"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.set("mkisofsInternalPath", String(c.mkisofs));
        // Each case gets a fresh disc; otherwise the listing of the second could still show the
        // file written by the first.
        drives.control("remove 0");
        drives.control("insert 0 CD-R");
        TestJob test(BurnOptions(), {String(tree)});
        bool failed = false;
        try {
            runBurnJob(test.job);
        } catch (const Exception& e) {
            failed = true;
            // The record is the message with "S " in front, so the failure thrown to the caller
            // and the one recorded must have the same text.
            EXPECT_EQ("S " + e.message().str(), c.records.front());
        }
        EXPECT_EQ(failed, c.records.front() != "S OK");
        EXPECT_EQ(test.recorder.records, c.records);
        std::vector<std::string> seen = hints(test.client.lines());
        // The hints come in this order, others between them.
        auto next = seen.begin();
        // Each search starts where the last one ended. A missing or misplaced hint sends next to
        // the end, where it stays for the remaining hints.
        for (const std::string& hint : c.hints) next = std::find(next, seen.end(), hint);
        EXPECT_NE(next, seen.end()) << ::testing::PrintToString(seen);
        // The writer must be free in every place that tracks it: slot state, holder, waiting line
        // and the job itself. A rank of kCapacity is what a job outside the line gets.
        EXPECT_EQ(theWriterStatus().slot(0).state.load(), kFree);
        EXPECT_EQ(theWriterStatus().holder(0), String());
        EXPECT_EQ(theWriterQueues()->getRank(test.job.id()), Queue::kCapacity);
        EXPECT_FALSE(test.job.hasWriter());
        // Reads the disc's content back from the file behind the simulated drive, independently of
        // what the job reported.
        std::string listing = commandOutput("isoinfo -R -l -i '" + drives.dir() + "/drive0-0-0.dev'");
        EXPECT_EQ(listing.find("readme.txt") != std::string::npos, c.written) << listing;
    }
}
