// Primitive tags: the eight tag tables, the packet hash, the tagging calls
// with their refusals, eviction, role merging, the lookups the GPU makes
// while a packet executes and the tagging statistics.
#include "widescreen/ws_tags.h"

#include <cmath>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_ws_regs.h"
#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "machine/memory.h"
#include "machine/mod_arena.h"
#include "runtime/psx_cpu_state.h"

namespace {

// Stores marks for GPU packets in fixed-size hash tables and answers, while a packet executes,
// whether it carries one. A tagging call checks its arguments, picks a slot through store_slot and
// stamps it with the current frame. A lookup builds the key from gp0_cmd_source_addr, probes the
// same run of slots and wants a fresh stamp; hashed entries must also match the words in
// gp0_cmd_buf. Hashed screen tags and roles are filed under the node address, content tags under
// the command address 4 bytes later, so each store and its lookup must agree. s_pass holds one
// checkpoint of s_t.
constexpr uint32_t kBig = 4096, kSmall = 256;

inline uint32_t frame_u32() { return (uint32_t)s_frame_count; }
// Unsigned subtraction makes a stamp ahead of the current frame wrap to a huge distance, so it
// counts as stale. At frame 100 the stamps 98, 99 and 100 are fresh, while 97 and 101 are not.
inline bool fresh(uint32_t stamp) { return frame_u32() - stamp <= 2u; }

// The newest stamp ever stored in a table: when it is more than 2 frames
// behind the current frame (and not ahead of it), no entry can be fresh and
// the lookup is skipped.
struct StampBound {
    uint32_t newest;
    // Zero until the first note(), so that an untouched table is told apart from one stamped at
    // frame 0.
    uint32_t any;
    void note(uint32_t stamp)
    {
        if (!any || stamp > newest)
            newest = stamp;
        any = 1;
    }
    bool none_fresh() const
    {
        // The f >= 2 test keeps f - 2 from wrapping in the first two frames. A true result is
        // certain; a false one only means that the probe has to be made.
        const uint32_t f = frame_u32();
        return !any || (f >= 2u && newest < f - 2u);
    }
};

// Everything a render-pass checkpoint has to carry sits in this one struct, which is copied and
// cleared bytewise with memcpy and memset. Members must therefore stay plain data, for which all
// zero bytes mean empty.
struct Tables {
    WidescreenPacketTag tags[kBig];
    WidescreenContentTag hud[kBig];
    WidescreenContentTag background[kBig];
    WidescreenContentTag reveal[kBig];
    WidescreenContentTag mask[kBig];
    WidescreenRadialMaskTag radial[kSmall];
    WidescreenRepeatRectTag repeat[kSmall];
    WidescreenPrimitiveRole roles[kBig];
    StampBound tags_bound, roles_bound;
    int background_used;
    uint32_t background_frame;
    // This and the two bg_phase fields below mirror globals kept elsewhere. They are filled by
    // ws_tags_pass_save and read by ws_tags_pass_restore; between those calls the globals hold the
    // current values.
    uint32_t last_tag_stamp;
    uint32_t bg_phase_frame;
    uint32_t bg_phase_over;
};

Tables s_t;
Tables s_pass;

WidescreenTagStats s_hud_stats, s_bg_stats;
// Counts role stores and table restores (what a kept role lookup checks).
uint32_t s_roles_gen = 0;

// Tables whose empty slot is key 0 and those with a used flag.
template <class T> bool empty_slot(const T &e) { return e.used == 0; }
// Screen tags and roles have no used flag, so key 0 cannot be stored in their tables;
// tag_screen_packet, psx_ws_sprite_tag and role_target refuse it.
template <> bool empty_slot(const WidescreenPacketTag &e) { return e.key == 0; }
template <> bool empty_slot(const WidescreenPrimitiveRole &e) { return e.key == 0; }

// The slot a store of key writes: the first empty slot or the key's own in
// the probe run, else the last stale one after the home slot, else home.
template <class T> T &store_slot(T *table, uint32_t n, uint32_t probes, uint32_t key)
{
    // Word-aligned keys differ from bit 2 up, so neighbouring words land in neighbouring slots.
    // For key 0x1000 and 4096 slots the home is 0x400.
    const uint32_t h = (key >> 2) % n;
    for (uint32_t i = 0; i < probes; ++i) {
        T &e = table[(h + i) % n];
        // Single slots are not emptied again, only whole tables, so a key's own entry cannot lie
        // behind an empty slot and stopping at the first empty one creates no duplicate.
        if (empty_slot(e) || e.key == key)
            return e;
    }
    // Reached when the whole run holds other keys. If every slot after home is fresh, the home
    // entry is overwritten even when it is fresh too, so a crowded run loses a live tag rather
    // than refusing the new one.
    uint32_t victim = h;
    for (uint32_t i = 1; i < probes; ++i)
        if (!fresh(table[(h + i) % n].stamp))
            victim = (h + i) % n;
    return table[victim];
}

// The first used slot holding key among the 8 from its home slot.
template <class T> T *content_find(T *table, uint32_t n, uint32_t key)
{
    // The 8 probes must equal the count store_content hands to store_slot; with fewer here,
    // entries stored further along the run would not be found.
    const uint32_t h = (key >> 2) % n;
    for (uint32_t i = 0; i < 8; ++i) {
        T &e = table[(h + i) % n];
        if (e.used && e.key == key)
            return &e;
    }
    return nullptr;
}

// Besides misaligned nodes this refuses 0xFFFFFFFC, where node_addr + 4 would wrap around to
// address 0.
bool node_ok(uint32_t node_addr) { return (node_addr & 3u) == 0 && node_addr != 0xFFFFFFFCu; }

bool widening_configured()
{
    // The first half asks whether the configured aspect is wider than 4:3 by cross-multiplying, in
    // 64 bits so the products cannot overflow: 16:9 gives 48 > 36, while 4:3 gives 12 > 12 and
    // fails. The second half accepts any horizontal scale other than 1, whatever the mode.
    return (ws_mode == 2 && (int64_t)ws_cfg_num * 3 > (int64_t)ws_cfg_den * 4) || ws_xnum != ws_xden;
}
bool native_wide_configured() { return ws_mode == 2 && (int64_t)ws_cfg_num * 3 > (int64_t)ws_cfg_den * 4; }

uint64_t current_hash() { return ws_current_packet_hash(); }

// A content tag of node_addr's packet words, filed under the command
// address; returns the stored entry or null when the words are unreadable.
template <class T> T *store_content(T *table, uint32_t n, uint32_t node_addr, uint32_t *words, uint32_t *count)
{
    if (!node_ok(node_addr) || !ws_hud_command_words(node_addr + 4u, words, count))
        return nullptr;
    const uint32_t key = psx_gpu_packet_key(node_addr + 4u);
    // Fills the fields that the content tables share. The slot may still hold another packet's
    // anchor or period, so the caller has to set its own payload field on the returned entry.
    T &e = store_slot(table, n, 8, key);
    e.key = key;
    e.stamp = frame_u32();
    e.used = 1;
    e.word_count = *count;
    e.hash = ws_packet_hash(words, *count);
    return &e;
}

// The content test of the current packet against one table (Algorithm 8):
// the first used slot with the command address's key decides.
template <class T> T *content_match(T *table, uint32_t n, uint32_t want_words)
{
    const uint32_t s = gp0_cmd_source_addr;
    if (s == 0xFFFFFFFFu)
        return nullptr;
    const uint32_t key = psx_gpu_packet_key(s);
    if (key == 0)
        return nullptr;
    T *e = content_find(table, n, key);
    // want_words is compared with the stored count, whereas current_hash() covers gp0_words_needed
    // words. As the hash mixes in its length, a packet of another length fails here as well.
    if (!e || !fresh(e->stamp) || e->word_count != want_words || e->hash != current_hash())
        return nullptr;
    return e;
}

WidescreenPacketTag *tag_screen_packet(uint32_t node_addr, int32_t anchor_x, int32_t period, int32_t tile_width)
{
    uint32_t words[12], count = 0;
    // ws_hud_command_words runs before a slot is chosen, so an unreadable or non-drawing packet
    // evicts nothing.
    if (ws_mode == 0 || !node_ok(node_addr) || !ws_hud_command_words(node_addr + 4u, words, &count))
        return nullptr;
    const uint32_t key = psx_gpu_packet_key(node_addr);
    if (key == 0)
        return nullptr;
    WidescreenPacketTag &e = store_slot(s_t.tags, kBig, 8, key);
    s_t.tags_bound.note(frame_u32());
    // The whole entry is replaced, which also zeroes the four stretch fields left by an earlier
    // tag in this slot. gpu_ws_tag_stretched_prim fills them afterwards through the returned
    // pointer.
    e = WidescreenPacketTag{key, frame_u32(), anchor_x, period, tile_width, 1, count, ws_packet_hash(words, count),
                            0, 0, 0, 0};
    return &e;
}

// Claims the role slot of a packet for both role calls. keep_other is set when the same packet
// already got a role in this frame, in which case the caller leaves the other role field alone, so
// that HUD side and world flag can be combined in either order.
WidescreenPrimitiveRole *role_target(uint32_t node_addr, bool *keep_other)
{
    const uint32_t key = psx_gpu_packet_key(node_addr);
    if (key == 0)
        return nullptr;
    WidescreenPrimitiveRole &e = store_slot(s_t.roles, kBig, 4, key);
    s_t.roles_bound.note(frame_u32());
    // The store may overwrite the very slot that ws_packet_role has kept a pointer to, so the
    // counter moves on each claim.
    ++s_roles_gen;
    *keep_other = e.key == key && e.stamp == frame_u32();
    // Key and stamp are written only after keep_other has been worked out from their old values.
    e.key = key;
    e.stamp = frame_u32();
    return &e;
}

int8_t sign_of(int32_t v) { return (int8_t)(v < 0 ? -1 : (v > 0 ? 1 : 0)); }

}  // namespace

