// The routes of the browser burn page under /burn/api/ (web/BurnApi.md): a
// page's session speaks through a command connection of its own, so that
// logins, limits, uploads and burns go as they go for a command client; the
// routes turn requests into its commands and its reply lines into JSON
// answers and server-sent events. Used by the page server.
#pragma once

#include "config/Settings.h"
#include "foundation/PrintWriter.h"
#include "foundation/Socket.h"
#include "web/CommandSide.h"
#include "web/HTTPRequest.h"

constexpr std::string_view kBurnApiPrefix = "/burn/api/";

// Answers one request whose URI starts with kBurnApiPrefix.
void answerBurnApi(Connection& connection, const HTTPRequest& request, PrintWriter& writer, CommandSide& commands,
                   const Settings& settings);
