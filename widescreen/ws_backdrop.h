// The scrolling backdrop in the widened picture: which GP0 packet belongs
// to the backdrop the renderers stretch, the per-frame score of how well the
// game's textured rectangles cover the extra columns (whose veto presents a
// frame at 4:3), the backdrop x sites and column-load values the game
// computes in its own code, and the ring that records those decisions.
#pragma once

#include <cstdint>

// ---- Membership -------------------------------------------------------------------------

// For the packet now executing: 0 not backdrop, 1 backdrop, 2 a textured
// edge polygon (only in the native-wide mode).
int psx_ws_prim_in_backdrop();
// Non-zero when the packet now executing carries a screen or sprite tag.
int psx_ws_prim_is_tagged();
// Backdrop phase mode of the renderers: the membership answer decides
// instead of the tag (1 at start).
extern int g_ws_bd_phase_mode;

void gpu_ws_set_nw_flat_backdrop(int on);
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int pct);
int gpu_ws_background_stretch_active();

// Debug selection of the membership answer (mode 0 off, 1..8) and the
// lowest and highest command address asked about in frame bdg_src_frame.
extern int g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi;
extern uint16_t g_dbg_clut;
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;

// ---- Reveal evaluation --------------------------------------------------------------------

struct WsBackdropCoverage {
    // Collection of the frame being drawn.
    uint32_t frame;
    int32_t active;
    int32_t dirty;
    int32_t disp_w;
    int32_t lines;
    int32_t extra;
    int32_t grid_x0;
    int32_t cols;
    int32_t row_h;
    int32_t rows;
    int32_t min_x;
    int32_t max_x;
    uint32_t rect_count;
    uint32_t col_rows[1024];
    // The last evaluation.
    uint32_t eval_frame;
    uint32_t rects;
    int32_t x[2];
    int32_t reveal;
    int32_t full;
    int32_t short_;
    uint32_t canon_pct;
    uint32_t left_pct, right_pct;
    int32_t had_short;
    int32_t veto;
    uint32_t last_short;
    uint32_t veto_frame;
    uint64_t evaluations;
    uint64_t short_frames;
};
extern WsBackdropCoverage ws_bdx;

// The GPU's per-packet step for a drawing packet (op 0x20..0x7F) in the
// native-wide mode: opens the frame's collection, closes it at the first
// polygon or line and collects textured rectangles at (x, y).
void ws_bdx_note_packet(uint32_t op, int32_t x, int32_t y);
void ws_bdx_evaluate();
// Clears the record (GPU reset and snapshot load).
void ws_bdx_reset();

// ---- Backdrop sites and column loads ---------------------------------------------------------

// Column-load mode: -2 adaptive, other negative whole-row, 0 off, positive
// a fixed distance in pixels.
extern int g_ws_bd_margin;
int psx_ws_set_backdrop_sites(const uint32_t *pcs, int count);
int gpu_ws_set_adaptive_backdrop_preload(int on);
// The decision ring as a JSON fragment (the caller adds the braces);
// returns its length.
int psx_ws_backdrop_ring_json(char *buffer, int size);
