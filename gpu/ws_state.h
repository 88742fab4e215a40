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
