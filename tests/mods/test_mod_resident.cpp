// Disc files as the game sees them and resident packs, on discs made by
// tools/mkdisc (raw Mode 2) and genisoimage (plain 2048-byte sectors): path
// lookups, reads, plan writes on a file and on a directory record, a guard
// failure; packs prepared through a committed plan by a plug-in and read
// back by an independent Python reader; one corruption per acceptance
// check; pruning; the queries, the event ring and the reports.
#include <chrono>
#include <cstring>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "disc/iso_reader.h"
#include "machine/memory.h"
#include "machine/psx_sha256.h"
#include "mod_runtime_fixture.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_registry.h"
#include "mods/mod_resident.h"
#include "mods/mod_resident_pack.h"
#include "runtime/psx_runtime_deps.h"
#include "tests/support/machine_boot.h"
#include "tests/support/read_file.h"

using namespace KorvantelV4;
using namespace modtest;
namespace fs = std::filesystem;

namespace {

// Byte i is seed + 13 * i + i / 256, cut to 8 bits. The last term makes neighbouring 256-byte
// blocks differ, so data read from a wrong offset shows up: with seed 1, byte 0 is 1 and byte 256
// is 2.
std::string pattern(size_t n, uint8_t seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (char)(seed + i * 13 + (i >> 8));
    return s;
}

// Neither length is a multiple of 2048. Both 5000 and 4097 bytes take three sectors, or 6144
// stored bytes, so a file's length and its stored size can be told apart.
const std::string kName = pattern(5000, 1), kTwin = pattern(4097, 7);

std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Gives 64 lowercase digits. Each snprintf writes two digits and a terminator that the next one
// overwrites, and the last terminator lands in h[64].
std::string sha_hex(const uint8_t *data, size_t size)
{
    uint8_t d[32];
    psx_sha256_compute(data, size, d);
    char h[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(h + 2 * i, 3, "%02x", d[i]);
    return h;
}

// A plug-in is registered as a plain function, which cannot carry captures. run_activation
// forwards to this object instead, so a test can put a capturing lambda here.
std::function<void()> g_activation;
void run_activation()
{
    if (g_activation)
        g_activation();
}

// Each test gets a fresh folder with the same files as a raw image and as a plain ISO, and one
// registered plug-in. install() then mounts an image together with a plan.
class Resident : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_disc_runtime();
        // The environment belongs to the whole process, so a cache folder set by one test would
        // otherwise still be in force in the next.
        unsetenv("PSX_RESIDENT_CACHE");
        mod_clear_plugins_for_tests();
        // This id has to match the plug-in entry that install() puts in its plans, or activation
        // would not reach run_activation.
        ASSERT_EQ(psx_mod_register_activation_plugin("t.resident", run_activation), 1);
        ASSERT_TRUE(make_disc(dir / "game.bin",
                              {{"NAME.BIN", kName},
                               {"SMALL.TXT", "x"},
                               {"DIR/SUB.TXT", "sub"},
                               {"ONE.BIN", kTwin},
                               {"TWO.BIN", kTwin}}));
        // Builds the ISO from the game-root tree, so it has to come after make_disc. Both images
        // then hold the same files.
        ASSERT_EQ(run("genisoimage -quiet -o " + quoted(dir / "game.iso") + " " + quoted(dir / "game-root")), 0);
        cue = dir / "game.cue";
    }
    void TearDown() override
    {
        reset_disc_runtime();
        unsetenv("PSX_RESIDENT_CACHE");
        // The stored lambda captures locals of the finished test by reference and must not be
        // called again.
        g_activation = nullptr;
    }
    // A committed plan with these disc writes (fingerprint fp) on the disc.
    void install(std::vector<ModResolution::Write> writes, const std::string &fp = "cafe",
                 const fs::path &disc = fs::path())
    {
        RuntimeMods &m = RuntimeMods::state();
        ModResolution plan;
        plan.ok = true;
        // The fingerprint also decides about caching: the tests that pass an empty one get packs
        // that are prepared but not written to the cache.
        plan.fingerprint = fp;
        plan.writes = std::move(writes);
        plan.plugins.push_back(ModResolution::Plugin{"t.resident", "pkg", "f", false, false});
        std::string error;
        ASSERT_TRUE(install_plan(m, std::move(plan), false, false, &error)) << error;
        m.initialized = true;
        // A test may call install() several times, so a guard failure under the previous plan is
        // cleared before the new one is used.
        m.disc_guard_failed = false;
        m.disc_path = disc.empty() ? cue : disc;
    }
    // Builds a write addressed in user data, counting 2048 bytes per sector: byte 10 of sector 30
    // is 30 * 2048 + 10 = 61450. guard holds the bytes that must be on the disc for the
    // replacement to be applied.
    static ModResolution::Write user_write(uint64_t address, std::vector<uint8_t> guard, std::vector<uint8_t> with)
    {
        ModResolution::Write w;
        w.target = ModPatchTarget::disc_user;
        w.address = address;
        w.expected = std::move(guard);
        w.replacement = std::move(with);
        w.package = "pkg";
        w.feature = "f";
        return w;
    }
    TempDir dir;
    fs::path cue;
};

// Turns a failed lookup into 0, which no file can have as its sector because an ISO 9660 volume
// starts with 16 reserved sectors. The outputs begin at 7, so a lookup that leaves them alone
// cannot pass for one that cleared them.
uint32_t extent(const char *path, uint32_t *size = nullptr)
{
    uint32_t lba = 7, n = 7;
    const int ok = psx_mod_disc_file_extent(path, &lba, &n);
    if (size)
        *size = n;
    return ok ? lba : 0;
}

