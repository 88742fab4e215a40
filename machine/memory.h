// Guest memory bus: region decode (RAM with its mirrors, GPU-DMA arena, mod
// arena, scratchpad, I/O ports, BIOS ROM), the raw access paths with their
// store side effects, the front ends the CPU state's memory operations point
// at, host stores, the side-effect-free peek, and the load paths with costs.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/dirty_ram.h"
#include "runtime/psx_cpu_state.h"

constexpr uint32_t PSX_RAM_BACKING_BYTES = 0x800000u;  // 8 MiB, first g_psx_ram_size active
constexpr uint32_t PSX_SCRATCHPAD_BYTES = 0x400u;
constexpr uint32_t PSX_BIOS_ROM_BYTES = 0x80000u;
constexpr uint32_t PSX_MOD_ARENA_BYTES = 0x100000u;
constexpr uint32_t PSX_GPU_DMA_ARENA_BYTES = 0x800000u;
constexpr uint32_t PSX_CACHE_CTRL_ADDR = 0xFFFE0130u;
// RAM word whose guest stores are logged (the store watch ring below).
constexpr uint32_t PSX_STORE_WATCH_POS = 0x79D44u;
// The card event-block store a word write filter may drop: this value
// stored by the instruction at this pc.
constexpr uint32_t PSX_CARD_EVCB_STORE_PC = 0x00001CE4u;
constexpr uint32_t PSX_CARD_EVCB_STORE_VALUE = 0x2000u;

// ---- Shared globals (translated code reads RAM inline through these) --------
extern uint8_t *g_psx_ram;
extern uint32_t g_psx_ram_size;  // 0x200000 or 0x800000
extern uint32_t g_psx_ram_mask;  // size - 1

extern uint64_t g_guest_store_count;
extern uint64_t g_kseg2_ignored_writes;
extern uint64_t g_kseg2_ignored_reads;

// Nesting count of host stores in progress (they ignore cache isolation).
extern int g_host_store_depth;
// Lockstep mode (0 off, 1 record, 2 replay) and data-shard recording: the
// front ends route accesses through those observers while they are on.
extern int g_ls_mode;
extern int g_ds_recording;
// Set while the debug server's RAM read watch has a window: word reads from
// RAM then go through the front ends, which report them to the watch, and
// the inline RAM reads stand aside.
extern int g_ram_read_watch_active;

// Guest pc of the store being performed (set before every guest store).
extern uint32_t g_debug_last_store_pc;

// Plain guest stores in one word: 0 while there is no lockstep or
// data-shard recording, no DMA code and no host store running, no overlay
// flush pending, no render pass and no RAM store observer other than dirty RAM's, so the
// quick stores, and the front ends' stores to pages with something for the
// dirty-RAM observer to note, test one value (the front ends test the
// overlay flush themselves). Whoever changes one of those inputs
// (g_ls_mode, g_ds_recording, g_dma_exec_depth, g_host_store_depth,
// g_psx_render_pass_active,
// g_overlay_flush_pending_cycles, g_memory_ram_store_observer, the
// diagnostic store watches) calls
// memory_store_plain_sync() before the next guest store. A non-zero word
// only sends stores down the full path, which checks every input itself.
extern uint32_t g_psx_store_not_plain;
void memory_store_plain_sync();
// Its bits, one per input.
constexpr uint32_t PSX_STORE_NP_LOCKSTEP = 1u;
constexpr uint32_t PSX_STORE_NP_DATA_SHARD = 2u;
constexpr uint32_t PSX_STORE_NP_DMA = 4u;
constexpr uint32_t PSX_STORE_NP_HOST = 8u;
constexpr uint32_t PSX_STORE_NP_OVERLAY = 16u;
constexpr uint32_t PSX_STORE_NP_OBSERVER = 32u;
// A diagnostic store watch is armed (parity trace, card-data writes); the
// RAM store path then reports stores to it.
constexpr uint32_t PSX_STORE_NP_DIAG = 64u;
// A render pass runs (g_psx_render_pass_active): every store goes through
// the pass's store filter.
constexpr uint32_t PSX_STORE_NP_RENDER_PASS = 128u;
// Stores the render-pass filter dropped, by refusal class (spu, cd, timer,
// dma, gpu, other).
extern uint64_t g_render_pass_dropped_writes[6];
// DMA code nests and runs at every device service: its bit follows
// g_dma_exec_depth inline, without recomputing the others. _enter right
// after the depth went up by one (it is at least 1 then), _leave right
// after it went down by one, _sync_dma after any other change.
extern int g_dma_exec_depth;
inline void memory_store_plain_sync_dma() {
    g_psx_store_not_plain =
        (g_psx_store_not_plain & ~PSX_STORE_NP_DMA) | (g_dma_exec_depth != 0 ? PSX_STORE_NP_DMA : 0u);
}
inline void memory_store_plain_dma_enter() { g_psx_store_not_plain |= PSX_STORE_NP_DMA; }
inline void memory_store_plain_dma_leave() {
    if (g_dma_exec_depth == 0) g_psx_store_not_plain &= ~PSX_STORE_NP_DMA;
}

