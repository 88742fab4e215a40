// Interpreter probes: watch-list parsing, the cross-call probe's records
// and its trip, the hot-site history and the JALR call/return ring.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "diag/psx_fatal.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/interp_probes.h"
#include "diag/trace_rings.h"
#include "runtime/interpreter.h"
#include "runtime/precise_slice.h"
#include "runtime/psx_runtime_deps.h"

namespace interp_test {
namespace {

// Each test starts with reset probes, frame 0 and none of the four PSX_XPROBE variables set, so a
// setenv in one test does not carry over into the next one of this class. The base SetUp runs
// first and the base TearDown last, which keeps the machine in place while the probes are reset.
class Probes : public Interp {
protected:
    void SetUp() override
    {
        Interp::SetUp();
        interp_probes_reset();
        unsetenv("PSX_XPROBE_WATCH");
        unsetenv("PSX_XPROBE_FRAME_TRIP");
        unsetenv("PSX_XPROBE_STK_KB");
        unsetenv("PSX_XPROBE_WARMUP");
        s_frame_count = 0;
    }
    void TearDown() override
    {
        interp_probes_reset();
        s_frame_count = 0;
        Interp::TearDown();
    }
    // Reads entries by index until the getter returns 0, then checks that the number found agrees
    // with the reported count.
    std::vector<uint32_t> watch_list()
    {
        std::vector<uint32_t> v;
        uint32_t a;
        for (int i = 0; dirty_ram_xprobe_watch_get(i, &a); ++i)
            v.push_back(a);
        EXPECT_EQ((int)v.size(), dirty_ram_xprobe_watch_count());
        return v;
    }
    std::string probe_json()
    {
        // The text is taken by its returned length from a 64 KiB buffer, not by searching for a
        // terminator.
        std::vector<char> buf(1 << 16);
        const int n = dirty_ram_xprobe_json(buf.data(), (int)buf.size());
        return std::string(buf.data(), (size_t)n);
    }
};

TEST_F(Probes, WatchListParsing)
{
    // Expected addresses are physical: 0x8001A954 & 0x1FFFFFFF gives 0x0001A954. A leading 0 means
    // octal, so "010" becomes 8.
    struct Case {
        const char *text;
        std::vector<uint32_t> list;
    } cases[] = {
        {"0x8001A954, 0x80046264;0x1000", {0x0001A954u, 0x00046264u, 0x00001000u}},
        {"\t12;;,  0x20 x 13", {12u, 0x20u}},  // stops at a character that starts no number
        {"010 0XFFFFFFFF", {8u, 0x1FFFFFFFu}},  // C base rules, physical part
        {"-5", {}},
        {"", {}},
    };
    // There is no clearing between cases: each call replaces the former list, and "-5" and "" must
    // leave it empty.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        dirty_ram_xprobe_watch_set(c.text);
        EXPECT_EQ(watch_list(), c.list);
    }
    // Forty valid numbers go in and the list stops at 32 entries.
    std::string many;
    for (int k = 0; k < 40; ++k)
        many += std::to_string(k + 1) + ",";
    dirty_ram_xprobe_watch_set(many.c_str());
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32);
    dirty_ram_xprobe_watch_set(nullptr);
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0);
    uint32_t a = 7;
    EXPECT_EQ(dirty_ram_xprobe_watch_get(0, &a), 0);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(-1, &a), 0);
}