// ---- The effective view ------------------------------------------------------------

TEST_F(Resident, PathsSizesAndReadsOnRawAndPlainImages)
{
    for (const fs::path &disc : {cue, dir / "game.iso"}) {
        SCOPED_TRACE(disc.filename().string());
        install({}, "cafe", disc);
        uint32_t size = 0;
        // Case, backslashes, and leading or doubled separators make no difference to a lookup.
        EXPECT_NE(extent("\\name.bin", &size), 0u);
        EXPECT_EQ(size, 5000u);
        EXPECT_EQ(extent("//dir//sub.txt", &size) != 0, true);
        EXPECT_EQ(size, 3u);
        // Paths that must miss: one with a version suffix, a file used as a folder, a folder
        // itself, an unknown name, an empty path, and "DI", which is merely the beginning of
        // "DIR".
        struct Miss {
            const char *path;
        } misses[] = {{"NAME.BIN;1"}, {"NAME.BIN/X"}, {"DIR"}, {"NOPE.BIN"}, {""}, {"DI"}};
        for (const Miss &m : misses) {
            // Both outputs start at 1, which shows that a miss sets them to 0.
            uint32_t lba = 1, n = 1;
            EXPECT_EQ(psx_mod_disc_file_extent(m.path, &lba, &n), 0) << m.path;
            EXPECT_EQ(lba, 0u);
            EXPECT_EQ(n, 0u);
        }

        // A null buffer with capacity 0 asks for the size only.
        EXPECT_EQ(psx_mod_read_disc_file("name.bin", nullptr, 0, &size), 1);
        EXPECT_EQ(size, 5000u);
        std::vector<uint8_t> buf(5000);
        // One byte short fails as a whole, and the reported size is 0 instead of the size needed.
        // A null buffer with a capacity, or a null size pointer, fails too.
        EXPECT_EQ(psx_mod_read_disc_file("name.bin", buf.data(), 4999, &size), 0);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(psx_mod_read_disc_file("name.bin", nullptr, 1, &size), 0);
        EXPECT_EQ(psx_mod_read_disc_file("name.bin", buf.data(), 5000, nullptr), 0);
        ASSERT_EQ(psx_mod_read_disc_file("name.bin", buf.data(), 5000, &size), 1);
        EXPECT_EQ(buf, bytes(kName));

        std::vector<uint8_t> out;
        uint32_t lba = 0;
        std::string error;
        // Whole sectors are returned, so 5000 bytes become 3 * 2048 = 6144, while size still
        // reports 5000.
        ASSERT_TRUE(mod_runtime_read_disc_file_sectors("NAME.BIN", 0, out, lba, size, &error)) << error;
        EXPECT_EQ(out.size(), 6144u);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5000), bytes(kName));
        EXPECT_EQ(lba, extent("NAME.BIN"));
        // The second argument is the largest size accepted, and the 0 passed above set no limit.
        // With 4999 the 5000-byte file is refused.
        EXPECT_FALSE(mod_runtime_read_disc_file_sectors("NAME.BIN", 4999, out, lba, size, &error));
        EXPECT_EQ(error, "NAME.BIN: unsupported size 5000");
        // out still held the sectors of the successful read, so this shows that a failure empties
        // it.
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DIR", 0, out, lba, size, &error));
        EXPECT_EQ(error, "DIR: not found on the disc");
    }
    reset_disc_runtime();
    std::vector<uint8_t> out;
    uint32_t lba = 0, size = 0;
    std::string error;
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("NAME.BIN", 0, out, lba, size, &error));
    EXPECT_EQ(error, "NAME.BIN: no disc mounted");
    // The path is set directly, without a plan, to reach the open error and not the "no disc
    // mounted" one.
    RuntimeMods::state().disc_path = dir / "missing.cue";
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("NAME.BIN", 0, out, lba, size, &error));
    EXPECT_EQ(error, "NAME.BIN: cannot open disc");
}

TEST_F(Resident, PlanWritesReachFileBytesAndDirectoryRecordsAndAGuardFailureEndsEveryRead)
{
    install({});
    // Taken before any write is installed, because the address of the first write is computed from
    // it.
    const uint32_t name_lba = extent("NAME.BIN");
    ASSERT_NE(name_lba, 0u);
    // The root directory sector holding SMALL.TXT's record.
    PS1::ISOReader iso;
    // This reader opens the image itself, so it supplies the unpatched directory sector and the
    // exact place of the name in it.
    ASSERT_TRUE(iso.Open(cue.string()));
    const uint32_t root = (uint32_t)iso.GetRootDirectory();
    uint8_t sector[2048];
    ASSERT_TRUE(iso.ReadSector(root, sector));
    const std::string rec(reinterpret_cast<char *>(sector), 2048);
    const size_t at = rec.find("SMALL.TXT");
    ASSERT_NE(at, std::string::npos);

    // The first write changes bytes 10 and 11 of the file's contents. The second renames a file
    // inside its directory record, and "LARGE" is as long as "SMALL", so the record's length
    // fields remain right.
    install({user_write((uint64_t)name_lba * 2048 + 10, {bytes(kName)[10], bytes(kName)[11]}, {'O', 'K'}),
             user_write((uint64_t)root * 2048 + at, bytes("SMALL"), bytes("LARGE"))});
    std::vector<uint8_t> buf(5000);
    uint32_t size = 0;
    ASSERT_EQ(psx_mod_read_disc_file("NAME.BIN", buf.data(), 5000, &size), 1);
    EXPECT_EQ(buf[10], 'O');
    EXPECT_EQ(buf[11], 'K');
    // The byte just after the write must be unchanged.
    EXPECT_EQ(buf[12], bytes(kName)[12]);
    EXPECT_NE(extent("large.txt"), 0u) << "the patched record is followed";
    EXPECT_EQ(extent("small.txt"), 0u);

    // A guard failure on the volume descriptor: every lookup fails from then on.
    install({user_write(16 * 2048 + 1, bytes("XXXXX"), bytes("CD001"))});
    std::vector<uint8_t> out;
    uint32_t lba = 0;
    std::string error;
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("NAME.BIN", 0, out, lba, size, &error));
    // The caller sees an ordinary miss. The guard failure itself shows in the flag checked next.
    EXPECT_EQ(error, "NAME.BIN: not found on the disc");
    EXPECT_TRUE(RuntimeMods::state().disc_guard_failed);
    EXPECT_EQ(psx_mod_read_disc_file("SMALL.TXT", nullptr, 0, &size), 0);
}

