// Escapes for texts that a client chose (user, peer and file names, project
// information, the Host header) where they enter a page, a launch file or a
// JSON answer, and for the server's own texts in the settings editor's pages.
#pragma once

#include "foundation/String.h"

// & < > " ' become entities, and so does "@", so that a later template step
// never takes a client's text for one of its "@NAME@" markers.
String htmlEscape(std::string_view text);
// & < > " become entities, apostrophes and "@" stay: for the server's own
// texts (settings, drive names) in an editor page, where a setting may carry
// the markers its value is used with ("http://@SERVER@:@PORT@/logo.png").
String htmlEscapeKeepingMarkers(std::string_view text);
// & < > " ' become XML entities, for a launch file.
String xmlEscape(std::string_view text);
// The inside of a JSON string: quote, backslash and control characters escaped.
String jsonEscape(std::string_view text);