TEST_F(Probes, CrossCallProbeRecordsAndTripsOnlyWhenArmed)
{
    // Set after SetUp has reset the probes and before the first note; the thresholds take effect
    // without a call to dirty_ram_xprobe_arm.
    setenv("PSX_XPROBE_WATCH", "0x80001000", 1);
    setenv("PSX_XPROBE_FRAME_TRIP", "3", 1);
    setenv("PSX_XPROBE_WARMUP", "2", 1);
    ctx.gpr[4] = 0x44;
    // Unwatched targets are not noted.
    dirty_ram_xprobe_call_note(&ctx, 0x80002000u, 0x80010000u, 0);
    EXPECT_EQ(probe_json().find("\"tgt\""), std::string::npos);
    // Frame 1 is inside the warm-up: four crossings do not trip.
    s_frame_count = 1;
    // The watch was given as 0x80001000 and the target here is 0x00001000; they match because the
    // list holds physical addresses.
    for (int k = 0; k < 4; ++k)
        dirty_ram_xprobe_call_note(&ctx, 0x00001000u, 0x80010000u, 0);
    // Frame 2: the fourth crossing passes the threshold of three.
    s_frame_count = 2;
    for (int k = 0; k < 3; ++k)
        dirty_ram_xprobe_call_note(&ctx, 0x00001000u, 0x80010000u, 0);
    // The fixture's fatal handler turns the trip into an exception. The count starts again with
    // the frame, so the three calls above pass and this one makes 4 > 3.
    try {
        dirty_ram_xprobe_call_note(&ctx, 0x00001000u, 0x80010000u, 0);
        ADD_FAILURE() << "no trip";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()),
                  "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
                  "threshold \xE2\x80\x94 see xprobe rings)");
    }
    const std::string j = probe_json();
    // rfind with position 0 tests for a prefix: the result is 0 only if the text begins with this
    // string.
    EXPECT_EQ(j.rfind("{\"tripped\":1,\"trip_frame\":2,", 0), 0u) << j;
    EXPECT_NE(j.find("\"frame_trip\":3,\"stk_kb_trip\":0,\"warmup\":2"), std::string::npos) << j;
    EXPECT_NE(j.find("{\"f\":1,\"cr\":4,"), std::string::npos) << j;  // frame 1 closed into the summary
    // "src" and "tgt" are the call's third and second arguments, and "ds" shows the 0x44 placed in
    // gpr[4] above.
    EXPECT_NE(j.find("\"op\":\"RES\",\"site\":20,\"src\":\"0x80010000\",\"tgt\":\"0x00001000\",\"ds\":\"0x00000044\""),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"ist\":\"0x"), std::string::npos) << j;
    // Tripped once: later crossings record but do not stop again.
    dirty_ram_xprobe_call_note(&ctx, 0x00001000u, 0x80010000u, 1);
    // Re-armed without thresholds: never stops.
    dirty_ram_xprobe_arm(0, 0, 0);
    s_frame_count = 3;
    // A hundred crossings in one frame are far above the old limit of three, so this would throw
    // if a zero threshold still counted as a limit. Arming also cleared the tripped flag.
    for (int k = 0; k < 100; ++k)
        dirty_ram_xprobe_call_note(&ctx, 0x00001000u, 0x80010000u, 0);
    EXPECT_EQ(probe_json().rfind("{\"tripped\":0,", 0), 0u);
}

// Frame f gets exactly f entries, so each count identifies its frame in the history.
TEST_F(Probes, HotSiteHistoryKeepsTheNewest32FramesOldestFirst)
{
    for (uint32_t f = 1; f <= 40; ++f) {
        s_frame_count = f;
        for (uint32_t k = 0; k < f; ++k)
            interp_enter_compiled(&ctx, PSX_HOT_SITE_REENTRY);  // no translation: counted, nothing runs
    }
    // Frame 40 is still open: its 40 entries are in cur_count but not yet in the maximum or the
    // history. history_count is the number of closed frames, 39, not the number kept; the newest
    // 32 of those are frames 8 to 39.
    EXPECT_EQ(g_site_interp.cur_frame, 40u);
    EXPECT_EQ(g_site_interp.cur_count, 40u);
    EXPECT_EQ(g_site_interp.max_per_frame, 39u);
    EXPECT_EQ(g_site_interp.history_count, 39u);
    char buf[8192];
    const int n = site_json(buf, sizeof buf, "reentry_interp_8001A954", &g_site_interp);
    const std::string j(buf, (size_t)n);
    EXPECT_EQ(j.rfind("  \"reentry_interp_8001A954\": {\"max_per_frame\":39,\"cur_frame\":40,\"cur_count\":40,"
                      "\"history\":[{\"f\":8,\"n\":8,",
                      0),
              0u)
        << j;
    EXPECT_NE(j.find("{\"f\":39,\"n\":39,"), std::string::npos);
    EXPECT_EQ(j.find("{\"f\":7,"), std::string::npos);
    EXPECT_EQ(j.substr(j.size() - 4), "]},\n");
    // The dispatcher's two sites, counted on entry (physical compare).
    poke(0x46264, 0x00000008u);  // jr $zero
    // The delay slot of the jump is filled with a nop, since it runs before the flow ends at pc 0.
    poke(0x46268, 0);
    // poke leaves the page unmarked, so the code has to be marked before the dispatcher is asked
    // to interpret it.
    dirty_ram_mark_executable_range(0x46000, 0x1000);
    ctx.pc = 0;
    dirty_ram_dispatch(&ctx, 0x00046264u, 0);
    EXPECT_EQ(g_site_dd264.cur_count, 1u);
    EXPECT_EQ(g_site_dd954.cur_count, 0u);
    const int m = dirty_ram_re954_json(buf, sizeof buf);
    // The maximum is still 0 because the single entry belongs to frame 40, which has not closed.
    EXPECT_NE(std::string(buf, (size_t)m).find("\"dispatch_80046264\": {\"max_per_frame\":0,\"cur_frame\":40,"),
              std::string::npos);
}

