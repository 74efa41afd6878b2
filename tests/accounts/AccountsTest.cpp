/*
 * Exercises the accounts file through real files: each test starts from a missing or hand-written
 * file, runs Accounts on it and then compares the bytes on disk or logs in again. An account is
 * one line, name, stored password and address, separated by colons. Passwords in the old
 * fixed-salt form are accepted and replaced by a strong form at the first successful login, so
 * even a login may rewrite the file. Further tests cover failing writes, links and parallel
 * changes, and the last two check the password functions without a file.
 */
#include "AccountsDir.h"

#include "accounts/Accounts.h"
#include "accounts/Passwords.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/common/Failure.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using qlntest::messageOf;
using qlntest::readFile;

namespace {
// The fixed-salt DES form of "secret" and of "longsecret1", as older accounts files hold them.
constexpr const char* kLegacySecret = "8FzPg0geGx2";
constexpr const char* kLegacyLongSecret = "FptSiZ9EYjo";

// A final line gives the same result with or without its newline, so tests that must see the
// file's exact end compare readFile directly.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}


using qlntest::FileSizeLimit;

class AccountsFile : public accountstest::AccountsDir {
protected:
    // Replaces the whole content; the temporary stream is closed at the end of the statement, so
    // the text is on file before Accounts reads it.
    void write(const std::string& text) { std::ofstream(path) << text; }
};
}  // namespace

TEST_F(AccountsFile, AddedAccountLogsInWithItsPasswordOnly) {
    Accounts accounts(path.c_str());
    accounts.addAccount("alice", hashPassword("wonderland"), "alice@example.org");
    String stored = accounts.checkPassword("alice", "wonderland");
    EXPECT_TRUE(stored.startsWith("$"));
    // checkPassword returns the stored form, which is the only way to know the expected line here,
    // since the salt differs from run to run.
    EXPECT_EQ(readFile(path), "alice:" + stored.str() + ":alice@example.org\n");
    EXPECT_EQ(messageOf([&] { accounts.checkPassword("alice", "Wonderland"); }), "Invalid password.");
    EXPECT_EQ(messageOf([&] { accounts.checkPassword("Alice", "wonderland"); }), "Unknown user.");
}

TEST_F(AccountsFile, MissingFileHasNoAccountsAndIsCreatedPrivate) {
    Accounts accounts(path.c_str());
    EXPECT_EQ(messageOf([&] { accounts.checkPassword("alice", "x"); }), "Unknown user.");
    // Changing the password of an unknown user is silently ignored and must not create the file;
    // only addAccount does.
    accounts.changePassword("alice", hashPassword("x"));
    EXPECT_FALSE(std::filesystem::exists(path));
    accounts.addAccount("alice", hashPassword("x"), "");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AccountsFile, AddingAKnownUserFailsAndLeavesTheFileAlone) {
    write("bob:" + std::string(kLegacySecret) + ":bob@example.org\n");
    Accounts accounts(path.c_str());
    EXPECT_EQ(messageOf([&] { accounts.addAccount("bob", hashPassword("other"), ""); }), "ID already in use.");
    EXPECT_EQ(readFile(path), "bob:" + std::string(kLegacySecret) + ":bob@example.org\n");
}

// The name must match up to the colon, so bobby stays untouched by a change for bob.
TEST_F(AccountsFile, ChangePasswordReplacesEveryLineOfTheUserAndKeepsTheAddress) {
    write("bob:" + std::string(kLegacySecret) + ":bob@example.org\n"
          "bobby:" + kLegacySecret + ":\n"
          "bob:" + kLegacySecret + ":second@example.org\n"
          "carol:" + kLegacySecret + ":");  // a last line without its end
    Accounts accounts(path.c_str());
    String stored = hashPassword("new one");
    accounts.changePassword("bob", stored);
    std::string bob = "bob:" + stored.str() + ":bob@example.org";
    EXPECT_EQ(lines(readFile(path)), (std::vector<std::string>{bob, "bobby:" + std::string(kLegacySecret) + ":", bob,
                                                              "carol:" + std::string(kLegacySecret) + ":"}));
    EXPECT_NO_THROW(accounts.checkPassword("bob", "new one"));
    // Removal has to drop both of bob's lines, or the login below would still find the second one.
    accounts.removeAccount("bob");
    EXPECT_EQ(messageOf([&] { accounts.checkPassword("bob", "new one"); }), "Unknown user.");
    EXPECT_NO_THROW(accounts.checkPassword("bobby", "secret"));
}

