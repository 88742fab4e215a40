// Guest cycle scale (divisor table, mod gate, RAM gates, snapshot), the
// idle-loop skip on translated polling loops driven through the real
// interrupt check point, and the freeze and uncharged time windows.
#include <cstdio>
#include <cstring>
#include <string>

#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/mmio.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_runtime_deps.h"
#include "hle_fixture.h"

using namespace hlefx;

namespace {

TEST(CycleScale, DivisorTableAndGates)
{
    CPUState c{};
    reset_machine(&c);
    struct Row {
        uint32_t d, cfg, recip;
    };
    for (const Row r : {Row{0, 1, 65536}, Row{1, 1, 65536}, Row{2, 2, 32768}, Row{3, 3, 21845}, Row{64, 64, 1024},
                        Row{100, 64, 1024}}) {
        psx_guest_cycle_scale_set(r.d);
        EXPECT_EQ(psx_guest_cycle_scale_config(), r.cfg) << r.d;
        EXPECT_EQ(g_psx_gcs_recip_q16, r.recip) << r.d;
    }

    // Mod gate: the configured divisor holds only while the gate is open.
    psx_guest_cycle_scale_set(4);
    g_psx_gcs_frac = 0x1234;
    psx_guest_cycle_scale_set_gated(1);
    EXPECT_EQ(g_psx_gcs_recip_q16, 65536u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    EXPECT_EQ(psx_guest_cycle_scale_config(), 4u);
    char line[256];
    psx_guest_cycle_scale_log_line(line, sizeof line);
    EXPECT_STREQ(line, "[timing] guest_cycle_scale 4, mod gate (instructions charge 1/4 of their guest cycles; "
                       "VBlank/timers/CD/SPU/DMA unchanged)\n");
    // Charges stay at full cost while closed.
    const uint64_t before = psx_cycle_count;
    psx_charge_scaled_booking(40);
    EXPECT_EQ(psx_cycle_count - before, 40u);
    EXPECT_EQ(psx_mod_set_guest_cycle_scale_gate(1), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    psx_charge_scaled_booking(40);
    EXPECT_EQ(psx_cycle_count - before, 50u);
    psx_mod_set_guest_cycle_scale_gate(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_guest_cycle_scale_set_gated(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
}

uint32_t ram_reader(uint32_t addr, uint32_t size)
{
    const uint32_t w = psx_read_word(addr & ~3u);
    return size == 4 ? w : (w >> ((addr & 3) * 8)) & (size == 2 ? 0xFFFFu : 0xFFu);
}

TEST(CycleScale, RamGatesCloseAtOnceAndOpenAtAVblank)
{
    CPUState c{};
    reset_machine(&c);
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_set_ram_reader(ram_reader);
    // Refused predicates: size, alignment, outside main RAM.
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001000, 3, 0xFF, 1), 0);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001001, 2, 0xFFFF, 1), 0);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1F800000, 4, ~0u, 1), 0);
    EXPECT_EQ(g_psx_gcs_recip_q16, 16384u);

    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001002, 2, 0x1FFFF, 0x10007), 1);  // mask cut to 16 bits
    EXPECT_EQ(g_psx_gcs_recip_q16, 65536u);
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_write_word(0x80001000, 0x00070000);
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    char line[256];
    psx_guest_cycle_scale_log_line(line, sizeof line);
    EXPECT_NE(std::string(line).find("4, RAM gate ("), std::string::npos);

    // A state saved while open and restored after the gate closed again.
    g_psx_gcs_frac = 0x8000;
    PsxCycleScaleSnapshot snap;
    psx_guest_cycle_scale_snapshot(&snap);
    EXPECT_EQ(snap.ram_gates_open, 1u);
    psx_write_word(0x80001000, 0);
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_guest_cycle_scale_restore(&snap);
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);

    for (uint32_t i = 1; i < 8; ++i)
        EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80002000 + 4 * i, 4, ~0u, 0), 1);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80003000, 4, ~0u, 0), 0);  // a ninth
    psx_guest_cycle_scale_ram_gate_clear();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
}

// ---- Idle skip ----------------------------------------------------------------

constexpr uint32_t kFlag = 0x80001000;
constexpr uint32_t kLoop = FN_SLOT0;
constexpr uint32_t kRet = 0xBFC00F00;
uint64_t g_iterations = 0;
uint32_t g_loop_cycles = 8;  // what one iteration of the wait loop charges
std::vector<uint64_t> g_handler_cycles;

// Translated form of "1: lw t0, flag; nop; beq t0, zero, 1b; nop": waits
// for the VBLANK handler to set the flag, polling at every back edge.
void wait_for_flag(CPUState *c)
{
    c->pc = 0;
    for (;;) {
        ++g_iterations;
        c->gpr[8] = c->mem.mem_read32(kFlag);
        psx_charge_cycles(g_loop_cycles);
        if (c->gpr[8]) {
            c->pc = c->gpr[31];
            return;
        }
        psx_check_interrupts_at(c, kLoop);
    }
}

