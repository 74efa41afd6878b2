// One event as one line of JSON, for scripts that read the client's output.
#pragma once

#include "client/Event.h"

#include <string>
#include <string_view>

namespace qlnburn {

// A JSON string literal; bytes that are not valid UTF-8 become U+FFFD.
std::string jsonString(std::string_view text);
// {"event":type, fields..., "text":text} without a line end.
std::string jsonLine(const Event& event);

}  // namespace qlnburn
