// Function trace, dispatch rings and game-start detection.
#include "runtime/fntrace.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runtime_deps.h"
#include "runtime/traps.h"
#include "disc/cdrom.h"

// Observes each dispatch step handed to fntrace_record and keeps what a later diagnosis needs:
// rings indexed by ever-growing sequence numbers, and the latch that says the game has started.
// The arm functions and PSX_FNTRACE_ALL choose which addresses also reach the large function
// trace. The two quiet predicates read that same state, so a caller can tell when the full hook
// would add nothing beyond the tail entry; a new condition in fntrace_record needs a matching test
// there.
PsxDispTailEntry g_disp_tail[PSX_DISP_TAIL_SIZE];
uint64_t g_disp_tail_seq = 0;
PsxSpdomEntry g_spdom_ring[PSX_SPDOM_RING_SIZE];
uint64_t g_spdom_seq = 0;
PsxFntraceEntry *g_fntrace_ring = nullptr;
uint64_t g_fntrace_seq = 0;

static int s_game_started = 0;
static uint32_t s_game_entry_phys = 0;

static uint32_t s_arm_targets[32];
static uint32_t s_arm_count = 0;
static int s_arm_record_all = 0;
static int s_boot_all = -1;  // PSX_FNTRACE_ALL, read once
uint32_t g_fntrace_spdom_sp = 0;
// Value of g_psx_bail_flattened at the last recorded bail; a difference means one is still
// unrecorded.
static uint64_t s_last_flat = 0;
static int s_fntrace_alloc_failed = 0;

static inline uint32_t frame32() { return (uint32_t)s_frame_count; }

static inline uint32_t guest_word(CPUState *ctx, uint32_t addr)
{
    return ctx->mem.mem_read32 ? ctx->mem.mem_read32(addr) : 0;
}

// ---- Game start ----------------------------------------------------------------------

void fntrace_set_game_range(uint32_t entry, uint32_t)
{
    // Choosing a range re-arms detection. The mask drops the segment bits, so 0x80010000 and
    // 0xA0010000 both compare as 0x00010000; an entry of 0 turns the entry-point test off.
    s_game_started = 0;
    s_game_entry_phys = entry & 0x1FFFFFFFu;
}

int fntrace_is_game_started() { return s_game_started; }

// Sets the flag alone: the one-time actions of fntrace_mark_game_started are not repeated on a
// restore.
void fntrace_restore_game_started(int flag) { s_game_started = flag != 0; }

void fntrace_mark_game_started(CPUState *ctx)
{
    // Raised before the calls below, so whatever they reach already sees the game as started.
    s_game_started = 1;
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    boot_state_trigger_capture(ctx);
}

void fntrace_maybe_mark_game_started(CPUState *ctx, uint32_t addr)
{
    // Game start happens once per boot: a later dispatch of the entry point
    // (the interpreter asks for every address it runs) must not repeat it.
    if (s_game_started)
        return;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // The game's entry point, or (when the game's text image is known)
    // translated game code at a known function still intact in RAM.
    const int pass = (s_game_entry_phys != 0 && phys == s_game_entry_phys) ||
                     (dirty_ram_text_image_registered() && psx_game_address_in_text(phys) &&
                      psx_game_text_native_ok(phys));
    if (pass)
        fntrace_mark_game_started(ctx);
}

// ---- Function-entry trace selection ----------------------------------------------------

void fntrace_arm(uint32_t target)
{
    if (target == 0) {
        fntrace_arm_clear();
        return;
    }
    // All ones selects everything and leaves the target list as it is; only a clear undoes it.
    if (target == 0xFFFFFFFFu) {
        s_arm_record_all = 1;
        return;
    }
    for (uint32_t i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == target)
            return;
    // Duplicates were dropped above; once 32 targets are held, further ones are ignored silently.
    if (s_arm_count < 32)
        s_arm_targets[s_arm_count++] = target;
}

void fntrace_arm_clear()
{
    s_arm_count = 0;
    s_arm_record_all = 0;
}

uint32_t fntrace_arm_count() { return s_arm_count; }
uint32_t fntrace_arm_get(uint32_t i) { return i < s_arm_count ? s_arm_targets[i] : 0; }
// Rewinds the sequence only; the ring stays allocated and old entries remain until overwritten.
void fntrace_clear() { g_fntrace_seq = 0; }

static inline int is_sep(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';'; }

// Adds to the current selection. Base 0 parsing takes hex, octal and decimal, so "0x80010000;all"
// arms one target and then everything. A token of 0 acts as a clear and discards what earlier
// tokens armed.
void fntrace_arm_from_env(const char *name)
{
    const char *v = name ? std::getenv(name) : nullptr;
    if (!v)
        return;
    const char *p = v;
    while (*p) {
        while (*p && is_sep(*p))
            ++p;
        if (!*p)
            break;
        if (std::tolower((unsigned char)p[0]) == 'a' && std::tolower((unsigned char)p[1]) == 'l' &&
            std::tolower((unsigned char)p[2]) == 'l' && (p[3] == 0 || is_sep(p[3]))) {
            s_arm_record_all = 1;
            p += 3;
            continue;
        }
        char *end = nullptr;
        const unsigned long n = std::strtoul(p, &end, 0);
        // No digits were consumed, so the whole token is skipped; otherwise the loop would never
        // advance.
        if (end == p) {
            while (*p && !is_sep(*p))
                ++p;
            continue;
        }
        fntrace_arm((uint32_t)n);
        p = end;
        // Trailing characters of a malformed number up to the separator.
        while (*p && !is_sep(*p))
            ++p;
    }
}

