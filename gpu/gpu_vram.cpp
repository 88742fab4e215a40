/*
 * Holds the VRAM array and a 512-bit record of changed rows. Writers mark rows, and a consumer
 * queries the record and then clears it. While tracking is off the marking calls that test the
 * flag do nothing, and the any and count queries answer as if every row had changed.
 */
#include "gpu/gpu_vram.h"

#include <bit>
#include <cstdlib>
#include <cstring>

alignas(64) static uint16_t s_vram[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];

uint16_t* gpu_get_vram() { return s_vram; }

int g_psx_vram_dirty_tracking = 0;

// One bit per row: row r is bit (r & 63) of word (r >> 6) & 7.
static uint64_t s_mask[8];
// Shortcut for "every row changed"; while tracking is on, it is set together with all mask bits,
// so readers of the raw mask see the same answer.
static int s_all = 1;
static int s_verify = -1;

static void set_all_bits() {
    for (auto& w : s_mask) w = ~uint64_t{0};
}

// Turning tracking on starts with all rows dirty, since earlier writes were not recorded.
void gpu_vram_dirty_set_tracking(int on) {
    if (on) {
        g_psx_vram_dirty_tracking = 1;
        s_all = 1;
        set_all_bits();
    } else {
        s_all = 0;
        g_psx_vram_dirty_tracking = 0;
        std::memset(s_mask, 0, sizeof s_mask);
    }
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(int row) {
    // Rows wrap as VRAM does, so row 512 marks row 0. Row 70 is bit 6 of word 1.
    row &= 511;
    s_mask[(row >> 6) & 7] |= uint64_t{1} << (row & 63);
}

void gpu_vram_dirty_mark_rows(int first, int count) {
    if (!g_psx_vram_dirty_tracking || count <= 0) return;
    if (count >= 512) {
        s_all = 1;
        set_all_bits();
        return;
    }
    for (int i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(first + i);
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
    (void)x;
    if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
    gpu_vram_dirty_mark_rows(y, h);
}

void gpu_vram_dirty_mark_all() {
    if (!g_psx_vram_dirty_tracking) return;
    s_all = 1;
    set_all_bits();
}

void gpu_vram_dirty_clear() {
    if (!g_psx_vram_dirty_tracking) return;
    s_all = 0;
    std::memset(s_mask, 0, sizeof s_mask);
}

int gpu_vram_dirty_any() {
    if (!g_psx_vram_dirty_tracking || s_all) return 1;
    for (uint64_t w : s_mask)
        if (w) return 1;
    return 0;
}

int gpu_vram_dirty_row_count() {
    if (!g_psx_vram_dirty_tracking || s_all) return 512;
    int n = 0;
    for (uint64_t w : s_mask) n += std::popcount(w);
    return n;
}

const uint64_t* gpu_vram_dirty_mask() { return s_mask; }

int gpu_vram_dirty_verify_enabled() {
    // The environment is read on the first call and the answer kept; an unset, empty or 0-leading
    // value means off.
    if (s_verify < 0) {
        const char* v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
        s_verify = (v && v[0] != '\0' && v[0] != '0') ? 1 : 0;
    }
    return s_verify;
}
