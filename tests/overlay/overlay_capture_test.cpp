// The capture store and the auto-capture policy against a bare machine:
// store files checked by Python (windows, base64 bytes, FNV-1a-64 names),
// history and addendum records, the DMA block table, the preserve path
// before a DMA with its bounded queue, and the tick's gates with a fake
// clock and a recording compile provider.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "machine/crc32.h"
#include "machine/memory.h"
#include "machine/psx_ram_geometry.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_capture_internal.h"
#include "overlay/overlay_loader.h"
#include "platform/process.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/fntrace.h"
#include "runtime/interpreter.h"
#include "runtime/psx_runtime_deps.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so through lines_of a missing addendum
// shows up as zero lines.
std::string read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The final newline adds no empty element, and an unterminated last line still counts as a line.
// The torn-line checks rely on both.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
}

// One bit stands for one 4-byte instruction, so a 32-bit word covers 128 bytes (off >> 7). The
// page bitmap has one bit per 4 KiB page, so a word covers 128 KiB (off >> 17). Offset 0x91000
// sets bit 0 of PC word 0x1220 and, as page 0x91 (145), bit 17 of page word 4. Both have to be set
// together to look like real execution.
void mark_exec(uint32_t off) {
    g_dirty_ram_exec_pc_bitmap[off >> 7] |= 1u << ((off >> 2) & 31);
    g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
}

// The segment bitmap is three planes of 65,536 words, indexed 0 for kuseg, 1 for kseg0 and 2 for
// kseg1. The executed bit is left alone, so a test that wants the address to count as executed
// also calls mark_exec.
void mark_dispatch(uint32_t off, int segment) {
    g_dirty_ram_dispatch_pc_bitmap[off >> 7] |= 1u << ((off >> 2) & 31);
    g_dirty_ram_dispatch_seg_bitmap[segment * 65536 + (off >> 7)] |= 1u << ((off >> 2) & 31);
}

bool exec_bit(uint32_t off) { return (g_dirty_ram_exec_pc_bitmap[off >> 7] >> ((off >> 2) & 31)) & 1u; }

// Milliseconds seen by the auto-capture policy. They move only when a test moves them, which makes
// the time gates exact.
uint64_t s_fake_ms = 1000000;
uint64_t fake_ms() { return s_fake_ms; }

// Gives each test a fresh machine, a patterned RAM image and a store in its own temporary folder.
// The bitmaps, the capture state and the policy are process-wide, so SetUp and TearDown both reset
// them.
class Capture : public ::testing::Test {
protected:
    fs::path dir;
    std::string store;

