/*
 * Fetches a page of the server's web front end over HTTP and turns HTML table rows into WriterRow
 * values. fetchPage returns a body, or "" on a Failure; parseWriterRows takes such text apart with
 * elements, first into rows and then each row into cells, which cellText cleans. Nothing is kept
 * between calls, and a row that does not have the expected shape is passed over without an error.
 */
#include "client/StatusPage.h"

#include "client/Connection.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

namespace qlnburn {
namespace {

// A status page holds a few hundred rows at most.
constexpr size_t kPageBytesMax = 8 << 20;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The contents of each element <tag ...>...</tag> in html; folded is html in lower case, so tags match without regard to case.
std::vector<std::string> elements(const std::string& html, const std::string& folded, const std::string& tag) {
    std::vector<std::string> found;
    std::string open = "<" + tag, close = "</" + tag + ">";
    // Positions found in folded are used to cut html, which works because lower replaces
    // characters one for one and keeps the length. The first closing tag ends an element, whatever
    // is nested in it.
    for (size_t at = folded.find(open); at != std::string::npos; at = folded.find(open, at)) {
        size_t inner = folded.find('>', at);
        size_t finish = folded.find(close, inner);
        if (inner == std::string::npos || finish == std::string::npos) break;
        found.push_back(html.substr(inner + 1, finish - inner - 1));
        at = finish + close.size();
    }
    return found;
}

// Text of a cell: tags dropped, the common entities decoded, blanks folded.
std::string cellText(const std::string& html) {
    std::string text;
    for (size_t at = 0; at < html.size(); ++at) {
        if (html[at] == '<') {
            // For a tag without an end, find gives npos; min brings that down to the size, as the
            // loop's ++at would otherwise wrap to 0 and start over.
            at = std::min(html.find('>', at), html.size());
            continue;
        }
        text += html[at];
    }
    // The ampersand comes last, so that "&amp;lt;" ends as the text "&lt;" and is not decoded
    // twice into "<".
    static const std::pair<const char*, const char*> entities[] = {
        {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (auto [entity, plain] : entities)
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::char_traits<char>::length(entity), plain);
    std::string folded;
    for (char c : text) {
        bool blank = std::isspace(static_cast<unsigned char>(c));
        if (blank && (folded.empty() || folded.back() == ' ')) continue;
        folded += blank ? ' ' : c;
    }
    if (!folded.empty() && folded.back() == ' ') folded.pop_back();
    return folded;
}

}  // namespace

std::vector<WriterRow> parseWriterRows(const std::string& html) {
    std::string folded = lower(html);
    std::vector<WriterRow> rows;
    for (const std::string& row : elements(html, folded, "tr")) {
        std::vector<std::string> cells;
        for (const std::string& cell : elements(row, lower(row), "td")) cells.push_back(cellText(cell));
        int number = 0;
        // The digit test keeps out "-1" and "3a", which from_chars alone would accept. An empty
        // first cell passes all_of but fails in from_chars, as does a number too large for int.
        bool numbered = cells.size() == 5 &&
                        std::all_of(cells[0].begin(), cells[0].end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
                        std::from_chars(cells[0].data(), cells[0].data() + cells[0].size(), number).ec == std::errc();
        if (numbered) rows.push_back({number, cells[1], cells[2], cells[3], cells[4]});
    }
    return rows;
}

std::string fetchPage(const std::string& host, int port, const std::string& uri, int timeoutMilliseconds) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    try {
        Connection connection(host, port, true, timeoutMilliseconds);
        std::string request = "GET " + uri + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
        connection.sendBytes(request.data(), request.size());
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // Connecting and sending count against the time-out: when they took 3000 of 10000 ms,
        // reading gets 7000.
        std::string response = connection.readToEnd(timeoutMilliseconds - static_cast<int>(spent), kPageBytesMax);
        if (!response.starts_with("HTTP/") || response.substr(0, response.find('\n')).find(" 200") == std::string::npos)
            return "";
        size_t body = response.find("\r\n\r\n");
        return body == std::string::npos ? "" : response.substr(body + 4);
    } catch (const Failure&) {
        return "";
    }
}

}  // namespace qlnburn
