/*
 * Answers a guest's VSync query on the host in place of its translated routine. The dispatcher
 * offers a pc to psx_vsync_query_hle_try, which compares it with the configured address and passes
 * a match to psx_vsync_query_hle_enter. That checks the switches, the argument and the guest
 * words, may jump the clock, replays the routine's memory and register effects, and sets pc to the
 * return address. A result of 0 leaves the guest state to the translated routine. Configuration,
 * switches, site lists and counters are file-level state, so configuring must come before the
 * first query.
 */
#include "runtime/vsync_query.h"

#include <cstdio>

#include "disc/cdrom.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/precise_slice.h"
#include "runtime/psx_cpu_state.h"

namespace {

// Guest addresses, not values. s_cfg_func is physical, and 0 means that no routine is configured,
// which turns psx_vsync_query_hle_try off.
uint32_t s_cfg_func = 0, s_cfg_counter = 0, s_cfg_gpustat_ptr = 0, s_cfg_timer1_ptr = 0, s_cfg_timer1_cache = 0;
int s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;
uint32_t s_horizon_sites[PSX_VSYNC_QUERY_MAX_SITES], s_extra_horizon_sites[PSX_VSYNC_QUERY_MAX_SITES];
uint32_t s_horizon_site_count = 0, s_extra_horizon_site_count = 0;
// Each entered call adds one to s_calls and one to exactly one of the other four, so s_calls
// equals their sum.
uint64_t s_calls, s_handled, s_fallback_mode, s_fallback_diagnostic, s_fallback_layout;
uint64_t s_horizon_hits, s_horizon_cycles, s_extra_horizon_hits, s_extra_horizon_cycles;

void add_site(uint32_t *sites, uint32_t &count, uint32_t addr) {
    if (addr == 0) return;
    for (uint32_t i = 0; i < count; ++i)
        if (sites[i] == addr) return;
    // A full list drops further addresses without a sign to the caller.
    if (count < PSX_VSYNC_QUERY_MAX_SITES) sites[count++] = addr;
}

// The routine's layout: the words it polls must name GPUSTAT and root
// counter 1's count.
bool layout_ok(CPUState *ctx) {
    // mem_read32 is a function pointer and may be unset; the call is then left to the translated
    // routine.
    if (!ctx->mem.mem_read32) return false;
    return ctx->mem.mem_read32(s_cfg_gpustat_ptr) == 0x1F801814u &&
           ctx->mem.mem_read32(s_cfg_timer1_ptr) == 0x1F801110u;
}

bool has_site(const uint32_t *sites, uint32_t count, uint32_t addr) {
    for (uint32_t i = 0; i < count; ++i)
        if (sites[i] == addr) return true;
    return false;
}

// While the CD-ROM loads, a call from a horizon site jumps the clock to the
// next device event (the wait would only have polled until then).
void event_horizon_skip(uint32_t ra) {
    const bool main_site = has_site(s_horizon_sites, s_horizon_site_count, ra);
    const bool extra_site = has_site(s_extra_horizon_sites, s_extra_horizon_site_count, ra);
    if (!s_horizon_enabled || !cdrom_load_in_progress()) return;
    if (!s_horizon_any && !main_site && !(extra_site && s_extra_horizon_enabled)) return;
    uint32_t n = cycles_to_next_event();
    // An event within 64 cycles is too near to be worth a jump, so the CD-ROM interrupt is tried
    // instead. With 40 cycles to the next event and 5,000 to that interrupt, 5,000 are booked; at
    // 2,000,000 the upper limit below refuses the jump.
    if (n <= 64) {
        n = cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (n <= 64 || n == 0xFFFFFFFFu) return;
    }
    if (n < 65 || n > 1200000u) return;
    psx_book_pending_plus(n);
    // A caller in both lists counts as a main site, and so does an unlisted one let through by
    // s_horizon_any.
    if (extra_site && !main_site) {
        ++s_extra_horizon_hits;
        s_extra_horizon_cycles += n;
    } else {
        ++s_horizon_hits;
        s_horizon_cycles += n;
    }
}

// The routine's effects for a query (a0 = -1): it polls GPUSTAT and root
// counter 1 through the words the layout check named, keeps counter 1's
// value in its cache word and returns its frame counter; its frame of 32
// bytes holds r16, r17 and r31 while it runs. The polls and the frame's
// loads are charged as translated code charges them, with the routine's
// two interrupt check points.
void replay(CPUState *ctx) {
    const uint32_t entry = s_cfg_func, ra = ctx->gpr[31], sp = ctx->gpr[29] - 32;
    // The saves go to guest memory below the caller's stack pointer, as the routine's own would,
    // while r29 itself is left unchanged.
    ctx->mem.mem_write32(sp + 16, ctx->gpr[16]);
    ctx->mem.mem_write32(sp + 20, ctx->gpr[17]);
    ctx->mem.mem_write32(sp + 24, ra);
    psx_cyc_load_word_timing_only(ctx, 0x1F801814u, 2, 0x4u);
    psx_check_interrupts_at(ctx, entry + 64);
    psx_cyc_load_word_timing_only(ctx, 0x1F801110u, 3, 0x8u);
    const uint32_t timer1 = ctx->mem.mem_read32(0x1F801110u) & 0xFFFFu;
    ctx->mem.mem_write32(s_cfg_timer1_cache, timer1);
    psx_check_interrupts_at(ctx, entry + 304);
    // Read after both interrupt check points, so a counter update made at them is part of the
    // answer.
    const uint32_t frames = ctx->mem.mem_read32(s_cfg_counter);
    ctx->gpr[16] = ctx->mem.mem_read32(sp + 16);
    ctx->gpr[17] = ctx->mem.mem_read32(sp + 20);
    ctx->gpr[31] = ctx->mem.mem_read32(sp + 24);
    ctx->gpr[2] = frames;
}

}  // namespace

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
    // Kept in its physical form: the game may name it in any segment.
    s_cfg_func = func & 0x1FFFFFFFu;
    s_cfg_counter = counter_addr;
    s_cfg_gpustat_ptr = gpustat_ptr_addr;
    s_cfg_timer1_ptr = timer1_ptr_addr;
    s_cfg_timer1_cache = timer1_cache_addr;
}