    void SetUp() override {
        // The process id and the test name keep parallel runs apart, and also the child that
        // KilledWriterLeavesParseableFiles starts from this same program.
        dir = fs::temp_directory_path() / ("kv_capture_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string rom = (dir / "rom.bin").string();
        std::vector<uint8_t> blank(0x80000, 0);
        FILE *f = std::fopen(rom.c_str(), "wb");
        std::fwrite(blank.data(), 1, blank.size(), f);
        std::fclose(f);
        psx_ram_reset_size_request();
        memory_init(rom.c_str());
        dirty_ram_interp_clear_bitmaps();
        uint8_t *ram = memory_get_ram_ptr();
        // The low byte of i * 7 repeats every 256 bytes. Adding the page number makes neighbouring
        // pages differ: offset 0 holds 0 and offset 0x1000 holds 1. A window taken from the wrong
        // page would therefore show wrong bytes.
        for (uint32_t i = 0; i < g_psx_ram_size; ++i) ram[i] = uint8_t(i * 7 + (i >> 12));
        // StoreWindowsMatchRamAndSplitAtBoundaryAndFloor places code on both sides of this value,
        // so its expected windows change with it.
        g_overlay_region_floor = 0x40000;
        // DMA reports are ignored until the game counts as started; DmaBlockTable turns this off
        // to check that.
        fntrace_restore_game_started(1);
        overlay_capture_reset_for_test();
        overlay_autocapture_reset_for_test();
        overlay_autocapture_set_clock_for_test(fake_ms);
        store = (dir / "overlay_captures.json").string();
        ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
        overlay_capture_set_enabled(1);
    }

    void TearDown() override {
        // The policy and the capture state are reset before the folder goes away, and the clock
        // and provider are handed back so that no later test sees the fakes.
        overlay_autocapture_reset_for_test();
        overlay_capture_reset_for_test();
        overlay_autocapture_set_clock_for_test(nullptr);
        code_provider_set_for_test(nullptr);
        fs::remove_all(dir);
    }

    // The checker's lines for a store file, with the RAM image it came from.
    std::vector<std::string> check(const std::string &file) {
        // The image is RAM as it stands at this call, not at the snapshot, so a test must leave
        // captured bytes unchanged between the two.
        const std::string ram = (dir / "ram.bin").string();
        FILE *f = std::fopen(ram.c_str(), "wb");
        std::fwrite(memory_get_ram_ptr(), 1, g_psx_ram_size, f);
        std::fclose(f);
        std::string out, err;
        const int rc = platform_process_run(
            {KV_PYTHON, std::string(KV_SOURCE_DIR) + "/tests/overlay/check_capture.py", file, ram}, nullptr, &out,
            &err);
        EXPECT_EQ(rc, 0) << err;
        return lines_of(out);
    }

    // Capture stays inactive until a DMA is reported, and overlay_capture_write_json writes
    // nothing before that. The report also leaves one entry in the block table.
    void activate() {
        const uint8_t b[4] = {1, 2, 3, 4};
        overlay_capture_on_dma(0x1F0000, 4, b);  // the first report after game start
        ASSERT_TRUE(capture_is_active());
    }

    // Sixteen upper-case hex digits with leading zeros, the form used both in history file names
    // and in the addendum's fnv64 field.
    std::string sig_text(uint64_t sig) {
        char t[20];
        std::snprintf(t, sizeof t, "%016llX", (unsigned long long)sig);
        return t;
    }
};

TEST_F(Capture, StoreWindowsMatchRamAndSplitAtBoundaryAndFloor) {
    // A run over the 64 KiB boundary, one over the overlay region floor
    // (0x40000) and the last RAM page, which has no room for guard bytes.
    for (uint32_t p : {14u, 15u, 16u, 17u}) mark_exec(p * 4096 + 8);
    // One dispatch target for each segment. Offset 0x10010 gets no executed bit, so the window at
    // 0x10000 counts three executed addresses (0x10008, 0x1000C, 0x11008) and three dispatched
    // ones (0x10008, 0x1000C, 0x10010).
    mark_dispatch(16 * 4096 + 8, 1);
    mark_dispatch(16 * 4096 + 12, 0);
    mark_exec(16 * 4096 + 12);
    mark_dispatch(16 * 4096 + 16, 2);
    mark_exec(0x3F000);
    mark_exec(0x40000);
    const uint32_t last = g_psx_ram_size - 4096;
    mark_exec(last + 0x10);
    CaptureSnapshot *s = capture_snapshot_create(0, g_psx_ram_size);
    ASSERT_NE(s, nullptr);
    // Numbering starts at 1 after the reset in SetUp.
    EXPECT_EQ(s->sequence, 1u);
    const uint64_t sig = write_and_commit_snapshot(s, "autocap");
    capture_snapshot_free(s);
    ASSERT_NE(sig, 0u);
    const auto l = check(store);
    ASSERT_EQ(l.size(), 6u) << read_file(store);
    // The length is whole pages plus the guard: 2 * 4096 + 4 = 8196. Pages 14 to 17 are contiguous
    // but split at 0x10000, which gives this window and the next. After the length come the guard
    // size and a 1, then the executed count, the dispatch count and the dispatch counts for kuseg,
    // kseg0 and kseg1.
    EXPECT_EQ(l[0], "window 8000E000 8196 4 1 2 0 0 0 0 1");
    EXPECT_EQ(l[1], "window 80010000 8196 4 1 3 3 1 1 1 1");
    EXPECT_EQ(l[2], "window 8003F000 4100 4 1 2 0 0 0 0 1") << "the guard word reaches over the floor";
    EXPECT_EQ(l[3], "window 80040000 4100 4 1 1 0 0 0 0 1");
    char want[64];
    // The RAM size is only known at run time, so the expected line is built here. The length is a
    // bare 4096 with guard 0.
    std::snprintf(want, sizeof want, "window %08X 4096 0 1 1 0 0 0 0 1", last | 0x80000000u);
    EXPECT_EQ(l[4], want);
    EXPECT_EQ(l[5], "sig " + sig_text(sig));
    // The history copy is named after the signature and must be byte for byte the same as the
    // store file.
    EXPECT_EQ(read_file(store + ".d/" + sig_text(sig) + ".json"), read_file(store));
    // The exact text of one list line and the segment object.
    const std::string text = read_file(store);
    EXPECT_NE(text.find("    \"dispatch_entry_segments\": {\"kuseg\": [\"0x0001000C\"], \"kseg0\": "
                        "[\"0x80010008\"], \"kseg1\": [\"0xA0010010\"]},\n"),
              std::string::npos);
    EXPECT_EQ(text.substr(0, 6), "[\n  {\n");
    // The seven characters close the last object, the list and the final line.
    EXPECT_EQ(text.substr(text.size() - 7), "\n  }\n]\n");
}

TEST_F(Capture, EmptyStoreAndSignatureBasis) {
    CaptureSnapshot *s = capture_snapshot_create(0, g_psx_ram_size);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(write_and_commit_snapshot(s, "autocap"), 0u);
    capture_snapshot_free(s);
    // With no executed code the commit still succeeds and writes a valid empty JSON list.
    EXPECT_EQ(read_file(store), "[\n\n]\n");
    const std::string empty = (dir / "empty").string();
    std::fclose(std::fopen(empty.c_str(), "wb"));
    // Hashing zero bytes returns the value the hash starts from, so this pins the basis. Changing
    // it would change the signatures and with them the history file names.
    EXPECT_EQ(capture_file_sig(empty.c_str()), 0x14650FB0739D0383ull);
    // Zero is the result for a file that cannot be read, which is why the tests treat a zero
    // signature as a failed write.
    EXPECT_EQ(capture_file_sig((dir / "missing").c_str()), 0u);
}

TEST_F(Capture, HistoryNamesCollisionsAndOutOfOrderCommits) {
    mark_exec(0x50000);
    // a and b are taken with the same bitmaps and so share a signature, while c also sees 0x60000.
    // Their sequence numbers follow the order of creation, not the order of the commits below.
    CaptureSnapshot *a = capture_snapshot_create(0, g_psx_ram_size);
    CaptureSnapshot *b = capture_snapshot_create(0, g_psx_ram_size);
    mark_exec(0x60000);
    CaptureSnapshot *c = capture_snapshot_create(0, g_psx_ram_size);
    ASSERT_TRUE(a && b && c);
    // The newest (c) lands first; a and b, older, keep the store file but
    // still get their (shared) history file.
    const uint64_t sc = write_and_commit_snapshot(c, "autocap");
    const std::string newest = read_file(store);
    const uint64_t sa = write_and_commit_snapshot(a, "autocap");
    const uint64_t sb = write_and_commit_snapshot(b, "autocap");
    EXPECT_EQ(sa, sb);
    EXPECT_NE(sa, sc);
    EXPECT_EQ(read_file(store), newest);
    size_t files = 0;
    for (auto &e : fs::directory_iterator(store + ".d")) files += e.path().extension() == ".json";
    // One file for c and one shared by a and b. Committing b finds the identical file already
    // there and adds nothing.
    EXPECT_EQ(files, 2u);
    // A foreign file under the signature's name forces the numbered names.
    const std::string hist = store + ".d/" + sig_text(sa) + ".json";
    std::ofstream(hist, std::ios::binary | std::ios::trunc) << "not this";
    // d is created last, so its commit may replace the store file. At this point it still holds
    // both 0x50000 and 0x60000.
    CaptureSnapshot *d = capture_snapshot_create(0, g_psx_ram_size);
    dirty_ram_interp_clear_bitmaps();
    mark_exec(0x50000);
    // Swaps d's evidence for that of a, with 0x50000 alone. The page list is derived from the
    // executed bitmap, so it has to be rebuilt after the copy, or it would still name the page of
    // 0x60000.
    std::memcpy(d->executed, g_dirty_ram_exec_pc_bitmap, 65536 * 4);
    capture_executed_pages(d->pages, d->page_words, d->executed, 0, g_psx_ram_size, 1);
    EXPECT_EQ(write_and_commit_snapshot(d, "autocap"), sa);
    EXPECT_EQ(read_file(store + ".d/" + sig_text(sa) + "-1.json"), read_file(store));
    EXPECT_EQ(write_and_commit_snapshot(d, "autocap"), sa) << "an identical numbered file is reused";
    EXPECT_FALSE(fs::exists(store + ".d/" + sig_text(sa) + "-2.json"));
    for (auto *s : {a, b, c, d}) capture_snapshot_free(s);
    // The loop does not descend into the history folder; it checks that no temporary file is left
    // beside the store.
    for (auto &e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(Capture, AddendumRecordsPersistedCopiesAndTornLines) {
    const std::string add = (dir / "overlay_captures.addendum.jsonl").string();
    struct Case {
        const char *id;
        // A null here means that the id is cut to its first 63 characters; the 70-character id
        // below then ends in "012".
        const char *want;
    } ids[] = {{"Game Id/x", "Game_Id_x"}, {"", "UNKNOWN"}, {nullptr, "UNKNOWN"},
               {"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij0123456789", nullptr}};
    for (const Case &c : ids) {
        overlay_capture_configure_history(1, nullptr, c.id);
        // The index of the case picks the address: 0x50000, 0x50004 and so on. A repeated
        // signature appends no record, so without a new address l.back() would still be the
        // previous case's line.
        mark_exec(0x50000 + uint32_t(&c - ids) * 4);  // a new signature each time
        CaptureSnapshot *s = capture_snapshot_create(0, g_psx_ram_size);
        ASSERT_NE(write_and_commit_snapshot(s, "autocap"), 0u);
        capture_snapshot_free(s);
        const auto l = lines_of(read_file(add));
        ASSERT_FALSE(l.empty());
        const std::string want = c.want ? c.want : std::string(c.id, 63);
        EXPECT_NE(l.back().find("\"game\":\"" + want + "\","), std::string::npos) << l.back();
    }
    // v1 records embed the store file minified; the same signature twice
    // appends one record; a torn last line is closed first.
    overlay_capture_configure_history(1, nullptr, "G");
    mark_exec(0x70000);
    CaptureSnapshot *s = capture_snapshot_create(0, g_psx_ram_size);
    const uint64_t sig = write_and_commit_snapshot(s, "preserve-outgoing");
    const size_t before = lines_of(read_file(add)).size();
    EXPECT_EQ(write_and_commit_snapshot(s, "preserve-outgoing"), sig);
    EXPECT_EQ(lines_of(read_file(add)).size(), before);
    // Leaves a half-written line with no newline, as an interrupted append would. The next commit
    // has to end it before adding its own record, hence two more lines than before.
    std::ofstream(add, std::ios::app) << "{\"torn";
    mark_exec(0x70004);
    CaptureSnapshot *t = capture_snapshot_create(0, g_psx_ram_size);
    const uint64_t sig2 = write_and_commit_snapshot(t, "autocap");
    auto l = lines_of(read_file(add));
    ASSERT_EQ(l.size(), before + 2);
    EXPECT_EQ(l[before], "{\"torn");
    const std::string rec = l.back();
    // rfind with position 0 tests for a prefix. The session value that follows differs between
    // runs and is left out of the comparison.
    EXPECT_EQ(rec.rfind("{\"schema\":\"korvantel overlay capture addendum v1\",\"game\":\"G\",\"session\":\"", 0), 0u)
        << rec;
    // Numbering restarted at the overlay_capture_configure_history call above, so s is 1 and t is
    // 2 in spite of the four earlier snapshots.
    EXPECT_NE(rec.find("\"sequence\":2,\"reason\":\"autocap\",\"fnv64\":\"" + sig_text(sig2) +
                       "\",\"captures\":[{\"schema\":\"korvantel overlay capture v3\","),
              std::string::npos)
        << rec;
    EXPECT_NE(rec.find("\"function_entry_pcs\":[],\"seeds\":["), std::string::npos) << "minified";
    // With a persist folder the record points at the persisted copy (v2).
    const fs::path keep = dir / "keep \"q\"";
    fs::create_directories(keep);
    overlay_capture_configure_history(1, keep.c_str(), "G");
    const uint64_t sig3 = write_and_commit_snapshot(s, "shutdown-or-manual");
    l = lines_of(read_file(add));
    EXPECT_NE(l.back().find("addendum v2"), std::string::npos);
    EXPECT_NE(l.back().find("\"sequence\":1,\"reason\":\"shutdown-or-manual\""), std::string::npos);
    std::string persisted;
    // The folder was empty before the commit and now holds one file, so the loop ends with its
    // name.
    for (auto &e : fs::directory_iterator(keep)) persisted = e.path().filename();
    EXPECT_EQ(persisted.substr(0, 2), "G_");
    // The tail is "_0001_" (6), the signature (16) and ".json" (5), 27 characters in all. What
    // lies between it and the "G_" prefix is not checked.
    EXPECT_EQ(persisted.substr(persisted.size() - 27), "_0001_" + sig_text(sig3) + ".json");
    EXPECT_NE(l.back().find("keep \\\"q\\\"/" + persisted), std::string::npos) << l.back();
    capture_snapshot_free(s);
    capture_snapshot_free(t);
}

TEST_F(Capture, DmaBlockTable) {
    std::vector<uint8_t> a(64, 1), b(64, 2);
    fntrace_restore_game_started(0);
    overlay_capture_on_dma(0x100000, 64, a.data());
    EXPECT_EQ(overlay_capture_count(), 0u) << "nothing before the game has started";
    EXPECT_FALSE(capture_is_active());
    fntrace_restore_game_started(1);
    overlay_capture_on_dma(0x100000, 64, a.data());
    // The same address with the same bytes again adds no entry.
    overlay_capture_on_dma(0x100000, 64, a.data());
    EXPECT_EQ(overlay_capture_count(), 1u);
    const uint32_t crc_a = overlay_capture_get_region_crc(0x100000, 128);
    overlay_capture_on_dma(0x100000, 64, b.data());
    EXPECT_EQ(overlay_capture_count(), 1u);
    EXPECT_NE(overlay_capture_get_region_crc(0x100000, 128), crc_a) << "different bytes replace the copy";
    overlay_capture_on_dma(0x100000, 32, b.data());
    // 4,095 further addresses from 0x100004 to 0x103FFC, which with 0x100000 fill the table
    // exactly.
    for (uint32_t i = 1; i < 4096; ++i) overlay_capture_on_dma(0x100000 + i * 4, 4, a.data());
    EXPECT_EQ(overlay_capture_count(), 4096u);
    overlay_capture_on_dma(0x1FFFFC, 4, a.data());
    EXPECT_EQ(overlay_capture_count(), 4096u) << "the 4,097th address is not recorded";
    // Blocks that start in the region are laid in at their offsets and cut
    // at its end; one starting before it is left out.
    const uint8_t want[12] = {0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 1, 1};
    EXPECT_EQ(overlay_capture_get_region_crc(0x0FFFFC, 12), crc32_compute(want, 12));
}

TEST_F(Capture, PreserveBeforeDmaQueuesAndClearsTracking) {
    activate();
    overlay_capture_configure_history(1, nullptr, "G");
    // Nothing executed in the target pages: no snapshot, nothing cleared.
    mark_exec(0x90000);
    // The range covers pages 0x80 and 0x81, and the only executed page is 0x90.
    overlay_capture_before_dma(0x80080000, 0x2000);
    EXPECT_TRUE(exec_bit(0x90000));
    EXPECT_EQ(overlay_capture_preserve_peak_for_test(), 0u);
    // Code in the pages about to be overwritten is preserved and its bits
    // cleared; the neighbour page outside the range keeps its bit.
    mark_exec(0x91000);
    mark_dispatch(0x91000, 1);
    mark_exec(0x92008);
    // The transfer ends at 0x92004, before the code at 0x92008. That bit is cleared all the same,
    // because tracking is dropped by whole pages.
    overlay_capture_before_dma(0x80091000, 0x1004);  // pages 0x91 and 0x92
    EXPECT_TRUE(exec_bit(0x90000));
    EXPECT_FALSE(exec_bit(0x91000));
    EXPECT_FALSE(exec_bit(0x92008));
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[0x91000 >> 7], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[65536 + (0x91000 >> 7)], 0u);
    // Pages 0x91 and 0x92 are bits 17 and 18 of page word 4, so one shift and a mask of 3 test
    // both.
    EXPECT_EQ((g_dirty_ram_exec_page_bitmap[0x91 >> 5] >> (0x91 & 31)) & 3u, 0u);
    overlay_capture_wait_pending();  // the writer drains its queue
    const auto l = check(store);
    ASSERT_EQ(l.size(), 2u);
    // Three pages plus the guard word make 12,292 bytes. The window lists three executed addresses
    // and one kseg0 dispatch, so the snapshot was taken before the bits were cleared.
    EXPECT_EQ(l[0], "window 80090000 12292 4 1 3 1 0 1 0 1") << "widened by one page below";
    const auto rec = lines_of(read_file(dir / "overlay_captures.addendum.jsonl"));
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_NE(rec[0].find("\"reason\":\"preserve-outgoing\""), std::string::npos);
    // A length that runs past RAM (or wraps) is cut at the end of RAM.
    mark_exec(g_psx_ram_size - 4);
    // Added in 32 bits, this length wraps to an end below the start. The last word of RAM must
    // still be treated as overwritten.
    overlay_capture_before_dma(0x80000000u | (g_psx_ram_size - 8), 0xFFFFFFF0u);
    EXPECT_FALSE(exec_bit(g_psx_ram_size - 4));
    overlay_capture_wait_pending();
}

TEST_F(Capture, PreserveQueueStaysBoundedWhileWritesFail) {
    // The store folder does not exist: every write fails. At most eight
    // snapshots wait; beyond that the hook writes synchronously (and fails
    // too, saying so), so memory use stays bounded.
    const std::string bad = (dir / "missing" / "overlay_captures.json").string();
    ASSERT_EQ(overlay_capture_set_path(bad.c_str()), 1);
    activate();
    ::testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < 20; ++i) {
        // Targets lie four pages apart, so even with the extra page below, no snapshot takes in a
        // neighbour's code.
        mark_exec(0x100000 + i * 0x4000);
        overlay_capture_before_dma(0x100000 + i * 0x4000, 4);
        EXPECT_LE(overlay_capture_preserve_waiting_for_test(), kCapturePreserveQueueMax);
    }
    // Reaching the limit exactly shows that the queue really filled up, so the bound checked in
    // the loop was put to the test.
    EXPECT_EQ(overlay_capture_preserve_peak_for_test(), kCapturePreserveQueueMax);
    // With the folder still missing, the wait has to give up on the queued snapshots after its
    // retries and empty the queue, not hang.
    overlay_capture_wait_pending();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("korvantel: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n"),
              std::string::npos);
    EXPECT_NE(err.find("korvantel: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n"),
              std::string::npos);
    EXPECT_EQ(overlay_capture_preserve_waiting_for_test(), 0u);
}

