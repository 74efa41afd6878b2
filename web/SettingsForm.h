// The settings editor's form post as the page server takes it: the body
// read within its limits and decoded, the origin and the form token checked,
// the form applied under the settings lock and answered with the page it was
// sent from, which shows what the post saved or the editor's notes.
#pragma once

#include "foundation/PrintWriter.h"
#include "foundation/Socket.h"
#include "foundation/String.h"
#include "web/CommandSide.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"
#include "web/SettingsPages.h"

#include <functional>
#include <memory>
#include <string_view>

// A form body as lines of name "=" value: "&" ends a line, "+" is a blank,
// "%" and two hex digits a byte (one of 128 or more becomes "_", a line end
// the control character SUB), "\r\n" and a lone "\r" a line end.
String decodeForm(std::string_view body);

// Answers a POST under "/config/": the form is applied under the settings
// lock, then the page is built by pageFor (given what was saved, or none)
// while the editor's notes are still there; any other failure is answered
// with 501. The settings are applied again when no command client is
// connected, else once the last one has gone. A post from another site's page
// is refused with 403, one without this run's form token is not applied, and
// a wrong editor password waits as a failed command login does. snapshot is
// the request's settings, taken again after a reload the post put in force.
void answerSettingsForm(Connection& connection, const HTTPRequest& request, PrintWriter& writer, CommandSide& commands,
                        int headMilliseconds, std::shared_ptr<const Settings>& snapshot,
                        const std::function<HTTPResponse(const SaveReport*)>& pageFor);
