// Services of OpenGL renderer parts that are not built yet: each answers as
// a renderer without that part (window tiles are drawn as each batch is
// flushed: there is no draw queue to flush).
#include "gpu/gl/gl_internal.h"

__attribute__((weak)) void hiw_flush_queue() {}

// The renderer's OpenXR entry points hand straight to the OpenXR layer
// (no frame is ever open and no pass runs while they are the stand-ins).
#include "gpu/gl/gl_render_pass.h"
#include "render/openxr.h"

__attribute__((weak)) int32_t psx_mod_openxr_enable(int32_t enable) { return psx_openxr_enable(enable); }
__attribute__((weak)) uint64_t psx_mod_openxr_recenter() { return psx_openxr_recenter(); }

// Backdrop-stretch diagnostics: nothing stretched.
#include "gpu/gl/gl_wide_settings.h"

__attribute__((weak)) uint32_t g_bdg_applied = 0;
__attribute__((weak)) uint32_t g_bdg_prims = 0;
__attribute__((weak)) int g_bdg_cur = 0;
__attribute__((weak)) int g_bdg_base = 0;
__attribute__((weak)) int g_bdg_w = 0;
__attribute__((weak)) int g_bdg_off = 0;
