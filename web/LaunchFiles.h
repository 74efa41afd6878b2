// The arguments of a launch file (name.jnlp?a&b): the page server keeps
// those of the last such request and puts them into the launch file that the
// same host fetches right after, so that a browser's start of the client can
// hand it a project.
#pragma once

#include "foundation/String.h"

#include <optional>

// Keeps the arguments of a "name.jnlp?a&b" URI for host; a second host waits
// until the first one's arguments have had their time. Any other URI is passed over.
void rememberArguments(const String& host, const String& uri);

// The launch file's text with the arguments that host left, if still valid,
// in front of its first "<argument>".
void insertArguments(String& text, const String& host);
