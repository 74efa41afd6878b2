#include "web/Status.h"

#include "config/Config.h"
#include "foundation/StringTokenizer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kRecordLineMax = 4096;

String blanksFromUnderscores(const String& text) { return text.replace('_', ' '); }

std::optional<int64_t> number(const String& text) {
    char* end;
    errno = 0;
    long long value = std::strtoll(text.cString(), &end, 10);
    if (text.isEmpty() || *end != '\0' || errno != 0) return std::nullopt;
    return value;
}

}  // namespace

void Status::addJob(const String& date, const String& time, const String& user, int64_t sizeKB, const String& result,
                    const std::array<String, 4>& projectInfo) {
    bool showUsers = theConfig().getActiveBoolean("showUsers");
    bool withProjectInfo = theConfig().getActiveBoolean("askForProjectInfo");
    MutexGuard guard(historyLock);
    if (result.indexOf("OK") >= 0) {
        ++okJobs;
        mbWritten += sizeKB / 1024;
    }
    HistoryRow row{++jobNo, date, time, std::nullopt, sizeKB, result, std::nullopt};
    if (showUsers) row.user = user;
    if (withProjectInfo) row.projectInfo = projectInfo;
    history.push_back(std::move(row));
    if (static_cast<int>(history.size()) > kHistoryMax) history.pop_front();
}

void Status::readHistory(const String& path) {
    if (FILE* file = std::fopen(path.cString(), "re")) {
        char text[kRecordLineMax];
        while (std::fgets(text, sizeof text, file)) {
            StringTokenizer fields(text, " \t\r\n");
            std::vector<String> field;
            while (fields.hasMoreTokens()) field.push_back(fields.nextToken());
            if (field.size() < 8) continue;
            std::optional<int64_t> bytes = number(field[5]);
            if (!bytes) continue;
            std::array<String, 4> projectInfo;
            for (size_t i = 0; i < projectInfo.size() && 8 + i < field.size(); ++i)
                projectInfo[i] = blanksFromUnderscores(field[8 + i]);
            addJob(field[0], field[1], field[2], *bytes / 1024, blanksFromUnderscores(field[7]), projectInfo);
        }
        std::fclose(file);
    }
    MutexGuard guard(historyLock);
    okJobsBefore = okJobs;
    mbWrittenBefore = mbWritten;
    okJobs = 0;
    mbWritten = 0;
}

std::vector<HistoryRow> Status::newestRows(int max) const {
    MutexGuard guard(historyLock);
    std::vector<HistoryRow> rows;
    for (auto row = history.rbegin(); row != history.rend() && static_cast<int>(rows.size()) < max; ++row)
        rows.push_back(*row);
    return rows;
}

HistoryTotals Status::totals() const {
    MutexGuard guard(historyLock);
    return {okJobs, mbWritten, okJobsBefore, mbWrittenBefore};
}

Status& theStatus() {
    static Status status;
    return status;
}