uint32_t s_dbg_match_n = 0, s_dbg_match_tagged = 0;
uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;

// Hashes the executing packet's words once and reuses the result, since several tables may be
// asked about the same packet. The length is part of the test because gp0_words_needed can change
// under one serial.
uint64_t ws_current_packet_hash()
{
    // Kept for the packet now executing: its words stay while it does.
    static uint32_t kept_serial = 0xFFFFFFFFu, kept_n = 0xFFFFFFFFu;
    static uint64_t kept = 0;
    const int32_t w = gp0_words_needed;
    const uint32_t n = (uint32_t)(w < 0 ? 0 : (w > 16 ? 16 : w));
    if (kept_serial != gp0_packet_serial || kept_n != n) {
        kept = ws_packet_hash(gp0_cmd_buf, n);
        kept_serial = gp0_packet_serial;
        kept_n = n;
    }
    return kept;
}

// Bytes are taken by shifting rather than from memory, so the result does not depend on the host's
// byte order. The final step with n makes the length count as well; with n = 0 the words pointer
// is not read.
uint64_t ws_packet_hash(const uint32_t *words, uint32_t n)
{
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b)
            h = (h ^ ((words[i] >> (8 * b)) & 0xFFu)) * 0x100000001B3ull;
    return (h ^ (uint64_t)n) * 0x100000001B3ull;
}

