// The VSync-query gate: which calls reach the replay, how each declined
// call is counted, what the replay leaves, and the event-horizon site lists.
#include <cstring>
#include <string>

#include "bus_fixture.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/precise_slice.h"
#include "runtime/vsync_query.h"

namespace {

// Returns the statistics as a bare run of JSON members without enclosing braces, which is why the
// tests compare and search it as text.
std::string stats() {
    char buf[1024];
    psx_vsync_query_hle_stats_json(buf, sizeof buf);
    return buf;
}

TEST_F(BusTest, VsyncQueryFreshStatisticsAndUnconfiguredGate) {
    psx_vsync_query_hle_reset();
    const std::string fresh = stats();
    // The whole text is compared, so adding, renaming or reordering a member means changing this
    // string too.
    EXPECT_EQ(fresh,
              "\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,\"horizon_any\":0,\"calls\":0,"
              "\"handled\":0,\"fallback_mode\":0,\"fallback_diagnostic\":0,\"fallback_layout\":0,"
              "\"horizon_sites\":0,\"horizon_hits\":0,\"horizon_cycles\":0,\"extra_horizon_sites\":0,"
              "\"extra_horizon_hits\":0,\"extra_horizon_cycles\":0");
    // Register 4 is a0. With -1 in it the argument is the one the replay accepts, so only the
    // missing configuration can turn these calls away.
    ctx.gpr[4] = 0xFFFFFFFFu;
    // Pc 0 is in the list to show that an address nobody configured does not match a call at 0.
    for (uint32_t pc : {0u, 0x80010000u, 0x00010000u, 0xBFC00000u}) EXPECT_EQ(psx_vsync_query_hle_try(&ctx, pc), 0);
    EXPECT_EQ(stats(), fresh);
    // Both start at 1 so that a call which left them unwritten would fail the checks for 0.
    uint64_t hits = 1, cycles = 1;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, 0u);
    EXPECT_EQ(cycles, 0u);
}

TEST_F(BusTest, VsyncQueryGateTable) {
    psx_vsync_query_hle_reset();
    // gp and t1 are the addresses of guest pointer words, not the ports themselves: the words must
    // hold 0x1F801814 (GPU status) and 0x1F801110 (counter 1) for the layout to be accepted.
    const uint32_t func = 0x00012000u, gp = 0x80100000u, t1 = 0x80100004u;
    psx_vsync_query_hle_configure(func, 0x80100008u, gp, t1, 0x8010000Cu);
    psx_write_word(gp, 0x1F801814u);
    psx_write_word(t1, 0x1F801110u);
    struct Row {
        const char *what;
        uint32_t pc, a0;
        int enabled, precise;
        uint32_t gpustat_word;
        const char *counter;  // null: nothing counted
    } rows[] = {
        {"other pc", 0x00012004u, 0xFFFFFFFFu, 1, 0, 0x1F801814u, nullptr},
        {"a0 not -1", func, 0, 1, 0, 0x1F801814u, "fallback_mode"},
        {"switched off", func, 0xFFFFFFFFu, 0, 0, 0x1F801814u, "fallback_mode"},
        {"precise slice", func, 0xFFFFFFFFu, 1, 1, 0x1F801814u, "fallback_diagnostic"},
        {"foreign layout", func, 0xFFFFFFFFu, 1, 0, 0x1F801810u, "fallback_layout"},
        {"all gates pass", func, 0xFFFFFFFFu, 1, 0, 0x1F801814u, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Written for every row, because the foreign-layout row leaves another port address there
        // and the row after it must pass.
        psx_write_word(gp, r.gpustat_word);
        ctx.gpr[4] = r.a0;
        psx_vsync_query_hle_set_enabled(r.enabled);
        g_precise_mode = r.precise;
        // Taken after all inputs of the row are set, so any difference found later comes from the
        // call itself.
        const CPUState before = ctx;
        const std::string s0 = stats();
        const bool handled = r.pc == func && !r.counter;
        EXPECT_EQ(psx_vsync_query_hle_try(&ctx, r.pc), handled ? 1 : 0);
        // Cleared straight after the call: the flag is global and would otherwise reach later rows
        // and tests.
        g_precise_mode = 0;
        if (!handled)
            EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
        const std::string s1 = stats();
        // Takes the number after a quoted member name. The opening quote is part of the key, so
        // "horizon_hits" cannot match inside "extra_horizon_hits"; stoull stops at the comma.
        auto count = [](const std::string &s, const char *name) {
            const std::string key = std::string("\"") + name + "\":";
            return std::stoull(s.substr(s.find(key) + key.size()));
        };
        const bool reached = r.pc == func;
        // A call at the routine's address adds one to calls and one to either handled or a single
        // fallback counter; a call at another pc adds nothing anywhere.
        EXPECT_EQ(count(s1, "calls"), count(s0, "calls") + (reached ? 1 : 0));
        EXPECT_EQ(count(s1, "handled"), count(s0, "handled") + (handled ? 1 : 0));
        for (const char *c : {"fallback_mode", "fallback_diagnostic", "fallback_layout"})
            EXPECT_EQ(count(s1, c), count(s0, c) + (r.counter && !std::strcmp(c, r.counter) ? 1 : 0)) << c;
    }
}

// The routine may be named in any segment (game.toml often gives its KSEG0
// address): the dispatcher's physical entry and the segment forms of the
// same address reach the replay; another address does not.
TEST_F(BusTest, VsyncQueryRoutineNamedInAnySegment) {
    const uint32_t gp = 0x80100000u, t1 = 0x80100004u;
    psx_write_word(gp, 0x1F801814u);
    psx_write_word(t1, 0x1F801110u);
    for (const uint32_t func : {0x00012000u, 0x80012000u, 0xA0012000u}) {
        SCOPED_TRACE(func);
        for (const uint32_t pc : {0x00012000u, 0x80012000u, 0x00012004u}) {
            // Reset and configured again for each pair, so no result depends on the address form
            // tried before.
            psx_vsync_query_hle_reset();
            psx_vsync_query_hle_configure(func, 0x80100008u, gp, t1, 0x8010000Cu);
            psx_vsync_query_hle_set_enabled(1);
            ctx.gpr[4] = 0xFFFFFFFFu;
            // The replay writes the routine's stack frame through guest memory, so r29 has to
            // point into RAM.
            ctx.gpr[29] = 0x801FFF00u;
            EXPECT_EQ(psx_vsync_query_hle_try(&ctx, pc), pc == 0x00012004u ? 0 : 1) << pc;
        }
    }
    psx_vsync_query_hle_reset();
}

TEST_F(BusTest, VsyncQuerySitesAndSwitches) {
    psx_vsync_query_hle_reset();
    // Three additions leave one site: the repeated address is kept once and address 0 is ignored.
    psx_vsync_query_hle_add_event_horizon_site(0x80011000u);
    psx_vsync_query_hle_add_event_horizon_site(0x80011000u);
    psx_vsync_query_hle_add_event_horizon_site(0);
    // Sixty different addresses, 0x80020000 to 0x800200EC, go into a list that holds 48; the
    // surplus is dropped without an error.
    for (uint32_t k = 0; k < 60; ++k) psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000u + 4 * k);
    const std::string s = stats();
    EXPECT_NE(s.find("\"horizon_sites\":1,"), std::string::npos);
    EXPECT_NE(s.find("\"extra_horizon_sites\":48,"), std::string::npos);
    // The setters return the resulting state as 0 or 1, so 5 reads back as 1.
    EXPECT_EQ(psx_vsync_query_hle_set_horizon_enabled(5), 1);
    EXPECT_EQ(psx_vsync_query_hle_set_extra_horizon_enabled(0), 0);
    EXPECT_EQ(psx_vsync_query_hle_set_horizon_any(1), 1);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(stats().rfind("\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":0,\"horizon_any\":1,", 0),
              0u);
}

