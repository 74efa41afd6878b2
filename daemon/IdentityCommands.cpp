// Who the client is: protocol level, system and user reports, login,
// password change and self-made accounts.
#include "daemon/IdentityCommands.h"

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
constexpr const char* kReservedUserNames[] = {"CDinfos", "archive", "bin", "config", "connects", "jobNumber", "lineStr",
                                              "log", "projects", "root", "sessions", "statusHistory", "vlog"};
constexpr const char* kInvalidInUserNames[] = {"-", ":", "/", "\\", ".."};

// Each failed login from the peer's address waits longer for its answer,
// whichever connection it comes on.
void delayFailedLogin(const CommandContext& c, const String& name, const String& reason) {
    std::chrono::milliseconds base(c.settings().accounts.loginFailureDelay);
    std::chrono::milliseconds delay = countLoginFailure(c.identity.peerName, base);
    theLog().log(1, "login failed for " + name + " from " + c.identity.peerName + ": " + reason + "; answer delayed " +
                        static_cast<long long>(delay.count()) + " ms");
    std::this_thread::sleep_for(delay);
}
}  // namespace

void setProtocol(CommandContext& c) {
    std::optional<int> level = c.command.argCount == 1 ? c.command.intArg(1) : std::nullopt;
    if (!level) throw Exception("invalid");
    c.options.protocol = *level;
    if (*level >= 2) {
        c.replies.showCdrecordLines();
        c.replies.showMkisofsLines();
    }
    c.replies.sendOK();
}

void systemCommand(CommandContext& c) {
    if (c.command.argCount >= 1) c.identity.systemName = c.command.arg(1);
    c.replies.sendOK();
}

void userCommand(CommandContext& c) {
    if (c.command.argCount >= 1 && !c.command.arg(1).equalsIgnoreCase("noID")) c.identity.userID = c.command.arg(1);
    if (c.command.argCount >= 2) c.identity.clientUserName = c.command.arg(2);
    if (c.identity.user == "unknown") {
        const ClientIdentity& reported = c.identity;
        String formed = reported.userID == "unknown" ? reported.systemName + "-" + reported.clientUserName
                                                     : reported.systemName + "-" + reported.userID + "-" + reported.clientUserName;
        // The name becomes part of log and spool paths and of record lines: a
        // "/" or a leading "." from the client must not climb out or hide, and
        // a control character (an escaped line end) must not split a line.
        std::string safe = formed.replace('/', '_').str();
        if (safe.starts_with('.')) safe.front() = '_';
        for (char& byte : safe)
            if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f) byte = '_';
        c.identity.user = String(std::move(safe));
        // Records and pages name the connection by it: only a login may use an account's name.
        c.identity.isAccount = Accounts(c.settings().dirs.accountsFile).hasAccount(c.identity.user);
    }
    c.replies.sendOK();
}

void ignoreCommand(CommandContext& c) { c.replies.sendOK(); }

void login(CommandContext& c) {
    // The clear password is not kept past this command.
    ForgetArgument forget{c.command, 2};
    if (c.command.argCount != 2) throw Exception(ErrorCode::ErrorInCommand);
    if (c.options.protocol < 3) {
        c.replies.sendOK(Done::LoginCompleted);
        return;
    }
    String name = Accounts::sanitise(c.command.arg(1));
    try {
        if (c.settings().accounts.pam) {
            // The name becomes a path part, as an account's does.
            if (!Accounts::isPathSafe(name)) throw Exception(ErrorCode::PamRefused);
            authenticatePAM(c.settings().tools.rootGatePath, c.command.arg(1), c.command.arg(2));
            c.identity.passwordHash = hashPassword(c.command.arg(2));
        } else {
            c.identity.passwordHash = Accounts(c.settings().dirs.accountsFile).checkPassword(name, c.command.arg(2));
        }
    } catch (const Exception& e) {
        delayFailedLogin(c, name, e.message());
        throw;
    }
    c.identity.user = name;
    c.replies.sendOK(Done::LoginCompleted);
}

void changePassword(CommandContext& c) {
    ForgetArgument forget{c.command, 1};
    if (c.command.argCount != 1) throw Exception(ErrorCode::ErrorInCommand);
    c.requireLogin();
    Accounts(c.settings().dirs.accountsFile).changePassword(c.identity.user, hashPassword(c.command.arg(1)));
    c.replies.sendOK();
}

void newAccount(CommandContext& c) {
    if (c.command.argCount != 2) throw Exception(ErrorCode::ErrorInCommand);
    const String& name = c.command.arg(1);
    const String& address = c.command.arg(2);
    if (c.settings().accounts.managedAccounts) throw Exception(ErrorCode::AccountsByAdmin);
    bool reserved = std::any_of(std::begin(kReservedUserNames), std::end(kReservedUserNames),
                                [&](const char* reservedName) { return name == reservedName; });
    // An administrator's name listed before its account exists is not for whoever asks first.
    if (reserved || name.indexOf(".log") >= 0 || name.indexOf(".vlog") >= 0 || c.settings().accounts.isAdministrator(name))
        throw Exception(ErrorCode::ReservedUserName);
    for (const char* part : kInvalidInUserNames)
        if (name.indexOf(part) >= 0) throw Exception(ErrorCode::InvalidUserName);
    if (!Accounts::isPathSafe(name)) throw Exception(ErrorCode::InvalidUserName);
    String failed = "Sending an eMail to " + address + " failed.";
    if (!isPlainMailAddress(address)) throw Exception(failed);

    String password = randomPassword();
    Accounts(c.settings().dirs.accountsFile).addAccount(name, hashPassword(password), address);
    int result;
    try {
        result = sendMail("Quillon Account", address, "User: " + name + ", Password: " + password);
    } catch (const Exception&) {
        result = -1;
    }
    if (result != 0) {
        Accounts(c.settings().dirs.accountsFile).removeAccount(name);
        throw Exception(failed);
    }
    c.replies.sendOK(Done::AccountAdded);
}

void noop(CommandContext& c) { c.replies.sendOK(); }

void quitCommand(CommandContext& c) {
    theLog().log(3, "connection terminated by client");
    c.replies.sendOK();
    c.quit = true;
}
