// Dirty RAM, the text-image guard, kernel bless and the overlay watch.
//
// Translated code may only run where guest RAM still holds the code it was
// translated from. This module keeps the facts the dispatcher, the
// interpreter and the overlay loader consult before they run a RAM address
// natively: which 4 KiB pages were rewritten at run time (dirty pages), how
// the game's text compares with the reference copy it was loaded from, and
// which kernel functions copied from ROM into low RAM are still intact.
//
// The memory bus feeds every RAM store in through g_memory_ram_store_observer
// (installed by dirty_ram_reset_for_boot); the functions here answer queries
// and take bulk updates. Emulation thread only.
#pragma once

#include <cstdint>

#include "runtime/dirty_ram_interp.h"

struct PsxGameCodeRange;
struct PsxKernelPatchRange;

// ---- Dirty pages ---------------------------------------------------------
extern uint32_t dirty_ram_bitmap[64];
extern uint32_t g_dirty_ram_code_gen;
// Game text start and the overlay region floor (RAM offsets).
extern uint32_t g_text_image_lo;
extern uint32_t g_overlay_region_floor;

int dirty_ram_is_dirty(uint32_t addr);
void dirty_ram_mark_executable_range(uint32_t offset, uint32_t len);
void dirty_ram_clear_image_baseline();
uint32_t dirty_ram_get_bitmap();
uint32_t dirty_ram_get_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap_word_count();
void dirty_ram_set_bitmap_words(const uint32_t *words, uint32_t n);
// Boot reset: clears every page mark, text bitmap, watch counter and the
// interpreter's execution bitmaps, and installs the bus store observer.
void dirty_ram_reset_for_boot();
// The bus store observer (RAM offset, width, value; before the bytes land).
void dirty_ram_note_store(uint32_t pos, uint32_t width, uint32_t value);

// Whether a store at RAM offset pos has anything for the observer to do:
// the low 64 KiB (kernel pages and their dirty marks), text-image pages not
// yet seen modified, pages the interpreter ran code from and watched overlay
// pages. Stores to every other page skip the observer call.
extern uint32_t g_dirty_text_watch_bitmap[64];  // text pages whose modified mark is still clear
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint32_t overlay_watch_bitmap[64];
extern uint32_t g_psx_ram_size;
// The answer per 4 KiB page of the 8 MiB (zero: nothing to note), so the
// quick stores test one byte. Whoever changes a page's bit in one of the
// three bitmaps above keeps it: dirty_ram_note_page_sync(page) after one
// page, dirty_ram_note_pages_sync() after a bulk change, or
// dirty_ram_note_page_mark(page) right after setting a bit. They keep the
// memory bus's quick-store pages too. The store observer itself leaves a
// page's answer set when it clears the page's execution bit (the code there
// usually runs again at once): a page may then answer non-zero with nothing
// to note until the next store there, which finds nothing to note and
// brings the answer back to zero.
extern uint8_t g_dirty_ram_note_page[2048];
void dirty_ram_note_page_sync(uint32_t page);
void dirty_ram_note_pages_sync();
void dirty_ram_note_page_mark(uint32_t page);
inline bool dirty_ram_store_needs_note(uint32_t pos)
{
    return g_dirty_ram_note_page[(pos >> 12) & 2047u] != 0;
}
// Nonzero for the pages whose stores may have more to note than the
// interpreter's caches: the kernel area, text pages not yet seen modified
// and watched overlay pages. Kept with the store notes (a page's bit set in
// the text or overlay watch always sets it here; it may stay set a while
// after, which only costs the store the walk through every step).
extern uint8_t g_dirty_ram_note_more_page[2048];
// The store observer's common case: a store into a page of the RAM that
// has nothing to note but the caches of code the interpreter ran there,
// which dirty_ram_interp_clear_page(pos >> 12) clears (reading nothing of
// RAM, so it may follow the bytes). Anything else is dirty_ram_note_store's.
inline bool dirty_ram_note_store_only_clears(uint32_t pos)
{
    // The RAM is at most 8 MiB: inside it, the page indexes both tables.
    const uint32_t page = pos >> 12;
    return pos < g_psx_ram_size && !g_dirty_ram_note_more_page[page] &&
           ((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u);
}
// Re-reads the environment switches (tests).
void dirty_ram_reset_env_cache();

// ---- Text-image guard ----------------------------------------------------
extern uint64_t g_text_native_blocked;
extern uint32_t g_text_diverged_pages;
extern uint64_t g_text_exact_mismatches;
extern uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch,
    g_text_exact_last_live, g_text_exact_last_ref;

struct DirtyRamTextMismatch {
    uint32_t range_lo;
    uint32_t range_len;
    uint32_t mismatch;
    uint32_t live;
    uint32_t ref;
};

// image must stay alive and writable while registered (bless writes it).
void dirty_ram_register_text_image(uint32_t offset, uint8_t *image, uint32_t size);
int dirty_ram_text_image_registered();
int dirty_ram_text_native_ok(uint32_t addr);
int dirty_ram_text_native_ok_ranges(const PsxGameCodeRange *ranges, uint32_t count);
int dirty_ram_text_native_ok_ranges_from(const PsxGameCodeRange *ranges, uint32_t count, uint32_t caller);
void dirty_ram_text_bless(uint32_t offset, const uint8_t *bytes, uint32_t len);
void dirty_ram_text_guard_resync_after_restore();
uint64_t dirty_ram_text_native_blocked();
uint32_t dirty_ram_text_diverged_pages();
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i);
void dirty_ram_text_exact_mismatch_stats(uint64_t *count, DirtyRamTextMismatch *last);

// ---- Kernel bless ----------------------------------------------------------
extern uint64_t kbless_invalidations, kbless_mismatches, kbless_verifies, kbless_native_hits, kbless_patch_skips;

int psx_kernel_bless_dispatchable(uint32_t addr);
void psx_kernel_bless_note_range(uint32_t offset, uint32_t len);
// {bodies, blessed, refused, native hits, verifies, invalidations, ranges in
// use, patch skips}
void psx_kernel_bless_stats(uint64_t out[8]);
int psx_kernel_patch_range_ends_at(uint32_t addr);
void psx_kernel_bless_resync_after_restore();
void psx_kernel_bless_reset_for_boot();

// ---- Overlay watch -----------------------------------------------------------
extern uint32_t overlay_page_gen[2048];

void overlay_watch_set_range(uint32_t offset, uint32_t len);
void overlay_watch_clear_range(uint32_t offset, uint32_t len);
uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t len);
void overlay_watch_invalidate_after_ram_restore();
