/*
 * Provides a small fake machine for the runtime tests: RAM and scratchpad arrays behind the CPU's
 * memory callbacks, plus hand-written functions in the form translated code takes. A typical
 * function clears pc, pushes its code to the shared trace and leaves the next address in pc, or 0
 * to end the flow; the dispatcher then looks that address up in kTable. SetUp must run before any
 * dispatch, since it points the global RAM pointer at the array and activates the backend that
 * routes dispatches to kTable. TearDown puts the former RAM pointer back.
 */
#include "fixture.h"

#include "runtime/dirty_ram.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_runloop.h"
#include "runtime/psx_translated.h"

namespace fx {

uint8_t ram[kRamBytes];
uint8_t scratch[0x400];
std::vector<uint32_t> trace;
uint32_t depth_seen = 0;

// The top three address bits are dropped, so the KUSEG, KSEG0 and KSEG1 forms meet. Below
// 0x00800000 RAM repeats every kRamBytes, which must be a power of two for the mask to work. The
// low two bits are cleared too, so callers get the containing word; null means unmapped, which
// reads as 0 and ignores writes.
static uint8_t *locate(uint32_t addr)
{
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys < 0x00800000u)
        return &ram[phys & (kRamBytes - 1) & ~3u];
    if (phys >= 0x1F800000u && phys < 0x1F800400u)
        return &scratch[(phys - 0x1F800000u) & ~3u];
    return nullptr;
}

uint32_t read32(uint32_t addr)
{
    uint32_t v = 0;
    if (uint8_t *p = locate(addr))
        std::memcpy(&v, p, 4);
    return v;
}

void write32(uint32_t addr, uint32_t v)
{
    if (uint8_t *p = locate(addr))
        std::memcpy(p, &v, 4);
}

static uint32_t read16(uint32_t addr) { return (read32(addr) >> ((addr & 2) * 8)) & 0xFFFF; }
static uint32_t read8(uint32_t addr) { return (read32(addr) >> ((addr & 3) * 8)) & 0xFF; }
// Half and byte writes merge into the containing word: 0xBEEF written at offset 2 of 0x11223344
// has sh = 16 and gives 0xBEEF3344.
static void write16(uint32_t addr, uint32_t v)
{
    const uint32_t sh = (addr & 2) * 8;
    write32(addr, (read32(addr) & ~(0xFFFFu << sh)) | ((v & 0xFFFF) << sh));
}
static void write8(uint32_t addr, uint32_t v)
{
    const uint32_t sh = (addr & 3) * 8;
    write32(addr, (read32(addr) & ~(0xFFu << sh)) | ((v & 0xFF) << sh));
}

// ---- Translated functions in the contract's shape ---------------------------------
// Entry: pc 0 (or an unknown key) starts at the entry; a known key resumes.
// The deferral level is entered on entry and left in the epilogue.

#define FN_ENTER() ++g_psx_cyc_bb_defer
// Each way out of a function that used FN_ENTER needs one FN_LEAVE, or the deferral level stays
// raised after it returns.
#define FN_LEAVE() psx_cyc_bb_defer_end()

static void fn_leaf(CPUState *c)
{
    c->pc = 0;
    FN_ENTER();
    g_psx_last_fn_entry = LEAF & 0x1FFFFFFF;
    trace.push_back(T_LEAF);
    psx_cyc_step(c, 0x4);
    c->gpr[2] += 1;
    psx_cyc_batch_flush();
    c->pc = c->gpr[31];
    FN_LEAVE();
}

// The guest call is made by returning: pc = LEAF tells the dispatcher what to run next, and the
// leaf's return to CALLER_RESUME re-enters through fn_caller_cont. State crosses that gap only in
// guest registers, so r31 is saved in r16 before it is overwritten.
static void fn_caller(CPUState *c)
{
    const uint32_t key = c->pc;
    c->pc = 0;
    FN_ENTER();
    if (key == CALLER_RESUME) {
        trace.push_back(T_CALLER_RESUME);
        c->gpr[31] = c->gpr[16];  // restore the caller's return address
        c->pc = c->gpr[31];
        FN_LEAVE();
        return;
    }
    trace.push_back(T_CALLER);
    c->gpr[16] = c->gpr[31];
    c->gpr[31] = CALLER_RESUME;  // jal LEAF
    c->pc = LEAF;
    FN_LEAVE();
}

