// QlnrootGate: the privileged steps of the unprivileged daemon. Installed
// set-user-id root, so it changes only what belongs to disc drives and
// answers password checks only for ordinary accounts.
//   -prepareDevice dev=PATH uid=N   give a drive's device file to the server's user N (read and write)
//   -listIDEDevices                 one line per IDE drive: device file, media, driver
//   -pam                            user name and password lines on standard input;
//                                   "authenticated" and result 0 when PAM accepts them
#include "tools/setuid/privileged/DiscDrive.h"
#include "tools/setuid/privileged/RootSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <pwd.h>
#include <security/pam_appl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qlnhelpers::RootSettings;

std::string firstWord(const std::string& path)
{
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word;
}

// Only disc drives may be handed over, and only to the daemon's own account:
// a member of its group must not get a drive for another user.
int prepareDevice(const char* path, const char* uidText)
{
    std::optional<uid_t> daemonUid = RootSettings::load().daemonUid();
    if (!daemonUid || qlnhelpers::decimalNumber(uidText, std::numeric_limits<uid_t>::max()) != *daemonUid) {
        std::fprintf(stderr, "QlnrootGate: uid %s is not the server's user\n", uidText);
        return 1;
    }
    // The checks and the change go through one descriptor: by path, a caller
    // could swap a directory of the path for a link between them and have a
    // root-owned file of its choice handed over. O_PATH opens no device. One
    // answer for whatever is not a drive, so that the gate tells nothing of
    // paths its caller cannot see.
    char* resolved = ::realpath(path, nullptr);
    int fd = resolved ? ::open(resolved, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    std::string device = resolved ? resolved : "";
    std::free(resolved);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !device.starts_with("/dev/") || !qlnhelpers::isDiscDrive(fd)) {
        std::fprintf(stderr, "QlnrootGate: %s is not a disc drive\n", path);
        return 1;
    }
    std::string opened = "/proc/self/fd/" + std::to_string(fd);
    if (::chown(opened.c_str(), *daemonUid, static_cast<gid_t>(-1)) != 0 ||
        ::chmod(opened.c_str(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0) {
        std::perror(("QlnrootGate: " + device).c_str());
        return 1;
    }
    std::printf("%s prepared for uid %u\n", device.c_str(), static_cast<unsigned>(*daemonUid));
    return 0;
}

int listIDEDevices()
{
    DIR* dir = ::opendir("/proc/ide");
    if (!dir)
        return 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (!name.starts_with("hd"))
            continue;
        std::string media = firstWord("/proc/ide/" + name + "/media");
        std::string driver = firstWord("/proc/ide/" + name + "/driver");
        if (!media.empty())
            std::printf("/dev/%s\t%s\t%s\n", name.c_str(), media.c_str(), driver.empty() ? "-" : driver.c_str());
    }
    ::closedir(dir);
    return 0;
}

// Accounts below this uid ("root", system accounts) are never tried, so no
// member of the daemon's group can guess their passwords through the gate.
constexpr long kDefaultMinimumUid = 1000;
constexpr size_t kNameMax = 256;
constexpr size_t kPasswordMax = 512;

// The minimum uid comes from the root settings file ("PAMminimumUid=").
long minimumUid()
{
    return static_cast<long>(
        RootSettings::load().number("PAMminimumUid", std::numeric_limits<uid_t>::max()).value_or(kDefaultMinimumUid));
}

// One line of standard input without its line end; false when it is missing,
// too long or holds a control character.
bool readInputLine(std::string& line, size_t max)
{
    line.clear();
    for (int c; (c = std::getchar()) != EOF;) {
        if (c == '\n')
            return true;
        if (static_cast<unsigned char>(c) < 32 || line.size() >= max)
            return false;
        line.push_back(static_cast<char>(c));
    }
    return false;
}

struct Credentials {
    const std::string* user;
    const std::string* password;
};

int answerPrompts(int count, const pam_message** messages, pam_response** responses, void* data)
{
    const Credentials& credentials = *static_cast<const Credentials*>(data);
    auto* answers = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
    if (!answers)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        // Modules' own texts are not passed on: one of them could name the user.
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF)
            answers[i].resp = ::strdup(credentials.password->c_str());
        else if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON)
            answers[i].resp = ::strdup(credentials.user->c_str());
    }
    *responses = answers;
    return PAM_SUCCESS;
}

bool ordinaryAccount(const char* name, long minimum)
{
    const passwd* account = ::getpwnam(name);
    return account && static_cast<long>(account->pw_uid) >= minimum;
}

bool pamAccepts(const std::string& user, const std::string& password, long minimum)
{
    Credentials credentials{&user, &password};
    pam_conv conversation{answerPrompts, &credentials};
    pam_handle_t* handle = nullptr;
    if (::pam_start("quillon", user.c_str(), &conversation, &handle) != PAM_SUCCESS)
        return false;
    // A failure waits as long as PAM's modules make it wait: the gate sets no
    // delay of its own, so it is no quicker to ask than a login prompt.
    int result = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (result == PAM_SUCCESS)
        result = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // A module may have mapped the name; the account that got in counts.
    const void* name = nullptr;
    bool accepted = result == PAM_SUCCESS && ::pam_get_item(handle, PAM_USER, &name) == PAM_SUCCESS && name &&
                    ordinaryAccount(static_cast<const char*>(name), minimum);
    ::pam_end(handle, result);
    return accepted;
}

// No line names the user: a user called "authenticated" must not be able to
// put the word into a refusal.
int authenticate()
{
    std::string user, password;
    bool read = readInputLine(user, kNameMax) && !user.empty() && readInputLine(password, kPasswordMax);
    long minimum = minimumUid();
    bool accepted = false;
    if (!read) {
        std::puts("QlnrootGate: expected a user name and a password line");
    } else if (const passwd* account = ::getpwnam(user.c_str());
               account && static_cast<long>(account->pw_uid) < minimum) {
        std::puts("QlnrootGate: account not permitted");
    } else {
        // An unknown name goes to PAM too, so it waits as long as a wrong password.
        accepted = pamAccepts(user, password, minimum);
        if (!accepted)
            std::puts("QlnrootGate: login refused");
    }
    std::fill(password.begin(), password.end(), '\0');
    if (!accepted)
        return 1;
    std::puts("QlnrootGate: authenticated");
    return 0;
}

const char* value(const char* arg, const char* prefix)
{
    size_t length = std::strlen(prefix);
    return std::strncmp(arg, prefix, length) == 0 ? arg + length : nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "-listIDEDevices") == 0)
        return listIDEDevices();
    if (argc == 2 && std::strcmp(argv[1], "-pam") == 0)
        return authenticate();
    if (argc == 4 && std::strcmp(argv[1], "-prepareDevice") == 0) {
        const char* device = value(argv[2], "dev=");
        const char* uid = value(argv[3], "uid=");
        if (device && uid)
            return prepareDevice(device, uid);
    }
    std::fprintf(stderr, "usage: QlnrootGate -prepareDevice dev=DEVICE uid=UID | -listIDEDevices | -pam\n");
    return 2;
}
