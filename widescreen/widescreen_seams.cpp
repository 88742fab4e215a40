// Inert stand-ins while text translation, draw-distance clamps and the
// screen-cull and backdrop sites are not built. Each is weak; the real
// definition replaces it at link time and deletes its line here.
#include "widescreen/draw_distance.h"
#include "widescreen/text_xlate.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_sites.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void text_xlate_on_dispatch(CPUState *, uint32_t) {}
KV_WEAK int g_psx_draw_distance_clamp_live = 0;
KV_WEAK const PsxDrawDistanceSite *psx_draw_distance_clamp_find(uint32_t, uint32_t) { return nullptr; }
KV_WEAK void text_xlate_set_language(const char *) {}

// No widened screen: no site answers, and the interpreter asks none.
KV_WEAK int g_psx_ws_interp_live = 0;
KV_WEAK int psx_ws_x_margin() { return 0; }
KV_WEAK int psx_ws_activation_margin() { return 0; }
KV_WEAK int psx_ws_auto_cull_on() { return 0; }
KV_WEAK int psx_ws_is_cull_w_imm(uint32_t) { return 0; }
KV_WEAK int psx_ws_func_has_screen_cull(const uint32_t *, int) { return 0; }
KV_WEAK int psx_ws_cull_bltz_at(const uint32_t *, int, int) { return 0; }
KV_WEAK int psx_ws_is_cull_bltz_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_cull_bgez_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_cull_branch_keep_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_cull_bias_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_cull_bias_lower_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_cull_depth_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_cull_slti_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_cull_slti_lower_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_cull_vxrange_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_cull_range_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_cull_negsub_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_cull_clip_edge_x_load_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_cull_plane_nx_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_cull_xclip_load_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_local_viewport_width_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_backdrop_site(uint32_t) { return 0; }
KV_WEAK int psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) { return 0; }
// With no margin every bound is the game's own.
KV_WEAK int psx_ws_cull_bltz(int32_t v) { return v < 0; }
KV_WEAK int psx_ws_cull_bgez(int32_t v) { return v >= 0; }
KV_WEAK int psx_ws_cull_slti(int32_t v, uint32_t imm) { return v < (int32_t)(int16_t)imm; }
KV_WEAK int psx_ws_cull_slti_lower(int32_t v, uint32_t insn) { return v < (int32_t)(int16_t)(insn & 0xFFFFu); }
KV_WEAK int psx_ws_cull_sltiu(uint32_t v, uint32_t imm) { return v < (uint32_t)(int32_t)(int16_t)imm; }
KV_WEAK int psx_ws_cull_vxrange(uint32_t v, uint32_t imm) { return v < (uint32_t)(int32_t)(int16_t)imm; }
KV_WEAK int psx_ws_depth_bound(int32_t imm) { return imm; }
KV_WEAK int psx_ws_screen_x_bound(int32_t imm) { return imm; }
KV_WEAK int psx_ws_player_x_bound(uint32_t v) { return (int)v; }
KV_WEAK int psx_ws_clip_edge_width() { return 0; }
KV_WEAK int psx_ws_clip_edge_x(int32_t v, int) { return v; }
KV_WEAK uint32_t psx_ws_xclip_bound(uint32_t v) { return v; }
KV_WEAK uint32_t psx_ws_plane_nx(uint32_t v) { return v; }
KV_WEAK uint32_t psx_ws_local_viewport_width(uint32_t v) { return v; }
KV_WEAK int psx_ws_angle_site(uint32_t, uint32_t, int32_t *) { return 0; }
KV_WEAK int psx_ws_cull_keep_site(uint32_t, uint32_t, int, int32_t *) { return 0; }
KV_WEAK int psx_ws_aspect_cone_site(CPUState *, uint32_t, uint32_t, int, int32_t *) { return 0; }
KV_WEAK int psx_ws_cull_scale_site(uint32_t, uint32_t, uint32_t, uint32_t, int32_t *) { return 0; }
KV_WEAK int psx_ws_nclip_branch(uint32_t, uint32_t, uint32_t, int taken) { return taken; }
KV_WEAK int psx_ws_masked_reject_site(uint32_t, uint32_t, uint32_t, int taken) { return taken; }
KV_WEAK int psx_ws_backdrop_x(int32_t x) { return x; }
KV_WEAK int psx_ws_backdrop_preload() { return 0; }
KV_WEAK uint32_t psx_ws_backdrop_value(uint32_t source, int, int) { return source; }
KV_WEAK void psx_ws_backdrop_ring_note(uint32_t, int, int, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t,
                                       uint32_t) {}
// No backdrop is known: nothing is stretched into the wide surface.
KV_WEAK int psx_ws_prim_in_backdrop() { return 0; }
KV_WEAK int psx_ws_prim_is_tagged() { return 0; }
KV_WEAK int g_ws_bd_phase_mode = 0;
