#include "StorageFixture.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "storage/Session.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <utime.h>

using namespace storagetest;

namespace {
// Members are initialised in the order of declaration, and spool needs root just as settings needs
// spool, so that order must stay. Each test gets its own tree.
class StoreTest : public ::testing::Test {
protected:
    // The descriptor and the session are closed while their directory still exists; the tree goes
    // last.
    void TearDown() override {
        if (dataFd >= 0) close(dataFd);
        writing.reset();
        qlntest::removeTree(root);
    }

    // A test passes its own remover to look at the Store at the very moment a project is being
    // deleted.
    std::shared_ptr<Store> makeStore(TreeRemover remover = removeTree) {
        return std::make_shared<Store>(settings, space.source(), std::move(remover));
    }

    // Opens the active session u-<id> and a file in it that writes through the Store go to.
    int openDataFile(Store& store, const std::string& id) {
        // The session comes first because it makes the directory u-<id>, which O_CREAT would not.
        // Call this once per test: a second call would overwrite dataFd, and TearDown closes just
        // the one it finds there.
        writing = store.createSession(writer, "u", id.c_str(), true);
        dataFd = open((spool + "/u-" + id + "/data").c_str(), O_WRONLY | O_CREAT, 0600);
        return dataFd;
    }

    // A closed project with an info file that claims the size.
    void makeOldSession(const std::string& name, int64_t sizeKB, time_t mtime) {
        std::string path = spool + "/" + name;
        writeFile(path + "/Quillon.info", "sizeInKBytes=" + std::to_string(sizeKB) + "\nfiles=1\ntracks=1\n");
        // The directory's own time is what gives a project its age. It is set after the info file
        // is written, since creating a file in a directory renews that time.
        utimbuf times{mtime, mtime};
        utime(path.c_str(), &times);
    }

    std::string root = qlntest::makeTempDir("qlnstor");
    std::string spool = root + "/spool";
    StoreSettings settings = [this] {
        std::filesystem::create_directories(spool);
        return spoolSettings(spool);
    }();
    FakeSpace space;
    TestOwner writer{1};
    std::unique_ptr<Session> writing;
    int dataFd = -1;
};
}  // namespace