// Per 4 KiB page of the guest address space (index addr >> 12): 1 where a
// store may be made inline, that is a page of RAM or of one of its mirrors,
// in any segment below KSEG2, whose RAM page the dirty-RAM observer has
// nothing to note on; 0 everywhere else (and everywhere until first built).
// The dirty-RAM page syncs keep it: memory_store_quick_page_sync(ram_page)
// after one RAM page changed, memory_store_quick_pages_sync() after a bulk
// change or a change of the RAM size.
extern uint8_t g_psx_store_quick_page[1u << 20];
void memory_store_quick_page_sync(uint32_t ram_page);
void memory_store_quick_pages_sync();

// Store watch ring: every guest word store to RAM offset 0x79D44.
struct PsxStoreWatchEntry {
    uint64_t seq;
    uint32_t value;
    uint32_t old_value;
    uint32_t pc;
    uint32_t dma_depth;
    uint32_t dma_ch;
    uint32_t dma_madr;
    uint32_t dma_bcr;
    uint32_t frame;
};
static_assert(sizeof(PsxStoreWatchEntry) == 40, "store watch entry is 40 bytes");
extern PsxStoreWatchEntry g_d44_ring[32];
extern uint64_t g_d44_seq;

// Observer of RAM stores (dirty pages, text guard, interpreter page caches,
// overlay watch): called with the RAM offset, width and value before the
// bytes are written, for every RAM store that is performed. Null: none.
using PsxRamStoreObserver = void (*)(uint32_t pos, uint32_t width, uint32_t value);
extern PsxRamStoreObserver g_memory_ram_store_observer;

// ---- Raw paths (addresses below 0xC0000000 for reads) -----------------------
uint32_t psx_read_word_raw(uint32_t addr);
uint32_t psx_read_half_raw(uint32_t addr);
uint32_t psx_read_byte_raw(uint32_t addr);
void psx_write_word_raw(uint32_t addr, uint32_t value);
void psx_write_half_raw(uint32_t addr, uint32_t value);
void psx_write_byte_raw(uint32_t addr, uint32_t value);

uint8_t *memory_get_ram_ptr();
uint8_t *memory_get_scratchpad_ptr();
const uint8_t *memory_get_bios_ptr();
void memory_set_sr_ptr(uint32_t *p);
uint32_t memory_get_sr();
uint32_t memory_get_cache_ctrl();

