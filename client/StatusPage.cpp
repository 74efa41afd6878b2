#include "client/StatusPage.h"

#include "client/Connection.h"

#include <cctype>
#include <regex>

namespace qlnburn {
namespace {

constexpr int kPageMilliseconds = 10000;

// Text of a cell: tags dropped, the common entities decoded, blanks folded.
std::string cellText(const std::string& html) {
    static const std::regex tag("<[^>]*>");
    std::string text = std::regex_replace(html, tag, "");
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
    static const std::regex row(R"(<tr[^>]*>([\s\S]*?)</tr>)", std::regex::icase);
    static const std::regex cell(R"(<td[^>]*>([\s\S]*?)</td>)", std::regex::icase);
    static const std::regex number(R"(\d+)");
    std::vector<WriterRow> rows;
    for (std::sregex_iterator r(html.begin(), html.end(), row), end; r != end; ++r) {
        std::string inner = (*r)[1];
        std::vector<std::string> cells;
        for (std::sregex_iterator c(inner.begin(), inner.end(), cell); c != end; ++c) cells.push_back(cellText((*c)[1]));
        if (cells.size() != 5 || !std::regex_match(cells[0], number)) continue;
        rows.push_back({std::stoi(cells[0]), cells[1], cells[2], cells[3], cells[4]});
    }
    return rows;
}

std::string fetchStatusPage(const std::string& host, int port) {
    try {
        Connection connection(host, port, true);
        std::string request = "GET /status.html HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
        connection.sendBytes(request.data(), request.size());
        std::string response = connection.readToEnd(kPageMilliseconds);
        if (!response.starts_with("HTTP/") || response.substr(0, response.find('\n')).find(" 200") == std::string::npos)
            return "";
        size_t body = response.find("\r\n\r\n");
        return body == std::string::npos ? "" : response.substr(body + 4);
    } catch (const Failure&) {
        return "";
    }
}

}  // namespace qlnburn