// The VBLANK handler: set the flag, acknowledge, return from exception.
void vblank_handler(CPUState *c)
{
    c->pc = 0;
    g_handler_cycles.push_back(psx_get_cycle_count());
    psx_write_word(kFlag, 1);
    psx_write_word(0x1F801070, ~1u);
    psx_charge_cycles(20);
    psx_rfe_mark_escape();
    c->cop0[PSX_COP0_SR] = (c->cop0[PSX_COP0_SR] & ~0xFu) | ((c->cop0[PSX_COP0_SR] >> 2) & 0xFu);
    c->pc = c->cop0[PSX_COP0_EPC];
}

// Five frames of "wait for VBLANK, then do a little work".
std::vector<uint64_t> run_frames(CPUState *ctx, int idle, uint32_t scale = 1)
{
    reset_machine(ctx);
    psx_guest_cycle_scale_set(scale);
    g_idle_skip_enabled = idle;
    g_iterations = 0;
    g_handler_cycles.clear();
    slot_fn[0] = wait_for_flag;
    slot_fn[1] = vblank_handler;
    psx_write_word(0x80000080, 0x0000BFC0);  // handler = FN_SLOT1
    psx_write_word(0x80000084, 0x00002000);
    psx_write_word(0x1F801074, 1);  // VBLANK only
    ctx->cop0[PSX_COP0_SR] = 0x401;
    psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
    ctx->gpr[29] = 0x801FFF00;
    for (int f = 0; f < 5; ++f) {
        psx_write_word(kFlag, 0);
        ctx->gpr[31] = kRet;
        psx_dispatch_call(ctx, kLoop, kRet);
        psx_charge_cycles(3000);  // the frame's work
    }
    return g_handler_cycles;
}

TEST(IdleSkip, WaitForVblankLoopIsSkippedWithTheSameFrameTiming)
{
    CPUState c{};
    // Each run starts from a reset machine, whose skip count is zero.
    const std::vector<uint64_t> slow = run_frames(&c, 0);
    const uint64_t slow_iterations = g_iterations;
    const uint64_t slow_end = psx_get_cycle_count();
    EXPECT_EQ(g_idle_skip_count, 0u);
    ASSERT_EQ(slow.size(), 5u);

    const std::vector<uint64_t> fast = run_frames(&c, 1);
    EXPECT_EQ(fast, slow);  // every VBLANK handled at the same guest cycle
    EXPECT_EQ(psx_get_cycle_count(), slow_end);
    EXPECT_GE(g_idle_skip_count, 5u);
    EXPECT_LT(g_iterations * 100, slow_iterations);  // the polling was skipped
    EXPECT_EQ(g_idle_skip_last_pc, kLoop);
    EXPECT_EQ(g_idle_skip_last_quantum, 8u);
}

// Under a guest cycle scale of 4 a loop of 10 cycles books 2 and 3 cycles
// in turn; its progress is still the same every time, so it is skipped,
// and landing where the iterations would have taken the clock (with the
// same carried fraction) leaves every VBLANK at the same guest cycle.
TEST(IdleSkip, WaitLoopUnderAGuestCycleScaleIsSkippedWithTheSameFrameTiming)
{
    CPUState c{};
    g_loop_cycles = 10;
    for (const uint32_t scale : {3u, 4u}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const std::vector<uint64_t> slow = run_frames(&c, 0, scale);
        const uint64_t slow_iterations = g_iterations;
        const uint64_t slow_end = psx_get_cycle_count();
        ASSERT_EQ(slow.size(), 5u);
        const std::vector<uint64_t> fast = run_frames(&c, 1, scale);
        EXPECT_EQ(fast, slow);
        EXPECT_EQ(psx_get_cycle_count(), slow_end);
        EXPECT_GE(g_idle_skip_count, 5u);
        EXPECT_LT(g_iterations * 100, slow_iterations);
        EXPECT_EQ(g_idle_skip_last_quantum, scale == 4 ? 3u : 4u);  // 2.5 and 3.33 cycles, rounded up
    }
    g_loop_cycles = 8;
    psx_guest_cycle_scale_set(1);
}

// Translated "1: lw t0, I_STAT; nop; andi t0, 1; beq t0, zero, 1b; nop".
void poll_istat(CPUState *c)
{
    c->pc = 0;
    for (;;) {
        ++g_iterations;
        c->gpr[8] = c->mem.mem_read32(0x1F801070) & 1;
        psx_charge_cycles(10);
        if (c->gpr[8]) {
            c->pc = c->gpr[31];
            return;
        }
        psx_check_interrupts_at(c, kLoop);
    }
}