TEST_F(Capture, PathLimitAndShutdownSnapshot) {
    ::testing::internal::CaptureStderr();
    // The refused path leaves the earlier one in force: the rest of the test still writes to
    // store.
    EXPECT_EQ(overlay_capture_set_path(std::string(768, 'a').c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "korvantel: overlay capture path is too long (768 bytes)\n");
    mark_exec(0x30000);
    overlay_capture_write_json();
    EXPECT_FALSE(fs::exists(store)) << "nothing until capture is active";
    activate();
    overlay_capture_configure_history(1, nullptr, "G");
    overlay_capture_write_json();
    const auto l = check(store);
    ASSERT_EQ(l.size(), 2u);
    // One page plus the guard word. Unlike the snapshot taken before a DMA, this one gets no extra
    // page below.
    EXPECT_EQ(l[0], "window 80030000 4100 4 1 1 0 0 0 0 1") << "not widened";
    EXPECT_TRUE(exec_bit(0x30000)) << "the shutdown snapshot leaves the bitmaps";
    EXPECT_NE(read_file(dir / "overlay_captures.addendum.jsonl").find("\"reason\":\"shutdown-or-manual\""),
              std::string::npos);
}

// The writer of KilledWriterLeavesParseableFiles: this test program run
// again as a child, committing snapshots to the given store until killed.
TEST_F(Capture, KilledWriterChild) {
    const char *target = std::getenv("KV_CAPTURE_WRITER_STORE");
    // In an ordinary run the variable is unset and the test is skipped, since the loop below ends
    // only when the process is killed.
    if (!target) GTEST_SKIP() << "the child of KilledWriterLeavesParseableFiles";
    ASSERT_EQ(overlay_capture_set_path(target), 1);
    overlay_capture_configure_history(1, nullptr, "G");
    for (uint32_t i = 0;; ++i) {
        // The bits are never cleared, so the evidence grows and each of the first 4,096 rounds has
        // a new signature, and so a new history file and a new record.
        mark_exec(0x20000 + (i % 0x1000) * 0x100);
        CaptureSnapshot *s = capture_snapshot_create(0, g_psx_ram_size);
        write_and_commit_snapshot(s, "autocap");
        capture_snapshot_free(s);
        // Printed only after the commit has returned, so each line the parent reads stands for a
        // finished record. The flush is needed because output to a pipe is buffered in blocks.
        std::printf("commit\n");
        std::fflush(stdout);
    }
}

TEST_F(Capture, KilledWriterLeavesParseableFiles) {
    // A child commits snapshots in a loop and is killed mid-way: the store
    // file and every history file still parse, and every addendum line
    // but a torn last one is whole.
    setenv("KV_CAPTURE_WRITER_STORE", store.c_str(), 1);
    PlatformProcessOptions o;
    o.pipe_stdout = true;
    PlatformProcess *p = platform_process_spawn(
        std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=Capture.KilledWriterChild"},
        o);
    // The variable is set only around the spawn, so the child inherits it and later tests in this
    // process do not.
    unsetenv("KV_CAPTURE_WRITER_STORE");
    ASSERT_NE(p, nullptr);
    // Lines printed by the test framework itself also arrive on the pipe; only an exact "commit"
    // counts.
    int commits = 0;
    std::string line;
    while (commits < 5 && platform_process_read_line(p, &line)) commits += line == "commit";
    platform_process_kill(p);
    platform_process_close(p);
    ASSERT_EQ(commits, 5);
    // Splitting at newlines leaves the text after the last one as the final element, which is
    // empty or a torn record. lines[:-1] drops it, and the remaining lines must parse.
    const std::string script =
        "import json,sys,glob\n"
        "json.load(open(sys.argv[1]))\n"
        "for h in glob.glob(sys.argv[1]+'.d/*.json'): json.load(open(h))\n"
        "lines=open(sys.argv[2]).read().split('\\n')\n"
        "whole=[l for l in lines[:-1] if l]\n"
        "[json.loads(l) for l in whole]\n"
        "print(len(whole))\n";
    std::string out, err;
    EXPECT_EQ(platform_process_run({KV_PYTHON, "-c", script, store, (dir / "overlay_captures.addendum.jsonl").string()},
                                   nullptr, &out, &err),
              0)
        << err;
    EXPECT_GE(std::stoi(out.empty() ? "0" : out), 5);
}

// ---- The auto-capture policy ----

struct FakeProvider {
    // accept is the answer given to a compile request, busy the answer to the busy query, and
    // requests counts the calls. They are static because the provider table holds plain function
    // pointers, so SetUp resets them for each test.
    static int accept, busy, requests;
    static int request_fn() {
        requests += 1;
        return accept;
    }
    static int busy_fn() { return busy; }
};
int FakeProvider::accept = 1, FakeProvider::busy = 0, FakeProvider::requests = 0;
const CodeProvider kFake = {"fake", nullptr, FakeProvider::request_fn, FakeProvider::busy_fn, nullptr};

// Adds the fake provider, an active capture and known starting values for frames and clock, so the
// tests can reason in exact frames and milliseconds.
class AutoCapture : public Capture {
protected:
    void SetUp() override {
        Capture::SetUp();
        FakeProvider::accept = 1;
        FakeProvider::busy = 0;
        FakeProvider::requests = 0;
        code_provider_set_for_test(&kFake);
        activate();
        overlay_autocapture_set_enabled(1);
        s_frame_count = 1000;
        s_fake_ms = 1000000;
    }
    // State 2 means the writer thread has finished and a tick has yet to collect the result; 0 is
    // also seen while a failed write waits for its retry.
    int write_state() {
        int st = 0;
        overlay_autocapture_get_gates(nullptr, &st, nullptr, nullptr, nullptr, nullptr);
        return st;
    }
    bool job_pending() {
        int j = 0;
        overlay_autocapture_get_gates(nullptr, nullptr, &j, nullptr, nullptr, nullptr);
        return j != 0;
    }
    // Waits (bounded) for the writer thread to report its result.
    bool writer_done() {
        // The limit runs on the real clock, since the fake one stands still while the writer
        // thread works.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (write_state() == 2) return true;
            std::this_thread::yield();
        }
        return false;
    }
    // Moves the counters first and then ticks once, so the policy sees the whole step as one
    // change since the previous tick.
    void tick(uint64_t frames, uint64_t ms, uint64_t dispatches = 0, uint64_t insns = 0) {
        s_frame_count += frames;
        s_fake_ms += ms;
        g_dirty_window_dispatches += dispatches;
        g_dirty_ram_insns_run += insns;
        overlay_autocapture_tick();
    }
    std::string gate() { return overlay_autocapture_gate_name(); }
};

