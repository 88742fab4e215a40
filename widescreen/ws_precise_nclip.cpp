// gpu_ws_precise_nclip_enabled, alone in its file so that a test program
// may supply its own without the rest of the layer clashing with it.
#include "gpu/ws_state.h"
#include "widescreen/ws_sites.h"

int32_t gpu_ws_precise_nclip_enabled() { return (ws_precise_nclip_cfg && psx_ws_x_margin() > 0) ? 1 : 0; }
