#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "disc/iso_reader.h"
#include "disc_test_util.h"

using namespace disc_test;
using PS1::ISOFileEntry;
using PS1::ISOReader;

namespace {

// The process's data size (heap and private mappings) as the kernel counts
// it for RLIMIT_DATA.
uint64_t data_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
    return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

void put_le32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Byte offset of the root directory's record named `name` in a 2048-byte image.
size_t root_record(const std::vector<uint8_t>& iso, const std::string& name) {
    const size_t root = size_t{le32(iso, 16 * 2048 + 158)} * 2048;
    for (size_t off = root; iso[off] != 0; off += iso[off]) {
        if (iso[off + 32] == name.size() && std::memcmp(&iso[off + 33], name.data(), name.size()) == 0)
            return off;
    }
    return 0;
}

}  // namespace

TEST(Iso9660, PathFormsOnEveryImageKind) {
    const auto iso = read_all(fixture("disc.iso"));
    struct Case {
        const char* path;
        const char* name;  // expected entry name, or nullptr for "not found"
        bool dir;
    } cases[] = {
        {"SYSTEM.CNF", "SYSTEM.CNF", false}, {"system.cnf", "SYSTEM.CNF", false},
        {"/SYSTEM.CNF", "SYSTEM.CNF", false}, {"\\SYSTEM.CNF", "SYSTEM.CNF", false},
        {"DIR/FILE.BIN", "FILE.BIN", false},  {"dir\\file.bin", "FILE.BIN", false},
        {"DIR/SUB", "SUB", true},             {"DIR", "DIR", true},
        {"DIR/SUB/DEEP.TXT", nullptr, false}, {"/DIR/FILE.BIN", nullptr, false},
        {"README.", "README.", false},        {"README", nullptr, false},
        {"NOPE", nullptr, false},             {"", nullptr, false},
    };
    for (const char* image : {"disc.iso", "disc.bin", "disc.cue"}) {
        ISOReader r;
        ASSERT_TRUE(r.Open(fixture(image).string()));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(image) + " " + c.path);
            ISOFileEntry e;
            const bool found = r.FindFile(c.path, e);
            ASSERT_EQ(found, c.name != nullptr);
            if (!found) continue;
            EXPECT_EQ(e.name, c.name);
            EXPECT_EQ(e.is_directory, c.dir);
            if (!c.dir) {
                // The file's bytes are the extent as stored in the image.
                std::vector<uint8_t> data(e.size + 100);
                ASSERT_EQ(r.ReadFile(c.path, data.data(), data.size()), e.size);
                EXPECT_EQ(0, std::memcmp(data.data(), iso.data() + size_t{e.lba} * 2048, e.size));
            }
        }
        std::vector<std::string> root;
        for (const auto& e : r.ListFiles("")) root.push_back(e.name);
        EXPECT_EQ(root, (std::vector<std::string>{"BIG.DAT", "DIR", "README.", "SLUS_000.01", "SYSTEM.CNF"}));
        EXPECT_EQ(r.ListFiles("dir").size(), 2u);
        EXPECT_TRUE(r.ListFiles("DIR/SUB").empty());
    }
}

// The BIOS's look-up, which the boot reader uses: any depth, separators of
// either kind and in runs, a version on any part, names without letter
// case or a trailing dot (the recorded one: a path part keeps its own);
// the entry it finds reads as the extent stored.
TEST(Iso9660, BiosLookUpAtAnyDepth) {
    const auto iso = read_all(fixture("disc.iso"));
    struct Case {
        const char* path;
        const char* name;  // expected entry name, or nullptr for "not found"
    } cases[] = {
        {"SYSTEM.CNF", "SYSTEM.CNF"},          {"\\system.cnf;1", "SYSTEM.CNF"},
        {"DIR/SUB/DEEP.TXT", "DEEP.TXT"},      {"\\dir\\sub\\deep.txt;1", "DEEP.TXT"},
        {"//DIR\\\\SUB/DEEP.TXT", "DEEP.TXT"}, {"DIR;1/SUB/DEEP.TXT", "DEEP.TXT"},
        {"README", "README."},                 {"README.", nullptr},
        {"DIR/SUB", "SUB"},                    {"DIR/SUB/", nullptr},
        {"DIR/SUB/NOPE.TXT", nullptr},         {"SUB/DEEP.TXT", nullptr},
        {"", nullptr},                         {"\\", nullptr},
    };
    for (const char* image : {"disc.iso", "disc.bin", "disc.cue"}) {
        ISOReader r;
        ASSERT_TRUE(r.Open(fixture(image).string()));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(image) + " " + c.path);
            ISOFileEntry e;
            const bool found = r.FindPath(c.path, e);
            ASSERT_EQ(found, c.name != nullptr);
            if (!found) continue;
            EXPECT_EQ(e.name, c.name);
            if (e.is_directory) continue;
            std::vector<uint8_t> data(e.size + 100);
            ASSERT_EQ(r.ReadEntry(e, data.data(), data.size()), e.size);
            EXPECT_EQ(0, std::memcmp(data.data(), iso.data() + size_t{e.lba} * 2048, e.size));
        }
    }
}

