// Texture replacement: the one texture-pack session and the calls through
// which the rest of the program reaches texture packs. The renderer
// interface tells it which VRAM regions change and which textures draws
// read; the OpenGL renderer asks it for replacement images; mods and the
// debug server open, reload and switch the session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/sw_uv_limits.h"

struct HdTextureImageOwner;

// A replacement image lent to a renderer until gpu_hd_textures_release_image.
struct GpuHdTextureImage {
    const uint8_t* pixels;  // RGBA8 rows, stride bytes apart; null when the renderer's cache holds it
    uint32_t width, height;
    int32_t stride;  // width * 4
    uint64_t key;         // identity of the content, for renderer caches
    uint64_t generation;  // session generation the image belongs to
    int32_t x, y, w, h;   // texel rectangle of the page the whole image stands for
    int32_t kind;         // 1 upload-hash, 2 name-keyed entry, 3 the same marked semi-transparent, 4 composition
    HdTextureImageOwner* owner;
};

// ---- session

int gpu_hd_textures_configure(const char* path, int replacements, int dump, char* error, size_t error_size);
int gpu_hd_textures_reload(char* error, size_t error_size);
void gpu_hd_textures_shutdown();
int gpu_hd_textures_active();
int gpu_hd_textures_replacements_enabled();
int gpu_hd_textures_dump_enabled();
void gpu_hd_textures_set_dump_enabled(int on);
void gpu_hd_textures_suppress_dumps(int on);
uint64_t gpu_hd_textures_generation();

// ---- VRAM

void gpu_hd_textures_bind_vram(uint16_t* vram);
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_reset_tracking();
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy();
void gpu_hd_textures_restage();

// ---- draws

void gpu_hd_textures_observe_draw(uint16_t texpage, int clut_x, int clut_y, const UvLimits* limits,
                                  uint32_t texture_window, int semi);
int gpu_hd_textures_acquire_gl_draw(uint16_t texpage, int clut_x, int clut_y, const UvLimits* limits,
                                    uint32_t texture_window, int semi, GpuHdTextureImage* image);
int gpu_hd_textures_acquire_draw(uint16_t texpage, int clut_x, int clut_y, const UvLimits* limits,
                                 uint32_t texture_window, int semi, GpuHdTextureImage* image);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
void gpu_hd_textures_note_applied();
void gpu_hd_textures_note_gl_cache(int evicted);

// Draw counters of the session (zeros without one), in order: draw_queries,
// matched_draws, ready_draws, applied_draws, composition_hits,
// composition_builds, composition_pixels, gl_uploads, gl_evictions.
void gpu_hd_textures_counters(uint64_t out[9]);
// Matched draws whose replacement image could not be decoded (0 without a
// session): such a draw keeps the game's own texture for good.
uint64_t gpu_hd_textures_undecodable_draws();

// ---- save states and diagnostics

// The texture-tracking blob a save state keeps beside its slot: "PHDR",
// version 3, the CRC-32 of the whole native VRAM, the upload-hash pack's
// upload-tracking state (with its identity) and the places of the uploads
// the name-keyed pack has replacements for, which a load tracks again from
// the restored VRAM, so a state loaded by another process draws them too.
// Saving needs a session with a pack, bound VRAM and something to keep; the
// blob comes from malloc and the caller frees it. Loading refuses (0,
// tracking untouched) a blob of another upload-hash pack, of other VRAM
// contents, or of another layout. A version-2 blob (the layout before the
// name-keyed places) loads as version 3 with none. The places a load tracks
// again are bounded by VRAM, not by the file: in the blob's order, inside
// VRAM, none inside one taken before it (copies included), at most 256 of
// them and 524,288 words together (what the session itself keeps); the
// rest are refused and counted in `places` when given.
struct GpuHdResidencyPlaces {
    uint64_t listed;    // places the blob holds
    uint64_t restored;  // tracked again (their words still have a replacement)
    uint64_t refused;   // duplicate, covered, outside VRAM or past the bound
};
int gpu_hd_textures_residency_save(uint8_t** out_blob, size_t* out_len);
int gpu_hd_textures_residency_load(const uint8_t* blob, size_t len, GpuHdResidencyPlaces* places = nullptr);

// What the debug server and mods report about the session. The texts stay
// valid until the session ends; without a session they are empty and every
// figure is 0.
struct GpuHdTextureDiag {
    const char* root;
    int32_t active;
    int32_t replacements;
    int32_t dump;    // dumping on and no failure latched
    int32_t format;  // 1 upload-hash pack, 2 name-keyed pack
    uint64_t draw_queries, matched_draws, ready_draws, applied_draws;
    uint64_t dumped_textures;
    uint64_t replacement_count;
    const char* diagnostic;  // the name-keyed pack's notes, then the last dump failure
    uint64_t pending_dump_sources;
    uint64_t composition_hits, composition_builds, composition_pixels;
    uint64_t gl_uploads, gl_evictions;
    uint64_t decoded_images, decode_evictions, decoded_bytes;
};
void gpu_hd_textures_get_diag(GpuHdTextureDiag* out);
