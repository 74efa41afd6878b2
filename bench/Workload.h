// What the benchmarks give the daemon and its limits to work on: a data tree
// of patterned files, genisoimage's command line as the daemon gives it, and
// shell commands that must succeed.
#pragma once

#include <string>
#include <vector>

namespace bench {

constexpr int kFileMB = 10;

// Files of kFileMB MB, megabytes in all, with a pattern that no file system folds away.
void makeTree(const std::string& dir, int megabytes);
// genisoimage with the options the daemon gives it (its messages on standard
// error, as the daemon reads them), to standard output unless an output file is named.
std::vector<std::string> genisoimage(const std::string& tree, const std::string& output = "");
// xorrisofs as the daemon runs it for a tree with a file of 4 GiB or more.
std::vector<std::string> xorrisofs(const std::string& tree);
// Runs the command with its standard output into a pipe of 1 MiB that is
// read 1 MiB at a time and thrown away, or written into a new file output
// when one is named, its messages to /dev/null: the shape of the simulated
// growisofs's input and disc writes. Throws when it fails.
void intoWidePipe(const std::vector<std::string>& words, const std::string& output = "");
// The words quoted for sh.
std::string shellWords(const std::vector<std::string>& words);
// Runs command under sh; throws when it fails.
void shell(const std::string& command);

}  // namespace bench
