/*
 * Reduces the settings that shape generated overlay code to one 32-bit number.
 * overlay_codegen_config_hash feeds a single ConfigHash category by category, and each byte
 * changes the running state, so the sequence of calls is itself part of the format: moving, adding
 * or renaming a category changes the result. Lists are sorted before they are fed, which makes
 * their order in the configuration irrelevant, except where a position carries meaning.
 */
#include "config/codegen_hash.h"

#include <algorithm>
#include <tuple>

namespace KorvantelV4 {

// Each byte is XORed in before the multiplication, as FNV-1a requires, and the product wraps
// modulo 2^32. The state carries over between calls, so splitting data over several calls gives
// the same hash as one call.
void ConfigHash::bytes(const void *data, size_t size)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i)
        h_ = (h_ ^ p[i]) * 0x01000193u;
}

// The closing zero byte keeps neighbouring texts apart: "ab" then "c" differs from "a" then "bc".
void ConfigHash::tag(const std::string &s) { bytes(s.c_str(), s.size() + 1); }

void ConfigHash::word(uint32_t v)
{
    // Low byte first by shifting, so the hash is the same on hosts of either byte order:
    // 0x80010000 feeds 00 00 01 80.
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes(b, 4);
}

// Takes the list by value because it reorders it. {3, 1, 3} feeds the name, then 2, 1, 3; an empty
// list still feeds its name and a zero count.
void ConfigHash::words(const std::string &name, std::vector<uint32_t> values)
{
    tag(name);
    // unique drops only adjacent repeats, so the sort must come first.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    word(uint32_t(values.size()));
    for (const uint32_t v : values)
        word(v);
}

namespace {

// Clears the segment bits, so that 0x80010000 and 0xA0010000 both compare as 0x00010000.
constexpr uint32_t k_phys = 0x1FFFFFFFu;

// Record categories: sorted copy by the given key (remaining fields break
// ties so that the order in the file never matters), count, then fields.
template <typename T, typename Key, typename Feed>
void records(ConfigHash &h, const char *name, std::vector<T> items, Key key, Feed feed)
{
    h.tag(name);
    // The sort isn't stable, so each key must cover every field that feed writes; records that tie
    // then feed identical bytes. Unlike words(), repeats are kept and counted.
    std::sort(items.begin(), items.end(), [&](const T &a, const T &b) { return key(a) < key(b); });
    h.word(uint32_t(items.size()));
    for (const T &item : items)
        feed(item);
}

} // namespace

