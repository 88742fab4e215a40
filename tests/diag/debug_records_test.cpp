// Recording hooks, shared parsers, the phase sampler's counting and the
// thread-trace formatter, and the PNG output of the capture paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/debug_records.h"
#include "diag/phase_sampler.h"
#include "diag/wide_png.h"
#include "host/png_writer.h"
#include "machine/psx_cycles.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

TEST(UnknownDispatch, RingKeepsTheNewest65536AndTheSummaryItsSlots)
{
    debug_records_reset_for_tests();
    const uint64_t base = crash_trace_unknown_seq_get();
    ASSERT_EQ(base, 0u) << "this test expects a fresh ring";
    // 70,000 records over 1,100 distinct physical addresses: the first
    // 1,024 take the summary's slots, the rest are only in the ring.
    for (uint32_t i = 0; i < 70000; ++i) {
        const uint32_t phys = 0x00010000u + (i % 1100) * 4;
        psx_unknown_dispatch_record(0x80000000u | phys, phys, 0x1000 + i, i, ~i);
    }
    EXPECT_EQ(crash_trace_unknown_seq_get(), 70000u);
    for (uint32_t seq : {4464u, 30000u, 69999u}) {
        const UnknownDispatchEntry e = crash_trace_unknown_get(seq);
        EXPECT_EQ(e.seq, seq);
        EXPECT_EQ(e.phys, 0x00010000u + (seq % 1100) * 4);
        EXPECT_EQ(e.addr, e.phys | 0x80000000u);
        EXPECT_EQ(e.ra, 0x1000 + seq);
        EXPECT_EQ(e.a0, seq);
        EXPECT_EQ(e.a1, ~seq);
    }
    // 4,463 was overwritten by 4,463 + 65,536.
    EXPECT_EQ(crash_trace_unknown_get(4463).seq, 4463u + 65536u);
    EXPECT_EQ(crash_trace_unknown_unique_count(), 1024u);
    EXPECT_GT(crash_trace_unknown_unique_lookup(0x00010000u), 0u);
    // The 1,025th distinct address is in the ring but not in the summary.
    const uint32_t p1025 = 0x00010000u + 1024 * 4;
    EXPECT_EQ(crash_trace_unknown_get(5 * 1100 + 1024).phys, p1025);
    EXPECT_EQ(crash_trace_unknown_unique_lookup(p1025), 0u);
    // Counts: address k occurs 64 times (70,000 / 1,100 = 63 rest 700).
    EXPECT_EQ(crash_trace_unknown_unique_lookup(0x00010000u), 64u);
    EXPECT_EQ(crash_trace_unknown_unique_lookup(0x00010000u + 800 * 4), 63u);

    // The dispatch ring has no writer.
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u);
}

TEST(BiosCalls, RingAndPairCounts)
{
    debug_records_reset_for_tests();
    const uint64_t s0 = psx_bioscall_seq_get();
    BiosCallUnique *a = psx_bioscall_record(0xA0, 0x3F, 0xBFC01000u, 1, 2, 3, 4, 0x80012345u);
    BiosCallUnique *b = psx_bioscall_record(0xA0, 0x3F, 0xBFC01000u, 5, 6, 7, 8, 0x80012345u);
    BiosCallUnique *c = psx_bioscall_record(0xB0, 0x3F, 0xBFC02000u, 0, 0, 0, 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a->count, 2u);
    EXPECT_EQ(c->count, 1u);
    EXPECT_EQ(psx_bioscall_seq_get(), s0 + 3);
    const BiosCallEntry e = psx_bioscall_get((uint32_t)(s0 + 1));
    EXPECT_EQ(e.seq, s0 + 1);
    EXPECT_EQ(e.a0, 5u);
    EXPECT_EQ(e.a3, 8u);
    EXPECT_EQ(e.ra, 0x80012345u);
}

