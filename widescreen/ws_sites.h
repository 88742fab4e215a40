// Screen-cull, clip and backdrop sites of the widescreen layer as the
// interpreter asks them: at chosen instructions it asks whether the pc is a
// configured or detected site and lets the answer replace the
// instruction's result or branch decision.
//
// g_psx_ws_interp_live is 0 while no site can answer (widescreen off); the
// interpreter then asks nothing. While it is set, the interpreter asks only
// on the pages marked PSX_SITE_PAGE_WS (widescreen/site_pages.h), and its
// decoded-block runner stays on everywhere else.
#pragma once

#include <cstdint>

struct CPUState;

extern int g_psx_ws_interp_live;

// Margins and switches.
int psx_ws_x_margin();
int psx_ws_activation_margin();
int psx_ws_auto_cull_on();

// Automatic screen-cull detection over a run of instruction words.
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_func_has_screen_cull(const uint32_t *words, int n);
int psx_ws_cull_bltz_at(const uint32_t *words, int n, int index);

// Site predicates (non-zero at a configured site).
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
int psx_ws_is_backdrop_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t insn);

// Value functions.
int psx_ws_cull_bltz(int32_t v);
int psx_ws_cull_bgez(int32_t v);
int psx_ws_cull_slti(int32_t v, uint32_t imm);
int psx_ws_cull_slti_lower(int32_t v, uint32_t insn);
int psx_ws_cull_sltiu(uint32_t v, uint32_t imm);
int psx_ws_cull_vxrange(uint32_t v, uint32_t imm);
int psx_ws_depth_bound(int32_t imm);
int psx_ws_screen_x_bound(int32_t imm);
int psx_ws_player_x_bound(uint32_t v);
int psx_ws_clip_edge_width();
int psx_ws_clip_edge_x(int32_t v, int width);
uint32_t psx_ws_xclip_bound(uint32_t v);
uint32_t psx_ws_plane_nx(uint32_t v);
uint32_t psx_ws_local_viewport_width(uint32_t v);

// Sites that compute their own result (written to out when they hold).
int psx_ws_angle_site(uint32_t pc, uint32_t insn, int32_t *out);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t insn, int cond, int32_t *out);
int psx_ws_aspect_cone_site(CPUState *ctx, uint32_t pc, uint32_t insn, int cond, int32_t *out);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, int32_t *out);

// Final branch decisions (taken unchanged at other pcs).
int psx_ws_nclip_branch(uint32_t pc, uint32_t insn, uint32_t value, int taken);
int psx_ws_masked_reject_site(uint32_t pc, uint32_t insn, uint32_t value, int taken);

// Scrolling backdrop.
int psx_ws_backdrop_x(int32_t x);
int psx_ws_backdrop_preload();
uint32_t psx_ws_backdrop_value(uint32_t source, int second_kind, int param);
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int param, uint32_t source, uint32_t result, int32_t r23,
                               int32_t camera_x, uint32_t byte, uint32_t r20, uint32_t r16);
// Test seam: an empty note ring.
void psx_ws_backdrop_ring_reset_for_tests();