// ---- Packs -------------------------------------------------------------------------

// Derive: for file 0 a tagged 3-byte blob and an empty one, for file 1 a
// copy of file 0's stored bytes (shared with it).
int derive_blobs(PSXResidentSink *sink, uint32_t file, const uint8_t *data, uint32_t size, int, void *)
{
    // Static because the bytes of file 0 are needed again in the later call for file 1. This
    // relies on file 0 being derived first.
    static std::vector<uint8_t> first;
    if (file == 0) {
        // size is the stored size here, 6144 for NAME.BIN, so the copy emitted for file 1 matches
        // the whole stored blob, padding included, and can share it.
        first.assign(data, data + size);
        const uint8_t tag[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        const uint8_t three[3] = {'a', 'b', 'c'};
        // A null tag is stored as 16 zero bytes, and a null pointer is accepted for a blob of size
        // 0.
        return psx_resident_emit(sink, 0, 7, tag, three, 3) && psx_resident_emit(sink, 0, 8, nullptr, nullptr, 0);
    }
    if (file == 1)
        return psx_resident_emit(sink, 1, 9, nullptr, first.data(), (uint32_t)first.size());
    // A non-zero result means success, even when nothing was emitted for the file.
    return 1;
}

// Owns the file list that spec.files points into. Entries may be edited in place, but growing the
// vector or copying the object would leave the pointer aimed at the wrong storage, so pass it by
// reference.
struct PackSpec {
    std::vector<PSXResidentFile> files;
    PSXResidentSpec spec{};
    std::string name_sha;
    PackSpec(const char *title, const char *format, PSXResidentDerive derive = derive_blobs)
    {
        // The second value is the expected size. ONE.BIN and TWO.BIN hold 4097 bytes and give 0,
        // which prepare accepts.
        files = {{"NAME.BIN", 5000, nullptr}, {"ONE.BIN", 0, nullptr}, {"TWO.BIN", 0, nullptr}};
        spec.struct_size = sizeof spec;
        spec.title = title;
        spec.format = format;
        spec.file_count = (uint32_t)files.size();
        spec.derive = derive;
        spec.files = files.data();
    }
    // Lets &spec be handed straight to the C functions. As a result & never gives the address of
    // the PackSpec itself.
    PSXResidentSpec *operator&() { return &spec; }
};

std::string status_json()
{
    std::vector<char> b(1 << 16);
    EXPECT_EQ(psx_resident_status_json(b.data(), (uint32_t)b.size()), 1);
    return b.data();
}

// The pack file as an independent reader sees it: counts, records, digest
// checks, alignment and size, one line.
std::string python_read(const fs::path &pack)
{
    // The layout is a 64-byte header, then file records of 20 bytes, derived records of 28 and
    // blob records of 48, then a 32-byte digest of all that, then the blob area. With 3 files, 3
    // derived entries and 4 blobs the tables end at 64 + 60 + 84 + 192 = 400 and the area starts
    // at 432.
    const char *script = R"PY(
import hashlib, struct, sys
d = open(sys.argv[1], 'rb').read()
magic, ver, F, D, B = struct.unpack_from('<8sIIII', d, 0)
L, = struct.unpack_from('<Q', d, 56)
assert magic == b'PSXRES01' and ver == 1
t = 64 + 20*F + 28*D + 48*B
assert hashlib.sha256(d[:t]).digest() == d[t:t+32], 'table digest'
assert len(d) == t + 32 + L, 'size'
area = d[t+32:]
blobs = []
for i in range(B):
    off, size, res = struct.unpack_from('<QII', d, 64 + 20*F + 28*D + 48*i)
    assert off % 16 == 0 and res == 0
    assert hashlib.sha256(area[off:off+size]).digest() == d[64 + 20*F + 28*D + 48*i + 16:][:32]
    blobs.append((off, size))
assert blobs[-1][0] + blobs[-1][1] == L
files = [struct.unpack_from('<IIIII', d, 64 + 20*i) for i in range(F)]
der = [struct.unpack_from('<II16sI', d, 64 + 20*F + 28*i) for i in range(D)]
print('F=%d D=%d B=%d L=%d' % (F, D, B, L))
for lba, n, stored, stock, blob in files:
    print('file bytes=%d stored=%d stock=%d blob=%d' % (n, stored, stock, blob))
for f, kind, tag, blob in der:
    print('derived file=%d kind=%d tag=%s blob=%d size=%d' % (f, kind, tag.hex(), blob, blobs[blob][1]))
)PY";
    // The script is written into the pack's own folder, so a test that counts the files there has
    // to do so before calling this.
    write_text(pack.parent_path() / "read_pack.py", script);
    std::string out;
    // Error output is joined to the result, so a failed assert in the script appears in the text
    // that the test compares.
    run(std::string(KV_PYTHON) + " " + quoted(pack.parent_path() / "read_pack.py") + " " + quoted(pack) + " 2>&1",
        &out);
    return out;
}

