#include "foundation/ErrorCode.h"

#include <array>

namespace {

constexpr std::array kTexts{
    ErrorText{ErrorCode::Timeout, "timeout"},
    ErrorText{ErrorCode::NoSuchElement, "no such element"},
    ErrorText{ErrorCode::NoSuchSession, "no such session"},
    ErrorText{ErrorCode::SessionActive, "The session ID is already active."},
    ErrorText{ErrorCode::ActiveSessionRemoval, "Cannot remove an active session."},
    ErrorText{ErrorCode::SessionWaitCancelled, "Waiting for session cancelled."},
    ErrorText{ErrorCode::ReservationCancelled, "reservation cancelled"},
    ErrorText{ErrorCode::RestartWithoutMulti, "restartWithoutMulti"},
    ErrorText{ErrorCode::InvalidEditorPassword, "Invalid password"},
};

// The table is indexed by code: each entry sits one place before its code's value.
constexpr bool inCodeOrder() {
    for (size_t i = 0; i < kTexts.size(); ++i)
        if (static_cast<size_t>(kTexts[i].code) != i + 1) return false;
    return true;
}
static_assert(inCodeOrder());
static_assert(kTexts.size() == static_cast<size_t>(ErrorCode::InvalidEditorPassword), "every code has a text");

}  // namespace

std::span<const ErrorText> errorTexts() { return kTexts; }

std::string_view errorText(ErrorCode code) {
    return code == ErrorCode::Failed ? std::string_view() : kTexts[static_cast<size_t>(code) - 1].text;
}
