/*
 * Builds the HTML form that steers the writers and answers what it posts. The post goes through
 * answerPasswordPost, whose callback parses the body, tests the form token and then the password,
 * and only when both hold lets steer act on the fields. Each outcome, refusal or success, becomes
 * one note in HTML, which pageFor turns into the response.
 */
#include "web/SteeringForm.h"

#include "burn/JobRegistry.h"
#include "burn/WriterQueues.h"
#include "config/Config.h"
#include "config/SettingsEditor.h"
#include "foundation/Log.h"
#include "foundation/Mutex.h"
#include "web/Escape.h"
#include "web/FormGuard.h"
#include "web/PasswordPost.h"
#include "web/SettingsForm.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace {

// With more drives than kSlots, the surplus ones are neither offered in the form nor accepted from
// a post.
int writerCount(const Settings& settings) {
    return std::min(static_cast<int>(settings.drives.table.size()), static_cast<int>(WriterStatus::kSlots));
}

// The first entry of that name wins; none means absent, which differs from a field sent empty.
std::optional<String> field(const std::vector<FormEntry>& fields, const char* name) {
    for (const FormEntry& entry : fields)
        if (entry.name == name) return entry.value;
    return std::nullopt;
}

// The whole text must be one decimal int: "12" gives 12, while "12x", an empty text and a value
// too large for int give none. A minus sign is accepted, so a range needs its own test.
std::optional<int> number(const std::optional<String>& text) {
    int value = 0;
    if (!text || text->isEmpty()) return std::nullopt;
    auto [end, error] = std::from_chars(text->view().data(), text->view().data() + text->length(), value);
    if (error != std::errc() || end != text->view().data() + text->length()) return std::nullopt;
    return value;
}

// What the password opened: a job's cancel, or the form's action on one writer.
String steer(const std::vector<FormEntry>& fields, const Settings& settings, const String& peer) {
    // A cancel field takes precedence: a post that also holds an action does only the cancel.
    if (std::optional<String> cancel = field(fields, "cancel")) {
        std::optional<int> job = number(cancel);
        if (!job) return "<i18n>Nothing to do</i18n>";
        try {
            theJobRegistry().cancel(*job, JobRequester{.anyJob = true});
        } catch (const Exception& e) {
            // The note is HTML, so the message is escaped before it becomes one.
            return htmlEscape(e.message().view());
        }
        theLog().log(2, String("job ") + *job + " cancelled on the status page from " + peer);
        return String("<i18n>Job</i18n> ") + *job + " <i18n>cancelled</i18n>";
    }
    std::optional<String> action = field(fields, "action");
    bool pause = action && *action == "pause";
    if (!pause && !(action && *action == "resume")) return "<i18n>Nothing to do</i18n>";
    std::optional<int> writer = number(field(fields, "writer"));
    // Writers count from 1 on the page and from 0 in pauseWriter: with three writers, 1 to 3
    // become 0 to 2, and 0 or 4 is refused.
    if (!writer || *writer < 1 || *writer > writerCount(settings)) return "<i18n>No such writer</i18n>";
    // The result decides only whether a line is logged; the note reads the same either way.
    if (pauseWriter(*writer - 1, pause))
        theLog().log(2, String("writer ") + *writer + (pause ? " paused" : " resumed") + " on the status page from " + peer);
    return String("<i18n>Writer</i18n> ") + *writer + (pause ? " <i18n>paused</i18n>" : " <i18n>resumed</i18n>");
}

}  // namespace

String steeringForm(const Settings& settings, const String& note) {
    String form = String("<form id=\"") + kSteeringFormId + "\" method=\"post\" action=\"/status.html\">\n";
    // The note is inserted as it is, so foreign text in it must have been escaped before.
    if (!note.isEmpty()) form.append("<p class=\"note\" id=\"steerNote\">").append(note).append("</p>\n");
    form.append("<label><i18n>Writer</i18n> <select name=\"writer\">");
    const std::vector<Device>& devices = settings.drives.table;
    for (int n = 0; n < writerCount(settings); ++n)
        form.append(String("<option value=\"") + (n + 1) + "\">" + (n + 1) + " " + htmlEscape(devices[n].name.view()) + "</option>");
    form.append("</select></label>\n");
    form.append("<button name=\"action\" value=\"pause\"><i18n>Pause</i18n></button>\n");
    form.append("<button name=\"action\" value=\"resume\"><i18n>Resume</i18n></button>\n");
    form.append("<label><i18n>Editor password</i18n> <input type=\"password\" name=\"password\" autocomplete=\"current-password\"></label>\n");
    form.append(String("<input type=\"hidden\" name=\"") + kFormTokenField + "\" value=\"" + formToken() + "\">\n</form>");
    return form;
}

void answerSteeringForm(Connection& connection, const HTTPRequest& request, PrintWriter& writer, CommandSide& commands,
                        int headMilliseconds, const Settings& settings, const std::function<HTTPResponse(const String& note)>& pageFor) {
    Config& config = theConfig();
    std::chrono::milliseconds base(settings.accounts.loginFailureDelay);
    answerPasswordPost(connection, request, writer, commands, headMilliseconds, base, {"status page", "status page"},
                       [&](PasswordPost& post) {
        std::vector<FormEntry> fields = parseForm(decodeForm(post.body.view()).view());
        String note;
        {
            // A settings post may be changing the password meanwhile.
            MutexGuard guard(config.settingsLock());
            // With a stale token the password is not even compared, and loginFailed is not called.
            if (!post.tokenValid) {
                note = "<i18n>The form was out of date: enter the password and try again</i18n>";
            } else if (!editorPasswordMatches(config, field(fields, "password").value_or(String()))) {
                post.loginFailed(String(errorText(ErrorCode::InvalidEditorPassword)));
                note = "<i18n>Invalid password</i18n>";
            }
        }
        // An empty note means both tests passed. The settings lock is released by now, so steering
        // and building the page do not hold it.
        if (note.isEmpty()) note = steer(fields, settings, connection.getPeerAddress());
        return pageFor(note);
    });
}
