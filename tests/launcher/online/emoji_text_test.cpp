// Emoji text display with a flag sheet: display code points, the sprite
// limits, the restore round trip, and the input field and flag label in
// real frames of the UI library.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>

#include "launcher/launcher_theme.h"
#include "launcher/online/emoji.h"
#include "launcher/online/emoji_text.h"
#include "tests/launcher/online/flag_sheet_fixture.h"

namespace {

std::string flag(char a, char b)
{
    return std::string("\xF0\x9F\x87") + (char)(0xA6 + (a - 'A')) + "\xF0\x9F\x87" + (char)(0xA6 + (b - 'A'));
}

std::string glyph(unsigned n)
{
    const unsigned cp = 0xF0000 + n;
    return std::string{(char)(0xF0 | cp >> 18), (char)(0x80 | (cp >> 12 & 0x3F)), (char)(0x80 | (cp >> 6 & 0x3F)),
                       (char)(0x80 | (cp & 0x3F))};
}

std::string display(const std::string &text, size_t cap = 1024)
{
    std::string out(cap, '\0');
    char *end = emoji_display(text.c_str(), out.data(), cap);
    out.resize((size_t)(end - out.data()));
    return out;
}

std::string restore(const std::string &text)
{
    char out[1024];
    emoji_restore(text.c_str(), out);
    return out;
}

class EmojiText : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string sheet = flag_sheet(2600, 1950);
        ASSERT_EQ(recomp_emoji_flags_load(sheet.c_str()), 1);
        emoji_sprites_reset_for_tests();
        g_emoji_px = 24;
    }
};

TEST_F(EmojiText, FlagsBecomeDisplayCodePointsInOrderOfFirstUse)
{
    EXPECT_EQ(display("hi " + flag('D', 'E')), "hi \xF3\xB0\x80\x80");
    EXPECT_TRUE(g_emoji_atlas_dirty);
    ASSERT_EQ(g_emoji_sprites.size(), 1u);
    EXPECT_TRUE(g_emoji_sprites[0].ready);
    EXPECT_EQ(g_emoji_sprites[0].width, 32);
    EXPECT_EQ(g_emoji_sprites[0].rect_id, -1);
    EXPECT_EQ(g_emoji_sprite_bytes, 32u * 24u * 4u);
    EXPECT_EQ(display(flag('D', 'E') + "!" + flag('F', 'R') + flag('D', 'E')), glyph(0) + "!" + glyph(1) + glyph(0));

    // Restore gives back the typed bytes; a plane-15 character beyond the
    // sprites stays as it is.
    const std::string typed = "a" + flag('F', 'R') + "b" + flag('D', 'E');
    EXPECT_EQ(restore(display(typed)), typed);
    EXPECT_EQ(restore("x" + glyph(5)), "x" + glyph(5));

    // A sequence with no picture (no system font here) keeps its bytes, and
    // so does everything before the first font build.
    EXPECT_EQ(display("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    g_emoji_px = 0;
    EXPECT_EQ(display(flag('U', 'S')), flag('U', 'S'));
}

TEST_F(EmojiText, ShortOutputDropsTheGlyphNeverCutsIt)
{
    // The glyph takes four bytes: "ab" + glyph + terminator needs seven.
    EXPECT_EQ(display("ab" + flag('D', 'E'), 6), "ab");
    EXPECT_EQ(display("ab" + flag('D', 'E'), 7), "ab" + glyph(0));
    EXPECT_EQ(display("abcdef", 4), "abc");
    EXPECT_EQ(display("", 1), "");
}

TEST_F(EmojiText, SpriteCountAndByteLimits)
{
    // 1,024 sequences, failed renders included, fill the list.
    // Emoji by default with no picture here: 1F300-1F64F, then 1F680-1F6FF,
    // then 1F900-1F9FF.
    int made = 0;
    for (char32_t c = 0x1F300; made < 1023; ++c) {
        if (c == 0x1F650)
            c = 0x1F680;
        if (c == 0x1F700)
            c = 0x1F900;
        const std::string s{(char)0xF0, (char)(0x80 | (c >> 12 & 0x3F)), (char)(0x80 | (c >> 6 & 0x3F)),
                            (char)(0x80 | (c & 0x3F))};
        EXPECT_EQ(display(s), s);
        ++made;
    }
    ASSERT_EQ(g_emoji_sprites.size(), 1023u);
    EXPECT_EQ(display(flag('D', 'E')), glyph(1023));
    ASSERT_EQ(g_emoji_sprites.size(), 1024u);
    EXPECT_EQ(display(flag('F', 'R')), flag('F', 'R'));
    EXPECT_EQ(display(flag('D', 'E')), glyph(1023));

    // At 130 pixels a flag takes 173 x 130 x 4 = 89,960 bytes: the sprite
    // that crosses 8 MiB is the last one made.
    emoji_sprites_reset_for_tests();
    g_emoji_px = 130;
    size_t last_ready = 0;
    bool refused = false;
    for (int r = 0; r < 26 && !refused; ++r)
        for (int c = 0; c < 26 && !refused; ++c) {
            if (sheet_cell_empty(r, c))
                continue;
            const std::string f = flag((char)('A' + r), (char)('A' + c));
            const size_t before = g_emoji_sprite_bytes;
            if (display(f) == f) {
                refused = true;
                EXPECT_GT(before, EMOJI_SPRITE_BYTE_BUDGET);
            } else {
                last_ready = g_emoji_sprites.size();
                EXPECT_LE(before, EMOJI_SPRITE_BYTE_BUDGET);
            }
        }
    EXPECT_TRUE(refused);
    EXPECT_EQ(last_ready, 94u);  // 93 sprites hold 8,366,280 bytes, the 94th crosses
}

// One frame of the UI library with no platform back end.
struct Frame {
    Frame()
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration);
    }
    ~Frame()
    {
        ImGui::End();
        ImGui::Render();
    }
};

