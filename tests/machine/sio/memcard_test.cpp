// Card files: creation, loading, write-back and its crash safety.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/memcard.h"
#include "sio_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/writer_temps.h"

using namespace sio_test;
namespace fs = std::filesystem;

namespace {

// Runs the memory card slots against real files, with a temporary folder for each test.
// memcard_init_slots binds slot 0 to card1.mcd and slot 1 to card2.mcd and loads or creates them;
// sector writes then change the slot's image and mark it dirty, and a flush carries it to disk,
// where read_file compares the result byte for byte. The slots are state shared by the whole
// process, so a test has to bind them to its own folder before it touches a sector. blank_card
// gives the formatted image that the comparisons start from.
std::vector<uint8_t> blank_card() {
    std::vector<uint8_t> img(MEMCARD_BYTES);
    memcard_format(img.data());
    return img;
}

TEST(Memcard, MissingFileIsCreatedBlank) {
    TempDir dir("mc_missing");
    // The second field switches the slot on or off. With a null first field the file name comes
    // from the folder, so slot 0 becomes card1.mcd.
    MemcardSlotInit slots[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(dir.path.c_str(), slots);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_EQ(read_file(dir / "card1.mcd"), blank_card());
    EXPECT_FALSE(fs::exists(dir / "card2.mcd")) << "a disabled slot is not touched";
    EXPECT_TRUE(writer_temps(dir.path).empty());
}

// A file that exists but cannot be read whole is never replaced.
TEST(Memcard, UnreadableOrShortFilesAreLeftAlone) {
    TempDir dir("mc_bad");
    // 100,000 bytes is less than the 131,072 of a card, so the load has to refuse the file instead
    // of padding it to full size.
    std::vector<uint8_t> short_file(100000, 0x5A);
    write_file(dir / "card1.mcd", short_file);
    fs::create_directory(dir / "card2.mcd");  // cannot be read as a file
    testing::internal::CaptureStderr();
    memcard_init_slots(dir.path.c_str(), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_EQ(read_file(dir / "card1.mcd"), short_file);
    EXPECT_TRUE(fs::is_directory(dir / "card2.mcd"));
    EXPECT_NE(err.find("card1.mcd"), std::string::npos) << err;
    EXPECT_NE(err.find("card2.mcd"), std::string::npos) << err;
    uint8_t buf[128];
    // An absent slot has no image to read, and the flush after this must not put one in place of
    // the short file.
    EXPECT_EQ(memcard_read_sector(0, 0, buf), -1);
    memcard_flush_all();
    EXPECT_EQ(read_file(dir / "card1.mcd"), short_file);
}

// A failed write-back keeps the old file and the dirty flag; the next
// flush tries again.
TEST(Memcard, FailedFlushKeepsOldFileAndDirtyFlag) {
    TempDir dir("mc_flush");
    memcard_init_slots(dir.path.c_str(), nullptr);
    const auto old_image = read_file(dir / "card1.mcd");
    uint8_t sector[128];
    std::memset(sector, 0x42, sizeof(sector));
    ASSERT_EQ(memcard_write_sector(0, 100, sector), 0);
    // 0x11 differs from the old image and from the 0x42 sector, so the last file comparison shows
    // which of the three contents reached the disk.
    std::vector<uint8_t> raw(MEMCARD_BYTES, 0x11);
    testing::internal::CaptureStderr();
    {
        // The limit lives only in this inner block, because the flush after it has to succeed.
        // ok() is asserted since without a working limit the writes would go through and nothing
        // would be tested.
        FileSizeLimit limit(4096);  // the card's 128 KiB cannot be written
        ASSERT_TRUE(limit.ok());
        memcard_flush(0);
        EXPECT_EQ(memcard_is_dirty(0), 1);
        // The import fails only at the file: its image still replaces the slot's contents,
        // including the sector written before it. That is why the later flush is expected to write
        // raw and not the old image with sector 100 changed.
        EXPECT_EQ(memcard_import_raw(0, raw.data()), -1) << "a failed import write is reported";
    }
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    // A half-written file must show up neither under the card's name nor as a leftover temporary.
    EXPECT_EQ(read_file(dir / "card1.mcd"), old_image);
    EXPECT_TRUE(writer_temps(dir.path).empty());

    memcard_flush(0);
    EXPECT_EQ(memcard_is_dirty(0), 0);
    EXPECT_EQ(read_file(dir / "card1.mcd"), raw);
    EXPECT_EQ(memcard_import_raw(0, blank_card().data()), 0);
}

// Card files that are not plain readable cards are never replaced: a FIFO
// (the load must not wait for a writer) and a link to a missing file (a
// card on a drive that is not mounted) leave the card absent.
TEST(Memcard, FifoAndDanglingLinkAreLeftAlone) {
    TempDir dir("mc_odd");
    ASSERT_EQ(mkfifo((dir / "card1.mcd").c_str(), 0644), 0);
    // Neither the folder nor the file behind this link exists, so creating a blank card through it
    // would first have to make the folder.
    fs::create_symlink(dir / "unmounted" / "card.mcd", dir / "card2.mcd");
    testing::internal::CaptureStderr();
    memcard_init_slots(dir.path.c_str(), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_TRUE(fs::is_fifo(dir / "card1.mcd"));
    EXPECT_TRUE(fs::is_symlink(dir / "card2.mcd"));
    EXPECT_FALSE(fs::exists(dir / "unmounted"));
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
    EXPECT_NE(err.find("links to a missing file"), std::string::npos) << err;
    // The summary takes its own path to the file, so it needs the same guard: a plain blocking
    // open of a FIFO for reading would hang here until a writer came.
    MemcardSummary s;
    memcard_summary_path((dir / "card1.mcd").c_str(), &s);
    EXPECT_EQ(s.present, 0) << "a FIFO is not a card file";
}

// A linked card is written to the file the link leads to (the link stays);
// a read-only card is not written and stays dirty, with one warning.
TEST(Memcard, LinkedCardIsWrittenThroughAndReadOnlyCardIsKept) {
    TempDir dir("mc_link");
    fs::create_directory(dir / "drive");
    write_file(dir / "drive" / "real.mcd", blank_card());
    fs::create_symlink(dir / "drive" / "real.mcd", dir / "card1.mcd");
    auto ro = blank_card();
    // One byte at offset 25,600 makes this image differ from a blank card, so a rewrite with blank
    // contents would be noticed too.
    ro[200 * 128] = 0x77;
    write_file(dir / "card2.mcd", ro);
    ASSERT_EQ(chmod((dir / "card2.mcd").c_str(), 0444), 0);
    memcard_init_slots(dir.path.c_str(), nullptr);
    ASSERT_EQ(memcard_is_present(0), 1);
    ASSERT_EQ(memcard_is_present(1), 1);

    uint8_t sector[128];
    std::memset(sector, 0x42, sizeof(sector));
    ASSERT_EQ(memcard_write_sector(0, 100, sector), 0);
    ASSERT_EQ(memcard_write_sector(1, 100, sector), 0);
    testing::internal::CaptureStderr();
    memcard_flush_all();
    // A second change between two flushes gives the read-only card another chance to warn, and
    // gives the last check a sector that was written after the first refused flush.
    memcard_write_sector(1, 101, sector);
    memcard_flush_all();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(fs::is_symlink(dir / "card1.mcd")) << "the link stays a link";
    const auto linked = read_file(dir / "drive" / "real.mcd");
    ASSERT_EQ(linked.size(), MEMCARD_BYTES);
    EXPECT_EQ(linked[100 * 128], 0x42);
    // Both folders are searched, since a temporary could be left beside the link or beside the
    // file it leads to.
    EXPECT_TRUE(writer_temps(dir / "drive").empty());
    EXPECT_TRUE(writer_temps(dir.path).empty());
    EXPECT_EQ(memcard_is_dirty(0), 0);

    EXPECT_EQ(read_file(dir / "card2.mcd"), ro) << "a read-only card is never rewritten";
    EXPECT_EQ(memcard_is_dirty(1), 1);
    EXPECT_NE(err.find("read-only"), std::string::npos) << err;
    // The first and the last match are at the same position only if the text occurs once.
    EXPECT_EQ(err.find("read-only"), err.rfind("read-only")) << "one warning: " << err;
    chmod((dir / "card2.mcd").c_str(), 0644);
    // Nothing is written to the slot again before this flush: the pending sectors must have
    // survived the refused ones. Sector 101 starts at byte 12,928.
    memcard_flush(1);
    EXPECT_EQ(memcard_is_dirty(1), 0);
    EXPECT_EQ(read_file(dir / "card2.mcd")[101 * 128], 0x42);
}

// A card file longer than a card keeps every byte past 131,072 when the
// card is written back.
TEST(Memcard, BytesPastTheCardAreKept) {
    TempDir dir("mc_long");
    auto img = blank_card();
    std::vector<uint8_t> tail(200000);
    // The values step by 7 modulo 256 (1, 8, 15, ...), so neighbours differ and a tail that moved
    // by a few bytes or was filled with a constant fails the comparison.
    for (size_t i = 0; i < tail.size(); ++i) tail[i] = uint8_t(i * 7 + 1);
    img.insert(img.end(), tail.begin(), tail.end());
    write_file(dir / "card1.mcd", img);
    ASSERT_EQ(chmod((dir / "card1.mcd").c_str(), 0640), 0);
    MemcardSlotInit slots[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(dir.path.c_str(), slots);
    ASSERT_EQ(memcard_is_present(0), 1);
    uint8_t sector[128];
    std::memset(sector, 0x42, sizeof(sector));
    // Sector 1023 is the last one, bytes 130,944 to 131,071, right against the tail. A write-back
    // that ran too far would damage the tail's first bytes.
    ASSERT_EQ(memcard_write_sector(0, 1023, sector), 0);
    memcard_flush(0);
    EXPECT_EQ(memcard_is_dirty(0), 0);
    std::copy(sector, sector + 128, img.begin() + 1023 * 128);
    EXPECT_EQ(read_file(dir / "card1.mcd"), img);
    struct stat st;
    ASSERT_EQ(stat((dir / "card1.mcd").c_str(), &st), 0);
    // The permissions have to survive the write-back as well, even if it puts a new file in place
    // of the old one. The mask removes the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A folder whose card names would not fit is refused whole: nothing is
// created under a cut-off name.
TEST(Memcard, TooLongFolderIsRefused) {
    TempDir dir("mc_toolong");
    fs::path deep = dir.path;
    // Six names of 100 characters add 606 characters with their separators. A single name stays
    // short, so it is the total length that is refused.
    for (int i = 0; i < 6; ++i) deep /= std::string(100, char('a' + i));
    const std::string name = deep.string();
    EXPECT_FALSE(memcard_dir_fits(name.c_str()));
    EXPECT_TRUE(memcard_dir_fits(dir.path.c_str()));
    testing::internal::CaptureStderr();
    memcard_init_slots(name.c_str(), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_TRUE(fs::is_empty(dir.path)) << "no folder under a cut-off name";
    // Rebinding has to apply the same length check as the first binding, again before it creates a
    // folder.
    EXPECT_EQ(memcard_rebind_dir(name.c_str()), -1);
    EXPECT_TRUE(fs::is_empty(dir.path));
}

// A card has 1,024 sectors of 128 bytes, so sectors 0 to 1023 and slots 0 and 1 are valid. A
// refused write must also leave the dirty flag alone.
TEST(Memcard, SectorAccessLimits) {
    TempDir dir("mc_limits");
    memcard_init_slots(dir.path.c_str(), nullptr);
    uint8_t buf[128] = {};
    EXPECT_EQ(memcard_write_sector(0, 1024, buf), -1);
    EXPECT_EQ(memcard_write_sector(2, 0, buf), -1);
    EXPECT_EQ(memcard_read_sector(-1, 0, buf), -1);
    EXPECT_EQ(memcard_is_dirty(0), 0);
    uint8_t tail[8];
    // The read is cut at the end of the card: 8 bytes asked for 4 bytes before the end give 4, and
    // a start at the end gives 0.
    EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_BYTES - 4, 8, tail), 4u);
    EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_BYTES, 8, tail), 0u);
}

TEST(Memcard, SummaryAndFolderNames) {
    TempDir dir("mc_summary");
    // Trailing separators are dropped from the folder.
    const std::string sub = (dir / "cards").string() + "\\";
    // The folder does not exist yet, so the binding has to create it. A backslash is an ordinary
    // name character on POSIX systems, so if it were not dropped the folder would be named with it
    // and the checks below would fail.
    memcard_init_slots(sub.c_str(), nullptr);
    ASSERT_TRUE(fs::is_regular_file(dir / "cards" / "card1.mcd"));
    ASSERT_TRUE(fs::is_regular_file(dir / "cards" / "card2.mcd"));

    MemcardSummary s;
    EXPECT_EQ(memcard_summary_path((dir / "cards" / "card1.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.present, 1);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used_blocks, 0);
    EXPECT_EQ(s.block_count, 15);
    EXPECT_EQ(s.bytes_read, MEMCARD_BYTES);
    EXPECT_GT(s.mtime, 0u);

    auto img = blank_card();
    // Directory sector 3 describes the third block, which is index 2 in the zero-based used array.
    img[3 * 128] = 0x51;
    write_file(dir / "used.mcd", img);
    memcard_summary_path((dir / "used.mcd").c_str(), &s);
    EXPECT_EQ(s.used[2], 1);
    EXPECT_EQ(s.used_blocks, 1);
    // s still holds the results of the call before, so present must be cleared explicitly when the
    // file is missing.
    memcard_summary_path((dir / "none.mcd").c_str(), &s);
    EXPECT_EQ(s.present, 0);
    memcard_summary_path((dir / "cards").c_str(), &s);
    EXPECT_EQ(s.present, 0) << "a folder is not a card file";
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
}

// A process killed in the middle of a burst of sector writes leaves a whole
// card image: every sector is either its old or its new contents, and the
// written sectors form a prefix of the burst.
TEST(Memcard, KilledWriterNeverTearsTheCard) {
    TempDir dir("mc_crash");
    memcard_init_slots(dir.path.c_str(), nullptr);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // The child inherits the loaded slots through fork and can write without binding them again.
    // It leaves with _exit so that it never returns into the test runner.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipefd[0]);
        uint8_t sector[128];
        for (uint32_t k = 0; k < 960; ++k) {
            // The fill runs from 1 to 250 and starts again at 1 for k = 250. It never equals 0xFF,
            // the contents of a blank sector, so old and new sectors can be told apart.
            std::memset(sector, int((k % 250) + 1), sizeof(sector));
            memcard_write_sector(0, 64 + (k % 960), sector);
            memcard_flush(0);
            const char note = 'w';
            // The note is sent only after the flush has returned, so 64 notes received mean 64
            // sectors that must be on disk.
            if (k < 64 && write(pipefd[1], &note, 1) != 1) _exit(2);
        }
        // Keeps a child that finished its burst early alive until the signal, so that WIFSIGNALED
        // holds either way.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early makes read return 0 and fails
    // the test instead of blocking it.
    close(pipefd[1]);
    char note;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(read(pipefd[0], &note, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    // The signal takes effect asynchronously. Only after the wait is it certain that the child no
    // longer changes the file.
    waitpid(child, &status, 0);
    close(pipefd[0]);
    EXPECT_TRUE(WIFSIGNALED(status));

    const auto img = read_file(dir / "card1.mcd");
    ASSERT_EQ(img.size(), MEMCARD_BYTES) << "the card file is whole";
    const auto blank = blank_card();
    EXPECT_TRUE(std::equal(img.begin(), img.begin() + 64 * 128, blank.begin())) << "directory block untouched";
    // Looks at the first byte of each sector alone to find the length of the prefix; the loop
    // below then checks whole sectors against that length.
    uint32_t written = 0;
    while (written < 960 && img[(64 + written) * 128] == uint8_t(written % 250 + 1)) ++written;
    EXPECT_GE(written, 64u) << "the flushes reported before the kill are on disk";
    for (uint32_t s = 0; s < 960; ++s) {
        const uint8_t *p = img.data() + (64 + s) * 128;
        const uint8_t want = s < written ? uint8_t(s % 250 + 1) : 0xFF;
        // A torn sector would mix two fills and give a count below 128; a sector written out of
        // order would not be 0xFF behind the prefix.
        ASSERT_EQ(std::count(p, p + 128, want), 128) << "sector " << 64 + s;
    }
}

}  // namespace
