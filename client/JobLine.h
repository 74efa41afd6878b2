// The line of jobs that a server's /status.json gives as "jobs": the jobs at
// writers and those waiting, in their order. qlnburn jobs prints it; the
// choice among several servers counts its waiting jobs.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace qlnburn {

struct JobRow {
    int number = 0;
    std::string owner;  // empty when the server does not show users
    std::string kind;   // "burn", "blank", "copy", "createImage"
    std::string medium;
    int copies = 1;
    std::string state;  // "waiting", "reserved", "writing", ...
    std::vector<int> writers;
    std::optional<int> rank;  // while waiting in line: the jobs ahead
    long long since = 0;      // seconds since 1970
};

// The rows of the document's "jobs"; entries that are no objects are left out.
std::vector<JobRow> jobRows(const nlohmann::json& status);

// "1,2": the writers' numbers.
std::string writerList(const std::vector<int>& writers);

// The rows as a table for people: a heading and one line each, in columns.
std::vector<std::string> jobTable(const std::vector<JobRow>& rows);

}  // namespace qlnburn
