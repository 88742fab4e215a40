// Data shards: a call recorded through the guest memory paths, written to
// its file and replayed; recordings spoiled by I/O and thread switches; shard
// files checked in full before anything is allocated or replayed.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "machine/crc32.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/data_shards.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

// Finds a counter by searching the statistics text for its quoted name and colon. An opening quote
// before the value is skipped, and base 0 lets strtoull take both decimal and 0x-prefixed hex. An
// absent name gives all ones, so a misspelt counter does not pass for zero.
uint64_t stat_of(const char *name) {
    char buf[1024];
    ds_stats_json(buf, sizeof buf);
    const std::string s(buf), key = std::string("\"") + name + "\":";
    const size_t at = s.find(key);
    if (at == std::string::npos) return ~0ull;
    size_t p = at + key.size();
    if (s[p] == '"') ++p;
    return std::strtoull(s.c_str() + p, nullptr, 0);
}

// Offsets are not guest addresses: main RAM starts at 0 and the scratchpad at 0x800000, so
// 0x1F800010 becomes 0x800010.
struct FileRange {
    uint32_t off, len;
};

// Appends the word lowest byte first: 0x01020304 becomes 04 03 02 01.
void put(std::vector<uint8_t> &b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}

// A shard file as the format lays it out; counts may be given apart from
// the lists to craft inconsistent files.
std::vector<uint8_t> shard_bytes(uint32_t key, const uint32_t (&args)[4], const std::vector<FileRange> &rd,
                                 const std::vector<uint8_t> &rbytes, const std::vector<FileRange> &wr,
                                 const std::vector<uint8_t> &wbytes, uint32_t magic = DS_FILE_MAGIC,
                                 int64_t r_count = -1, int64_t rb_count = -1) {
    // Fixed part: 16 bytes of magic, key and 64-bit cost, 16 bytes of counts, 16 of arguments,
    // then 19 saved registers. Arguments therefore start at 32, registers at 48 and the variable
    // part at 124, the offsets the comparisons below rely on.
    std::vector<uint8_t> b;
    put(b, magic);
    put(b, key);
    put(b, 100);  // cost
    put(b, 0);
    // A negative count means "use the list's size"; any other value is written as given, even if
    // it contradicts the list.
    put(b, r_count >= 0 ? uint32_t(r_count) : uint32_t(rd.size()));
    put(b, uint32_t(wr.size()));
    put(b, rb_count >= 0 ? uint32_t(rb_count) : uint32_t(rbytes.size()));
    put(b, uint32_t(wbytes.size()));
    for (uint32_t a : args) put(b, a);
    for (int i = 0; i < 19; ++i) put(b, 0x1000u + uint32_t(i));
    for (const FileRange &r : rd) {
        put(b, r.off);
        put(b, r.len);
    }
    b.insert(b.end(), rbytes.begin(), rbytes.end());
    for (const FileRange &r : wr) {
        put(b, r.off);
        put(b, r.len);
    }
    b.insert(b.end(), wbytes.begin(), wbytes.end());
    return b;
}

