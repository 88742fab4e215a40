// Frame numbers: the navigation group, path elision, the font build at a
// scale that is not above 0, and the pictures' boxes.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_theme.h"
#include "launcher/online/emoji_text.h"
#include "launcher/ui/launcher_imgui.h"
#include "tests/support/imgui_frames.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

// Checks structure: the lead byte gives the sequence length and each following byte must look like
// 10xxxxxx. For example 0xE6 >> 4 is 14, so two continuation bytes must follow. A string that
// starts in the middle of a character fails, because a continuation byte has length 0 as a lead.
bool valid_utf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length check comes before the loop reads the continuation bytes, so a sequence cut
        // off at the end is refused without reading past the string.
        if (!n || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if (((unsigned char)s[i + k] & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// The UI library with fonts built by the launcher and no platform.
class Frames : public ::testing::Test {
protected:
    // Leaves a frame and a window open for the test body, because text measuring, the cursor and
    // item rectangles need a current window and font. TearDown closes them.
    void SetUp() override
    {
        imgui_frames_create(theme);
        ImGui::NewFrame();
        ImGui::Begin("t");
    }
    // The window must be ended before the frame is rendered, and the frame finished before the
    // context is destroyed.
    void TearDown() override
    {
        ImGui::End();
        ImGui::Render();
        ImGui::DestroyContext();
    }
    LauncherTheme theme = launcher_theme_psx();
};

}  // namespace

TEST_F(Frames, ScaleNotAboveZeroBuildsAtOneWithTheDefaultFont)
{
    const ImGuiIO &io = ImGui::GetIO();
    // Asserted rather than expected because the next line indexes the first font.
    ASSERT_EQ(io.Fonts->Fonts.Size, 1);
    EXPECT_FLOAT_EQ(io.Fonts->Fonts[0]->FontSize, 18.0f);
    EXPECT_FLOAT_EQ(io.FontGlobalScale, 1.0f);
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 18.0f);
    const ImGuiStyle &st = ImGui::GetStyle();
    EXPECT_EQ(st.FramePadding.x, 16.0f);
    EXPECT_EQ(st.FramePadding.y, 8.0f);
    EXPECT_EQ(st.WindowPadding.x, 24.0f);
    EXPECT_EQ(st.WindowRounding, 14.0f);
    EXPECT_EQ(st.FrameRounding, 6.0f);
    const ImVec4 bg = st.Colors[ImGuiCol_WindowBg];
    // ImGui keeps colours as floats from 0 to 1; multiplying by 255 gives back the theme's byte,
    // here 10 for red and 20 for blue.
    EXPECT_NEAR(bg.x * 255, 0x0A, 0.01);
    EXPECT_NEAR(bg.z * 255, 0x14, 0.01);
    // The emoji size has to match the 18-pixel text.
    EXPECT_EQ(g_emoji_px, 18);
}

TEST_F(Frames, ElideLeftKeepsTheTail)
{
    char out[512];
    elide_left("short", 1000.0f, out, sizeof out);
    EXPECT_STREQ(out, "short");
    // Even when nothing fits, the result is the ellipsis rather than an empty string.
    elide_left("anything", 1.0f, out, sizeof out);  // narrower than the ellipsis
    EXPECT_STREQ(out, "\xE2\x80\xA6");

    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"1,023-byte path", "/" + std::string(1010, 'd') + "/disc.cue"},
        {"multibyte path", "/home/" + std::string() + "\xC3\xBC\xC3\xBC\xC3\xBC\xE6\x97\xA5\xE6\x9C\xAC/" +
                               "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF.cue"},
    };
    for (const auto &c : cases) {
        // Half of the full text's width guarantees that something has to be cut, whatever the font
        // measures.
        const float limit = ImGui::CalcTextSize(c.text.c_str()).x * 0.5f;
        elide_left(c.text.c_str(), limit, out, sizeof out);
        const std::string got = out;
        ASSERT_EQ(got.rfind("\xE2\x80\xA6", 0), 0u) << c.name;
        // The ellipsis takes three bytes in UTF-8, so the kept tail starts at byte 3.
        const std::string tail = got.substr(3);
        EXPECT_FALSE(tail.empty()) << c.name;
        EXPECT_EQ(c.text.substr(c.text.size() - tail.size()), tail) << c.name;  // a whole tail
        // A cut inside one of the multibyte characters would leave a stray continuation byte right
        // after the ellipsis.
        EXPECT_TRUE(valid_utf8(got)) << c.name;
        EXPECT_LE(ImGui::CalcTextSize(out).x, limit) << c.name;
    }
    // A small output buffer: always terminated.
    char tiny[4];
    // Four bytes hold exactly the ellipsis and its terminator, so no byte of the tail can fit.
    elide_left(cases[0].text.c_str(), 200.0f, tiny, sizeof tiny);
    EXPECT_LT(std::strlen(tiny), sizeof tiny);
}

