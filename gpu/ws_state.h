// Widescreen-layer state shared by the GPU and the widescreen code
// (widescreen/): the mode and its configuration, the per-frame stamps and
// decision state, the cull-site configuration and the split-screen record.
// Every value starts at its load-time value (mode off, 4:3, ratio 1:1,
// stamps 1000 frames back). Everything is written on the emulation thread;
// what the render thread reads is a relaxed atomic.
#pragma once

#include <atomic>
#include <cstdint>

// 0 off, 1 stretched (X-squash), 2 native-wide.
inline std::atomic<int> ws_mode{0};
// Configured display aspect num:den.
inline int ws_cfg_num = 4;
inline int ws_cfg_den = 3;
// X-squash ratio of the stretched mode (x' = x * xnum / xden; equal = none).
inline std::atomic<int> ws_xnum{1};
inline std::atomic<int> ws_xden{1};
// Guest address of the sprite anchor value (0 none); squash HUD sprites.
inline uint32_t ws_anchor_addr = 0;
inline int ws_hud_sprt = 0;

// Switches (0 or 1).
inline int ws_full_2d = 0;
inline int ws_gte_game_mode_cfg = 0;
inline int ws_precise_nclip_cfg = 0;
inline int ws_clear_reveal = 0;
inline int ws_auto_ui_squash = 0;
inline int ws_auto_ui_in_place = 0;
inline int ws_auto_ui_proportional = 0;
inline int ws_local_view_only = 0;
inline int ws_local_view_scope = 0;
// Fixed cull margin in pixels; negative = automatic.
inline int ws_margin_override = -1;
// Added to every computed cull margin / to the activation margin (0..256).
inline int ws_cull_guard_pixels = 0;
inline int ws_activation_guard_pixels = 0;
// Gameplay gate: the frame widens only while the guest word at the address
// holds one of the values (address 0 or no values: no gate).
inline uint32_t ws_gameplay_state_addr = 0;
inline uint32_t ws_gameplay_state_values[16] = {};
inline int ws_gameplay_state_value_count = 0;
// Native-wide projection correction and its vertex counter.
inline int s_native_wide_projection_correction = 0;
inline uint64_t s_native_wide_projection_vertices = 0;
// Guest address of the camera view words of the scrolling backdrop (0 none);
// when set the native-wide cull margin is doubled.
inline uint32_t ws_view_camera_addr = 0;
// The left-HUD packet source range [lo, hi), physical (empty when lo >= hi).
inline uint32_t ws_nw_left_hud_packet_lo = 0;
inline uint32_t ws_nw_left_hud_packet_hi = 0;
// The word at +24 of a host-built backdrop packet (bit 31 ignored): this
// value, or this value + 1 when the packet's x word is a signed halfword.
constexpr uint32_t kWsHostArenaTag = 0x58364247u;

// Frame stamps: low 32 bits of the frame counter, compared by unsigned
// difference.
constexpr uint32_t kWsStampOld = (uint32_t)-1000;
inline uint32_t ws_last_tag_stamp = kWsStampOld;
inline uint32_t ws_last_3d_stamp = kWsStampOld;
inline uint32_t ws_gte_frame = (uint32_t)-1;
inline uint32_t ws_gte_count = 0;
inline uint32_t ws_gte_prev_verts = 0;
inline uint32_t ws_last_gte_stamp = kWsStampOld;
inline uint32_t ws_last_world3d_stamp = kWsStampOld;
inline uint32_t ws_sust_world3d_stamp = kWsStampOld;
inline uint32_t ws_ovh_frame = (uint32_t)-1;
inline uint32_t ws_ovh_count = 0;
inline uint32_t ws_ovh_prev = 0;
inline uint32_t ws_last_ovh_stamp = kWsStampOld;
inline uint32_t ws_sust_ovh_stamp = kWsStampOld;

// Frame decision: the scene latch, the retained-scene hold, the cached
// full-motion-video test and the backdrop-reveal veto record.
struct WsSceneLatch {
    uint32_t eval_frame;
    uint32_t refresh_frame;
    uint32_t valid;
    uint32_t on;
};
struct WsSceneHold {
    int valid;
    int verdict;
    int active;
    uint32_t key;
};
struct WsBackdropReveal {
    uint32_t veto_latched;
    uint32_t veto_frame;
    uint32_t short_frame;
};
inline WsSceneLatch ws_scene_latch = {0, 0, 0, 0};
inline WsSceneHold s_ws_scene_hold = {0, 1, 0, 0};
inline uint32_t s_ws_fmv_frame_cache = (uint32_t)-1;
inline int s_ws_fmv_cached = 0;
inline WsBackdropReveal ws_bd_reveal = {0, 0, 0};

// Scene predicates (each may be none).
typedef int (*WidescreenScenePredicate)();
inline WidescreenScenePredicate s_ws_native_scene_predicate = nullptr;
inline WidescreenScenePredicate s_ws_world_scene_predicate = nullptr;
inline WidescreenScenePredicate s_ws_retained_scene_predicate = nullptr;

