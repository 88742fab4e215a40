/*
 * Keeps a table of cached instruction words and charges guest cycles for fetches that miss it. The
 * inline hit test in the header comes first; a mismatch lands in psx_icache_fetch_miss, which
 * refills the line and charges the cost. psx_icache_isc_store rewrites the same table. For a
 * replay the shadow state goes 0, 1, 2 and back to 0: record saves a copy, replay begin swaps it
 * in, and replay end puts the live table back.
 */
#include "machine/psx_icache.h"

#include <cstdlib>
#include <cstring>

#include "runtime/psx_cpu_state.h"
#include "machine/psx_cycles.h"

uint32_t g_psx_icache_tv[1024];
int32_t g_psx_icache_active = -1;

static int s_icache_env = -1;
static int s_icache_shadow_state = 0;
static uint32_t s_icache_shadow_entry[1024];
static uint32_t s_icache_shadow_live[1024];

static int icache_env() {
    if (s_icache_env < 0) {
        const char *v = std::getenv("PSX_ICACHE");
        s_icache_env = (v && v[0] == '0') ? 0 : 1;
    }
    return s_icache_env;
}

void psx_icache_reset() {
    s_icache_env = -1;
    g_psx_icache_active = icache_env();
    // 1 has a low bit set, so it equals no word-aligned pc and the first fetch misses.
    for (auto &e : g_psx_icache_tv) e = 1;
}

int psx_icache_enabled() { return icache_env(); }

static inline bool icache_gate() {
    // During a replay the model runs only on the swapped-in table; otherwise the live one would
    // change.
    if (g_ls_replay_active && s_icache_shadow_state != 2) return false;
    if (g_psx_icache_active < 0) g_psx_icache_active = icache_env();
    return g_psx_icache_active != 0;
}

void psx_icache_fetch_miss(CPUState *ctx, uint32_t pc) {
    if (!icache_gate()) return;
    const uint32_t idx = (pc >> 2) & 0x3FFu;
    if (g_psx_icache_tv[idx] == pc) return;
    // A miss ends the running load-delay overlap.
    const uint32_t cur = ctx->ld_current < 33 ? ctx->ld_current : 32;
    ctx->ld_countdown[cur] = 0;
    ctx->ld_current = 0;
    uint32_t cost;
    if (pc > 0x9FFFFFFFu) {
        cost = 4;  // uncached segment: the table is not touched
    } else {
        // For pc 0x80010008, w is 2: words 0 and 1 become invalid, 2 and 3 valid, and the cost is
        // 7 - 2 = 5.
        const uint32_t w = (pc >> 2) & 3u;
        const uint32_t base = pc & ~0xFu;
        const uint32_t line = idx & ~3u;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t a = base + 4 * k;
            g_psx_icache_tv[line + k] = k >= w ? a : (a | 2u);
        }
        cost = 7 - w;
    }
    psx_charge_scaled_booking(cost);
}

void psx_icache_fetch_fn(CPUState *ctx, uint32_t pc) { psx_icache_fetch(ctx, pc); }

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value) {
    if (!icache_gate()) return;
    if (!(cache_ctrl & 0x800u) || !(cache_ctrl & 0x7u)) return;
    // A byte offset of 1 or more shifts the low four bits out, so f is 0 and the four words become
    // invalid.
    const uint32_t f = (cache_ctrl & 0x4u) ? ((value << (8 * (addr & 3u))) & 0xFu) : 0u;
    const uint32_t base = addr & ~0xFu;
    const uint32_t line = ((addr >> 2) & 0x3FFu) & ~3u;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t a = base + 4 * k;
        g_psx_icache_tv[line + k] = (f & (1u << k)) ? a : (a | 2u);
    }
}

int psx_icache_shadow_record_begin() {
    if (s_icache_shadow_state != 0) return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 1;
    return 1;
}

int psx_icache_shadow_replay_begin() {
    if (s_icache_shadow_state != 1) return 0;
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 2;
    return 1;
}

void psx_icache_shadow_replay_end() {
    if (s_icache_shadow_state != 2) return;
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 0;
}

void psx_icache_shadow_abort() {
    if (s_icache_shadow_state == 2) std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 0;
}
