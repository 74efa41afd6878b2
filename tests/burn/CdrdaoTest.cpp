/*
 * Checks how the Cdrdao reader turns a tool's output into copy progress and a property of the
 * medium. A shell script plays the tool; each readLine returns one line unchanged and updates the
 * progress values, and also the MediumInfo if one was given.
 */
#include "burn/Cdrdao.h"

#include "tests/process/ToolTestSupport.h"

namespace {

// One output line with the values expected after it. They carry over from row to row, so the order
// of the rows matters.
struct CdrdaoCase {
    const char* line;
    bool progress;
    int written;
    int total;
    int buffer;
    bool firstTrackIsData;
};

}  // namespace

class CdrdaoTest : public ToolTest {};

TEST_F(CdrdaoTest, ReadsTheSourceTracksAndTheCopyProgress) {
    // Only track 1 decides firstTrackIsData, so the DATA line of track 2 leaves it false. Of two
    // buffer figures the first counts, 100 rather than 99, and the flushing line ends progressLine
    // but keeps 650 of 650 MB.
    const CdrdaoCase cases[] = {
        {"Track   Mode    Flags  Start                Length", false, 0, 0, 0, false},
        {" 2     AUDIO   0      05:12:40( 23440)     03:20:00( 15000)", false, 0, 0, 0, false},
        {" 2     DATA    4      05:12:40( 23440)     03:20:00( 15000)", false, 0, 0, 0, false},
        {" 1     DATA    4      00:00:00(     0)     70:12:34(315934)", false, 0, 0, 0, true},
        {"Copying data track 1 (MODE1): start 00:00:00, length 70:12:34 to \"cddata.bin\"...", false, 0, 0, 0, true},
        {"Wrote 10 of 650 MB (Buffer 97%).", true, 10, 650, 97, true},
        {"Wrote 20 of 650 MB (Buffers 100%  99%).", true, 20, 650, 100, true},
        {"Wrote 650 of 650 MB.", true, 650, 650, 100, true},
        {"Flushing cache...", false, 650, 650, 100, true},
    };
    std::ofstream out(dir + "/lines");
    for (const CdrdaoCase& c : cases) out << c.line << "\n";
    out.close();
    MediumInfo medium;
    Cdrdao cdrdao(script("cdrdao", "cat '" + dir + "/lines'\n"), &medium);
    cdrdao.start();
    for (const CdrdaoCase& c : cases) {
        SCOPED_TRACE(c.line);
        std::optional<String> line = cdrdao.readLine(0);
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, c.line);
        EXPECT_EQ(cdrdao.progressLine(), c.progress);
        EXPECT_EQ(cdrdao.writtenMB(), c.written);
        EXPECT_EQ(cdrdao.totalMB(), c.total);
        EXPECT_EQ(cdrdao.bufferPercent(), c.buffer);
        EXPECT_EQ(medium.firstTrackIsData, c.firstTrackIsData);
    }
    EXPECT_FALSE(cdrdao.readLine(0));
}

TEST_F(CdrdaoTest, WorksWithoutAMediumRecord) {
    // Without a MediumInfo the track line has nowhere to store its finding, and the progress after
    // it must still be read.
    Cdrdao cdrdao(script("cdrdao", "echo ' 1     DATA    4      00:00:00(     0)     70:12:34(315934)'\necho 'Wrote 1 of 2 MB (Buffer 50%).'\n"));
    cdrdao.start();
    ASSERT_TRUE(cdrdao.readLine(0));
    ASSERT_TRUE(cdrdao.readLine(0));
    EXPECT_TRUE(cdrdao.progressLine());
    EXPECT_EQ(cdrdao.bufferPercent(), 50);
}