TEST(DebugParsers, FnDumpWindow)
{
    uint64_t lo, hi;
    uint32_t alo, ahi;
    int n;
    fn_dump_parse("{}", 10, &lo, &hi, &alo, &ahi, &n);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 10u);
    EXPECT_EQ(alo, 0u);
    EXPECT_EQ(ahi, 0xFFFFFFFFu);
    EXPECT_EQ(n, 256);
    fn_dump_parse("{}", 2000000, &lo, &hi, &alo, &ahi, &n);
    EXPECT_EQ(lo, 2000000u - 1048576u);
    fn_dump_parse("{\"count\":5000}", 10, &lo, &hi, &alo, &ahi, &n);
    EXPECT_EQ(n, 2048);
    fn_dump_parse("{\"count\":-3}", 10, &lo, &hi, &alo, &ahi, &n);
    EXPECT_EQ(n, 1);
    // Quoted addresses are hexadecimal, bare ones decimal; seq base 0.
    fn_dump_parse("{\"seq_lo\":\"0x10\",\"seq_hi\":100,\"addr_lo\":\"80010000\",\"addr_hi\":4096}", 10, &lo, &hi,
                  &alo, &ahi, &n);
    EXPECT_EQ(lo, 16u);
    EXPECT_EQ(hi, 100u);
    EXPECT_EQ(alo, 0x80010000u);
    EXPECT_EQ(ahi, 4096u);
}

TEST(DebugParsers, PcProbeList)
{
    pc_probe_clear();
    pc_probe_parse_list("0x80010000, 0x00010000");
    ASSERT_EQ(pc_probe_count(), 1);
    EXPECT_EQ(pc_probe_addr(0), 0x00010000u);
    pc_probe_parse_list("0");
    EXPECT_EQ(pc_probe_count(), 1);
    // Blanks, tabs and newlines split too; at most 16 addresses are kept.
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "0x" + std::to_string(1000 + i) + (i % 2 ? "\t" : "\n");
    pc_probe_parse_list(many.c_str());
    EXPECT_EQ(pc_probe_count(), 16);
    EXPECT_EQ(pc_probe_addr(16), 0u);
    pc_probe_clear();
    EXPECT_EQ(pc_probe_count(), 0);
    pc_probe_parse_list(nullptr);
    EXPECT_EQ(pc_probe_count(), 0);
}

TEST(DebugRecords, CeProfileFmvQuietAndHooks)
{
    char buf[512];
    const int n = ce_profile_json(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, (size_t)n),
              "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
              "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}");
    char small[8];
    EXPECT_EQ(ce_profile_json(small, sizeof small), 7);
    EXPECT_EQ(ce_profile_json(nullptr, 0), 0);

    unsetenv("PSX_DEBUG_FMV_QUIET");
    EXPECT_EQ(debug_server_set_fmv_quiet(1), 1);
    EXPECT_EQ(debug_server_fmv_quiet(), 1);
    EXPECT_EQ(debug_server_set_fmv_quiet(0), 0);

    // The read watch records nothing until the server configured it.
    debug_server_trace_ram_read_watch(0x100, 1);
    EXPECT_EQ(debug_rec_count(), 0u);
    std::vector<DebugRecRecord> rec(4);
    extern uint64_t s_frame_count;
    debug_rec_configure(rec.data(), (int64_t)s_frame_count, 0x100, 0x200);
    debug_server_trace_ram_read_watch(0x0FF, 1);
    debug_server_trace_ram_read_watch(0x100, 2);
    debug_server_trace_ram_read_watch(0x200, 3);
    EXPECT_EQ(debug_rec_count(), 1u);
    EXPECT_EQ(rec[0].kind, 4);
    EXPECT_EQ(rec[0].val, 2u);
    debug_rec_configure(nullptr, -1, 0, 0);
}

