// Upload-hash texture packs: a folder of PNG images named by the CRC-32 of
// the words a game uploaded into VRAM and the CRC-32 of the palette they
// are drawn with, with an optional Hashes.ini of labels. The pack follows
// the uploads it is told of, finds the replacement of a textured draw and
// decodes it on a worker thread of its own into a byte-budgeted cache.
//
// Plain functions over an opaque pack. Tracking, invalidation and matching
// carry no lock and run in GPU command order on one thread; decode
// requests, acquires and pixel releases may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textures/hd_texture_draw_query.h"

struct HdTexturePack;

struct HdTexturePackInfo {
    const char* root;
    const char* replacement_dir;
    uint64_t png_count;
    uint64_t replacements;
    uint64_t ambiguous;
    uint64_t hashes_ini_entries;
};

struct HdTextureEntryInfo {
    uint32_t upload_hash;
    uint32_t clut_hash;
    const char* path;
    const char* label;
};

struct HdTextureMatch {
    uint32_t upload_hash;
    uint32_t clut_hash;
    const char* path;
    const char* label;
    uint64_t upload_serial;
    uint16_t upload_width;
    uint16_t upload_height;
    uint16_t origin_x;
    uint16_t origin_y;
};

struct HdTexturePixels {
    const uint8_t* pixels;  // RGBA8
    uint32_t width;
    uint32_t height;
    uint32_t stride;  // width * 4
    void* handle;     // keeps the pixels alive until released
};

extern "C" {

// ---- opening and the key index

int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* err, size_t err_size);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out);
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t upload_hash);
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t upload_hash, uint32_t clut_hash,
                           HdTextureEntryInfo* out);

// ---- upload tracking and its state ("HDT1")

int hd_texture_pack_track_upload(HdTexturePack* pack, int x, int y, uint32_t width, uint32_t height,
                                 const uint16_t* words, size_t word_count, uint32_t* out_hash);
void hd_texture_pack_invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_data, size_t* out_size);
int hd_texture_pack_tracking_state_check(const void* data, size_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* data, size_t size);
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);
uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_words, uint16_t clut_x, uint16_t clut_y,
                              uint8_t depth);

// ---- matching and the decode cache

int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out);
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               size_t vram_words, HdTextureMatch* out);
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t upload_hash, uint32_t clut_hash);
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t upload_hash, uint32_t clut_hash,
                                    HdTexturePixels* out);
void hd_texture_pixels_release(HdTexturePixels* px);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, size_t bytes);

}  // extern "C"
