/*
 * Reads the jobs of a status document into JobRow values and lays such rows out as an aligned text
 * table. jobRows puts defaults in place of numbers it cannot read, and jobTable prints a dash for
 * an empty text, an absent rank or a zero time. The column titles are handled as the first row, so
 * they share the widths and padding of the data.
 */
#include "client/JobLine.h"

#include "client/StatusDocument.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace qlnburn {
namespace {

// Gives the time of day in this machine's time zone, without the date. The dash stays when the
// time cannot be converted.
std::string clockText(long long since) {
    time_t when = static_cast<time_t>(since);
    tm local{};
    char text[16] = "-";
    if (localtime_r(&when, &local)) strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Must agree with the titles and the cells of a row in jobTable: too many do not compile, but a
// missing one silently leaves an empty column.
constexpr size_t kColumns = 9;

}  // namespace

std::string writerList(const std::vector<int>& writers) {
    std::string text;
    // Writers 1 and 3 give "1,3"; no writers give an empty text, which the table shows as a dash.
    for (int n : writers) text += (text.empty() ? "" : ",") + std::to_string(n);
    return text;
}

std::vector<JobRow> jobRows(const nlohmann::json& status) {
    std::vector<JobRow> rows;
    for (const nlohmann::json& job : arrayOf(status, "jobs")) {
        // A malformed entry is passed over alone; the jobs after it are still read.
        if (!job.is_object()) continue;
        JobRow row;
        row.number = static_cast<int>(wholeNumber(memberOf(job, "number")).value_or(0));
        row.owner = textOf(job, "owner");
        row.kind = textOf(job, "kind");
        row.medium = textOf(job, "medium");
        row.copies = static_cast<int>(wholeNumber(memberOf(job, "copies")).value_or(1));
        row.state = textOf(job, "state");
        for (const nlohmann::json& writer : arrayOf(job, "writers"))
            if (std::optional<long long> n = wholeNumber(&writer)) row.writers.push_back(static_cast<int>(*n));
        // Left unset when absent, so that a rank of 0 is printed as 0 and not as a dash.
        if (std::optional<long long> rank = wholeNumber(memberOf(job, "rank"))) row.rank = static_cast<int>(*rank);
        row.since = wholeNumber(memberOf(job, "since")).value_or(0);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> jobTable(const std::vector<JobRow>& rows) {
    // Owners are the names anonymous clients report: their control characters
    // must not reach the terminal of whoever reads the line.
    auto orDash = [](std::string text) {
        // The cast matters where char is signed: bytes of UTF-8 letters would be negative there,
        // fall below 0x20 and turn into "?".
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        return text.empty() ? std::string("-") : text;
    };
    std::vector<std::array<std::string, kColumns>> cells = {
        {"job", "owner", "kind", "medium", "copies", "state", "writers", "rank", "since"}};
    for (const JobRow& row : rows)
        cells.push_back({std::to_string(row.number), orDash(row.owner), orDash(row.kind), orDash(row.medium),
                         std::to_string(row.copies), orDash(row.state), orDash(writerList(row.writers)),
                         row.rank ? std::to_string(*row.rank) : "-", row.since ? clockText(row.since) : "-"});
    // Widths count bytes, not characters, and include the titles, so "copies" keeps its column at
    // least 6 wide.
    std::array<size_t, kColumns> widths{};
    for (const auto& line : cells)
        for (size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], line[i].size());
    std::vector<std::string> table;
    for (const auto& line : cells) {
        std::string text;
        for (size_t i = 0; i < kColumns; ++i) {
            text += line[i];
            // Two blanks part the columns: a "1" under "copies" is followed by 6 - 1 + 2 = 7. The
            // subtraction cannot wrap, since the width is the largest size in the column; the last
            // column gets no padding, so lines do not end in blanks.
            if (i + 1 < kColumns) text += std::string(widths[i] - line[i].size() + 2, ' ');
        }
        table.push_back(text);
    }
    return table;
}

}  // namespace qlnburn
