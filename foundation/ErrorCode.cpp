#include "foundation/ErrorCode.h"

#include <array>

namespace {

constexpr std::array kTexts{
    ErrorText{ErrorCode::Timeout, "timeout"},
    ErrorText{ErrorCode::NoSuchElement, "no such element"},
    ErrorText{ErrorCode::RestartWithoutMulti, "restartWithoutMulti"},
    ErrorText{ErrorCode::InvalidEditorPassword, "Invalid password"},
    ErrorText{ErrorCode::EmptyCommand, "empty command"},
    ErrorText{ErrorCode::UnknownCommand, "unknown command"},
    ErrorText{ErrorCode::ErrorInCommand, "error in command"},
    ErrorText{ErrorCode::MissingOrInvalidArgument, "missing or invalid argument"},
    ErrorText{ErrorCode::NotSupported, "not supported"},
    ErrorText{ErrorCode::AnonymousUseNotPermitted, "Anonymous use is not permitted."},
    ErrorText{ErrorCode::NotLoggedIn, "Not logged in."},
    ErrorText{ErrorCode::UnknownUser, "Unknown user."},
    ErrorText{ErrorCode::InvalidPassword, "Invalid password."},
    ErrorText{ErrorCode::PamRefused, "Could not authenticate with PAM"},
    ErrorText{ErrorCode::AccountsByAdmin, "Ask the admin for an account!"},
    ErrorText{ErrorCode::ReservedUserName, "reserved user name"},
    ErrorText{ErrorCode::InvalidUserName, "invalid user name"},
    ErrorText{ErrorCode::UserNameInUse, "ID already in use."},
    ErrorText{ErrorCode::StoreUnavailable, "The spool store is not available."},
    ErrorText{ErrorCode::NoOpenSession, "no open session"},
    ErrorText{ErrorCode::NoSuchSession, "no such session"},
    ErrorText{ErrorCode::SessionActive, "The session ID is already active."},
    ErrorText{ErrorCode::ActiveSessionRemoval, "Cannot remove an active session."},
    ErrorText{ErrorCode::SessionWaitCancelled, "Waiting for session cancelled."},
    ErrorText{ErrorCode::SessionTooBig, "session to big"},
    ErrorText{ErrorCode::EmptySession, "empty session"},
    ErrorText{ErrorCode::ParentInFileName, "file name contains /../"},
    ErrorText{ErrorCode::LinkInFileName, "file name contains link"},
    ErrorText{ErrorCode::NoOpenFile, "no open file"},
    ErrorText{ErrorCode::UploadCutShort, "unexpected end of inStream"},
    ErrorText{ErrorCode::DoesNotExist, "does not exist"},
    ErrorText{ErrorCode::NotADirectory, "not a directory"},
    ErrorText{ErrorCode::NoAudioCDSupport, "no audio CD support"},
    ErrorText{ErrorCode::NoMP3Decoding, "no MP3 decoding"},
    ErrorText{ErrorCode::NoOggDecoding, "no ogg decoding"},
    ErrorText{ErrorCode::ReservationCancelled, "reservation cancelled"},
    ErrorText{ErrorCode::AdministratorsOnly, "administrators only"},
    ErrorText{ErrorCode::NoSuchWriter, "no such writer"},
};

// The table is indexed by code: each entry sits one place before its code's value.
constexpr bool inCodeOrder() {
    for (size_t i = 0; i < kTexts.size(); ++i)
        if (static_cast<size_t>(kTexts[i].code) != i + 1) return false;
    return true;
}
static_assert(inCodeOrder());
static_assert(kTexts.size() == static_cast<size_t>(ErrorCode::NoSuchWriter), "every code has a text");

}  // namespace

std::span<const ErrorText> errorTexts() { return kTexts; }

std::string_view errorText(ErrorCode code) {
    return code == ErrorCode::Failed ? std::string_view() : kTexts[static_cast<size_t>(code) - 1].text;
}
