// Mod texture banks on the OpenGL backend, with a recording fake of the mod
// runtime's bank pixels: which selections are taken or refused, one texture
// per bank, and draws that read texels from a bank and colour tables from
// the bank or from live VRAM.
#include <map>
#include <vector>

#include "gl_fixture.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// Bank 5 and 7: 128 x 64 words. Texels of the 4-bit page at (0, 0) are all
// index 3; row 32 holds a colour table whose entry 3 is blue. Bank 6 has no
// pixels.
std::map<int, std::vector<uint16_t>> s_banks;
std::vector<int> s_asked;

std::vector<uint16_t> make_bank() {
    std::vector<uint16_t> b(128 * 64, 0x3333);
    for (int i = 0; i < 16; ++i) b[32 * 128 + i] = rgb15(1, 1, 1);
    b[32 * 128 + 3] = rgb15(0, 0, 31);
    return b;
}

}  // namespace

const uint16_t* mod_texture_bank_pixels(uint16_t bank, int32_t* width, int32_t* height) {
    s_asked.push_back(bank);
    auto it = s_banks.find(bank);
    if (it == s_banks.end()) return nullptr;
    *width = 128;
    *height = 64;
    return it->second.data();
}

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

#define REQUIRE_GL()                                                     \
    do {                                                                 \
        if (!gl_available()) GTEST_SKIP() << "no X server or GL window"; \
    } while (0)

TEST(GlBanks, SelectionIsTakenOrRefusedAndMakesOneTexturePerBank) {
    REQUIRE_GL();
    s_banks = {{5, make_bank()}, {7, make_bank()}};
    s_asked.clear();
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0) << "no pipeline";
    EXPECT_EQ(gl_renderer_select_texture_bank(5), 0);
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(5), 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(5), 1);
    EXPECT_EQ(gl_renderer_select_texture_bank_live_clut(5), 1);
    EXPECT_EQ(s_asked, std::vector<int>{5}) << "one texture per bank";
    EXPECT_EQ(gl_renderer_select_texture_bank(0x10000), 1) << "low 16 bits 0: deselects";
    EXPECT_EQ(gl_renderer_select_texture_bank(6), 0) << "a bank without pixels";
    EXPECT_EQ(gl_renderer_select_texture_bank(0x10005), 1) << "id 5 again, made already";
    EXPECT_EQ(s_asked, (std::vector<int>{5, 6}));
    // Dual raster outside netplay: refused, and nothing stays selected.
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(7), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
    gl_renderer_set_cpu_auth_dual(0);
    // HD-native authority refuses too.
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(7), 0);
    gl_renderer_set_hd_texture_mode(0);
    EXPECT_EQ(psx_mod_texture_banks_supported(), 1);
    gl_renderer_select_texture_bank(0);
    gl_renderer_shutdown();
    EXPECT_EQ(psx_mod_texture_banks_supported(), 0);
}

// Live VRAM holds different texels (index 1) and colour tables: red at
// (0, 480) entry 3 and green at (0, 32) entry 3.
uint16_t sprite_colour(int mode, int clut_y) {
    EXPECT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    std::vector<uint16_t> page(16 * 16, 0x1111), clut(16, rgb15(9, 9, 9));
    gr_vram_transfer_in(0, 0, 16, 16, page.data());
    clut[1] = rgb15(31, 31, 31);
    clut[3] = rgb15(31, 0, 0);
    gr_vram_transfer_in(0, 480, 16, 1, clut.data());
    clut[3] = rgb15(0, 31, 0);
    gr_vram_transfer_in(0, 32, 16, 1, clut.data());
    if (mode == 1) {
        EXPECT_EQ(gl_renderer_select_texture_bank(7), 1);
    }
    if (mode == 2) {
        EXPECT_EQ(gl_renderer_select_texture_bank_live_clut(7), 1);
    }
    gr_draw_textured_rect(300, 300, 16, 16, 0, 0, 0, (uint32_t)clut_y, 0);  // 4-bit page at (0, 0)
    gl_renderer_select_texture_bank(0);
    gr_draw_textured_rect(340, 300, 16, 16, 0, 0, 0, (uint32_t)clut_y, 0);  // live again
    gl_renderer_sync_cpu();
    EXPECT_EQ(gpu_get_vram()[305 * 1024 + 345], rgb15(31, 31, 31)) << "deselected: live texels";
    return gpu_get_vram()[305 * 1024 + 305];
}

TEST(GlBanks, DrawsTakeTexelsFromTheBankAndColourTablesFromBankOrVram) {
    REQUIRE_GL();
    s_banks = {{7, make_bank()}};
    EXPECT_EQ(sprite_colour(0, 480), rgb15(31, 31, 31)) << "live texels: index 1";
    EXPECT_EQ(sprite_colour(1, 32), rgb15(0, 0, 31)) << "bank texels and the bank's table";
    EXPECT_EQ(sprite_colour(2, 32), rgb15(0, 31, 0)) << "bank texels, the table from VRAM";
    EXPECT_EQ(sprite_colour(2, 480), rgb15(31, 0, 0)) << "a table outside the bank, from VRAM";
    gl_renderer_shutdown();
}

}  // namespace
