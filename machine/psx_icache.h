// Instruction-cache cost model of the R3000A: 4 KiB, direct mapped, 16-byte
// lines with a valid bit per word; KSEG1/KSEG2 fetches are never cached. The
// model only decides fetch costs; code always comes from translation or the
// interpreter.
#pragma once

#include <cstdint>

struct CPUState;

// One entry per cached word: the full virtual address when valid, that
// address with bit 1 set (or 1 after reset) when not.
extern uint32_t g_psx_icache_tv[1024];
extern int32_t g_psx_icache_active;  // -1 until resolved

void psx_icache_reset();
int psx_icache_enabled();
// A miss charges and may book time (devices step), but never runs guest
// code: translated code can keep its own file state across the call.
__attribute__((leaf)) void psx_icache_fetch_miss(CPUState *ctx, uint32_t pc);

// Fetch cost of the instruction at pc. A hit (the word's entry holds pc) is
// free whatever the model's state, so it is tested inline; everything else
// (misses, the uncached segments, the model switched off) is out of line.
inline void psx_icache_fetch(CPUState *ctx, uint32_t pc)
{
    if (__builtin_expect(g_psx_icache_tv[(pc >> 2) & 0x3FFu] == pc, 1))
        return;
    psx_icache_fetch_miss(ctx, pc);
}
void psx_icache_fetch_fn(CPUState *ctx, uint32_t pc);
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);

int psx_icache_shadow_record_begin();
int psx_icache_shadow_replay_begin();
void psx_icache_shadow_replay_end();
void psx_icache_shadow_abort();
