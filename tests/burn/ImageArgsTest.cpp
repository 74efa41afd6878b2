/*
 * Checks the mkisofs command lines built for a session's data directory, and the parsing of what
 * comes back from the image tools. The fixture gives each test a temporary tree and a fixed set of
 * inputs; a test changes a few fields or files, builds the arguments and looks for single words or
 * compares the whole line. The tree matters because boot options, default files and the size check
 * depend on what is on disk, and building the arguments can itself replace a boot loader there.
 * The parser tests at the end need no tree.
 */
#include "burn/ImageArgs.h"

#include "tests/process/TestHelpers.h"
#include "tools/fixture/Files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The words that follow option in args, or nothing when it is absent.
std::optional<std::string> after(const Args& args, const std::string& option) {
    auto it = std::find(args.begin(), args.end(), option);
    // An option that is the last word has no value, so it counts as absent, and the iterator past
    // it is never read.
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
}

// Matches whole words, so looking for -hfs doesn't find -hfsplus.
bool has(const Args& args, const std::string& word) { return std::find(args.begin(), args.end(), word) != args.end(); }

// 2024-05-01 12:30:05 UTC; the tests run with TZ=UTC.
constexpr time_t kNow = 1714566605;

class ImageArgsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Volume and publisher texts are expected in UTC wall time. tzset makes the C library take
        // up the changed variable before a time is formatted.
        setenv("TZ", "UTC", 1);
        tzset();
        root = qlntest::makeTempDir("qln-image");
        data = root + "/data";
        fs::create_directories(data);
    }
    void TearDown() override { qlntest::removeTree(root); }

    // The base that tests alter. No writer is set, which stands for an image sent to the client.
    // The two spaces in mkisofsArgs check that splitting yields no empty word, and the times
    // differ by five seconds so that the publisher text, which shows 12:30:00, reveals that it
    // uses the start of the connection.
    MkisofsInputs inputs() const {
        MkisofsInputs in;
        in.dataDir = data;
        in.mkisofsArgs = "-disable-deep-relocation  -quiet";
        in.joliet = in.rockRidge = true;
        in.preparer = "Quillon 1.0";
        in.user = "anna";
        in.organization = "Lab";
        in.connectionStart = kNow - 5;
        in.now = kNow;
        return in;
    }

    // With both numbers at 0 there is no earlier session to continue; a next writable address such
    // as 11702 makes it a later session.
    static ImageWriter cdr(int lastSessionStart = 0, int nextWritable = 0) {
        return ImageWriter{"CD-R", lastSessionStart, nextWritable, "/spool/image-0", "0,1,0"};
    }

    // Makes a file of the given size without writing its contents, so even one at the ISO limit is
    // quick to create. Missing parent directories are made first, and a name starting with ../
    // lands beside the data directory.
    void file(const std::string& name, off_t size) const {
        fs::create_directories(fs::path(data + "/" + name).parent_path());
        std::ofstream(data + "/" + name).close();
        fs::resize_file(data + "/" + name, static_cast<uintmax_t>(size));
    }

    std::string root, data;
};

}  // namespace

TEST_F(ImageArgsTest, BuildsTheWholeLineOfAnImageForTheClient) {
    MkisofsCommand command = buildMkisofsArgs(inputs());
    // Compares the full order, not just presence: the configured words come first and the
    // directory to pack comes last.
    EXPECT_EQ(strings(command.args),
              (Args{"-disable-deep-relocation", "-quiet", "-joliet", "-follow-links", "-full-iso9660-filenames",
                    "-rational-rock", "-verbose", "-gui", "-input-charset", "iso8859-1", "-volid", "2024-05-01 12:30", "-preparer", "Quillon 1.0",
                    "-publisher", "20240501 12:30:00, User: anna, Org: Lab", "."}));
    // Without -o the image goes to standard output, so messages must be kept out of that stream or
    // they would corrupt it.
    EXPECT_TRUE(command.separateStderr);
}

TEST_F(ImageArgsTest, LargeFilesAskForLevelThreeAndHfsPlus) {
    MkisofsInputs in = inputs();
    // Large files change two things together: -iso-level 3 appears, and the HFS request becomes
    // -hfsplus. The second half clears only this flag and expects plain -hfs again.
    in.largeFiles = true;
    in.hfs = true;
    Args args = strings(buildMkisofsArgs(in).args);
    EXPECT_EQ(after(args, "-iso-level"), "3");
    EXPECT_TRUE(has(args, "-hfsplus"));
    EXPECT_FALSE(has(args, "-hfs")) << "xorrisofs has no plain HFS";
    in.largeFiles = false;
    args = strings(buildMkisofsArgs(in).args);
    EXPECT_FALSE(has(args, "-iso-level"));
    EXPECT_TRUE(has(args, "-hfs"));
}