TEST_F(Resident, APlugInPreparesThroughThePlanThenTheCacheIsVerified)
{
    setenv("PSX_RESIDENT_CACHE", (dir / "cache").c_str(), 1);
    install({});
    PackSpec spec("Game", "files");
    PSXResidentPack *pack = nullptr;
    // prepare runs from inside the plug-in, as it would in use, and leaves its result in the local
    // variable.
    g_activation = [&] { pack = psx_resident_prepare(&spec); };
    // The counters keep running from test to test, so differences are compared and not absolute
    // values.
    const uint64_t prepared0 = counter_value("resident.prepared"), verified0 = counter_value("resident.verified");
    mod_runtime_activate_plugins();
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(counter_value("resident.prepared"), prepared0 + 1);
    const std::string status = status_json();
    EXPECT_NE(status.find("{\"title\":\"Game\",\"format\":\"files\",\"state\":\"prepared\",\"error\":\"\",\"path\":\""),
              std::string::npos)
        << status;
    std::vector<fs::path> packs;
    for (const auto &e : fs::directory_iterator(dir / "cache" / "Game"))
        packs.push_back(e.path());
    ASSERT_EQ(packs.size(), 1u);
    const std::string name = packs[0].filename().string();
    // The name is "files-" with 6 characters, 32 hex digits and ".pack" with 5, so 43 in all. The
    // first character that is no hex digit must be the dot at 6 + 32 = 38.
    ASSERT_EQ(name.size(), 6u + 32 + 5) << name;
    EXPECT_EQ(name.rfind("files-", 0), 0u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 6), 38u) << name;
    EXPECT_NE(status.find(packs[0].string()), std::string::npos);

    // Blobs: NAME (6144), the tagged 3 bytes, the empty one, the twin
    // (6144, both twins); the derived copy of NAME shares NAME's blob.
    EXPECT_EQ(python_read(packs[0]), "F=3 D=3 B=4 L=" + std::to_string(6160 + 6144) +
                                         "\n"
                                         "file bytes=5000 stored=6144 stock=0 blob=0\n"
                                         "file bytes=4097 stored=6144 stock=0 blob=3\n"
                                         "file bytes=4097 stored=6144 stock=0 blob=3\n"
                                         "derived file=0 kind=7 tag=0102030405060708090a0b0c0d0e0f10 blob=1 size=3\n"
                                         "derived file=0 kind=8 tag=00000000000000000000000000000000 blob=2 size=0\n"
                                         "derived file=1 kind=9 tag=00000000000000000000000000000000 blob=0 size=6144\n");
    uint32_t n = 0, stored = 0;
    const uint8_t *name_bytes = psx_resident_file(pack, 0, &n, &stored);
    ASSERT_NE(name_bytes, nullptr);
    // n is the file's own length, 5000, without the padding that the stored 6144 bytes include.
    EXPECT_EQ(std::vector<uint8_t>(name_bytes, name_bytes + n), bytes(kName));
    // No entry gave an expected digest, so none can be recognised as stock. All three count as
    // modified although the plan changes nothing.
    EXPECT_EQ(psx_resident_modified_files(pack), 3u);

    // Again: loaded from the cache file and confirmed against the disc.
    mod_runtime_activate_plugins();
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(counter_value("resident.verified"), verified0 + 1);
    EXPECT_NE(status_json().find("\"state\":\"verified\""), std::string::npos);
    EXPECT_EQ(psx_resident_derived_count(pack), 3u);
    // The outputs start with values other than the expected ones, so a call that did not fill them
    // would be noticed.
    uint32_t file = 9, kind = 0, size = 1;
    uint8_t tag[16] = {};
    const uint8_t *three = psx_resident_derived(pack, 0, &file, &kind, tag, &size);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(three), size), "abc");
    EXPECT_EQ(file, 0u);
    EXPECT_EQ(kind, 7u);
    EXPECT_EQ(tag[15], 16);
}

