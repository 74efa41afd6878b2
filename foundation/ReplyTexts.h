// The final replies that clients compare, in one table: the texts of the
// "OK" replies and of the failures that code decides on, each with its code.
// Code steers by the code and the texts are kept here alone, so a client
// never sees one change by accident. The failures are here, at the bottom,
// because the accounts, spool and burn layers throw them too.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

enum class ErrorCode : uint8_t {
    Failed,  // any other failure: its text is its own
    Timeout,
    NoSuchElement,
    RestartWithoutMulti,
    InvalidEditorPassword,
    EmptyCommand,
    UnknownCommand,
    ErrorInCommand,
    MissingOrInvalidArgument,
    NotSupported,
    AnonymousUseNotPermitted,
    NotLoggedIn,
    UnknownUser,
    InvalidPassword,
    PamRefused,
    AccountsByAdmin,
    ReservedUserName,
    InvalidUserName,
    UserNameInUse,
    StoreUnavailable,
    NoOpenSession,
    NoSuchSession,
    SessionActive,
    ActiveSessionRemoval,
    SessionWaitCancelled,
    SessionTooBig,
    EmptySession,
    ParentInFileName,
    LinkInFileName,
    NoOpenFile,
    UploadCutShort,
    TooManyUploads,
    DoesNotExist,
    NotADirectory,
    NoAudioCDSupport,
    NoMP3Decoding,
    NoOggDecoding,
    ReservationCancelled,
    AdministratorsOnly,
    NoSuchWriter,
};

// The texts of the final "OK" replies.
enum class Done : uint8_t {
    Connected,
    LoginCompleted,
    AccountAdded,
    FileStored,
    FileCreated,
    FileContinued,
    FileClosed,
    FileLinked,
    FileRemoved,
    DirectoryCreated,
    DummyCreated,
    TrackLinked,
    ListDone,
    CdrecordSuccess,
    ReservingOffline,
    BurningOffline,
};

// One row of the table: an "OK" reply's Done or a failure's ErrorCode, and its text.
struct ReplyText {
    enum class Kind : uint8_t { OK, ERR };
    Kind kind;
    uint8_t code;  // the Done or the ErrorCode, as kind says
    std::string_view text;
};
// The whole table: every Done, then every ErrorCode but Failed, each in the order of its enum.
std::span<const ReplyText> replyTexts();
std::string_view doneText(Done done);
// The text of a failure's code; empty for Failed.
std::string_view errorText(ErrorCode code);