int ws_hud_command_words(uint32_t command_addr, uint32_t words[12], uint32_t *count)
{
    // The mask strips the segment bits, so 0x80012340 and 0x00012340 name the same RAM word.
    // Subtracting from the RAM size instead of adding to phys keeps the comparison free of
    // overflow.
    const uint32_t phys = command_addr & 0x1FFFFFFFu;
    if (phys > g_psx_ram_size - 4u && !psx_mod_gpu_dma_memory_contains(command_addr, 4))
        return 0;
    const uint32_t first = psx_read_word(command_addr);
    const uint32_t op = first >> 24;
    if (op < 0x20 || op > 0x7F)
        return 0;
    // The length follows from the opcode, so the first word has to be readable before the extent
    // of the packet is known. The limit of 12 is the size of the caller's array.
    const int n = gp0_command_word_count((uint8_t)op);
    if (n < 1 || n > 12)
        return 0;
    // Second range check, now for all n words: a 5-word packet whose first word is the last one in
    // RAM passes the first check and is refused here. On every refusal the caller's count is left
    // unchanged.
    if (phys > g_psx_ram_size - 4u * (uint32_t)n && !psx_mod_gpu_dma_memory_contains(command_addr, 4u * (uint32_t)n))
        return 0;
    words[0] = first;
    for (int i = 1; i < n; ++i)
        words[i] = psx_read_word(command_addr + 4u * (uint32_t)i);
    *count = (uint32_t)n;
    return 1;
}

