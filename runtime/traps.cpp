// Trap routines and the unknown-address fallback.
#include "runtime/traps.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/interrupts.h"
#include "machine/memory.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/psx_runloop.h"
#include "runtime/psx_runtime_deps.h"
#include "diag/psx_fatal.h"
#include "platform/file.h"

// Counts arrivals at PSX_STOP_ADDRESS outside an exception. psx_unknown_dispatch raises it before
// looking at the resume pc, so arrivals without one count too.
uint64_t g_sentinel_reach_traps = 0;
// The value of g_async_rfe_resume_pc at the latest such arrival, zero included, so a later arrival
// can replace a nonzero reading with 0.
uint32_t g_sentinel_reach_async = 0;
uint64_t g_async_rfe_fire_count = 0;

// The g_bail_first_* words are written together by the first psx_bail_record call and keep that
// reading until psx_bail_ledger_reset_for_tests.
uint32_t g_bail_first_site_ra = 0;
uint32_t g_bail_first_site_sp = 0;
uint32_t g_bail_first_wild_pc = 0;
uint32_t g_bail_first_guest_sp = 0;
uint32_t g_bail_first_frame = 0;
uint32_t g_bail_first_in_exc = 0;
// g_ra_tw_latched guards the other words: they hold a reading once psx_ra_tripwire has set it to
// 1, and later hits do not overwrite them.
uint32_t g_ra_tw_latched = 0, g_ra_tw_prev_ra = 0, g_ra_tw_pc = 0, g_ra_tw_site = 0, g_ra_tw_sp = 0, g_ra_tw_frame = 0,
         g_ra_tw_in_exc = 0;

// -1 means the environment has not been read. fail_fast_enabled then caches 0 or 1, so a later
// change of the variable has no effect.
static int s_fail_fast = -1;

// An entry is identified by site and target together. sp, ra and frame belong to the bail that
// opened it; repeats raise count alone.
struct BailSlot {
    uint32_t site;
    uint32_t target;
    uint32_t sp;
    uint32_t ra;
    uint64_t count;
    uint32_t frame;
    uint8_t used;
};
// Must stay a power of two: psx_bail_record wraps the hash and the probe with kBailSlots - 1 as a
// bit mask.
static constexpr uint32_t kBailSlots = 1024;
static BailSlot s_bail_ledger[kBailSlots];
static uint32_t s_bail_unique = 0;
static int s_bail_first_latched = 0;

// The note is written before the halt because psx_fatal_halt does not come back. If the file
// cannot be opened, the halt still happens, just without a note.
void trap_crash(const char *message)
{
    if (FILE *f = platform_fopen_output("psx_crash.txt")) {
        std::fprintf(f, "%s\n", message ? message : "");
        std::fclose(f);
    }
    psx_fatal_halt(message);
}

void psx_break(CPUState *, uint32_t code, uint32_t pc)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    trap_crash(buf);
}

void psx_arith_overflow(CPUState *, uint32_t pc)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "OVERFLOW @ PC=0x%08X", pc);
    trap_crash(buf);
}

