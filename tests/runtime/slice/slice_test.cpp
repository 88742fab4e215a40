// Precise interrupt slicing: the entry decision (event distance, margin,
// always and force switches, a deliverable interrupt) and where a slice
// ends, on a small translated-game layout: two function entries F and G in
// a clean text image, code that runs straight through F and transfers on.
#include <cstdlib>
#include <cstring>

#include "interp_fixture.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_translated.h"
#include "machine/timers.h"
#include "runtime/dirty_ram.h"
#include "runtime/interpreter.h"
#include "runtime/precise_slice.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"

namespace interp_test {
namespace {

constexpr uint32_t kF = 0x00010000;  // function entries of the text image
constexpr uint32_t kG = 0x00010100;
constexpr uint32_t kMid = 0x00010040;      // inside F, no entry
constexpr uint32_t kDirty = 0x00030000;    // rewritten RAM outside the text
constexpr uint32_t kOutside = 0x00050000;  // clean RAM outside the text
constexpr uint32_t kHandler = 0x00020000;  // exception handler (interpreted)

uint32_t j(uint32_t target) { return 0x08000000u | ((target >> 2) & 0x3FFFFFFu); }
uint32_t jal(uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t kAddiuV0 = 0x24420001u;  // addiu $2, $2, 1
constexpr uint32_t kAddiuV1 = 0x24630001u;  // addiu $3, $3, 1

void no_fn(CPUState *c) { c->pc = 0; }

const PsxGameDispatchEntry kRows[] = {{kF, 0, 0, 1, no_fn}, {kG, 0, 0, 1, no_fn}, {0, 0, 0, 0, nullptr}};
uint32_t s_index[0x400];
const PsxGameCodeRange kRanges[] = {{kF, 0x1000}};
uint8_t s_text[0x1000];

// Nested guest runs (the exception handler) go through the dispatcher loop.
const PsxBiosDispatchEntry kNoRows[1] = {{0xFFFFFFFFu, 0, nullptr}};
const PsxBiosDispatchTable kNoBios = {kNoRows, 0, 0, 0, 0};
void run_nested(CPUState *ctx, uint32_t addr) { psx_dispatch_run(&kNoBios, ctx, addr, 0); }
void run_nested_call(CPUState *ctx, uint32_t addr, uint32_t ret) { psx_dispatch_run(&kNoBios, ctx, addr, ret); }
const PsxBiosImage kImage = {0, 0, 0, 0, 0, 0, 0, "", "SLICETEST", 0};
const PsxBiosBackend kBackend = {&kImage, run_nested, run_nested_call, nullptr, 0, nullptr, 0};

class Slice : public Interp {
protected:
    void SetUp() override
    {
        Interp::SetUp();
        unsetenv("PSX_PRECISE_MARGIN");
        unsetenv("PSX_PRECISE_ALWAYS");
        psx_precise_slice_reset_env_cache();
        // F: ten increments of r2, a jump to kMid (same function), there one
        // increment of r3 and a transfer at kMid + 4 (patched per case).
        std::vector<uint32_t> w(0x40, 0);
        for (int k = 0; k < 10; ++k)
            w[k] = kAddiuV0;
        w[10] = j(kMid);
        w[16] = kAddiuV1;
        w[17] = jal(kG);
        std::memcpy(g_psx_ram + kF, w.data(), w.size() * 4);
        std::memcpy(s_text, g_psx_ram + kF, sizeof s_text);
        std::memset(s_index, 0, sizeof s_index);
        s_index[(kF - kF) / 4] = 1;
        s_index[(kG - kF) / 4] = 2;
        tables_ = {kRows, 2, s_index, 0x400, kF, kRanges, 1, kF, kF + 0x1000};
        dirty_ram_register_text_image(kF, s_text, sizeof s_text);
        psx_game_tables_set(&tables_);
        load(kDirty, std::vector<uint8_t>(16, 0));
        psx_bios_activate(&kBackend);
        g_psx_precise_slice = 1;
        g_precise_mode = 0;
        i_mask = 0;
        i_stat = 0;
    }
    void TearDown() override
    {
        g_psx_precise_slice = 0;
        psx_game_tables_set(nullptr);
        psx_bios_active = nullptr;
        unsetenv("PSX_PRECISE_MARGIN");
        unsetenv("PSX_PRECISE_ALWAYS");
        psx_precise_slice_reset_env_cache();
        Interp::TearDown();
    }
    // Root counter 0 interrupts `cycles` from now (enabled in I_MASK, but
    // SR keeps it from being deliverable).
    void event_in(uint32_t cycles)
    {
        timers_write(0x1F801108u, cycles);
        timers_write(0x1F801104u, 0x18u);
        i_mask = 0x10;
        ASSERT_EQ(cycles_to_next_event(), cycles);
    }
    PsxGameTables tables_{};
};

TEST_F(Slice, InitFromEnvironmentIsOnOnlyForALeadingOne)
{
    struct Case {
        const char *value;
        int on;
    } cases[] = {{nullptr, 0}, {"0", 0}, {"yes", 0}, {"", 0}, {"1", 1}, {"10", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("PSX_PRECISE_SLICE", c.value, 1);
        else
            unsetenv("PSX_PRECISE_SLICE");
        EXPECT_EQ(psx_precise_slice_init_from_env(), c.on);
        EXPECT_EQ(g_psx_precise_slice, c.on);
    }
    unsetenv("PSX_PRECISE_SLICE");
}

TEST_F(Slice, EntryDecisionTable)
{
    struct Case {
        const char *name;
        const char *margin;
        const char *always;
        uint32_t event;
        int force;
        int sliced;
    } cases[] = {
        {"event at the block's length", nullptr, nullptr, 10, 0, 1},
        {"event one past it", nullptr, nullptr, 11, 0, 0},
        {"negative margin acts as 0", "-5", nullptr, 11, 0, 0},
        {"margin of one reaches it", "1", nullptr, 11, 0, 1},
        {"always slices", nullptr, "1", 5000, 0, 1},
        {"always off unless '1'", nullptr, "yes", 5000, 0, 0},
        {"force slices", nullptr, nullptr, 5000, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.margin)
            setenv("PSX_PRECISE_MARGIN", c.margin, 1);
        if (c.always)
            setenv("PSX_PRECISE_ALWAYS", c.always, 1);
        event_in(c.event);
        const uint64_t fired = g_slice_fired;
        ctx.pc = 0x1234;
        const int r = psx_slice_block_impl(&ctx, kF, 10, c.force);
        EXPECT_EQ(r, c.sliced);
        EXPECT_EQ(g_slice_fired - fired, (uint64_t)c.sliced);
        if (c.sliced) {
            EXPECT_EQ(ctx.gpr[2], 10u);
            EXPECT_EQ(g_slice_entry_deliverable, 0u);
        } else {
            EXPECT_EQ(ctx.gpr[2], 0u);  // nothing ran
            EXPECT_EQ(ctx.pc, 0x1234u);
        }
        EXPECT_EQ(g_precise_mode, 0);
        TearDown();
    }
}

// The distance counts from now, also between device services (the devices
// are brought up to the present only at their next event).
TEST_F(Slice, EventDistanceCountsFromNow)
{
    event_in(100);
    psx_devices_recompute_deadline();
    psx_cyc_charge(30);
    EXPECT_EQ(cycles_to_next_event(), 70u);
    EXPECT_EQ(i_stat & 0x10, 0u);
    // 60 more cycles: still before the event, so a 10-word block is
    // sliced exactly when it would reach it.
    psx_cyc_charge(60);
    EXPECT_EQ(psx_slice_block_impl(&ctx, kF, 9, 0), 0);
    EXPECT_EQ(psx_slice_block_impl(&ctx, kF, 10, 0), 1);
}

TEST_F(Slice, NoSliceWhenOffOrAlreadySlicing)
{
    event_in(1);
    g_psx_precise_slice = 0;
    EXPECT_EQ(psx_slice_block_impl(&ctx, kF, 10, 1), 0);
    g_psx_precise_slice = 1;
    g_precise_mode = 1;
    EXPECT_EQ(psx_slice_block_impl(&ctx, kF, 10, 1), 0);
    g_precise_mode = 0;
    EXPECT_EQ(ctx.gpr[2], 0u);
}

// Where a slice with nothing deliverable ends: the jump inside F goes on in
// the interpreter; the transfer out of F ends it at a function entry, in
// dirty RAM or outside the text image, whatever address form the block
// pc had.
TEST_F(Slice, EndsAtTheFirstBoundaryAfterATransfer)
{
    struct Case {
        const char *name;
        uint32_t base;    // segment of the block address
        uint32_t target;  // where the call at kMid + 4 goes
        uint32_t dirty, in_text;
    } cases[] = {
        {"callee entry", 0, kG, 0, 1},
        {"callee entry, KSEG0 block address", 0x80000000u, kG, 0, 1},
        {"dirty RAM", 0, kDirty, 1, 0},
        {"outside the text", 0, kOutside, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const uint32_t call = jal(c.target);
        std::memcpy(g_psx_ram + kMid + 4, &call, 4);
        std::memcpy(s_text + (kMid + 4 - kF), &call, 4);
        setenv("PSX_PRECISE_ALWAYS", "1", 1);
        ASSERT_EQ(psx_slice_block_impl(&ctx, c.base | kF, 10, 0), 1);
        const uint32_t expect_pc = c.base | c.target;
        EXPECT_EQ(ctx.pc, expect_pc);
        EXPECT_EQ(ctx.gpr[2], 10u);
        EXPECT_EQ(ctx.gpr[3], 1u);
        EXPECT_EQ(ctx.gpr[31], (c.base | kMid) + 12);  // JAL is a plain transfer while slicing
        EXPECT_EQ(g_slice_exit_reason, 1u);
        EXPECT_EQ(g_slice_exit_pc, expect_pc);
        EXPECT_EQ(g_slice_exit_want, 1u);
        EXPECT_EQ(g_slice_exit_iter, 13u);  // 10 + J + 1 + JAL; delay slots run inside their transfer
        EXPECT_EQ(g_slice_exit_dispatchable, 1u);
        EXPECT_EQ(g_slice_exit_dirty, c.dirty);
        EXPECT_EQ(g_slice_exit_in_text, c.in_text);
        EXPECT_EQ(g_slice_last_block, c.base | kF);
        EXPECT_EQ(g_slice_last_first_insn, kAddiuV0);
        TearDown();
    }
}

TEST_F(Slice, RefusedInstructionEndsTheSliceOnIt)
{
    const uint32_t refused = 0x7C000000u;  // an undefined primary opcode
    std::memcpy(g_psx_ram + kF + 8, &refused, 4);
    std::memcpy(s_text + 8, &refused, 4);
    setenv("PSX_PRECISE_ALWAYS", "1", 1);
    ASSERT_EQ(psx_slice_block_impl(&ctx, kF, 10, 0), 1);
    EXPECT_EQ(ctx.pc, kF + 8);
    EXPECT_EQ(ctx.gpr[2], 2u);
    EXPECT_EQ(g_slice_exit_reason, 2u);
    EXPECT_EQ(g_slice_exit_want, 0u);
    EXPECT_EQ(g_unsupported_seen, 0);
}

// An enabled interrupt pending at the block's entry: the block is sliced
// with no event near, the interrupt is taken before its first instruction
// (the handler sees EPC = the block), and the slice ends there at once
// because the block is a function entry.
TEST_F(Slice, DeliverableInterruptIsTakenBeforeTheFirstInstruction)
{
    // Vector: lui k0, 2; addiu k0, k0, 0 -> kHandler.
    poke(0x80, 0x3C1A0000u | (kHandler >> 16));
    poke(0x84, 0x275A0000u | (kHandler & 0xFFFF));
    // Handler: mfc0 k0, EPC; sw k0, 0x1000($0); lui k1, 0x1F80;
    // sw $0, 0x1070(k1); jr k0; rfe
    const uint32_t h[] = {0x401A7000u, 0xAC1A1000u, 0x3C1B1F80u, 0xAF601070u, 0x03400008u, 0x42000010u};
    load(kHandler, std::vector<uint8_t>((const uint8_t *)h, (const uint8_t *)h + sizeof h));
    poke(0x1000, 0xFFFFFFFFu);
    i_mask = 0x10;
    i_stat = 0x10;
    psx_irq_refresh_cause_ip2();
    ctx.cop0[PSX_COP0_SR] = 0x401;
    const uint64_t taken = g_slice_irq_taken;
    ASSERT_EQ(psx_slice_block_impl(&ctx, kF, 10, 0), 1);
    EXPECT_EQ(peek(0x1000), kF);  // the EPC the handler saw
    EXPECT_EQ(i_stat & 0x10, 0u);
    EXPECT_EQ(g_slice_entry_deliverable, 1u);
    EXPECT_EQ(g_slice_irq_taken - taken, 1u);
    EXPECT_EQ(g_slice_last_committed, kF);
    EXPECT_EQ(g_slice_last_istat & 0x10, 0x10u);
    EXPECT_EQ(g_slice_exit_reason, 1u);
    EXPECT_EQ(g_slice_exit_iter, 0u);
    EXPECT_EQ(ctx.pc, kF);
    EXPECT_EQ(ctx.gpr[2], 0u);  // the block itself is left to translated code
}

}  // namespace
}  // namespace interp_test