TEST(DebugRecords, CaptureMarkFreezesOnceUntilReleased)
{
    ScopedTempCwd cwd;
    const DebugCaptureState before = debug_server_capture_state();
    EXPECT_EQ(debug_server_capture_mark(), 0);
    DebugCaptureState s = debug_server_capture_state();
    EXPECT_EQ(s.mark_count, before.mark_count + 1);
    EXPECT_EQ(s.frozen, 1);
    EXPECT_EQ(s.wide_ok, 0);  // no renderer with native-wide output
    EXPECT_EQ(std::string(s.wide_path), "capture_mark_" + std::to_string(s.mark_frame) + "_wide.png");
    // Frozen: a second mark does nothing.
    EXPECT_EQ(debug_server_capture_mark(), 1);
    EXPECT_EQ(debug_server_capture_state().mark_count, s.mark_count);
    debug_server_capture_release();
    EXPECT_EQ(debug_server_capture_state().frozen, 0);
    EXPECT_EQ(debug_server_capture_mark(), 0);
    EXPECT_EQ(debug_server_capture_state().mark_count, s.mark_count + 1);
    debug_server_capture_release();
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

TEST(GuestCycleProfile, InstallReadsThePeriod)
{
    unsetenv("PSX_GCP_PERIOD");
    EXPECT_EQ(guest_cycle_profile_install(), 4096);
    EXPECT_EQ(psx_cycle_sample_period, 4096u);
    EXPECT_NE(psx_cycle_sample_hook, nullptr);
    setenv("PSX_GCP_PERIOD", "0x100", 1);
    EXPECT_EQ(guest_cycle_profile_install(), 256);
    setenv("PSX_GCP_PERIOD", "", 1);
    EXPECT_EQ(guest_cycle_profile_install(), 4096);
    unsetenv("PSX_GCP_PERIOD");
    const uint64_t t0 = guest_cycle_profile_total();
    psx_cycle_sample_hook(1000, 3, 900);
    EXPECT_EQ(guest_cycle_profile_total(), t0 + 3);
    psx_cycle_sample_hook = nullptr;
    psx_cycle_sample_period = 0;
}

TEST(PhaseSampler, SecondsAndHotSpots)
{
    phase_sampler_reset();
    // Three samples in second 5, then one in second 69 (the same slot).
    phase_sampler_sample(5000);
    phase_sampler_sample(5500);
    phase_sampler_sample(5999);
    PhaseSecond s = phase_sampler_second(5);
    EXPECT_EQ(s.sec, 5u);
    EXPECT_EQ(s.total, 3u);
    phase_sampler_sample(69000);
    s = phase_sampler_second(5);
    EXPECT_EQ(s.sec, 69u);
    EXPECT_EQ(s.total, 1u);
    // A second without samples keeps its older contents.
    EXPECT_EQ(phase_sampler_second(6).total, 0u);
    EXPECT_EQ(phase_sampler_totals().samples, 4u);

    // The same address twice adds to one slot; 17 addresses that start at
    // the same slot leave the 17th in the drops.
    phase_hot_count_add(1, 0x80010000u);
    phase_hot_count_add(1, 0x80010000u);
    EXPECT_EQ(phase_hot_count(1, 0x80010000u), 2u);
    std::vector<uint32_t> same;
    const uint32_t h0 = ((0x1000u >> 2) * 0x9E3779B1u) % kPhotSlots;
    for (uint32_t a = 0x1000u; same.size() < 17; a += 4)
        if (((a >> 2) * 0x9E3779B1u) % kPhotSlots == h0)
            same.push_back(a);
    for (uint32_t a : same)
        phase_hot_count_add(0, a);
    EXPECT_EQ(phase_sampler_totals().native_drops, 1u);
    EXPECT_EQ(phase_hot_count(0, same[15]), 1u);
    EXPECT_EQ(phase_hot_count(0, same[16]), 0u);
    phase_sampler_reset();
}

TEST(ThreadTrace, KindNamesAndEntryJson)
{
    EXPECT_STREQ(thread_kind_name(1), "save");
    EXPECT_STREQ(thread_kind_name(13), "fiber_dispatch_exit");
    EXPECT_STREQ(thread_kind_name(33), "deferred_switch_stale");
    for (unsigned k : {0u, 14u, 19u, 21u, 25u, 29u, 34u, 1000u})
        EXPECT_STREQ(thread_kind_name(k), "unknown") << k;

    ThreadTraceEntry e{};
    e.seq = 77;
    e.kind = 14;
    e.current_tcb = 0x800E1000u;
    e.imask = 0x7FFu;
    e.frame = 12;
    e.in_exc = 1;
    char buf[4096];
    size_t pos = append_thread_entry(buf, 0, sizeof buf, &e, 1);
    const std::string one(buf, pos);
    EXPECT_EQ(one.rfind("{\"seq\":77,\"kind\":14,\"name\":\"unknown\",\"current_tcb\":\"0x800E1000\",", 0), 0u);
    EXPECT_NE(one.find("\"saved_sr\":\"0x00000000\",\"task_ptr\""), std::string::npos);
    const std::string end = "\"imask\":\"0x000007FF\",\"frame\":12,\"in_exc\":1}";
    ASSERT_GT(one.size(), end.size());
    EXPECT_EQ(one.substr(one.size() - end.size()), end);
    pos = append_thread_entry(buf, pos, sizeof buf, &e, 0);
    EXPECT_EQ(buf[one.size()], ',');
    // A small buffer is filled and terminated, never overrun.
    char small[40];
    const size_t p2 = append_thread_entry(small, 0, sizeof small, &e, 1);
    EXPECT_EQ(p2, sizeof small - 1);
    EXPECT_EQ(small[p2], '\0');
}

namespace {

std::string python_png_layout(const fs::path &p)
{
    const std::string cmd = "python3 " + std::string(KV_SOURCE_DIR) + "/tests/host/png/png_check.py " + p.string();
    FILE *pipe = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (pipe && std::fgets(buf, sizeof buf, pipe))
        out += buf;
    if (pipe)
        pclose(pipe);
    return out;
}

}  // namespace

TEST(PngOutput, StoredBlocksAroundTheBoundaryAndIend)
{
    ScopedTempCwd cwd;
    const struct {
        uint32_t w, h;
        const char *layout;
    } cases[] = {
        {1, 1, "ihdr=1,1,8,2,0,0,0 idat=15 blocks=4 final=1\n"},
        // 15 rows of 4,369 bytes = 65,535: one block.
        {1456, 15, "ihdr=1456,15,8,2,0,0,0 idat=65546 blocks=65535 final=1\n"},
        // 256 rows of 256 bytes = 65,536: a full block and one of 1 byte
        // (2 + 5 + 65,535 + 5 + 1 + 4 bytes).
        {85, 256, "ihdr=85,256,8,2,0,0,0 idat=65552 blocks=65535,1 final=1\n"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> rgb((size_t)c.w * c.h * 3);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = (uint8_t)(i * 7 + 3);
        const fs::path p = "out.png";
        FILE *f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(png_write_channels(f, rgb.data(), c.w, c.h), 1);
        std::fclose(f);
        EXPECT_EQ(python_png_layout(p), c.layout);
        const std::vector<uint8_t> bytes = read_file(p.string());
        ASSERT_GE(bytes.size(), 12u);
        const std::vector<uint8_t> tail(bytes.end() - 12, bytes.end());
        EXPECT_EQ(tail, (std::vector<uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    }
}

TEST(PngOutput, WidePngWithoutNativeWideWritesNothing)
{
    ScopedTempCwd cwd;
    int w = -1, h = -1;
    EXPECT_STREQ(write_wide_png("wide.png", &w, &h), "native-wide not engaged (extra=0; need a wide game frame)");
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_FALSE(fs::exists("wide.png"));
}