// A dash separates user from id, so one inside the user becomes an underscore, as does a slash in
// the id. The whole name holds at most 64 characters and the user at most 63, which keeps room for
// the dash: 70 u's give 63 and a dash with no id left, while 60 u's and a dash leave three
// characters, "abc" of "abcdef".
TEST(SessionName, CleansAndLimitsBothParts) {
    struct Case {
        std::string user, id, name;
    } cases[] = {
        {"a-b", "x/y", "a_b-x_y"},
        {"alice", "0007", "alice-0007"},
        {":unknown", "", ":unknown-"},
        {std::string(70, 'u'), "id", std::string(63, 'u') + "-"},
        {std::string(60, 'u'), "abcdef", std::string(60, 'u') + "-abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(makeSessionName(c.user.c_str(), c.id.c_str()).str(), c.name) << c.user << " " << c.id;
}

TEST_F(StoreTest, CountsTheSessionsFoundAtStart) {
    makeOldSession("bob-1", 100, 1000);
    makeOldSession("bob-2", 23, 1000);
    // It has dashes like a session name but no info file, and is left out of the total of 2.
    std::filesystem::create_directories(spool + "/not-a-session");
    Store::Counts counts = makeStore()->counts();
    EXPECT_EQ(counts.sessionsTotal, 2);
    EXPECT_EQ(counts.sizeInKBytes, 123);
    EXPECT_EQ(counts.activeCount, 0);
    EXPECT_EQ(counts.maxSizeInKBytes, 4000 * 1024);
}

TEST_F(StoreTest, ImageFilesOnTheSpoolDeviceShrinkTheQuota) {
    settings.imageFiles = {(spool + "/cdimage0.iso").c_str(), (spool + "/cdimage1.iso").c_str()};
    // Images written on the fly need no room in the spool, so the quota stays whole and no image
    // file is made.
    settings.imageOnTheFly = true;
    EXPECT_EQ(makeStore()->counts().maxSizeInKBytes, 4000 * 1024);
    EXPECT_FALSE(exists(spool + "/cdimage0.iso"));

    settings.imageOnTheFly = false;
    writeFile(spool + "/cdimage0.iso", "old image");
    // Each of the two images takes the room of one largest session, 800 MB, which leaves 4000 -
    // 1600 = 2400 MB for projects.
    EXPECT_EQ(makeStore()->counts().maxSizeInKBytes, (4000 - 2 * 800) * 1024);
    EXPECT_EQ(readFile(spool + "/cdimage0.iso"), "");  // emptied at start
}

TEST_F(StoreTest, ReportsAMissingSpoolDirectory) {
    settings.spoolDir = (root + "/none").c_str();
    EXPECT_EQ(messageOf([&] { makeStore(); }), "spoolDir does not exist");
    // The real file system reading fails there too; the missing directory is still what is reported.
    EXPECT_EQ(messageOf([&] { Store store(settings); }), "spoolDir does not exist");
    settings.imageOnTheFly = false;
    // This image lies below the missing directory and could not be created either, so the
    // directory has to be checked first for its message to come out.
    settings.imageFiles = {(root + "/none/cdimage0.iso").c_str()};
    EXPECT_EQ(messageOf([&] { Store store(settings); }), "spoolDir does not exist");
}

TEST_F(StoreTest, AccountsEveryWriteInWholeKilobytes) {
    auto store = makeStore();
    int fd = openDataFile(*store, "s");
    std::string bytes(1025, 'b');
    store->write(bytes.data(), 1, fd);
    // Each write is rounded up on its own: 1 byte counts as 1 KB and 1025 bytes as 2 KB, 3 in all,
    // although the 1026 bytes in the file would fit into 2 KB.
    EXPECT_EQ(store->counts().sizeInKBytes, 1);
    store->write(bytes.data(), 1025, fd);
    EXPECT_EQ(store->counts().sizeInKBytes, 3);
    EXPECT_EQ(std::filesystem::file_size(spool + "/u-s/data"), 1026u);
}

TEST_F(StoreTest, NewSessionReplacesAnOldProjectOpenKeepsIt) {
    makeOldSession("u-old", 50, 1000);
    auto store = makeStore();
    TestOwner owner(1);
    {
        // Opening with false takes the counters from the info file. The block ends this session,
        // as the name could not be opened again below while it is active.
        auto session = store->createSession(owner, "u", "old", false);
        EXPECT_EQ(session->files(), 1);
        EXPECT_EQ(session->sizeInBytes(), 50 * 1024);
    }
    struct stat st;
    stat((spool + "/u-old").c_str(), &st);
    EXPECT_GT(st.st_mtime, 1000);  // opening refreshes the time
    EXPECT_EQ(store->counts().sessionsTotal, 1);

    auto fresh = store->createSession(owner, "u", "old", true);
    EXPECT_EQ(fresh->files(), 0);
    EXPECT_EQ(fresh->sizeInBytes(), 0);
    Store::Counts counts = store->counts();
    // The replaced project leaves the accounts as the new one enters: still one session, and its
    // 50 KB are gone.
    EXPECT_EQ(counts.sessionsTotal, 1);
    EXPECT_EQ(counts.sizeInKBytes, 0);
}

TEST_F(StoreTest, RefusesActiveAndForeignNames) {
    auto store = makeStore();
    TestOwner first(1), second(2);
    auto session = store->createSession(first, "u", "busy", true);
    EXPECT_EQ(messageOf([&] { store->createSession(second, "u", "busy", false); }), "The session ID is already active.");
    EXPECT_EQ(messageOf([&] { store->removeSession("u-busy"); }), "Cannot remove an active session.");
    // A plain file stands where the session directory belongs, so even a request for a new project
    // has to fail.
    writeFile(spool + "/u-plain", "not a directory");
    EXPECT_EQ(messageOf([&] { store->createSession(second, "u", "plain", true); }), "Cannot get session directory.");
    // The failed opens left the line again: the second connection still gets a slot.
    auto other = store->createSession(second, "u", "free", true);
    // These are busy and free. The limit is three open sessions, so two slots kept by the failed
    // opens would have left none for free.
    EXPECT_EQ(store->counts().activeCount, 2);
}

TEST_F(StoreTest, ListsAUsersSessionsAndTheirCounters) {
    makeOldSession("ann-one", 5, 1000);
    makeOldSession("ann-two", 7, 1000);
    makeOldSession("anna-x", 1, 1000);
    auto store = makeStore();
    std::vector<String> ids = store->listSessions("ann", 100);
    std::vector<std::string> names;
    for (const String& id : ids) names.push_back(id.str());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(store->listSessions("ann", 1).size(), 1u);
    std::optional<SessionCounters> info = store->getSessionInfo("ann", "two");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sizeInKBytes, 7);
    EXPECT_EQ(info->files, 1);
    std::optional<SessionCounters> none = store->getSessionInfo("ann", "three");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->files + none->tracks + none->sizeInKBytes, 0);
}

