// What the client reports while it works: one event per step of an upload or
// a job, rendered as progress bars, plain lines or JSON objects (Output.h).
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qlnburn {

// A JSON value that a field carries whole, such as a document the server
// sent, its members in the order they came.
struct JsonValue {
    nlohmann::ordered_json value;
};

struct Field {
    std::string name;
    std::variant<std::string, long long, double, bool, JsonValue> value;
};

// The state of a running phase, for a bar.
struct Progress {
    std::string label;  // "uploading", "writing", ...
    double fraction = 0;
    std::string detail;  // "12.0 of 40.0 MB, 3.1 MB/s"
};

struct Event {
    std::string type;  // the JSON "event" name: "phase", "progress", "message", ...
    std::string text;  // one line for people
    std::vector<Field> fields;
    std::optional<Progress> progress;
    // Said already in other words: only JSON carries it.
    bool scriptsOnly = false;

    Event(std::string type, std::string text) : type(std::move(type)), text(std::move(text)) {}
    Event& with(std::string name, std::string value) { return add(std::move(name), std::move(value)); }
    Event& with(std::string name, const char* value) { return add(std::move(name), std::string(value)); }
    Event& with(std::string name, double value) { return add(std::move(name), value); }
    Event& with(std::string name, bool value) { return add(std::move(name), value); }
    Event& with(std::string name, JsonValue value) { return add(std::move(name), std::move(value)); }
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Event& with(std::string name, T value) {
        return add(std::move(name), static_cast<long long>(value));
    }

private:
    template <typename T>
    Event& add(std::string name, T value) {
        fields.push_back({std::move(name), std::move(value)});
        return *this;
    }
};

}  // namespace qlnburn
