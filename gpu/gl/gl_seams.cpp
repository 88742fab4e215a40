// Services of OpenGL renderer parts that are not built yet: each answers as
// a renderer without that part (no native-wide surfaces, no PGXP depth, no
// high-resolution window tiles).
#include "gpu/gl/gl_internal.h"

__attribute__((weak)) int bd_prim_gate(const float*, const float*, int, int) { return 0; }
__attribute__((weak)) int pgxp_tri_depth_mode(int) { return 0; }
__attribute__((weak)) void depth_before_tri() {}
__attribute__((weak)) void wide_stencil_ready() {}
__attribute__((weak)) void hiw_flush_queue() {}
__attribute__((weak)) void hiw_clear_rect(int, int, int, int, float, float, float) {}
__attribute__((weak)) void gl_wide_mirror_source(int base[4], int* width, int* margin, int* cur) {
    for (int i = 0; i < 4; ++i) base[i] = -1;
    *width = *margin = *cur = 0;
}