// The info file was once looked for and then opened by name: a project
// that another connection's newSession renamed in between answered
// "internal error". What the reader then finds is a project without one.
TEST_F(StoreTest, AProjectGoneWhileItsInfoIsReadHasNoCounters) {
    makeOldSession("ann-gone", 5, 1000);
    auto store = makeStore();
    std::filesystem::remove(spool + "/ann-gone/Quillon.info");
    EXPECT_FALSE(store->getSessionInfo("ann", "gone"));
}

TEST_F(StoreTest, ShortSpaceRemovesTheOldestInactiveSessionsThenFails) {
    makeOldSession("u-newer", 10, 3000);
    makeOldSession("u-oldest", 10, 1000);
    makeOldSession("u-middle", 10, 2000);
    auto store = makeStore();
    int fd = openDataFile(*store, "active");

    // Every reading says the disk is full: sessions go oldest first.
    space.blocksAvailable = 0;
    EXPECT_EQ(messageOf([&] { store->write("x", 1, fd); }), "out of disk space");
    EXPECT_FALSE(exists(spool + "/u-oldest"));
    EXPECT_FALSE(exists(spool + "/u-middle"));
    EXPECT_FALSE(exists(spool + "/u-newer"));
    EXPECT_TRUE(exists(spool + "/u-active/Quillon.info"));
    Store::Counts counts = store->counts();
    EXPECT_EQ(counts.sessionsTotal, 1);
    // The three projects took their 30 KB with them; what remains is the one byte, rounded up.
    EXPECT_EQ(counts.sizeInKBytes, 1);  // the failed write was counted
}

TEST_F(StoreTest, FreesOnlyAsMuchAsTheQuotaNeeds) {
    settings.maxMBytesInSpoolDir = 1;  // 1024 KB
    makeOldSession("u-oldest", 600, 1000);
    makeOldSession("u-newer", 300, 2000);
    auto store = makeStore();
    int fd = openDataFile(*store, "active");
    std::string bytes(200 * 1024, 'b');
    store->write(bytes.data(), bytes.size(), fd);  // 1100 KB: one session must go
    // 600 + 300 + 200 = 1100 KB is over the 1024 allowed, and without the oldest project 500 KB
    // remain. Removing the newer one would also have been enough (800 KB), so this shows that age
    // decides.
    EXPECT_FALSE(exists(spool + "/u-oldest"));
    EXPECT_TRUE(exists(spool + "/u-newer"));
    EXPECT_EQ(store->counts().sizeInKBytes, 500);
}

TEST_F(StoreTest, TrustsACachedReadingOnlyFarFromTheReserve) {
    settings.spaceRecheck = std::chrono::hours(1);
    settings.reservedMBytes = 1;
    makeOldSession("u-old", 10, 1000);
    auto store = makeStore();
    int fd = openDataFile(*store, "active");
    // 20000 blocks of 4096 bytes are 81,920,000 bytes, a little over 78 MB, against a reserve of 1
    // MB.
    space.blocksAvailable = 20000;  // 78 MB: above the reserve and the margin
    store->write("x", 1, fd);
    space.blocksAvailable = 0;
    store->write("x", 1, fd);  // the reading still stands
    EXPECT_TRUE(exists(spool + "/u-old"));

    // The writes count against the reading; near the reserve it is taken again.
    std::string megabyte(1 << 20, 'b');
    // Declared outside the lambda so that the count of finished writes survives the exception that
    // ends the loop.
    int written = 0;
    EXPECT_EQ(messageOf([&] {
                  for (; written < 100; ++written) store->write(megabyte.data(), megabyte.size(), fd);
              }),
              "out of disk space");
    // Fewer than 14 megabytes may pass before the Store reads the space again, although the old
    // reading promised 78. The new reading is zero, so u-old is removed and the write still fails.
    EXPECT_LT(written, 78 - 64);
    EXPECT_FALSE(exists(spool + "/u-old"));
}

