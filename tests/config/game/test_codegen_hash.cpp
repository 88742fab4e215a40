/*
 * Checks which parts of a GameConfig move overlay_codegen_config_hash and which leave it alone. An
 * external script supplies the reference value for an empty config; the other tests compare hashes
 * only with each other. Those start from populated(), take its hash once and alter copies: an
 * equal hash means the change is not hashed or is normalised away, a different one means it
 * counts. Some copies are altered in steps, so later checks build on earlier changes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "config/codegen_hash.h"

using namespace KorvantelV4;

namespace {

// Every list empty, every flag and scalar zero.
GameConfig empty_config()
{
    GameConfig c;
    c.cull_screen_w_imms.clear();
    c.cull_screen_h_imms.clear();
    c.bg2d_layer_base = c.bg2d_ring_base = c.bg2d_map_size_addr = c.bg2d_layer_stride_addr = 0;
    c.bg2d_ring_cols = c.bg2d_layer_count = c.bg2d_layer_struct_stride = c.bg2d_packet_cap = 0;
    c.native_wide = c.offer = c.strict = false;
    return c;
}

// Every list filled here holds two different entries, so that swapping indices 0 and 1 in a test
// is a real reordering.
GameConfig populated()
{
    GameConfig c;
    c.sprite_tag_funcs = {0x80020000, 0x80010000};
    c.cull_bias_sites = {0x80030000, 0x80030004};
    c.cull_keep_sites = {{0x80040000, 0x0085102A, 1}, {0x80040010, 0x0085102B, 0}};
    c.cull_angle_sites = {{0x80050000, 0x24020010}, {0x80050004, 0x24020020}};
    c.aspect_cone_sites = {{0x80060000, 0x28420010, 5, 4, 5, 6, 7, true}, {0x80060008, 0x28420010, 9, 4, 5, 6, 7, false}};
    c.patches = {{"b", 0x80070004, 1, 2, "x"}, {"a", 0x80070000, 3, 4, ""}};
    c.load_charge_batch = true;
    c.load_charge_batch_funcs = {0x80080000, 0x80080004};
    return c;
}

} // namespace

TEST(CodegenHash, EmptyConfigMatchesAnIndependentFnv)
{
    const std::string cmd = std::string(KV_PYTHON) + " " + KV_FNV_SCRIPT;
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    const bool got = fgets(buf, sizeof buf, f) != nullptr;
    // The pipe is closed before the read result is asserted, so a failing script shows up by its
    // exit status first.
    ASSERT_EQ(pclose(f), 0);
    ASSERT_TRUE(got);
    // Padding, digit case and newline all take part in the comparison: for a hash of 0x1A2B the
    // script has to print 0x00001A2B and a line end.
    EXPECT_EQ(fmt::format("0x{:08X}\n", overlay_codegen_config_hash(empty_config())), buf);
    // Scalars outside the hashed set (bg2d addresses, strict, native_wide) do not matter.
    GameConfig other = empty_config();
    other.bg2d_layer_base = 0x80001234;
    other.native_wide = true;
    other.name = "x";
    EXPECT_EQ(overlay_codegen_config_hash(other), overlay_codegen_config_hash(empty_config()));
}

TEST(CodegenHash, OrderAndRepeatsInvariants)
{
    const GameConfig base = populated();
    const uint32_t h = overlay_codegen_config_hash(base);

    GameConfig reordered = base;
    std::swap(reordered.sprite_tag_funcs[0], reordered.sprite_tag_funcs[1]);
    std::swap(reordered.cull_keep_sites[0], reordered.cull_keep_sites[1]);
    std::swap(reordered.aspect_cone_sites[0], reordered.aspect_cone_sites[1]);
    std::swap(reordered.patches[0], reordered.patches[1]);
    std::swap(reordered.load_charge_batch_funcs[0], reordered.load_charge_batch_funcs[1]);
    EXPECT_EQ(overlay_codegen_config_hash(reordered), h);

    GameConfig repeated = base;
    repeated.sprite_tag_funcs.push_back(0x80010000);
    repeated.cull_bias_sites.push_back(0x80030004);
    EXPECT_EQ(overlay_codegen_config_hash(repeated), h);
    repeated.load_charge_batch_funcs.push_back(0x80080000);  // this list keeps repeats
    EXPECT_NE(overlay_codegen_config_hash(repeated), h);

    GameConfig noted = base;
    noted.patches[0].note = "other";
    noted.patches[0].id = "zz";
    EXPECT_EQ(overlay_codegen_config_hash(noted), h);
    // The new id and note are still in place, so only this flipped bit can account for the
    // different hash.
    noted.patches[0].replacement ^= 1;
    EXPECT_NE(overlay_codegen_config_hash(noted), h);

    // Each change of a hashed value moves the hash.
    GameConfig flag = base;
    flag.cull_auto_backdrop = true;
    EXPECT_NE(overlay_codegen_config_hash(flag), h);
    GameConfig cone = base;
    cone.aspect_cone_queue_type_masks[2] = 1;
    EXPECT_NE(overlay_codegen_config_hash(cone), h);
}

TEST(CodegenHash, OptionalCategoriesAndClipEdgeWidth)
{
    const GameConfig base = populated();
    const uint32_t h = overlay_codegen_config_hash(base);
    // Empty optional categories feed nothing; an empty always-fed one feeds count 0.
    GameConfig same = base;
    same.cull_bias_lower_sites.clear();
    same.cull_bgez_sites.clear();
    same.mod_instruction_sites.clear();
    same.cull_masked_reject_sites.clear();
    EXPECT_EQ(overlay_codegen_config_hash(same), h);
    same.cull_bgez_sites = {0x80090000};
    EXPECT_NE(overlay_codegen_config_hash(same), h);

    // The clip-edge width falls back to the first screen width as written.
    GameConfig clip = base;
    clip.cull_clip_edge_x_load_sites = {0x800A0000};
    clip.cull_screen_w_imms = {0x140, 0x180};
    const uint32_t a = overlay_codegen_config_hash(clip);
    clip.cull_screen_w_imms = {0x180, 0x140};
    EXPECT_NE(overlay_codegen_config_hash(clip), a);
    // An explicit width wins over the list: the first entry is now 0x180, yet 0x140 gives back the
    // hash taken when 0x140 came first. This also shows that the order of the screen widths counts
    // only through the fallback.
    clip.cull_clip_edge_width = 0x140;
    EXPECT_EQ(overlay_codegen_config_hash(clip), a);
}
