// HUD and screen-space packets on the wide screen.
//
// Native-wide: screen elements move into the extra columns, display-spanning
// backdrop quads stretch over the wide width, tagged radial masks scale
// about the screen centre, tagged textured strips repeat into the margins
// and polygons whose precise projection leaves the GPU's coordinate range
// are drawn projectively by the OpenGL renderer.
//
// X-squash: before the DMA delivers an ordering table, a prepass walks it,
// keeps the axis-aligned 2D elements of its front-most level (with their
// backing panels and enclosed parts) and groups them with an anchor each;
// while the GPU executes those packets they are squeezed about that anchor
// so that they keep their 4:3 shape and stick to their screen edge.
//
// Every transform leaves the packet as the guest built it when one of its
// conditions fails. Coordinates are the packet's own, before the drawing
// offset, unless stated.
#pragma once

#include <cstdint>

#include "widescreen/ws_tags.h"

// ---- Native-wide HUD shift, backdrop stretch and reveal ------------------------------------

void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_hud_tag_rects(int on);
extern int ws_nw_backdrop;
extern int ws_nw_hud_corners;
extern int ws_nw_hud_tag_rects;

// 1 when the four vertices are the four distinct corners of their box.
int ws_axis_aligned_quad(const int x[4], const int y[4]);
// The x offset (-E, 0 or +E) of a screen element at x with width w.
int ws_nw_hud_shift(int x, int w);
// Adds the HUD shift to the n (2, 3 or 4) x coordinates in place.
void ws_nw_hud_shift_vertices(int *x, int n);
// Stretches a display-spanning quad's x coordinates in place.
void ws_nw_backdrop_stretch_quad(int x[4], const int y[4]);
// 0 when the packet is no radial mask; 1 when it is (coordinates scaled in
// place when the scale and the display allow).
int ws_nw_radial_mask_transform(int x[4], int y[4]);
// Draws the copies of a tagged textured rectangle (VRAM coordinates) that
// fall into the extra columns; called after the rectangle itself.
void ws_repeat_textured_rect_reveal(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y);
// 1 when the current textured polygon went through the projective path
// (the GPU must not draw it), else 0.
int native_wide_projective_draw();
// The OpenGL renderer's projected-triangle service; tests may put a
// recorder in its place (null restores the renderer's own).
struct WsProjectiveRenderer {
    int (*supported)();
    void (*draw)(const double v[3][8], int texpage, int clut_x, int clut_y, int raw, int blend,
                 int texture_correction);
};
void ws_set_projective_renderer(const WsProjectiveRenderer *r);
// Copies the frame-decision state of the render-pass presentation
// snapshot back into the live state; ws_pass_presentation_save takes it.
void ws_pass_presentation_save();
void gpu_pass_scene_transfer();

// ---- Auto-UI prepass and grouping ----------------------------------------------------------

struct WidescreenUiPrepassNode {
    uint32_t key;
    uint32_t header;
    uint32_t word_count;
    uint64_t hash;
};

struct WidescreenUiItem {
    uint32_t style;
    int32_t x, w, y, h;
    int32_t anchor_x;
    uint32_t group;
    uint32_t src;
    uint16_t rank;
    int32_t box_y, box_h;
    uint8_t op;
    uint8_t full_area;
    uint8_t centred;
    uint8_t not_axis;
    int32_t anchor_y;
    uint32_t word_count;
    uint64_t hash;
};

struct WidescreenUiBox {
    int32_t style, x, w, y, h;
    int32_t anchor;
    int32_t group;
};

struct WidescreenUiDroppedItem {
    int32_t x, y, w, h;
    uint16_t rank;
    uint8_t op;
};

constexpr uint32_t kWsUiNodeCap = 8192;
constexpr uint32_t kWsUiItemCap = 2048;

// Reject counters, in order.
enum WsUiReject {
    kWsUiRejOpcode,
    kWsUiRejNotAxis,
    kWsUiRejDegenerate,
    kWsUiRejTooBig,
    kWsUiRejCap,
    kWsUiRejRank,
    kWsUiRejStale,
    kWsUiRejBackingPanels,
    kWsUiRejEnclosedParts,
    kWsUiRejCount
};

// The prepass state the transforms, diagnostics and checkpoints read.
struct WsUiPrepassView {
    const WidescreenUiItem *items;
    uint32_t item_count;
    uint32_t node_count;
    uint16_t rank;
    uint32_t generation;
    int dense;
    const uint32_t *reject;     // kWsUiRejCount
    const uint32_t *stale_why;  // reasons 1..5 at [0..4]
    uint32_t stale_addr;
    const WidescreenUiDroppedItem *dropped;
    uint32_t dropped_count;
};
WsUiPrepassView ws_ui_prepass_view();

// The rank of the walk in progress (0xFFFF none).
extern uint16_t gp0_ot_rank;
extern uint64_t ws_auto_ui_candidate_count, ws_auto_ui_transform_count;
extern int ws_shared_ui_copy;

void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
void gpu_set_gp0_linked_list_node(uint32_t node_addr, uint32_t word_count);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_prepass_linked_list(uint32_t start_addr);
void gpu_ws_validate_linked_list_header(uint32_t node_addr, uint32_t header_word);
void gpu_ws_validate_linked_list_node(uint32_t node_addr, uint32_t word_count);
const WidescreenUiPrepassNode *ws_ui_prepass_find_node(uint32_t key);
void ws_ui_group_assign(WidescreenUiBox *boxes, uint32_t count, int disp_w, int dense, int in_place);
int ws_ui_anchor_for_bounds(int x, int w, int disp_w);
int psx_ws_ui_groups_json(char *buf, int size);
// Empties the lists (the squash setter), and makes them stale for reason
// 1..5 with the key that did it.
void ws_ui_prepass_clear();
void ws_ui_prepass_stale(uint32_t reason, uint32_t key);
// Render-pass checkpoint of the items, nodes, counts, rank, dense flag and
// shared copy.
void ws_ui_pass_save();
void ws_ui_pass_restore();

// ---- Auto-UI transforms and screen tags (X-squash) ------------------------------------------

// Both split-screen halves drawn within the last 8 frames and the
// local-viewport gate passes.
int ws_split_recent_and_gated();
// The kept item of the packet now executing, or null.
const WidescreenUiItem *ws_auto_ui_item();
// 1 when the packet now executing is a kept, unchanged item marked centred
// (drawn once per split-screen half); counts nothing.
int ws_auto_ui_centred_packet();
void ws_auto_ui_transform_part(int x[3], int y[3]);
void ws_auto_ui_transform_quad(int x[4], int y[4]);
int ws_auto_ui_transform_rect(int *x, int *y, int *w, int *h);
// The new width of a fixed-size sprite, or 0 when it is left alone.
int ws_sprt_fixed_transform(int *x, int *y, int w, int *h);
const WidescreenPacketTag *ws_screen_tag();
void ws_screen_transform_quad(int x[4]);
// Squeezes x about anchor a by ws_xnum:ws_xden (halves away from zero), and
// a width (at least 1).
int ws_squeeze_x(int x, int a);
int ws_squeeze_w(int w);
