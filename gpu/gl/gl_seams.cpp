// Backdrop-stretch diagnostics: nothing stretched.
#include "gpu/gl/gl_wide_settings.h"

__attribute__((weak)) uint32_t g_bdg_applied = 0;
__attribute__((weak)) uint32_t g_bdg_prims = 0;
__attribute__((weak)) int g_bdg_cur = 0;
__attribute__((weak)) int g_bdg_base = 0;
__attribute__((weak)) int g_bdg_w = 0;
__attribute__((weak)) int g_bdg_off = 0;
