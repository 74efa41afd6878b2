// The status page's steering form: whoever gives the editor password pauses
// or resumes a writer there, or cancels a job with the button of its row in
// the Jobs table, which belongs to the form. Its post passes the checks of the editor's (the
// page's origin, this run's token, the wait after a wrong password) and is
// answered with the status page, which says what was done or why not.
#pragma once

#include "config/Settings.h"
#include "foundation/PrintWriter.h"
#include "foundation/Socket.h"
#include "foundation/String.h"
#include "web/CommandSide.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"

#include <functional>

// The form's id; a button elsewhere on the page joins it with form="steer".
constexpr const char* kSteeringFormId = "steer";

// The form for the page: the writers of the settings to choose from, the
// password field and the token; note (HTML with <i18n> keys) says how the
// last post went, none for a plain view.
String steeringForm(const Settings& settings, const String& note);

// Answers a POST to "/status.html"; pageFor builds the page with the note.
void answerSteeringForm(Connection& connection, const HTTPRequest& request, PrintWriter& writer, CommandSide& commands,
                        int headMilliseconds, const Settings& settings, const std::function<HTTPResponse(const String& note)>& pageFor);
