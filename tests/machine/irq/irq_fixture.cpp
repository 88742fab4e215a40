/*
 * Resets the emulated machine for each test and activates a tiny BIOS whose routines are the
 * functions below, found by address through one dispatch table. A routine that can be resumed
 * takes its key from pc; returning with pc 0 ends the flow, and any other value is the next guest
 * address. The handler follows hcfg and records what it saw in hseen, which tests set before a
 * check point and read after it. SetUp hands out pointers into ctx, and TearDown has to withdraw
 * them.
 */
#include "irq_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "machine/dma.h"
#include "runtime/fntrace.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "runtime/psx_bios_backend.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "machine/psx_icache.h"
#include "machine/psx_ram_geometry.h"
#include "runtime/psx_runloop.h"
#include "machine/psx_video_timing.h"
#include "machine/timers.h"
#include "diag/psx_fatal.h"
#include "tests/support/test_rom.h"

namespace irqfx {

// SetUp resets hcfg, hseen and trace; the counters and flags below them keep their values between
// tests until fn_main, fn_game_entry or a test sets them.
HandlerCfg hcfg;
HandlerSeen hseen;
uint32_t main_iterations = 0;
uint64_t main_stop_cycle = 0;
int game_started_at_entry = -1;
int game_entry_calls = 0;
std::vector<uint32_t> trace;

// Undoes one exception entry by moving the upper two mode pairs down one place; bits 5 and 4
// become 0. For example, 0x414 gives 0x405.
static uint32_t sr_pop(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0xFu); }

static void fn_handler(CPUState *c)
{
    c->pc = 0;
    ++hseen.calls;
    hseen.in_exception = psx_get_in_exception();
    hseen.k0 = c->gpr[26];
    hseen.epc = c->cop0[PSX_COP0_EPC];
    hseen.epcs.push_back(hseen.epc);
    hseen.sr = c->cop0[PSX_COP0_SR];
    hseen.cause = c->cop0[PSX_COP0_CAUSE];
    hseen.raises_entry = g_vblank_raise_count;
    // Clobber what the exit may put back.
    c->gpr[2] = 0xDEAD0002;
    c->gpr[16] = 0xDEAD0016;
    c->hi = 0xDEADBEEF;
    // The cycles are spent before the acknowledge below, so the check point inside the handler
    // runs with the line still pending.
    if (hcfg.charge) {
        psx_charge_cycles(hcfg.charge);
        psx_check_interrupts_at(c, VEC_HANDLER + 8);
    }
    // A 0 bit written to I_STAT acknowledges its line and a 1 bit leaves it alone, hence the
    // inversion: ack 0x8 writes 0xFFFFFFF7.
    if (hcfg.ack)
        psx_write_word(0x1F801070, ~hcfg.ack);
    hseen.raises_exit = g_vblank_raise_count;
    hseen.raises_inside += hseen.raises_exit - hseen.raises_entry;
    switch (hcfg.exit) {
    case EXIT_RFE:  // rfe ; jr k0 (EPC)
        c->cop0[PSX_COP0_SR] = sr_pop(c->cop0[PSX_COP0_SR]);
        psx_rfe_mark_escape();
        c->pc = c->cop0[PSX_COP0_EPC];
        return;
    case EXIT_END:
        return;
    // The resume pc and escape state must be set before the frame exit, which is expected not to
    // return: no break separates this case from the next.
    case EXIT_CTX:
        c->pc = c->cop0[PSX_COP0_EPC];
        g_exc_escape_reason = 2;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    case EXIT_SWITCH:
        // The word at 0x80000108 points to the PCB, whose first word names the current thread, so
        // this store replaces the thread and leaves the PCB in place.
        psx_write_word(psx_read_word(0x80000108), hcfg.switch_to);
        c->cop0[PSX_COP0_SR] = sr_pop(c->cop0[PSX_COP0_SR]);
        psx_rfe_mark_escape();
        c->pc = c->cop0[PSX_COP0_EPC];
        return;
    case EXIT_REDISPATCH:
        c->pc = END_FN;
        psx_restore_state_escape();
        return;
    }
}

static void fn_end(CPUState *c) { c->pc = 0; }

// The VBLANK program: installs the handler, enables line 0 and interrupts,
// then loops charging cycles with a check point per iteration until three
// video periods have passed.
static void fn_main(CPUState *c)
{
    const uint32_t key = c->pc;
    c->pc = 0;
    if (key != MAIN_LOOP) {
        install_vector();
        psx_write_word(0x1F801074, 1);  // I_MASK: VBLANK
        c->cop0[PSX_COP0_SR] |= 0x401;  // IEc, IM2
        main_iterations = 0;
        // The 5000 extra cycles are fifty iterations of 100, which leaves check points after the
        // third period ends for its VBLANK to be delivered.
        main_stop_cycle = psx_get_cycle_count() + 3ull * g_psx_vblank_cycles + 5000;
        c->gpr[16] = 0x5EED;
    }
    ++main_iterations;
    c->gpr[16] += 1;  // kept across interrupts by the exit's register restore
    psx_charge_cycles(100);
    if (psx_get_cycle_count() >= main_stop_cycle)
        return;  // pc 0: the program ends
    psx_check_interrupts_at(c, MAIN_LOOP);
    c->pc = MAIN_LOOP;
}

