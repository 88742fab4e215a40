// Dispatcher loop, BIOS/game table lookups and the A0/B0/C0 call stubs.
//
// The loop is written in plain C style: guest code below it may leave
// through longjmp (run-loop escapes, exception exits), so no object with a
// destructor lives in these frames.
#include "runtime/psx_dispatch.h"

#include "machine/interrupts.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_runtime_deps.h"
#include "runtime/psx_translated.h"
#include "runtime/traps.h"

// Runs guest code one address at a time: a step clears ctx->pc and hands the address to a handler,
// and the loop reads the pc left behind as the next address, a return or the end of the flow. A
// step tries mod functions, the HLE hook, the call stubs, dirty RAM and the BIOS table, with dirty
// RAM again as the fallback. Backend entries come in through psx_dispatch_run, which installs
// their table until another replaces it. Loops nest through guest calls and share
// g_psx_dispatch_depth and g_psx_call_bail, so an inner loop can tell the outer ones that control
// left the expected path.
int g_psx_dispatch_depth = 0;
// Nonzero while a broken call is unwinding. The loop whose return point and stack pointer match
// clears it, or else the outermost loop does.
int g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_flattened = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_anomaly = 0;
uint64_t g_dispatch_static_hits = 0;
uint64_t g_dispatch_game_hits = 0;
uint32_t g_debug_current_func_addr = 0;
int g_psx_mod_guest_functions = 0;
int (*g_psx_bios_hle_hook)(CPUState *ctx, uint32_t phys) = nullptr;
uint32_t g_psx_game_run_segment = 0;
int g_psx_cps_mode = 0;

uint64_t g_psx_dispatch_steps = 0;
uint32_t g_psx_dispatch_tables_gen = 1;
uint32_t g_psx_last_fn_entry = 0;
int g_psx_precise_slice = 0;

// Both tables are borrowed, not copied, so they must stay valid while installed.
static const PsxBiosDispatchTable *s_bios_table = nullptr;
static const PsxGameTables *s_game = nullptr;

static constexpr uint32_t kRomBase = 0x1FC00000u;
static constexpr uint32_t kScratchLo = 0x1F800000u;
static constexpr uint32_t kScratchHi = 0x1F8003FFu;

void psx_cps_mark_bios_ctor() { g_psx_cps_mode = 1; }
void psx_cps_mark_game_ctor() { g_psx_cps_mode = 1; }

// Compares the full address: 0 means no pc, and the sentinel is refused only in its KSEG0 form.
int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_STOP_ADDRESS; }

int psx_dispatch_can_enter(uint32_t pc)
{
    if (!psx_is_dispatchable(pc) || (pc & 3u) || pc >= 0xC0000000u)
        return 0;
    // Accepts the first 8 MB of a segment, so 0x80010000 passes here while 0xBFC00000 goes on to
    // the ROM test.
    if ((pc & 0x1F800000u) == 0)
        return 1;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const uint32_t rom = psx_bios_image.rom_size ? psx_bios_image.rom_size : 0x80000u;
    if (phys < kRomBase || phys - kRomBase >= rom)
        return 0;
    const PsxBiosDispatchTable *table = s_bios_table;
    if (!table)
        return 1;
    // A ROM address inside the kernel copy is looked up by its RAM key, as the loop itself does.
    const PsxBiosDispatchEntry *row = psx_bios_table_find(table, psx_bios_table_key(table, pc));
    return row && row->fn ? 1 : 0;
}

void psx_dispatch(CPUState *ctx, uint32_t addr)
{
    const PsxBiosBackend *b = psx_bios_active;
    if (b && b->dispatch)
        b->dispatch(ctx, addr);
}

void psx_dispatch_call(CPUState *ctx, uint32_t addr, uint32_t ret)
{
    const PsxBiosBackend *b = psx_bios_active;
    if (b && b->dispatch_call)
        b->dispatch_call(ctx, addr, ret);
}

static inline void bios_table_use(const PsxBiosDispatchTable *table)
{
    // The generation moves only on a real change, so repeated runs over one table keep earlier
    // answers valid.
    if (table != s_bios_table) {
        s_bios_table = table;
        ++g_psx_dispatch_tables_gen;
    }
}

