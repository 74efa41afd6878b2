// The small JSON objects the burn page sends as request bodies: one level of
// names with strings, numbers and booleans; and the JSON string form of a
// text for the answers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

class JsonBody {
public:
    // Throws "invalid JSON" for anything but such an object.
    explicit JsonBody(std::string_view text);

    // A string member; nothing when it is missing or no string.
    std::optional<std::string> text(const std::string& name) const;
    // A whole-number member; nothing when it is missing or no whole number.
    std::optional<long long> number(const std::string& name) const;
    std::optional<bool> flag(const std::string& name) const;

private:
    struct Value {
        enum class Kind { Text, Number, Flag, Null } kind;
        std::string text;  // the string, or the number's digits
    };
    std::map<std::string, Value> members;
};

// "text" with quote, backslash and control characters escaped.
std::string jsonString(std::string_view text);
