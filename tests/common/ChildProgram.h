// A program for a forked child of a test, with its arguments and environment
// laid out before the fork. The child of a test that runs threads must not
// allocate: another thread may have held the allocator's lock at the fork
// (the sanitizers' allocators are not reset in the child), and the child
// would wait for it forever.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qlntest {

class ChildProgram {
public:
    // The environment is the test's own without the variables that drop
    // names, with set added or replacing.
    ChildProgram(std::vector<std::string> arguments, const std::map<std::string, std::string>& set = {},
                 const std::function<bool(const std::string& name)>& drop = {})
        : words(std::move(arguments)) {
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            std::string name = text.substr(0, text.find('='));
            if (!set.contains(name) && !(drop && drop(name))) variables.push_back(text);
        }
        for (const auto& [name, value] : set) variables.push_back(name + "=" + value);
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // In the child: runs the program (found on PATH without a slash in its
    // name), or ends the child with 127.
    [[noreturn]] void exec() const {
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

private:
    std::vector<std::string> words, variables;
    std::vector<char*> argv, envp;
};

}  // namespace qlntest
