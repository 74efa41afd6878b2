// The burn option commands: each sets fields of the connection's burn
// options, which the next job reads when it starts.
#include "daemon/Server.h"

#include "config/Settings.h"
#include "foundation/Exception.h"

#include <charconv>

namespace {
void requireArguments(int count, int wanted, const char* usage) {
    if (count != wanted) throw Exception(usage);
}
}  // namespace

std::optional<int> Server::intArg(int i) const {
    std::string_view text = arg(i).view();
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void Server::resetOptions() {
    options.reset();
    sendOK();
}

void Server::setShowCdrecord() {
    showCdrecord = true;
    sendOK();
}

void Server::setShowMkisofs() {
    showMkisofs = true;
    sendOK();
}

void Server::setCopies() {
    std::optional<int> copies = argCount() == 1 ? intArg(1) : std::nullopt;
    // A rejected number leaves the options as they were.
    if (!copies || *copies < 1 || *copies > settings().burn.maxCopies) throw Exception("missing or invalid argument");
    options.copies = *copies;
    sendOK();
}

void Server::setSpeed() {
    std::optional<int> speed = argCount() == 1 ? intArg(1) : std::nullopt;
    if (!speed) throw Exception("missing or invalid argument");
    options.speed = std::min(*speed, settings().drives.maxSpeed);
    sendOK();
}

void Server::setVerify() {
    if (settings().features.verify < 1) throw Exception("not supported");
    options.verify = true;
    sendOK();
}

void Server::setOverburn() {
    options.overburn = settings().features.overburnSupport;
    sendOK();
}

void Server::setMedium() {
    requireArguments(argCount(), 1, "setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R | DVD-R-DL | DVD+R-DL | BD-R | BD-RE]");
    const String& type = arg(1);
    if (!(type == "CD-R") && !(type == "CD-RW")) noSupport(type);
    options.medium = type;
    sendOK();
}

void Server::noSupport(const String& feature) {
    throw Exception("This version of Quillon has no " + feature + " support!");
}

void Server::setVolumeID() {
    requireArguments(argCount(), 1, "setVolumeID <ID>");
    options.volumeID = BurnOptions::cutKey(arg(1));
    sendOK();
}

void Server::setBootImage() {
    requireArguments(argCount(), 1, "setBootImage <filename>");
    checkFileName(arg(1));
    std::string_view path = arg(1).view();
    options.bootImage = String(path.substr(std::min(path.find_first_not_of('/'), path.size())));
    sendOK();
}

void Server::setAcceptKey() {
    requireArguments(argCount(), 1, "setAcceptKey <key>");
    options.acceptKey = options.writeProtectionKey = BurnOptions::cutKey(arg(1));
    sendOK();
}

void Server::setWriteProtection() {
    requireArguments(argCount(), 1, "setWriteProtection <key>");
    options.writeProtectionKey = BurnOptions::cutKey(arg(1));
    sendOK();
}

void Server::setWaitForEmptyCD() {
    options.acceptKey = String();
    options.rejectWithoutUserID = true;
    sendOK();
}

void Server::setWriter() {
    options.writer = argCount() >= 1 ? arg(1) : String();
    sendOK();
}

void Server::setProjectInfo() {
    requireArguments(argCount(), 4, "setProjectInfo <from> <to> <label> <contents>");
    for (int i = 0; i < 4; ++i) options.projectInfo[i] = arg(i + 1);
    sendOK();
}

void Server::noReplyCommand() { endWithoutReply(); }
