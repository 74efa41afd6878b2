// What a settings form post must show before the editor looks at it: that a
// page of this server sent it, by the browser's Origin or Referer header, and
// the token this server put into that page, which a page of another site
// cannot read. Used by the page server.
#pragma once

#include "foundation/String.h"

// The hidden field that carries the token in every form of the editor's pages.
constexpr const char* kFormTokenField = "formToken";

// The Origin header, or the Referer when there is no Origin, names the
// address the request was sent to (its Host header, the authority). A client
// that sends neither is no browser on another site's page and passes; the
// token still stands in its way. Through the TLS proxy the page's scheme is
// "https" (the proxy passes the browser's Host header).
bool comesFromThisServer(const String& authority, const String& origin, const String& referer, bool throughTlsProxy = false);

// The token of this run of the server: random, made at its first use.
const String& formToken();
// 128 random bits of the system's source, in hex: tokens and session ids.
String randomToken();
// Compares a secret in the same time for a wrong first byte as for a wrong last one.
bool sameText(std::string_view a, std::string_view b);

// Takes the token's field out of a form body (as sent, before decoding);
// whether it held this run's token.
bool takeFormToken(String& body);
