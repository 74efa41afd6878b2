// qlnburn's reading of a server's line of jobs: the rows of /status.json's
// "jobs" in columns, and the refusal of a server that has no such line.
#include "ClientProcess.h"
#include "ScriptedServer.h"
#include "client/JobLine.h"
#include "client/StatusDocument.h"

#include <gtest/gtest.h>

using namespace qlntest;
using namespace qlnburn;

TEST(JobLine, RowsLineUpInColumnsWithADashForWhatIsNotShown) {
    std::optional<nlohmann::json> status = parseStatusDocument(
        R"({"jobs":[{"number":7,"owner":null,"kind":"burn","medium":"DVD+R","copies":3,"state":"writing","writers":[1,2],"since":0},)"
        R"(17,{"number":12,"owner":"alice","kind":"createImage","medium":null,"copies":1,"state":"waiting","writers":[],"rank":2}]})");
    ASSERT_TRUE(status);
    std::vector<JobRow> rows = jobRows(*status);
    ASSERT_EQ(rows.size(), 2u);  // the number among them is no job
    EXPECT_EQ(rows[0].writers, (std::vector<int>{1, 2}));
    EXPECT_FALSE(rows[0].rank);
    EXPECT_EQ(rows[1].rank, 2);
    EXPECT_EQ(jobTable(rows), (std::vector<std::string>{
                                  "job  owner  kind         medium  copies  state    writers  rank  since",
                                  "7    -      burn         DVD+R   3       writing  1,2      -     -",
                                  "12   alice  createImage  -       1       waiting  -        2     -",
                              }));
}

TEST(JobLine, ControlCharactersOfAReportedOwnerDoNotReachTheTerminal) {
    std::optional<nlohmann::json> status =
        parseStatusDocument(R"({"jobs":[{"number":3,"owner":"pc-eve\u001b]0;owned\u0007\n\u007f","kind":"burn","state":"waiting"}]})");
    ASSERT_TRUE(status);
    std::vector<std::string> table = jobTable(jobRows(*status));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1], "3    pc-eve?]0;owned???  burn  -       1       waiting  -        -     -");
}

// A server before the line gave its history as "jobs"; an answer that is no
// whole document, or a hostile one, is refused with the same words.
TEST(JobLine, AServerWithoutTheLineIsRefusedRatherThanItsHistoryShown) {
    const std::string answers[] = {
        "{\"writers\":[],\"jobs\":[{\"number\":1,\"date\":\"20270101\",\"result\":\"OK\"}]}\n",
        "{\"writers\":[],\"jobs\":[],\"history\":[",
        "{\"jobs\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"history\":[]}",
    };
    for (const std::string& answer : answers) {
        ScriptedServer server([&](Peer& peer) {
            EXPECT_EQ(peer.line(), "GET /status.json HTTP/1.0\r");
            while (peer.line() != "\r") {
            }
            peer.sendRaw("HTTP/1.0 200 OK\r\n\r\n" + answer);
            peer.close();
        });
        ClientResult result = runClient({"--port", std::to_string(server.port()), "--plain", "jobs"});
        EXPECT_EQ(server.finish(), "");
        EXPECT_NE(result.status, 0);
        EXPECT_TRUE(contains(result.err, "the server at localhost:" + std::to_string(server.port()) + " shows no line of jobs"))
            << result.err;
    }
}
