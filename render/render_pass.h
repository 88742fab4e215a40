// Render passes: set while a pass re-executes guest code.
#pragma once

extern int g_psx_render_pass_active;
