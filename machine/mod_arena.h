// Mod memory arenas: guest-visible memory beyond the console's RAM, handed
// out by bump allocation. The mod arena (1 MiB, guest 0x9F000000 + offset)
// holds mod code and data; the GPU-DMA arena (8 MiB, guest 0x80800000 +
// offset) holds packets that mods chain into the game's GPU linked lists,
// so its addresses fit the 24-bit pointers of list nodes. The backing bytes
// and the used sizes live with the memory bus (machine/memory.h); nothing
// frees or shrinks an arena during a run.
#pragma once

#include <cstdint>

constexpr uint32_t PSX_MOD_ARENA_BASE = 0x9F000000u;
constexpr uint32_t PSX_GPU_DMA_ARENA_BASE = 0x80800000u;
constexpr uint32_t PSX_MOD_SNAPSHOT_VERSION = 1;
constexpr uint32_t PSX_MOD_JOURNAL_PAGE = 4096;
constexpr uint32_t PSX_MOD_JOURNAL_BITS = 2304;  // 256 mod-arena pages, then 2048 GPU-DMA pages

// Allocation: guest address, 0 on failure (len 0, align not a power of two
// or above 4096, or no room). align 0 counts as 1. The bytes are zeroed.
uint32_t psx_mod_memory_alloc(uint32_t len, uint32_t align);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t len, uint32_t align);
// Mod-interface names of the same.
uint32_t psx_mod_alloc_guest_memory(uint32_t len, uint32_t align);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t len, uint32_t align);

// The 24-bit DMA list pointer in addr, word aligned: unchanged when it
// points into the used GPU-DMA arena, else an ordinary RAM offset.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr);
// The same over the 29-bit physical address (packet keys).
uint32_t psx_gpu_packet_key(uint32_t addr);
int psx_mod_gpu_dma_memory_contains(uint32_t addr, uint32_t len);

// Machine-state section: version, 0x800000, M, D, the M mod-arena bytes,
// the D GPU-DMA bytes. Empty arenas give (and accept) no section.
uint32_t psx_mod_memory_snapshot_bytes();
void psx_mod_memory_snapshot_write(uint8_t *buf);
int psx_mod_memory_snapshot_validate(const uint8_t *buf, uint32_t size);
int psx_mod_memory_snapshot_read(const uint8_t *buf, uint32_t size);
uint32_t psx_mod_memory_layout_cookie();

// Render-pass page journal. arena: 0 the mod arena, 1 the GPU-DMA arena;
// page_base: 0 or 256. Returns 0 when the journal cannot grow.
int rp_mod_journal(int arena, uint32_t page_base, uint32_t offset, uint32_t len);
void render_pass_mod_arenas_rollback();
uint64_t render_pass_mod_arenas_hash();
extern uint64_t g_render_pass_mod_pages;
// Entries currently in the journal (tests and diagnostics).
uint32_t render_pass_mod_journal_entries();
