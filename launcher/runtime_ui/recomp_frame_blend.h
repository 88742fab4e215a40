// A two-frame blend for 32-bit frames in memory: each pixel becomes the
// average of the current frame and the previous one (all four bytes,
// rounding down), which softens effects that alternate between frames.
// Works in place on rows of `stride` bytes and keeps one packed copy of
// the previous frame. Every operation does nothing for a null state.
#pragma once

#include <cstddef>
#include <cstdint>

struct RecompFrameBlend;

RecompFrameBlend *recomp_frame_blend_create();
void recomp_frame_blend_destroy(RecompFrameBlend *state);
// The next frame is stored without blending.
void recomp_frame_blend_reset(RecompFrameBlend *state);
// Blends with the stored frame and stores this frame's unblended pixels;
// 1 when the frame was blended. A first frame or a new size is stored
// unchanged (0).
int recomp_frame_blend_apply(RecompFrameBlend *state, uint32_t *pixels, int width, int height, int stride);
// Blends against the stored frame without replacing it; 1 when blended.
int recomp_frame_blend_apply_holding(RecompFrameBlend *state, uint32_t *pixels, int width, int height, int stride);