void gpu_ws_tag_screen_prim(uint32_t node_addr, int32_t anchor_x) { tag_screen_packet(node_addr, anchor_x, 0, 0); }

void gpu_ws_tag_stretched_prim(uint32_t node_addr, int32_t x0, int32_t x1, int32_t anchor0, int32_t anchor1)
{
    // Refused before anything is stored, so an existing tag survives a bad span. Every stored
    // stretch has x1 > x0, and the 0, 0 pair of a plain screen tag means no stretch.
    if (x1 <= x0)
        return;
    WidescreenPacketTag *e = tag_screen_packet(node_addr, anchor0, 0, 0);
    if (!e)
        return;
    e->stretch_x0 = x0;
    e->stretch_x1 = x1;
    e->stretch_anchor0 = anchor0;
    e->stretch_anchor1 = anchor1;
}

void gpu_ws_tag_tiled_strip(uint32_t node_addr, int32_t anchor_x, int32_t period, int32_t tile_width)
{
    // With tile_width at least 1 and period at least tile_width, a stored strip has a non-zero
    // period, which sets it apart from the plain tags that pass 0.
    if (tile_width < 1 || tile_width > 256 || period < tile_width || period > 4096)
        return;
    tag_screen_packet(node_addr, anchor_x, period, tile_width);
}

// Files an unhashed tag: the packet's words are not read, so only key and age identify it later.
// tags_test accepts such an entry, ws_screen_tag_lookup does not.
void psx_ws_sprite_tag(CPUState *cpu)
{
    if (ws_mode == 0 || ws_anchor_addr == 0 || !cpu)
        return;
    const uint32_t key = psx_gpu_packet_key(cpu->gpr[4]);
    if (key == 0)
        return;
    // The read goes through the CPU state's own memory callback when there is one, otherwise
    // straight to psx_read_word.
    const uint32_t raw = cpu->mem.mem_read32 ? cpu->mem.mem_read32(ws_anchor_addr) : psx_read_word(ws_anchor_addr);
    WidescreenPacketTag &e = store_slot(s_t.tags, kBig, 8, key);
    s_t.tags_bound.note(frame_u32());
    e.key = key;
    e.stamp = frame_u32();
    // Only the low half of the word is the anchor, and it is signed: 0x1234FFF0 yields -16.
    e.anchor_x = (int16_t)(raw & 0xFFFFu);
    e.period = e.tile_width = 0;
    e.hashed = e.word_count = 0;
    e.hash = 0;
    ws_last_tag_stamp = frame_u32();
}

void gpu_ws_tag_hud_prim(uint32_t node_addr, int32_t side)
{
    ++s_hud_stats.tag_calls;
    uint32_t words[12], count = 0;
    // Each call counts in tag_calls, and those that store nothing also in tag_rejected, whether
    // the configuration or the packet was the cause.
    WidescreenContentTag *e = widening_configured() ? store_content(s_t.hud, kBig, node_addr, words, &count) : nullptr;
    if (!e) {
        ++s_hud_stats.tag_rejected;
        return;
    }
    e->anchor = sign_of(side);
    s_hud_stats.last_tag_frame = frame_u32();
}

