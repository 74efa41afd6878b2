// QlnrootGate: the privileged steps of the unprivileged daemon. Installed
// set-user-id root, so it changes only what belongs to disc drives and
// answers password checks only for ordinary accounts.
//   -prepareDevice dev=PATH uid=N   give a drive's device file to user N (read and write)
//   -listIDEDevices                 one line per IDE drive: device file, media, driver
//   -pam                            user name and password lines on standard input;
//                                   "authenticated" and result 0 when PAM accepts them
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <strings.h>
#include <security/pam_appl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr unsigned kScsiCdromMajor = 11;

std::string firstWord(const std::string& path)
{
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word;
}

// Only disc drives may be handed over: SCSI CD-ROM block devices and IDE
// drives whose media the kernel reports as "cdrom".
bool isDiscDrive(const std::string& path, const struct stat& info)
{
    if (!S_ISBLK(info.st_mode) || !path.starts_with("/dev/"))
        return false;
    if (major(info.st_rdev) == kScsiCdromMajor)
        return true;
    std::string name = path.substr(path.rfind('/') + 1);
    return name.starts_with("hd") && firstWord("/proc/ide/" + name + "/media") == "cdrom";
}

int prepareDevice(const char* path, const char* uidText)
{
    // The checks and the change go through one descriptor: by path, a caller
    // could swap a directory of the path for a link between them and have a
    // root-owned file of its choice handed over. O_PATH opens no device.
    char* resolved = ::realpath(path, nullptr);
    int fd = resolved ? ::open(resolved, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        std::fprintf(stderr, "QlnrootGate: %s does not exist\n", path);
        std::free(resolved);
        return 1;
    }
    std::string device = resolved;
    std::free(resolved);
    if (!isDiscDrive(device, info)) {
        std::fprintf(stderr, "QlnrootGate: %s is not a disc drive\n", device.c_str());
        return 1;
    }
    char* end = nullptr;
    long uid = std::strtol(uidText, &end, 10);
    if (*uidText == '\0' || *end != '\0' || uid < 0) {
        std::fprintf(stderr, "QlnrootGate: bad uid %s\n", uidText);
        return 1;
    }
    std::string opened = "/proc/self/fd/" + std::to_string(fd);
    if (::chown(opened.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(-1)) != 0 ||
        ::chmod(opened.c_str(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0) {
        std::perror(("QlnrootGate: " + device).c_str());
        return 1;
    }
    std::printf("%s prepared for uid %ld\n", device.c_str(), uid);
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

// The minimum uid comes from the root settings file ("PAMminimumUid="), and
// only from one that no one but the gate's own user can change. The paths
// from the environment count only when the gate runs with its caller's
// rights: secure_getenv hides them from a set-user-id run.
long minimumUid()
{
    std::string file;
    if (const char* named = ::secure_getenv("QuillonConfig"))
        file = named;
    else if (const char* dir = ::secure_getenv("CONFIGDIR"))
        file = std::string(dir) + "/config";
    else
        file = "/etc/Quillon/config";
    file += "-root";
    struct stat info;
    if (::stat(file.c_str(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)))
        return kDefaultMinimumUid;
    std::ifstream in(file);
    const std::string key = "PAMminimumUid";
    for (std::string line; std::getline(in, line);) {
        // Read as the daemon reads the file: blanks, the key in any case,
        // blanks, tabs or "=", the value.
        size_t start = line.find_first_not_of(" \t");
        if (line.empty() || line[0] == '#' || start == std::string::npos ||
            ::strncasecmp(line.c_str() + start, key.c_str(), key.size()) != 0)
            continue;
        size_t at = line.find_first_not_of(" \t=", start + key.size());
        if (at == start + key.size() || at == std::string::npos)
            continue;
        char* end = nullptr;
        long uid = std::strtol(line.c_str() + at, &end, 10);
        if (end != line.c_str() + at && uid >= 0)
            return uid;
    }
    return kDefaultMinimumUid;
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
