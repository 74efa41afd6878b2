// The files the page server builds its pages from (templates, includes and
// message files), kept in memory between requests. A file is read again only
// when a stat shows that it changed, so an edited page or translation shows
// with the next request, and a page costs a stat per file instead of a read.
#pragma once

#include "foundation/String.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class WebFile {
public:
    explicit WebFile(String text) : text_(std::move(text)) {}
    const String& text() const { return text_; }
    // The value of the message line for key, as messageValue finds it; null
    // when the text has no line for it. The first lookup indexes every line,
    // so that the others take no lock.
    const String* message(std::string_view key) const;

private:
    // Looked up by the key's characters, without making a string of them.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };

    void indexMessages() const;

    String text_;
    mutable std::once_flag indexed;
    mutable std::unordered_map<std::string, String, KeyHash, std::equal_to<>> messages;
};

// The file at path as it is now; none when there is none. Throws "Cannot open "
// or "Cannot read " + path when it is there but cannot be read.
std::shared_ptr<const WebFile> readWebFile(const String& path);

// The value of key in the text of a message file; none when it has no line
// for it. A backslash at a line's end continues the value on the next line.
std::optional<String> messageValue(std::string_view messages, std::string_view key);
