// Primitive tags: mods and compiled overlay code mark packets of the
// ordering table being built (HUD, world, backdrop, screen masks, reveal
// and repeat rectangles, tiled strips) and the GPU looks the packet it is
// executing up in those marks. A tag is filed under the packet key of a
// guest address (psx_gpu_packet_key), honoured in the frame it was made and
// the two after it, and most tags also carry a hash of the packet's command
// words so that a changed packet at the same address is not taken for the
// tagged one. Every refused call stores nothing.
#pragma once

#include <cstdint>

struct CPUState;

struct WidescreenPacketTag {
    uint32_t key;
    uint32_t stamp;
    int32_t anchor_x;
    int32_t period;
    int32_t tile_width;
    uint32_t hashed;
    uint32_t word_count;
    uint64_t hash;
    int32_t stretch_x0, stretch_x1;
    int32_t stretch_anchor0, stretch_anchor1;
};

struct WidescreenContentTag {
    uint32_t key;
    uint32_t stamp;
    int8_t anchor;
    uint8_t used;
    uint32_t word_count;
    uint64_t hash;
};

struct WidescreenRepeatRectTag {
    uint32_t key;
    uint32_t stamp;
    uint32_t period;
    uint8_t used;
    uint32_t word_count;
    uint64_t hash;
};

struct WidescreenRadialMaskTag {
    uint32_t key;
    uint32_t stamp;
    uint8_t used;
    uint32_t word_count;
    uint64_t hash;
    float scale;
};

struct WidescreenPrimitiveRole {
    uint32_t key;
    uint32_t stamp;
    int8_t hud_side;
    uint8_t world;
};

struct WidescreenTagStats {
    uint64_t tag_calls;
    uint64_t tag_rejected;
    uint64_t hit;
    uint64_t stale;
    uint64_t guard_mismatch;
    uint32_t last_tag_frame;
    uint32_t last_hit_frame;
};

// FNV-1a-64 over the words' bytes (least significant first), then the word
// count.
uint64_t ws_packet_hash(const uint32_t *words, uint32_t n);
// ws_packet_hash of the words of the packet now executing (at most 16).
uint64_t ws_current_packet_hash();
// The command words of the packet at command_addr (at most 12), read from
// RAM or the mod GPU-DMA arena; 0 when unreadable, not a drawing command or
// a poly-line.
int ws_hud_command_words(uint32_t command_addr, uint32_t words[12], uint32_t *count);

// ---- Tagging (node addresses: the packet's header word) ------------------------------------

void gpu_ws_tag_screen_prim(uint32_t node_addr, int32_t anchor_x);
void gpu_ws_tag_stretched_prim(uint32_t node_addr, int32_t x0, int32_t x1, int32_t anchor0, int32_t anchor1);
void gpu_ws_tag_tiled_strip(uint32_t node_addr, int32_t anchor_x, int32_t period, int32_t tile_width);
// Overlay hook: tags the packet in guest register a0 with the sprite anchor
// read from the configured anchor address.
void psx_ws_sprite_tag(CPUState *cpu);
void gpu_ws_tag_hud_prim(uint32_t node_addr, int32_t side);
void gpu_ws_tag_background_prim(uint32_t node_addr);
void gpu_ws_tag_black_reveal_rect(uint32_t node_addr);
void gpu_ws_tag_repeat_rect(uint32_t node_addr, int32_t period);
void gpu_ws_tag_screen_mask_quad(uint32_t node_addr);
void gpu_ws_tag_radial_screen_mask_quad(uint32_t node_addr, float scale);
void gpu_ws_tag_hud_primitive(uint32_t node_addr, int32_t side);
void gpu_ws_tag_world_primitive(uint32_t node_addr, int32_t flag);

// ---- Queries about the packet now executing ------------------------------------------------

int psx_ws_prim_is_tagged();
// The screen tag of the packet whose node is node_addr: hashed, fresh and
// matching the packet now executing; null when none.
const WidescreenPacketTag *ws_screen_tag_lookup(uint32_t node_addr);
int ws_tagged_anchor(int *anchor_x);
int ws_explicit_hud_anchor(int *anchor);
// The fresh role of the packet whose node is node_addr (key 0 finds none).
const WidescreenPrimitiveRole *ws_primitive_role(uint32_t node_addr);
// The current packet's fresh role (node = command address - 4), or null;
// and whether it is a world role (native-wide wide vertices).
const WidescreenPrimitiveRole *ws_packet_role();
int ws_packet_world_role();
// Content-tag tests of the current packet: reveal-clear, screen-mask,
// radial (scale out) and repeat (period out) tables.
int ws_reveal_clear_tagged();
int ws_screen_mask_tagged();
int ws_radial_mask_tagged(float *scale);
int ws_repeat_rect_tagged(uint32_t *period);
// The background-table lookup of backdrop membership, counted in the
// background statistics: 1 on a fresh, unchanged tag of the current packet.
int ws_background_tag_hit();
// Background tags stored at all, and the frame of the last one.
int ws_background_tags_in_use();
uint32_t ws_background_tag_last_frame();

void gpu_ws_get_tag_stats(WidescreenTagStats *hud, WidescreenTagStats *background);
// Publishes the backdrop-match counts of the frame and zeroes them (once per
// present).
void psx_ws_dbg_gate_frame_snapshot();
extern uint32_t s_dbg_match_n, s_dbg_match_tagged;
extern uint32_t g_dbg_match_n, g_dbg_match_tagged;
void ws_bg_phase_note(uint32_t command);

// Empties the HUD-anchor, background, reveal-clear, screen-mask, radial-mask
// and repeat-rectangle tables (a GPU reset or a state load); the screen tags
// and the primitive roles stay.
void ws_tags_clear_content();
// Test seam: every table empty, screen tags and roles included.
void ws_tags_reset_for_tests();
// Render-pass checkpoint of the tag tables and their bookkeeping.
void ws_tags_pass_save();
void ws_tags_pass_restore();
