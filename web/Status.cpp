/*
 * Keeps the history and totals of finished jobs, in memory and in a state file, and shows them
 * with the connections, store, drives and waiting jobs as HTML table rows and as JSON. load comes
 * first: it fills the history from the state file or, without one, from the session log, and only
 * then sets the path that lets writeState write. After that addJob adds a row and writes the whole
 * state again. historyLock guards rows and counters, stateFileLock the path and the writing; where
 * both are held, stateFileLock is taken first. The page functions work on copies of the rows, so
 * no lock is held while they format.
 */
#include "web/Status.h"

#include "burn/JobRegistry.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "foundation/File.h"
#include "foundation/Log.h"
#include "foundation/StringTokenizer.h"
#include "foundation/TimeText.h"
#include "foundation/Version.h"
#include "storage/Store.h"
#include "web/Escape.h"
#include "web/SteeringForm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Room for one line of the session log with its closing zero, so fgets reads up to 4095 characters
// at once.
constexpr int kRecordLineMax = 4096;
constexpr const char* kStateFileName = "statusHistory";

String blanksFromUnderscores(const String& text) { return text.replace('_', ' '); }

// Accepts a text only if all of it is a decimal number in range: "12" gives 12, while "12x" and a
// number too large for long long give nothing. The empty text needs its own test, because strtoll
// stops at its closing zero as it does after a good number.
std::optional<int64_t> number(const String& text) {
    char* end;
    // strtoll sets errno when it fails but does not clear it on success, so an old value would
    // make a good number look out of range.
    errno = 0;
    long long value = std::strtoll(text.cString(), &end, 10);
    if (text.isEmpty() || *end != '\0' || errno != 0) return std::nullopt;
    return value;
}

constexpr const char* kCellStart = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
constexpr const char* kCellEnd = "</td>";
// Holds the quotes as well, for cells that write their own td tag because they need more
// attributes than kCellStart has.
constexpr const char* kCellColour = "\"<i18n>colorTableCellBackground</i18n>\"";
constexpr const char* kProjectHome = "https://quillon.example.org/";

template <typename T> String cell(const T& content) { return String(kCellStart) + content + kCellEnd; }

// Whole units, rounded down: 1024 still shows as "1024 KB", 1025 as "1 MB" and 2047 also as "1
// MB".
String sizeText(int64_t sizeKB) {
    return sizeKB <= 1024 ? String() + static_cast<long long>(sizeKB) + " KB"
                          : String() + static_cast<long long>(sizeKB / 1024) + " MB";
}

// Megabytes up to a gigabyte, then gigabytes with one decimal.
String writtenText(int64_t kb) {
    // The limit is 1048576 KB: one less shows as "1023 MB", the limit itself as "1.0 GB" and
    // 1572864 as "1.5 GB".
    if (kb < 1024 * 1024) return String() + static_cast<long long>(kb / 1024) + " MB";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(kb) / (1024 * 1024));
    return text;
}

// A record's date YYYYMMDD as the pages write dates, YYYY-MM-DD.
String dateText(const String& date) {
    std::string_view digits = date.view();
    // A date that is not exactly eight digits is returned as it was recorded, which is why
    // historyRow escapes the result.
    if (digits.size() != 8 || digits.find_first_not_of("0123456789") != std::string_view::npos) return date;
    return String(digits.substr(0, 4)) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

String clockText(time_t seconds) {
    char text[32];
    // Hours are not wrapped at a day: 3725 seconds give "01:02:05", 90000 give "25:00:00". Callers
    // pass no negative time.
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", static_cast<long>(seconds / 3600),
                  static_cast<long>(seconds / 60 % 60), static_cast<long>(seconds % 60));
    return text;
}

String historyRow(const HistoryRow& row, ShownIdentity shown) {
    // What the viewer may see of the identity depends on the settings behind shown; when nothing
    // is left, the row says anonymous.
    String who = shown.of(row.identity);
    String text = cell(row.number) + cell(htmlEscape(dateText(row.date).view())) + cell(htmlEscape(row.time.view())) +
                  "<td align=\"center\" bgcolor=" + kCellColour + ">" +
                  (who.isEmpty() ? String("<i18n>anonymous</i18n>") : htmlEscape(who.view())) + kCellEnd +
                  "<td align=\"right\" bgcolor=" + kCellColour + " nowrap=\"nowrap\">" + sizeText(row.sizeKB) +
                  kCellEnd + cell(htmlEscape(row.result.view()));
    if (row.projectInfo)
        for (const String& info : *row.projectInfo) text.append(cell(htmlEscape(info.view())));
    return text;
}