void psx_dispatch_set_bios_table(const PsxBiosDispatchTable *table) { bios_table_use(table); }

void psx_dispatch_run(const PsxBiosDispatchTable *table, CPUState *ctx, uint32_t addr, uint32_t ret)
{
    bios_table_use(table);
    psx_dispatch_impl(ctx, addr, ret);
}

// ---- BIOS table --------------------------------------------------------------

const PsxBiosDispatchEntry *psx_bios_table_find(const PsxBiosDispatchTable *table, uint32_t key)
{
    if (!table || !table->rows || table->count == 0)
        return nullptr;
    // Signed 64-bit bounds let high reach -1 when the key lies below the first row; unsigned ones
    // would wrap.
    int64_t low = 0, high = (int64_t)table->count - 1;
    while (low <= high) {
        const int64_t mid = (low + high) / 2;
        const uint32_t k = table->rows[mid].key;
        if (k == key)
            return &table->rows[mid];
        if (k < key)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return nullptr;
}

// Direct-mapped memo of lookups in front of the binary search: guest
// calls and returns revisit a small set of keys, and a search over a
// BIOS-sized table is a chain of a dozen dependent loads. Rows of the
// constant tables never change; the memo is dropped when the table does.
struct LookupMemo {
    uint32_t key;
    const PsxBiosDispatchEntry *row;
};
static constexpr uint32_t kMemoSize = 1024;
// Remembers a key that has no row (RAM code dispatched through the table
// on its way to the interpreter comes back to the same keys).
static const PsxBiosDispatchEntry kNoRow = {0, 0, nullptr};
static LookupMemo s_memo[kMemoSize];
static const PsxBiosDispatchTable *s_memo_table = nullptr;

static inline const PsxBiosDispatchEntry *table_lookup(const PsxBiosDispatchTable *table, uint32_t key)
{
    // Slots hold row pointers of one table, so a different table must empty them before any slot
    // is trusted.
    if (__builtin_expect(table != s_memo_table, 0)) {
        for (LookupMemo &m : s_memo)
            m = {0, nullptr};
        s_memo_table = table;
    }
    // Mixes in higher bits so that ROM and RAM keys with equal low bits spread out: key 0x500
    // takes slot 320, key 0x1FC00500 slot 576.
    LookupMemo &m = s_memo[((key >> 2) ^ (key >> 14)) & (kMemoSize - 1)];
    // The row test matters for key 0, which would otherwise match an emptied slot. A remembered
    // miss holds kNoRow and is turned back into null here.
    if (m.key == key && m.row)
        return m.row == &kNoRow ? nullptr : m.row;
    const PsxBiosDispatchEntry *row = psx_bios_table_find(table, key);
    m = {key, row ? row : &kNoRow};
    return row;
}

static inline int kernel_key(uint32_t key)
{
    // Half-open range; equal bounds mean no kernel window.
    return key >= psx_bios_image.kernel_window_start && key < psx_bios_image.kernel_window_end;
}

// The address a BIOS table row is normally entered at: the kernel's
// physical RAM address, the shell's KSEG0 RAM copy, other ROM code through
// KSEG1.
static inline uint32_t table_home(const PsxBiosDispatchTable *table, uint32_t key)
{
    if (kernel_key(key))
        return key;
    if (table && table->shell_ram_end > table->shell_ram_start && key >= table->shell_rom_start &&
        key - table->shell_rom_start < table->shell_ram_end - table->shell_ram_start)
        return 0x80000000u | (key - table->shell_rom_start + table->shell_ram_start);
    if (key & 0x1F800000u)
        return key | 0xA0000000u;
    return key;
}

uint32_t psx_bios_table_key(const PsxBiosDispatchTable *table, uint32_t addr)
{
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (addr & 0x1F800000u) {
        // ROM address: the ROM copy of the kernel is keyed by its RAM address.
        const uint32_t kstart = psx_bios_image.kernel_window_start;
        const uint32_t kspan = psx_bios_image.kernel_window_end - kstart;
        const uint32_t krom = kRomBase + psx_bios_image.kernel_rom_offset;
        // One unsigned compare checks both ends, since an address below krom wraps to a huge
        // value. With a window from 0x500 to 0x1000 and a ROM offset of 0x10000, 0xBFC10020
        // becomes key 0x520.
        if (kspan && psx_bios_image.kernel_window_end > kstart && phys - krom < kspan)
            return phys - krom + kstart;
        return phys;
    }
    // The mask folds RAM mirrors onto one key: with a mask of 0x1FFFFF, 0x80200500 becomes 0x500.
    // This must come before the shell test, which compares unmirrored addresses.
    uint32_t key = phys & g_psx_ram_mask;
    if (table && key >= table->shell_ram_start && key < table->shell_ram_end)
        key += table->shell_rom_start - table->shell_ram_start;
    return key;
}

// ---- A0/B0/C0 call stubs -------------------------------------------------------

static inline uint32_t sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu); }

