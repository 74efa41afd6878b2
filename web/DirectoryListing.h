// The listing a page of the web directory shows in place of its
// "<!-- directory -->" marker: the files of its folder with size and date.
#pragma once

#include "foundation/String.h"

// A table of dir's entries and "..", in name order (at most 400, "toc.html"
// left out), headed by the folder part of uri.
String directoryListing(const String& uri, const String& dir);
