// Inert stand-ins while text translation and the backdrop sites are not
// built. Each is weak; the real
// definition replaces it at link time and deletes its line here.
#include "widescreen/text_xlate.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_sites.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void text_xlate_on_dispatch(CPUState *, uint32_t) {}
KV_WEAK void text_xlate_set_language(const char *) {}
KV_WEAK void text_xlate_vram_upload(int, int, int, int) {}

KV_WEAK int psx_ws_is_backdrop_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_backdrop_x(int32_t x) { return x; }
KV_WEAK int psx_ws_backdrop_preload() { return 0; }
KV_WEAK uint32_t psx_ws_backdrop_value(uint32_t source, int, int) { return source; }
KV_WEAK void psx_ws_backdrop_ring_note(uint32_t, int, int, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t,
                                       uint32_t) {}
// No backdrop is known: nothing is stretched into the wide surface.
KV_WEAK int psx_ws_prim_in_backdrop() { return 0; }
KV_WEAK int psx_ws_prim_is_tagged() { return 0; }
KV_WEAK int g_ws_bd_phase_mode = 0;
