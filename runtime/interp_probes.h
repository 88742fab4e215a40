// Interpreter probes for the debug server, the crash report and the freeze
// dumps: per-frame entry counts of two hot guest entry points, a ring of
// guest calls made through JALR in a watched pc range, and a probe of calls
// that cross between interpreted and native code (which stops the program
// when an armed threshold is passed). Emulation thread only; readers on
// other threads read the records without locks.
#pragma once

#include <cstdint>

struct CPUState;

// ---- Hot-site statistics ----------------------------------------------------
// The game's re-entry point that interpreted code calls natively, and the
// second hot entry of the RAM-code dispatcher (compared in physical form).
constexpr uint32_t PSX_HOT_SITE_REENTRY = 0x8001A954u;
constexpr uint32_t PSX_HOT_SITE_DISPATCH = 0x80046264u;

struct PsxHotSiteFrame {
    uint32_t frame;
    uint32_t entries;
    uint64_t cycle;  // guest cycle when the frame's count was closed
};
struct PsxHotSite {
    PsxHotSiteFrame history[32];
    uint64_t history_count;
    uint32_t cur_count;
    uint32_t cur_frame;  // 0xFFFFFFFF before the first entry
    uint32_t max_per_frame;
};
extern PsxHotSite g_site_interp;  // interp_enter_compiled of the re-entry point
extern PsxHotSite g_site_dd954;   // dirty_ram_dispatch of the re-entry point
extern PsxHotSite g_site_dd264;   // dirty_ram_dispatch of the second entry

// One entry of the site (the frame is the host frame counter).
void psx_hot_site_count(PsxHotSite *site);
inline bool psx_hot_site_is(uint32_t addr, uint32_t site)
{
    return ((addr ^ site) & 0x1FFFFFFFu) == 0;
}
int site_json(char *buf, int size, const char *name, const PsxHotSite *site);
int dirty_ram_re954_json(char *buf, int size);

// ---- Call/return ring ----------------------------------------------------------
struct PsxCallRetEntry {
    uint64_t cycle;
    uint32_t frame, pc, target, sp, r31, r16, r19;
    uint32_t code, out_pc, out_r31, out_sp, out_r16, out_r19, out_r2, call_bail, rfe_escape_pending,
        exc_escape_reason, in_exception;
    uint32_t d_static_hits, d_blocks_run, d_freeze_checks, func_addr;
};
static_assert(sizeof(PsxCallRetEntry) == 96, "call/return ring entry is 96 bytes");
extern uint32_t g_callret_lo, g_callret_hi;
extern uint64_t g_callret_seq;
extern PsxCallRetEntry g_callret_ring[64];
int callret_armed();
// Opens the ring entry of a JALR at pc (armed and pc in [lo, hi): returns its
// slot, else -1).
int callret_begin(CPUState *ctx, uint32_t pc, uint32_t target);
void callret_end(int slot, CPUState *ctx, uint32_t code);

// ---- Cross-call probe ----------------------------------------------------------------
void dirty_ram_xprobe_call_note(CPUState *ctx, uint32_t target, uint32_t source, uint32_t flag);
void dirty_ram_xprobe_arm(uint32_t frame_trip, uint32_t stk_kb, uint32_t warmup);
void dirty_ram_xprobe_watch_set(const char *list);
int dirty_ram_xprobe_watch_get(int i, uint32_t *out);
int dirty_ram_xprobe_watch_count();
int dirty_ram_xprobe_json(char *buf, int size);
// ---- Instruction-log marker ----------------------------------------------------------
// Writes a marker record into the instruction log (pc 0xFFFFFFFF, which no
// instruction has; insn = tag; the frame counter's low 32 bits) with the
// log's next sequence number, unless the log is frozen.
void dirty_ram_log_marker(uint32_t tag);

// Forgets every probe record and the cached environment (tests).
void interp_probes_reset();