uint32_t overlay_codegen_config_hash(const GameConfig &c)
{
    ConfigHash h;
    h.tag("korvantel-overlay-config-v1");
    h.words("sprite_tag_funcs", c.sprite_tag_funcs);
    h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
    // Categories behind such a check add nothing when empty, not even their tag, so the hash
    // equals one computed without the category. The unconditional ones feed a tag and a zero
    // count. Switching a category from one form to the other changes the hash of configurations
    // that leave it empty.
    if (!c.cull_masked_reject_sites.empty())
        records(
            h, "cull_masked_reject", c.cull_masked_reject_sites,
            [](const WidescreenMaskedRejectSite &s) { return std::make_tuple(s.address & k_phys, s.address, s.expected, s.reject_mask); },
            [&](const WidescreenMaskedRejectSite &s) {
                h.word(s.address);
                h.word(s.expected);
                h.word(s.reject_mask);
            });
    if (!c.mod_instruction_sites.empty())
        h.words("mod_instruction_sites", c.mod_instruction_sites);
    h.words("cull_bias", c.cull_bias_sites);
    if (!c.cull_bias_lower_sites.empty())
        h.words("cull_bias_lower", c.cull_bias_lower_sites);
    h.words("cull_range", c.cull_range_sites);
    h.words("cull_a1", c.cull_a1_sites);
    h.words("cull_screen_x", c.cull_screen_x_sites);
    h.words("cull_slti", c.cull_slti_sites);
    h.words("cull_slti_lower", c.cull_slti_lower_sites);
    h.words("cull_bltz", c.cull_bltz_sites);
    h.words("cull_negsub", c.cull_negsub_sites);
    h.words("cull_vxrange", c.cull_vxrange_sites);
    h.words("cull_depth", c.cull_depth_sites);
    h.words("cull_plane_nx", c.cull_plane_nx_sites);
    h.words("cull_xclip_load", c.cull_xclip_load_sites);
    h.words("cull_nclip_keep", c.cull_nclip_keep_sites);
    h.words("cull_nclip_exact", c.cull_nclip_exact_sites);
    h.words("cull_branch_keep", c.cull_branch_keep_sites);
    h.words("cull_w_imms", c.cull_screen_w_imms);
    h.words("cull_h_imms", c.cull_screen_h_imms);
    h.words("backdrop_x", c.backdrop_x_sites);
    h.words("backdrop_unsquash", c.backdrop_unsquash_funcs);
    if (!c.cull_bgez_sites.empty())
        h.words("cull_bgez", c.cull_bgez_sites);
    if (!c.cull_clip_edge_x_load_sites.empty()) {
        h.words("cull_clip_edge_x_load", c.cull_clip_edge_x_load_sites);
        // Hashes the width in effect, not just the raw setting: the explicit width if non-zero,
        // else the first screen-width immediate, else 320. The first is taken in configuration
        // order, so {384, 320} gives 384 and {320, 384} gives 320, although "cull_w_imms" hashes
        // both alike.
        uint32_t w = 320;
        if (c.cull_clip_edge_width != 0)
            w = uint32_t(c.cull_clip_edge_width);
        else if (!c.cull_screen_w_imms.empty())
            w = c.cull_screen_w_imms.front();
        h.word(w);
    }
    if (!c.local_viewport_width_sites.empty())
        h.words("local_viewport_width", c.local_viewport_width_sites);

    // The scalars that follow have no names of their own; only their position tells them apart.
    h.tag("flags");
    h.flag(c.cull_auto_screen_x);
    h.flag(c.cull_auto_backdrop);
    h.word(c.bg2d_init_func);
    h.word(c.cull_guard_pixels);
    h.word(c.cull_activation_guard_pixels);

    records(
        h, "signed_x_bounds", c.signed_x_bound_sites,
        [](const WidescreenSignedBoundSite &s) { return std::make_tuple(s.address, s.expected); },
        [&](const WidescreenSignedBoundSite &s) {
            h.word(s.address);
            h.word(s.expected);
        });
    records(
        h, "cull_keep", c.cull_keep_sites,
        [](const WidescreenCullKeepSite &s) { return std::make_tuple(s.address, s.expected, s.result); },
        [&](const WidescreenCullKeepSite &s) {
            h.word(s.address);
            h.word(s.expected);
            h.word(s.result);
        });
    if (!c.cull_scale_sites.empty())
        records(
            h, "cull_scale", c.cull_scale_sites,
            [](const WidescreenCullScaleSite &s) { return std::make_tuple(s.address, s.expected, s.operand, s.half_extent); },
            [&](const WidescreenCullScaleSite &s) {
                h.word(s.address);
                h.word(s.expected);
                h.word(s.operand);
                h.word(s.half_extent);
            });
    records(
        h, "cull_angle", c.cull_angle_sites,
        [](const WidescreenAngleSite &s) { return std::make_tuple(s.address, s.expected); },
        [&](const WidescreenAngleSite &s) {
            h.word(s.address);
            h.word(s.expected);
        });
    records(
        h, "aspect_cone", c.aspect_cone_sites,
        [](const WidescreenAspectConeSite &s) {
            return std::make_tuple(s.address, s.expected, s.cosine_threshold, s.object_reg, s.x_reg, s.z_reg, s.y_reg,
                                   s.queue_guard);
        },
        [&](const WidescreenAspectConeSite &s) {
            h.word(s.address);
            h.word(s.expected);
            h.word(s.cosine_threshold);
            h.word(s.object_reg);
            h.word(s.x_reg);
            h.word(s.z_reg);
            h.word(s.y_reg);
            h.flag(s.queue_guard);
        });

    // Fed in this fixed order without a tag; swapping two entries changes the hash.
    for (const uint32_t v : {c.aspect_cone_forward_addr, c.aspect_cone_object_type_offset, c.aspect_cone_object_reg,
                             c.aspect_cone_x_reg, c.aspect_cone_z_reg, c.aspect_cone_y_reg,
                             c.aspect_cone_hysteresis_pixels, c.aspect_cone_queue_reserve})
        h.word(v);
    // Left unsorted, since a value's slot matters: moving it to another index must give another
    // hash.
    for (const auto *arr : {&c.aspect_cone_queue_count_addrs, &c.aspect_cone_queue_capacities,
                            &c.aspect_cone_queue_type_masks})
        for (const uint32_t v : *arr)
            h.word(v);

    h.tag("instruction_patches");
    std::vector<const RecompilerPatch *> patches;
    for (const RecompilerPatch &p : c.patches)
        patches.push_back(&p);
    // Sorts pointers, leaving the caller's patches in place. Physical address leads, so patches to
    // one location through different segments stand together; the raw address comes last and
    // settles the remaining ties, as it is also fed.
    std::sort(patches.begin(), patches.end(), [](const RecompilerPatch *a, const RecompilerPatch *b) {
        return std::make_tuple(a->address & k_phys, a->expected, a->replacement, a->address) <
               std::make_tuple(b->address & k_phys, b->expected, b->replacement, b->address);
    });
    h.word(uint32_t(patches.size()));
    for (const RecompilerPatch *p : patches) {
        h.word(p->address);
        h.word(p->expected);
        h.word(p->replacement);
    }

    h.tag("load_charge_batch");
    h.flag(c.load_charge_batch);
    // Sorted but not reduced: {5, 5} feeds 2, 5, 5, where words() would feed 1, 5. Replacing this
    // with words() would therefore change hashes.
    std::vector<uint32_t> batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    h.word(uint32_t(batch.size()));
    for (const uint32_t v : batch)
        h.word(v);
    return h.value();
}

} // namespace KorvantelV4