// A fresh reading far from the reserve lets writes go without the lock, but
// not past the spool's quota: near it every write is looked at again.
TEST_F(StoreTest, ACachedReadingNeverCoversAWritePastTheQuota) {
    settings.spaceRecheck = std::chrono::hours(1);
    settings.maxMBytesInSpoolDir = 100;
    makeOldSession("u-old", 60 * 1024, 1000);
    auto store = makeStore();
    openDataFile(*store, "active");
    int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string megabyte(1 << 20, 'b');
    for (int i = 0; i < 40; ++i) store->write(megabyte.data(), megabyte.size(), sink);
    EXPECT_TRUE(exists(spool + "/u-old"));  // 100 MB, the quota itself
    store->write(megabyte.data(), megabyte.size(), sink);
    close(sink);
    EXPECT_FALSE(exists(spool + "/u-old"));
    EXPECT_EQ(store->counts().sizeInKBytes, 41 * 1024);
}

TEST_F(StoreTest, SecondClientWaitsWithRankHintsUntilTheSlotIsFree) {
    settings.maxOpenSessions = 1;
    auto store = makeStore();
    TestOwner first(1), second(2);
    // Resetting the outer pointer destroys the session inside it, and that frees the only slot.
    auto held = std::make_unique<std::unique_ptr<Session>>(store->createSession(first, "u", "a", true));
    std::atomic<bool> opened{false};
    std::thread waiter([&] {
        auto session = store->createSession(second, "u", "b", true);
        opened = true;
    });
    while (second.takeHints().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above ended on a hint, so the second client is known to stand in line; without
    // that, this check could pass merely because the thread had not started.
    EXPECT_FALSE(opened);
    // The waiter sleeps in TestOwner::waitForInput until its descriptor is signalled. If closing
    // did not signal it, the 30 second limit there would report a failure.
    held.reset();  // closing the first session lets the second in
    waiter.join();
    EXPECT_TRUE(opened);
}

TEST_F(StoreTest, CancelledWaitLeavesTheLine) {
    settings.maxOpenSessions = 1;
    auto store = makeStore();
    TestOwner first(1), second(2), third(3);
    auto held = store->createSession(first, "u", "a", true);
    std::vector<std::string> hints;
    // A set cancel makes waitForInput return at once, and filterCancel then runs this. Each call
    // replaces hints with what came since the last one, so "rank 1" must be sent before the poll
    // that cancels.
    second.cancel = [&] {
        hints = second.takeHints();
        return true;
    };
    EXPECT_EQ(messageOf([&] { store->createSession(second, "u", "b", true); }), "Waiting for session cancelled.");
    EXPECT_EQ(hints, (std::vector<std::string>{"rank 1"}));
    held.reset();
    // With a single slot, this would wait behind the second client if that one were still in line.
    auto session = store->createSession(third, "u", "c", true);  // the cancelled one no longer stands in front
    EXPECT_EQ(store->counts().activeCount, 1);
}

// Runs what would block on the Store's lock on another thread, giving it a
// bound far beyond its real cost: whether it finished while the caller waits.
bool finishesMeanwhile(std::function<void()> work) {
    // The async policy forces a thread of its own; a deferred task would not start until get(),
    // and wait_for would not report it ready.
    auto done = std::async(std::launch::async, std::move(work));
    bool finished = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Waits for the work to end even after a timeout, and rethrows what it threw, so the
    // references it captured stay valid while it runs.
    done.get();
    return finished;
}

TEST_F(StoreTest, RemovalDeletesTheProjectWithoutHoldingTheLock) {
    makeOldSession("u-big", 500, 1000);
    writeFile(spool + "/u-big/track.wav", "data");
    std::shared_ptr<Store> store;
    struct Seen {
        bool writeFinished = false, openFinished = false;
        std::vector<String> listed;
        Store::Counts counts{};
        std::string removedPath;
    } seen;
    // A second owner, since the fixture's writer already holds session s.
    TestOwner other(2);
    std::unique_ptr<Session> reopened;
    // Stands for the long deletion of a big project: everything the other
    // clients do meanwhile must get through.
    store = makeStore([&](const String& path) {
        seen.removedPath = path.str();
        seen.listed = store->listSessions("u", 10);
        // Taken before the write below, so the size seen here must be 0: u-big's 500 KB are
        // already off and nothing has been added yet.
        seen.counts = store->counts();
        seen.writeFinished = finishesMeanwhile([&] { store->write("x", 1, dataFd); });
        seen.openFinished = finishesMeanwhile([&] { reopened = store->createSession(other, "u", "big", true); });
        // The real deletion comes last, so the new u-big exists beside the old tree and would lose
        // its files if both shared a path.
        removeTree(path);
    });
    // Both this and removeSession run after store is assigned, which matters because the remover
    // reaches store and dataFd by reference.
    openDataFile(*store, "s");
    store->removeSession("u-big");

    EXPECT_TRUE(seen.writeFinished);
    EXPECT_TRUE(seen.openFinished);
    // Detached out of every listing and out of the accounting before the deletion began.
    EXPECT_EQ(seen.listed, (std::vector<String>{"s"}));
    EXPECT_EQ(seen.counts.sessionsTotal, 1);
    EXPECT_EQ(seen.counts.sizeInKBytes, 0);
    // The project is deleted under another path, which is what leaves its name free for the
    // reopening.
    EXPECT_NE(seen.removedPath, spool + "/u-big");
    EXPECT_FALSE(exists(seen.removedPath));
    // The new project of the same name is empty and untouched by the deletion.
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->files(), 0);
    EXPECT_FALSE(exists(spool + "/u-big/track.wav"));
    EXPECT_TRUE(exists(spool + "/u-big"));
}