void psx_guest_exception(CPUState *ctx, uint32_t code, uint32_t pc, int slot)
{
    uint32_t *c0 = ctx->cop0;
    // For pc 0x80010008 in a delay slot EPC becomes 0x80010004, so a return to EPC runs the branch
    // again together with its slot.
    c0[PSX_COP0_EPC] = slot ? pc - 4 : pc;
    const uint32_t sr = c0[PSX_COP0_SR];
    // The low six bits are three pairs of mode and interrupt-enable bits. The shift moves current
    // to previous and previous to old, drops the old pair and leaves the current one zero: kernel
    // mode, interrupts off. For example 0x40000401 becomes 0x40000404.
    c0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    // The mask clears BD and the exception code in bits 2 to 6 and keeps the rest, such as the
    // pending-interrupt bits. Code 9 in a delay slot adds 0x80000024.
    c0[PSX_COP0_CAUSE] = (c0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (slot ? 0x80000000u : 0u) | ((code & 31u) << 2);
    ctx->pc = (c0[PSX_COP0_SR] & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
}

void psx_address_error(CPUState *ctx, uint32_t code, uint32_t bad, uint32_t pc, int slot)
{
    // Set here because psx_guest_exception leaves BadVaddr alone, which is right for BREAK and
    // overflow, where no address is at fault.
    ctx->cop0[PSX_COP0_BADVADDR] = bad;
    psx_guest_exception(ctx, code, pc, slot);
}

int psx_program_exception_handler(const CPUState *ctx)
{
    if (ctx->cop0[PSX_COP0_SR] & (1u << 22))
        return 0;
    // The vector's first two words load the handler's address (LUI, then
    // ADDIU or ORI into the same register).
    const uint32_t w0 = ctx->mem.mem_read32(0x80000080u);
    const uint32_t w1 = ctx->mem.mem_read32(0x80000084u);
    // An empty vector counts as no handler, so BREAK and overflow then take the fatal path.
    if (w0 == 0)
        return 0;
    if ((w0 >> 26) != 0x0F || ((w1 >> 26) != 0x09 && (w1 >> 26) != 0x0D))
        return 1;  // not the kernel's form: the program's own code at the vector
    const uint32_t lo = w1 & 0xFFFFu;
    // ADDIU sign-extends its immediate and ORI does not. With w0 = 0x3C1A8010 and an ADDIU of
    // 0x8000, the handler is 0x80100000 - 0x8000 = 0x800F8000.
    const uint32_t handler = (w0 << 16) + ((w1 >> 26) == 0x09 ? (uint32_t)(int32_t)(int16_t)lo : lo);
    // Dropping the segment bits makes 0x80000C80 and 0xA0000C80 the same place. Both fall below
    // 0x10000 and give 0, while 0x800F8000 gives 1.
    const uint32_t p = handler & 0x1FFFFFFFu;
    return !(p < 0x10000u || (p >= 0x1FC00000u && p < 0x1FC80000u));
}

void psx_break_exception(CPUState *ctx, uint32_t code, uint32_t pc, int slot)
{
    // psx_break does not return, so the guest exception below is reached only when the program has
    // its own handler. The code argument appears in the fatal message alone.
    if (!psx_program_exception_handler(ctx))
        psx_break(ctx, code, pc);
    psx_guest_exception(ctx, 9, pc, slot);
}

void psx_overflow_exception(CPUState *ctx, uint32_t pc, int slot)
{
    if (!psx_program_exception_handler(ctx))
        psx_arith_overflow(ctx, pc);
    psx_guest_exception(ctx, 12, pc, slot);
}

static size_t append(char *buf, size_t cap, size_t len, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Appends at len and returns the new length. Once the text is cut, the result stays at cap - 1, so
// callers can chain calls without checking and the buffer keeps its terminator.
static size_t append(char *buf, size_t cap, size_t len, const char *fmt, ...)
{
    if (len >= cap)
        return len;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
    va_end(ap);
    if (n < 0)
        return len;
    return (size_t)n >= cap - len ? cap - 1 : len + (size_t)n;
}

void psx_unaligned_access(CPUState *ctx, uint32_t addr, uint32_t pc)
{
    char buf[1024];
    size_t len = 0;
    // The hit number is the constant 1 because this path ends in trap_crash and cannot be taken
    // twice.
    len = append(buf, sizeof buf, len,
                 "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                 "  Callback table at 0x800DFEE0:",
                 addr, pc, ctx->gpr[31], ctx->gpr[2], ctx->gpr[4], ctx->gpr[25], 1);
    // Eleven words, the last at 0x800DFF08; the word printed as Mask directly follows them at
    // 0x800DFF0C.
    for (int i = 0; i <= 10; ++i)
        len = append(buf, sizeof buf, len, " [%d]=0x%08X", i, ctx->mem.mem_read32(0x800DFEE0u + 4u * (uint32_t)i));
    len = append(buf, sizeof buf, len, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                 ctx->mem.mem_read32(0x800DFF0Cu), ctx->gpr[16], ctx->gpr[17], ctx->gpr[18]);
    trap_crash(buf);
}

// ---- Coprocessor-0 commands -----------------------------------------------------------

uint64_t g_cop0_ignored_commands = 0;

void psx_cop0_command_ignored(uint32_t word, uint32_t pc)
{
    // The counter rises on each call and only the first eight print, so a guest loop over such a
    // word cannot flood standard error.
    if (++g_cop0_ignored_commands <= 8)
        std::fprintf(stderr,
                     "korvantel: COP0 command %02Xh (word 0x%08X) at PC=0x%08X is not RFE: no operation, as on the "
                     "R3000\n",
                     word & 63u, word, pc);
}

// ---- How a guest flow ended -------------------------------------------------------------

int psx_flow_end_fault(char *buf, size_t cap)
{
    // A null or empty buffer also yields 0, so a caller has to supply room for the message to
    // learn of a fault.
    if (g_pc0_reason != PSX_PC0_REFUSED || !buf || cap == 0)
        return 0;
    const char *why = g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "?";
    std::snprintf(buf, cap,
                  "the interpreter cannot execute the word 0x%08X at PC=0x%08X (%s): the guest cannot go on",
                  g_dirty_ram_last_unsupported_insn, g_dirty_ram_last_unsupported_pc, why);
    return 1;
}

// ---- Bail ledger -------------------------------------------------------------------

void psx_bail_record(uint32_t site, uint32_t sp, uint32_t target, uint32_t ra)
{
    if (!s_bail_first_latched) {
        s_bail_first_latched = 1;
        g_bail_first_site_ra = site;
        g_bail_first_site_sp = sp;
        g_bail_first_wild_pc = target;
        g_bail_first_guest_sp = ra;
        g_bail_first_frame = (uint32_t)s_frame_count;
        g_bail_first_in_exc = (uint32_t)psx_get_in_exception();
    }
    // The home slot. Target and site both enter the hash, so several bad targets from one site
    // spread over the table.
    const uint32_t h = ((target * 0x9E37u) ^ (site * 0x9E3779B1u)) & (kBailSlots - 1);
    for (uint32_t i = 0; i < 16; ++i) {
        BailSlot &s = s_bail_ledger[(h + i) & (kBailSlots - 1)];
        // Entries are never removed singly, so the first free slot proves the pair is absent from
        // the rest of its probe run. Clearing one slot alone would break that and allow a pair to
        // be entered twice.
        if (!s.used) {
            s = {site, target, sp, ra, 1, (uint32_t)s_frame_count, 1};
            ++s_bail_unique;
            return;
        }
        if (s.site == site && s.target == target) {
            ++s.count;
            return;
        }
    }
    // All 16 probed slots hold other pairs. The bail is added to the home slot's count, which
    // keeps the sum of counts complete, and s_bail_unique stays as it is.
    ++s_bail_ledger[h].count;
}

void psx_bail_ledger_reset_for_tests()
{
    std::memset(s_bail_ledger, 0, sizeof s_bail_ledger);
    s_bail_unique = 0;
    s_bail_first_latched = 0;
    g_bail_first_site_ra = g_bail_first_site_sp = g_bail_first_wild_pc = g_bail_first_guest_sp = 0;
    g_bail_first_frame = g_bail_first_in_exc = 0;
}

void psx_bail_ledger_top(uint32_t *site, uint32_t *target, uint32_t *sp, uint32_t *ra, uint64_t *count,
                         uint32_t *unique)
{
    const BailSlot *top = nullptr;
    // The strict comparison lets the earlier table slot win a tie.
    for (const BailSlot &s : s_bail_ledger)
        if (s.used && (!top || s.count > top->count))
            top = &s;
    const BailSlot none = {};
    if (!top)
        top = &none;
    if (site) *site = top->site;
    if (target) *target = top->target;
    if (sp) *sp = top->sp;
    if (ra) *ra = top->ra;
    if (count) *count = top->count;
    if (unique) *unique = s_bail_unique;
}

uint32_t psx_ra_tripwire(CPUState *ctx, uint32_t prev_ra, uint32_t pc, uint32_t site)
{
    // Fires on the change to 1: r31 is 1 now and was something else before. A value of 1 that was
    // already there is not latched.
    if (!g_ra_tw_latched && ctx->gpr[31] == 1 && prev_ra != 1) {
        g_ra_tw_latched = 1;
        g_ra_tw_prev_ra = prev_ra;
        g_ra_tw_pc = pc;
        g_ra_tw_site = site;
        g_ra_tw_sp = ctx->gpr[29];
        g_ra_tw_frame = (uint32_t)s_frame_count;
        g_ra_tw_in_exc = (uint32_t)psx_get_in_exception();
        return ctx->gpr[29];
    }
    return g_ra_tw_latched;
}

// ---- Unknown addresses -----------------------------------------------------------------

static int fail_fast_enabled()
{
    if (s_fail_fast < 0) {
        const char *v = std::getenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        s_fail_fast = (!v || v[0] != '0') ? 1 : 0;
    }
    return s_fail_fast;
}

[[noreturn]] static void misaligned_dispatch_fatal(CPUState *ctx, uint32_t addr, uint32_t key)
{
    // Static, which keeps 16 KiB off the host stack; this path ends the run, so the buffer is not
    // reused.
    static char buf[16384];
    size_t len = 0;
    len = append(buf, sizeof buf, len,
                 "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                 "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
                 "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
                 "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                 addr, addr & ~3u, key, ctx->pc, ctx->gpr[31], ctx->gpr[25], ctx->gpr[2], ctx->gpr[4], ctx->gpr[5],
                 ctx->gpr[6], ctx->gpr[7], ctx->cop0[PSX_COP0_EPC], ctx->cop0[PSX_COP0_SR],
                 ctx->cop0[PSX_COP0_CAUSE]);
    // The dispatch trace ring is not recorded in this build: an empty tail.
    len = append(buf, sizeof buf, len, "\n  dispatch_tail (last %d of %llu):\n", 0, 0ull);
    // Both the raw target and its aligned form are searched for, since RAM may hold the pointer
    // either way. A hit shows where the bad value was stored.
    const uint32_t values[2] = {addr, addr & ~3u};
    const uint8_t *ram = g_psx_ram;
    const uint32_t ram_size = ram ? g_psx_ram_size : 0;
    for (uint32_t v : values) {
        len = append(buf, sizeof buf, len, "\n  RAM scan for 0x%08X:\n", v);
        int found = 0;
        // Visits word-aligned offsets only and stops after 16 hits per value or when the buffer is
        // nearly full, so a common value cannot crowd out the report. With no RAM pointer ram_size
        // is 0 and the loop is skipped.
        for (uint32_t off = 0; off + 4 <= ram_size && found < 16 && len <= 16319; off += 4) {
            uint32_t w;
            std::memcpy(&w, ram + off, 4);
            if (w == v) {
                len = append(buf, sizeof buf, len, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, v);
                ++found;
            }
        }
        if (!found)
            len = append(buf, sizeof buf, len, "    (not found in live PSX RAM)\n");
    }
    std::fputs(buf, stderr);
    trap_crash(buf);
}

static inline uint32_t sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu); }

// Follows the small guest patterns that jump elsewhere without code of their
// own. Returns 1 with pc set when one matched.
static int follow_pattern(CPUState *ctx, uint32_t addr)
{
    // A mismatch returns 0 before ctx is written, so the caller can go on to report the state it
    // came with.
    const uint32_t w0 = ctx->mem.mem_read32(addr);
    const uint32_t w1 = ctx->mem.mem_read32(addr + 4);
    const uint32_t w2 = ctx->mem.mem_read32(addr + 8);
    const uint32_t op0 = w0 >> 26;

    if (op0 == 2) {  // J
        // The target keeps the top four bits of addr. The word 0x08004000 at 0x80050000 leads to
        // 0x80010000.
        ctx->pc = ((w0 << 2) & 0x0FFFFFFCu) | (addr & 0xF0000000u);
        return 1;
    }
    if (op0 == 0 && (w0 & 0x3F) == 8) {  // JR rs
        ctx->pc = ctx->gpr[(w0 >> 21) & 31];
        return 1;
    }
    if (op0 == 9 && ((w0 >> 21) & 31) == 0) {  // ADDIU rX, r0, imm ; JR rX ; [ADDIU rY, r0, imm2]
        const uint32_t rx = (w0 >> 16) & 31;
        if ((w1 & 0xFC1FFFFFu) == 8u && ((w1 >> 21) & 31) == rx) {
            // The word after JR is its delay slot and takes effect before the jump arrives.
            // 0x240A00A0, 0x01400008, 0x24090044 put 0x44 in r9 and continue at 0xA0. Register 0
            // is skipped because it must stay zero.
            if ((w2 & 0xFFE00000u) == 0x24000000u) {
                const uint32_t ry = (w2 >> 16) & 31;
                if (ry != 0)
                    ctx->gpr[ry] = sext16(w2);
            }
            ctx->pc = sext16(w0);
            return 1;
        }
        return 0;
    }
    if (op0 == 15) {  // LUI rX, hi ; ADDIU/ORI rX, rX, lo
        const uint32_t rx = (w0 >> 16) & 31;
        const uint32_t op1 = w1 >> 26;
        if ((op1 != 9 && op1 != 13) || ((w1 >> 21) & 31) != rx || ((w1 >> 16) & 31) != rx)
            return 0;
        // The low half differs by opcode: LUI 0x8005 with 0xFF00 gives 0x8004FF00 through ADDIU
        // but 0x8005FF00 through ORI.
        const uint32_t v = op1 == 9 ? (w0 << 16) + sext16(w1) : (w0 << 16) | (w1 & 0xFFFFu);
        if ((w2 >> 26) == 0 && (w2 & 0x1FFFFF) == 8) {  // a JR
            if (((w2 >> 21) & 31) == rx) {
                ctx->pc = v;
                return 1;
            }
            return 0;
        }
        // Table jump: SLL rT, rI, 2 ; ADD(U) rX, rX, rT ; LW rX, off(rX) ; [NOP] ; JR rX
        const uint32_t w3 = ctx->mem.mem_read32(addr + 12);
        const uint32_t w4 = ctx->mem.mem_read32(addr + 16);
        const uint32_t w5 = ctx->mem.mem_read32(addr + 20);
        if ((w2 & 0xFC0007FFu) != 0x80u)
            return 0;
        const uint32_t rt_sll = (w2 >> 11) & 31;
        const uint32_t ri = (w2 >> 16) & 31;
        // The mask leaves out the lowest function bit, so ADD (0x20) and ADDU (0x21) both match.
        if ((w3 & 0xFC0007FEu) != 0x20u || ((w3 >> 21) & 31) != rx || ((w3 >> 11) & 31) != rx ||
            ((w3 >> 16) & 31) != rt_sll)
            return 0;
        if ((w4 & 0xFFFF0000u) != (0x8C000000u | rx << 21 | rx << 16))
            return 0;
        const uint32_t jr = 8u | rx << 21;
        // The NOP fills the load delay slot of the LW. The word at addr + 24 is read only when
        // that NOP is present.
        const int jr_ok = w5 == jr || (w5 == 0 && ctx->mem.mem_read32(addr + 24) == jr);
        if (!jr_ok)
            return 0;
        // Fetches the table entry: with v = 0x80010000, index 3 and offset 0x10 the word at
        // 0x8001001C becomes pc.
        ctx->pc = ctx->mem.mem_read32(v + 4u * ctx->gpr[ri] + sext16(w4));
        return 1;
    }
    return 0;
}

// RAM (any of its mirrors in the 8 MiB window) or the BIOS ROM, through
// KUSEG, KSEG0 or KSEG1: the places a program's code can lie.
static bool plausible_code_address(uint32_t addr)
{
    if (addr >= 0xC0000000u || (addr < 0x80000000u && addr >= 0x20000000u))
        return false;
    // One physical test serves the three segments: 0xA0010000 becomes 0x00010000 and passes as
    // RAM, while 0x1F801810 is neither RAM nor ROM and fails.
    const uint32_t phys = addr & 0x1FFFFFFFu;
    return phys < PSX_RAM_BACKING_BYTES || (phys >= 0x1FC00000u && phys - 0x1FC00000u < PSX_BIOS_ROM_BYTES);
}

void psx_unknown_dispatch(CPUState *ctx, uint32_t addr, uint32_t key)
{
    if (addr == 0) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    if (addr == PSX_STOP_ADDRESS) {
        // Inside an exception the stop address ends the handler's run, so control leaves through
        // the exception's long jump and the counters below stay untouched.
        if (psx_get_in_exception()) {
            ctx->pc = 0;
            psx_exception_longjmp();
        }
        ++g_sentinel_reach_traps;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        // A pending resume pc comes before the key test, so the interrupted flow goes on where it
        // was instead of ending.
        if (g_async_rfe_resume_pc) {
            ++g_async_rfe_fire_count;
            ctx->pc = g_async_rfe_resume_pc;
            return;
        }
        if (key == 0xE10) {
            ctx->pc = 0;
            return;
        }
    } else if (key == 0xE10) {
        ctx->pc = 0;
        return;
    } else if (addr & 3) {
        // Does not return, so the pattern reads below never start from a misaligned address here.
        misaligned_dispatch_fatal(ctx, addr, key);
    }

    if (follow_pattern(ctx, addr))
        return;

    // Recorded ahead of the fail-fast branch, since trap_crash does not return and the record
    // would otherwise be lost.
    psx_unknown_dispatch_record(addr, key, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
    if (fail_fast_enabled()) {
        psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
        // Only an address where code can lie is a discovery gap; anything
        // else came from a corrupt pointer or return address.
        const char *advice =
            plausible_code_address(addr)
                ? "(recompiler discovery gap: if addr is BIOS ROM, seed it — recompiler/seeds/ — and regen; "
                  "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)"
                : "(addr is no code address, neither RAM nor BIOS ROM: the guest jumped through a corrupt pointer or "
                  "return address, which no seed mends; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)";
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X — see "
                      "psx_last_run_report.json\n%s\n",
                      addr, key, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5], advice);
        trap_crash(buf);
    }
    // Reached only with fail-fast off: the flow ends with the same reason value as a jump to
    // address 0.
    g_pc0_reason = 4;
    ctx->pc = 0;
}
