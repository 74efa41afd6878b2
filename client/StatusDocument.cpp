/*
 * Parses status JSON without throwing on bad syntax and reads members leniently: a missing member
 * or one of the wrong type gives null, "", an empty array or no number. Callers can therefore
 * chain these lookups without checking each level.
 */
#include "client/StatusDocument.h"

#include <cmath>

namespace qlnburn {
namespace {

constexpr int kDepthMax = 64;
// Whole numbers a double holds exactly.
constexpr double kWholeMax = 9007199254740992.0;

}  // namespace

template <typename Json>
std::optional<Json> parseStatusDocument(std::string_view text) {
    using Event = typename Json::parse_event_t;
    // A hostile depth is refused as it comes instead of being built.
    bool tooDeep = false;
    auto depthCheck = [&](int depth, Event event, const Json&) {
        // The outermost value has depth 0, so 64 nested levels pass and the next one is refused.
        if ((event == Event::object_start || event == Event::array_start) && depth >= kDepthMax) tooDeep = true;
        return !tooDeep;
    };
    Json document = Json::parse(text, depthCheck, false);
    // The flag is tested on its own because discarding just the deep part could leave a document
    // that looks complete.
    if (tooDeep || document.is_discarded()) return std::nullopt;
    return document;
}
template std::optional<nlohmann::json> parseStatusDocument(std::string_view text);
template std::optional<nlohmann::ordered_json> parseStatusDocument(std::string_view text);

// The pointer leads into object and holds only while that lives unchanged.
const nlohmann::json* memberOf(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::string textOf(const nlohmann::json& object, std::string_view name) {
    const nlohmann::json* found = memberOf(object, name);
    return found && found->is_string() ? found->get<std::string>() : "";
}

const nlohmann::json& arrayOf(const nlohmann::json& object, std::string_view name) {
    // Static, so that the returned reference outlives the call.
    static const nlohmann::json none = nlohmann::json::array();
    const nlohmann::json* found = memberOf(object, name);
    return found && found->is_array() ? *found : none;
}

std::optional<long long> wholeNumber(const nlohmann::json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    double number = std::trunc(value->get<double>());
    // Fractions are cut towards zero, 3.7 to 3 and -3.7 to -3. The negated comparison refuses NaN
    // too, and the bound keeps the cast within long long.
    if (!(std::fabs(number) <= kWholeMax)) return std::nullopt;
    return static_cast<long long>(number);
}

}  // namespace qlnburn