TEST_F(Resident, StockCopiesModeOneAndDeriveFailures)
{
    install({}, "");
    // Without a plan nothing is cached.
    std::vector<uint8_t> out;
    uint32_t lba = 0, size = 0;
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("NAME.BIN", 0, out, lba, size, nullptr));
    // The digest is taken over the padded 6144 bytes that the sector read returned, and prepare
    // compares expected digests with those same bytes. One taken over the 5000 file bytes would
    // not match.
    const std::string name_sha = sha_hex(out.data(), out.size());
    PackSpec spec("Stock", "s", nullptr);
    spec.files[0].expected_sha256 = name_sha.c_str();
    spec.files[1].expected_sha256 = name_sha.c_str();  // not ONE.BIN's
    PSXResidentPack *pack = psx_resident_prepare(&spec);
    ASSERT_NE(pack, nullptr);
    // In mode 0 a digest that does not match only means that the file is not marked as stock. The
    // two modified files are ONE.BIN, which has a wrong digest, and TWO.BIN, which has none.
    EXPECT_EQ(psx_resident_file_stock(pack, 0), 1u);
    EXPECT_EQ(psx_resident_file_stock(pack, 1), 0u);
    EXPECT_EQ(psx_resident_modified_files(pack), 2u);
    EXPECT_NE(status_json().find("\"title\":\"Stock\",\"format\":\"s\",\"state\":\"prepared (uncached: no mod plan)\""),
              std::string::npos);

    // Each row changes the spec or the derive function, and names the exact error that the status
    // must then report.
    struct Case {
        std::function<void(PackSpec &)> change;
        PSXResidentDerive derive;
        const char *error;
    } cases[] = {
        {[](PackSpec &s) { s.spec.mode = 1; }, nullptr, "ONE.BIN: differs from the original disc"},
        {[&](PackSpec &s) {
             // Mode 1 turns a difference from the expected file into a failure. NAME.BIN is
             // reported and not ONE.BIN, although ONE.BIN has a wrong digest too, because files
             // are checked in order.
             s.spec.mode = 1;
             s.files[0].expected_sha256 = name_sha.c_str();
             s.files[0].expected_size = 4999;  // the size differs: no digest taken
         },
         nullptr, "NAME.BIN: differs from the original disc"},
        {nullptr, [](PSXResidentSink *, uint32_t, const uint8_t *, uint32_t, int, void *) { return 0; },
         "NAME.BIN: derive failed"},
        {nullptr,
         [](PSXResidentSink *sink, uint32_t file, const uint8_t *d, uint32_t, int, void *) {
             if (file != 1)
                 return 1;
             // With three files the valid indexes are 0 to 2. The next call pairs a null pointer
             // with size 1, which is refused as well.
             EXPECT_EQ(psx_resident_emit(sink, 3, 0, nullptr, d, 1), 0) << "file_count is out of range";
             EXPECT_EQ(psx_resident_emit(sink, 0, 0, nullptr, nullptr, 1), 0);
             // File 2 exists, but this call is for file 1, and a derived blob has to belong to the
             // file being derived. The error names that file, ONE.BIN.
             return psx_resident_emit(sink, 2, 0, nullptr, d, 1);
         },
         "ONE.BIN: derived blob names another file"},
        {[](PackSpec &s) { s.files[2].path = "NOPE.BIN"; }, nullptr, "NOPE.BIN: not found on the disc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        PackSpec s("Stock", "s", c.derive);
        // Set before the row's own change, so that a row can override it. This digest belongs to
        // NAME.BIN, which is what makes mode 1 fail on ONE.BIN in the first row.
        s.files[1].expected_sha256 = name_sha.c_str();
        if (c.change)
            c.change(s);
        const uint64_t failed0 = counter_value("resident.prepare_failed");
        EXPECT_EQ(psx_resident_prepare(&s), nullptr);
        EXPECT_EQ(counter_value("resident.prepare_failed"), failed0 + 1);
        const std::string st = status_json();
        EXPECT_NE(st.find(std::string("\"state\":\"failed\",\"error\":\"") + c.error + "\""), std::string::npos) << st;
    }
    // A requested file without a digest never fails mode 1.
    PackSpec plain("Stock", "s", nullptr);
    plain.spec.mode = 1;
    EXPECT_NE(psx_resident_prepare(&plain), nullptr);
}

TEST_F(Resident, InvalidSpecsAndWhereThePackLives)
{
    install({});
    // One digit short of a SHA-256 text.
    const std::string d63(63, 'a');
    struct Case {
        std::function<void(PackSpec &)> change;
    } cases[] = {
        {[](PackSpec &s) { s.spec.struct_size = 71; }}, {[](PackSpec &s) { s.spec.format = ""; }},
        {[](PackSpec &s) { s.spec.format = "a b"; }},   {[](PackSpec &s) { s.spec.title = "a.b"; }},
        {[](PackSpec &s) { s.spec.mode = 2; }},         {[&](PackSpec &s) { s.files[0].expected_sha256 = d63.c_str(); }},
        {[](PackSpec &s) { s.spec.file_count = 0; }},   {[](PackSpec &s) { s.files[1].path = ""; }},
    };
    const uint64_t invalid0 = counter_value("resident.invalid_spec");
    // Kept to show that a spec refused at the door leaves no trace in the report, unlike a failed
    // prepare, which records its error.
    const std::string before = status_json();
    for (const Case &c : cases) {
        PackSpec s("Bad", "b", nullptr);
        c.change(s);
        EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    }
    EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
    // Eight rows and the null pointer make nine.
    EXPECT_EQ(counter_value("resident.invalid_spec"), invalid0 + std::size(cases) + 1);
    EXPECT_EQ(status_json(), before) << "no record made or changed";

    // PSX_RESIDENT_CACHE empty: the cache base (LOCALAPPDATA first) with the
    // title and "seamless".
    const char *local = std::getenv("LOCALAPPDATA");
    // Copied into a string because the setenv calls below may invalidate the pointer that getenv
    // returned.
    const std::string saved = local ? local : "";
    setenv("PSX_RESIDENT_CACHE", "", 1);
    setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
    PackSpec s("Ga\"me\n", "where", nullptr);
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    size_t packs = 0;
    for (const auto &e : fs::directory_iterator(dir / "local" / "Ga\"me\n" / "seamless")) {
        EXPECT_EQ(e.path().extension(), ".pack");
        ++packs;
    }
    EXPECT_EQ(packs, 1u);
    EXPECT_NE(status_json().find("{\"title\":\"Ga\\\"me\\u000a\",\"format\":\"where\",\"state\":\"prepared\""),
              std::string::npos)
        << status_json();
    // TearDown does not touch this variable, so the test puts it back itself.
    if (local)
        setenv("LOCALAPPDATA", saved.c_str(), 1);
    else
        unsetenv("LOCALAPPDATA");

    // A cache folder that cannot be made: the pack is kept in memory.
    write_text(dir / "blocked", "a file");
    // The path names an ordinary file, so no folder can be created below it. prepare still returns
    // a pack and counts the failed write.
    setenv("PSX_RESIDENT_CACHE", (dir / "blocked").c_str(), 1);
    const uint64_t failed0 = counter_value("resident.cache_write_failed");
    PackSpec m("Mem", "m", nullptr);
    EXPECT_NE(psx_resident_prepare(&m), nullptr);
    EXPECT_EQ(counter_value("resident.cache_write_failed"), failed0 + 1);
    // The match stops at the colon, since the reason that follows is not part of the check.
    EXPECT_NE(status_json().find("\"title\":\"Mem\",\"format\":\"m\",\"state\":\"prepared (memory only: "),
              std::string::npos);
}