TEST_F(AccountsFile, SkipsLinesThatAreNoAccounts) {
    // In order: no colon at all, an empty name, an empty password field, a bare name, and finally
    // a proper entry. The search for dave must go on past his two unusable lines to reach the
    // last.
    write("garbage\n:" + std::string(kLegacySecret) + ":\ndave::\ndave\ndave:" + kLegacySecret + ":d@x\n");
    Accounts accounts(path.c_str());
    EXPECT_NO_THROW(accounts.checkPassword("dave", "secret"));
    EXPECT_EQ(messageOf([&] { accounts.checkPassword("garbage", ""); }), "Unknown user.");
}

TEST_F(AccountsFile, OldFixedSaltEntryLogsInOnceAndIsRenewed) {
    write("carol:" + std::string(kLegacySecret) + ":carol@example.org\nerin:" + kLegacySecret + ":\n");
    Accounts accounts(path.c_str());
    EXPECT_EQ(messageOf([&] { accounts.checkPassword("carol", "wrong"); }), "Invalid password.");
    // A failed login must not renew the entry, or a wrong password would become the valid one.
    EXPECT_EQ(lines(readFile(path))[0], "carol:" + std::string(kLegacySecret) + ":carol@example.org");

    String stored = accounts.checkPassword("carol", "secret");
    EXPECT_FALSE(isLegacyStoredForm(stored));
    std::vector<std::string> after = lines(readFile(path));
    EXPECT_EQ(after[0], "carol:" + stored.str() + ":carol@example.org");
    EXPECT_EQ(after[1], "erin:" + std::string(kLegacySecret) + ":");
    // The second login returns the same form: a strong entry is not hashed again, which would show
    // as a new salt.
    EXPECT_EQ(accounts.checkPassword("carol", "secret"), stored);
}

// The old DES form uses only the first eight characters, so "longsecr" would match it as well as
// "longsecret1". The renewal hashes the password as typed, after which the short one fails.
TEST_F(AccountsFile, RenewedEntryNeedsTheWholePasswordThatTheOldFormCut) {
    write("frank:" + std::string(kLegacyLongSecret) + ":\n");
    Accounts accounts(path.c_str());
    accounts.checkPassword("frank", "longsecret1");
    EXPECT_EQ(messageOf([&] { accounts.checkPassword("frank", "longsecr"); }), "Invalid password.");
    EXPECT_NO_THROW(accounts.checkPassword("frank", "longsecret1"));
}

TEST_F(AccountsFile, OldEntryInAFileThatCannotBeWrittenStillLogsIn) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    write("carol:" + std::string(kLegacySecret) + ":\n");
    chmod(path.c_str(), 0400);
    Accounts accounts(path.c_str());
    // The renewal is a side effect of the login: when it cannot be written the login still
    // succeeds and returns the old form that remains on file.
    EXPECT_EQ(accounts.checkPassword("carol", "secret"), kLegacySecret);
}

TEST_F(AccountsFile, RewriteThatCannotBeCompletedLeavesTheFileAsItWas) {
    std::string before = "carol:" + std::string(kLegacySecret) + ":carol@example.org\nerin:" + kLegacySecret + ":\n";
    write(before);
    Accounts accounts(path.c_str());
    String stored = hashPassword("new");
    {
        // The strong form is longer than the old one: the rewritten file cannot grow.
        FileSizeLimit full(before.size());
        // The same full file is passed over at login but reported by changePassword, whose caller
        // asked for the change.
        EXPECT_EQ(accounts.checkPassword("carol", "secret"), kLegacySecret);
        EXPECT_EQ(messageOf([&] { accounts.changePassword("erin", stored); }), "Cannot write " + path);
    }
    EXPECT_EQ(readFile(path), before);
    EXPECT_NO_THROW(accounts.checkPassword("erin", "secret"));
}

TEST_F(AccountsFile, AppendThatCannotBeCompletedLeavesNoPartOfTheLine) {
    std::string before = "carol:" + std::string(kLegacySecret) + ":\n";
    write(before);
    Accounts accounts(path.c_str());
    {
        // Ten bytes hold "dave:" and five more characters, so the append breaks off in the middle
        // of the line and the part already written has to be taken back.
        FileSizeLimit full(before.size() + 10);
        EXPECT_EQ(messageOf([&] { accounts.addAccount("dave", hashPassword("pw"), ""); }),
                  "Cannot write to the accounts file.");
    }
    EXPECT_EQ(readFile(path), before);
    // A leftover without a newline would run into this line and hide frank's name.
    accounts.addAccount("frank", hashPassword("pw"), "");
    EXPECT_NO_THROW(accounts.checkPassword("frank", "pw"));
}

