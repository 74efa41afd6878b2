/*
 * Pins the text of the error codes and how an Exception presents them. The first test walks the
 * table from errorTexts(), looks each code up again with errorText(), and compares the whole table
 * with a list written out here. The second builds exceptions in three ways and reads back code,
 * message and detail.
 */
#include "foundation/ErrorCode.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// Clients and the code compare these texts: each stays as it is, byte for byte.
TEST(ErrorCodes, EveryCodeKeepsItsText) {
    // Spelled out by hand so that a changed table text shows up as a difference. A new code with a
    // text needs a row here too. Near twins count: InvalidEditorPassword and InvalidPassword
    // differ only in the closing full stop.
    const std::map<ErrorCode, std::string> expected = {
        {ErrorCode::Timeout, "timeout"},
        {ErrorCode::NoSuchElement, "no such element"},
        {ErrorCode::RestartWithoutMulti, "restartWithoutMulti"},
        {ErrorCode::InvalidEditorPassword, "Invalid password"},
        {ErrorCode::EmptyCommand, "empty command"},
        {ErrorCode::UnknownCommand, "unknown command"},
        {ErrorCode::ErrorInCommand, "error in command"},
        {ErrorCode::MissingOrInvalidArgument, "missing or invalid argument"},
        {ErrorCode::NotSupported, "not supported"},
        {ErrorCode::AnonymousUseNotPermitted, "Anonymous use is not permitted."},
        {ErrorCode::NotLoggedIn, "Not logged in."},
        {ErrorCode::UnknownUser, "Unknown user."},
        {ErrorCode::InvalidPassword, "Invalid password."},
        {ErrorCode::PamRefused, "Could not authenticate with PAM"},
        {ErrorCode::AccountsByAdmin, "Ask the admin for an account!"},
        {ErrorCode::ReservedUserName, "reserved user name"},
        {ErrorCode::InvalidUserName, "invalid user name"},
        {ErrorCode::UserNameInUse, "ID already in use."},
        {ErrorCode::StoreUnavailable, "The spool store is not available."},
        {ErrorCode::NoOpenSession, "no open session"},
        {ErrorCode::NoSuchSession, "no such session"},
        {ErrorCode::SessionActive, "The session ID is already active."},
        {ErrorCode::ActiveSessionRemoval, "Cannot remove an active session."},
        {ErrorCode::SessionWaitCancelled, "Waiting for session cancelled."},
        {ErrorCode::SessionTooBig, "session to big"},
        {ErrorCode::EmptySession, "empty session"},
        {ErrorCode::ParentInFileName, "file name contains /../"},
        {ErrorCode::LinkInFileName, "file name contains link"},
        {ErrorCode::NoOpenFile, "no open file"},
        {ErrorCode::UploadCutShort, "unexpected end of inStream"},
        {ErrorCode::DoesNotExist, "does not exist"},
        {ErrorCode::NotADirectory, "not a directory"},
        {ErrorCode::NoAudioCDSupport, "no audio CD support"},
        {ErrorCode::NoMP3Decoding, "no MP3 decoding"},
        {ErrorCode::NoOggDecoding, "no ogg decoding"},
        {ErrorCode::ReservationCancelled, "reservation cancelled"},
        {ErrorCode::AdministratorsOnly, "administrators only"},
        {ErrorCode::NoSuchWriter, "no such writer"},
    };
    // Keyed by code, so emplace refuses a second row for the same code even if its text differs.
    std::map<ErrorCode, std::string> listed;
    for (const ErrorText& entry : errorTexts()) {
        EXPECT_TRUE(listed.emplace(entry.code, std::string(entry.text)).second) << entry.text << " listed twice";
        EXPECT_EQ(errorText(entry.code), entry.text);
    }
    // Map equality also finds a code that stands on one side only, which the loop above cannot
    // notice.
    EXPECT_EQ(listed, expected);
    // Failed has no row in the table, and its lookup gives an empty text.
    EXPECT_EQ(errorText(ErrorCode::Failed), "");
}

TEST(ErrorCodes, AFailureCarriesItsCodeAndTheCodesText) {
    Exception coded(ErrorCode::NoSuchSession, "hint");
    EXPECT_EQ(coded.code(), ErrorCode::NoSuchSession);
    EXPECT_EQ(coded.message(), "no such session");
    EXPECT_EQ(coded.detail(), "hint");
    // A text alone is not traced back to a code: this one equals the text of NoSuchSession, yet
    // the code stays Failed.
    EXPECT_EQ(Exception("no such session").code(), ErrorCode::Failed);
    EXPECT_EQ(Timeout().code(), ErrorCode::Timeout);
    EXPECT_EQ(Timeout().message(), "timeout");
}
