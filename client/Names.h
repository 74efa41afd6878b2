// Names and other words as they travel in command lines of protocol level 4:
// the client escapes what would split or end a line, and reads back the
// escaped names that the server sends in its HINT lines.
#pragma once

#include <string>
#include <string_view>

namespace qlnburn {

// One argument word: blanks, control characters, "%" and every non-ASCII
// character become "%XX" (codes up to 255) or "%uXXXX" escapes. Characters
// beyond U+FFFF have no escape and pass as their UTF-8 bytes; a byte that is
// not part of valid UTF-8 is escaped as a code of its own value.
std::string encodeWord(std::string_view text);

// The reverse for names sent by the server: escapes become UTF-8 text, and a
// broken escape is kept as it came.
std::string decodeName(std::string_view word);

}  // namespace qlnburn