void gpu_ws_tag_background_prim(uint32_t node_addr)
{
    ++s_bg_stats.tag_calls;
    uint32_t words[12], count = 0;
    WidescreenContentTag *e = nullptr;
    if (native_wide_configured() && node_ok(node_addr) && ws_hud_command_words(node_addr + 4u, words, &count)) {
        const uint32_t op = words[0] >> 24;
        // Polygons only, and bit 1 of the opcode, semi-transparency, must be clear: 0x2C passes,
        // 0x2E is rejected. Lines and rectangles are rejected too.
        if (op >= 0x20 && op <= 0x3F && (op & 2) == 0)
            e = store_content(s_t.background, kBig, node_addr, words, &count);
    }
    if (!e) {
        ++s_bg_stats.tag_rejected;
        return;
    }
    e->anchor = 0;
    s_bg_stats.last_tag_frame = frame_u32();
    // This flag stays set once a background tag has been stored, however old that tag gets, until
    // the content tables are cleared or another table state is restored.
    s_t.background_used = 1;
    s_t.background_frame = frame_u32();
}

static bool opaque_variable_textured_rect(uint32_t node_addr, uint32_t *words, uint32_t *count)
{
    if (!node_ok(node_addr) || !ws_hud_command_words(node_addr + 4u, words, count))
        return false;
    const uint32_t op = words[0] >> 24;
    // On the PlayStation GPU these are the opaque textured rectangles with a size word, with and
    // without colour modulation. Both take 4 words, so words[3] holds the size.
    return op == 0x64 || op == 0x65;
}

void gpu_ws_tag_black_reveal_rect(uint32_t node_addr)
{
    uint32_t words[12], count = 0;
    if (!native_wide_configured() || !opaque_variable_textured_rect(node_addr, words, &count))
        return;
    if (WidescreenContentTag *e = store_content(s_t.reveal, kBig, node_addr, words, &count))
        e->anchor = 0;
}

void gpu_ws_tag_repeat_rect(uint32_t node_addr, int32_t period)
{
    uint32_t words[12], count = 0;
    if (!native_wide_configured() || period < 1 || period > 4096 ||
        !opaque_variable_textured_rect(node_addr, words, &count))
        return;
    const uint32_t w = words[3] & 0xFFFFu, h = words[3] >> 16;
    // The low byte of words[2] is the left texture coordinate. The sum must stay within the 256
    // texels of a page, so that the source does not wrap: u = 200 allows w = 56 but not 57.
    if (w < 1 || w > 256 || h < 1 || h > 511 || (words[2] & 0xFFu) + w > 256)
        return;
    if (WidescreenRepeatRectTag *e = store_content(s_t.repeat, kSmall, node_addr, words, &count))
        e->period = (uint32_t)period;
}

void gpu_ws_tag_screen_mask_quad(uint32_t node_addr)
{
    uint32_t words[12], count = 0;
    if (!native_wide_configured() || !node_ok(node_addr) || !ws_hud_command_words(node_addr + 4u, words, &count))
        return;
    // The mask ignores bit 1 of the opcode, so the flat untextured quad is accepted both opaque
    // (0x28) and semi-transparent (0x2A). ws_screen_mask_tagged relies on the count of 5.
    if (count != 5 || (words[0] & 0xFD000000u) != 0x28000000u)
        return;
    if (WidescreenContentTag *e = store_content(s_t.mask, kBig, node_addr, words, &count))
        e->anchor = 0;
}

void gpu_ws_tag_radial_screen_mask_quad(uint32_t node_addr, float scale)
{
    uint32_t words[12], count = 0;
    // The finiteness test is needed in addition to the range, because a NaN compares false against
    // both bounds and would pass them.
    if (!native_wide_configured() || !std::isfinite(scale) || scale < 1.0f || scale > 64.0f || !node_ok(node_addr) ||
        !ws_hud_command_words(node_addr + 4u, words, &count))
        return;
    const uint32_t op = (words[0] >> 24) & 0xFDu;
    // Accepts a flat quad of 5 words or a gouraud quad of 8, each with or without
    // semi-transparency. With two lengths possible, the lookup passes gp0_words_needed instead of
    // a fixed count.
    if (!((count == 5 && op == 0x28) || (count == 8 && op == 0x38)))
        return;
    const uint32_t key = psx_gpu_packet_key(node_addr + 4u);
    WidescreenRadialMaskTag &e = store_slot(s_t.radial, kSmall, 8, key);
    e = WidescreenRadialMaskTag{};
    e.key = key;
    e.stamp = frame_u32();
    e.used = 1;
    e.word_count = count;
    e.hash = ws_packet_hash(words, count);
    e.scale = scale;
}

