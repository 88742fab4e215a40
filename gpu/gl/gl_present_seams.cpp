// Inert stand-ins for the OpenGL renderer's present side while it is not
// built: nothing owns the cadence and nothing is shown. Weak: the real
// definition replaces each at link time and deletes its line here.
#include "gpu/gl/gl_renderer.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void gl_renderer_set_interpolation(int, double, int, double, int) {}
KV_WEAK int gl_renderer_interpolation_owns_cadence() { return 0; }
KV_WEAK void gl_renderer_set_interpolation_suspended(bool) {}
KV_WEAK void gl_renderer_set_interpolation_blend(int) {}
