// gpu_ws_present_native_43, alone in its file so that a test program may
// supply its own without the rest of the layer clashing with it.
#include "gpu/ws_state.h"
#include "widescreen/ws_internal.h"

int32_t gpu_ws_present_native_43() { return ws_frame_present_43(); }
