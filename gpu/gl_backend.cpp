// The OpenGL renderer is not built yet: no table, so selecting it falls back
// to the software rasteriser.
#include "gpu/gl_backend.h"

const gr_backend_table* gl_backend_get() { return nullptr; }
