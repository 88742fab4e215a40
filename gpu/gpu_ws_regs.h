// GPU registers that the widescreen layer (widescreen/) reads directly: the
// display origin and its off flag, the drawing area and offset, the source
// address of the packet now executing and the texture-correction switch.
// Owned and written by gpu/gpu.cpp only.
#pragma once

#include <cstdint>

extern uint32_t display_area_x, display_area_y;
extern uint32_t display_disabled;
extern uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
extern int32_t draw_offset_x, draw_offset_y;
extern uint32_t gp0_cmd_source_addr;
// The assembled words of the packet now executing and their count.
extern uint32_t gp0_cmd_buf[16];
extern int32_t gp0_words_needed;
// Counts the packets executed (and poly-lines started): what the layer
// looks up about the packet now executing may be kept while it stays.
extern uint32_t gp0_packet_serial;
// The frame whose backdrop phase is tracked (-1 at load) and whether a
// Gouraud-shaded polygon has ended it.
extern uint32_t s_bg_phase_frame;
extern uint32_t s_bg_phase_over;
extern uint32_t s_texture_correction_enabled;
// The drawing mode (GP0 E1h and textured polygons): texture page x and y,
// semi-transparency, texel depth.
extern uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
// GP1(08h): PAL, vertical resolution and interlace, 24-bit depth.
extern uint32_t video_mode, vres, vertical_interlace, display_depth;
