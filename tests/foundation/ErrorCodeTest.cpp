#include "foundation/ErrorCode.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// Clients and the code compare these texts: each stays as it is, byte for byte.
TEST(ErrorCodes, EveryCodeKeepsItsText) {
    const std::map<ErrorCode, std::string> expected = {
        {ErrorCode::Timeout, "timeout"},
        {ErrorCode::NoSuchElement, "no such element"},
        {ErrorCode::NoSuchSession, "no such session"},
        {ErrorCode::SessionActive, "The session ID is already active."},
        {ErrorCode::ActiveSessionRemoval, "Cannot remove an active session."},
        {ErrorCode::SessionWaitCancelled, "Waiting for session cancelled."},
        {ErrorCode::ReservationCancelled, "reservation cancelled"},
        {ErrorCode::RestartWithoutMulti, "restartWithoutMulti"},
        {ErrorCode::InvalidEditorPassword, "Invalid password"},
    };
    std::map<ErrorCode, std::string> listed;
    for (const ErrorText& entry : errorTexts()) {
        EXPECT_TRUE(listed.emplace(entry.code, std::string(entry.text)).second) << entry.text << " listed twice";
        EXPECT_EQ(errorText(entry.code), entry.text);
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(errorText(ErrorCode::Failed), "");
}

TEST(ErrorCodes, AFailureCarriesItsCodeAndTheCodesText) {
    Exception coded(ErrorCode::NoSuchSession, "hint");
    EXPECT_EQ(coded.code(), ErrorCode::NoSuchSession);
    EXPECT_EQ(coded.message(), "no such session");
    EXPECT_EQ(coded.detail(), "hint");
    EXPECT_EQ(Exception("no such session").code(), ErrorCode::Failed);
    EXPECT_EQ(Timeout().code(), ErrorCode::Timeout);
    EXPECT_EQ(Timeout().message(), "timeout");
}
