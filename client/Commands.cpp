/*
 * Carries out each command as one conversation with the server: create a Server, check what its
 * greeting allows, introduce the user, send the settings, run the job, report events and quit.
 * Burn, audio and reburn meet in writeData and writeAudio, which save the project, open it, send
 * the options, upload and start the job in that order. A step that fails throws through
 * runCommand, so the steps after it do not run. For the writing commands finishWrite decides
 * whether the last reply counts as success.
 */
#include "client/Commands.h"

#include "client/Job.h"
#include "client/Limits.h"
#include "client/Password.h"
#include "client/Server.h"
#include "client/ServerFacts.h"
#include "client/StatusDocument.h"
#include "client/StatusQueries.h"
#include "client/StatusPage.h"
#include "client/Upload.h"
#include "foundation/Utf8.h"
#include "foundation/WordCodec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace qlnburn {
namespace {

// Compared with the whole reply of a finished job, by finishWrite for discs and by image for image
// files; any other text counts as a failure.
constexpr const char* kSuccess = "cdrecord success";
// Accepted as a good end only when the offline option was set.
constexpr const char* kOffline = "burning offline";

// Both standard input and standard error must be terminals. Standard output is not tested, so
// redirecting it to a file leaves the command interactive.
bool interactive() { return isatty(0) && isatty(2); }

// A new project may have to wait for a free place in the server's spool.
void openProject(Server& server, const Invocation& call, Output& out) {
    // Without a project name the bare command is sent.
    std::string line = "newSession";
    if (!call.disc.project.empty()) line += " " + encodeWord(call.disc.project);
    JobTracker waiting(JobKind::Burn);
    try {
        server.expectOk(line, [&](const ReplyLine& reply) {
            for (const Event& event : waiting.consume(reply)) out.event(event);
        });
    } catch (const Failure& failure) {
        // The hint depends on how the server's message begins and is added only when no user name
        // was given; a user who is already named would gain nothing from it.
        if (call.user.empty() && std::string(failure.what()).starts_with("Anonymous use"))
            throw Failure(std::string(failure.what()) + " Log in with --user NAME.");
        // Rethrows the same object, so its exact type and its exit status survive.
        throw;
    }
}

// A new session starts from the server's defaults of protocol level 4 (no
// Joliet, no Rock Ridge, an open disc), so every wanted option is sent.
void sendOptions(Server& server, const DiscOptions& disc, Command command) {
    // For free text, which must be encoded to stay one word of the line; numbers are appended as
    // they are.
    auto word = [&](const std::string& name, const std::string& value) { server.expectOk(name + " " + encodeWord(value)); };
    if (!disc.medium.empty()) word("setMedium", disc.medium);
    // A speed of 0 means none was chosen, and the server keeps its own.
    if (disc.speed > 0) server.expectOk("setSpeed " + std::to_string(disc.speed));
    // Blanking uses the medium and the speed and nothing of what follows.
    if (command == Command::Blank) return;
    // These options describe the file system, so they are sent only where the server builds one
    // from uploaded files; audio discs and copies skip them.
    if (command == Command::Burn || command == Command::Image) {
        if (disc.joliet) server.expectOk("setJoliet");
        if (disc.rockRidge) server.expectOk("setRockRidge");
        if (disc.hfs) server.expectOk("setHFS");
        if (!disc.volumeID.empty()) word("setVolumeID", disc.volumeID);
        if (!disc.bootImage.empty()) word("setBootImage", disc.bootImage);
        if (!disc.key.empty()) word("setAcceptKey", disc.key);
    }
    // An image is not written to a disc, so the writer's options below do not concern it.
    if (command == Command::Image) return;
    if (disc.copies > 1) server.expectOk("setCopies " + std::to_string(disc.copies));
    if (disc.verify) server.expectOk("setVerify");
    // Sent in the negative: the session starts with an open disc, so a disc that is not multi has
    // to be closed explicitly.
    if (!disc.multi) server.expectOk("setCloseCD");
    if (disc.dao) server.expectOk("setDAO");
    if (disc.dummy) server.expectOk("setLaserOff");
    if (disc.overburn) server.expectOk("setOverburn");
    if (disc.offline) server.expectOk("setBurnOffline");
    // A "-" stands for a field not given. If only the second one is set, all four words are still
    // sent, because the server can tell them apart only by position.
    if (disc.info != std::array<std::string, 4>{"-", "-", "-", "-"}) {
        std::string line = "setProjectInfo";
        for (const std::string& text : disc.info) line += " " + encodeWord(text);
        server.expectOk(line);
    }
}

// With several copies, the other writers are followed on the status page.
JobSettings writeSettings(const Invocation& call) {
    JobSettings settings{JobKind::Burn, call.disc, interactive(), {}, {}};
    // The lambda holds its own copies of host and port, so it does not depend on call staying
    // alive, and it fetches the page anew at each call. With one copy writers stays empty.
    if (call.disc.copies > 1)
        settings.writers = [host = call.host, port = call.port] { return parseWriterRows(fetchPage(host, port, "/status.html")); };
    return settings;
}

// Exit 0 only for a disc the server reports as written, or a job it has taken over.
void finishWrite(Server& server, const std::string& reply, const DiscOptions& disc, Output& out) {
    // Both halves are needed: the same reply to a job that was not sent offline falls through to
    // the check below and fails.
    if (disc.offline && reply == kOffline) {
        // The server's thread now runs the job and reads nothing more: a quit would wait for the whole burn.
        out.event(Event("result", "the server burns the job on its own now").with("ok", true).with("reply", reply));
        return;
    }
    if (reply != kSuccess) throw Failure("the server ended the job with \"" + reply + "\"");
    // The result is reported before quit, so the user has it whatever happens while the connection
    // ends.
    out.event(Event("result", kSuccess).with("ok", true).with("reply", reply));
    server.quit();
}

// The features as scripts get them: "maxSpeed 8" as name and value.
JsonValue featuresJson(const Greeting& greeting) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const std::string& feature : greeting.features) {
        // Splits at the first blank or equals sign only: "a=b c" gives the name "a" and the value
        // "b c". A feature with neither becomes a name without a value key.
        size_t separator = feature.find_first_of(" =");
        nlohmann::ordered_json& item = list.emplace_back(nlohmann::ordered_json::object());
        // The JSON library throws when it serializes text that is not valid UTF-8, and these bytes
        // come from the server.
        item["name"] = validUtf8(feature.substr(0, separator));
        if (separator != std::string::npos) item["value"] = validUtf8(feature.substr(separator + 1));
    }
    return JsonValue{std::move(list)};
}

