// BIOS high-level emulation: the B0 event calls on a kernel event table laid
// out in guest RAM, their cycle costs, the one-time shell skip, the
// kernel-call ring, and the HLE plan with its start-up lines.
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/bios_hle.h"
#include "runtime/bios_hle_plan.h"
#include "runtime/fntrace.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_runtime_deps.h"
#include "hle_fixture.h"

using namespace hlefx;

namespace {

constexpr uint32_t kArray = 0x1000;  // four event control blocks
constexpr uint32_t kRet = 0xBFC00F00;

uint32_t blk(uint32_t i, uint32_t field) { return kArray + i * 28 + field; }

class Hle : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        psx_bios_hle_configure(1, 1);
        wr(0x120, kArray);
        wr(0x124, 4 * 28);
        for (uint32_t i = 0; i < 3; ++i) {
            wr(blk(i, 0), 0xF0000010 + i);
            wr(blk(i, 4), 0x2000);
            wr(blk(i, 8), 0x1);
            wr(blk(i, 12), 0x2000);
        }
        psx_next_service_cycle = 1ull << 40;  // keep the devices out of the way
    }
    // One B0 call straight through the hook; returns whether it answered
    // and the cycles it booked.
    int call(uint32_t fn, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint64_t *cost = nullptr)
    {
        ctx.gpr[9] = fn;
        ctx.gpr[4] = a0;
        ctx.gpr[5] = a1;
        ctx.gpr[6] = a2;
        ctx.gpr[7] = a3;
        ctx.gpr[2] = 0xDEAD;
        const uint64_t before = psx_get_cycle_count();
        const int r = bios_hle_dispatch(&ctx, 0xB0);
        if (cost)
            *cost = psx_get_cycle_count() - before;
        return r;
    }
};

TEST_F(Hle, EventCallSequenceOnTheKernelTable)
{
    struct Step {
        uint32_t fn, a0, a1, a2, a3;
        int answered;
        uint32_t v0;
        uint64_t cost;
        uint32_t status3;  // block 3's status afterwards
    };
    const Step steps[] = {
        // OpenEvent takes the first free block (index 3), leaves it disabled.
        {8, 0xF0000003, 0x20, 0x2000, 0, 1, 0xF1000003, 46 + 6 * 3, 0x1000},
        // Table full: 0xFFFFFFFF, cost by the block count.
        {8, 0xF0000004, 0x20, 0x2000, 0, 1, 0xFFFFFFFF, 40 + 6 * 4, 0x1000},
        {12, 0xF1000003, 0, 0, 0, 1, 1, 40, 0x2000},             // EnableEvent
        {7, 0xF0000003, 0x20, 0, 0, 1, 0, 36 + 12 * 4, 0x4000},  // DeliverEvent marks it ready
        {11, 0xF1000003, 0, 0, 0, 1, 1, 40, 0x2000},             // TestEvent consumes it
        {11, 0xF1000003, 0, 0, 0, 1, 0, 40, 0x2000},             // nothing more to test
        {13, 0xF1000003, 0, 0, 0, 1, 1, 40, 0x1000},             // DisableEvent
        {7, 0xF0000003, 0x20, 0, 0, 1, 0, 36 + 12 * 4, 0x1000},  // disabled: not delivered
        {9, 0xF1000003, 0, 0, 0, 1, 1, 36, 0},                   // CloseEvent frees it
        {12, 0xF1000003, 0, 0, 0, 1, 1, 40, 0},                  // Enable on a free block
        {13, 0xF1000003, 0, 0, 0, 1, 1, 40, 0},                  // Disable on a free block
        {10, 0xF1000003, 0, 0, 0, 0, 0xDEAD, 0, 0},              // WaitEvent runs as BIOS code
        {5, 0, 0, 0, 0, 0, 0xDEAD, 0, 0},                        // not an event call
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(n++);
        uint64_t cost = 0;
        EXPECT_EQ(call(s.fn, s.a0, s.a1, s.a2, s.a3, &cost), s.answered);
        EXPECT_EQ(ctx.gpr[2], s.v0);
        EXPECT_EQ(cost, s.cost);
        EXPECT_EQ(rd(blk(3, 4)), s.status3);
        if (n == 1) {
            EXPECT_EQ(rd(blk(3, 0)), 0xF0000003u);
            EXPECT_EQ(rd(blk(3, 8)), 0x20u);
            EXPECT_EQ(rd(blk(3, 12)), 0x2000u);
            EXPECT_EQ(rd(blk(3, 16)), 0u);
        }
        if (n == 2)  // the full table was left alone
            EXPECT_EQ(rd(blk(3, 0)), 0xF0000003u);
    }
    // The other blocks never changed.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(rd(blk(i, 4)), 0x2000u);
}

