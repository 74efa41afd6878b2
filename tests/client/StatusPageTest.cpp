/*
 * Feeds parseWriterRows a page built in memory and checks which table rows come back as writers,
 * and how markup and entities in their cells turn into plain text.
 */
#include "client/StatusPage.h"

#include <gtest/gtest.h>

using namespace qlnburn;

TEST(StatusPage, FindsTheWriterRowsAmongTheOtherTables) {
    // The page's tables as the server fills them: connections, history and writers.
    std::string cell = "<td bgcolor=\"#e0e0e0\">";
    // The history row also starts with a number, 7, but has six cells where a writer has five, so
    // a leading number alone does not make a writer. The second writer uses upper-case TR tags and
    // bold text to vary the markup.
    std::string page = "<table><tr>\n" + cell + "Connections</td>" + cell + "1</td>" + cell + "20</td></tr></table>\n" +
                       "<table><tr>" + cell + "7</td>" + cell + "20240501</td>" + cell + " 12:00:00</td>" + cell +
                       "anonymous</td>" + cell + "650 MB</td>" + cell + "OK</td></tr></table>\n" + "<table>" + "<tr>" + cell +
                       "1</td>" + cell + "SIM CDRW &amp; DVD 1.0</td>" + cell + "CD-R CD-RW</td>" + cell + "free</td>" + cell +
                       "&nbsp;</td></tr>" + "<TR>" + cell + "2</td>" + cell + "SIM DVD 2.0</td>" + cell + "DVD+R</td>" + cell +
                       "<b>writing</b> (cdrecord)</td>" + cell + "&nbsp;45%</td></TR>\n" + "</table>";
    std::vector<WriterRow> rows = parseWriterRows(page);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].number, 1);
    EXPECT_EQ(rows[0].name, "SIM CDRW & DVD 1.0");
    EXPECT_EQ(rows[0].media, "CD-R CD-RW");
    EXPECT_EQ(rows[0].state, "free");
    // A cell with only a non-breaking space comes out empty, and in the next row "&nbsp;45%" loses
    // its leading one.
    EXPECT_EQ(rows[0].detail, "");
    EXPECT_EQ(rows[1].state, "writing (cdrecord)");
    EXPECT_EQ(rows[1].detail, "45%");
    EXPECT_TRUE(parseWriterRows("").empty());
    // A first cell too large for a writer's number makes no writer row.
    std::string huge = "<tr>" + cell + "99999999999</td>" + cell + "SIM</td>" + cell + "CD-R</td>" + cell + "free</td>" + cell + "</td></tr>";
    // The row has the usual five cells, so only its number, above the 32-bit limit of 2147483647,
    // can rule it out.
    EXPECT_TRUE(parseWriterRows(huge).empty());
}