TEST_F(ImageArgsTest, WriterModesChooseImageFileStreamsAndMultisession) {
    struct Case {
        const char* name;
        ImageWriter writer;
        bool onTheFly, blankTOC, hideContents;
        // An empty value means that the option must be absent. The three belong to -o, -C and -M
        // in that order.
        std::optional<std::string> output, sessionOffsets, previousSession;
        bool separateStderr;
    };
    // The -o file appears for a CD image that isn't written on the fly, and DVD rows have none. A
    // next writable address adds -C, while -M, which reads the previous session, is left out when
    // its contents are hidden or the TOC is blanked. In both of those cases -C must stay, since
    // the new session still starts at 11702.
    const Case cases[] = {
        {"image file", cdr(), false, false, false, "/spool/image-0", {}, {}, false},
        {"on the fly", cdr(), true, false, false, {}, {}, {}, true},
        {"CD-RW counts as CD-R", {"CD-RW", 0, 0, "/i", "0,1,0"}, false, false, false, "/i", {}, {}, false},
        {"second session", cdr(0, 11702), true, false, false, {}, "0,11702", "0,1,0", true},
        {"hidden contents", cdr(0, 11702), true, false, true, {}, "0,11702", {}, true},
        {"blank TOC", cdr(0, 11702), true, true, false, {}, "0,11702", {}, true},
        {"msinfo 0,0 gives no session options", cdr(0, 0), true, false, false, {}, {}, {}, true},
        {"DVD gets neither", {"DVD+RW", 0, 5000, "/i", "0,1,0"}, false, false, false, {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MkisofsInputs in = inputs();
        in.writer = c.writer;
        in.imageOnTheFly = c.onTheFly;
        in.blankTOC = c.blankTOC;
        in.hideContents = c.hideContents;
        MkisofsCommand command = buildMkisofsArgs(in);
        Args args = strings(command.args);
        EXPECT_EQ(after(args, "-o"), c.output);
        EXPECT_EQ(after(args, "-C"), c.sessionOffsets);
        EXPECT_EQ(after(args, "-M"), c.previousSession);
        EXPECT_EQ(command.separateStderr, c.separateStderr);
        // Whatever options a mode adds, the directory must remain the final word.
        EXPECT_EQ(args.back(), ".");
    }
}

TEST_F(ImageArgsTest, VolumeTextsAreDefaultedAndCut) {
    MkisofsInputs in = inputs();
    in.hfs = true;
    Args args = strings(buildMkisofsArgs(in).args);
    // The default volume name is the time, but with HFS its colon becomes an underscore, because
    // HFS uses the colon as its path separator.
    EXPECT_EQ(after(args, "-volid"), "2024-05-01 12_30");
    EXPECT_TRUE(has(args, "-hfs"));

    in.volumeID = std::string(40, 'v');
    // The start of the text must survive the cut: its 9 characters and 119 of the 200 letters make
    // up the 128 that the field holds.
    in.preparer = "Key: k1, " + std::string(200, 'p');
    in.user = std::string(200, 'u');
    args = strings(buildMkisofsArgs(in).args);
    EXPECT_EQ(after(args, "-volid"), std::string(32, 'v'));
    EXPECT_EQ(after(args, "-preparer"), "Key: k1, " + std::string(119, 'p'));
    // Only the length is checked here. The date, labels and 200-letter user name together run past
    // 128, so the organization at the end is lost.
    EXPECT_EQ(after(args, "-publisher")->size(), 128u);

    in = inputs();
    in.joliet = in.rockRidge = false;
    args = strings(buildMkisofsArgs(in).args);
    EXPECT_FALSE(has(args, "-joliet"));
    EXPECT_FALSE(has(args, "-rational-rock"));
}

TEST_F(ImageArgsTest, DefaultFilesGoOnEveryDiscWhenTheirDirectoryExists) {
    fs::create_directories(root + "/defaults");
    MkisofsInputs in = inputs();
    // The trailing slash is deliberate, as the expected word has none.
    in.defaultFilesDir = root + "/defaults/";
    Args args = strings(buildMkisofsArgs(in).args);
    // The default directory comes just before the session's own directory, so the latter is still
    // last.
    EXPECT_EQ(Args(args.end() - 2, args.end()), (Args{root + "/defaults", "."}));

    // A directory that doesn't exist is left out silently instead of making the image fail.
    in.defaultFilesDir = root + "/missing";
    args = strings(buildMkisofsArgs(in).args);
    EXPECT_FALSE(has(args, root + "/missing"));
}

TEST_F(ImageArgsTest, BootImageEmulationFollowsItsSize) {
    // An empty size means no image file is created; an empty emulation means no extra option,
    // which leaves the tool's default of floppy emulation.
    struct Case {
        const char* name;
        std::optional<off_t> size;
        std::optional<std::string> emulation;
    };
    // Only exact floppy sizes, such as 1440 * 1024 = 1474560, go without an option. Other sizes
    // below 10485760 bytes get -no-emul-boot, and from exactly that size on the image is treated
    // as a hard disk. A missing file falls back to no emulation.
    const Case cases[] = {
        {"1.44 MB floppy", 1474560, {}},
        {"1.2 MB floppy", 1228800, {}},
        {"2.88 MB floppy", 2949120, {}},
        {"2 MB", 2 * 1024 * 1024, "-no-emul-boot"},
        {"just below 10 MiB", 10485759, "-no-emul-boot"},
        {"10 MiB", 10485760, "-hard-disk-boot"},
        {"20 MB", 20 * 1024 * 1024, "-hard-disk-boot"},
        {"missing", {}, "-no-emul-boot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the image of the previous row, without which the missing case would still find a
        // file.
        fs::remove_all(data + "/images");
        if (c.size) file("images/boot.img", *c.size);
        Args args = strings(bootArgs(data, "images/boot.img"));
        // The catalog is placed in the directory of the boot image, under the fixed name boot.cat.
        Args expected{"-eltorito-boot", "images/boot.img", "-eltorito-catalog", "images/boot.cat"};
        if (c.emulation) expected.push_back(*c.emulation);
        EXPECT_EQ(args, expected);
    }
    file("boot.img", 1474560);
    // An image at the top of the tree has no directory part, so the catalog name must not gain a
    // leading slash.
    EXPECT_EQ(strings(bootArgs(data, "boot.img")), (Args{"-eltorito-boot", "boot.img", "-eltorito-catalog", "boot.cat"}));
}

TEST_F(ImageArgsTest, IsolinuxTreeGetsAPrivateLoaderAndBootArguments) {
    fs::create_directories(data + "/boot/isolinux");
    std::ofstream(data + "/boot/isolinux/isolinux.cfg") << "default linux\n";
    std::ofstream(root + "/loader") << "LOADER-BYTES";
    // The loader starts as a link to a file outside the data directory, as a shared installation
    // might provide it.
    fs::create_symlink(root + "/loader", data + "/boot/isolinux/isolinux.bin");

    // No boot image is named; the isolinux directory in the tree is enough to add the options.
    Args args = strings(buildMkisofsArgs(inputs()).args);
    EXPECT_EQ(after(args, "-b"), "boot/isolinux/isolinux.bin");
    EXPECT_EQ(after(args, "-c"), "boot/isolinux/boot.cat");
    EXPECT_EQ(after(args, "-boot-load-size"), "4");
    EXPECT_TRUE(has(args, "-no-emul-boot"));
    EXPECT_TRUE(has(args, "-boot-info-table"));

    std::string loader = data + "/boot/isolinux/isolinux.bin";
    // With -boot-info-table the image tool writes into the loader file. The link must therefore
    // have been replaced by a copy, or the shared original would be changed.
    EXPECT_FALSE(fs::is_symlink(loader));
    std::ifstream copy(loader);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "LOADER-BYTES");
    struct stat st;
    ASSERT_EQ(stat(loader.c_str(), &st), 0);
    // The mask keeps the permission and special bits and drops the file type. The copy must be
    // writable by its owner for the table to be written.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ImageArgsTest, IsolinuxNeedsItsConfigAndARealDirectory) {
    fs::create_directories(data + "/isolinux");
    std::ofstream(data + "/isolinux/isolinux.bin") << "x";
    // A loader without isolinux.cfg beside it is not taken as a boot tree.
    EXPECT_TRUE(bootArgs(data, "").empty());

    std::ofstream(data + "/isolinux/isolinux.cfg") << "default linux\n";
    // The second word is the value of -b. Using at() makes an empty result throw and fail the test
    // instead of reading past the end.
    EXPECT_EQ(strings(bootArgs(data, "")).at(1), "isolinux/isolinux.bin");

    // A linked tree would let the loader changes reach a directory outside the session.
    fs::remove_all(data + "/isolinux");
    fs::create_directories(root + "/outside");
    std::ofstream(root + "/outside/isolinux.cfg") << "default linux\n";
    // The target is never created; the link only has to exist so that the check below can tell
    // whether it was replaced.
    fs::create_symlink(root + "/target", root + "/outside/isolinux.bin");
    fs::create_directory_symlink(root + "/outside", data + "/isolinux");
    EXPECT_TRUE(bootArgs(data, "").empty());
    EXPECT_TRUE(fs::is_symlink(root + "/outside/isolinux.bin"));
}

TEST_F(ImageArgsTest, FindsTheFirstFileAnImageCannotHold) {
    file("small/notes.txt", 10);
    // One byte below the limit still fits, while a file of exactly kIsoFileLimit, used further
    // down, is already too large.
    file("deep/er/just-below", kIsoFileLimit - 1);
    EXPECT_EQ(fileTooLargeForImage(data), std::nullopt);
    // A link back up ends the walk; a link to a large file counts as that file.
    fs::create_directory_symlink(data, data + "/deep/loop");
    // Placed outside the data directory so that the walk can reach it only through the link.
    file("../outside/huge.img", kIsoFileLimit);
    fs::create_symlink(root + "/outside/huge.img", data + "/deep/er/linked.img");
    std::optional<String> found = fileTooLargeForImage(data);
    ASSERT_TRUE(found);
    // The answer is the path of the link relative to the data directory, which is the name the
    // user knows, not that of its target.
    EXPECT_EQ(found->str(), "deep/er/linked.img");
}

TEST(MkisofsLineTest, ReadsExtentsKilobytesAndPercent) {
    // Fields left as {} must stay empty after parsing, so each row also proves that a line isn't
    // taken for another kind.
    struct Case {
        const char* line;
        std::optional<int> total, written, kilobytes;
        std::optional<double> percent;
    };
    // A count of extents also yields kilobytes, 1234 * 2 = 2468. The xorriso total of written
    // sectors fills only the extent count.
    const Case cases[] = {
        {"Total extents scheduled to be written = 1234", 1234, {}, {}, {}},
        {" 45.67% done, estimate finish Wed May  1 12:30:05 2024", {}, {}, {}, 45.67},
        {"1234 extents written (2 MB)", {}, 1234, 2468, {}},
        {"  300 KB", {}, {}, 600, {}},
        {"Using RR_MOVED for relocated directories", {}, {}, {}, {}},
        {"12", {}, {}, {}, {}},
        // Counts no image can have are no counts, and do not overflow.
        {"9223372036854775807 extents written (0 MB)", {}, {}, {}, {}},
        {"1073741824 extents written (2048 MB)", {}, {}, {}, {}},
        {"-5 extents written (0 MB)", {}, {}, {}, {}},
        // xorrisofs: only its percentages and its totals count.
        {"xorriso : UPDATE :  45.15% done, estimate finish Sun Jan 03 06:38:22 2027", {}, {}, {}, 45.15},
        {"xorriso : UPDATE :  0.89% done", {}, {}, {}, 0.89},
        {"xorriso : UPDATE :       2 files added in 0.1 seconds", {}, {}, {}, {}},
        {"ISO image produced: 2304184 sectors", 2304184, {}, {}, {}},
        {"Written to medium : 2304184 sectors at LBA 0", {}, 2304184, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MkisofsLine parsed = parseMkisofsLine(c.line);
        EXPECT_EQ(parsed.totalExtents, c.total);
        EXPECT_EQ(parsed.extentsWritten, c.written);
        EXPECT_EQ(parsed.kilobytes, c.kilobytes);
        EXPECT_EQ(parsed.percent, c.percent);
    }
}

// The sectors to skip are those after the one holding the head: the size rounded up to 2048-byte
// sectors, less one. So 5000 bytes need 3 sectors and skip 2, while 2048 bytes skip none.
TEST(PlaceholderTest, RecognisesOnlyCompleteHeads) {
    struct Case {
        std::string sector;
        std::optional<std::string> text;
        int64_t skip;
    };
    // The refused heads have a zero size, no closing asterisk, a doubled space, a space in the
    // name, too few slashes or a NUL in the name. The last one is given its length of 14, as a
    // plain literal would end at the NUL.
    const Case cases[] = {
        {"///... 5000 movie.avi *rest of the head", "5000 movie.avi", 2},
        {"///... 2048 a *", "2048 a", 0},
        {"///... 2049 a *", "2049 a", 1},
        {"///... 0 a *", {}, 0},
        {"///... 12 a", {}, 0},
        {"///... 12  a *", {}, 0},
        {"///...  12 a *", {}, 0},
        {"///... 12 a b *", {}, 0},
        {"//... 12 a *", {}, 0},
        {std::string("///... 12 a\0 *", 14), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sector);
        std::string sector = c.sector;
        // A head is looked for in a full sector, so the short text is padded with zero bytes.
        sector.resize(2048, '\0');
        std::optional<Placeholder> head = placeholderHead(sector.data(), sector.size());
        // Must stop the test on a mismatch, since the lines below read the head and the expected
        // text without checking the latter.
        ASSERT_EQ(head.has_value(), c.text.has_value());
        if (!head) continue;
        EXPECT_EQ(head->text.str(), *c.text);
        EXPECT_EQ(head->sectorsToSkip(), c.skip);
    }
}
