// Texture replacement: the calls through which the renderer interface tells
// the module which VRAM regions change and which textures draws read.
#pragma once

#include <cstdint>

#include "gpu/sw_uv_limits.h"

int gpu_hd_textures_active();
int gpu_hd_textures_dump_enabled();
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy();
void gpu_hd_textures_observe_draw(uint16_t texpage, int clut_x, int clut_y, const UvLimits* limits,
                                  uint32_t texture_window, int semi);