// The same JALR is run unarmed, then armed in normal and in precise mode. Its link goes to $2, so
// $31 stays 0, and the target ends the flow by jumping to $zero.
TEST_F(Probes, CallReturnRingRecordsJalrOutcomes)
{
    constexpr uint32_t kCode = 0x00040000;
    // jalr $2, $3 (rd not r31); nop; at the target: jr $zero; nop
    poke(kCode, 0x00601009u);
    poke(kCode + 4, 0);
    poke(kCode + 0x40, 0x00000008u);
    poke(kCode + 0x44, 0);
    dirty_ram_mark_executable_range(kCode, 0x100);
    ctx.gpr[3] = kCode + 0x40;
    ctx.gpr[29] = 0x801FFF00u;
    // Not armed: nothing recorded.
    run(kCode);
    EXPECT_EQ(g_callret_seq, 0u);
    // The armed window covers the JALR at kCode but not its target at kCode + 0x40; the entry is
    // chosen by the address of the call.
    g_callret_lo = kCode;
    g_callret_hi = kCode + 0x10;
    EXPECT_EQ(callret_armed(), 1);
    for (int precise = 0; precise < 2; ++precise) {
        g_precise_mode = precise;
        run(kCode);
        g_precise_mode = 0;
        // The sequence number counts entries written, so the newest is at seq - 1, wrapped to the
        // ring's 64 slots.
        const PsxCallRetEntry &e = g_callret_ring[(g_callret_seq - 1) & 63];
        EXPECT_EQ(e.pc, kCode);
        EXPECT_EQ(e.target, kCode + 0x40);
        EXPECT_EQ(e.sp, 0x801FFF00u);
        EXPECT_EQ(e.code, precise ? 1u : 14u);
        EXPECT_EQ(e.out_pc, kCode + 0x40);
    }
    // Three runs were made, but the first was unarmed, so two entries remain.
    EXPECT_EQ(g_callret_seq, 2u);
}

// A marker takes the instruction log's one slot with the next sequence
// number; a frozen log keeps its record and its count.
TEST_F(Probes, LogMarkerTakesTheInstructionLogUnlessFrozen)
{
    // The frozen flag is a global that the fixture does not set, so the test saves it and puts it
    // back at the end.
    const int frozen0 = g_insn_log_frozen;
    g_insn_log_frozen = 0;
    g_dirty_ram_insn_log = {};
    g_dirty_ram_insn_log.pc = 0x80010000u;
    const uint64_t seq0 = g_dirty_ram_insn_log_seq;
    // Wider than 32 bits on purpose: the record keeps the low half, so 0x200000042 is logged as
    // frame 0x42.
    s_frame_count = 0x200000042ull;
    dirty_ram_log_marker(0x4D41524Bu);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, seq0 + 1);
    EXPECT_EQ(g_dirty_ram_insn_log.pc, 0xFFFFFFFFu);
    EXPECT_EQ(g_dirty_ram_insn_log.insn, 0x4D41524Bu);
    EXPECT_EQ(g_dirty_ram_insn_log.frame, 0x42u);
    EXPECT_EQ(g_dirty_ram_insn_log.next_pc, 0u);

    g_insn_log_frozen = 1;
    // With the log frozen, marker 7 must change neither the sequence number nor the stored record.
    dirty_ram_log_marker(7);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, seq0 + 1);
    EXPECT_EQ(g_dirty_ram_insn_log.insn, 0x4D41524Bu);
    g_insn_log_frozen = frozen0;
}

}  // namespace
}  // namespace interp_test
