/*
 * Tests how the words of a command line, the environment and a config file become one Invocation,
 * and which calls are refused. The environment is passed in as a map, so the variables of the
 * process running the tests do not matter. For the server, an option wins over the environment,
 * and the environment over the config file. A refusal is thrown as a UsageError whose text is
 * meant for the user, so the tests compare the exact wording in most places.
 */
#include "client/Arguments.h"

#include <gtest/gtest.h>

using namespace qlnburn;

namespace {
Invocation parse(std::initializer_list<std::string> words, const std::map<std::string, std::string>& environment = {}) {
    return parseArguments(std::vector<std::string>(words), environment);
}

// Catches UsageError and nothing else, so an exception of another type makes the test fail instead
// of passing for a refusal.
std::string refusal(std::initializer_list<std::string> words) {
    try {
        parse(words);
    } catch (const UsageError& error) {
        return error.what();
    }
    return "accepted";
}
}  // namespace

TEST(Arguments, ReadsABurnWithItsOptionsInAnyOrder) {
    // Mixes both spellings of a value, "--medium=CD-RW" and "--speed 4", and puts options on both
    // sides of the operand. After "--" nothing is an option any more, which makes "--odd-name" a
    // second path.
    Invocation call = parse({"--host", "burner", "burn", "photos", "--medium=CD-RW", "--speed", "4", "--copies", "2", "--verify",
                             "--multi", "--volume-id", "Summer 2024", "--key", "blue", "--no-joliet", "--hfs", "--boot",
                             "boot/floppy.img", "--info", "from=Ann", "--info", "contents=two words", "--accept-medium", "--",
                             "--odd-name"});
    EXPECT_EQ(call.command, Command::Burn);
    EXPECT_EQ(call.operands, (std::vector<std::string>{"photos", "--odd-name"}));
    EXPECT_EQ(call.host, "burner");
    // The default port, as neither an option nor the environment gives one.
    EXPECT_EQ(call.port, 12411);
    const DiscOptions& disc = call.disc;
    EXPECT_EQ(disc.medium, "CD-RW");
    EXPECT_EQ(disc.speed, 4);
    EXPECT_EQ(disc.copies, 2);
    // rockRidge was not asked for: it is on by default, as joliet is until --no-joliet turns it
    // off.
    EXPECT_TRUE(disc.verify && disc.multi && disc.hfs && disc.acceptMedium && disc.rockRidge);
    EXPECT_FALSE(disc.joliet || disc.acceptBlank || disc.offline);
    EXPECT_EQ(disc.volumeID, "Summer 2024");
    EXPECT_EQ(disc.key, "blue");
    EXPECT_EQ(disc.bootImage, "boot/floppy.img");
    // The texts keep fixed places, from first and contents last, whatever was given; a "-" fills
    // the places left out.
    EXPECT_EQ(disc.info, (std::array<std::string, 4>{"Ann", "-", "-", "two words"}));
}

TEST(Arguments, TakesServerAndUserFromTheEnvironmentUnlessGiven) {
    std::map<std::string, std::string> environment = {{"QLNBURN_HOST", "far"}, {"QLNBURN_PORT", "4000"}, {"QLNBURN_USER", "ann"}};
    Invocation fromEnvironment = parse({"status"}, environment);
    EXPECT_EQ(fromEnvironment.host, "far");
    EXPECT_EQ(fromEnvironment.port, 4000);
    EXPECT_EQ(fromEnvironment.user, "ann");
    // The short options stand before the command here, which must not be mistaken for the value of
    // one of them.
    Invocation given = parse({"-H", "near", "-p", "5000", "-u", "bob", "status"}, environment);
    EXPECT_EQ(given.host, "near");
    EXPECT_EQ(given.port, 5000);
    EXPECT_EQ(given.user, "bob");
}

TEST(Arguments, ImageGoesToAFileOrStandardOutput) {
    EXPECT_EQ(parse({"image", "dir", "-o", "disc.iso"}).outputFile, "disc.iso");
    Invocation toStdout = parse({"image", "-o", "-", "dir"});
    // The lone "-" is the value of -o, neither an option nor a path, so "dir" remains the only
    // operand.
    EXPECT_EQ(toStdout.outputFile, "-");
    EXPECT_EQ(toStdout.operands, std::vector<std::string>{"dir"});
}

TEST(Arguments, WriterTakesPauseOrResumeAndTheWritersNumber) {
    Invocation call = parse({"writer", "pause", "2", "-u", "ann"});
    EXPECT_EQ(call.command, Command::Writer);
    // The action and the number stay text among the operands; the parser has checked them but does
    // not convert them here.
    EXPECT_EQ(call.operands, (std::vector<std::string>{"pause", "2"}));
    EXPECT_EQ(parse({"-u", "ann", "writer", "resume", "1"}).operands[0], "resume");
}