// ---- Front ends (the CPU state's memory operations) -------------------------
uint32_t psx_read_word(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
uint32_t psx_read_half(uint32_t addr);
void psx_write_half(uint32_t addr, uint32_t value);
uint32_t psx_read_byte(uint32_t addr);
void psx_write_byte(uint32_t addr, uint32_t value);
uint32_t psx_guest_read_word(uint32_t addr);
uint32_t psx_guest_read_half(uint32_t addr);
uint32_t psx_guest_read_byte(uint32_t addr);

// Stores made by the host on the guest's behalf.
void psx_host_write_word(uint32_t addr, uint32_t value);
void psx_host_write_half(uint32_t addr, uint32_t value);
void psx_host_write_byte(uint32_t addr, uint32_t value);

// Aligned word read of RAM, scratchpad or ROM without any side effect.
int psx_peek_word(uint32_t addr, uint32_t *out);

// Fills the six memory operations of a CPU state.
void memory_install_ops(CPUState *ctx);

// ---- Quick guest stores -----------------------------------------------------
// A guest store to RAM that nothing but its bytes depends on, done inline by
// translated code and the interpreter: stores plain (the word above), cache
// not isolated (ctx is the CPU whose SR the bus watches), a RAM address below
// KSEG2 on a page the dirty-RAM observer has nothing to note (the page table
// above; the low 64 KiB always has something, so the filtered low words
// never come here), aligned (so it cannot wrap around the end of RAM), and
// not the watched word nor the card event-block store that the write
// filters look at. The caller has set
// g_debug_last_store_pc. Returns true when the store is done (counted in
// g_guest_store_count); false, having done nothing, when it must go through
// the CPU state's write operation, which would make the same store for
// every case accepted here.
// The part after the plain test (plain stores, cache not isolated), with
// the RAM backing, its mask and the store counter passed in: translated
// loops that run without calling out keep those in locals.
template <uint32_t W>
inline __attribute__((always_inline)) bool psx_mem_store_quick_ram(uint8_t *ram, uint32_t ram_mask, uint64_t &count,
                                                                   uint32_t addr, uint32_t value) {
    static_assert(W == 1 || W == 2 || W == 4, "store width");
    if (__builtin_expect(g_psx_store_quick_page[addr >> 12] == 0, 0)) return false;
    // An aligned store cannot wrap around the end of RAM; a misaligned one
    // (an address error on the console) takes the full path.
    if (W > 1 && __builtin_expect((addr & (W - 1)) != 0, 0)) return false;
    const uint32_t pos = addr & ram_mask;
    if (W == 4 && __builtin_expect(pos == PSX_STORE_WATCH_POS || (value == PSX_CARD_EVCB_STORE_VALUE &&
                                                                  g_debug_last_store_pc == PSX_CARD_EVCB_STORE_PC),
                                   0))
        return false;
    ++count;
    std::memcpy(ram + pos, &value, W);
    return true;
}
// Stores plain and the cache not isolated: the quick store may apply.
inline __attribute__((always_inline)) bool psx_mem_store_plain(CPUState *ctx) {
    return (g_psx_store_not_plain | (ctx->cop0[PSX_COP0_SR] & 0x10000u)) == 0;
}
template <uint32_t W>
inline __attribute__((always_inline)) bool psx_mem_store_quick(CPUState *ctx, uint32_t addr, uint32_t value) {
    if (__builtin_expect(!psx_mem_store_plain(ctx), 0)) return false;
    return psx_mem_store_quick_ram<W>(g_psx_ram, g_psx_ram_mask, g_guest_store_count, addr, value);
}
inline __attribute__((always_inline)) bool psx_mem_store_quick32(CPUState *ctx, uint32_t addr, uint32_t value) {
    return psx_mem_store_quick<4>(ctx, addr, value);
}
inline __attribute__((always_inline)) bool psx_mem_store_quick16(CPUState *ctx, uint32_t addr, uint32_t value) {
    return psx_mem_store_quick<2>(ctx, addr, value & 0xFFFFu);
}
inline __attribute__((always_inline)) bool psx_mem_store_quick8(CPUState *ctx, uint32_t addr, uint32_t value) {
    return psx_mem_store_quick<1>(ctx, addr, value & 0xFFu);
}

// The front ends' store for a caller that has made their first tests
// itself: with stores plain (g_psx_store_not_plain zero) and addr a RAM
// address below KSEG2 aligned to W, the same store, in the same steps, as
// psx_write_word (W 4), psx_write_half (2) or psx_write_byte (1) makes
// (value is cut to W bytes here). For callers whose CPU state's write
// operation is that front end.
template <uint32_t W>
void psx_mem_store_bus_ram(uint32_t addr, uint32_t value);

// ---- Load paths with costs --------------------------------------------------
int psx_load_delay_enabled();
extern int g_psx_load_delay;  // its cached answer, -1 until first asked
extern int g_psx_poll_proof;  // cached PSX_POLL_PROOF surcharge of RAM loads, -1 until first asked
uint32_t psx_cyc_load_word_slow(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_half_slow(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_byte(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t mask);
void psx_cyc_load_word_timing_only(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_lwc2_read(CPUState *ctx, uint32_t addr);
// Access latency of a load (width 4, 2, 1; lwc2 selects the LWC2 column).
uint32_t psx_load_latency(uint32_t phys, uint32_t width, bool lwc2);
// Re-reads the cached load switches (tests).
void memory_reset_env_cache();

// ---- Start-up, BIOS image and RAM size --------------------------------------
void memory_init(const char *bios_path);
uint32_t memory_get_bios_checksum();
uint32_t memory_get_ram_bytes();
void memory_clear_low_boot_scratch();
// The SCPH-1001 check: the active BIOS image is SCPH-1001 (the low 32 bits
// of its fingerprint are that model's CRC-32 in the known-image list) and
// the RAM word at pc still equals the ROM word it was copied from (kernel or
// shell code).
bool memory_scph1001_code_intact(uint32_t pc);

// ---- Mod arenas (allocation is done by the mod runtime) --------------------
uint8_t *memory_mod_arena_ptr();
uint8_t *memory_gpu_dma_arena_ptr();
void memory_set_mod_arena_used(uint32_t used);
void memory_set_gpu_dma_arena_used(uint32_t used);
uint32_t memory_gpu_dma_arena_used();
uint32_t memory_mod_arena_used();
