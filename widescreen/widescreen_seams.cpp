// Inert stand-ins while the backdrop sites are not built. Each is weak;
// the real definition replaces it at link time and deletes its line here.
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_sites.h"

#define KV_WEAK __attribute__((weak))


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
