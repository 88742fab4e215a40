// Inert stand-ins for texture-replacement services not built yet: with no
// residency blob a save state carries no residency and a load restores none.
// Weak: the real definition replaces each and deletes its line here.
#include "textures/gpu_hd_textures.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK int gpu_hd_textures_residency_save(uint8_t** out_blob, size_t* out_len)
{
    if (out_blob) *out_blob = nullptr;
    if (out_len) *out_len = 0;
    return 0;
}
KV_WEAK int gpu_hd_textures_residency_load(const uint8_t*, size_t) { return 0; }
