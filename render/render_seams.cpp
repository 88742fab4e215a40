// Inert stand-in while render passes are not built: no pass is ever active.
#include "render/render_pass.h"

__attribute__((weak)) int g_psx_render_pass_active = 0;
