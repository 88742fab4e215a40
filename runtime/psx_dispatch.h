// The dispatcher: turns a guest address into the execution of guest code,
// and the generated tables that map guest addresses to host functions.
//
// Translated functions never call each other for guest calls: they store the
// next guest address in ctx->pc and return. The dispatcher loop looks the
// address up, runs what it finds and goes round again until pc reaches 0 or
// the return point its caller asked for.
#pragma once

#include <cstdint>

#include "runtime/psx_cpu_state.h"

using PsxTranslatedFn = void (*)(CPUState *ctx);

// One row of a BIOS dispatch table, sorted by key (physical addresses; kernel
// code copied to RAM is keyed by its RAM address, ROM code by its ROM
// address, shell code in RAM by the ROM address of its copy).
struct PsxBiosDispatchEntry {
    uint32_t key;
    uint32_t reserved;
    PsxTranslatedFn fn;
};

// A generated BIOS dispatch table with the shell window of its image (the
// shell copy's RAM range [shell_ram_start, shell_ram_end) and the ROM
// address of its first byte; all zero when the BIOS has no shell copy).
struct PsxBiosDispatchTable {
    const PsxBiosDispatchEntry *rows;
    uint32_t count;
    uint32_t shell_ram_start;
    uint32_t shell_ram_end;
    uint32_t shell_rom_start;
};

// Game table rows. resume_pc is 0 for a function entry, else equal to addr.
struct PsxGameDispatchEntry {
    uint32_t addr;
    uint32_t resume_pc;
    uint32_t first_range;
    uint32_t range_count;
    PsxTranslatedFn fn;
};

struct PsxGameCodeRange {
    uint32_t start;
    uint32_t length;
};

// The generated game tables: rows sorted by addr (followed by an all-zero
// row), the index over the index window [index_lo, index_lo + 4*index_count)
// holding row number + 1 per guest word (0 = none), the code ranges, and the
// game text window [text_lo, text_hi).
struct PsxGameTables {
    const PsxGameDispatchEntry *rows;
    uint32_t row_count;
    const uint32_t *index;
    uint32_t index_count;
    uint32_t index_lo;
    const PsxGameCodeRange *ranges;
    uint32_t range_count;
    uint32_t text_lo;
    uint32_t text_hi;
};

// The row of g's dispatch table whose addr is exactly addr (physical form
// only: a segment address never matches), or null.
inline const PsxGameDispatchEntry *psx_game_row_in(const PsxGameTables *g, uint32_t addr)
{
    if (!g || !g->index || (addr & 3) || addr < g->index_lo)
        return nullptr;
    const uint32_t slot = (addr - g->index_lo) / 4;
    if (slot >= g->index_count)
        return nullptr;
    const uint32_t n = g->index[slot];
    if (n == 0 || n > g->row_count)
        return nullptr;
    const PsxGameDispatchEntry *row = &g->rows[n - 1];
    return row->addr == addr ? row : nullptr;
}

extern int g_psx_dispatch_depth;
extern int g_psx_call_bail;
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_flattened;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_anomaly;
extern uint64_t g_dispatch_static_hits;
extern uint64_t g_dispatch_game_hits;  // calls into translated game code
extern uint32_t g_debug_current_func_addr;
extern int g_psx_mod_guest_functions;
extern int (*g_psx_bios_hle_hook)(CPUState *ctx, uint32_t phys);
extern int g_psx_cps_mode;

// Contract globals of translated code (g_debug_last_store_pc lives with the
// memory bus, g_psx_cyc_bb_defer with the guest clock).
extern uint32_t g_psx_last_fn_entry;
extern int g_psx_precise_slice;

// Entry points (forward to the active BIOS backend; no-ops without one).
void psx_dispatch(CPUState *ctx, uint32_t addr);
void psx_dispatch_call(CPUState *ctx, uint32_t addr, uint32_t ret);

// The loop itself, over the BIOS table last installed or run with.
void psx_dispatch_impl(CPUState *ctx, uint32_t addr, uint32_t ret);
// The loop over a given BIOS table (generated backend entries call this).
void psx_dispatch_run(const PsxBiosDispatchTable *table, CPUState *ctx, uint32_t addr, uint32_t ret);
void psx_dispatch_set_bios_table(const PsxBiosDispatchTable *table);

// Binary search of a BIOS table; null when the key has no row.
const PsxBiosDispatchEntry *psx_bios_table_find(const PsxBiosDispatchTable *table, uint32_t key);
// The table key of a guest address (kernel copy, shell copy, ROM or RAM).
uint32_t psx_bios_table_key(const PsxBiosDispatchTable *table, uint32_t addr);

// A0/B0/C0 call-vector stubs: when the four words at addr form one of the
// two jump-through-t0 stubs, charge its fetches, set t0 and pc to the target
// and return 1; otherwise 0 with nothing changed.
int psx_dispatch_follow_call_stub(CPUState *ctx, uint32_t addr);

int psx_is_dispatchable(uint32_t pc);
// Whether a dispatch step entered at pc can run anything there: an
// aligned address below KSEG2 in main RAM (translated code, the kernel and
// shell copies and the interpreter run there), or in the BIOS ROM where
// the BIOS table has a row for it (no ROM code is interpreted; before any
// table is in use, anywhere inside the active image). The scratchpad, the
// I/O ports and the expansion regions hold nothing to run.
int psx_dispatch_can_enter(uint32_t pc);

// 1 when a dispatch step at addr (a word-aligned RAM address above the first
// 64 KiB that no game table row starts at) would run nothing but
// fntrace_record and dirty_ram_dispatch: no mod replacement functions, no
// BIOS HLE hook, not the shell window, no BIOS table row for its key.
int psx_dispatch_step_reaches_interp(uint32_t addr);
// Dispatch steps begun so far, and a number that changes whenever the BIOS
// or game tables do: what psx_dispatch_step_reaches_interp found stays
// true while the second is unchanged (and no mod or HLE hook appears).
extern uint64_t g_psx_dispatch_steps;
extern uint32_t g_psx_dispatch_tables_gen;

// Game tables (installed by the generated game dispatch source).
void psx_game_tables_set(const PsxGameTables *tables);
const PsxGameTables *psx_game_tables();
int psx_game_address_in_text(uint32_t addr);
int psx_game_text_native_ok(uint32_t addr);
int psx_game_text_native_ok_full(uint32_t addr);
int psx_dispatch_game_compiled(CPUState *ctx, uint32_t addr);
int psx_game_is_function_entry(uint32_t addr);

// Marks set by static initialisers of the generated dispatch sources.
void psx_cps_mark_bios_ctor();
void psx_cps_mark_game_ctor();
