/*
 * Checks the two guards on posted forms: where the post comes from, and whether it carries the
 * server's own token. comesFromThisServer compares the Origin or Referer header with the address
 * the request was sent to, and takeFormToken cuts the token out of the body, so that only the
 * settings are left for later decoding.
 */
#include "web/FormGuard.h"

#include <gtest/gtest.h>

namespace {

// Origin decides when it is present, even against a matching Referer. Referer counts only when
// Origin is empty, and a post with neither passes. The comparison ignores case but covers scheme,
// host and port as a whole, so a longer host that merely begins with the address fails.
TEST(FormGuard, TakesOnlyPostsFromPagesOfTheAddressTheyWereSentTo) {
    struct Case {
        const char* authority;
        const char* origin;
        const char* referer;
        bool taken;
    } cases[] = {
        {"burner:12411", "http://burner:12411", "", true},
        {"burner:12411", "HTTP://Burner:12411", "", true},
        {"burner:12411", "", "http://burner:12411/config/server.html?x=1", true},
        {"burner:12411", "", "", true},  // no browser
        {"burner:12411", "http://evil.example", "http://burner:12411/config/server.html", false},
        {"burner:12411", "http://burner:12412", "", false},
        {"burner:12411", "http://burner:12411.evil.example", "", false},
        {"burner:12411", "https://burner:12411", "", false},
        {"burner:12411", "null", "", false},
        {"burner:12411", "", "http://evil.example/burner:12411/", false},
        {"", "http://burner:12411", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(comesFromThisServer(c.authority, c.origin, c.referer), c.taken) << c.origin << " " << c.referer;
    // Through the TLS proxy the page is an https one, and only that.
    EXPECT_TRUE(comesFromThisServer("burner", "https://burner", "", true));
    // The last argument switches the expected scheme to https, for Origin and Referer alike.
    EXPECT_TRUE(comesFromThisServer("burner", "", "https://burner/burn/", true));
    EXPECT_FALSE(comesFromThisServer("burner", "http://burner", "", true));
    EXPECT_FALSE(comesFromThisServer("burner", "https://evil.example", "", true));
}

TEST(FormGuard, RandomTokensAre128BitsOfHexAndDiffer) {
    // 128 bits at four bits per hex digit make 32 characters.
    std::string first = randomToken().str(), second = randomToken().str();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
    EXPECT_NE(first, formToken().str());
}

TEST(FormGuard, TakesTheTokenOutOfTheBodyAndKnowsItsOwn) {
    // formToken() has to return the same value throughout the process, since the rows are built
    // from this copy and takeFormToken compares with its own.
    const std::string token = formToken().str();
    EXPECT_EQ(token.size(), 32u);
    struct Case {
        std::string body;
        const char* rest;
        bool valid;
    } cases[] = {
        {"formToken=" + token + "&password=pw&portNo=1", "password=pw&portNo=1", true},
        {"password=pw&formToken=" + token, "password=pw", true},
        {"password=pw&formToken=" + token + "&portNo=1", "password=pw&portNo=1", true},
        {"password=pw&portNo=1", "password=pw&portNo=1", false},
        {"password=pw&formToken=" + token.substr(1) + "x", "password=pw", false},
        {"password=pw&formToken=", "password=pw", false},
        {"formToken=" + token, "", true},
    };
    for (const Case& c : cases) {
        // takeFormToken changes its argument, so each row works on a fresh copy. The token is
        // removed together with one neighbouring &, even when it is wrong.
        String body(c.body);
        EXPECT_EQ(takeFormToken(body), c.valid) << c.body;
        EXPECT_EQ(body.str(), c.rest) << c.body;
    }
}

}  // namespace