int psx_vsync_query_hle_enter(CPUState *ctx) {
    ++s_calls;
    // Only the argument -1 is replayed; other modes belong to the translated routine. A disabled
    // gate counts under the same fallback.
    if (!s_enabled || ctx->gpr[4] != 0xFFFFFFFFu) {
        ++s_fallback_mode;
        return 0;
    }
    if (g_precise_mode) {
        ++s_fallback_diagnostic;
        return 0;
    }
    if (!layout_ok(ctx)) {
        ++s_fallback_layout;
        return 0;
    }
    ++s_handled;
    const uint32_t ra = ctx->gpr[31];
    // The jump precedes the replay, so the timer poll and the frame-counter read see the later
    // clock.
    event_horizon_skip(ra);
    replay(ctx);
    // Leave as a guest return does.
    psx_check_interrupts_at(ctx, ra);
    ctx->pc = ra;
    return 1;
}

int psx_vsync_query_hle_try(CPUState *ctx, uint32_t pc) {
    // Compared by physical address: a routine configured as 0x80012340 also matches pc 0xA0012340.
    // ctx is tested here, while psx_vsync_query_hle_enter needs a valid one.
    if (s_cfg_func == 0 || s_cfg_func != (pc & 0x1FFFFFFFu) || !ctx) return 0;
    return psx_vsync_query_hle_enter(ctx);
}

// This and the next three setters reduce any nonzero argument to 1 and return the stored value.
int psx_vsync_query_hle_set_enabled(int on) { return s_enabled = on != 0; }
int psx_vsync_query_hle_set_horizon_enabled(int on) { return s_horizon_enabled = on != 0; }
int psx_vsync_query_hle_set_extra_horizon_enabled(int on) { return s_extra_horizon_enabled = on != 0; }
int psx_vsync_query_hle_set_horizon_any(int on) { return s_horizon_any = on != 0; }

void psx_vsync_query_hle_add_event_horizon_site(uint32_t addr) {
    add_site(s_horizon_sites, s_horizon_site_count, addr);
}
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t addr) {
    add_site(s_extra_horizon_sites, s_extra_horizon_site_count, addr);
}

int psx_vsync_query_hle_stats_json(char *buf, size_t size) {
    // A null buf makes the size 0, so the call writes nothing and returns the length needed,
    // without the terminator.
    return std::snprintf(buf, buf ? size : 0,
                         "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
                         "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,"
                         "\"fallback_layout\":%llu,\"horizon_sites\":%u,\"horizon_hits\":%llu,"
                         "\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,"
                         "\"extra_horizon_cycles\":%llu",
                         s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any,
                         (unsigned long long)s_calls, (unsigned long long)s_handled,
                         (unsigned long long)s_fallback_mode, (unsigned long long)s_fallback_diagnostic,
                         (unsigned long long)s_fallback_layout, s_horizon_site_count,
                         (unsigned long long)s_horizon_hits, (unsigned long long)s_horizon_cycles,
                         s_extra_horizon_site_count, (unsigned long long)s_extra_horizon_hits,
                         (unsigned long long)s_extra_horizon_cycles);
}

void psx_vsync_query_hle_horizon_totals(uint64_t *hits, uint64_t *cycles) {
    if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}

void psx_vsync_query_hle_reset() {
    s_cfg_func = s_cfg_counter = s_cfg_gpustat_ptr = s_cfg_timer1_ptr = s_cfg_timer1_cache = 0;
    s_enabled = s_horizon_enabled = s_extra_horizon_enabled = 1;
    s_horizon_any = 0;
    // Clearing the counts is enough to empty the lists, because the lookups stop at the count.
    s_horizon_site_count = s_extra_horizon_site_count = 0;
    s_calls = s_handled = s_fallback_mode = s_fallback_diagnostic = s_fallback_layout = 0;
    s_horizon_hits = s_horizon_cycles = s_extra_horizon_hits = s_extra_horizon_cycles = 0;
}