// Split-screen local viewport: configuration, this frame's detection, the
// ages kept per VBlank and the width latched for the render thread.
struct SplitTrace {
    uint8_t left_drawn;
    uint8_t right_drawn;
    uint16_t display_w;
    uint16_t display_h;
};
inline int ws_local_viewport_cfg = 0;
inline int ws_local_viewport_slot = 0;
inline int ws_local_viewport_native = 0;
inline uint32_t ws_local_viewport_state_addr = 0;
inline uint32_t ws_local_viewport_state_values[16] = {};
inline int ws_local_viewport_state_value_count = 0;
inline uint32_t ws_local_width_sites[16] = {};
inline int ws_local_width_count = 0;
inline SplitTrace split_trace_this = {0, 0, 0, 0};
inline SplitTrace split_trace_last = {0, 0, 0, 0};
inline uint8_t split_recent_left_age = 255;
inline uint8_t split_recent_right_age = 255;
inline uint16_t split_recent_display_w = 0;
inline uint16_t split_recent_display_h = 0;
inline std::atomic<int> ws_local_viewport_width_latched{0};

// Up to four distinct display-area X positions seen through GP1(05h),
// oldest first (kept by the GPU).
extern uint32_t ws_fb_base[4];
extern uint32_t ws_fb_n;

// ---- Modes and frame activation ---------------------------------------------------------

// gpu_ws_configure: display aspect num:den, anchor address, HUD sprite
// flag, projection mode (0 plain 4:3, 1 X-squash, 2 native-wide); ends with
// the renderer hand-over.
void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt, int32_t mode);
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_auto_ui_in_place(int on);
// HUD sizing of the automatic UI placement: 1 proportional, 0 fixed.
void gpu_ws_set_auto_ui_proportional(int32_t on);
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_local_view_scope(int on);
void gpu_ws_set_precise_nclip(int on);
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t *values, int count);
void gpu_ws_set_margin_override(int px);
void gpu_ws_set_cull_guard_pixels(int px);
void gpu_ws_set_activation_guard_pixels(int px);
void gpu_ws_set_native_scene_predicate(WidescreenScenePredicate fn);
void psx_mod_set_world_scene_predicate(WidescreenScenePredicate fn);
void psx_mod_set_retained_scene_predicate(WidescreenScenePredicate fn);
void psx_mod_set_native_wide_projection_correction(int on);
void psx_mod_set_native_wide_near_clip();

// 1 when this frame presents at 4:3 without widening.
int32_t gpu_ws_present_native_43();
int32_t ws_native_wide_active();
// Extra columns per side whether or not this frame is widened; the same
// only when it is; twice that; the presented native-wide width.
int ws_nw_configured_offset();
int ws_nw_offset();
int32_t ws_nw_extra();
int ws_nw_present_width();
int32_t gpu_ws_local_view_only();
int gpu_ws_native_wide_projection_correction(uint64_t *vertices_out);
// The GTE reports every RTPS (1) and RTPT (3).
void psx_ws_note_gte_project(int count);
// Hands the native-wide geometry and draw target to the renderer.
void ws_nw_sync_target();
// The precise-geometry decision of the widescreen terms.
void ws_pgxp_rederive();
// The GPU's reset (full) and snapshot load (full = 0) reset the frame
// decision.
void ws_frame_decision_reset(int full);
// Non-zero when precise NCLIP signs are configured for widescreen and apply
// to the current view and mode; the GTE computes precise signs only then.
int32_t gpu_ws_precise_nclip_enabled();

// ---- Split-screen local viewport -------------------------------------------------------

void gpu_ws_set_netplay_local_viewport(int enabled, int local_slot);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t *values, int count);
void gpu_ws_set_local_viewport_width_sites(const uint32_t *pcs, int count);
// The GPU notes every drawing-area change.
void split_trace_note_draw_area();
// The GPU ages the record once per VBlank (and latches the viewport width).
void split_trace_vblank();
int gpu_last_frame_vertical_split_screen();
void gpu_vertical_split_debug(int *active, int *left_age, int *right_age);
int ws_local_viewport_layout(int *base_x, int *half, int *wide_width, int *extra);
int ws_disp_x();
int ws_disp_w();
int gpu_ws_netplay_local_viewport_base_x();
int32_t gpu_ws_display_width();
// The widened local viewport width latched at the last VBlank (0 none).
int gpu_ws_netplay_local_viewport_width();
int gpu_ws_configured_x_reveal();
int ws_display_viewport_draw_target(int *x);
int ws_local_viewport_draw_target(int *x);
int ws_local_viewport_divider(int x0, int y0, int x1, int y1, int colour15, int semi_transparent);

// ---- Linked-list passes and renderer queries of later layers --------------------------

// Widescreen passes over the GPU's DMA linked lists (the DMA walker calls
// them around and during a chain).
void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
void gpu_ws_prepass_linked_list(uint32_t head);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t words);
void gpu_ws_restore_linked_list_rank(int32_t rank);

// Display state of the native-wide mode that the OpenGL renderer reads for
// its backdrop and composite decisions.
int gpu_ws_nw_flat_backdrop_enabled();
int gpu_ws_background_requires_full_composite();

// ---- Steps the GPU takes per packet ------------------------------------------------------

// Counts a polygon whose vertices overhang the screen edges by more than 24
// pixels (n = 3 or 4 x coordinates).
void ws_note_overhang(const int32_t *xs, int n);
// Widens the horizontal drawing bounds in native-wide mode when the drawing
// area is a display buffer.
void ws_widen_draw_bounds(int32_t *left, int32_t *right);
// Repeats a GP0(02h) fill into the wide margins of a display buffer.
void ws_fill_margins(int x, int y, int h, uint16_t colour);
// Clears the wide margins of the recent framebuffers when the display is
// switched off (GP1(03h)) with clear_reveal set.
void ws_display_off_clear();
// 1 when precise geometry is needed for the widescreen terms (precise NCLIP
// or native-wide projection correction).
int ws_pgxp_terms();