TEST_F(AutoCapture, PressureIntervalAndSpacing) {
    mark_exec(0x30000);
    // One below each threshold: 128 dispatches or 100,000 instructions would start a snapshot.
    tick(0, 0, 127, 99999);
    EXPECT_EQ(gate(), "none");
    EXPECT_FALSE(job_pending()) << "127 dispatches and 99,999 instructions are not enough";
    uint64_t delta = 0;
    overlay_autocapture_get_status(nullptr, nullptr, &delta);
    EXPECT_EQ(delta, 127u);
    EXPECT_EQ(overlay_autocapture_last_insns_delta(), 99999u);
    // One frame short of 120 and one millisecond short of 2,000, so no sample is taken. The 128
    // dispatches stay uncounted until the next tick samples them.
    tick(119, 1999, 128);
    EXPECT_EQ(gate(), "interval");
    tick(1, 0);  // 120 frames: a sample; the growth since the last one counts
    EXPECT_EQ(gate(), "none");
    ASSERT_TRUE(job_pending());
    EXPECT_FALSE(exec_bit(0x30000)) << "live tracking starts afresh";
    ASSERT_TRUE(writer_done());
    // The result is collected, and the compile request made, by the first tick after the writer
    // finishes, not by the writer thread.
    tick(1, 0);
    EXPECT_EQ(gate(), "write-join");
    uint32_t triggers = 0;
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    EXPECT_EQ(triggers, 1u);
    EXPECT_EQ(FakeProvider::requests, 1);
    // 2,000 ms alone also allow a sample; the next snapshot waits for 300
    // frames or 5 s after the last one.
    tick(10, 2000, 0, 100000);
    EXPECT_EQ(gate(), "none");
    EXPECT_FALSE(job_pending()) << "spacing";
    tick(10, 2000, 0, 100000);
    EXPECT_FALSE(job_pending());
    // Nothing has been marked since tracking was cleared, yet a snapshot starts: the counters
    // decide this, not the bitmaps.
    tick(0, 2000, 0, 100000);  // 6 s after the snapshot, 21 frames
    EXPECT_TRUE(job_pending());
    ASSERT_TRUE(writer_done());
    tick(1, 0);
    // Spacing by frames: 300 frames in less than 5 s.
    mark_exec(0x30000);
    // The last snapshot was at frame 1141. These two ticks end at 1272 and 1402, which is 131 and
    // 261 frames later and still under 300.
    for (int i = 0; i < 2; ++i) tick(130, 10, 200);
    EXPECT_FALSE(job_pending());
    tick(130, 10, 200);  // 391 frames but well under 5 s since the last snapshot
    EXPECT_TRUE(job_pending());
    ASSERT_TRUE(writer_done());
    tick(1, 0);
}