// Gathers its report from three sources: the greeting, the HTML status page and, for JSON output,
// the status document. The last two are fetched by host and port after the session has quit.
void status(const Invocation& call, Output& out) {
    Server server(call);
    // With a user name, a wrong password ends the status as it would any command.
    server.introduce(call);
    // Read again after quit for the media, limits and features, so it has to stay valid until the
    // end of the function.
    const Greeting& greeting = server.greeting();
    out.event(Event("server", greeting.banner + " at " + call.host + ":" + std::to_string(call.port))
                  .with("banner", greeting.banner)
                  .with("host", call.host)
                  .with("port", call.port));
    for (const std::string& line : greeting.lines) out.event(Event("greeting", line));
    server.quit();

    std::string page = fetchPage(call.host, call.port, "/status.html");
    std::vector<WriterRow> writers = parseWriterRows(page);
    // An empty page and a page without writer rows are told apart: the first says nothing about
    // the writers, the second says there are none.
    if (page.empty()) out.event(Event("writers", "writers: the server's status page cannot be read"));
    else if (writers.empty()) out.event(Event("writers", "writers: none"));
    for (const WriterRow& writer : writers) {
        std::string text = "writer " + std::to_string(writer.number) + ": " + writer.name + " (" + writer.media + ") " + writer.state;
        // The detail is left out of the text when empty, but the event below carries the field in
        // either case, so scripts find the same keys for each writer.
        if (!writer.detail.empty()) text += " " + writer.detail;
        out.event(Event("writer", text)
                      .with("number", writer.number)
                      .with("name", writer.name)
                      .with("media", writer.media)
                      .with("state", writer.state)
                      .with("detail", writer.detail));
    }
    std::string media;
    // Puts the separator before each type but the first: "A" and "B" become "A, B".
    for (const std::string& type : mediaWritten(greeting)) media += (media.empty() ? "" : ", ") + type;
    out.event(Event("media", "media: " + media).with("media", media));
    out.event(Event("limits", "limits: " + limitsText(greeting)));
    // The fallback wording is for the text only; the JSON list beside it still holds the features
    // as the server sent them.
    std::string offers = offersText(greeting);
    out.event(Event("features", "offers: " + (offers.empty() ? std::string("data discs only") : offers))
                  .with("features", featuresJson(greeting)));

    // Monitoring scripts get the server's own account of its state as well.
    if (call.output == OutputMode::Json) {
        std::optional<nlohmann::ordered_json> facts =
            parseStatusDocument<nlohmann::ordered_json>(fetchPage(call.host, call.port, "/status.json"));
        // Only an object is passed on. A document that cannot be parsed, or one that is an array
        // or a number, yields no event and does not fail the command.
        if (facts && facts->is_object()) out.event(Event("status", "server status").with("status", JsonValue{std::move(*facts)}));
    }
}