TEST(Arguments, HelpWinsOverEverythingElse) {
    EXPECT_EQ(parse({}).command, Command::Help);
    // This burn names no path and would be refused without --help, so help has to be settled
    // before the checks for completeness.
    EXPECT_EQ(parse({"burn", "--copies", "3", "--help"}).command, Command::Help);
    EXPECT_EQ(parse({"help"}).command, Command::Help);
}

TEST(Arguments, RefusesWhatTheClientCannotDo) {
    struct Case {
        // An initializer_list does not own its words. They live as long as this table because the
        // braces below initialize it directly; a Case copied out of the table would refer to words
        // that end with it.
        std::initializer_list<std::string> words;
        std::string message;
    } cases[] = {
        {{"burn"}, "expected: qlnburn burn PATH..."},
        {{"image", "dir"}, "expected: qlnburn image PATH... -o FILE"},
        {{"blank", "quick"}, "expected: qlnburn blank [fast|all|session]"},
        {{"account", "ann"}, "expected: qlnburn account NAME EMAIL"},
        {{"copy", "/dev/sr0"}, "expected: qlnburn status | copy | sessions | projects | password | servers | jobs (no arguments)"},
        {{"copy", "--volume-id", "v"}, "--volume-id does not apply to copy"},
        {{"copy", "--offline"}, "--offline does not apply to copy"},
        {{"password"}, "password needs --user NAME"},
        {{"writer", "pause", "2"}, "writer needs --user NAME"},
        {{"writer", "stop", "2", "-u", "ann"}, "expected: qlnburn writer pause|resume N"},
        {{"writer", "pause", "-u", "ann"}, "expected: qlnburn writer pause|resume N"},
        {{"writer", "resume", "0", "-u", "ann"}, "writer wants a whole number of at least 1, not \"0\""},
        {{"cancel", "7"}, "cancel needs --user NAME"},
        {{"cancel", "-u", "ann"}, "expected: qlnburn cancel N"},
        {{"cancel", "seven", "-u", "ann"}, "cancel wants a whole number of at least 1, not \"seven\""},
        {{"jobs", "7"}, "expected: qlnburn status | copy | sessions | projects | password | servers | jobs (no arguments)"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"status", "--copies", "2"}, "--copies does not apply to status"},
        {{"audio", "a.wav", "--verify"}, "--verify does not apply to audio"},
        {{"burn", "d", "--medium", "BluRay"}, "--medium is one of CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW, DVD-R-DL, DVD+R-DL, BD-R, BD-RE, not \"BluRay\""},
        {{"burn", "d", "--copies", "0"}, "--copies wants a whole number of at least 1, not \"0\""},
        {{"burn", "d", "--speed", "8x"}, "--speed wants a whole number of at least 1, not \"8x\""},
        {{"burn", "d", "--volume-id", std::string(33, 'v')}, "--volume-id takes at most 32 characters"},
        {{"burn", "d", "--info", "colour=red"}, "--info wants from=TEXT, to=TEXT, label=TEXT or contents=TEXT"},
        {{"burn", "d", "--info", "from="}, "--info wants from=TEXT, to=TEXT, label=TEXT or contents=TEXT"},
        {{"burn", "d", "--key="}, "--key needs a value"},
        {{"burn", "d", "--verify=yes"}, "--verify takes no value"},
        {{"burn", "d", "--speed"}, "--speed needs a value"},
        {{"burn", "d", "--colour"}, "unknown option --colour"},
        {{"burn", "d", "--save", "trip"}, "--save needs --user NAME"},
        {{"reburn", "-u", "ann"}, "expected: qlnburn reburn NAME"},
        {{"reburn", "trip"}, "reburn needs --user NAME"},
        {{"reburn", "trip", "-u", "ann", "--save", "other"}, "--save does not apply to reburn"},
        {{"image", "d", "-o", "x.iso", "-u", "ann", "--save", "trip"}, "--save does not apply to image"},
    };
    // Each row has to fail for the reason it names. The image row with --save therefore gives a
    // user, as otherwise a missing --user could be the cause. Limits are tried just outside: 33
    // characters where 32 are allowed, 0 copies where 1 is the least. "8x" shows that a number
    // followed by other characters is no number.
    for (const Case& c : cases) EXPECT_EQ(refusal(c.words), c.message);
}