String quoted(const String& text) { return "\"" + jsonEscape(text.view()) + "\""; }

// A job's owner as the pages may show it: the name with showUsers, else none.
String ownerShown(const JobOrder& order, ShownIdentity shown) { return shown.users ? order.owner : String(); }

// The separator goes before every number but the first, so 1 and 3 become "1, 3" and no writers
// give an empty text. The HTML table and the JSON array pass different separators.
String writerNumbers(const std::vector<int>& writers, const char* separator) {
    String text;
    for (int n : writers) text.append(text.isEmpty() ? "" : separator).append(String() + n);
    return text;
}

}  // namespace

// addRow has let historyLock go before writeState starts, which takes stateFileLock first and
// historyLock inside it. Calling writeState with historyLock held would turn that order round.
// When two jobs end together, each writes the full state, so the later write holds both rows.
void Status::addJob(const String& date, const String& time, const String& user, int64_t sizeKB, const String& result,
                    std::optional<std::array<String, 4>> projectInfo) {
    addRow(date, time, user, sizeKB, result, std::move(projectInfo));
    writeState();
}

void Status::addRow(const String& date, const String& time, const String& user, int64_t sizeKB, const String& result,
                    std::optional<std::array<String, 4>> projectInfo) {
    MutexGuard guard(historyLock);
    // A job counts as good when "OK" occurs anywhere in its result; only such jobs add to the
    // kilobytes written, though the others get a row and a number too.
    if (result.indexOf("OK") >= 0) {
        ++okJobs;
        kbWritten += sizeKB;
    }
    history.push_back(HistoryRow{++jobNo, date, time, user, sizeKB, result, std::move(projectInfo)});
    // Only the oldest row goes; the counters and the numbering keep the jobs whose rows have been
    // dropped.
    if (static_cast<int>(history.size()) > kHistoryMax) history.pop_front();
}

// Rebuilds the history from the session log by passing its lines through addRow, which numbers
// them anew and counts them. A log that cannot be opened leaves the history as it is.
void Status::readHistory(const String& path, bool withProjectInfo) {
    // The "e" keeps the file from being inherited by programs that are started while it is open.
    if (FILE* file = std::fopen(path.cString(), "re")) {
        char text[kRecordLineMax];
        while (std::fgets(text, sizeof text, file)) {
            StringTokenizer fields(text, " \t\r\n");
            std::vector<String> field;
            while (fields.hasMoreTokens()) field.push_back(fields.nextToken());
            if (field.size() < 8) continue;
            // Lines from jobs with numbers end in the number: 8 or 12 fields before it.
            if ((field.size() == 9 || field.size() == 13) && number(field.back())) field.pop_back();
            // The size is in bytes here and in kilobytes in the history: 3145728 becomes 3072. A
            // line without a readable size is skipped.
            std::optional<int64_t> bytes = number(field[5]);
            if (!bytes) continue;
            // Fields the line does not have stay empty, so with project info wanted a row always
            // gets four texts, even from a line of eight fields.
            std::array<String, 4> projectInfo;
            for (size_t i = 0; i < projectInfo.size() && 8 + i < field.size(); ++i)
                projectInfo[i] = blanksFromUnderscores(field[8 + i]);
            // The log's fields are separated by blanks, so blanks within a text stand there as
            // underscores and are turned back; an underscore that was meant as one becomes a blank
            // too.
            addRow(field[0], field[1], field[2], *bytes / 1024, blanksFromUnderscores(field[7]),
                   withProjectInfo ? std::optional(projectInfo) : std::nullopt);
        }
        std::fclose(file);
    }
    // Taken only now, as addRow takes the same lock for each line. The lines were counted as if
    // this run had done the jobs, so their sums move to the earlier runs' counters and this run
    // starts from zero.
    MutexGuard guard(historyLock);
    okJobsBefore = okJobs;
    kbWrittenBefore = kbWritten;
    okJobs = 0;
    kbWritten = 0;
}