TEST_F(Hle, CostsFollowTheGuestCycleScale)
{
    psx_guest_cycle_scale_set(4);
    uint64_t cost = 0;
    EXPECT_EQ(call(11, 0xF1000000, 0, 0, 0, &cost), 1);
    EXPECT_EQ(cost, 10u);  // 40 / 4
    psx_guest_cycle_scale_set(64);
    EXPECT_EQ(call(9, 0xF1000002, 0, 0, 0, &cost), 1);
    EXPECT_EQ(cost, 0u);  // 36/64 carried as a fraction
    EXPECT_EQ(call(9, 0xF1000002, 0, 0, 0, &cost), 1);
    EXPECT_EQ(cost, 1u);  // the two fractions make a whole cycle
}

TEST_F(Hle, DeliverEventCallsHandlersThroughTheDispatcher)
{
    wr(blk(1, 12), 0x1000);
    wr(blk(1, 16), FN_SLOT0);
    slot_fn[0] = [](CPUState *c) {
        trace.push_back(c->gpr[31]);
        trace.push_back((uint32_t)g_exec_phase);
        c->pc = c->gpr[31];
    };
    ctx.gpr[29] = 0x801FFF00;
    ctx.gpr[31] = kRet;
    ctx.gpr[9] = 7;
    ctx.gpr[4] = 0xF0000011;
    ctx.gpr[5] = 1;
    psx_dispatch_call(&ctx, 0xB0, kRet);
    // The handler ran with ra at the anchor in the native-call phase; the
    // call returned to its caller with ra and the phase put back.
    EXPECT_EQ(trace, (std::vector<uint32_t>{DELIVER_ANCHOR, 3}));
    EXPECT_EQ(ctx.gpr[31], kRet);
    EXPECT_EQ(ctx.gpr[2], 0u);
    EXPECT_EQ(g_exec_phase, 0);
    EXPECT_EQ(rd(blk(1, 4)), 0x2000u);  // a call-mode block stays enabled
}

TEST_F(Hle, UnusableKernelTablesAndSwitchesLeaveCallsToTheBios)
{
    struct Case {
        uint32_t array, size;
    };
    for (const Case c : {Case{0, 112}, Case{kArray, 0}, Case{kArray, 27}, Case{kArray, 4097 * 28}}) {
        wr(0x120, c.array);
        wr(0x124, c.size);
        EXPECT_EQ(call(11, 0xF1000000), 0) << c.array << " " << c.size;
    }
    wr(0x120, kArray);
    wr(0x124, 4096 * 28);
    EXPECT_EQ(call(12, 0xF1000000), 1);

    // Call tier off, boot skip on: B0 calls are recorded, never answered.
    psx_bios_hle_configure(0, 1);
    const uint64_t seq = psx_hle_ring_seq();
    EXPECT_EQ(call(12, 0xF1000001), 0);
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    EXPECT_EQ(psx_hle_ring_entry(seq)->handled, 0);
    EXPECT_EQ(psx_hle_ring_entry(seq)->table, 0xB0u);
    EXPECT_EQ(psx_hle_ring_entry(seq)->function, 12u);

    // Without anchors neither tier can be switched on; activation turns
    // both off and removes the hook.
    EXPECT_NE(g_psx_bios_hle_hook, nullptr);
    reset_machine(&ctx, &kBackendBare);
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
}