// Roles are stored without reading the packet, so there is no hash: until the stamp ages out, any
// packet at this node address takes the role.
void gpu_ws_tag_hud_primitive(uint32_t node_addr, int32_t side)
{
    bool keep = false;
    WidescreenPrimitiveRole *e = role_target(node_addr, &keep);
    if (!e)
        return;
    // The slot may come from an older frame or another packet, so the world flag is dropped unless
    // it was set for this packet in this frame.
    if (!keep)
        e->world = 0;
    e->hud_side = sign_of(side);
}

void gpu_ws_tag_world_primitive(uint32_t node_addr, int32_t flag)
{
    bool keep = false;
    WidescreenPrimitiveRole *e = role_target(node_addr, &keep);
    if (!e)
        return;
    if (!keep)
        e->hud_side = 0;
    e->world = flag != 0 ? 1 : 0;
}

// Looks for a tag under the node address first and under the command address itself second. An
// unhashed entry counts in both passes; a hashed one only in the first, only in mode 1, and only
// if length and hash match. A failing entry does not end the search.
static int tags_test(int *anchor_x)
{
    if (s_t.tags_bound.none_fresh())
        return 0;
    const uint32_t s = gp0_cmd_source_addr;
    for (int pass = 1; pass <= 2; ++pass) {
        const uint32_t key = psx_gpu_packet_key(pass == 1 ? s - 4u : s);
        if (key == 0)
            continue;
        const uint32_t h = (key >> 2) % kBig;
        for (uint32_t i = 0; i < 8; ++i) {
            const WidescreenPacketTag &e = s_t.tags[(h + i) % kBig];
            if (e.key != key || !fresh(e.stamp))
                continue;
            const bool counts = e.hashed == 0 || (pass == 1 && ws_mode == 1 &&
                                                  (uint32_t)gp0_words_needed == e.word_count &&
                                                  current_hash() == e.hash);
            if (counts) {
                if (anchor_x)
                    *anchor_x = e.anchor_x;
                return 1;
            }
        }
    }
    return 0;
}

int psx_ws_prim_is_tagged()
{
    if (ws_mode == 0 || gp0_cmd_source_addr == 0xFFFFFFFFu)
        return 0;
    return tags_test(nullptr);
}

int ws_tagged_anchor(int *anchor_x) { return tags_test(anchor_x); }

// Returns a pointer into the live table, so the next tagging call may overwrite what it points to.
// Unlike tags_test it has no mode condition and skips unhashed entries.
const WidescreenPacketTag *ws_screen_tag_lookup(uint32_t node_addr)
{
    if (s_t.tags_bound.none_fresh())
        return nullptr;
    const uint32_t key = psx_gpu_packet_key(node_addr);
    if (key == 0)
        return nullptr;
    const uint32_t h = (key >> 2) % kBig;
    for (uint32_t i = 0; i < 8; ++i) {
        const WidescreenPacketTag &e = s_t.tags[(h + i) % kBig];
        if (e.key == key && e.hashed == 1 && fresh(e.stamp) && e.word_count == (uint32_t)gp0_words_needed &&
            e.hash == current_hash())
            return &e;
    }
    return nullptr;
}

