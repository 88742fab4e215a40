// Shared between the widescreen layer's own files.
#pragma once

#include <cstdint>

// The frame test behind gpu_ws_present_native_43 and the body of
// gpu_ws_configure.
int ws_frame_present_43();
// gpu_ws_present_native_43 keeps its answer while the frame, the stamps and
// the veto it reads and this count stay the same; every setter of the mode,
// the scene predicates, the gameplay gate and the local viewport, and
// every reset of the frame-decision state, counts one up.
inline uint32_t ws_decision_generation = 0;
inline void ws_frame_decision_changed() { ++ws_decision_generation; }
// The frame test's first stage: this frame is game play that may widen.
int ws_frame_game_mode();
void ws_configure_mode(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt, int32_t mode);
// Both split halves seen within 8 frames (ws_split_recent_and_gated, in
// ws_hud.h, with the local-viewport gate); each of the two alone.
int ws_split_halves_recent();
int ws_split_gate_passes();
// The split-screen extra e (> 1 when the split layout holds, with the
// display checks; else 0), and the half width through *half.
int64_t ws_split_extra(int *half);
// Backdrop membership settings (0 or 1): everything before the frame's
// first Gouraud polygon is backdrop; textured polygons are edge backdrop.
extern int ws_nw_phase_backdrop;
extern int ws_nw_textured_edges;
// Backdrop x sites are configured (the interpreter must ask), and the
// marks of their pages (site_pages.h).
int ws_backdrop_sites_configured();
void ws_backdrop_sites_mark_pages();
