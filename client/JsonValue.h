// A JSON document that a server sent (its /status.json) as a tree of values,
// read defensively: the text comes over the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlnburn {

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;  // an array's elements, an object's member values
    std::vector<std::string> keys;  // an object's member names, beside their values in items

    // The member of an object with that name, or nullptr.
    const JsonValue* member(std::string_view name) const;
    // The member's text when it is a string, else "".
    std::string textOf(std::string_view name) const;
    // The member's elements when it is an array, else none.
    const std::vector<JsonValue>& arrayOf(std::string_view name) const;
};

// None for anything but one whole JSON value (blanks around it allowed), and
// for values nested deeper than 64.
std::optional<JsonValue> parseJson(std::string_view text);

}  // namespace qlnburn
