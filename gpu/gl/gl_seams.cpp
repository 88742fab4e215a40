// Services of OpenGL renderer parts that are not built yet: each answers as
// a renderer without that part (no high-resolution window tiles).
#include "gpu/gl/gl_internal.h"

__attribute__((weak)) void hiw_flush_queue() {}
__attribute__((weak)) void hiw_clear_rect(int, int, int, int, float, float, float) {}