// Continuation form: resume key in pc and a tail call of the parent.
static void fn_caller_cont(CPUState *c)
{
    c->pc = CALLER_RESUME;
    fn_caller(c);
}

// Arrives at the return address with sp 16 too low, which the dispatcher must not take for a
// return; fn_sp_fix undoes it.
static void fn_sp_shift(CPUState *c)
{
    c->pc = 0;
    trace.push_back(T_SP_SHIFT);
    c->gpr[29] -= 16;
    c->pc = c->gpr[31];
}

static void fn_sp_fix(CPUState *c)
{
    c->pc = 0;
    trace.push_back(T_SP_FIX);
    c->gpr[29] += 16;
    c->pc = 0;
}

static void fn_to_scratch(CPUState *c)
{
    c->pc = 0;
    trace.push_back(T_TO_SCRATCH);
    c->gpr[29] = 0x1F8003F0;
    c->pc = c->gpr[31];
}

static void fn_end_here(CPUState *c)
{
    c->pc = 0;
    trace.push_back(T_END_HERE);
}

static void fn_nest(CPUState *c)
{
    c->pc = 0;
    trace.push_back(T_NEST);
    const uint32_t ret = 0xBFC06008;
    c->gpr[31] = ret;
    // A nested activation on the host stack, unlike the call in fn_caller. r31 equals ret on
    // entry, so a bail arises only because fn_longjmp replaces r31 and sp.
    psx_dispatch_call(c, LONGJMP, ret);
    trace.push_back(T_NEST_BACK);
    if (g_psx_call_bail)
        return;  // unwinding: leave pc as the inner activation set it
    c->pc = 0;
}

static void fn_longjmp(CPUState *c)
{
    c->pc = 0;
    trace.push_back(T_LONGJMP);
    depth_seen = (uint32_t)g_psx_dispatch_depth;
    c->gpr[29] = c->gpr[17];
    c->gpr[31] = c->gpr[18];
    c->pc = 0;
}

static void fn_landing(CPUState *c)
{
    c->pc = 0;
    trace.push_back(T_LANDING);
    c->gpr[31] = c->gpr[19];
    c->gpr[29] = c->gpr[20];
    c->pc = 0;
}

static void fn_depth_probe(CPUState *c)
{
    c->pc = 0;
    depth_seen = (uint32_t)g_psx_dispatch_depth;
    c->pc = c->gpr[31];
}

static void fn_thread_a(CPUState *c)
{
    const uint32_t key = c->pc;
    c->pc = 0;
    FN_ENTER();
    if (key == THREAD_A_RESUME) {
        trace.push_back(T_THREAD_A_RESUME);
        FN_LEAVE();
        return;  // flow ends
    }
    trace.push_back(T_THREAD_A);
    c->gpr[31] = THREAD_A_RESUME;  // jal ChangeThread veneer
    c->gpr[4] = 3;
    c->gpr[5] = c->gpr[21];
    c->pc = THREAD_A + 8;  // the SYSCALL's own address
    // A nonzero result means control goes elsewhere, so pc is left alone. On 0 pc is cleared, so
    // that the syscall address stored above is not taken as the next target.
    if (psx_syscall(c, c->gpr[2])) {
        FN_LEAVE();
        return;
    }
    c->pc = 0;
    FN_LEAVE();
}

static void fn_thread_a_cont(CPUState *c)
{
    c->pc = THREAD_A_RESUME;
    fn_thread_a(c);
}

static void fn_thread_b(CPUState *c)
{
    c->pc = 0;
    trace.push_back(T_THREAD_B);
    trace.push_back(c->gpr[16]);
}