// A saved project is a description that the server keeps for the user: the
// kind of disc, the local paths that go on it, the medium and boot image.
// The server records these lines instead of running them until the next
// command of another word.
const char* const kDataProject = "type data";
// Both type lines are sent by saveProject and compared as a whole by loadProject, so a change to
// either text makes projects saved earlier unreadable.
const char* const kAudioProject = "type audio";

// Absolute, so that the project burns again from any directory.
std::string absolutePath(const std::string& path) {
    // The error code form does not throw; if no absolute path can be formed, the path is kept as
    // typed. Normalizing works on the text alone: "/a/b/../c" becomes "/a/c" without looking at
    // the disk or resolving links.
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

// Does nothing without a name to save under. Must run before openProject: the server records the
// lines after saveProject until a command of another word, and newSession is what ends the
// recording.
void saveProject(Server& server, const Invocation& call, const char* type) {
    if (call.disc.save.empty()) return;
    server.expectOk("saveProject " + encodeWord(call.disc.save));
    server.expectOk(type);
    // Only the type, paths, medium and boot image are stored. Speed, copies and the other options
    // are not, so they have to be given again when the project is burned again.
    for (const std::string& path : call.operands) server.expectOk("add " + encodeWord(absolutePath(path)));
    if (!call.disc.medium.empty()) server.expectOk("medium " + encodeWord(call.disc.medium));
    if (!call.disc.bootImage.empty()) server.expectOk("boot " + encodeWord(call.disc.bootImage));
}

// The invocation that burns a saved project again; the command line's own
// options come first.
Invocation loadProject(Server& server, const Invocation& call) {
    const std::string& name = call.operands[0];
    Invocation saved = call;
    // Help marks that no type line has been seen yet; if it is still there after the reply, the
    // description is refused below.
    saved.command = Command::Help;
    // Up to here the operands hold the project's name; from now on they collect the paths to burn.
    saved.operands.clear();
    server.expectOk("loadProject " + encodeWord(name), [&](const ReplyLine& line) {
        if (line.tag != "HINT") return;
        size_t blank = line.text.find(' ');
        // Splits at the first blank: "medium X" gives "medium" and the decoded "X". A line without
        // a blank has an empty value.
        std::string word = line.text.substr(0, blank), value = blank == std::string::npos ? "" : decodeName(line.text.substr(blank + 1));
        // The type is compared as a whole line, the rest by first word, and unknown words are
        // passed over. Medium and boot image are taken only while empty, so the command line wins
        // over the saved value.
        if (line.text == kDataProject) saved.command = Command::Burn;
        else if (line.text == kAudioProject) saved.command = Command::Audio;
        else if (word == "add") saved.operands.push_back(value);
        else if (word == "medium" && saved.disc.medium.empty()) saved.disc.medium = value;
        else if (word == "boot" && saved.disc.bootImage.empty()) saved.disc.bootImage = value;
    });
    if (saved.command == Command::Help || saved.operands.empty())
        throw Failure("the saved project " + name + " describes no disc that qlnburn can burn");
    // A project name from the command line stays; otherwise the disc is called what the project
    // was saved as.
    if (saved.disc.project.empty()) saved.disc.project = name;
    return saved;
}

// The project takes the name it is saved under, so that the list of saved
// projects shows what it holds.
Invocation namedAfterSave(const Invocation& call) {
    Invocation named = call;
    // With a save name "x" and no project name the project becomes "x"; if both are empty it stays
    // without a name.
    if (named.disc.project.empty()) named.disc.project = named.disc.save;
    return named;
}

// Expects a session that has been introduced and a plan that has been checked. The order is fixed:
// the options and the files belong to the session that openProject starts, and burnSession works
// on what has arrived by then.
void writeData(Server& server, const Invocation& call, const UploadPlan& plan, Output& out) {
    saveProject(server, call, kDataProject);
    openProject(server, call, out);
    sendOptions(server, call.disc, Command::Burn);
    upload(server, plan, out);
    out.settle();
    std::string reply = runJob(server, "burnSession", writeSettings(call), out);
    finishWrite(server, reply, call.disc, out);
}

// Refuses a plan without items, so that no empty disc is written.
UploadPlan dataPlan(const Invocation& call) {
    UploadPlan plan = planUpload(call.operands);
    if (plan.items.empty()) throw Failure("nothing to burn: the paths hold no files");
    return plan;
}

// The plan is made before the Server object, so a wrong path ends the command without a
// connection, and the project is checked before introduce, so one that cannot fit ends before any
// login.
void burn(const Invocation& call, Output& out) {
    Invocation named = namedAfterSave(call);
    UploadPlan plan = dataPlan(named);
    Server server(named);
    checkDataProject(server, plan, named.disc, out);
    server.introduce(named);
    writeData(server, named, plan, out);
}

// Looks at the track names alone, which lets audio call it before it connects. An operand of
// unknown kind is a UsageError, not a failure of the job.
void checkAudio(const Invocation& call) {
    for (const std::string& track : call.operands)
        if (trackKind(track).empty()) throw UsageError(track + ": audio tracks are wav, mp3 or ogg files");
}

// Every server that writes audio CDs is taken to accept wav; each other kind must appear among the
// server's features under its own name.
void checkAudioServer(const Server& server, const std::vector<std::string>& tracks, const DiscOptions& disc) {
    if (!server.hasFeature("audioCDSupport")) throw Failure("this server writes no audio CDs");
    for (const std::string& track : tracks) {
        std::string kind = trackKind(track);
        if (kind != "wav" && !server.hasFeature(kind)) throw Failure("this server does not convert " + kind + " files: " + track);
    }
    checkTracks(server, tracks, disc.overburn);
}

// The counterpart of writeData for tracks. The operands are uploaded directly, in the order given,
// with no upload plan in between.
void writeAudio(Server& server, const Invocation& call, Output& out) {
    saveProject(server, call, kAudioProject);
    openProject(server, call, out);
    sendOptions(server, call.disc, Command::Audio);
    uploadTracks(server, call.operands, out);
    out.settle();
    std::string reply = runJob(server, "burnSession", writeSettings(call), out);
    finishWrite(server, reply, call.disc, out);
}

// Goes from the cheapest check to the dearest: track names without a connection, then the server's
// features, then the login.
void audio(const Invocation& call, Output& out) {
    Invocation named = namedAfterSave(call);
    checkAudio(named);
    Server server(named);
    checkAudioServer(server, named.operands, named.disc);
    server.introduce(named);
    writeAudio(server, named, out);
}

// Has to introduce the user first, because the server keeps the project for that user. The checks
// that burn and audio make before the login can therefore only follow it, and the same connection
// goes on to write the disc.
void reburn(const Invocation& call, Output& out) {
    Server server(call);
    server.introduce(call);
    Invocation saved = loadProject(server, call);
    // loadProject returns only Burn or Audio and throws otherwise, so the other branch is audio.
    if (saved.command == Command::Burn) {
        UploadPlan plan = dataPlan(saved);
        checkDataProject(server, plan, saved.disc, out);
        writeData(server, saved, plan, out);
    } else {
        checkAudio(saved);
        checkAudioServer(server, saved.operands, saved.disc);
        writeAudio(server, saved, out);
    }
}

// The image file being received; removed again unless the image is complete.
class ImageFile {
public:
    explicit ImageFile(const std::string& path) : path(path) {
        // A path of "-" means standard output, which is used as it is. Any other existing file is
        // emptied here, before the first sector arrives.
        fd = path == "-" ? 1 : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw Failure("cannot write " + path + ": " + strerror(errno));
    }
    // Standard output is neither closed nor removed. When the constructor throws, no destructor
    // runs, so a file that could not be opened is not unlinked either.
    ~ImageFile() {
        if (path == "-") return;
        if (fd >= 0) close(fd);
        if (!complete) unlink(path.c_str());
    }

    // Takes sectors strictly in order from 1; a gap or a repeat throws, because the data is
    // appended without seeking. The data must hold kSectorSize bytes.
    void sector(long number, const char* data) {
        if (number != next) throw Failure("the image came with sector " + std::to_string(number) + " in place of " + std::to_string(next));
        // A write may take only part of the sector, for instance into a pipe, so the loop goes on
        // from where it stopped.
        for (size_t written = 0; written < kSectorSize;) {
            ssize_t count = write(fd, data + written, kSectorSize - written);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) throw Failure("cannot write " + path + ": " + strerror(errno));
            written += count;
        }
        ++next;
    }
    // Must be called once, after the last sector; without it the destructor treats the file as
    // unfinished and removes it.
    void finish() {
        if (path != "-") {
            int closed = close(fd);
            // Set before the result is tested, so the destructor does not close the same
            // descriptor number again.
            fd = -1;
            // Some file systems report a failed write only at close. Throwing here leaves complete
            // false, and the file is removed.
            if (closed != 0) throw Failure("cannot write " + path + ": " + strerror(errno));
        }
        complete = true;
    }
    // next is the number awaited, so after sectors 1 to 3 it is 4 and the count is 3.
    long sectors() const { return next - 1; }

private:
    std::string path;
    int fd;
    long next = 1;
    bool complete = false;
};