TEST_F(AutoCapture, FutileRequestsBackOffAndRefusalsRetry) {
    // The same evidence twice with nothing newly registered: futile; the
    // spacing doubles and no request is made.
    mark_exec(0x30000);
    tick(200, 0, 200);
    ASSERT_TRUE(writer_done());
    tick(1, 0);
    EXPECT_EQ(FakeProvider::requests, 1);
    // The first snapshot cleared the tracking, so the same address is marked again to produce the
    // same evidence.
    mark_exec(0x30000);
    tick(400, 0, 200);
    ASSERT_TRUE(job_pending());
    ASSERT_TRUE(writer_done());
    tick(1, 0);
    EXPECT_EQ(FakeProvider::requests, 1);
    uint32_t backoff = 0, futile = 0;
    overlay_autocapture_get_futility(&backoff, &futile);
    // The factor multiplies the 300-frame spacing, giving the 600 frames expected below.
    EXPECT_EQ(backoff, 2u);
    EXPECT_EQ(futile, 1u);
    // The last snapshot was at frame 1601 and this tick is at 2002, 401 frames on: enough for the
    // normal spacing but not for the doubled one.
    tick(400, 0, 200);
    EXPECT_FALSE(job_pending()) << "600 frames of spacing now";
    // Frame 2202 is 601 frames on. No address was marked since the last snapshot, so the evidence
    // differs from the two before it and does not count as a repeat.
    tick(200, 0, 200);
    ASSERT_TRUE(job_pending());
    ASSERT_TRUE(writer_done());
    // New evidence, but the provider refuses: retried 6, then 12 frames on.
    FakeProvider::accept = 0;
    tick(1, 0);
    EXPECT_EQ(FakeProvider::requests, 2);
    int pending = 0;
    uint32_t attempts = 0;
    tick(5, 0);
    EXPECT_EQ(gate(), "provider-pending");
    EXPECT_EQ(FakeProvider::requests, 2);
    tick(1, 0);
    EXPECT_EQ(FakeProvider::requests, 3);
    tick(11, 0);
    EXPECT_EQ(FakeProvider::requests, 3);
    FakeProvider::busy = 1;
    // The twelfth frame after the second refusal, so a request is due and only the busy state
    // holds it back.
    tick(1, 0);
    EXPECT_EQ(FakeProvider::requests, 3) << "a busy provider is not asked";
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, &attempts);
    EXPECT_EQ(pending, 1);
    // Two refusals were counted; the tick that found the provider busy was not. The request is
    // therefore made on the very next frame.
    EXPECT_EQ(attempts, 2u);
    FakeProvider::busy = 0;
    FakeProvider::accept = 1;
    tick(1, 0);
    EXPECT_EQ(FakeProvider::requests, 4);
    overlay_autocapture_get_futility(&backoff, nullptr);
    // An accepted request brings the spacing back to normal.
    EXPECT_EQ(backoff, 1u);
}

