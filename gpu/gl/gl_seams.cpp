// Backdrop-stretch diagnostics of the last presented frame, published at
// each present's boundary (gl_present.cpp).
#include "gpu/gl/gl_wide_settings.h"

uint32_t g_bdg_applied = 0;
uint32_t g_bdg_prims = 0;
int g_bdg_cur = 0;
int g_bdg_base = 0;
int g_bdg_w = 0;
int g_bdg_off = 0;