void image(const Invocation& call, Output& out) {
    UploadPlan plan = planUpload(call.operands);
    Server server(call);
    checkProjectSize(server, plan.totalBytes);
    server.introduce(call);
    openProject(server, call, out);
    sendOptions(server, call.disc, Command::Image);
    upload(server, plan, out);
    out.settle();
    // Opened only after the upload has succeeded, so an earlier failure leaves an existing file of
    // that name untouched.
    ImageFile file(call.outputFile);
    // The callback refers to file, which therefore has to outlive runJob.
    JobSettings settings{JobKind::Image, call.disc, false, [&](long number, const char* data) { file.sector(number, data); }};
    std::string reply = runJob(server, "createImage", settings, out);
    // Throwing before finish lets the destructor remove the partial image.
    if (reply != kSuccess) throw Failure("the server ended the image with \"" + reply + "\"");
    file.finish();
    // Widened before the multiplication, so the product does not overflow where long has 32 bits.
    long long bytes = static_cast<long long>(file.sectors()) * kSectorSize;
    char size[32];
    // Below one megabyte the size is in whole kilobytes, rounded down: 614400 bytes read "600 KB",
    // while 1572864 bytes read "1.5 MB".
    if (bytes < 1048576)
        snprintf(size, sizeof size, "%lld KB", bytes / 1024);
    else
        snprintf(size, sizeof size, "%.1f MB", bytes / 1048576.0);
    out.event(Event("result", std::string("image of ") + size + " written to " + call.outputFile)
                  .with("ok", true)
                  .with("reply", reply)
                  .with("file", call.outputFile)
                  .with("bytes", bytes));
    server.quit();
}