TEST_F(Hle, RingFoldsRepeatsAndAgesOutOldEntries)
{
    const uint64_t seq = psx_hle_ring_seq();
    ctx.gpr[9] = 0x3F;
    ctx.gpr[4] = 0x1234;
    ctx.gpr[31] = kRet;
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(bios_hle_dispatch(&ctx, 0xA0), 0);
        psx_book_cycles(5);
    }
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    const PsxHleRingEntry *e = psx_hle_ring_entry(seq);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->repeat, 50u);
    EXPECT_EQ(e->table, 0xA0u);
    EXPECT_EQ(e->a0, 0x1234u);
    EXPECT_EQ(e->last_cycle - e->first_cycle, 49u * 5);
    // A different argument starts a new entry; a C0 call is recorded too.
    ctx.gpr[4] = 1;
    bios_hle_dispatch(&ctx, 0xC0);
    EXPECT_EQ(psx_hle_ring_seq(), seq + 2);
    EXPECT_EQ(psx_hle_ring_entry(seq + 1)->table, 0xC0u);
    EXPECT_EQ(psx_hle_ring_entry(seq + 2), nullptr);
    // More than a ring's worth later the old entry is gone.
    for (uint32_t i = 0; i < PSX_HLE_RING_SIZE; ++i) {
        ctx.gpr[4] = 0x10000 + i;
        bios_hle_dispatch(&ctx, 0xA0);
    }
    EXPECT_EQ(psx_hle_ring_entry(seq), nullptr);
    EXPECT_NE(psx_hle_ring_entry(psx_hle_ring_seq() - PSX_HLE_RING_SIZE), nullptr);
}

