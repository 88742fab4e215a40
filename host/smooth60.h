// 60 FPS smoothing of the software present: a 30 fps cadence (each picture
// shown twice) becomes A, A, (A+B)/2, B, ... by showing a new picture that
// follows a repeat first as the average of the two. Scene cuts are not
// blended; guest timing is untouched.
#pragma once

#include <cstdint>
#include <vector>

extern int g_smooth_60fps;

struct Smooth60State {
    std::vector<uint32_t> prev;  // the last picture, before any blending
    uint64_t hash;
    uint32_t width, height;
    uint8_t valid;
    uint8_t repeated;
    uint8_t announced;
};
extern Smooth60State g_smooth_60_state;

// Called once per presented frame with the 0xAARRGGBB image about to be
// shown; may overwrite it with the blend. Not eligible (or smoothing off)
// drops the held picture.
void smooth_60_present(uint32_t *pixels, uint32_t width, uint32_t height, bool eligible);

// Forgets the held picture and the announcement, as at process start.
void smooth_60_reset();
