// Who the client is: protocol level, system and user reports, login,
// password change and self-made accounts.
#include "daemon/Server.h"

#include "accounts/Accounts.h"
#include "accounts/Pam.h"
#include "accounts/Passwords.h"
#include "config/Settings.h"
#include "daemon/LoginFailures.h"
#include "daemon/Mail.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
// Names of the server's own files and directories below logDir and the spool.
constexpr const char* kReservedUserNames[] = {"CDinfos", "archive", "bin",  "config",   "connects", "lineStr",
                                              "log",     "projects", "root", "sessions", "vlog"};
constexpr const char* kInvalidInUserNames[] = {"-", ":", "/", "\\", ".."};
}  // namespace

void Server::requireLogin() const {
    if (!loggedIn()) throw Exception("Not logged in.");
}

void Server::setProtocol() {
    std::optional<int> level = argCount() == 1 ? intArg(1) : std::nullopt;
    if (!level) throw Exception("invalid");
    options.protocol = *level;
    if (*level >= 2) showCdrecord = showMkisofs = true;
    sendOK();
}

void Server::systemCommand() {
    if (argCount() >= 1) systemName = arg(1);
    sendOK();
}

void Server::userCommand() {
    if (argCount() >= 1 && !arg(1).equalsIgnoreCase("noID")) userID = arg(1);
    if (argCount() >= 2) clientUserName = arg(2);
    if (user_ == "unknown") {
        String formed = userID == "unknown" ? systemName + "-" + clientUserName
                                            : systemName + "-" + userID + "-" + clientUserName;
        // The name becomes part of log and spool paths: a "/" or a leading "."
        // from the client must not climb out or hide.
        std::string safe = formed.replace('/', '_').str();
        if (safe.starts_with('.')) safe.front() = '_';
        user_ = String(std::move(safe));
        // Records and pages name the connection by it: only a login may use an account's name.
        identityIsAccount = Accounts(settings().dirs.accountsFile).hasAccount(user_);
    }
    sendOK();
}

void Server::ignoreCommand() { sendOK(); }

void Server::login() {
    // The clear password is not kept past this command.
    ForgetArgument forget{*this, 2};
    if (argCount() != 2) throw Exception("error in command");
    if (options.protocol < 3) {
        sendOK("LOGIN completed");
        return;
    }
    String name = Accounts::sanitise(arg(1));
    try {
        if (settings().accounts.pam) {
            // The name becomes a path part, as an account's does.
            if (!Accounts::isPathSafe(name)) throw Exception("Could not authenticate with PAM");
            authenticatePAM(settings().tools.rootGatePath, arg(1), arg(2));
            passwordHash = hashPassword(arg(2));
        } else {
            passwordHash = Accounts(settings().dirs.accountsFile).checkPassword(name, arg(2));
        }
    } catch (const Exception& e) {
        delayFailedLogin(name, e.message());
        throw;
    }
    user_ = name;
    sendOK("LOGIN completed");
}

// Each failed login from the peer's address waits longer for its answer,
// whichever connection it comes on.
void Server::delayFailedLogin(const String& name, const String& reason) {
    std::chrono::milliseconds base(settings().accounts.loginFailureDelay);
    std::chrono::milliseconds delay = countLoginFailure(peerName(), base);
    theLog().log(1, "login failed for " + name + " from " + peerName() + ": " + reason + "; answer delayed " +
                        static_cast<long long>(delay.count()) + " ms");
    std::this_thread::sleep_for(delay);
}

void Server::changePassword() {
    ForgetArgument forget{*this, 1};
    if (argCount() != 1) throw Exception("error in command");
    requireLogin();
    Accounts(settings().dirs.accountsFile).changePassword(user_, hashPassword(arg(1)));
    sendOK();
}

void Server::newAccount() {
    if (argCount() != 2) throw Exception("error in command");
    const String& name = arg(1);
    const String& address = arg(2);
    if (settings().accounts.managedAccounts) throw Exception("Ask the admin for an account!");
    bool reserved = std::any_of(std::begin(kReservedUserNames), std::end(kReservedUserNames),
                                [&](const char* reservedName) { return name == reservedName; });
    if (reserved || name.indexOf(".log") >= 0 || name.indexOf(".vlog") >= 0) throw Exception("reserved user name");
    for (const char* part : kInvalidInUserNames)
        if (name.indexOf(part) >= 0) throw Exception("invalid user name");
    if (!Accounts::isPathSafe(name)) throw Exception("invalid user name");
    String failed = "Sending an eMail to " + address + " failed.";
    if (!isPlainMailAddress(address)) throw Exception(failed);

    String password = randomPassword();
    Accounts(settings().dirs.accountsFile).addAccount(name, hashPassword(password), address);
    int result;
    try {
        result = sendMail("Quillnet Account", address, "User: " + name + ", Password: " + password);
    } catch (const Exception&) {
        result = -1;
    }
    if (result != 0) {
        Accounts(settings().dirs.accountsFile).removeAccount(name);
        throw Exception(failed);
    }
    sendOK("added");
}
