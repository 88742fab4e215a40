// The Vulkan renderer is not built yet: no table, so selecting it falls back
// to the software rasteriser.
#include "gpu/vk_backend.h"

const gr_backend_table* vk_backend_get() { return nullptr; }
