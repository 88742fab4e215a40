// Per-frame diagnostics of the frontend: the present ring. Stand-ins in
// host/frontend_seams.cpp until it is built.
#pragma once

#include <cstdint>

// Records one present: mode 0 blank, 1 native 4:3, 2 native-wide,
// 3 canonical widescreen.
void present_ring_commit(int mode, uint32_t width, uint32_t height, uint32_t present_width);
// Rewrites the newest entry as a canonical frame whose native-wide present
// fell back to the 4:3 image.
void present_ring_mark_fallback(uint32_t present_width);
