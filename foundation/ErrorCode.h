// The failures that code decides on or whose texts clients compare, each with
// its one text: what the ERR line and the log show. Code steers by the code;
// the texts are kept here alone, so a client never sees one change by accident.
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
    DoesNotExist,
    NotADirectory,
    NoAudioCDSupport,
    NoMP3Decoding,
    NoOggDecoding,
    ReservationCancelled,
    AdministratorsOnly,
    NoSuchWriter,
};

struct ErrorText {
    ErrorCode code;
    std::string_view text;
};
// Every code but Failed with its text, in the order of the codes.
std::span<const ErrorText> errorTexts();
// The text of a code; empty for Failed.
std::string_view errorText(ErrorCode code);