TEST_F(Hle, BootSkipTakesTheFirstShellEntryOnly)
{
    shell_fn = [](CPUState *c) {
        trace.push_back(1);
        c->gpr[2] = 7;
        c->pc = c->gpr[31];
    };
    psx_bios_hle_configure(0, 1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    ctx.gpr[29] = 0x801FFF00;
    ctx.gpr[31] = kRet;
    ctx.gpr[2] = 0x55;
    psx_dispatch_call(&ctx, 0x80030000, kRet);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(ctx.gpr[2], 0u);
    const PsxHleRingEntry *e = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->handled, 2);
    EXPECT_EQ(e->table, SHELL_ENTRY);
    // The second entry runs the shell.
    ctx.gpr[31] = kRet;
    psx_dispatch_call(&ctx, 0x80030000, kRet);
    EXPECT_EQ(trace, std::vector<uint32_t>{1});
    EXPECT_EQ(ctx.gpr[2], 7u);
    // A new configuration re-arms the skip, but not once the game runs.
    psx_bios_hle_configure(0, 1);
    fntrace_restore_game_started(1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    ctx.gpr[31] = kRet;
    psx_dispatch_call(&ctx, 0x80030000, kRet);
    EXPECT_EQ(trace, (std::vector<uint32_t>{1, 1}));
    fntrace_restore_game_started(0);
}

TEST(HlePlan, FullTruthTable)
{
    // Inputs: requested, keep intro, fast boot, DeliverEvent anchor, shell
    // anchor, skip permitted. Results: calls on, skip on, calls
    // unavailable, skip unavailable.
    static const char *const kRows[64] = {
        "000000 0000", "000001 0000", "000010 0000", "000011 0000",
        "000100 0000", "000101 0000", "000110 0000", "000111 0000",
        "001000 0000", "001001 0001", "001010 0000", "001011 0100",
        "001100 0000", "001101 0001", "001110 0000", "001111 0100",
        "010000 0000", "010001 0000", "010010 0000", "010011 0000",
        "010100 0000", "010101 0000", "010110 0000", "010111 0000",
        "011000 0000", "011001 0001", "011010 0000", "011011 0100",
        "011100 0000", "011101 0001", "011110 0000", "011111 0100",
        "100000 0010", "100001 0011", "100010 0010", "100011 0110",
        "100100 1000", "100101 1001", "100110 1000", "100111 1100",
        "101000 0010", "101001 0011", "101010 0010", "101011 0110",
        "101100 1000", "101101 1001", "101110 1000", "101111 1100",
        "110000 0010", "110001 0010", "110010 0010", "110011 0010",
        "110100 1000", "110101 1000", "110110 1000", "110111 1000",
        "111000 0010", "111001 0011", "111010 0010", "111011 0110",
        "111100 1000", "111101 1001", "111110 1000", "111111 1100",
    };
    for (const char *row : kRows) {
        int in[6], out[4] = {9, 9, 9, 9};
        for (int k = 0; k < 6; ++k)
            in[k] = row[k] - '0';
        psx_bios_hle_plan(out, in);
        std::string got;
        for (int k = 0; k < 4; ++k)
            got += char('0' + out[k]);
        EXPECT_EQ(got, std::string(row + 7)) << row;
    }
}

TEST_F(Hle, PlanInputsFromSettingsEnvironmentAndImage)
{
    // PSX_BIOS_HLE and PSX_BIOS_HLE_KEEP_INTRO override the configured
    // requests when set: on unless empty or starting with '0'.
    struct Case {
        const char *value;  // null: unset
        int configured;
        int want;
    };
    const Case cases[] = {
        {nullptr, 0, 0}, {nullptr, 1, 1}, {"", 1, 0},    {"0", 1, 0},   {"0x1", 1, 0},
        {"1", 0, 1},     {"yes", 0, 1},   {"off", 0, 1}, {" 0", 0, 1},
    };
    for (const char *var : {"PSX_BIOS_HLE", "PSX_BIOS_HLE_KEEP_INTRO"}) {
        const int slot = std::string(var) == "PSX_BIOS_HLE" ? PSX_HLE_IN_CALLS_REQUESTED : PSX_HLE_IN_KEEP_INTRO;
        for (const Case &c : cases) {
            if (c.value)
                setenv(var, c.value, 1);
            else
                unsetenv(var);
            int in[6];
            psx_bios_hle_plan_inputs(in, c.configured, c.configured, 0, 1);
            EXPECT_EQ(in[slot], c.want) << var << "=" << (c.value ? c.value : "(unset)");
        }
        unsetenv(var);
    }
    // Fast boot and the game gate pass through; the anchor flags follow
    // the active image record.
    int in[6];
    psx_bios_hle_plan_inputs(in, 0, 0, 1, 0);
    EXPECT_EQ(in[PSX_HLE_IN_FAST_BOOT], 1);
    EXPECT_EQ(in[PSX_HLE_IN_SKIP_PERMITTED], 0);
    EXPECT_EQ(in[PSX_HLE_IN_HAS_DELIVER], 1);
    EXPECT_EQ(in[PSX_HLE_IN_HAS_SHELL], 1);
    reset_machine(&ctx, &kBackendBare);
    psx_bios_hle_plan_inputs(in, 1, 0, 0, 1);
    EXPECT_EQ(in[PSX_HLE_IN_HAS_DELIVER], 0);
    EXPECT_EQ(in[PSX_HLE_IN_HAS_SHELL], 0);
}

TEST_F(Hle, PlanLogLines)
{
    struct Case {
        int in[6];
        const char *err;
        const char *out;
    };
    const Case cases[] = {
        {{1, 0, 0, 1, 1, 1}, "",
         "korvantel: bios_backend=HLE (LLE fallback)  bios_boot=HLE (shell skipped)  image=IMG\n"},
        {{1, 1, 0, 0, 1, 1},
         "korvantel: bios_hle kernel-call tier unavailable on IMG (no DeliverEvent anchor); kernel calls stay LLE\n",
         "korvantel: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  image=IMG\n"},
        {{0, 0, 1, 1, 0, 1},
         "korvantel: BIOS boot-skip unavailable on IMG (no shell entry anchor); playing the real intro\n",
         "korvantel: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  image=IMG\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int out[4];
        psx_bios_hle_plan_apply(c.in, "IMG", out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(psx_bios_hle_enabled(), out[0]);
        EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), out[1]);
    }
}

}  // namespace
