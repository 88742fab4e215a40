/*
 * Gives the tests a small fake BIOS on the real memory bus. A dispatch looks up a physical key in
 * a fixed table, whose rows lead to wrappers that call whatever function the test has put in
 * slot_fn, shell_fn or vector_fn. Those pointers are globals shared by the tests in a process, so
 * reset_machine clears them along with the machine state. A test therefore installs its functions
 * after the reset, not before it.
 */
#include "hle_fixture.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "runtime/bios_hle.h"
#include "machine/dma.h"
#include "runtime/fntrace.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "machine/psx_ram_geometry.h"
#include "machine/timers.h"
#include "diag/psx_fatal.h"

namespace hlefx {

Fn slot_fn[4] = {};
Fn shell_fn = nullptr;
Fn vector_fn = nullptr;
std::vector<uint32_t> trace;

// A slot left null acts as a function that returns at once: pc becomes 0, which ends the flow.
static void run_or_end(Fn f, CPUState *c)
{
    if (f)
        f(c);
    else
        c->pc = 0;
}

// Every key of a slot enters its function with pc = that key (the
// dispatcher clears pc; continuation rows put their key back).
#define SLOT_KEY(n, off)                                \
    static void t_slot##n##_##off(CPUState *c)          \
    {                                                   \
        c->pc = FN_SLOT##n + off;                       \
        run_or_end(slot_fn[n], c);                      \
    }
// SLOT_KEY(1, 4) defines t_slot1_4, which sets pc to 0xBFC02000 + 4 = 0xBFC02004 and calls
// slot_fn[1]; its row key is the physical form, 0x1FC02004. One function thus serves three keys
// and tells them apart by pc.
SLOT_KEY(0, 0) SLOT_KEY(0, 4) SLOT_KEY(0, 8)
SLOT_KEY(1, 0) SLOT_KEY(1, 4) SLOT_KEY(1, 8)
SLOT_KEY(2, 0) SLOT_KEY(2, 4) SLOT_KEY(2, 8)
SLOT_KEY(3, 0) SLOT_KEY(3, 4) SLOT_KEY(3, 8)
static void t_shell(CPUState *c) { run_or_end(shell_fn, c); }
// Has a single key, so unlike the slots it does not put pc back before the call.
static void t_vector(CPUState *c) { run_or_end(vector_fn, c); }
// The BIOS code that event handlers return to: its return point is the
// anchor itself, so reaching it ends the handler call.
static void t_anchor(CPUState *c) { c->pc = 0; }

// Keys: RAM addresses physical, ROM addresses physical.
static const PsxBiosDispatchEntry kRows[] = {
    {0x00000080, 0, t_vector},     {0x00030000, 0, t_shell},      {0x1FC01000, 0, t_slot0_0},
    {0x1FC01004, 0, t_slot0_4},    {0x1FC01008, 0, t_slot0_8},    {0x1FC02000, 0, t_slot1_0},
    {0x1FC02004, 0, t_slot1_4},    {0x1FC02008, 0, t_slot1_8},    {0x1FC03000, 0, t_slot2_0},
    {0x1FC03004, 0, t_slot2_4},    {0x1FC03008, 0, t_slot2_8},    {0x1FC04000, 0, t_slot3_0},
    {0x1FC04004, 0, t_slot3_4},    {0x1FC04008, 0, t_slot3_8},    {0x1FC0FF00, 0, t_anchor},
};
static const PsxBiosDispatchTable kTable = {kRows, sizeof kRows / sizeof kRows[0], 0, 0, 0};

static void fx_dispatch(CPUState *c, uint32_t addr) { psx_dispatch_run(&kTable, c, addr, 0); }
// Passes the caller's return address on, where fx_dispatch passes 0.
static void fx_dispatch_call(CPUState *c, uint32_t addr, uint32_t ret) { psx_dispatch_run(&kTable, c, addr, ret); }

const PsxBiosImage kImage = {0x500, 0x4BA0, 0x1E4D4, SHELL_ENTRY, DELIVER_ANCHOR, 0x80000, 1, "00", "HLEFIXTURE", 1};
// Zeros stand where kImage has SHELL_ENTRY and DELIVER_ANCHOR, for tests of an image that offers
// neither.
const PsxBiosImage kImageBare = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 0x80000, 2, "00", "HLEBARE", 1};
const PsxBiosBackend kBackend = {&kImage, fx_dispatch, fx_dispatch_call, nullptr, 0, nullptr, 0};
const PsxBiosBackend kBackendBare = {&kImageBare, fx_dispatch, fx_dispatch_call, nullptr, 0, nullptr, 0};

static std::string rom_path()
{
    // Static, so the file is written on the first call in a process and later resets reuse it.
    static std::string path;
    if (path.empty()) {
        path = std::string(KV_BINARY_DIR) + "/core_hle_zero_rom.bin";
        // Test processes may run side by side and share the final path. Each writes under a name
        // holding its own pid, and the rename then puts a complete file in place, so no reader
        // meets a half-written ROM.
        const std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
        std::vector<uint8_t> zero(0x80000, 0);
        FILE *f = std::fopen(tmp.c_str(), "wb");
        std::fwrite(zero.data(), 1, zero.size(), f);
        std::fclose(f);
        std::rename(tmp.c_str(), path.c_str());
    }
    return path;
}

uint32_t rd(uint32_t addr) { return psx_read_word(addr); }
void wr(uint32_t addr, uint32_t v) { psx_write_word(addr, v); }

void reset_machine(CPUState *ctx, const PsxBiosBackend *backend)
{
    psx_ram_reset_size_request();
    memory_init(rom_path().c_str());
    memory_set_sr_ptr(nullptr);
    // With the used counts at 0, arena addresses repeat from test to test: the first mod
    // allocation is at 0x9F000000 again.
    memory_set_mod_arena_used(0);
    memory_set_gpu_dma_arena_used(0);
    psx_irq_set_cause_ptr(nullptr);
    psx_sched_set_test_device(nullptr);
    g_event_step_conservative = 0;
    g_ls_replay_active = 0;
    psx_cyc_plain_sync();
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_gated(0);
    psx_guest_cycle_scale_set(1);
    psx_cycles_reset_for_boot();
    // The idle skip back to its process default, forgetting any tracked
    // loop and the skips an earlier test made.
    g_idle_skip_enabled = -1;
    g_idle_note_suppress = 0;
    g_idle_skip_cycles = 0;
    g_idle_skip_count = 0;
    g_idle_skip_last_pc = 0;
    g_idle_skip_last_quantum = 0;
    psx_idle_reset();
    timers_init();
    interrupts_init();
    psx_icache_reset();
    fntrace_restore_game_started(0);
    *ctx = CPUState{};
    // These fields and the bus operations must be set after the assignment above, which overwrites
    // the whole state.
    ctx->ld_pending_reg = PSX_LD_NONE;
    ctx->ld_last = PSX_LD_NONE;
    memory_install_ops(ctx);
    for (Fn &f : slot_fn)
        f = nullptr;
    shell_fn = nullptr;
    vector_fn = nullptr;
    trace.clear();
    psx_bios_activate(backend);
}

void Machine::SetUp() { reset_machine(&ctx); }
void Machine::TearDown()
{
    psx_fatal_set_handler(nullptr);
    // The CPU state is a member of the fixture and dies with it, so the interrupt code must not
    // keep a pointer into it.
    psx_irq_set_cause_ptr(nullptr);
}

}  // namespace hlefx