TEST(IdleSkip, IoPollLoopIsNeverSkipped)
{
    CPUState c{};
    reset_machine(&c);
    g_idle_skip_enabled = 1;
    g_iterations = 0;
    slot_fn[0] = poll_istat;
    psx_write_word(0x1F801074, 1);
    c.cop0[PSX_COP0_SR] = 0;  // interrupts off: the guest polls
    c.gpr[29] = 0x801FFF00;
    c.gpr[31] = kRet;
    const uint64_t skips = g_idle_skip_count;
    psx_dispatch_call(&c, kLoop, kRet);
    EXPECT_EQ(g_idle_skip_count, skips);
    EXPECT_GT(g_iterations, 50000u);
}

// Translated "1: addiu t1, t1, -1; bne t1, zero, 1b; nop".
void countdown(CPUState *c)
{
    c->pc = 0;
    for (;;) {
        ++g_iterations;
        c->gpr[9] -= 1;
        psx_charge_cycles(4);
        if (c->gpr[9] == 0) {
            c->pc = c->gpr[31];
            return;
        }
        psx_check_interrupts_at(c, kLoop);
    }
}

TEST(IdleSkip, CountdownLoopStopsAtOneAndKeepsItsLength)
{
    uint64_t end[2];
    for (int idle = 0; idle < 2; ++idle) {
        CPUState c{};
        reset_machine(&c);
        g_idle_skip_enabled = idle;
        g_iterations = 0;
        slot_fn[0] = countdown;  // no interrupt enabled: VBLANKs only bound the skips
        c.gpr[9] = 1000000;
        c.gpr[29] = 0x801FFF00;
        c.gpr[31] = kRet;
        const uint64_t start = psx_get_cycle_count();
        psx_dispatch_call(&c, kLoop, kRet);
        end[idle] = psx_get_cycle_count() - start;
        EXPECT_EQ(c.gpr[9], 0u);
        if (idle) {
            EXPECT_GT(g_idle_skip_count, 0u);
            EXPECT_LT(g_iterations, 100000u);
        }
    }
    EXPECT_EQ(end[0], 4000000u);
    EXPECT_EQ(end[1], end[0]);
}

// ---- Time windows ------------------------------------------------------------------

int g_overruns = 0;
void on_overrun() { ++g_overruns; }

TEST(TimeWindows, FreezeRestoresTheClockAndCallsOverrunOnce)
{
    CPUState c{};
    reset_machine(&c);
    psx_book_cycles(1000);
    g_psx_cyc_batch = 7;
    const uint64_t count = psx_cycle_count;
    const uint64_t vblanks = g_vblank_raise_count;
    PsxCycleFreeze rec;
    g_overruns = 0;
    ASSERT_EQ(psx_cycle_freeze_begin(&rec, 1000, on_overrun), 1);
    EXPECT_EQ(g_psx_render_pass_active, 1);
    PsxCycleFreeze again;
    EXPECT_EQ(psx_cycle_freeze_begin(&again, 0, nullptr), 0);  // no nesting
    EXPECT_EQ(psx_cycle_uncharged_begin(&again, 0), 0);
    for (int i = 0; i < 100; ++i)
        psx_book_cycles(20000);  // two million cycles: several frames' worth
    EXPECT_EQ(g_overruns, 1);
    EXPECT_EQ(g_vblank_raise_count, vblanks);  // devices stood still
    psx_cycle_freeze_end(&rec);
    EXPECT_EQ(psx_cycle_count, count);
    EXPECT_EQ(g_psx_cyc_batch, 7u);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    EXPECT_EQ(g_psx_render_pass_active, 0);
}

TEST(TimeWindows, UnchargedWindowUnderAndOverItsLimit)
{
    CPUState c{};
    reset_machine(&c);
    psx_book_cycles(500);
    const uint64_t count = psx_cycle_count;
    PsxCycleFreeze rec;
    ASSERT_EQ(psx_cycle_uncharged_begin(&rec, 100000), 1);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    psx_book_cycles(30000);
    g_psx_cyc_batch = 5;
    EXPECT_EQ(psx_cycle_uncharged_counted(), 30005u);
    g_psx_cyc_batch = 0;
    EXPECT_EQ(psx_cycle_uncharged_end(&rec), 1);
    EXPECT_EQ(psx_cycle_count, count);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);

    // Overrun: the window thaws and its cycles stay charged, devices too.
    const uint64_t vblanks = g_vblank_raise_count;
    ASSERT_EQ(psx_cycle_uncharged_begin(&rec, 1000), 1);
    for (int i = 0; i < 50; ++i)
        psx_book_cycles(20000);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    EXPECT_EQ(psx_cycle_uncharged_end(&rec), 0);
    EXPECT_EQ(psx_cycle_count, count + 1000000);
    EXPECT_GT(g_vblank_raise_count, vblanks);
}

}  // namespace