TEST_F(Frames, ImageFitKeepsTheAspectAndAMissingPictureItsBox)
{
    ImGui::SetCursorPos(ImVec2(10, 40));
    // With no texture and no size there is no aspect to keep, so the item still takes the full 100
    // x 100 and the layout around it does not move.
    image_fit(LauncherTexture{0, 0, 0}, 100, 100);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, 100.0f);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, 100.0f);
    // The tighter side decides: 100 / 64 is 1.5625 and 100 / 32 is 3.125, so the smaller factor
    // gives 100 x 50.
    image_fit(LauncherTexture{5, 64, 32}, 100, 100);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, 100.0f);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, 50.0f);
}

TEST(LauncherFrame, NavigationGroupStartsFourHundredFiftyEightFromTheEdge)
{
    ScopedTempCwd tmp;
    LauncherHarness h;
    ASSERT_TRUE(h.ok());
    const std::string dump = (fs::current_path() / "dump.json").string();
    // The provider has no callbacks; its presence is enough for the Mods button. It is declared
    // outside the loop so that it outlives the model pointing to it.
    RecompLauncherCModProvider provider{};
    for (int full = 0; full < 2; ++full) {
        HarnessGame game;
        LauncherModel &m = game.m;
        if (full) {
            m.mod_provider = &provider;
            m.assist_tools = 1;
            m.credits = "Everyone";
        }
        // A result of 2 means the script ended without PLAY starting the game.
        EXPECT_EQ(h.run(m, "wait 2; dump " + dump), 2);
        const std::string json = harness_slurp(dump);
        float lw = 0, lh = 0;
        ASSERT_TRUE(dumped_pair(json, "logical", &lw, &lh));
        const float right = lw - 24.0f;  // the window padding
        const DumpedWidget settings_button = dumped_widget(json, "nav_Settings");
        ASSERT_TRUE(settings_button.found) << json;
        // Alone, Settings is 110 wide and touches the right edge. With the optional entries the
        // group grows to the left and starts 458 from that edge, while Credits ends at it.
        EXPECT_FLOAT_EQ(settings_button.x0, right - (full ? 458.0f : 110.0f)) << full;
        EXPECT_FLOAT_EQ(settings_button.x1 - settings_button.x0, 110.0f);
        EXPECT_FLOAT_EQ(settings_button.y1 - settings_button.y0, 34.0f);
        EXPECT_EQ(dumped_widget(json, "nav_Mods").found, full == 1);
        EXPECT_EQ(dumped_widget(json, "nav_Credits").found, full == 1);
        const DumpedWidget credits = dumped_widget(json, "nav_Credits");
        if (full) {
            EXPECT_FLOAT_EQ(credits.x1, right);
        }
        // PLAY sits at the right edge and is disabled without a disc.
        const DumpedWidget play = dumped_widget(json, "play");
        EXPECT_FLOAT_EQ(play.x1, right);
        EXPECT_FLOAT_EQ(play.x1 - play.x0, 210.0f);
        EXPECT_FALSE(play.enabled);
    }
}

// Back depends on the view it is pressed in: from 1 it returns to 0, from 9 to 8.
TEST(LauncherFrame, SettingsAndBackNavigate)
{
    ScopedTempCwd tmp;
    LauncherHarness h;
    ASSERT_TRUE(h.ok());
    HarnessGame game;
    LauncherModel &m = game.m;
    EXPECT_EQ(h.run(m, "wait 2; click nav_Settings; wait 2"), 2);
    EXPECT_EQ(m.view, 1);
    EXPECT_EQ(h.run(m, "wait 2; click nav_back; wait 2"), 2);
    EXPECT_EQ(m.view, 0);
    launcher_model_set_view(&m, 9);
    m.action = 0;
    EXPECT_EQ(h.run(m, "wait 2; click nav_back; wait 2"), 2);
    EXPECT_EQ(m.view, 8);
}