void write_bytes(const fs::path &p, const std::vector<uint8_t> &b) {
    FILE *f = std::fopen(p.c_str(), "wb");
    // A fatal assertion only leaves this helper; the calling test carries on.
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// Gives each test an empty shard directory and a CPU state with known arguments. cwd_ is
// constructed before SetUp runs, so current_path() already names the temporary directory.
class DataShardTest : public BusTest {
protected:
    void SetUp() override {
        // Must come first: the base set-up clears ctx and would wipe the registers assigned below.
        BusTest::SetUp();
        root_ = fs::current_path();
        ds_init(root_.c_str(), "SLUS_000.01");
        dir_ = root_ / "SLUS_000.01" / "datashards";
        ds_set_enabled(1);
        // Registers 4 to 7 carry the call's four arguments, which are stored in the shard; 29 is
        // the stack pointer and 31 the return address.
        ctx.gpr[4] = 0x11;
        ctx.gpr[5] = 0x22;
        ctx.gpr[6] = 0x33;
        ctx.gpr[7] = 0x44;
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = 0x80012340u;
    }
    void TearDown() override {
        // Shards are switched off before the base class detaches its pointers, so later tests
        // start without recording or replay.
        ds_set_enabled(0);
        BusTest::TearDown();
    }
    ScopedTempCwd cwd_;
    fs::path root_, dir_;
};

TEST_F(DataShardTest, SwitchOffCountsNothing) {
    ds_set_enabled(0);
    const uint64_t enters = stat_of("enters");
    // Entering returns 0 when the caller must run the function itself, and 1 when a shard has
    // supplied its effects.
    EXPECT_EQ(psx_datashard_enter(&ctx, 0x80050000u), 0);
    EXPECT_EQ(stat_of("enters"), enters);
    EXPECT_EQ(g_ds_recording, 0);
}

// Follows one shard through its life: record a call, check the file, replay it, then change an
// input so that it no longer matches.
TEST_F(DataShardTest, RecordWritesFileAndReplayRestoresEffects) {
    EXPECT_TRUE(fs::is_directory(dir_));
    const uint32_t key = 0x80050100u;
    psx_write_word(0x80001000u, 0xAABBCCDDu);  // read only
    psx_write_word(0x80003000u, 0x01020304u);  // read, then written
    psx_write_word(0x1F800010u, 0x55667788u);  // scratchpad read
    ASSERT_EQ(psx_datashard_enter(&ctx, key), 0);
    ASSERT_EQ(g_ds_recording, 1);
    EXPECT_NE(g_psx_store_not_plain & PSX_STORE_NP_DATA_SHARD, 0u);
    // Taken after entry, so the cost covers the body's memory accesses as well as the 5000 cycles
    // booked by hand.
    const uint64_t c0 = psx_get_cycle_count();
    EXPECT_EQ(psx_read_word(0x80001000u), 0xAABBCCDDu);
    EXPECT_EQ(psx_read_word(0x00003000u), 0x01020304u);  // KUSEG mirror of the same byte
    // The KSEG1 address reaches the same RAM as the two aliases used before, so the file must show
    // a single offset, 0x3000, in both the read and the write list.
    psx_write_word(0xA0003000u, 0x0BADF00Du);
    psx_write_word(0x80004000u, 0x12345678u);  // written, then read: write only
    EXPECT_EQ(psx_read_word(0x80004000u), 0x12345678u);
    EXPECT_EQ(psx_read_word(0x1F800010u), 0x55667788u);
    (void)psx_read_word(0xBFC00000u);  // BIOS ROM: not part of the shard
    psx_book_cycles(5000);
    ctx.gpr[2] = 0xCAFE;
    ctx.hi = 7;
    psx_datashard_ret(&ctx);
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_EQ(g_psx_store_not_plain & PSX_STORE_NP_DATA_SHARD, 0u);
    const uint64_t cost = psx_get_cycle_count() - c0;

    // The file: read ranges 0x1000, 0x3000, scratch 0x10; write ranges
    // 0x3000, 0x4000; the read bytes hold the value before the write.
    const uint8_t rb[12] = {0xDD, 0xCC, 0xBB, 0xAA, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55};
    // The name joins the key with a CRC of the bytes read, so calls with different inputs get
    // different files.
    char name[64];
    std::snprintf(name, sizeof name, "%08X_%08X.dss", key, crc32_compute(rb, sizeof rb));
    const std::vector<uint8_t> file = read_file((dir_ / name).string());
    const uint32_t args[4] = {0x11, 0x22, 0x33, 0x44};
    std::vector<uint8_t> expect =
        shard_bytes(key, args, {{0x1000, 4}, {0x3000, 4}, {0x800010, 4}}, std::vector<uint8_t>(rb, rb + 12),
                    {{0x3000, 4}, {0x4000, 4}}, {0x0D, 0xF0, 0xAD, 0x0B, 0x78, 0x56, 0x34, 0x12});
    // Cost and registers differ from the crafted defaults: patch them in.
    std::memcpy(&expect[8], &cost, 8);
    ASSERT_EQ(file.size(), expect.size());
    // Magic, key and cost fill bytes 0 to 15 and are not compared here. Bytes 48 to 123 hold live
    // register values, so of these just register 2 is checked, as the second saved word.
    EXPECT_TRUE(std::equal(file.begin() + 16, file.begin() + 48, expect.begin() + 16));  // counts, args
    EXPECT_TRUE(std::equal(file.begin() + 124, file.end(), expect.begin() + 124));      // ranges and bytes
    uint32_t r2;
    std::memcpy(&r2, &file[48 + 4], 4);
    EXPECT_EQ(r2, 0xCAFEu);

    // Same arguments and the same read bytes again: replayed.
    psx_write_word(0x80003000u, 0x01020304u);
    // Address 0x4000 was written before it was read, so its content is no input and the zero does
    // not prevent a match. It shows that the replay really stores the value, as do the cleared
    // registers.
    psx_write_word(0x80004000u, 0);
    ctx.gpr[2] = 0;
    ctx.hi = 0;
    ctx.pc = 0;
    const uint64_t replays = stat_of("replays"), c1 = psx_get_cycle_count();
    ASSERT_EQ(psx_datashard_enter(&ctx, key), 1);
    EXPECT_EQ(stat_of("replays"), replays + 1);
    EXPECT_EQ(psx_read_word(0x80003000u), 0x0BADF00Du);
    EXPECT_EQ(psx_read_word(0x80004000u), 0x12345678u);
    EXPECT_EQ(ctx.gpr[2], 0xCAFEu);
    EXPECT_EQ(ctx.hi, 7u);
    // A replay also performs the return, leaving pc at the address in register 31.
    EXPECT_EQ(ctx.pc, ctx.gpr[31]);
    EXPECT_EQ(psx_get_cycle_count() - c1, cost);

    // A changed read byte: no replay, a new recording is armed instead.
    psx_write_word(0x80001000u, 0);
    // The shard exists, but its stored bytes for 0x1000 no longer match memory; that counts as a
    // failed verification.
    const uint64_t fails = stat_of("verify_fail");
    EXPECT_EQ(psx_datashard_enter(&ctx, key), 0);
    EXPECT_EQ(stat_of("verify_fail"), fails + 1);
    EXPECT_EQ(g_ds_recording, 1);
    // Closes the recording just armed, so none is left open when the test ends.
    psx_datashard_ret(&ctx);
}

// Each spoiled call must raise its own reason counter, leave captures_ok alone and end with no
// recording active.
TEST_F(DataShardTest, IoAccessAndThreadSwitchSpoilTheRecording) {
    struct Case {
        const char *reason;
        void (*spoil)();
    } cases[] = {
        {"poison_mmio", [] { (void)psx_read_word(0x1F801070u); }},
        {"poison_thread", [] { ds_note_thread_switch(); }},
        {"poison_dma", [] { ds_note_dma_write(); }},
    };
    // The key moves on by 0x100 per case, so no case meets a shard or state belonging to another.
    uint32_t key = 0x80060000u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        const uint64_t ok = stat_of("captures_ok"), reason = stat_of(c.reason);
        ASSERT_EQ(psx_datashard_enter(&ctx, key), 0);
        (void)psx_read_word(0x80001000u);
        c.spoil();
        psx_datashard_ret(&ctx);
        EXPECT_EQ(stat_of(c.reason), reason + 1);
        EXPECT_EQ(stat_of("captures_ok"), ok);
        EXPECT_EQ(stat_of("last_poison_key"), key);
        EXPECT_EQ(g_ds_recording, 0);
        key += 0x100;
    }
    // Another function entered from the same CPU belongs to the recorded
    // call; the recorded function entered again spoils it.
    ASSERT_EQ(psx_datashard_enter(&ctx, key), 0);
    const uint64_t stale = stat_of("poison_stale");
    // The nested entry returns 0 without disturbing the outer recording, so poison_stale stays put
    // until the same key comes round again.
    EXPECT_EQ(psx_datashard_enter(&ctx, key + 4), 0);
    EXPECT_EQ(stat_of("poison_stale"), stale);
    EXPECT_EQ(psx_datashard_enter(&ctx, key), 0);
    EXPECT_EQ(stat_of("poison_stale"), stale + 1);
    psx_datashard_ret(&ctx);
    EXPECT_EQ(g_ds_recording, 0);
}