// Puts the resume key back into pc so that fn_main skips its set-up; without it each resume would
// install the vector and restart the counters.
static void fn_main_loop(CPUState *c)
{
    c->pc = MAIN_LOOP;
    fn_main(c);
}

static void fn_boot(CPUState *c)
{
    c->pc = 0;
    c->pc = GAME_ENTRY;  // j game entry
}

static void fn_game_entry(CPUState *c)
{
    c->pc = 0;
    ++game_entry_calls;
    game_started_at_entry = fntrace_is_game_started();
}

static void fn_thread_a(CPUState *c)
{
    const uint32_t key = c->pc;
    c->pc = 0;
    if (key == A_RESUME) {
        trace.push_back(T_A_RESUME);
        psx_check_interrupts_at(c, A_LATER);
        c->pc = A_LATER;
        return;
    }
    if (key == A_LATER) {
        trace.push_back(T_A_LATER);
        return;
    }
    trace.push_back(T_A);
    psx_irq_raise(3, 0);
    psx_check_interrupts_at(c, A_RESUME);
    c->pc = A_RESUME;
}
static void fn_a_resume(CPUState *c)
{
    c->pc = A_RESUME;
    fn_thread_a(c);
}
static void fn_a_later(CPUState *c)
{
    c->pc = A_LATER;
    fn_thread_a(c);
}
static void fn_thread_b(CPUState *c)
{
    c->pc = 0;
    trace.push_back(T_B);
}

// Keys are physical addresses, with the segment bits removed: MAIN at 0xBFC01000 is listed as
// 0x1FC01000. The handler has two rows, one for each vector, and each resume key needs its own.
static const PsxBiosDispatchEntry kRows[] = {
    {0x00010000, 0, fn_game_entry},
    {0x1FC00180, 0, fn_handler},
    {0x1FC01000, 0, fn_main},
    {0x1FC01010, 0, fn_main_loop},
    {0x1FC02000, 0, fn_boot},
    {0x1FC03000, 0, fn_thread_a},
    {0x1FC03010, 0, fn_a_resume},
    {0x1FC03020, 0, fn_a_later},
    {0x1FC04000, 0, fn_thread_b},
    {0x1FC05300, 0, fn_end},
    {0x1FC08010, 0, fn_handler},
};
static const PsxBiosDispatchTable kTable = {kRows, sizeof kRows / sizeof kRows[0], 0, 0, 0};
static void fx_dispatch(CPUState *c, uint32_t addr) { psx_dispatch_run(&kTable, c, addr, 0); }
static void fx_dispatch_call(CPUState *c, uint32_t addr, uint32_t ret) { psx_dispatch_run(&kTable, c, addr, ret); }
static const PsxBiosImage kImage = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 0x80000, 0x1234, "00", "IRQFIXTURE", 1};
static const PsxBiosBackend kBackend = {&kImage, fx_dispatch, fx_dispatch_call, nullptr, 0, nullptr, 0};

void install_vector()
{
    // lui k0,0xBFC1 ; addiu k0,k0,-0x7FF0 -> 0xBFC08010 (the low half's sign
    // lowers the upper half by one).
    psx_write_word(0x80000080, 0x3C1ABFC1);
    psx_write_word(0x80000084, 0x275A8010);
}

static std::string rom_path()
{
    static const std::string path = test_blank_rom_path("core_irq_test_rom.bin");
    return path;
}

// Turns a fatal stop into a C++ exception that a test can expect; a null message becomes an empty
// string.
[[noreturn]] static void throwing_halt(const char *msg) { throw std::runtime_error(msg ? msg : ""); }

void Irq::SetUp()
{
    psx_ram_reset_size_request();
    memory_init(rom_path().c_str());
    memory_reset_env_cache();
    psx_icache_reset();
    psx_sched_set_test_device(nullptr);
    g_event_step_conservative = 0;
    g_psx_gcs_recip_q16 = 0x10000;
    psx_cyc_plain_sync();
    g_psx_gcs_frac = 0;
    psx_cycles_reset_for_boot();
    timers_init();
    dma_init();
    psx_video_timing_set_pal(0);
    ctx = CPUState{};
    ctx.ld_pending_reg = PSX_LD_NONE;
    ctx.ld_last = PSX_LD_NONE;
    memory_install_ops(&ctx);
    // The bus and the interrupt code keep pointers into ctx, so they are registered after ctx has
    // been reset.
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    interrupts_reset_env_cache();
    interrupts_init();
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    psx_scheduler_top_level_resume_clear();
    hcfg = HandlerCfg{};
    hseen = HandlerSeen{};
    trace.clear();
    psx_fatal_reset_latch();
    psx_fatal_set_handler(throwing_halt);
    ASSERT_EQ(psx_bios_activate(&kBackend), 1);
}

// GoogleTest destroys the fixture, and ctx with it, after each test, so the registered pointers
// are cleared here. The variables are removed so that one test's mode does not reach the next.
void Irq::TearDown()
{
    psx_fatal_set_handler(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    memory_set_sr_ptr(nullptr);
    unsetenv("PSX_SAME_THREAD_RESTORE");
    unsetenv("PSX_DEFER_SWITCH");
}

}  // namespace irqfx
