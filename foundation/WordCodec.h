// Names and other words as the clients write them into command lines of
// protocol level 4, and the names that the command server sends back in its
// replies, read again; qlnburn and the burn page's command connections both
// speak it. The command server reads arguments by rules of its own and
// encodes names for every client (daemon/ArgumentCodec.h). Only the C++
// library: the stand-alone client uses it too.
#pragma once

#include <string>
#include <string_view>

// One argument word: blanks, control characters, "%" and every non-ASCII
// character become "%XX" (codes up to 255) or "%uXXXX" escapes. Characters
// beyond U+FFFF have no escape and pass as their UTF-8 bytes; a byte that is
// not part of valid UTF-8 is escaped as a code of its own value.
std::string encodeWord(std::string_view text);

// The reverse for names sent by the server: escapes become UTF-8 text, and a
// broken escape is kept as it came.
std::string decodeName(std::string_view word);
