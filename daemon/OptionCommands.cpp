// The burn option commands: each sets fields of the connection's burn
// options, which the next job reads when it starts.
#include "daemon/OptionCommands.h"

#include "config/Settings.h"
#include "daemon/FeatureHints.h"
#include "daemon/FileNames.h"
#include "foundation/Exception.h"
#include "foundation/StringTokenizer.h"

namespace {
// The usage text becomes the whole message of the exception.
void requireArguments(int count, int wanted, const char* usage) {
    if (count != wanted) throw Exception(usage);
}

// A medium other than CD-R and CD-RW needs DVD support and a writer for it.
void requireWriterFor(const Settings& settings, const String& type) {
    if (!settings.features.dvdSupport) throw Exception(type + " support disabled!");
    // Whole names only: a part such as "R" of "DVD-R" is no medium.
    StringTokenizer media(supportedMedia(settings).view(), " ");
    while (media.hasMoreTokens())
        if (media.nextToken() == type) return;
    throw Exception("No " + type + " writer available!");
}
}  // namespace

void resetOptions(CommandContext& c) {
    c.options.reset();
    c.replies.sendOK();
}

void setShowCdrecord(CommandContext& c) {
    // This switch lives in the replies and not in the burn options, so resetOptions does not turn
    // it off again.
    c.replies.showCdrecordLines();
    c.replies.sendOK();
}

void setShowMkisofs(CommandContext& c) {
    c.replies.showMkisofsLines();
    c.replies.sendOK();
}

void setCopies(CommandContext& c) {
    // intArg is asked only when there is exactly one argument; a missing, extra or unreadable one
    // ends as nullopt and is refused below.
    std::optional<int> copies = c.command.argCount == 1 ? c.command.intArg(1) : std::nullopt;
    // A rejected number leaves the options as they were.
    if (!copies || *copies < 1 || *copies > c.settings().burn.maxCopies) throw Exception(ErrorCode::MissingOrInvalidArgument);
    c.options.copies = *copies;
    c.replies.sendOK();
}

void setSpeed(CommandContext& c) {
    std::optional<int> speed = c.command.argCount == 1 ? c.command.intArg(1) : std::nullopt;
    if (!speed) throw Exception(ErrorCode::MissingOrInvalidArgument);
    // Too high a speed is lowered, not refused: with maxSpeed 16, a request for 48 stores 16 and
    // still gets OK.
    c.options.speed = std::min(*speed, c.settings().drives.maxSpeed);
    c.replies.sendOK();
}

void setVerify(CommandContext& c) {
    if (c.settings().features.verify < 1) throw Exception(ErrorCode::NotSupported);
    c.options.verify = true;
    c.replies.sendOK();
}

void setOverburn(CommandContext& c) {
    // The option takes the value of the setting, so where overburning is off the command answers
    // OK and the option stays false.
    c.options.overburn = c.settings().features.overburnSupport;
    c.replies.sendOK();
}

void setMedium(CommandContext& c) {
    requireArguments(c.command.argCount, 1, "setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R | DVD-R-DL | DVD+R-DL | BD-R | BD-RE]");
    const String& type = c.command.arg(1);
    // The check throws before the assignment, so a refused medium leaves the earlier choice in
    // place.
    if (!(type == "CD-R") && !(type == "CD-RW")) requireWriterFor(c.settings(), type);
    c.options.medium = type;
    c.replies.sendOK();
}

void setVolumeID(CommandContext& c) {
    requireArguments(c.command.argCount, 1, "setVolumeID <ID>");
    c.options.volumeID = BurnOptions::cutKey(c.command.arg(1));
    c.replies.sendOK();
}

void setBootImage(CommandContext& c) {
    requireArguments(c.command.argCount, 1, "setBootImage <filename>");
    checkFileName(c.command.arg(1));
    std::string_view path = c.command.arg(1).view();
    // Leading slashes are dropped: "//boot/image" becomes "boot/image". For a name of slashes
    // alone the search gives npos, which min turns into the length, so substr returns an empty
    // path instead of throwing.
    c.options.bootImage = String(path.substr(std::min(path.find_first_not_of('/'), path.size())));
    c.replies.sendOK();
}

void setAcceptKey(CommandContext& c) {
    requireArguments(c.command.argCount, 1, "setAcceptKey <key>");
    // Sets both keys, so a different writeProtectionKey has to be set after this command; set
    // before it, it is overwritten.
    c.options.acceptKey = c.options.writeProtectionKey = BurnOptions::cutKey(c.command.arg(1));
    c.replies.sendOK();
}

void setWriteProtection(CommandContext& c) {
    requireArguments(c.command.argCount, 1, "setWriteProtection <key>");
    c.options.writeProtectionKey = BurnOptions::cutKey(c.command.arg(1));
    c.replies.sendOK();
}

void setWaitForEmptyCD(CommandContext& c) {
    // Undoes an earlier setAcceptKey but leaves the writeProtectionKey which that command also
    // set.
    c.options.acceptKey = String();
    c.options.rejectWithoutUserID = true;
    c.replies.sendOK();
}

void setWriter(CommandContext& c) {
    // Without an argument the earlier choice of a writer is cleared.
    c.options.writer = c.command.argCount >= 1 ? c.command.arg(1) : String();
    c.replies.sendOK();
}

void setProjectInfo(CommandContext& c) {
    requireArguments(c.command.argCount, 4, "setProjectInfo <from> <to> <label> <contents>");
    // Arguments count from 1, since word 0 is the command, while projectInfo counts from 0.
    for (int i = 0; i < 4; ++i) c.options.projectInfo[i] = c.command.arg(i + 1);
    c.replies.sendOK();
}

// Sends no line but still closes the command; otherwise the count of owed replies would stay one
// too high.
void noReplyCommand(CommandContext& c) { c.replies.endWithoutReply(); }
