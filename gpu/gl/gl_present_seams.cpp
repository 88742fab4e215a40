// Inert stand-ins for the OpenGL renderer's present side while it is not
// built: nothing owns the cadence and nothing is shown. Weak: the real
// definition replaces each at link time and deletes its line here.
#include "gpu/gl/gl_renderer.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void gl_renderer_set_interpolation(int, double, int, double, int) {}
KV_WEAK int gl_renderer_interpolation_owns_cadence() { return 0; }
KV_WEAK void gl_renderer_set_display_aspect(int, int) {}
KV_WEAK void gl_renderer_fit_wide_aspect(int, int *, int *) {}
KV_WEAK void gl_renderer_set_interpolation_suspended(bool) {}
KV_WEAK void gl_renderer_present_vram(int, int, int, int, bool, bool) {}
KV_WEAK int gl_renderer_present_wide_fbo(int, int, int, bool) { return 0; }
KV_WEAK void gl_renderer_set_fmv_filter(int) {}
KV_WEAK void gl_renderer_note_present_depth24(bool) {}
KV_WEAK void gl_renderer_present(const uint32_t *, int, int, bool, bool, int) {}
KV_WEAK void gl_renderer_present_blank() {}
