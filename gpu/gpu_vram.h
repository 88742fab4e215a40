// The console's video memory (1024 x 512 pixels of 16 bits, bit 15 the mask
// bit) and the optional record of which VRAM rows changed since a consumer
// last looked.
#pragma once

#include <cstdint>

constexpr int GPU_VRAM_WIDTH = 1024;
constexpr int GPU_VRAM_HEIGHT = 512;

// The one exact VRAM of the process, row-major, 1024 pixels per row.
uint16_t* gpu_get_vram();

// Dirty-row tracking. Writers of the exact VRAM test the flag before marking.
extern int g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
void gpu_vram_dirty_mark_row_impl(int row);
void gpu_vram_dirty_mark_rows(int first, int count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
int gpu_vram_dirty_any();
int gpu_vram_dirty_row_count();
const uint64_t* gpu_vram_dirty_mask();
int gpu_vram_dirty_verify_enabled();

// Marks one row while tracking is on (the writers' fast path).
inline void gpu_vram_dirty_mark_row(int row) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}

// Cut points along one axis of a VRAM-to-VRAM copy whose source and
// destination both wrap at `edge` (1024 columns or 512 rows): where either
// passes the edge. Fills cuts[0] = 0 .. cuts[n] = len and returns n, the
// number of pieces (1 to 3); piece k covers offsets cuts[k]..cuts[k + 1] - 1
// of both rectangles, and neither crosses the edge inside a piece.
inline int gpu_vram_copy_cuts(int src, int dst, int len, int edge, int cuts[4]) {
    int n = 0;
    cuts[n++] = 0;
    int a = edge - src, b = edge - dst;
    if (a > b) {
        const int t = a;
        a = b;
        b = t;
    }
    if (a > 0 && a < len) cuts[n++] = a;
    if (b > 0 && b < len && b != a) cuts[n++] = b;
    cuts[n] = len;
    return n;
}

// A VRAM-to-VRAM copy with both corners wrapped into VRAM and its size cut
// to VRAM's, cut into pieces along both axes: piece (i, j) covers offsets
// cx[i]..cx[i + 1] - 1 and cy[j]..cy[j + 1] - 1 of both rectangles.
struct GpuVramCopyPieces {
    int sx, sy, dx, dy, w, h, nx, ny, cx[4], cy[4];
};
inline GpuVramCopyPieces gpu_vram_copy_pieces(int sx, int sy, int dx, int dy, int w, int h) {
    GpuVramCopyPieces p{};
    p.sx = sx & 1023;
    p.sy = sy & 511;
    p.dx = dx & 1023;
    p.dy = dy & 511;
    p.w = w < 1024 ? w : 1024;
    p.h = h < 512 ? h : 512;
    p.nx = gpu_vram_copy_cuts(p.sx, p.dx, p.w, 1024, p.cx);
    p.ny = gpu_vram_copy_cuts(p.sy, p.dy, p.h, 512, p.cy);
    return p;
}