static inline void charge_fetch(CPUState *ctx, uint32_t pc, uint32_t mask)
{
    psx_icache_fetch(ctx, pc);
    psx_cyc_step(ctx, mask);
}

int psx_dispatch_follow_call_stub(CPUState *ctx, uint32_t addr)
{
    const uint32_t phys = addr & 0x1FFFFFFFu;
    const uint32_t w0 = ctx->mem.mem_read32(phys);
    const uint32_t w1 = ctx->mem.mem_read32(phys + 4);
    const uint32_t w2 = ctx->mem.mem_read32(phys + 8);
    const uint32_t w3 = ctx->mem.mem_read32(phys + 12);
    uint32_t target;
    // The whole pattern is matched before any fetch is charged or register set, so a refusal
    // leaves the CPU record alone.
    if ((w0 & 0xFFFF0000u) == 0x3C080000u && (w1 & 0xFFFF0000u) == 0x25080000u && w2 == 0x01000008u && w3 == 0) {
        // lui t0,hi; addiu t0,t0,lo; jr t0; nop
        charge_fetch(ctx, addr, 0x100);
        charge_fetch(ctx, addr + 4, 0x100);
        charge_fetch(ctx, addr + 8, 0x101);
        charge_fetch(ctx, addr + 12, 0x1);
        // The shift drops the opcode half, and the low half is added signed: hi 1 with lo 0x8000
        // gives 0x8000, not 0x18000.
        target = (w0 << 16) + sext16(w1);
    } else if ((w0 & 0xFFFF0000u) == 0x24080000u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
        // addiu t0,zero,imm; jr t0; nop
        charge_fetch(ctx, addr, 0x101);
        charge_fetch(ctx, addr + 4, 0x101);
        // The jump's delay slot is the last instruction charged; the fourth word is only part of
        // the pattern.
        charge_fetch(ctx, addr + 8, 0x1);
        target = sext16(w0);
    } else {
        return 0;
    }
    // t0 must hold the target as if the stub had run, because the called code can read it.
    ctx->gpr[8] = target;
    ctx->pc = target;
    return 1;
}

// ---- Game tables ----------------------------------------------------------------

void psx_game_tables_set(const PsxGameTables *tables)
{
    s_game = tables;
    ++g_psx_dispatch_tables_gen;  // also for the same pointer: its rows may be new
}
const PsxGameTables *psx_game_tables() { return s_game; }

int psx_game_address_in_text(uint32_t addr)
{
    const PsxGameTables *g = s_game;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    return g && phys >= g->text_lo && phys < g->text_hi;
}

static inline const PsxGameDispatchEntry *game_row(uint32_t addr) { return psx_game_row_in(s_game, addr); }

static int game_row_ranges(const PsxGameDispatchEntry *row, const PsxGameCodeRange **ranges)
{
    const PsxGameTables *g = s_game;
    // Checking first_range first keeps the subtraction from wrapping. With 10 ranges and
    // first_range 8, at most 2 are accepted. Callers pass a row found through s_game, so g is not
    // null.
    if (row->range_count == 0 || row->first_range >= g->range_count ||
        row->range_count > g->range_count - row->first_range)
        return 0;
    *ranges = &g->ranges[row->first_range];
    return 1;
}

