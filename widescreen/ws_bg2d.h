// Scrolling 2D backdrops ("bg2d"): the tile-layer layout in guest RAM, the
// camera view that splits the native-wide extra width between the left and
// right side, the host arena of pre-built backdrop packets, the guest hooks
// that widen the game's column arithmetic and the refill that rewrites a
// layer's column ring from its tile map.
#pragma once

#include <cstdint>

// Extra pixels shown left and right, how far the drawing moves right of the
// symmetric position, and the width on each side no layer content covers.
struct WsView {
    int32_t left;
    int32_t right;
    int32_t shift;
    int32_t pad_left;
    int32_t pad_right;
};

// Layout (start values are game.toml's defaults).
extern int g_bg2d_layer_base, g_bg2d_ring_base, g_bg2d_map_size_addr, g_bg2d_layer_stride_addr;
extern int g_bg2d_ring_cols, g_bg2d_layer_count, g_bg2d_layer_struct_stride, g_bg2d_packet_cap;
extern int g_bg2d_parent_links, g_bg2d_native_cols;
extern uint32_t g_bg2d_host_base, g_bg2d_host_size, g_bg2d_host_generation;

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, int ring_cols, int layer_count, int layer_struct_stride,
                           int packet_cap);
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);
int gpu_ws_bg2d_set_parent_links(int on);
int gpu_ws_set_view_anchor(uint32_t camera_addr, uint32_t min_addr, uint32_t max_addr, uint32_t active_addr);
int gpu_ws_set_view_bounds_override(int on, int32_t min, int32_t max);
// All four view-anchor addresses are set.
int ws_view_anchor_complete();

// Views.
WsView ws_view_current();
WsView ws_view_packet();
// The renderer gets no view (0, 0, 0) for the current packet: on a
// native-wide frame, a packet from the left-HUD source range or with an
// explicit HUD anchor, unless it is host-arena world geometry.
int ws_view_packet_unshifted();
// Packets whose physical command address lies in [lo, hi) (each ANDed with
// 0x1FFFFFFF; empty when lo >= hi) are left-HUD packets.
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
// The current packet is one of them.
int ws_nw_left_hud_packet();
WsView ws_bg2d_layer_view(int layer);
void ws_view_sample();
// The slot address of the current GP0 packet when it is a host-arena
// packet, else 0.
uint32_t ws_bg2d_host_packet();
void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t start_addr, uint32_t independent_mask);
void gpu_ws_bg2d_end_view_layer(int layer, uint32_t end_addr);
int gpu_ws_bg2d_get_view(int layer, WsView *out);

// Guest hooks: each takes the game's value and returns the widened one.
uint32_t psx_ws_bg2d_cols(uint32_t n);
uint32_t psx_ws_bg2d_startcol(uint32_t start, uint32_t mask);
uint32_t psx_ws_bg2d_startx(uint32_t x);
uint32_t psx_ws_bg2d_stream_left(uint32_t x);
uint32_t psx_ws_bg2d_stream_right(uint32_t x);
uint32_t psx_ws_bg2d_undercap(uint32_t i, uint32_t cap);
uint32_t psx_ws_zarn_bg_cols(uint32_t n);
uint32_t psx_ws_zarn_bg_startcol(uint32_t start);
uint32_t psx_ws_zarn_bg_startx(uint32_t x);
uint32_t psx_ws_zarn_bg_stream_left(uint32_t x);
uint32_t psx_ws_zarn_bg_stream_right(uint32_t x);
uint32_t psx_ws_zarn_bg_undercap(uint32_t i);
uint32_t psx_ws_zarn_bg_refill_all(uint32_t v);
void psx_ws_zarn_bg_stage_init();
uint32_t psx_ws_zarn_bg_bufbase(uint32_t v);

int gpu_ws_zarn_set_freshfix(int on);
int gpu_ws_zarn_freshfix_get();
int gpu_ws_zarn_refill_cols();
// Cells compared; the count that differ goes through mismatches.
int gpu_ws_zarn_validate(int *mismatches);
// Rewrites every layer's ring from the tile map.
void ws_bg2d_refill_all();