TEST_F(AutoCapture, FailedWriteRetriesAndShutdownHandsItToThePreserveWriter) {
    // The folder is never created, so writes fail until the path is changed further down.
    const std::string bad = (dir / "missing" / "overlay_captures.json").string();
    ASSERT_EQ(overlay_capture_set_path(bad.c_str()), 1);
    mark_exec(0x30000);
    tick(200, 0, 200);
    ASSERT_TRUE(writer_done());
    tick(1, 0);
    EXPECT_EQ(gate(), "write-join");
    uint32_t attempts = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, &attempts, nullptr, nullptr);
    EXPECT_EQ(attempts, 1u);
    // The first retry is due six frames after the failure, so five frames on the job is still
    // waiting with no writer running.
    tick(5, 0);
    EXPECT_EQ(gate(), "write-retry");
    EXPECT_EQ(write_state(), 0);
    tick(1, 0);  // the retry frame: written again (fails again)
    EXPECT_EQ(gate(), "write-retry");
    ASSERT_TRUE(writer_done());
    tick(1, 0);
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, &attempts, nullptr, nullptr);
    EXPECT_EQ(attempts, 2u);
    // No compile is requested for a capture that never reached the disk.
    EXPECT_EQ(FakeProvider::requests, 0);
    // Shutdown: the job that never got written is committed by the
    // preserve writer; the final snapshot follows.
    ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
    overlay_capture_configure_history(1, nullptr, "G");
    overlay_autocapture_shutdown();
    EXPECT_TRUE(job_pending()) << "a job waiting for its retry survives";
    overlay_capture_wait_pending();
    EXPECT_FALSE(job_pending());
    const auto rec = lines_of(read_file(dir / "overlay_captures.addendum.jsonl"));
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_NE(rec[0].find("\"reason\":\"preserve-outgoing\""), std::string::npos);
    const auto l = check(store);
    ASSERT_EQ(l.size(), 2u);
    // This address was marked once, before the first failed write. Its window shows that the job
    // kept its original snapshot through the retries and the shutdown.
    EXPECT_EQ(l[0], "window 80030000 4100 4 1 1 0 0 0 0 1");
}

}  // namespace