// Passes addr along with the row's ranges, while the full variant below asks about the ranges
// alone. No row or a bad range list gives 0.
int psx_game_text_native_ok(uint32_t addr)
{
    const PsxGameDispatchEntry *row = game_row(addr);
    const PsxGameCodeRange *ranges;
    if (!row || !game_row_ranges(row, &ranges))
        return 0;
    return dirty_ram_text_native_ok_ranges_from(ranges, row->range_count, addr) ? 1 : 0;
}

int psx_game_text_native_ok_full(uint32_t addr)
{
    const PsxGameDispatchEntry *row = game_row(addr);
    const PsxGameCodeRange *ranges;
    if (!row || !game_row_ranges(row, &ranges))
        return 0;
    return dirty_ram_text_native_ok_ranges(ranges, row->range_count) ? 1 : 0;
}

int psx_game_is_function_entry(uint32_t addr) { return game_row(addr) ? 1 : 0; }

int psx_dispatch_game_compiled(CPUState *ctx, uint32_t addr)
{
    const PsxGameDispatchEntry *row = game_row(addr);
    const PsxGameCodeRange *ranges;
    if (!row || !row->fn || !game_row_ranges(row, &ranges))
        return 0;
    // Refusal must come before the interrupt check and the pc change, so that a 0 result leaves
    // the caller free to run the address another way.
    if (!dirty_ram_text_native_ok_ranges_from(ranges, row->range_count, addr))
        return 0;
    psx_check_interrupts_dispatch_entry(ctx, addr);
    // Gives the function its entry point: 0 starts it from the top, another value resumes inside
    // it.
    ctx->pc = row->resume_pc;
    g_psx_game_run_segment = addr & 0xE0000000u;
    ++g_dispatch_game_hits;
    // When the query is handled here the function is skipped, yet the call still counts as a hit
    // and returns 1.
    if (!psx_vsync_query_hle_try(ctx, addr))
        row->fn(ctx);
    return 1;
}

int psx_dispatch_step_reaches_interp(uint32_t addr)
{
    if (g_psx_mod_guest_functions || g_psx_bios_hle_hook)
        return 0;
    const PsxBiosDispatchTable *table = s_bios_table;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (table && phys >= table->shell_ram_start && phys < table->shell_ram_end)
        return 0;
    const PsxBiosDispatchEntry *row = table_lookup(table, psx_bios_table_key(table, addr));
    // A row without a function counts as no row, just as in dispatch_step.
    return !row || !row->fn;
}

// ---- The loop ---------------------------------------------------------------------

static inline int in_scratchpad(uint32_t sp) { return sp >= kScratchLo && sp <= kScratchHi; }

// One dispatch step at addr: runs whatever handles it and leaves the next
// guest address (or 0) in ctx->pc.
static void dispatch_step(CPUState *ctx, uint32_t addr, uint32_t ret)
{
    ++g_psx_dispatch_steps;
    fntrace_record(ctx, addr);
    // Cleared first so that a handler which sets no next address is seen by the loop as having
    // returned or ended.
    ctx->pc = 0;
    const uint32_t phys = addr & 0x1FFFFFFFu;

    if (g_psx_mod_guest_functions && psx_mod_dispatch_guest_function(ctx, addr))
        return;
    if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, phys)) {
        // A handled call goes straight back to its caller through ra.
        ctx->pc = ctx->gpr[31];
        return;
    }
    // The mask drops bit 4, so one compare covers 0xA0 and 0xB0 in every segment; 0xC0 needs its
    // own.
    if (((addr & 0x1FFFFFEFu) == 0xA0u || phys == 0xC0u) && psx_dispatch_follow_call_stub(ctx, addr))
        return;

    const PsxBiosDispatchTable *table = s_bios_table;
    const int in_shell = table && phys >= table->shell_ram_start && phys < table->shell_ram_end;
    if (in_shell ? (fntrace_is_game_started() || dirty_ram_text_native_ok(phys))
                 : (psx_game_address_in_text(phys) && dirty_ram_is_dirty(phys))) {
        // A zero result is no failure here: the step goes on to the BIOS table.
        if (dirty_ram_dispatch(ctx, addr, ret))
            return;
    }

    const uint32_t key = psx_bios_table_key(table, addr);
    const PsxBiosDispatchEntry *row = table_lookup(table, key);
    // Kernel rows also need psx_kernel_bless_dispatchable to agree; when it does not, the address
    // goes to dirty RAM dispatch.
    if (row && row->fn && (!kernel_key(key) || psx_kernel_bless_dispatchable(key))) {
        g_debug_current_func_addr = key;
        const uint32_t home = table_home(table, key);
        // True only when the top three bits differ. Key 0x500 entered at 0x80000500 is recorded,
        // entered at 0x500 it is not.
        if ((addr ^ home) > 0x1FFFFFFFu)
            psx_segment_miss_record_kind(addr, home, ctx->gpr[31], ctx->gpr[29], (uint32_t)s_frame_count, 1);
        row->fn(ctx);
        // Counted after the call, so code that leaves by longjmp is not included.
        ++g_dispatch_static_hits;
        return;
    }
    if (!dirty_ram_dispatch(ctx, addr, ret))
        psx_unknown_dispatch(ctx, addr, key);
}