// ---- Parity-trace glue ------------------------------------------------------------------

uint32_t parity_rw_cb(void *ctx, uint32_t addr) { return ctx ? guest_word(static_cast<CPUState *>(ctx), addr) : 0; }
uint32_t parity_host_frame() { return frame32(); }
uint64_t parity_host_cycle() { return psx_get_cycle_count(); }

// ---- The dispatch hook -------------------------------------------------------------------

static void fntrace_append(CPUState *ctx, uint32_t addr)
{
    if (!g_fntrace_ring) {
        if (s_fntrace_alloc_failed)
            return;
        // 4194304 entries of 36 bytes come to 144 MiB, hence the allocation on first use. A
        // failure is latched so that later dispatches do not retry it.
        g_fntrace_ring = static_cast<PsxFntraceEntry *>(std::calloc(PSX_FNTRACE_RING_SIZE, sizeof(PsxFntraceEntry)));
        if (!g_fntrace_ring) {
            s_fntrace_alloc_failed = 1;
            return;
        }
    }
    PsxFntraceEntry &e = g_fntrace_ring[g_fntrace_seq++ & (PSX_FNTRACE_RING_SIZE - 1)];
    e = {frame32(), addr, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->gpr[19], ctx->gpr[29]};
}

int fntrace_dispatch_state_quiet()
{
    // s_boot_all is -1 until the first fntrace_record has read the environment, so this answers 0
    // up to then.
    return s_boot_all == 0 && !s_arm_record_all && s_arm_count == 0 && g_psx_bail_flattened == s_last_flat &&
           !g_text_xlate_on.load(std::memory_order_relaxed) && !parity_trace_is_armed();
}

int fntrace_dispatch_addr_quiet(uint32_t addr)
{
    const uint32_t phys = addr & 0x1FFFFFFFu;
    return phys >= 0x40u && (s_game_entry_phys == 0 || phys != s_game_entry_phys) &&
           mod_runtime_on_dispatch_inert(addr);
}

void fntrace_record(CPUState *ctx, uint32_t addr)
{
    mod_runtime_on_dispatch(addr);

    const uint32_t sp = ctx->gpr[29];
    const uint32_t ra = ctx->gpr[31];
    g_disp_tail[g_disp_tail_seq++ & (PSX_DISP_TAIL_SIZE - 1)] = {psx_get_cycle_count(), addr, ra, sp};

    // Stack pointers share a domain when their upper 16 bits agree. 0x801FFF00 and 0x801F8000 do;
    // 0x801F0010 and 0x801EFFF0 do not, though only 32 bytes apart.
    if ((g_fntrace_spdom_sp ^ sp) > 0xFFFFu) {
        // The first domain seen is adopted without an entry, since there is no previous one to
        // report.
        if (g_fntrace_spdom_sp != 0) {
            const uint32_t pcb = guest_word(ctx, 0x108);
            const uint32_t tcb = pcb ? guest_word(ctx, pcb & 0x1FFFFFFFu) : 0;
            const uint64_t seq = g_spdom_seq++;
            g_spdom_ring[seq & (PSX_SPDOM_RING_SIZE - 1)] = {seq,  psx_get_cycle_count(), g_fntrace_spdom_sp, sp, addr, ra,
                                                             tcb, frame32()};
        }
        g_fntrace_spdom_sp = sp;
    }

    text_xlate_on_dispatch(ctx, addr);

    if (parity_trace_is_armed())
        parity_trace_record(0, addr, ra, sp, addr, parity_rw_cb, ctx);

    // Several bails between two dispatches yield a single record, because only inequality is
    // tested.
    if (g_psx_bail_flattened != s_last_flat) {
        s_last_flat = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, addr, ra);
    }

    if (!s_game_started && s_game_entry_phys != 0)
        fntrace_maybe_mark_game_started(ctx, addr);

    // Sampled before the low-vector test, so the dispatch that freezes the log can still be traced
    // while later ones are not.
    const int frozen = g_insn_log_frozen;
    if ((addr & 0x1FFFFFFFu) < 0x40u)
        g_insn_log_frozen = 1;

    if (s_boot_all < 0) {
        const char *v = std::getenv("PSX_FNTRACE_ALL");
        // Unset, empty or starting with '0' means off; other values mean on.
        s_boot_all = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    if (frozen)
        return;
    if (s_boot_all || s_arm_record_all) {
        fntrace_append(ctx, addr);
        return;
    }
    // Targets match on the full address: arming 0x80010000 does not catch a dispatch at
    // 0x00010000.
    for (uint32_t i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == addr) {
            fntrace_append(ctx, addr);
            return;
        }
}
