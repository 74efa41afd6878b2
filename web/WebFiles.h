// The files the page server builds its pages from (templates, includes and
// message files), kept in memory between requests. A file is read again only
// when a stat shows that it changed, so an edited page or translation shows
// with the next request, and a page costs a stat per file instead of a read.
#pragma once

#include "foundation/Mutex.h"
#include "foundation/String.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class WebFile {
public:
    explicit WebFile(String text) : text_(std::move(text)) {}
    const String& text() const { return text_; }
    // The value of the message line for key, found in the text once per key.
    std::optional<String> message(std::string_view key) const;

private:
    String text_;
    mutable Mutex foundLock;
    mutable std::unordered_map<std::string, std::optional<String>> found GUARDED_BY(foundLock);
};

// The file at path as it is now; none when there is none. Throws "Cannot open "
// or "Cannot read " + path when it is there but cannot be read.
std::shared_ptr<const WebFile> readWebFile(const String& path);

// The value of key in the text of a message file; none when it has no line
// for it. A backslash at a line's end continues the value on the next line.
std::optional<String> messageValue(std::string_view messages, std::string_view key);