void psx_dispatch_impl(CPUState *ctx, uint32_t addr, uint32_t ret)
{
    // depth0 is 0 only in the outermost loop. Each normal exit gives the increment back, but a
    // longjmp passes over those decrements.
    const int depth0 = g_psx_dispatch_depth++;
    const uint32_t sp0 = ctx->gpr[29];

    for (;;) {
        dispatch_step(ctx, addr, ret);
        psx_rfe_escape_check(ctx);

        if (g_psx_call_bail) {
            // The broken flow has arrived at this call's own return point with its stack restored,
            // so unwinding stops here.
            if (ret && ctx->pc == ret && ctx->gpr[29] == sp0) {
                g_psx_call_bail = 0;
                ++g_psx_bail_resolved;
                break;
            }
            // The flag stays set and pc is kept, so the enclosing loop can test the same address
            // against its own return point.
            if (depth0) {
                --g_psx_dispatch_depth;
                return;
            }
            g_psx_call_bail = 0;
            ++g_psx_bail_flattened;
            addr = ctx->pc;
            continue;
        }

        if (ctx->pc) {
            if (!ret || ctx->pc != ret) {
                addr = ctx->pc;
                continue;
            }
            const uint32_t sp = ctx->gpr[29];
            const int switched = in_scratchpad(sp0) != in_scratchpad(sp);
            // Matching pc alone is not enough: in recursion an inner call returns to the same
            // address with a lower sp, and that code must still run. A move between scratchpad and
            // RAM stacks makes sp useless for this, so ra is tested instead.
            if (sp == sp0 || (switched && ctx->gpr[31] == ret))
                break;
            addr = ctx->pc;
            continue;
        }

        if (!ret)
            goto flow_end;
        // With pc 0, an unchanged sp and ra equal to ret show an ordinary return.
        if (ctx->gpr[29] == sp0 && ctx->gpr[31] == ret)
            break;
        // The flow ended somewhere other than the return point: bail.
        g_psx_call_bail = 1;
        ctx->pc = ctx->gpr[31];
        ++g_psx_bail_first;
        if (depth0) {
            --g_psx_dispatch_depth;
            return;
        }
        g_psx_call_bail = 0;
        ++g_psx_bail_flattened;
        addr = ctx->gpr[31];
        if (addr == 0) {
            // Nothing to continue at: end the flow rather than spin on 0.
            ctx->pc = 0;
            goto flow_end;
        }
    }

    // Returned at the return point.
    --g_psx_dispatch_depth;
    // The interrupt check starts with no pending address. If it leaves ret, that is dropped
    // because the caller goes on there itself; another pc is kept for the caller.
    ctx->pc = 0;
    if (depth0 == 0) {
        psx_check_interrupts_at(ctx, ret);
        if (ctx->pc == ret)
            ctx->pc = 0;
    }
    return;

flow_end:
    // The depth is given back before the check, so a dispatch started from it counts as outermost.
    --g_psx_dispatch_depth;
    if (depth0 == 0)
        psx_check_interrupts(ctx);
}