TEST_F(StoreTest, ReplacingAProjectDeletesTheOldOneWithoutHoldingTheLock) {
    makeOldSession("u-old", 50, 1000);
    std::shared_ptr<Store> store;
    bool writeFinished = false;
    store = makeStore([&](const String& path) {
        writeFinished = finishesMeanwhile([&] { store->write("x", 1, dataFd); });
        removeTree(path);
    });
    openDataFile(*store, "s");
    TestOwner owner(2);
    auto fresh = store->createSession(owner, "u", "old", true);
    EXPECT_TRUE(writeFinished);
    EXPECT_EQ(fresh->files(), 0);
    // The old 50 KB are gone and the new project is empty; the 1 KB is the byte written during the
    // deletion.
    EXPECT_EQ(store->counts().sizeInKBytes, 1);
}

TEST_F(StoreTest, DeletesTreesLeftDetachedByAnEarlierProcess) {
    // It carries a valid info file, so its name alone has to mark it as a leftover. Its 70 KB must
    // not reach the counts, which show just the 30 of u-kept.
    makeOldSession(".removing.1.1", 70, 1000);
    makeOldSession("u-kept", 30, 1000);
    Store::Counts counts = makeStore()->counts();
    EXPECT_FALSE(exists(spool + "/.removing.1.1"));
    EXPECT_EQ(counts.sessionsTotal, 1);
    EXPECT_EQ(counts.sizeInKBytes, 30);
}

TEST_F(StoreTest, RemovingATreeNeverFollowsLinks) {
    std::string outside = root + "/outside";
    writeFile(outside + "/keep.txt", "keep");
    writeFile(spool + "/tree/sub/file", "x");
    // The link itself has to go with the tree, while the directory it points to keeps its file.
    std::filesystem::create_directory_symlink(outside, spool + "/tree/link");
    removeTree((spool + "/tree").c_str());
    EXPECT_FALSE(exists(spool + "/tree"));
    EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");
}

TEST_F(StoreTest, WritesPauseWhileTheWritersCheckSaysSo) {
    auto store = makeStore();
    int fd = openDataFile(*store, "s");
    std::atomic<int> asked{0};
    std::atomic<bool> starving{true};
    // The check is set through a free function and not on the store, and it captures locals by
    // reference, so it must be cleared before the test returns.
    setWritingCheck([&] {
        ++asked;
        return starving.load();
    });
    std::atomic<bool> written{false};
    // The write blocks while the check says true and so needs its own thread. This name hides the
    // fixture's TestOwner writer, which openDataFile has used by now.
    std::thread writer([&] {
        store->write("x", 1, fd);
        written = true;
    });
    while (asked < 2) std::this_thread::yield();  // asked again after a pause
    // Two questions mean the write was held back once and asked again, so it has reached the check
    // and is not merely late.
    EXPECT_FALSE(written);
    starving = false;  // a full buffer lets the uploads go on
    writer.join();
    EXPECT_TRUE(written);
    setWritingCheck(nullptr);
}
