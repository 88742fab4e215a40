// Name-keyed texture packs: a root folder with replacements/ (images named
// by the texture name grammar, hashes of VRAM content in the name), dumps/
// (where drawn textures are written under the same grammar) and an
// optional config.yaml of settings and aliases.
//
// Plain functions over an opaque pack. Tracking, invalidation, matching
// and dump recording carry no lock and run in GPU command order on one
// thread; the decode cache may be asked from any thread. Each pack runs one
// worker thread of its own, started on first need, that writes dumps and
// decodes replacement images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textures/hd_texture_draw_query.h"

struct DuckTexturePack;

// What a texture name says.
struct DuckTextureKey {
    uint64_t hash;          // XXH3-64 of the source's VRAM words
    uint64_t palette_hash;  // XXH3-64 of palette words; 0 for C16
    uint16_t source_width;  // VRAM words, 1..1024
    uint16_t source_height; // rows, 1..512
    uint16_t x, y;          // texel column and line inside the source
    uint16_t w, h;          // texels and lines
    uint8_t kind;           // 0 texupload, 1 texpage
    uint8_t format;         // 0 P4, 1 P8, 2 C16
    uint8_t semi_transparent;
    uint8_t palette_min, palette_max;
};

struct DuckTexturePackInfo {
    const char* root;        // valid while the pack lives
    const char* diagnostic;  // valid until the next call
    uint64_t replacement_count;
    uint64_t ambiguous_count;
    uint64_t ignored_count;
    uint64_t dumped_textures;
    uint64_t pending_dump_sources;
    uint64_t pending_palette_records;
    uint64_t snapshot_bytes;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

// Settings of config.yaml: seven u16 fields, then eight one-byte flags.
struct DuckTexturePackConfig {
    uint16_t max_vram_write_splits;
    uint16_t max_vram_write_coalesce_width;
    uint16_t max_vram_write_coalesce_height;
    uint16_t dump_texture_width_threshold;
    uint16_t dump_texture_height_threshold;
    uint16_t dump_vram_write_width_threshold;
    uint16_t dump_vram_write_height_threshold;
    bool dump_texture_pages;
    bool dump_full_texture_pages;
    bool dump_texture_force_alpha_channel;
    bool dump_vram_write_force_alpha_channel;
    bool dump_c16_textures;
    bool reduce_palette_range;
    bool convert_copies_to_writes;
    bool replacement_scale_linear_filter;
};

// One matched replacement of a draw.
struct DuckTextureMatch {
    DuckTextureKey key;
    uint64_t entry_id;       // entry index + 1
    const char* path;        // borrowed from the pack
    int32_t origin_x, origin_y;
    uint16_t rect_w, rect_h;
    int32_t clip_x, clip_y;
    uint16_t clip_w, clip_h;
};

// A decoded replacement lent to the renderer; the pixels stay valid until
// the record is released.
struct DuckTexturePixels {
    const uint8_t* pixels;  // RGBA8
    uint32_t width;
    uint32_t height;
    int32_t stride;  // width * 4
    void* handle;
};

extern "C" {

// ---- opening, names and queries

int duck_texture_pack_create(const char* path, DuckTexturePack** out, char* error, size_t error_size);
void duck_texture_pack_destroy(DuckTexturePack* pack);
int duck_texture_parse_name(const char* name, DuckTextureKey* key);
int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size);
void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* info);
// The image file of entry entry_id (1 .. replacement_count), valid while the
// pack lives: 1 usable, 2 ambiguous, 0 no such entry (path null).
int duck_texture_pack_entry_path(const DuckTexturePack* pack, uint64_t entry_id, const char** path);
void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTexturePackConfig* config);
int duck_texture_pack_linear_filter(const DuckTexturePack* pack);
uint64_t duck_texture_pack_revision(const DuckTexturePack* pack);
void duck_texture_pack_reset_dump(DuckTexturePack* pack);
// Forgets a latched dump failure (the worker's and the finalisation's) and
// nothing else, so that dumping can be tried again with its history kept.
void duck_texture_pack_clear_dump_error(DuckTexturePack* pack);
// Clears the dumps folder of the temporary dump files that runs which died
// while writing left there (their process gone, untouched for ten minutes),
// in the project's form and in the ".png.partial-<pid>-<n>" form earlier
// runs used; a live process's are left alone.
void duck_texture_pack_sweep_dump_temporaries(DuckTexturePack* pack);

// ---- VRAM hashing and tracking

uint64_t duck_texture_hash_words_le(const uint16_t* words, uint64_t count);
uint64_t duck_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint16_t x, uint16_t y, uint16_t w,
                                uint16_t h);
int duck_texture_pack_track_upload(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                   const uint16_t* vram, uint64_t vram_words);
void duck_texture_pack_invalidate(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void duck_texture_pack_reset_tracking(DuckTexturePack* pack);
// 1 when the newest tracked upload (as joined) has an upload replacement;
// rect receives its x, y, w, h.
int duck_texture_pack_newest_upload_replaced(const DuckTexturePack* pack, uint16_t rect[4]);
// 1 when the rectangle's VRAM words, taken as one upload, have an upload
// replacement.
int duck_texture_pack_upload_replaced_at(const DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t w,
                                         uint16_t h, const uint16_t* vram, uint64_t vram_words);
// Tracks the rectangle again from VRAM as one upload (after a state load
// replaced VRAM), only when its words have an upload replacement; 1 when
// tracked.
int duck_texture_pack_retrack(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                              const uint16_t* vram, uint64_t vram_words);

// ---- VRAM-to-VRAM copies and tracking carried into a reopened pack

int duck_texture_pack_begin_copy(DuckTexturePack* pack, uint16_t src_x, uint16_t src_y, uint16_t dst_x,
                                 uint16_t dst_y, uint16_t w, uint16_t h, const uint16_t* vram, uint64_t vram_words);
int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, uint64_t vram_words);
int duck_texture_pack_copy_tracking(DuckTexturePack* dst, DuckTexturePack* src);

// ---- draw matching: 1 matches, 0 none, 2 ambiguous, -1 refused

int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                  DuckTextureMatch* out, uint64_t capacity, uint64_t* out_count);
int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                 DuckTextureMatch* out);
int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out);

// ---- decode cache

int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t entry_id);
int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t entry_id, DuckTexturePixels* out);
void duck_texture_pixels_release(DuckTexturePixels* px);
void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes);

// ---- dumps

int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi, char* buf,
                                size_t size);
int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* buf, size_t size);
int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* buf, size_t size);

}  // extern "C"
