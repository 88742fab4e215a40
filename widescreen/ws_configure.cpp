// gpu_ws_configure, alone in its file so that a test program may supply its
// own without the rest of the layer clashing with it.
#include "gpu/ws_state.h"
#include "widescreen/ws_internal.h"

void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt, int32_t mode)
{
    ws_configure_mode(num, den, anchor_addr, hud_sprt, mode);
}