class EmojiFrames : public EmojiText {
protected:
    void SetUp() override
    {
        EmojiText::SetUp();
        ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        for (int k = 0; k < ImGuiKey_COUNT; ++k)
            io.KeyMap[k] = k;
        unsigned char *px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(); }
};

const char *s_clipboard = "";
std::string s_logged;
const char *get_clipboard(void *) { return s_clipboard; }
void set_clipboard(void *, const char *text) { s_logged = text; }

TEST_F(EmojiFrames, PastedFlagBecomesOneGlyphWithTheCursorAfterIt)
{
    ImGuiIO &io = ImGui::GetIO();
    io.GetClipboardTextFn = get_clipboard;
    const std::string pasted = "de " + flag('D', 'E');
    s_clipboard = pasted.c_str();

    char buf[64] = "x";  // focus selects it all; the paste replaces it
    int cursor = -1;
    const auto field = [&] {
        Frame f;
        ImGui::InputText("##name", buf, sizeof buf, ImGuiInputTextFlags_CallbackEdit | ImGuiInputTextFlags_CallbackAlways,
                         [](ImGuiInputTextCallbackData *d) {
                             if (d->EventFlag == ImGuiInputTextFlags_CallbackAlways)
                                 *static_cast<int *>(d->UserData) = d->CursorPos;
                             return emoji_input_callback(d);
                         },
                         &cursor);
    };
    {
        Frame f;
        ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##name", buf, sizeof buf, ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
    }
    field();  // active, cursor at the end
    io.KeyCtrl = true;
    io.KeysDown[ImGuiKey_V] = true;
    field();
    io.KeysDown[ImGuiKey_V] = false;
    io.KeyCtrl = false;
    field();
    EXPECT_EQ(std::string(buf), "de " + glyph(0));
    EXPECT_EQ(cursor, (int)std::strlen(buf));
    EXPECT_EQ(restore(buf), pasted);
}

TEST_F(EmojiFrames, EditCallbackKeepsTheCursorBehindTheSameCharacter)
{
    // Typed form in the buffer (as text set by code delivers it): the callback turns it into display form in place.
    char buf[64];
    const std::string typed = "a" + flag('D', 'E') + "bc";
    std::strcpy(buf, typed.c_str());
    ImGuiInputTextCallbackData d{};
    d.EventFlag = ImGuiInputTextFlags_CallbackEdit;
    d.Buf = buf;
    d.BufSize = sizeof buf;
    d.BufTextLen = (int)typed.size();
    d.CursorPos = 9;  // after "a" and the flag
    EXPECT_EQ(emoji_input_callback(&d), 0);
    EXPECT_EQ(std::string(buf), "a" + glyph(0) + "bc");
    EXPECT_EQ(d.CursorPos, 5);
    EXPECT_EQ(d.SelectionStart, 5);
    EXPECT_EQ(d.SelectionEnd, 5);
    d.EventFlag = ImGuiInputTextFlags_CallbackAlways;  // other events: nothing
    EXPECT_EQ(emoji_input_callback(&d), 0);
}

std::string logged_frame(const LauncherTheme &theme, const char *code, ImVec2 *item_min, ImVec2 *item_max)
{
    ImGui::GetIO().SetClipboardTextFn = set_clipboard;
    s_logged.clear();
    Frame f;
    ImGui::LogToClipboard();
    np_draw_country_flag(theme, code);
    if (item_min)
        *item_min = ImGui::GetItemRectMin();
    if (item_max)
        *item_max = ImGui::GetItemRectMax();
    ImGui::LogFinish();
    while (!s_logged.empty() && s_logged.back() == '\n')  // the log ends its last line
        s_logged.pop_back();
    return s_logged;
}

TEST_F(EmojiFrames, CountryFlagLabel)
{
    const LauncherTheme theme = launcher_theme_psx();
    ImVec2 lo, hi;
    EXPECT_EQ(logged_frame(theme, "de", &lo, &hi), glyph(0));
    EXPECT_EQ(logged_frame(theme, "d1", nullptr, nullptr), "");
    EXPECT_EQ(logged_frame(theme, "a", nullptr, nullptr), "");
    EXPECT_EQ(logged_frame(theme, "ad", nullptr, nullptr), "[AD]");  // empty cell
    // Hovered: the tooltip names the two letters.
    ImGui::GetIO().MousePos = ImVec2((lo.x + hi.x) / 2, (lo.y + hi.y) / 2);
    (void)logged_frame(theme, "DE", nullptr, nullptr);
    const std::string hovered = logged_frame(theme, "DE", nullptr, nullptr);
    EXPECT_NE(hovered.find("DE"), std::string::npos) << hovered;
}

}  // namespace