// The server picks the reader and the writer and says where the master goes.
void copy(const Invocation& call, Output& out) {
    // No project is opened and nothing is uploaded, since the data comes from a disc at the
    // server. The feature is tested before the login.
    Server server(call);
    if (!server.hasFeature("copySupport")) throw Failure("this server copies no discs");
    server.introduce(call);
    sendOptions(server, call.disc, Command::Copy);
    std::string reply = runJob(server, "burnCopy", writeSettings(call), out);
    finishWrite(server, reply, call.disc, out);
}

void blank(const Invocation& call, Output& out) {
    // Without an operand the quick way of blanking is asked for. The mode goes into the command
    // unencoded, so it has to be a single plain word.
    std::string mode = call.operands.empty() ? "fast" : call.operands[0];
    Server server(call);
    server.introduce(call);
    sendOptions(server, call.disc, Command::Blank);
    std::string reply = runJob(server, "blank " + mode, {JobKind::Blank, call.disc, interactive(), {}}, out);
    finishWrite(server, reply, call.disc, out);
}

// Each HINT line is one session id and becomes an event unchanged; other lines of the reply are
// passed over.
void sessions(const Invocation& call, Output& out) {
    Server server(call);
    server.introduce(call);
    server.expectOk("listSessions", [&](const ReplyLine& line) {
        if (line.tag == "HINT") out.event(Event("session", line.text).with("id", line.text));
    });
    server.quit();
}