// Puts seven unusable files and one good one under the same key; entry must pass over the bad ones
// and still replay the good one.
TEST_F(DataShardTest, CraftedFilesAreRefusedBeforeUse) {
    const uint32_t key = 0x80070000u;
    const uint32_t args[4] = {0x11, 0x22, 0x33, 0x44};
    psx_write_word(0x80001000u, 0x01020304u);
    const std::vector<uint8_t> rb = {0x04, 0x03, 0x02, 0x01};
    const std::vector<uint8_t> w4 = {0xEE, 0xEE, 0xEE, 0xEE};
    // Each entry breaks one rule. The huge count claims 0x10000000 ranges where one is present.
    // "into io" ends at 0x8003FE + 4 = 0x800402, two bytes past the scratchpad's end at 0x800400.
    // "offset wrap" gives 0xFFFFFFFE + 4 = 2 in 32 bits, so a plain end check would accept it.
    // "lengths" adds up to 2 + 1 = 3 while 4 read bytes are stored.
    struct Bad {
        const char *name;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"magic", shard_bytes(key, args, {{0x1000, 4}}, rb, {{0x2000, 4}}, w4, 0x32534450u)},
        {"huge count", shard_bytes(key, args, {{0x1000, 4}}, rb, {{0x2000, 4}}, w4, DS_FILE_MAGIC, 0x10000000)},
        {"byte total", shard_bytes(key, args, {{0x1000, 4}}, rb, {{0x2000, 4}}, w4, DS_FILE_MAGIC, -1, 0xFFFFFFF0)},
        // Past the scratchpad: would store into I/O at 0x1F800400.
        {"into io", shard_bytes(key, args, {{0x1000, 4}}, rb, {{0x8003FE, 4}}, w4)},
        {"offset wrap", shard_bytes(key, args, {{0x1000, 4}}, rb, {{0xFFFFFFFEu, 4}}, w4)},
        {"lengths", shard_bytes(key, args, {{0x1000, 2}, {0x1002, 1}}, rb, {{0x2000, 4}}, w4)},
    };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        char name[64];
        // The key leads the name; the rest just keeps the files apart, and the good file below
        // shows it need not be a CRC.
        std::snprintf(name, sizeof name, "%08X_%08zX.dss", key, i);
        write_bytes(dir_ / name, bad[i].bytes);
    }
    std::vector<uint8_t> truncated = shard_bytes(key, args, {{0x1000, 4}}, rb, {{0x2000, 4}}, w4);
    // Everything is consistent except that the last write byte is absent.
    truncated.pop_back();
    write_bytes(dir_ / "80070000_TRUNC.dss", truncated);
    // A good shard whose write ends on the last scratchpad byte.
    write_bytes(dir_ / "80070000_GOOD.dss",
                shard_bytes(key, args, {{0x1000, 4}}, rb, {{0x8003FC, 4}, {0x2000, 4}},
                            {1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));

    const uint32_t io_before = psx_read_word(0x1F801074u);
    const uint64_t shards = stat_of("shards");
    ASSERT_EQ(psx_datashard_enter(&ctx, key), 1);
    // Just one of the eight files may be counted as a shard.
    EXPECT_EQ(stat_of("shards"), shards + 1);
    EXPECT_EQ(psx_read_word(0x80002000u), 0xEEEEEEEEu);
    // The bytes 1, 2, 3, 4 read back as a little-endian word. Their range ends at 0x8003FC + 4 =
    // 0x800400, exactly the limit, which is allowed.
    EXPECT_EQ(psx_read_word(0x1F8003FCu), 0x04030201u);
    EXPECT_EQ(psx_read_word(0x1F801074u), io_before);
    // The first saved word goes to register 1 and the nineteenth to lo, hence 0x1000 and 0x1000 +
    // 18.
    EXPECT_EQ(ctx.gpr[1], 0x1000u);
    EXPECT_EQ(ctx.lo, 0x1000u + 18);
}

TEST_F(DataShardTest, StatisticsStartIdle) {
    char buf[1024];
    const int n = ds_stats_json(buf, sizeof buf);
    EXPECT_EQ(n, (int)std::strlen(buf));
    // rfind with position 0 tests for a prefix. The text is a run of members without an opening
    // brace.
    EXPECT_EQ(std::string(buf).rfind("\"enabled\":1,\"enters\":", 0), 0u);
    EXPECT_NE(std::string(buf).find("\"recording\":0,"), std::string::npos);
    char tiny[8];
    // As with snprintf, the result is the full length even when the text is cut; the 8-byte buffer
    // receives 7 characters and the terminator.
    EXPECT_EQ(ds_stats_json(tiny, sizeof tiny), n);
    EXPECT_EQ(std::strlen(tiny), 7u);
}

}  // namespace