void Status::load(const String& logDir, bool withProjectInfo) {
    String path = logDir + "/" + kStateFileName;
    // The session log is read only if the state file cannot be; reading both would list and count
    // the same jobs twice.
    if (!readState(path)) readHistory(logDir + "/sessions", withProjectInfo);
    {
        // Set after the reading: a job that ends before this finds no path and writes nothing, so
        // it cannot replace the state file before its rows are read.
        MutexGuard guard(stateFileLock);
        statePath = path;
    }
    // Writes at once, so a history rebuilt from the session log is there as a state file at the
    // next start.
    writeState();
}

// The state file: a line "totals", good jobs, kilobytes and the last row's
// number, then one line per row, oldest first. Fields are separated by tabs,
// which no field holds, so that empty texts keep their place.
bool Status::readState(const String& path) {
    std::optional<String> text = fileText(path);
    // False means only that the file could not be read. A file with damaged lines still counts as
    // read; the loop below passes over those lines.
    if (!text) return false;
    std::vector<std::vector<std::string>> lines;
    std::string_view rest = text->view();
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::vector<std::string>& fields = lines.emplace_back();
        for (size_t start = 0;;) {
            size_t tab = line.find('\t', start);
            // Without a further tab, tab is npos and the length becomes huge, which substr cuts to
            // the rest of the line. Two tabs in a row give an empty field, so the later fields
            // keep their index.
            fields.emplace_back(line.substr(start, tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
    }
    // The text is split before the lock is taken, so others wait only while the rows are stored.
    MutexGuard guard(historyLock);
    for (const std::vector<std::string>& fields : lines) {
        if (fields.size() == 4 && fields[0] == "totals") {
            // The stored sums become those of the earlier runs, and this run's counters are left
            // alone. A number that cannot be read counts as 0.
            okJobsBefore = static_cast<int>(number(fields[1]).value_or(0));
            kbWrittenBefore = number(fields[2]).value_or(0);
            // The last number given is stored by itself, so numbering goes on from it whatever
            // rows the file holds.
            jobNo = static_cast<int>(number(fields[3]).value_or(0));
            continue;
        }
        // Six fields are a row without project info, ten a row with its four texts; a line of
        // another length is passed over.
        if (fields.size() != 6 && fields.size() != 10) continue;
        std::optional<int64_t> rowNumber = number(fields[0]), sizeKB = number(fields[4]);
        if (!rowNumber || !sizeKB) continue;
        std::optional<std::array<String, 4>> projectInfo;
        if (fields.size() == 10) projectInfo = std::array<String, 4>{fields[6], fields[7], fields[8], fields[9]};
        // Stored directly and not through addRow, which would give the row a new number and count
        // its job a second time on top of the totals line.
        history.push_back(HistoryRow{static_cast<int>(*rowNumber), fields[1], fields[2], fields[3], *sizeKB, fields[5],
                                     std::move(projectInfo)});
        if (static_cast<int>(history.size()) > kHistoryMax) history.pop_front();
    }
    return true;
}

void Status::writeState() {
    // Held from building the text to replacing the file. Otherwise a thread with an older text
    // could write last and drop the row another thread had just saved.
    MutexGuard fileGuard(stateFileLock);
    // Without a path, as before load has set it, there is nothing to write to and the history
    // lives in memory only.
    if (statePath.isEmpty()) return;
    // Puts the separating tab in front of the value, so a row starts with its bare number. Tabs
    // and line ends within a value become blanks, since readState would split the row at them.
    auto field = [](const String& value) { return "\t" + value.replace('\t', ' ').replace('\n', ' ').replace('\r', ' '); };
    String text;
    {
        // An inner block, so historyLock is free again before the file is written and pages need
        // not wait for the disk.
        MutexGuard guard(historyLock);
        // Earlier runs and this one are stored as one sum: 40 jobs before and 2 now are written as
        // 42, which the next start reads as its earlier jobs.
        text = String("totals\t") + (okJobsBefore + okJobs) + "\t" + static_cast<long long>(kbWrittenBefore + kbWritten) +
               "\t" + jobNo + "\n";
        for (const HistoryRow& row : history) {
            text.append(String() + row.number).append(field(row.date)).append(field(row.time)).append(field(row.identity));
            text.append(field(String() + static_cast<long long>(row.sizeKB))).append(field(row.result));
            if (row.projectInfo)
                for (const String& info : *row.projectInfo) text.append(field(info));
            text.append("\n");
        }
    }
    // A failed write is only logged. The rows stay in memory, and as each write holds the whole
    // state, the next one that succeeds makes up for it.
    if (!replaceFile(statePath, text.view())) theLog().log(1, "Cannot write " + statePath);
}

// Returns copies, newest first, so the caller can format them without the lock while jobs add
// rows. A max of 0 or less gives no rows.
std::vector<HistoryRow> Status::newestRows(int max) const {
    MutexGuard guard(historyLock);
    std::vector<HistoryRow> rows;
    for (auto row = history.rbegin(); row != history.rend() && static_cast<int>(rows.size()) < max; ++row)
        rows.push_back(*row);
    return rows;
}

HistoryTotals Status::totals() const {
    // One lock for all four counters, so the jobs and the kilobytes belong to the same moment.
    MutexGuard guard(historyLock);
    return {okJobs, kbWritten, okJobsBefore, kbWrittenBefore};
}

String Status::connectionsTable(const Settings& settings, int openConnections) const {
    std::shared_ptr<Store> store = theStore();
    // Without a store the number is unknown, not zero, and the page says so with "?".
    String sessions = store ? String() + store->counts().activeCount : String("?");
    return String("<tr>\n") + cell("<i18n>Connections</i18n>") + cell(openConnections) +
           cell(settings.server.maxOpenConnections) + "</tr><tr>\n" + cell("<i18n>Projects</i18n>") + cell(sessions) +
           cell(settings.spool.maxOpenSessions) + "</tr>\n";
}

String Status::historyTable(const Settings& settings) const {
    bool withProjectInfo = settings.features.askForProjectInfo;
    String table = "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n"
                   "<th><i18n>No</i18n></th><th><i18n>Date</i18n></th><th><i18n>Time</i18n></th>"
                   "<th><i18n>User</i18n></th><th><i18n>Size</i18n></th><th><i18n>Result</i18n></th>";
    if (withProjectInfo)
        table.append("<th><i18n>Initiator</i18n></th><th><i18n>Addressee</i18n></th>"
                     "<th><i18n>Project</i18n></th><th><i18n>Contents</i18n></th>");
    table.append("\n</tr>\n");
    ShownIdentity shown = ShownIdentity::from(settings);
    // The length set for the page limits the rows, and so does kHistoryMax, beyond which none are
    // kept.
    for (const HistoryRow& row : newestRows(settings.web.historyLength))
        table.append("<tr>").append(historyRow(row, shown)).append("</tr>\n");
    return table;
}

String Status::statisticsTable() const {
    HistoryTotals t = totals();
    // The second column counts this run, the third all runs. For the third the kilobytes are added
    // before writtenText rounds them.
    return String("<tr>") + cell("<i18n>Sessions</i18n>") + cell(t.okJobs) + cell(t.okJobs + t.okJobsBefore) +
           "</tr>\n<tr>" + cell("<i18n>Written</i18n>") + cell(writtenText(t.kbWritten)) +
           cell(writtenText(t.kbWrittenBefore + t.kbWritten)) + "</tr>\n";
}

String Status::storeTable(const Settings& settings) const {
    std::shared_ptr<Store> store = theStore();
    String projects("?"), used("?"), max("?");
    if (store) {
        // Asked once, so the three figures come from the same count; the sizes are kilobytes and
        // shown as whole megabytes.
        Store::Counts counts = store->counts();
        projects = String() + counts.sessionsTotal;
        used = String() + static_cast<long long>(counts.sizeInKBytes / 1024);
        max = String() + static_cast<long long>(counts.maxSizeInKBytes / 1024);
    }
    return "<tr>" + cell("<i18n>Projects kept</i18n>") + cell(projects) +
           cell(String("<i18n>up to</i18n> ") + settings.spool.maxMBytesPerSession + " <i18n>MB</i18n> <i18n>per project</i18n>") +
           "</tr><tr>" + cell("<i18n>Space used</i18n>") + cell(used + " <i18n>MB</i18n>") +
           cell("<i18n>of</i18n> " + max + " <i18n>MB</i18n>") + "</tr>\n";
}

String Status::writersTable(const Settings& settings, time_t now) const {
    // Indexed by the slot's state, so its order must follow the state constants. Only states above
    // kReserved and up to kReading look a text up, which is why the first entries can be empty.
    static constexpr const char* kWorking[] = {
        "",  "", "<i18n>blanking CD-RW</i18n> (cdrecord)", "<i18n>creating image</i18n> (mkisofs)",
        "<i18n>writing</i18n> (cdrecord)", "<i18n>fixating</i18n> (cdrecord)", "<i18n>verifying</i18n>",
        "<i18n>reading</i18n>"};
    ShownIdentity shown = ShownIdentity::from(settings);
    const std::vector<Device>& devices = settings.drives.table;
    String table;
    // A drive beyond WriterStatus::kSlots has no slot to ask and is left out of the table.
    for (size_t n = 0; n < devices.size() && n < static_cast<size_t>(WriterStatus::kSlots); ++n) {
        WriterSlot& slot = theWriterStatus().slot(static_cast<int>(n));
        // Read once for the whole row: the state can change meanwhile, and the tests below must
        // agree on one value.
        int state = slot.state.load();
        table.append("<tr>").append(cell(static_cast<int>(n + 1))).append(cell(htmlEscape(devices[n].name.view())));
        table.append(cell(htmlEscape(devices[n].writableTypes.view()))).append(kCellStart);
        String last = "&nbsp;";
        if (state == kReserved) {
            table.append("<i18n>reserved</i18n>");
            // A holder the settings keep hidden comes back empty, and the cell then says only that
            // the drive is reserved.
            if (String who = shown.of(theWriterStatus().holder(static_cast<int>(n))); !who.isEmpty())
                table.append(" <i18n>by</i18n> ").append(htmlEscape(who.view()));
            // A reservation just past its end shows 00:00:00 and no negative time; one with 90
            // seconds left shows 00:01:30.
            last = clockText(std::max<time_t>(0, slot.reservedUntil.load() - now));
        } else if (state > kReserved && state <= kReading) {
            table.append(kWorking[state]);
            last = String("&nbsp;") + slot.percentDone.load() + "%";
        } else {
            table.append(slot.paused ? "<i18n>paused</i18n>" : "<i18n>free</i18n>");
        }
        // A paused writer still finishes its job.
        if (slot.paused && state >= kReserved && state <= kReading) table.append(", <i18n>paused</i18n>");
        table.append(kCellEnd).append(cell(last)).append("</tr>");
    }
    return table;
}

String Status::jobsTable(const Settings& settings) const {
    ShownIdentity shown = ShownIdentity::from(settings);
    String table;
    for (const JobView& job : theJobRegistry().line()) {
        const JobOrder& order = job.order;
        // Empty both for a job without owner and where users are not shown, so the two look alike
        // on the page.
        String owner = ownerShown(order, shown);
        String writers = writerNumbers(job.writers, ", ");
        table.append("<tr>").append(cell(order.number));
        table.append(cell(owner.isEmpty() ? String("<i18n>anonymous</i18n>") : htmlEscape(owner.view())));
        table.append(cell(jobKindText(order.kind))).append(cell(order.medium.isEmpty() ? String("&nbsp;") : htmlEscape(order.medium.view())));
        // The state is put between i18n tags as it is, so its wording is also the text to be
        // translated.
        table.append(cell(order.copies)).append(cell("<i18n>" + job.state + "</i18n>"));
        table.append(cell(writers.isEmpty() ? String("&nbsp;") : writers));
        // A job without a rank gets a blank cell, which keeps the later columns in their place.
        table.append(cell(job.rank ? String() + *job.rank : String("&nbsp;")));
        table.append(cell(localTimeText(order.since, "%H:%M:%S")));
        // The steering form below the table sends it, with the editor password.
        table.append(cell(String("<button form=\"") + kSteeringFormId + "\" name=\"cancel\" value=\"" + order.number +
                          "\"><i18n>Cancel</i18n></button>"))
            .append("</tr>\n");
    }
    return table;
}

String Status::aboutPage(const Settings& settings) const {
    const ToolVersions& versions = settings.web.toolVersions;
    auto tool = [](const char* name, const char* home, const String& version) {
        return String("<tr>") + cell(String("<a href=\"") + home + "\">" + name + "</a>") +
               cell(htmlEscape(version.view())) + "</tr>\n";
    };
    String tools;
    // The optional tools get a row only when a version is known; cdrecord and mkisofs get theirs
    // even with an empty version.
    if (!versions.growisofs.isEmpty()) tools.append(tool("dvd+rw-tools", "https://tracker.debian.org/pkg/dvd+rw-tools", versions.growisofs));
    if (!versions.mpg123.isEmpty()) tools.append(tool("mpg123", "https://www.mpg123.de/", versions.mpg123));
    if (!versions.ogg123.isEmpty()) tools.append(tool("ogg123", "https://xiph.org/vorbis/", versions.ogg123));
    if (!versions.sox.isEmpty()) tools.append(tool("sox", "https://sourceforge.net/projects/sox/", versions.sox));
    // A cdrecord whose version text contains "dummy" is linked to this project's home instead of
    // the cdrkit page.
    bool dummy = versions.cdrecord.indexOf("dummy") >= 0;
    tools.append(tool("cdrecord", dummy ? kProjectHome : "https://tracker.debian.org/pkg/cdrkit", versions.cdrecord));
    tools.append(tool("mkisofs", "https://tracker.debian.org/pkg/cdrkit", versions.mkisofs));
    if (!versions.xorrisofs.isEmpty()) tools.append(tool("xorrisofs", "https://tracker.debian.org/pkg/libisoburn", versions.xorrisofs));
    return String("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html>\n<head>\n<title>") +
           kProgramName + " - <i18n>About</i18n></title>\n</head>\n<body>\n<h1>" + kProgramName + kEdition + " " + kVersion +
           "</h1>\n<p class=\"lead\"><i18n>Written by</i18n> <a href=\"@AUTHORHOME@\">@AUTHOR@</a></p>\n<section>\n" +
           "<table class=\"facts\">\n<tr><th colspan=\"2\"><i18n>Translation</i18n></th></tr>\n<tr>" +
           cell("<i18n>Translator(s)</i18n>") + cell("<i18n>translators</i18n>") + "</tr>\n</table>\n</section>\n<section>\n" +
           "<table class=\"facts\">\n<tr><th colspan=\"2\"><i18n>The local</i18n> " + kProgramName +
           " <i18n>uses</i18n></th></tr>\n" + tools + "</table>\n</section>\n</body>\n</html>\n";
}

// Gives what the tables show as one JSON object with a line end behind it, under the same rules
// for hidden users. Texts go through quoted and not through the HTML escaping, and carry no i18n
// tags. The pieces are appended in order, so each must supply its own commas and brackets.
String Status::statusJson(const Settings& settings, int openConnections, time_t now) const {
    const Config& config = theConfig();
    ShownIdentity shown = ShownIdentity::from(settings);
    std::shared_ptr<Store> store = theStore();
    String json = String("{\"server\":{\"version\":") + quoted(kVersion) + ",\"statusLevel\":" + config.statusLevel() +
                  ",\"problem\":" + quoted(config.statusText()) + "}";
    json.append(String(",\"connections\":{\"open\":") + openConnections +
                ",\"max\":" + settings.server.maxOpenConnections + "}");
    if (store) {
        Store::Counts counts = store->counts();
        json.append(String(",\"projects\":{\"open\":") + counts.activeCount + ",\"max\":" +
                    settings.spool.maxOpenSessions + "}");
        json.append(String(",\"spool\":{\"projects\":") + counts.sessionsTotal +
                    ",\"usedMB\":" + static_cast<long long>(counts.sizeInKBytes / 1024) +
                    ",\"maxMB\":" + static_cast<long long>(counts.maxSizeInKBytes / 1024) +
                    ",\"maxMBPerProject\":" + settings.spool.maxMBytesPerSession + "}");
    } else {
        // Both keys stay without a store, with null for what is unknown, so a reader can tell that
        // from an empty store.
        json.append(String(",\"projects\":{\"open\":null,\"max\":") + settings.spool.maxOpenSessions +
                    "},\"spool\":null");
    }
    json.append(",\"writers\":[");
    const std::vector<Device>& devices = settings.drives.table;
    for (size_t n = 0; n < devices.size() && n < static_cast<size_t>(WriterStatus::kSlots); ++n) {
        WriterSlot& slot = theWriterStatus().slot(static_cast<int>(n));
        // Read once, as in writersTable, so the fields given for the drive fit the state named.
        int state = slot.state.load();
        json.append(n ? "," : "").append(String("{\"number\":") + static_cast<int>(n + 1));
        json.append(",\"name\":" + quoted(devices[n].name) + ",\"media\":" + quoted(devices[n].writableTypes));
        json.append(",\"state\":" + quoted(writerStateText(state)));
        json.append(String(",\"paused\":") + (slot.paused ? "true" : "false"));
        // The keys depend on the state: a reserved drive has secondsLeft and, if it may be shown,
        // holder; a drive beyond that state has percent; a free one has neither.
        if (state == kReserved) {
            if (String who = shown.of(theWriterStatus().holder(static_cast<int>(n))); !who.isEmpty())
                json.append(",\"holder\":" + quoted(who));
            json.append(String(",\"secondsLeft\":") + static_cast<long long>(std::max<time_t>(0, slot.reservedUntil.load() - now)));
        } else if (state > kReserved) {
            json.append(String(",\"percent\":") + slot.percentDone.load());
        }
        json.append("}");
    }
    json.append("],\"jobs\":[");
    bool first = true;
    for (const JobView& job : theJobRegistry().line()) {
        const JobOrder& order = job.order;
        json.append(first ? "" : ",").append(String("{\"number\":") + order.number);
        // Must be cleared in the loop itself, as the jobs come without an index to tell the first
        // from the rest.
        first = false;
        String owner = ownerShown(order, shown);
        json.append(",\"owner\":").append(owner.isEmpty() ? String("null") : quoted(owner));
        json.append(String(",\"kind\":") + quoted(jobKindText(order.kind)));
        json.append(",\"medium\":").append(order.medium.isEmpty() ? String("null") : quoted(order.medium));
        json.append(String(",\"copies\":") + order.copies + ",\"state\":" + quoted(job.state));
        json.append(",\"writers\":[" + writerNumbers(job.writers, ",") + "]");
        // Left out when the job has none, unlike owner and medium, which are given as null.
        if (job.rank) json.append(String(",\"rank\":") + *job.rank);
        json.append(String(",\"since\":") + static_cast<long long>(order.since) + "}");
    }
    json.append("],\"history\":[");
    first = true;
    for (const HistoryRow& row : newestRows(settings.web.historyLength)) {
        json.append(first ? "" : ",").append(String("{\"number\":") + row.number);
        first = false;
        // The date goes out as recorded, without the dashes dateText adds for the pages, and the
        // time without blanks around it.
        json.append(",\"date\":" + quoted(row.date) + ",\"time\":" + quoted(row.time.trim()));
        String who = shown.of(row.identity);
        json.append(",\"user\":").append(who.isEmpty() ? String("null") : quoted(who));
        json.append(String(",\"sizeKB\":") + static_cast<long long>(row.sizeKB) + ",\"result\":" + quoted(row.result));
        if (row.projectInfo) {
            json.append(",\"projectInfo\":[");
            for (size_t i = 0; i < row.projectInfo->size(); ++i) json.append(i ? "," : "").append(quoted((*row.projectInfo)[i]));
            json.append("]");
        }
        json.append("}");
    }
    HistoryTotals t = totals();
    // Kilobytes are added before the division, so remainders are not lost twice: 1536 KB before
    // and 1536 KB now give a total of 3 MB, where dividing each first would give 2.
    json.append(String("],\"totals\":{\"okJobs\":") + t.okJobs + ",\"mbWritten\":" + static_cast<long long>(t.kbWritten / 1024) +
                ",\"okJobsTotal\":" + (t.okJobs + t.okJobsBefore) +
                ",\"mbWrittenTotal\":" + static_cast<long long>((t.kbWritten + t.kbWrittenBefore) / 1024) + "}}\n");
    return json;
}

// The object is made at the first call; the language lets only one thread do that while others
// calling at the same time wait.
Status& theStatus() {
    // Never destroyed: a job's thread may still record its end while exit() runs.
    static Status* status = new Status;
    return *status;
}