TEST(Iso9660, ReadFileLimits) {
    ISOReader r;
    ASSERT_TRUE(r.Open(fixture("disc.bin").string()));
    ISOFileEntry e;
    ASSERT_TRUE(r.FindFile("BIG.DAT", e));
    EXPECT_EQ(e.size, 40u * 2048 + 123);
    std::vector<uint8_t> buf(e.size + 4096, 0xEE);
    EXPECT_EQ(r.ReadFile("BIG.DAT", buf.data(), 0), 0u);
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(r.ReadFile("BIG.DAT", buf.data(), 2049), 2049u);
    EXPECT_EQ(buf[2049], 0xEE);  // nothing past max is written
    EXPECT_EQ(r.ReadFile("BIG.DAT", buf.data(), buf.size()), e.size);
    EXPECT_EQ(r.ReadFile("BIG.DAT", nullptr, 10), 0u);
    EXPECT_EQ(r.GetFileSize("big.dat"), e.size);
    EXPECT_EQ(r.GetRootDirectory() >> 32, 2048u);
}

// Hostile directory data: sizes from the disc are bounded before anything is
// allocated, and a directory that points back at the root does not loop.
TEST(Iso9660, HostileDirectories) {
    const auto original = read_all(fixture("disc.iso"));
    const size_t dir_rec = root_record(original, "DIR");
    ASSERT_NE(dir_rec, 0u);
    const uint32_t root_lba = le32(original, 16 * 2048 + 158);
    TempDir tmp;

    struct Case {
        const char* what;
        void (*patch)(std::vector<uint8_t>&, size_t dir_rec, uint32_t root_lba);
        size_t root_entries;
        int dir_entries;  // ListFiles("DIR"); -1: same as the root
    } cases[] = {
        {"root size of 4 GiB", [](auto& b, size_t, uint32_t) { put_le32(b, 16 * 2048 + 166, 0xFFFFFFFFu); }, 0, 0},
        {"root size just past the image",
         [](auto& b, size_t, uint32_t lba) { put_le32(b, 16 * 2048 + 166, static_cast<uint32_t>(b.size() - size_t{lba} * 2048 + 1)); },
         0, 0},
        {"root at an LBA past the image", [](auto& b, size_t, uint32_t) { put_le32(b, 16 * 2048 + 158, 0xFFFFFFF0u); }, 0, 0},
        {"directory size of 4 GiB", [](auto& b, size_t rec, uint32_t) { put_le32(b, rec + 10, 0xFFFFFFFFu); }, 5, 0},
        {"directory extent at LBA 2^32-1", [](auto& b, size_t rec, uint32_t) { put_le32(b, rec + 2, 0xFFFFFFFFu); }, 5, 0},
        {"directory looping back to the root",
         [](auto& b, size_t rec, uint32_t lba) { put_le32(b, rec + 2, lba); }, 5, -1},
        {"identifier length running past the buffer",
         [](auto& b, size_t rec, uint32_t) { b[rec + 32] = 255; }, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = original;
        c.patch(image, dir_rec, root_lba);
        write_all(tmp / "h.iso", image);
        ISOReader r;
        ASSERT_TRUE(r.Open((tmp / "h.iso").string()));
        const auto root = r.ListFiles("");
        EXPECT_EQ(root.size(), c.root_entries);
        const auto dir = r.ListFiles("DIR");
        if (c.dir_entries < 0) EXPECT_EQ(dir.size(), root.size());
        else EXPECT_EQ(dir.size(), static_cast<size_t>(c.dir_entries));
        ISOFileEntry e;
        r.FindFile("DIR/FILE.BIN", e);
        uint8_t buf[64];
        r.ReadFile("DIR/SUB", buf, sizeof buf);
        EXPECT_TRUE(r.ListFilesByLBA(root_lba, 0xFFFFFFFFu).empty());
    }
}

// A cue sheet's gaps can make the disc as long as they like; a directory
// size taken from the disc is not trusted against that count: the listing
// only holds the sectors that carry records (no 4 GiB allocation).
TEST(Iso9660, GapInflatedDirectoryBound) {
    auto image = read_all(fixture("disc.iso"));
    image.resize(30 * 2048);  // a short image that still holds the volume and root
    put_le32(image, 16 * 2048 + 166, 0xFFFFF000u);
    TempDir tmp;
    write_all(tmp / "h.iso", image);
    write_text(tmp / "h.cue", "FILE \"h.iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nPOSTGAP 400000:00:00\n");
    // Listed in a child whose heap may not grow by more than 256 MiB: a
    // listing that trusted the count would need 4 GiB.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ISOReader r;
        if (!r.Open((tmp / "h.cue").string())) _exit(2);
        if (uint64_t{r.GetSectorCount()} <= uint64_t{0xFFFFF000u} / 2048) _exit(3);  // the gap inflates the count
        struct rlimit lim;
        getrlimit(RLIMIT_DATA, &lim);
        lim.rlim_cur = data_bytes() + (256u << 20);
        if (setrlimit(RLIMIT_DATA, &lim) != 0) _exit(4);
        const auto root = r.ListFiles("");
        ISOFileEntry e;
        _exit(root.size() >= 5 && root.size() < 30 * 2048 / 34 && r.FindFile("DIR", e) ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(Iso9660, NoVolumeDescriptor) {
    TempDir tmp;
    auto image = read_all(fixture("disc.iso"));
    image[16 * 2048 + 1] = 'X';
    write_all(tmp / "novd.iso", image);
    ISOReader r;
    ASSERT_TRUE(r.Open((tmp / "novd.iso").string()));
    EXPECT_EQ(r.GetVolumeID(), "");
    EXPECT_EQ(r.GetRootDirectory(), 0u);
    ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));
    EXPECT_TRUE(r.ListFiles("").empty());
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer, an allocation sized by an unchecked directory
// length (up to 4 GiB) aborts the test instead of passing unnoticed.
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=512";
}
#endif
