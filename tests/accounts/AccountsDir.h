// The accounts tests' private directory, with the path of the accounts file
// in it.
#pragma once

#include "tools/fixture/Files.h"

#include <gtest/gtest.h>
#include <string>

namespace accountstest {

class AccountsDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qlntest::makeTempDir("qln-accounts");
        path = dir + "/accounts";
    }
    void TearDown() override { qlntest::removeTree(dir); }

    std::string dir, path;
};

}  // namespace accountstest
