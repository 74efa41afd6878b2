/*
 * Compares the daemon's table of final OK texts with a copy written out here, so changing a text
 * means changing this test too.
 */
#include "daemon/Replies.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// Clients compare these texts: each stays as it is, byte for byte.
TEST(ReplyTexts, EveryFinalOKKeepsItsText) {
    const std::map<Done, std::string> expected = {
        {Done::Connected, "connected"},
        {Done::LoginCompleted, "LOGIN completed"},
        {Done::AccountAdded, "added"},
        {Done::FileStored, "file stored"},
        {Done::FileCreated, "file created"},
        {Done::FileContinued, "file continued"},
        {Done::FileClosed, "file closed"},
        {Done::FileLinked, "file linked"},
        {Done::FileRemoved, "file removed"},
        {Done::DirectoryCreated, "directory created"},
        {Done::DummyCreated, "dummy created"},
        {Done::TrackLinked, "track linked"},
        {Done::ListDone, "list done"},
        {Done::CdrecordSuccess, "cdrecord success"},
        {Done::ReservingOffline, "reserving and burning offline"},
        {Done::BurningOffline, "burning offline"},
    };
    std::map<Done, std::string> listed;
    for (const DoneText& entry : doneTexts()) {
        // emplace refuses a key that is already there; without this check a second entry for the
        // same value would go unnoticed.
        EXPECT_TRUE(listed.emplace(entry.done, std::string(entry.text)).second) << entry.text << " listed twice";
        EXPECT_EQ(doneText(entry.done), entry.text);
    }
    // Comparing whole maps also catches an entry missing from the table, or a new one without its
    // text above.
    EXPECT_EQ(listed, expected);
}
