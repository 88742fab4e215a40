// gpu_ws_local_view_only, alone in its file so that a test program may
// supply its own without the rest of the layer clashing with it.
#include "gpu/ws_state.h"

int32_t gpu_ws_local_view_only() { return ws_local_view_only; }