TEST_F(AccountsFile, ColonsAndLineBreaksInValuesBecomeUnderscores) {
    Accounts accounts(path.c_str());
    accounts.addAccount("eve:root", hashPassword("pw"), "a:b@example.org");
    // Kept as they are, these line breaks would add lines of their own to the file, one of them
    // starting with "root:".
    accounts.addAccount("mallory\nroot", hashPassword("pw"), "m@example.org\nroot::");
    std::vector<std::string> file = lines(readFile(path));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_TRUE(file[0].starts_with("eve_root:$")) << file[0];
    EXPECT_TRUE(file[0].ends_with(":a_b@example.org")) << file[0];
    EXPECT_TRUE(file[1].starts_with("mallory_root:$")) << file[1];
    EXPECT_TRUE(file[1].ends_with(":m@example.org_root__")) << file[1];
    // Names are cleaned at lookup just as when added, so both spellings reach the one account
    // eve_root.
    EXPECT_NO_THROW(accounts.checkPassword("eve:root", "pw"));
    EXPECT_NO_THROW(accounts.checkPassword("eve_root", "pw"));
    EXPECT_EQ(messageOf([&] { accounts.checkPassword("root", "pw"); }), "Unknown user.");
}

TEST_F(AccountsFile, FileThatCannotBeOpenedIsReported) {
    std::filesystem::create_directory(path);  // a directory opens but cannot be read as a file
    Accounts accounts(path.c_str());
    EXPECT_EQ(messageOf([&] { accounts.checkPassword("alice", "x"); }), "Cannot open " + path + ".");
    EXPECT_EQ(messageOf([&] { accounts.addAccount("alice", "x", ""); }), "Cannot open " + path + ".");
    EXPECT_EQ(messageOf([&] { accounts.removeAccount("alice"); }), "Cannot open " + path);
}

// Renaming a new file onto path would replace the link and leave the real file with the old
// password; both the rewrite and the append must reach the target.
TEST_F(AccountsFile, AFileReachedThroughALinkIsChangedWhereItLies) {
    std::string real = dir + "/elsewhere";
    std::ofstream(real) << "bob:" << kLegacySecret << ":\n";
    std::filesystem::create_symlink(real, path);
    Accounts accounts(path.c_str());
    String stored = hashPassword("new");
    accounts.changePassword("bob", stored);
    accounts.addAccount("carol", stored, "");
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(readFile(real), "bob:" + stored.str() + ":\ncarol:" + stored.str() + ":\n");
}

TEST_F(AccountsFile, ConcurrentChangesNeverLoseOrMixLines) {
    Accounts accounts(path.c_str());
    constexpr int kThreads = 16, kUsersPerThread = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int u = 0; u < kUsersPerThread; ++u) {
                String user = String("user") + t + "-" + u;
                accounts.addAccount(user, String("hash") + t + "-" + u + "-0", user + "@example.org");
                // Rewrites of the whole file run between other threads' appends.
                accounts.changePassword(user, String("hash") + t + "-" + u + "-1");
                // The thread's first user is changed in every round, to the endings -2 up to -9,
                // while the others stay at -1. Hence kUsersPerThread + 1 is expected for user 0
                // below.
                accounts.changePassword(String("user") + t + "-0", String("hash") + t + "-0-" + (u + 2));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int u = 0; u < kUsersPerThread; ++u) {
            std::string user = "user" + std::to_string(t) + "-" + std::to_string(u);
            std::string hash = "hash" + std::to_string(t) + "-" + std::to_string(u) + "-" +
                               std::to_string(u == 0 ? kUsersPerThread + 1 : 1);
            expected.insert(user + ":" + hash + ":" + user + "@example.org");
        }
    std::vector<std::string> file = lines(readFile(path));
    // The set ignores the order, which depends on the threads, but would also hide a doubled line;
    // the count of 128 catches that.
    EXPECT_EQ(file.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(file.begin(), file.end()), expected);
}

TEST(Passwords, EqualPasswordsGetDifferentStrongForms) {
    String first = hashPassword("same password");
    String second = hashPassword("same password");
    EXPECT_NE(first, second);
    for (const String& stored : {first, second}) {
        // A colon in the stored form would end the password field early in the accounts file.
        EXPECT_EQ(stored.indexOf(':'), -1);
        EXPECT_FALSE(isLegacyStoredForm(stored));
        EXPECT_TRUE(passwordMatches("same password", stored));
        EXPECT_FALSE(passwordMatches("same passwor", stored));
    }
    EXPECT_FALSE(passwordMatches("", ""));
    EXPECT_TRUE(passwordMatches("secret", kLegacySecret));
    // Some crypt libraries return "*0" for a failed hash; such an entry must not match.
    EXPECT_FALSE(passwordMatches("secret", "*0"));
}

TEST(Passwords, RandomPasswordsAreEightCapitalsAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        String password = randomPassword();
        ASSERT_EQ(password.length(), 8);
        for (char c : password.view()) EXPECT_TRUE(c >= 'A' && c <= 'Z') << password.str();
        seen.insert(password.str());
    }
    // With 26 to the power of 8, about 209 billion, possible passwords, 20 fair draws repeat about
    // once in a billion runs.
    EXPECT_EQ(seen.size(), 20u);
}