// ---- Acceptance checks ---------------------------------------------------------------

uint32_t rd32(const std::vector<uint8_t> &f, size_t at)
{
    // memcpy, because an offset in the file need not be aligned for a uint32_t. The value is read
    // in the host's byte order, so this fits the little-endian fields on a little-endian host.
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}
void wr32(std::vector<uint8_t> &f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); }

// The table digest made right again after a record was changed.
void reseal(std::vector<uint8_t> &f)
{
    // The counts at 12, 16 and 20 give the end of the tables, where the digest is stored. It
    // covers the header and the records but not the blob area, so changed blob data needs no
    // resealing.
    const size_t t = 64 + 20 * rd32(f, 12) + 28 * rd32(f, 16) + 48 * rd32(f, 20);
    psx_sha256_compute(f.data(), t, f.data() + t);
}

TEST_F(Resident, EachAcceptanceCheckRejectsAndRebuilds)
{
    setenv("PSX_RESIDENT_CACHE", (dir / "cache").c_str(), 1);
    install({});
    PackSpec spec("Check", "c");
    ASSERT_NE(psx_resident_prepare(&spec), nullptr);
    fs::path path;
    // The cache folder holds just the one pack, so the loop ends with its path.
    for (const auto &e : fs::directory_iterator(dir / "cache" / "Check"))
        path = e.path();
    const std::vector<uint8_t> good = ::read_file(path.string());
    const size_t F = 3, D = 3, B = 4, tables = 64 + 20 * F + 28 * D + 48 * B;
    ASSERT_EQ(rd32(good, 12), F);
    const size_t area = tables + 32;
    // Each row damages one thing in a good pack. Rows aimed at a check that comes after the table
    // digest reseal the file, since otherwise the digest would reject it first and the intended
    // check would never run.
    struct Case {
        const char *check;
        std::function<void(std::vector<uint8_t> &)> change;
        bool rejected;
    } cases[] = {
        {"1 too small", [](std::vector<uint8_t> &f) { f.resize(63); }, true},
        {"1 too large", nullptr, true},
        {"3 magic", [](std::vector<uint8_t> &f) { f[0] ^= 1; }, true},
        {"4 version", [](std::vector<uint8_t> &f) { f[8] = 2; }, true},
        {"5 file count", [](std::vector<uint8_t> &f) { wr32(f, 12, 2); }, true},
        {"6 key", [](std::vector<uint8_t> &f) { f[24 + 31] ^= 0x80; }, true},
        {"7 size", [](std::vector<uint8_t> &f) { f.push_back(0); }, true},
        {"9 record", [](std::vector<uint8_t> &f) { f[64 + 3] ^= 1; }, true},
        {"10 blob offset",
         [&](std::vector<uint8_t> &f) {
             // Blob 3 is the twin, the last one. The blob area is 6160 + 6144 = 12304 bytes long,
             // so the new offset, 12305, lies beyond its end. Only the low half of the 8-byte
             // offset is written, as the high half is already 0.
             wr32(f, 64 + 20 * F + 28 * D + 48 * 3, (uint32_t)(f.size() - area) + 1);
             reseal(f);
         },
         true},
        {"11 stored bytes",
         [&](std::vector<uint8_t> &f) {
             // Sets the stored size of file 0 to 4096, which neither holds its 5000 bytes nor
             // agrees with its 6144-byte blob.
             wr32(f, 64 + 8, 4096);
             reseal(f);
         },
         true},
        {"12 derived file",
         [&](std::vector<uint8_t> &f) {
             // Makes the first derived record name file 3, while the files are 0 to 2.
             wr32(f, 64 + 20 * F, 3);
             reseal(f);
         },
         true},
        {"14 blob data", [&](std::vector<uint8_t> &f) { f[area + 6144 + 1] ^= 1; }, true},
        {"a moved file",
         [&](std::vector<uint8_t> &f) {
             // The pack remains consistent in itself with the sector moved by one. Only a
             // comparison with the disc can find this.
             wr32(f, 64, rd32(f, 64) + 1);
             reseal(f);
         },
         true},
        {"a byte in a gap", [&](std::vector<uint8_t> &f) { f[area + 6144 + 3 + 2] ^= 1; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.check);
        std::vector<uint8_t> f = good;
        if (c.change) {
            // The last row changes offset 6149 of the blob area. The 3-byte blob ends at 6147 and
            // the next data starts at 6160, so the byte belongs to no blob and no digest covers
            // it, and the pack is accepted.
            c.change(f);
            write_bytes(path, f);
        } else {
            write_bytes(path, f);
            fs::resize_file(path, 0x80000001ull);  // sparse: one byte past the largest pack
        }
        const uint64_t rejected0 = counter_value("resident.cache_rejected");
        // A damaged cache file never makes prepare fail, because the pack is built again from the
        // disc.
        ASSERT_NE(psx_resident_prepare(&spec), nullptr);
        EXPECT_EQ(counter_value("resident.cache_rejected"), rejected0 + (c.rejected ? 1 : 0));
        EXPECT_NE(status_json().find(std::string("\"title\":\"Check\",\"format\":\"c\",\"state\":\"") +
                                     (c.rejected ? "prepared\"" : "verified\"")),
                  std::string::npos);
        // A rejected file is replaced by one equal to the first, byte for byte, which also shows
        // that building is repeatable. An accepted file is left as it is, altered gap byte
        // included.
        EXPECT_EQ(::read_file(path.string()), c.rejected ? good : f) << "rebuilt and republished";
        // Puts the good pack back for the next row, whatever this one left behind.
        write_bytes(path, good);
    }
}

// ---- Pruning -------------------------------------------------------------------------

TEST_F(Resident, PruningKeepsTheNewestOfOneFormatOnly)
{
    const fs::path folder = dir / "prune";
    const std::string hex32(32, 'a');
    // Makes a one-byte file whose write time lies age hours in the past, since pruning goes by
    // time.
    auto pack = [&](const std::string &name, int age) {
        write_text(folder / name, "x");
        fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::hours(age));
        return folder / name;
    };
    // At 10 hours this is older than the three rivals, so it can survive only because it is the
    // pack in use.
    const fs::path current = pack("a-" + std::string(32, '0') + ".pack", 10);
    const fs::path newest = pack("a-" + std::string(32, '1') + ".pack", 1);
    const fs::path older = pack("a-" + std::string(32, '2') + ".pack", 2);
    const fs::path oldest = pack("a-" + std::string(32, '3') + ".pack", 3);
    // At 50 hours these would be the first to go if their names were taken for packs of format
    // "a".
    const fs::path keep_names[] = {
        pack("a-b-" + hex32 + ".pack", 50),               // format "a-b"
        pack("a-" + hex32 + ".tmp", 50),                  // another extension
        pack("a-" + std::string(32, 'A') + ".pack", 50),  // not a name the writer makes
        pack("a-" + hex32 + "0.pack", 50),
        pack("b-" + hex32 + ".pack", 50),
    };
    // The limit of 1 does not count the current pack. Of the rivals aged 1, 2 and 3 hours only the
    // first stays.
    resident_prune(current, "a", 1);
    EXPECT_TRUE(fs::exists(current)) << "the pack in use";
    EXPECT_TRUE(fs::exists(newest));
    EXPECT_FALSE(fs::exists(older));
    EXPECT_FALSE(fs::exists(oldest));
    for (const fs::path &p : keep_names)
        EXPECT_TRUE(fs::exists(p)) << p;

    // A clock that moves on every read: each candidate's time is read once.
    static std::map<std::string, int> reads;
    static int64_t tick = 0;
    reads.clear();
    // Five new packs join the one that survived the first pruning, which gives the six candidates
    // expected in reads. The current pack is not among them.
    for (int i = 4; i < 9; ++i)
        pack("a-" + std::string(32, (char)('0' + i)) + ".pack", 1);
    resident_prune(current, "a", 2, [](const fs::path &p, fs::file_time_type &out) {
        ++reads[p.filename().string()];
        ++tick;
        // The times alternate in sign and grow in size, so two reads of the same file would
        // disagree. A sort that read them again while comparing would have no consistent order.
        out = fs::file_time_type(fs::file_time_type::duration(tick % 2 ? tick : -tick));
        return true;
    });
    EXPECT_EQ(reads.size(), 6u);
    for (const auto &[name, n] : reads)
        EXPECT_EQ(n, 1) << name;
    // Counts names of 2 + 32 + 5 = 39 characters that start with "a-" and end in ".pack". The one
    // with capital letters has the same length and is excluded by its "A".
    size_t left = 0;
    for (const auto &e : fs::directory_iterator(folder))
        left += e.path().filename().string().size() == 39 && e.path().filename().string().rfind("a-", 0) == 0 &&
                e.path().extension() == ".pack" && e.path().filename().string().find_first_of("A") == std::string::npos;
    EXPECT_EQ(left, 3u) << "the current pack and two others";
}

