// The burn page's order routes: the burn and its events, the answers to its
// questions and the cancel, and the image instead of a burn.
#include "web/BurnCall.h"

#include "foundation/Thread.h"
#include "foundation/WordCodec.h"
#include "web/BurnEvents.h"
#include "web/HTTPResponse.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace burnApi {

namespace {
// An event stream that has nothing to say sends a comment this often, which
// also finds out a browser that has gone.
constexpr std::chrono::seconds kStreamKeepAlive{15};

// Reads a burn's reply lines after its job number to its end, as events.
class BurnFollower : public Thread {
public:
    BurnFollower(std::shared_ptr<BurnSession> session, BurnEvents translator)
        : session(std::move(session)), translator(std::move(translator)) {}
    void run() override {
        // The session takes commands again before the page hears of the end.
        for (;;) {
            std::optional<CommandChannel::Line> line = session->channel().readLine();
            if (!line) {
                session->burning = false;
                session->addEvent("{\"type\":\"done\",\"ok\":false,\"text\":\"the command connection has ended\"}", true);
                return;
            }
            bool final = line->final();
            if (final) session->burning = false;
            publish(*session, translator, line->text);
            if (final) return;
        }
    }

    // The events of one line; a question is kept for its answer.
    static void publish(BurnSession& session, BurnEvents& translator, const std::string& text) {
        std::vector<std::string> events = translator.translate(text);
        if (std::optional<BurnEvents::Question> question = translator.takeQuestion())
            session.ask(question->id, question->answerLine);
        bool final = CommandChannel::Line{text}.final();
        for (size_t i = 0; i < events.size(); ++i) session.addEvent(std::move(events[i]), final && i + 1 == events.size());
    }

private:
    std::shared_ptr<BurnSession> session;
    BurnEvents translator;
};

// Where the image's sectors go: their numbers put them in place in a file
// without a name in the spool directory.
UniqueFd unnamedSpoolFile(const String& directory) {
    UniqueFd file(open(directory.cString(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!file) refuse(500, "cannot make room for the image");
    return file;
}
constexpr long long kSectorBytes = 2048;

}  // namespace

void Call::burn() {
    std::shared_ptr<BurnSession> session = requireSession();
    JsonBody body = jsonBody();
    MutexGuard turn(session->turn);
    requireProject(*session);
    discardUnfinished(*session);
    // Names as the files have them, as qlnburn asks by default.
    std::vector<std::string> options = {"resetOptions", "setJoliet", "setRockRidge"};
    if (std::string medium = body.text("medium").value_or(""); !medium.empty()) options.push_back("setMedium " + encodeWord(medium));
    options.push_back("setCopies " + std::to_string(body.number("copies").value_or(1)));
    if (body.flag("verify").value_or(false)) options.push_back("setVerify");
    if (std::string volume = body.text("volume").value_or(""); !volume.empty())
        options.push_back("setVolumeID " + encodeWord(volume));
    // A disc not meant for more sessions is closed, as qlnburn has it closed.
    bool multisession = body.flag("multisession").value_or(false);
    if (!multisession) options.push_back("setCloseCD");
    for (const std::string& option : options) {
        CommandChannel::Reply reply = command(*session, option);
        if (!reply.ok()) refuseReply(reply);
    }
    if (!session->channel().sendLine(multisession ? "burnSession multi" : "burnSession"))
        refuse(401, "the session has ended");
    session->startBurn();
    session->burning = true;
    BurnEvents translator;
    // The job's number comes first; a refusal before it is the request's answer.
    for (;;) {
        std::optional<CommandChannel::Line> line = session->channel().readLine();
        if (!line) {
            session->burning = false;
            refuse(401, "the session has ended");
        }
        if (line->final()) {
            session->burning = false;
            refuseReply({{}, *line});
        }
        BurnFollower::publish(*session, translator, line->text);
        if (translator.job()) break;
    }
    int job = *translator.job();
    session->job = job;
    // The burn's project is gone from the connection once it ends; a new one starts afresh.
    session->project.open = false;
    if (Thread::start(std::make_unique<BurnFollower>(session, std::move(translator))) != 0) {
        session->burning = false;
        refuse(500, "cannot follow the burn");
    }
    answer(200, "{\"job\":" + std::to_string(job) + "}");
}

void Call::events() {
    std::shared_ptr<BurnSession> session = requireSession();
    std::optional<long> after;
    if (!request.lastEventId.isEmpty()) {
        long id = 0;
        std::string_view digits = request.lastEventId.view();
        if (std::from_chars(digits.data(), digits.data() + digits.size(), id).ec == std::errc()) after = id;
    }
    HTTPResponse head;
    logAccess(connection.getPeerAddress(), request, head);
    writer.write(String("HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                        "Connection: close\r\n\r\n"));
    for (;;) {
        std::vector<BurnSession::Event> events =
            session->eventsAfter(after, std::chrono::steady_clock::now() + kStreamKeepAlive);
        if (session->ended()) return;
        std::string text = events.empty() ? ": still here\n\n" : std::string();
        bool last = false;
        for (const BurnSession::Event& event : events) {
            text += "id: " + std::to_string(event.id) + "\ndata: " + event.json + "\n\n";
            after = event.id;
            last = last || event.last;
        }
        if (connection.write(text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) return;
        if (last) return;
    }
}

void Call::answerQuestion() {
    std::shared_ptr<BurnSession> session = requireSession();
    JsonBody body = jsonBody();
    std::string id = body.text("id").value_or("");
    std::optional<std::string> line = session->takeAnswer(id);
    if (!line) refuse(409, "no such question");
    // No leaves the disc refused: the job waits for another one.
    if (body.text("answer").value_or("") == "yes" && !session->channel().sendLine(*line))
        refuse(401, "the session has ended");
    answer(200, "{}");
}

void Call::cancel() {
    std::shared_ptr<BurnSession> session = requireSession();
    JsonBody body = jsonBody();
    std::optional<long long> job = body.number("job");
    if (!job) refuse(400, "missing job");
    if (session->burning && *job == session->job) {
        if (!session->channel().sendLine("cancel")) refuse(401, "the session has ended");
        answer(200, "{}");
        return;
    }
    // Another job of the same login, as the command port cancels it.
    MutexGuard turn(session->turn);
    CommandChannel::Reply reply = command(*session, "cancelJob " + std::to_string(*job));
    if (!reply.ok()) refuseReply(reply, 403);
    answer(200, "{}");
}

void Call::image() {
    std::shared_ptr<BurnSession> session = requireSession();
    std::shared_ptr<const BurnSession::Image> image;
    {
        MutexGuard turn(session->turn);
        // A browser begins a broken download again with the same request: it
        // gets the image made last until the next project.
        image = !session->project.open && session->project.image ? session->project.image : makeImage(*session);
    }
    String head = String("HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n") +
                  "Content-Length: " + static_cast<long long>(image->size) +
                  "\r\nContent-Disposition: attachment; filename=\"" + image->fileName + "\"\r\n\r\n";
    HTTPResponse logged;
    logAccess(connection.getPeerAddress(), request, logged);
    writer.write(head);
    writer.sendFile(image->file.get(), image->size);
}

std::shared_ptr<const BurnSession::Image> Call::makeImage(BurnSession& session) {
    requireProject(session);
    discardUnfinished(session);
    std::string volume = query.contains("volume") && !query["volume"].empty() ? query["volume"] : session.project.name;
    for (const std::string& option : {std::string("resetOptions"), std::string("setJoliet"), std::string("setRockRidge"),
                                      "setVolumeID " + encodeWord(volume)}) {
        CommandChannel::Reply reply = command(session, option);
        if (!reply.ok()) refuseReply(reply);
    }
    auto image = std::make_shared<BurnSession::Image>();
    image->file = unnamedSpoolFile(settings.spool.spoolDir);
    if (!session.channel().sendLine("createImage")) refuse(401, "the session has ended");
    char sector[kSectorBytes];
    // A sector that cannot be stored fails the image, yet the order's lines
    // are read to its end, or the next command would take them for its reply.
    bool stored = true;
    for (;;) {
        std::optional<CommandChannel::Line> line = session.channel().readLine();
        if (!line) refuse(401, "the session has ended");
        long long number;
        if (std::sscanf(line->text.c_str(), "701 sector %lld", &number) == 1) {
            if (!session.channel().readBytes(sector, sizeof sector)) refuse(401, "the session has ended");
            stored = stored && number >= 1 &&
                     pwrite(image->file.get(), sector, kSectorBytes, (number - 1) * kSectorBytes) == kSectorBytes;
            if (stored) image->size = std::max(image->size, static_cast<int64_t>(number * kSectorBytes));
            continue;
        }
        if (!line->final()) continue;
        // The order has closed the project, as a burn does.
        session.project.open = false;
        if (!line->ok()) refuseReply({{}, *line}, 500);
        if (!stored) refuse(500, "cannot store the image");
        break;
    }
    for (char c : volume) image->fileName += c == '"' || c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20 ? '_' : c;
    image->fileName += ".iso";
    session.project.image = image;
    return image;
}

}  // namespace burnApi