TEST(Arguments, NeverTakesAPasswordAndDoesNotRepeatIt) {
    // Covers the password as a separate word and joined by "=", since the two are split in
    // different ways and either could end up in the message.
    for (auto words : {std::initializer_list<std::string>{"--password", "hunter2", "status"},
                       std::initializer_list<std::string>{"status", "--password=hunter2"}}) {
        std::string message = refusal(words);
        EXPECT_NE(message.find("passwords are not taken from the command line"), std::string::npos) << message;
        // The message may name the option but must not contain the value, which would otherwise be
        // printed on the screen or kept in a log.
        EXPECT_EQ(message.find("hunter2"), std::string::npos);
    }
}

TEST(Arguments, AServerListTakesThePortOfEachOrOfPort) {
    Invocation call = parse({"--server", "a,b:4000,10.0.0.3", "burn", "dir", "--port", "5000"});
    ASSERT_EQ(call.servers.size(), 3u);
    EXPECT_EQ(call.servers[0].host, "a");
    EXPECT_EQ(call.servers[0].port, 5000);
    // spelled keeps the entry as the user typed it, port included, beside the separated host and
    // port.
    EXPECT_EQ(call.servers[1].spelled, "b:4000");
    EXPECT_EQ(call.servers[1].host, "b");
    EXPECT_EQ(call.servers[1].port, 4000);
    EXPECT_EQ(call.servers[2].host, "10.0.0.3");
    // An empty name at any place in the list and a port that is no number or is 0 spoil the whole
    // list; the good entries are not used on their own.
    for (const char* list : {"a,,b", ",a", "a,", "a:x", ":4000", "a:0"})
        EXPECT_NE(refusal({"--server", list, "burn", "dir"}), "accepted") << list;
    EXPECT_EQ(refusal({"--server", "a,b", "status"}), "--server does not apply to status");
}

TEST(Arguments, TheConfigFilesServersCountWhereNoHostIsNamed) {
    // Comment lines, empty lines and blanks around the key, the values and the commas must all be
    // skipped. The second argument is the file's name, used for messages.
    ClientConfig config = parseClientConfig("# the lab's burners\n\n  servers = burner1, burner2:4000 \n", "/home/ann/.config/qlnburn/config");
    auto servers = [&](std::vector<std::string> words, const std::map<std::string, std::string>& environment = {}) {
        std::vector<std::string> hosts;
        // The loop runs over a member of a temporary Invocation. Binding to that member keeps the
        // whole object alive until the loop ends, which a reference returned by a function would
        // not do.
        for (const ServerAddress& server : parseArguments(words, environment, config).servers)
            hosts.push_back(server.host + ":" + std::to_string(server.port));
        return hosts;
    };
    EXPECT_EQ(servers({"burn", "dir"}), (std::vector<std::string>{"burner1:12411", "burner2:4000"}));
    EXPECT_EQ(servers({"audio", "a.wav"}).size(), 2u);
    EXPECT_EQ(servers({"servers"}), (std::vector<std::string>{"burner1:12411", "burner2:4000"})) << "listed as well";
    // configured tells the servers of the file from those given with --server, which replace the
    // file's list.
    EXPECT_TRUE(parseArguments({"servers"}, {}, config).servers[0].configured);
    EXPECT_FALSE(parseArguments({"--server", "other", "servers"}, {}, config).servers[0].configured);
    EXPECT_EQ(servers({"--server", "other", "burn", "dir"}), std::vector<std::string>{"other:12411"});
    // A single named host leaves the list empty, so the call goes to that host and not to the
    // servers of the file. The environment has the same effect in the next check.
    EXPECT_TRUE(servers({"-H", "near", "burn", "dir"}).empty());
    EXPECT_TRUE(servers({"burn", "dir"}, {{"QLNBURN_HOST", "far"}}).empty());
    EXPECT_TRUE(servers({"image", "dir", "-o", "x.iso"}).empty()) << "an image needs no writer";

    EXPECT_EQ(clientConfigPath({{"HOME", "/home/ann"}}), "/home/ann/.config/qlnburn/config");
    // XDG_CONFIG_HOME takes the place of HOME's .config directory. With neither set there is no
    // path, and the result is empty.
    EXPECT_EQ(clientConfigPath({{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}}), "/cfg/qlnburn/config");
    EXPECT_EQ(clientConfigPath({}), "");
    // The three faults are an unknown key, a missing "=" and an empty entry in the list; the last
    // one follows a comment line, which must not upset the parser.
    for (const char* bad : {"server=a\n", "servers a\n", "# fine\nservers=a,,b\n"}) {
        try {
            parseClientConfig(bad, "cfg");
            // Reached only when the bad text was accepted. Without it, a parser that never throws
            // would pass this loop.
            ADD_FAILURE() << bad;
        } catch (const UsageError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("cfg line ")) << error.what();
        }
    }
}
