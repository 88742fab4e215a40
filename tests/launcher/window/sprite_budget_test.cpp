// The font builder's emoji sprites: rendered while the pixels held stay
// within 8 MiB (the sprite that crosses it is the last), registered as
// glyphs of the main font.
#include <gtest/gtest.h>

#include <imgui.h>

#include "launcher/launcher_theme.h"
#include "launcher/online/emoji.h"
#include "launcher/online/emoji_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "tests/launcher/online/flag_sheet_fixture.h"

TEST(LauncherFonts, SpritesStopAfterTheOneCrossingEightMiB)
{
    ASSERT_EQ(recomp_emoji_flags_load(flag_sheet(2600, 1950).c_str()), 1);
    emoji_sprites_reset_for_tests();
    g_emoji_px = 0;
    const std::string de = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // the German flag
    for (uint32_t i = 0; i < 600; ++i)
        g_emoji_sprites.push_back(EmojiSprite{de, EMOJI_FIRST_CODE_POINT + i, 0, 0, {}, false, -1});
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    const LauncherTheme theme = launcher_theme_psx();
    apply_scale(theme, 64.0f / 18.0f, nullptr, nullptr, nullptr, nullptr);  // sprites at 64 pixels
    EXPECT_EQ(g_emoji_px, 64);
    ASSERT_TRUE(g_emoji_sprites[0].ready);
    const size_t each = (size_t)g_emoji_sprites[0].width * g_emoji_sprites[0].height * 4;
    EXPECT_EQ(g_emoji_sprites[0].height, 64);
    const size_t expect_ready = 8388607 / each + 1;
    ASSERT_LT(expect_ready, 600u);
    size_t ready = 0;
    for (const EmojiSprite &s : g_emoji_sprites) {
        if (s.ready) {
            ++ready;
            EXPECT_GE(s.rect_id, 0);
        } else {
            EXPECT_EQ(s.rect_id, -1);
            EXPECT_TRUE(s.pixels.empty());
        }
    }
    EXPECT_EQ(ready, expect_ready);
    EXPECT_EQ(g_emoji_sprite_bytes, expect_ready * each);
    EXPECT_GT(g_emoji_sprite_bytes, 8388607u);
    EXPECT_FALSE(g_emoji_atlas_dirty);
    // The glyph stands in the main font at its private code point.
    const ImFontGlyph *g = ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback((ImWchar)EMOJI_FIRST_CODE_POINT);
    ASSERT_NE(g, nullptr);
    EXPECT_FLOAT_EQ(g->AdvanceX, (float)g_emoji_sprites[0].width + 1);
    ImGui::DestroyContext();
    emoji_sprites_reset_for_tests();
    recomp_emoji_flags_reset_for_tests();
}