void projects(const Invocation& call, Output& out) {
    Server server(call);
    server.introduce(call);
    int count = 0;
    server.expectOk("listProjects", [&](const ReplyLine& line) {
        // The width 1023 in the format leaves room for the terminating zero; the two numbers must
        // change together.
        char name[1024];
        long long files, tracks, kilobytes, mtime;
        // All five fields must be read. The name is still encoded and so holds no blank, which
        // lets %s take it whole: "demo 12 0 3400 0" means 12 files, no tracks and 3400 KB.
        if (line.tag != "HINT" || std::sscanf(line.text.c_str(), "%1023s %lld %lld %lld %lld", name, &files, &tracks, &kilobytes, &mtime) != 5)
            return;
        ++count;
        std::string project = decodeName(name);
        time_t when = mtime;
        char date[32] = "";
        // A time beyond the calendar has no local time and stays without a date.
        if (const tm* local = localtime(&when)) strftime(date, sizeof date, "%Y-%m-%d %H:%M", local);
        out.event(Event("project", project + ": " + std::to_string(files) + " files, " + std::to_string(tracks) + " tracks, " +
                                       std::to_string(kilobytes) + " KB, " + date)
                      .with("name", project)
                      .with("files", files)
                      .with("tracks", tracks)
                      .with("sizeKB", kilobytes)
                      .with("mtime", mtime));
    });
    if (count == 0) out.event(Event("projects", "no saved projects").with("count", 0));
    server.quit();
}

void cancel(const Invocation& call, Output& out) {
    Server server(call);
    server.introduce(call);
    // Sent as a number, not as typed, so "007" goes out as 7.
    int number = std::stoi(call.operands[0]);
    server.expectOk("cancelJob " + std::to_string(number));
    // The server has accepted the request; the end of the job itself is not awaited.
    out.event(Event("cancel", "job " + std::to_string(number) + ": cancel requested")
                  .with("number", number));
    server.quit();
}

void account(const Invocation& call, Output& out) {
    Server server(call);
    // The user name is cleared in a copy, so the session is introduced without one: the account to
    // be created cannot log in yet.
    Invocation anonymous = call;
    anonymous.user.clear();
    server.introduce(anonymous);
    const std::string& name = call.operands[0];
    const std::string& address = call.operands[1];
    server.expectOk("newAccount " + encodeWord(name) + " " + encodeWord(address));
    out.event(Event("account", "account " + name + " created; its password goes by mail to " + address)
                  .with("user", name)
                  .with("address", address));
    server.quit();
}

// The session is introduced with the current password before the new one is asked for, so a failed
// login ends the command before any prompt for it.
void password(const Invocation& call, Output& out) {
    Server server(call);
    server.introduce(call);
    std::string secret;
    // Lets scripts run without a prompt. A variable that is set but empty is still taken and then
    // refused below, with no fallback to the prompt.
    if (const char* given = std::getenv("QLNBURN_NEW_PASSWORD")) {
        secret = given;
    } else {
        secret = promptSecret("New password for " + call.user + ": ");
        if (promptSecret("Again: ") != secret) throw Failure("the two passwords differ");
    }
    if (secret.empty()) throw Failure("an empty password");
    server.expectOk("changePassword " + encodeWord(secret));
    out.event(Event("account", "password of " + call.user + " changed").with("user", call.user));
    server.quit();
}

void writer(const Invocation& call, Output& out) {
    Server server(call);
    server.introduce(call);
    // Any word but "pause" resumes, so the operand has to be one of the two by now.
    bool pause = call.operands[0] == "pause";
    // Through an integer and back, so "03" is sent and shown as "3".
    std::string number = std::to_string(std::stoi(call.operands[1]));
    server.expectOk((pause ? "pauseWriter " : "resumeWriter ") + number);
    out.event(Event("writer", "writer " + number + (pause ? " paused: it finishes its job and takes no new one" : " resumed"))
                  .with("number", std::stoi(number))
                  .with("paused", pause));
    server.quit();
}

}  // namespace

// Only burn and audio go through chosenServer, in step with kPicked in the command line tables.
// The others use the server of the call as it stands, since a saved project, a job number or a
// writer belongs to one particular server.
void runCommand(const Invocation& call, Output& out) {
    switch (call.command) {
    case Command::Help: break;
    case Command::Status: status(call, out); break;
    case Command::Burn: burn(chosenServer(call, out), out); break;
    case Command::Audio: audio(chosenServer(call, out), out); break;
    case Command::Image: image(call, out); break;
    case Command::Copy: copy(call, out); break;
    case Command::Blank: blank(call, out); break;
    case Command::Sessions: sessions(call, out); break;
    case Command::Projects: projects(call, out); break;
    case Command::Reburn: reburn(call, out); break;
    case Command::Account: account(call, out); break;
    case Command::Password: password(call, out); break;
    case Command::Writer: writer(call, out); break;
    case Command::Servers: listServers(call, out); break;
    case Command::Jobs: listJobs(call, out); break;
    case Command::Cancel: cancel(call, out); break;
    }
}

}  // namespace qlnburn
