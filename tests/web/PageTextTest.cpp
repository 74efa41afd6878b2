/*
 * Covers the text steps between stored or client data and a finished page: escaping for HTML and
 * JSON, looking up translations in a message file, and choosing the directory for a host name.
 * Most tests are tables of inputs and expected results. The message lookup is run twice per key,
 * once as a search and once through WebFile's index, because both have to agree.
 */
#include "tools/fixture/Files.h"
#include "web/Escape.h"
#include "web/HTTPServer.h"
#include "web/PageTemplate.h"
#include "web/WebFiles.h"

#include <filesystem>
#include <gtest/gtest.h>

TEST(Escape, ClientTextsCannotOpenMarkupOrMarkers) {
    // The @ is escaped along with the markup characters, since page markers such as @PORT@ are
    // written with it and a client's text must not be replaced as one.
    EXPECT_EQ(htmlEscape("<script>alert('x')</script> & \"@PORT@\""),
              "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;&#64;PORT&#64;&quot;");
    EXPECT_EQ(htmlEscape("anna@10.0.0.1"), "anna&#64;10.0.0.1");
}

TEST(Escape, JsonStringsAreValidForAnyBytes) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"tab\tline\nend\r", "tab\\tline\\nend\\r"},
        {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
        {"Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC", "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC"},  // UTF-8 stays
        {"Gr\xF6\xDF" "e", "Gr\\ufffd\\ufffde"},                                      // Latin-1 does not
        {"\xC3", "\\ufffd"},                                                          // cut sequence
        {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},                                    // surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(jsonEscape(c.in), c.out) << c.in;
}

TEST(MessageFile, FindsTheKeyAtALineStartWithContinuations) {
    // A backslash at the line end joins the next line and drops the break, but keeps the blank
    // before it: "first " and "second" and "third" give "first secondthird". The first match wins
    // over the later Status. A continuation line can still be found by its own key, as y shows,
    // and a key may itself contain an equals sign.
    const char* messages =
        "Status page = Statusseite\n"
        "Status=Status\n"
        "Long =  first \\\n"
        "second\\\n"
        "third\r\n"
        "Size=Gr\xC3\xB6\xC3\x9F" "e\n"
        "   Indented = no\n"
        "Status = later\n"
        "a=b = c\n"
        "x = 1 \\\n"
        "y = 2\n";
    struct Case {
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"Status page", "Statusseite"}, {"Status", "Status"},      {"Long", "first secondthird"},
        {"Size", "Gr\xC3\xB6\xC3\x9F" "e"}, {"Stat", std::nullopt}, {"Indented", std::nullopt},
        {"Status page ", "Statusseite"}, {"a", "b = c"},           {"a=b", "c"},
        {"a=b ", "c"},                   {"y", "2"},               {"x", "1 y = 2"},
    };
    // The file's index, which pages are translated with, answers as the search does.
    WebFile file{String(messages)};
    for (const Case& c : cases) {
        std::optional<String> value = messageValue(messages, c.key);
        EXPECT_EQ(value ? std::optional<std::string>(value->str()) : std::nullopt, c.value) << c.key;
        const String* indexed = file.message(c.key);
        EXPECT_EQ(indexed ? std::optional<std::string>(indexed->str()) : std::nullopt, c.value) << c.key;
    }
}

TEST(DocumentRoot, OnlyAPlainHostNameChoosesASubDirectory) {
    qlntest::TempDir http;
    // The hidden directory and a/b really exist, so those rows are refused for the form of the
    // name and not because nothing is there.
    for (const char* dir : {"shop.example", ".hidden", "a"}) std::filesystem::create_directory(http.path() + "/" + dir);
    std::filesystem::create_directory(http.path() + "/a/b");
    String root(http.path());
    struct Case {
        const char* host;
        std::string root;
    } cases[] = {
        {"shop.example", http.path() + "/shop.example"},
        {"", http.path()},
        {"..", http.path()},
        {".", http.path()},
        {".hidden", http.path()},
        {"a/b", http.path()},
        {"a..", http.path()},
        {"missing", http.path()},
    };
    for (const Case& c : cases) EXPECT_EQ(documentRootFor(root, c.host), c.root) << c.host;
}