// A handled query returns the routine's frame counter, keeps counter 1 in
// the routine's cache word, leaves the saved registers as they were and
// goes back to the caller; no horizon skip without a CD-ROM load.
TEST_F(BusTest, VsyncQueryReplayReturnsTheFrameCounter) {
    psx_vsync_query_hle_reset();
    const uint32_t func = 0x00012000u, gp = 0x80100000u, t1 = 0x80100004u, counter = 0x80100008u,
                   cache = 0x8010000Cu;
    psx_vsync_query_hle_configure(func, counter, gp, t1, cache);
    psx_vsync_query_hle_set_enabled(1);
    // The site equals the return address in r31 below, so a missing site cannot be the reason why
    // no horizon hit is counted.
    psx_vsync_query_hle_add_event_horizon_site(0x80013000u);
    psx_write_word(gp, 0x1F801814u);
    psx_write_word(t1, 0x1F801110u);
    psx_write_word(counter, 1234);
    // A filler with its upper half set: the later check that the upper 16 bits are 0 then also
    // proves the word was written.
    psx_write_word(cache, 0xDEADBEEFu);
    ctx.gpr[4] = 0xFFFFFFFFu;
    // Recognisable values in the saved registers r16 and r17, so a replay that used them without
    // restoring them would show.
    ctx.gpr[16] = 0x16161616u;
    ctx.gpr[17] = 0x17171717u;
    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = 0x80013000u;
    uint64_t hits0 = 0;
    psx_vsync_query_hle_horizon_totals(&hits0, nullptr);
    const uint64_t t0 = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&ctx, func), 1);
    EXPECT_EQ(ctx.gpr[2], 1234u);
    EXPECT_EQ(ctx.pc, 0x80013000u);
    EXPECT_EQ(ctx.gpr[31], 0x80013000u);
    EXPECT_EQ(ctx.gpr[16], 0x16161616u);
    EXPECT_EQ(ctx.gpr[17], 0x17171717u);
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
    // The frame is 32 bytes below the caller's stack pointer with r31 at offset 24: 0x801FFEE0 +
    // 24 = 0x801FFEF8. It stays readable after the return because popping the frame only moves
    // r29.
    EXPECT_EQ(psx_read_word(0x801FFF00u - 32 + 24), 0x80013000u) << "the frame held r31";
    EXPECT_EQ(psx_read_word(cache) >> 16, 0u) << "counter 1 is 16 bits";
    EXPECT_GT(psx_get_cycle_count(), t0) << "the polls are charged";
    uint64_t hits = 0;
    psx_vsync_query_hle_horizon_totals(&hits, nullptr);
    EXPECT_EQ(hits, hits0);
    // The configuration and sites outlive the test, so they are dropped here.
    psx_vsync_query_hle_reset();
}

}  // namespace
