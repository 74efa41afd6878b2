// A server's /status.json read with nlohmann::json, defensively: the text
// comes over the network, so any member may be missing or of another type
// and the document itself may be malformed or hostile.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qlnburn {

// None for anything but one whole JSON document, and for containers nested
// deeper than 64. As nlohmann::ordered_json the members keep the order they
// came in.
template <typename Json = nlohmann::json>
std::optional<Json> parseStatusDocument(std::string_view text);

// The member of an object with that name, or nullptr.
const nlohmann::json* memberOf(const nlohmann::json& object, std::string_view name);
// The member's text when it is a string, else "".
std::string textOf(const nlohmann::json& object, std::string_view name);
// The member when it is an array, else an empty one.
const nlohmann::json& arrayOf(const nlohmann::json& object, std::string_view name);
// A number's whole part, none for anything else or beyond ±2^53.
std::optional<long long> wholeNumber(const nlohmann::json* value);

}  // namespace qlnburn