int ws_explicit_hud_anchor(int *anchor)
{
    const uint32_t s = gp0_cmd_source_addr;
    if (s == 0xFFFFFFFFu || gp0_words_needed < 1 || gp0_words_needed > 12 || (s & 3u) != 0)
        return 0;
    const uint32_t phys = s & 0x1FFFFFFFu;
    if (phys >= g_psx_ram_size && !psx_mod_gpu_dma_memory_contains(phys, 4))
        return 0;
    WidescreenContentTag *e = content_find(s_t.hud, kBig, psx_gpu_packet_key(phys));
    if (!e)
        return 0;
    // Age is judged before content, so an old tag on a changed packet counts as stale and not as a
    // guard mismatch.
    if (!fresh(e->stamp)) {
        ++s_hud_stats.stale;
        return 0;
    }
    if (e->word_count != (uint32_t)gp0_words_needed || e->hash != current_hash()) {
        ++s_hud_stats.guard_mismatch;
        return 0;
    }
    ++s_hud_stats.hit;
    s_hud_stats.last_hit_frame = frame_u32();
    if (anchor)
        *anchor = e->anchor;
    return 1;
}

const WidescreenPrimitiveRole *ws_primitive_role(uint32_t node_addr)
{
    if (s_t.roles_bound.none_fresh())
        return nullptr;
    const uint32_t key = psx_gpu_packet_key(node_addr);
    if (key == 0)
        return nullptr;
    const uint32_t h = (key >> 2) % kBig;
    // Four probes, as in role_target. Both numbers have to change together, or roles stored
    // further along the run are missed.
    for (uint32_t i = 0; i < 4; ++i) {
        const WidescreenPrimitiveRole &e = s_t.roles[(h + i) % kBig];
        if (e.key == key && fresh(e.stamp))
            return &e;
    }
    return nullptr;
}

const WidescreenPrimitiveRole *ws_packet_role()
{
    // Kept for the packet now executing while no role is stored, the frame
    // and its source stay.
    static uint32_t kept_serial = 0xFFFFFFFFu, kept_src, kept_frame, kept_gen;
    static const WidescreenPrimitiveRole *kept;
    const uint32_t s = gp0_cmd_source_addr;
    // The frame is compared because a role can go stale while the packet stays the same, and the
    // generation because a table slot can be rewritten. A null result is kept in the same way.
    if (kept_serial == gp0_packet_serial && kept_src == s && kept_frame == frame_u32() && kept_gen == s_roles_gen)
        return kept;
    kept = s == 0xFFFFFFFFu ? nullptr : ws_primitive_role(s - 4u);
    kept_serial = gp0_packet_serial;
    kept_src = s;
    kept_frame = frame_u32();
    kept_gen = s_roles_gen;
    return kept;
}

int ws_packet_world_role()
{
    const WidescreenPrimitiveRole *r = ws_packet_role();
    return r && r->world ? 1 : 0;
}

// The physical command address keys the reveal, repeat and background
// lookups, for word-aligned addresses in RAM only.
static uint32_t ram_command_key()
{
    const uint32_t s = gp0_cmd_source_addr;
    if (s == 0xFFFFFFFFu || (s & 3u) != 0)
        return 0;
    const uint32_t phys = s & 0x1FFFFFFFu;
    return phys < g_psx_ram_size ? phys : 0;
}

template <class T> static T *ram_content_match(T *table, uint32_t n)
{
    const uint32_t key = ram_command_key();
    if (key == 0)
        return nullptr;
    T *e = content_find(table, n, key);
    if (!e || !fresh(e->stamp) || e->word_count != (uint32_t)gp0_words_needed || e->hash != current_hash())
        return nullptr;
    return e;
}

int ws_reveal_clear_tagged() { return ram_content_match(s_t.reveal, kBig) ? 1 : 0; }
int ws_screen_mask_tagged() { return content_match(s_t.mask, kBig, 5) ? 1 : 0; }

int ws_radial_mask_tagged(float *scale)
{
    const WidescreenRadialMaskTag *e = content_match(s_t.radial, kSmall, (uint32_t)gp0_words_needed);
    if (e && scale)
        *scale = e->scale;
    return e ? 1 : 0;
}

int ws_repeat_rect_tagged(uint32_t *period)
{
    const WidescreenRepeatRectTag *e = ram_content_match(s_t.repeat, kSmall);
    if (e && period)
        *period = e->period;
    return e ? 1 : 0;
}

