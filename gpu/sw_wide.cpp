// Native-wide surfaces. The widescreen layer is not built yet: wide surfaces
// stay off, so there is never a wide target and the outputs report nothing.
#include "gpu/sw_internal.h"
#include "gpu/sw_renderer.h"

int sw_wide_draw_target(RasterTarget*, int*) { return 0; }
void sw_wide_release_all() {}

void sw_wide_configure(int, int) {}
void sw_wide_set_view(int, int, int, int) {}
void sw_wide_set_target(int) {}
void sw_wide_disable_target() {}
void sw_wide_clear(int, int, int, uint16_t) {}
void sw_wide_clear_margins(int, int, int, uint16_t, int) {}
int sw_render_wide_display(uint32_t*, int, int, int, int) { return 0; }
int sw_wide_dump_full(uint32_t*, int, int*, int*, int) { return 0; }
int sw_wide_width() { return 0; }