// ---- Queries, events and reports -------------------------------------------------------

TEST_F(Resident, SectorLookupsGuestDigestsEventsAndReportBuffers)
{
    install({}, "");
    PackSpec spec("Query", "q", nullptr);
    PSXResidentPack *pack = psx_resident_prepare(&spec);
    ASSERT_NE(pack, nullptr);
    const uint32_t name = psx_resident_file_lba(pack, 0), one = psx_resident_file_lba(pack, 1);
    uint32_t file = 99;
    // The sector just before the lower of the two files. A miss returns null and leaves the output
    // at 99.
    EXPECT_EQ(psx_resident_find_lba(pack, std::min(name, one) - 1, 1, &file), nullptr);
    EXPECT_EQ(file, 99u);
    // The third and last sector of NAME.BIN, which starts 2 * 2048 = 4096 bytes into its stored
    // data. One byte more would run past the stored 6144 and is refused.
    const uint8_t *last = psx_resident_find_lba(pack, name + 2, 2048, &file);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(file, 0u);
    EXPECT_EQ(last, psx_resident_file(pack, 0, nullptr, nullptr) + 4096);
    EXPECT_EQ(psx_resident_find_lba(pack, name + 2, 2049, nullptr), nullptr);
    EXPECT_EQ(psx_resident_find_lba(nullptr, name, 1, nullptr), nullptr);
    EXPECT_EQ(psx_resident_file(pack, 3, nullptr, nullptr), nullptr);
    EXPECT_EQ(psx_resident_file_count(pack), 3u);
    EXPECT_EQ(psx_resident_file_count(nullptr), 0u);

    // Guest memory against SHA-256 texts.
    CPUState cpu;
    machine_boot(cpu);
    std::memcpy(memory_get_ram_ptr() + 0x100, "abc", 3);
    const std::string empty = sha_hex(nullptr, 0), abc = sha_hex(reinterpret_cast<const uint8_t *>("abc"), 3);
    // Each pair is a start and an end that is not included, so 0x80000100 to 0x80000103 covers the
    // three bytes written above. An equal pair is an empty range and matches the digest of no
    // data, while a reversed one is refused.
    const uint32_t none[2] = {100, 100}, three[2] = {0x80000100u, 0x80000103u}, reversed[2] = {0x103, 0x100};
    EXPECT_EQ(psx_resident_guest_ranges_match(none, 1, empty.c_str()), 1);
    EXPECT_EQ(psx_resident_guest_ranges_match(three, 1, abc.c_str()), 1);
    std::string upper = abc;
    for (char &c : upper)
        c = (char)std::toupper((unsigned char)c);
    // The digest text has to be in lowercase, the same digits in capitals do not match.
    EXPECT_EQ(psx_resident_guest_ranges_match(three, 1, upper.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(reversed, 1, abc.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(three, 0, abc.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(three, 1, nullptr), 0);

    // Events: 8193 more than before; the window and limit keep the newest.
    std::vector<char> big(1 << 21);
    // A limit of 0 returns the total without entries. The number starts at index 9, right after
    // the opening brace and "total": in the text.
    ASSERT_EQ(psx_resident_events_json(big.data(), (uint32_t)big.size(), 0, ~0ull, 0), 1);
    const unsigned long long before = std::strtoull(std::string(big.data()).substr(9).c_str(), nullptr, 10);
    s_frame_count = 5000;
    // The call hands back its last argument, so a caller can record a result and return it in one
    // step. A null or empty operation name is accepted.
    EXPECT_EQ(psx_resident_record(nullptr, -1, 1, 2, 7), 7);
    EXPECT_EQ(psx_resident_record("", 0, 0, 0, 0), 0);
    s_frame_count = 6000;
    for (int i = 0; i < 8191; ++i)
        psx_resident_record("read", i, (uint32_t)i, 2048, 1);
    // The limit is far above the capacity, so the ring alone decides how many entries come back.
    ASSERT_EQ(psx_resident_events_json(big.data(), (uint32_t)big.size(), 0, ~0ull, 100000), 1);
    std::string all = big.data();
    EXPECT_EQ(all.rfind("{\"total\":" + std::to_string(before + 8193) + ",\"capacity\":8192,\"entries\":[", 0), 0u);
    size_t entries = 0;
    for (size_t at = all.find("{\"seq\""); at != std::string::npos; at = all.find("{\"seq\"", at + 1))
        ++entries;
    // 2 + 8191 = 8193 events went in and 8192 fit, so just the first, recorded with a null name,
    // is gone. The second is now the oldest, and its empty name is shown as "?".
    EXPECT_EQ(entries, 8192u);
    EXPECT_EQ(all.find("\"seq\":" + std::to_string(before) + ","), std::string::npos) << "overwritten";
    EXPECT_NE(all.find("\"seq\":" + std::to_string(before + 1) + ",\"frame\":5000,"), std::string::npos);
    EXPECT_NE(all.find(",\"op\":\"?\",\"file\":0,\"lba\":0,\"bytes\":0,\"served\":0}"), std::string::npos);
    s_frame_count = 7000;
    for (int i = 0; i < 10; ++i)
        psx_resident_record("window", i, 100 + (uint32_t)i, 1, 0);
    // Frame 7000 holds ten events, for files 0 to 9. The limit of 3 keeps the newest, 7 to 9, and
    // they are listed oldest first.
    ASSERT_EQ(psx_resident_events_json(big.data(), (uint32_t)big.size(), 7000, 7000, 3), 1);
    const std::string three_newest = big.data();
    const size_t s7 = three_newest.find("\"file\":7,"), s8 = three_newest.find("\"file\":8,"),
                 s9 = three_newest.find("\"file\":9,");
    EXPECT_NE(s7, std::string::npos) << three_newest;
    EXPECT_LT(s7, s8);
    EXPECT_LT(s8, s9);
    EXPECT_EQ(three_newest.find("\"file\":6,"), std::string::npos);
    EXPECT_EQ(three_newest.substr(three_newest.size() - 3), "}]}");
    ASSERT_EQ(psx_resident_events_json(big.data(), (uint32_t)big.size(), 7000, 7000, 0), 1);
    // The searched text is 13 characters long and has to be the very end of the report.
    EXPECT_EQ(std::string(big.data()).find("\"entries\":[]}"), std::string(big.data()).size() - 13);

    // A buffer exactly the text's length is one short.
    const std::string text = three_newest;
    // No event is recorded after three_newest was made, so the same query gives the same text. The
    // missing byte is the one for the terminator, and the buffer's first byte shows that a failed
    // call writes nothing there.
    std::vector<char> exact(text.size(), 'z');
    EXPECT_EQ(psx_resident_events_json(exact.data(), (uint32_t)exact.size(), 7000, 7000, 3), 0);
    EXPECT_EQ(exact[0], 'z');
    EXPECT_EQ(psx_resident_events_json(nullptr, 100, 0, 0, 1), 0);
    const std::string st = status_json();
    std::vector<char> st_exact(st.size());
    EXPECT_EQ(psx_resident_status_json(st_exact.data(), (uint32_t)st_exact.size()), 0);
    // With one byte more for the terminator the same status text fits.
    std::vector<char> st_fit(st.size() + 1);
    EXPECT_EQ(psx_resident_status_json(st_fit.data(), (uint32_t)st_fit.size()), 1);
}

} // namespace
