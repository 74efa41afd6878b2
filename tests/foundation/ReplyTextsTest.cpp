/*
 * Pins the table of reply texts, successes and errors alike. Table entries and the expected
 * replies are both turned into Row values and compared as sets, after each entry has been looked
 * up again through doneText() or errorText(). The last test checks that an Exception carries its
 * code, that code's text and a separate detail.
 */
#include "foundation/ReplyTexts.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// A row of the table as a test names it: the reply's Done or ErrorCode and its text.
struct Row {
    // Not explicit, so that a braced pair in the expected list becomes a Row. Done and ErrorCode
    // both shrink to a plain number here, and only kind keeps equal numbers of the two apart.
    Row(Done done, std::string text) : kind(ReplyText::Kind::OK), code(static_cast<uint8_t>(done)), text(std::move(text)) {}
    Row(ErrorCode error, std::string text)
        : kind(ReplyText::Kind::ERR), code(static_cast<uint8_t>(error)), text(std::move(text)) {}
    // Converts a table entry implicitly, which lets the test insert it straight into a set of
    // rows.
    Row(const ReplyText& entry) : kind(entry.kind), code(entry.code), text(entry.text) {}
    // Supplies the less-than that std::set sorts by and the equality that compares the sets.
    // Members are compared in the order of their declaration: kind, code, text.
    auto operator<=>(const Row&) const = default;
    // GoogleTest finds this by argument-dependent lookup and uses it to print rows that differ.
    // The code is cast to int because a uint8_t would be streamed as a character.
    friend void PrintTo(const Row& row, std::ostream* out) {
        *out << (row.kind == ReplyText::Kind::OK ? "OK " : "ERR ") << int(row.code) << " \"" << row.text << "\"";
    }

    ReplyText::Kind kind;
    uint8_t code;
    std::string text;
};

// Clients and the code compare these texts: each stays as it is, byte for byte,
// and the table lists every one of them once.
TEST(ReplyTexts, EveryReplyKeepsItsText) {
    // A new reply needs its row here as well, or the set comparison at the end of the test fails.
    const std::set<Row> expected = {
        {Done::Connected, "connected"},
        {Done::LoginCompleted, "LOGIN completed"},
        {Done::AccountAdded, "added"},
        {Done::FileStored, "file stored"},
        {Done::FileCreated, "file created"},
        {Done::FileContinued, "file continued"},
        {Done::FileClosed, "file closed"},
        {Done::FileLinked, "file linked"},
        {Done::FileRemoved, "file removed"},
        {Done::DirectoryCreated, "directory created"},
        {Done::DummyCreated, "dummy created"},
        {Done::TrackLinked, "track linked"},
        {Done::ListDone, "list done"},
        {Done::CdrecordSuccess, "cdrecord success"},
        {Done::ReservingOffline, "reserving and burning offline"},
        {Done::BurningOffline, "burning offline"},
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
        {ErrorCode::TooManyUploads, "too many open uploads"},
        {ErrorCode::DoesNotExist, "does not exist"},
        {ErrorCode::NotADirectory, "not a directory"},
        {ErrorCode::NoAudioCDSupport, "no audio CD support"},
        {ErrorCode::NoMP3Decoding, "no MP3 decoding"},
        {ErrorCode::NoOggDecoding, "no ogg decoding"},
        {ErrorCode::ReservationCancelled, "reservation cancelled"},
        {ErrorCode::AdministratorsOnly, "administrators only"},
        {ErrorCode::NoSuchWriter, "no such writer"},
    };
    // Rows are compared whole, so insert refuses only an exact repeat. The same code with a second
    // text would get in, but then the lookup below could not match both.
    std::set<Row> listed;
    for (const ReplyText& entry : replyTexts()) {
        EXPECT_TRUE(listed.insert(entry).second) << entry.text << " listed twice";
        // The number alone does not say which enum it came from, so kind picks the cast and the
        // lookup function.
        std::string_view lookedUp = entry.kind == ReplyText::Kind::OK ? doneText(static_cast<Done>(entry.code))
                                                                      : errorText(static_cast<ErrorCode>(entry.code));
        EXPECT_EQ(lookedUp, entry.text);
    }
    // Finds rows that stand on one side only, such as an expected reply the table no longer lists.
    EXPECT_EQ(listed, expected);
    // Failed is left out of the expected rows: it has no text of its own, and the lookup answers
    // with an empty one.
    EXPECT_EQ(errorText(ErrorCode::Failed), "");
}

TEST(ErrorCodes, AFailureCarriesItsCodeAndTheCodesText) {
    Exception coded(ErrorCode::NoSuchSession, "hint");
    // The message comes from the code, while "hint" is kept apart as the detail and does not alter
    // the message.
    EXPECT_EQ(coded.code(), ErrorCode::NoSuchSession);
    EXPECT_EQ(coded.message(), "no such session");
    EXPECT_EQ(coded.detail(), "hint");
    // Given only a text, the exception has the code Failed, even though the text is that of
    // NoSuchSession.
    EXPECT_EQ(Exception("no such session").code(), ErrorCode::Failed);
    // Timeout takes no arguments here and brings its code and text along.
    EXPECT_EQ(Timeout().code(), ErrorCode::Timeout);
    EXPECT_EQ(Timeout().message(), "timeout");
}
