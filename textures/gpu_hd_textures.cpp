// Texture replacement is not built yet: the module is never configured, so
// it asks for no events and every notification is ignored.
#include "textures/gpu_hd_textures.h"

static uint16_t* s_vram = nullptr;

int gpu_hd_textures_active() { return 0; }
int gpu_hd_textures_dump_enabled() { return 0; }
void gpu_hd_textures_set_vram(uint16_t* vram) { s_vram = vram; }
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_track_upload(int, int, int, int) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy() {}
void gpu_hd_textures_observe_draw(uint16_t, int, int, const UvLimits*, uint32_t, int) {}
