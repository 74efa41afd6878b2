/*
 * Builds at compile time one fixed table that pairs each reply code with its wording, and looks
 * texts up in it by position instead of searching. The rows are typed by hand in the order of two
 * enums, and static assertions stop the build when a row is missing, doubled or out of place. The
 * lookup functions rest on that proof and do plain index arithmetic. Nothing changes at run time,
 * so threads can read the table without a lock.
 */
#include "foundation/ReplyTexts.h"

#include <array>

namespace {

// Both enums start at 0, so a code alone is ambiguous: 1 is LoginCompleted as well as Timeout. The
// kind stored beside it tells them apart. The view does not own its characters, which is why the
// rows are made from string literals.
constexpr ReplyText ok(Done done, std::string_view text) {
    return {ReplyText::Kind::OK, static_cast<uint8_t>(done), text};
}
constexpr ReplyText err(ErrorCode code, std::string_view text) {
    return {ReplyText::Kind::ERR, static_cast<uint8_t>(code), text};
}

// Taken from the last enumerator, 15 + 1 = 16. A Done added after BurningOffline must take its
// place here.
constexpr size_t kDoneCount = static_cast<size_t>(Done::BurningOffline) + 1;
// No + 1 here: Failed has value 0 and no row, so the last value, 39, is already the number of
// rows. A code added after NoSuchWriter must take its place here.
constexpr size_t kErrorCount = static_cast<size_t>(ErrorCode::NoSuchWriter);

// The size is deduced from the rows, here 16 + 39 = 55. With a size written out, a forgotten row
// would become an empty one at the end.
constexpr std::array kTexts{
    ok(Done::Connected, "connected"),
    ok(Done::LoginCompleted, "LOGIN completed"),
    ok(Done::AccountAdded, "added"),
    ok(Done::FileStored, "file stored"),
    ok(Done::FileCreated, "file created"),
    ok(Done::FileContinued, "file continued"),
    ok(Done::FileClosed, "file closed"),
    ok(Done::FileLinked, "file linked"),
    ok(Done::FileRemoved, "file removed"),
    ok(Done::DirectoryCreated, "directory created"),
    ok(Done::DummyCreated, "dummy created"),
    ok(Done::TrackLinked, "track linked"),
    ok(Done::ListDone, "list done"),
    ok(Done::CdrecordSuccess, "cdrecord success"),
    ok(Done::ReservingOffline, "reserving and burning offline"),
    ok(Done::BurningOffline, "burning offline"),
    err(ErrorCode::Timeout, "timeout"),
    err(ErrorCode::NoSuchElement, "no such element"),
    err(ErrorCode::RestartWithoutMulti, "restartWithoutMulti"),
    err(ErrorCode::InvalidEditorPassword, "Invalid password"),
    err(ErrorCode::EmptyCommand, "empty command"),
    err(ErrorCode::UnknownCommand, "unknown command"),
    err(ErrorCode::ErrorInCommand, "error in command"),
    err(ErrorCode::MissingOrInvalidArgument, "missing or invalid argument"),
    err(ErrorCode::NotSupported, "not supported"),
    err(ErrorCode::AnonymousUseNotPermitted, "Anonymous use is not permitted."),
    err(ErrorCode::NotLoggedIn, "Not logged in."),
    err(ErrorCode::UnknownUser, "Unknown user."),
    err(ErrorCode::InvalidPassword, "Invalid password."),
    err(ErrorCode::PamRefused, "Could not authenticate with PAM"),
    err(ErrorCode::AccountsByAdmin, "Ask the admin for an account!"),
    err(ErrorCode::ReservedUserName, "reserved user name"),
    err(ErrorCode::InvalidUserName, "invalid user name"),
    err(ErrorCode::UserNameInUse, "ID already in use."),
    err(ErrorCode::StoreUnavailable, "The spool store is not available."),
    err(ErrorCode::NoOpenSession, "no open session"),
    err(ErrorCode::NoSuchSession, "no such session"),
    err(ErrorCode::SessionActive, "The session ID is already active."),
    err(ErrorCode::ActiveSessionRemoval, "Cannot remove an active session."),
    err(ErrorCode::SessionWaitCancelled, "Waiting for session cancelled."),
    err(ErrorCode::SessionTooBig, "session to big"),
    err(ErrorCode::EmptySession, "empty session"),
    err(ErrorCode::ParentInFileName, "file name contains /../"),
    err(ErrorCode::LinkInFileName, "file name contains link"),
    err(ErrorCode::NoOpenFile, "no open file"),
    err(ErrorCode::UploadCutShort, "unexpected end of inStream"),
    err(ErrorCode::TooManyUploads, "too many open uploads"),
    err(ErrorCode::DoesNotExist, "does not exist"),
    err(ErrorCode::NotADirectory, "not a directory"),
    err(ErrorCode::NoAudioCDSupport, "no audio CD support"),
    err(ErrorCode::NoMP3Decoding, "no MP3 decoding"),
    err(ErrorCode::NoOggDecoding, "no ogg decoding"),
    err(ErrorCode::ReservationCancelled, "reservation cancelled"),
    err(ErrorCode::AdministratorsOnly, "administrators only"),
    err(ErrorCode::NoSuchWriter, "no such writer"),
};

// The table is indexed by code: the Done texts at their values, then each
// failure one place before its code's value (Failed has no text).
constexpr bool inCodeOrder() {
    for (size_t i = 0; i < kTexts.size(); ++i) {
        bool isDone = i < kDoneCount;
        if (kTexts[i].kind != (isDone ? ReplyText::Kind::OK : ReplyText::Kind::ERR)) return false;
        // Row 16 is the first failure and must hold 16 - 16 + 1 = 1, the value of Timeout.
        if (kTexts[i].code != (isDone ? i : i - kDoneCount + 1)) return false;
    }
    return true;
}
static_assert(kTexts.size() == kDoneCount + kErrorCount, "every Done and every code but Failed has a text");
static_assert(inCodeOrder());

}  // namespace

// The span refers to static storage and stays valid for the whole process.
std::span<const ReplyText> replyTexts() { return kTexts; }

// The index is not checked, so done must be one of the enumerators.
std::string_view doneText(Done done) { return kTexts[static_cast<size_t>(done)].text; }

// Failed needs its own case: its index would be 16 + 0 - 1 = 15, the text of BurningOffline.
std::string_view errorText(ErrorCode code) {
    return code == ErrorCode::Failed ? std::string_view() : kTexts[kDoneCount + static_cast<size_t>(code) - 1].text;
}
