// Inert stand-ins while text translation and draw-distance clamps are not
// built. Each is weak; the real definition replaces it at link time and
// deletes its line here.
#include "widescreen/draw_distance.h"
#include "widescreen/text_xlate.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void text_xlate_on_dispatch(CPUState *, uint32_t) {}
KV_WEAK int g_psx_draw_distance_clamp_live = 0;
KV_WEAK const PsxDrawDistanceSite *psx_draw_distance_clamp_find(uint32_t, uint32_t) { return nullptr; }
KV_WEAK void text_xlate_set_language(const char *) {}