static void fn_syscall_vec(CPUState *c)
{
    c->pc = 0;
    trace.push_back(T_SYSCALL_VEC);
}

#define TRACE_ONLY(name, code)      \
    static void name(CPUState *c)   \
    {                               \
        c->pc = 0;                  \
        trace.push_back(code);      \
        c->pc = c->gpr[31];         \
    }
TRACE_ONLY(fn_b0_table, T_B0_TABLE)
TRACE_ONLY(fn_stub_target, T_STUB_TARGET)
TRACE_ONLY(fn_stub_target_a0, T_STUB_TARGET_A0)
TRACE_ONLY(fn_kernel, T_KERNEL_FN)

static const PsxBiosDispatchEntry kRows[] = {
    {0x000000B0, 0, fn_b0_table},
    {0x00000500, 0, fn_kernel},
    {0x000005A0, 0, fn_stub_target_a0},
    {0x1FC00180, 0, fn_syscall_vec},
    {0x1FC01000, 0, fn_caller},
    {0x1FC01010, 0, fn_caller_cont},
    {0x1FC02000, 0, fn_leaf},
    {0x1FC03000, 0, fn_thread_a},
    {0x1FC03010, 0, fn_thread_a_cont},
    {0x1FC04000, 0, fn_thread_b},
    {0x1FC05000, 0, fn_sp_shift},
    {0x1FC05100, 0, fn_sp_fix},
    {0x1FC05200, 0, fn_to_scratch},
    {0x1FC05300, 0, fn_end_here},
    {0x1FC06000, 0, fn_nest},
    {0x1FC06100, 0, fn_longjmp},
    {0x1FC06200, 0, fn_landing},
    {0x1FC06300, 0, fn_depth_probe},
    {0x1FC09234, 0, fn_stub_target},
};

// RAM from 0x30000 up to 0x43D44 maps to ROM keys from 0x1FC0A500 on, so both copies of the shell
// share rows.
const PsxBiosDispatchTable kTable = {kRows, sizeof kRows / sizeof kRows[0], 0x30000, 0x43D44, 0x1FC0A500};

static void fixture_dispatch(CPUState *c, uint32_t addr) { psx_dispatch_run(&kTable, c, addr, 0); }
static void fixture_dispatch_call(CPUState *c, uint32_t addr, uint32_t ret) { psx_dispatch_run(&kTable, c, addr, ret); }

const PsxBiosImage kImage = {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 0x1234, "00", "FIXTUREBIOS", 1};
// Kernel functions of the copy (RAM and ROM both zero here, so they bless).
static const PsxKernelBody kBodies[] = {{0x500, 0x500, 0x5A0}, {0x5A0, 0x5A0, 0x600}};
const PsxBiosBackend kBackend = {&kImage, fixture_dispatch, fixture_dispatch_call, kBodies, 2, nullptr, 0};

void Runtime::SetUp()
{
    std::memset(ram, 0, sizeof ram);
    std::memset(scratch, 0, sizeof scratch);
    trace.clear();
    saved_ram = g_psx_ram;
    saved_mask = g_psx_ram_mask;
    g_psx_ram = ram;
    g_psx_ram_mask = kRamBytes - 1;
    // Value-initialising leaves null callbacks and load registers of 0, which is a real register
    // number, so both are set explicitly below.
    ctx = CPUState{};
    ctx.mem = {read32, write32, read16, write16, read8, write8};
    ctx.ld_pending_reg = PSX_LD_NONE;
    ctx.ld_last = PSX_LD_NONE;
    psx_cycles_reset_for_boot();
    psx_next_service_cycle = 1u << 20;
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    g_psx_bail_first = g_psx_bail_flattened = g_psx_bail_resolved = 0;
    g_dispatch_static_hits = 0;
    ASSERT_EQ(psx_bios_activate(&kBackend), 1);
    psx_kernel_bless_reset_for_boot();
}

void Runtime::TearDown()
{
    g_psx_ram = saved_ram;
    g_psx_ram_mask = saved_mask;
}

}  // namespace fx
