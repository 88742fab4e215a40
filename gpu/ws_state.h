// Widescreen-layer state that the GPU reads. The widescreen layer is not in
// place yet: every mode is off and every value zero, so the GPU takes its
// plain 4:3 paths everywhere.
#pragma once

#include <cstdint>

// 0 off, 1 stretched, 2 native-wide.
inline int ws_mode = 0;
// X-squash ratio of the stretched modes (equal = no squash).
inline int ws_xnum = 1;
inline int ws_xden = 1;

// Up to four distinct display-area X positions seen through GP1(05h),
// oldest first (kept by the GPU).
extern uint32_t ws_fb_base[4];
extern uint32_t ws_fb_n;

// Widescreen passes over the GPU's DMA linked lists (the DMA walker calls
// them around and during a chain).
void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
void gpu_ws_prepass_linked_list(uint32_t head);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t words);
void gpu_ws_restore_linked_list_rank(int32_t rank);

// Widescreen projection and present queries of the frontend.
// gpu_ws_configure: display aspect num:den, anchor address, HUD sprite
// flag, projection mode (0 plain 4:3, 1 X-squash, 2 native-wide).
void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt, int32_t mode);
int32_t gpu_ws_local_view_only();
int32_t gpu_ws_present_native_43();
int32_t gpu_ws_display_width();
// HUD sizing of the automatic UI placement: 1 proportional, 0 fixed.
void gpu_ws_set_auto_ui_proportional(int32_t on);
int32_t ws_native_wide_active();
int32_t ws_nw_extra();
// Non-zero when precise NCLIP signs are configured for widescreen and apply
// to the current view and mode; the GTE computes precise signs only then.
int32_t gpu_ws_precise_nclip_enabled();

// Display state of the native-wide mode that the OpenGL renderer reads for
// its backdrop and composite decisions.
int gpu_ws_nw_flat_backdrop_enabled();
int gpu_ws_netplay_local_viewport_width();
int gpu_ws_background_requires_full_composite();
