// qlnsim: one program that plays every disc tool on simulated drives. The name
// it is called by picks the tool; "-dummy" names are the same tools.
#include "tools/qlnsim/Roles.h"
#include "tools/qlnsim/Tool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace qlnsim;

// Where the simulator's companion programs live: next to its binary.
std::string ownDirectory()
{
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self(path, length > 0 ? length : 0);
    return self.substr(0, self.rfind('/'));
}

[[noreturn]] void execute(const std::string& program, std::vector<std::string> args)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    throw Failure{"cannot execute " + program + ": " + std::strerror(errno), 127};
}

// The verify program reads the simulated discs through their device files.
// A comparison on a drive held for verifying waits until it is released, so
// a caller can change the source between writing and verifying.
[[noreturn]] void verifyDummy(std::vector<std::string> args)
{
    if (!args.empty() && args[0] != "-readISOHeader")
        while (std::optional<Drive> drive = findDrive(args.back())) {
            if (!drive->faults.holdVerify)
                break;
            if (!drive->faults.verifyWaiting)
                updateDrive(*drive, [](Drive& d) { d.faults.verifyWaiting = true; });
            sleepSeconds(0.01);
        }
    for (std::string& arg : args)
        arg = deviceFileFor(arg);
    execute(ownDirectory() + "/Qlnverify", args);
}

// mkisofs -M names the writer by its address; the real program needs the
// disc's bytes, which the simulated drive's device file holds.
[[noreturn]] void mkisofs(std::vector<std::string> args)
{
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "-M")
            if (std::optional<Drive> drive = findDrive(args[i + 1]))
                args[i + 1] = drive->deviceFile();
    const char* program = std::getenv("QLNSIM_MKISOFS");
    execute(program && *program ? program : "/usr/bin/genisoimage", args);
}

int run(const std::string& role, const std::vector<std::string>& args)
{
    if (role == "cdrecord")
        return cdrecordMain(args);
    if (role == "readcd")
        return readcdMain(args);
    if (role == "cdrdao")
        return cdrdaoMain(args);
    if (role == "growisofs")
        return growisofsMain(args);
    if (role == "dvd+rw-format")
        return dvdFormatMain(args);
    if (role == "dvd+rw-mediainfo")
        return mediainfoMain(args);
    if (role == "Qlnverify")
        verifyDummy(args);
    if (role == "mkisofs")
        mkisofs(args);
    return controlMain(args);
}

} // namespace

int main(int argc, char** argv)
{
    // The drives are shared by the user at the control and the daemon's user,
    // who runs with umask 077: every disc file gets one mode, whoever wrote it.
    ::umask(022);
    std::string role = argv[0];
    role = role.substr(role.rfind('/') + 1);
    if (role.ends_with("-dummy"))
        role.resize(role.size() - 6);
    toolName = role;
    try {
        return run(role, std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Failure& failure) {
        if (!failure.message.empty())
            say("%s: %s", toolName.c_str(), failure.message.c_str());
        return failure.status;
    } catch (const std::exception& error) {
        say("%s: %s", toolName.c_str(), error.what());
        return 255;
    }
}
