// Services of OpenGL renderer parts that are not built yet: each answers as
// a renderer without that part (window tiles are drawn as each batch is
// flushed: there is no draw queue to flush).
#include "gpu/gl/gl_internal.h"

__attribute__((weak)) void hiw_flush_queue() {}
