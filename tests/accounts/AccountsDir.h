// The accounts tests' private directory, with the path of the accounts file
// in it, and a reader of whole files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace accountstest {

inline std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class AccountsDir : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qln-accounts-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir = pattern;
        path = dir + "/accounts";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string dir, path;
};

}  // namespace accountstest