int ws_background_tag_hit()
{
    const uint32_t s = gp0_cmd_source_addr;
    // One mask tests two things: the low two bits demand word alignment, and bits 21 to 28 limit
    // the physical address to the first 2 MB. 0x80012340 passes, 0x80200000 does not.
    if (s == 0xFFFFFFFFu || gp0_words_needed < 1 || gp0_words_needed > 12 || (s & 0x1FE00003u) != 0)
        return 0;
    WidescreenContentTag *e = content_find(s_t.background, kBig, s & 0x1FFFFFFFu);
    if (!e)
        return 0;
    if (!fresh(e->stamp)) {
        ++s_bg_stats.stale;
        return 0;
    }
    if (e->word_count != (uint32_t)gp0_words_needed || e->hash != current_hash()) {
        ++s_bg_stats.guard_mismatch;
        return 0;
    }
    ++s_bg_stats.hit;
    s_bg_stats.last_hit_frame = frame_u32();
    return 1;
}

int ws_background_tags_in_use() { return s_t.background_used; }
uint32_t ws_background_tag_last_frame() { return s_t.background_frame; }

void gpu_ws_get_tag_stats(WidescreenTagStats *hud, WidescreenTagStats *background)
{
    if (hud)
        *hud = s_hud_stats;
    if (background)
        *background = s_bg_stats;
}

// The running counts are zeroed after copying, so the g_ pair describes one finished interval
// while the s_ pair collects the next.
void psx_ws_dbg_gate_frame_snapshot()
{
    g_dbg_match_n = s_dbg_match_n;
    g_dbg_match_tagged = s_dbg_match_tagged;
    s_dbg_match_n = s_dbg_match_tagged = 0;
}

void ws_bg_phase_note(uint32_t command)
{
    const uint32_t f = frame_u32();
    // The first command noted in a new frame reopens the phase; after that the flag can only go up
    // until the frame number changes.
    if (f != s_bg_phase_frame) {
        s_bg_phase_frame = f;
        s_bg_phase_over = 0;
    }
    // The argument is compared as a bare opcode byte, not as a full command word. 0x30 to 0x3F are
    // the gouraud-shaded polygons.
    if (command >= 0x30 && command <= 0x3F) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = f;
    }
}

// No role slot is touched, so s_roles_gen can stay and a role kept by ws_packet_role remains
// valid.
void ws_tags_clear_content()
{
    std::memset(s_t.hud, 0, sizeof s_t.hud);
    std::memset(s_t.background, 0, sizeof s_t.background);
    std::memset(s_t.reveal, 0, sizeof s_t.reveal);
    std::memset(s_t.mask, 0, sizeof s_t.mask);
    std::memset(s_t.radial, 0, sizeof s_t.radial);
    std::memset(s_t.repeat, 0, sizeof s_t.repeat);
    s_t.background_used = 0;
}

void ws_tags_reset_for_tests()
{
    std::memset(&s_t, 0, sizeof s_t);
    std::memset(&s_pass, 0, sizeof s_pass);
    s_hud_stats = WidescreenTagStats{};
    s_bg_stats = WidescreenTagStats{};
    ++s_roles_gen;  // no kept role lookup survives
}

void ws_tags_pass_save()
{
    // The three outside globals are copied into s_t first so that a single memcpy takes them
    // along. There is one checkpoint, and a second save replaces the first. The tag statistics are
    // not part of it.
    s_t.last_tag_stamp = ws_last_tag_stamp;
    s_t.bg_phase_frame = s_bg_phase_frame;
    s_t.bg_phase_over = s_bg_phase_over;
    std::memcpy(&s_pass, &s_t, sizeof s_t);
}

void ws_tags_pass_restore()
{
    std::memcpy(&s_t, &s_pass, sizeof s_t);
    // The role table has new contents at the same addresses, so a kept pointer would look valid
    // while its entry had changed.
    ++s_roles_gen;
    ws_last_tag_stamp = s_t.last_tag_stamp;
    s_bg_phase_frame = s_t.bg_phase_frame;
    s_bg_phase_over = s_t.bg_phase_over;
}
