// The in-game menu in real Dear ImGui frames (the library with its default
// font and no platform): window sizes and columns in both layouts, text
// editing with Enter and Escape, the toast of a closed menu, and every
// system theme.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include "launcher/launcher_theme.h"
#include "launcher/runtime_ui/recomp_runtime_ui.h"
#include "launcher/runtime_ui/recomp_runtime_ui_internal.h"
#include "launcher/runtime_ui/runtime_ui_imgui.h"
#include "tests/launcher/runtime_ui/menu_host.h"

namespace {

// Each test gets a new ImGui context, so no window, focus or position carries over. TearDown
// destroys the context before the fixture's members go; among those m_ is declared last and so is
// freed before the items and the host it points to.
class ImguiFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        // Without an ini file ImGui neither loads nor saves window positions, so earlier runs
        // cannot shift the sizes checked here.
        io.IniFilename = nullptr;
        // No platform backend sets the time step, and ImGui requires a positive one.
        io.DeltaTime = 1.0f / 60.0f;
        // Maps each ImGui key to the KeysDown slot of the same number, so a test can press Enter
        // with KeysDown[ImGuiKey_Enter].
        for (int k = 0; k < ImGuiKey_COUNT; ++k)
            io.KeyMap[k] = k;
        io.Fonts->AddFontDefault();
        unsigned char *px;
        int w, h;
        // The pixels are not used; the call is made because it builds the font atlas, which
        // NewFrame needs.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        display(1280, 720);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    static void display(float w, float h) { ImGui::GetIO().DisplaySize = ImVec2(w, h); }
    // One complete frame. Input set in the io structure before the call is what this frame sees,
    // and Render also ends the frame.
    static void frame(RecompRuntimeUi *m)
    {
        ImGui::NewFrame();
        recomp_runtime_ui_render_imgui(m);
        ImGui::Render();
    }
    // A window of this frame whose name holds `part`, or null.
    static ImGuiWindow *active_window(const char *part)
    {
        // ImGui keeps windows of earlier frames in this list, hence the Active test. A child
        // window's full name holds its parent's name and an id as well, so it has to be found by a
        // part.
        for (ImGuiWindow *w : GImGui->Windows)
            if (w->Active && std::string(w->Name).find(part) != std::string::npos)
                return w;
        return nullptr;
    }

    // The window of this name, when it was drawn this frame.
    static ImGuiWindow *active_named(const char *name)
    {
        // Needs the full name: "##recomp-runtime-ui" is also part of the toast's name and would
        // match that window in a search by part.
        ImGuiWindow *w = ImGui::FindWindowByName(name);
        return w && w->Active ? w : nullptr;
    }

    MenuHost host;
    // One page, "Player", with three entries in this order: the text, the range and the folder
    // "More". The tests rely on the indices 0 and 1.
    RecompRuntimeUiItem items[3] = {menu_item("name", "Player", RECOMP_RUNTIME_UI_ITEM_TEXT),
                                    menu_item("volume", "Player", RECOMP_RUNTIME_UI_ITEM_RANGE, 0, 100, 5),
                                    menu_item("deep", "Player/More")};
    // m_ keeps ownership of the returned menu. A second call in the same test must come after
    // destroying the first menu, because the pointer is simply overwritten.
    RecompRuntimeUi *menu(uint32_t layout = 0)
    {
        RecompRuntimeUiDesc d = host.desc(items, 3);
        d.title = "Menu";
        d.subtitle = "Sub";
        d.layout_flags = layout;
        m_.m = recomp_runtime_ui_create(&d);
        return m_.m;
    }
    MenuPtr m_{nullptr};
};

}  // namespace

TEST_F(ImguiFrames, NormalLayoutSizesAndColumns)
{
    // The wide display shows the page list beside the items, the narrow one a single column under
    // another child name.
    struct Case {
        float w, h, win_w, win_h;
        const char *child;
    } cases[] = {{1920, 1080, 780, 680, "##sections"}, {600, 800, 552, 680, "##content"}};
    RecompRuntimeUi *m = menu();
    recomp_runtime_ui_open(m);
    for (const Case &c : cases) {
        display(c.w, c.h);
        frame(m);
        // The checks read the second frame at each size, when the windows of that layout already
        // exist from the first.
        frame(m);
        ImGuiWindow *win = active_named("##recomp-runtime-ui");
        ASSERT_NE(win, nullptr);
        EXPECT_EQ(win->Size.x, c.win_w);
        EXPECT_EQ(win->Size.y, c.win_h);
        // For the first case (1920 - 780) / 2 = 570, for the second (600 - 552) / 2 = 24.
        EXPECT_EQ(win->Pos.x, (c.w - c.win_w) / 2) << "centred";
        ImGuiWindow *child = active_window(c.child);
        ASSERT_NE(child, nullptr) << c.child;
        if (std::string(c.child) == "##sections") {
            EXPECT_EQ(child->Size.x, 190.0f);
            EXPECT_NE(active_window("##items"), nullptr);
        } else {
            // The page list window still exists in ImGui from the wide case; what counts is that
            // it was not drawn in this frame.
            EXPECT_EQ(active_window("##sections"), nullptr);
        }
        EXPECT_EQ(win->WindowPadding.x, 24.0f);
    }
}

TEST_F(ImguiFrames, TouchLayoutScalesTheMetrics)
{
    RecompRuntimeUi *m = menu(RECOMP_RUNTIME_UI_LAYOUT_TOUCH);
    recomp_runtime_ui_open(m);
    display(1280, 720);
    frame(m);
    frame(m);
    ImGuiWindow *win = active_named("##recomp-runtime-ui");
    ASSERT_NE(win, nullptr);
    // The touch window takes the display less 40 pixels each way: 1280 - 40 and 720 - 40.
    EXPECT_EQ(win->Size.x, 1240.0f);
    EXPECT_EQ(win->Size.y, 680.0f);
    // Touch metrics grow with the row height, 44 in the theme. The factor is about 2.09, so the
    // padding of 24 becomes about 50.2.
    const float k = 92.0f / 44.0f;  // 0.085 x 720 = 61.2, raised to 92
    EXPECT_NEAR(win->WindowPadding.x, 24.0f * k, 1e-3);
    ImGuiWindow *sections = active_window("##sections");
    ASSERT_NE(sections, nullptr) << "1240 wide is at least the touch threshold 900";
    EXPECT_EQ(sections->Size.x, 280.0f) << "0.2 x 1240 = 248 raised to 280";
    // Text reaches 34 pixels (0.036 x 720 = 25.9, raised to 34) from the 13-pixel font.
    EXPECT_NEAR(win->FontWindowScale, 34.0f / 13.0f, 1e-3);
}

TEST_F(ImguiFrames, TextEditingWithEnterAndEscape)
{
    struct Case {
        // Both cases start from "Alice": Enter must store what was typed, Escape must leave the
        // stored text alone.
        int key;
        const char *typed;
        std::string stored;
        bool saved;
    } cases[] = {{ImGuiKey_Enter, "Bob", "Bob", true}, {ImGuiKey_Escape, "Eve", "Alice", false}};
    for (const Case &c : cases) {
        // Set again in each round, because the Enter case leaves "Bob" behind.
        host.texts["name"] = "Alice";
        RecompRuntimeUi *m = menu();
        recomp_runtime_ui_open(m);
        // Entering the page selects its first entry, the text item, so the Accept below starts
        // editing.
        recomp_runtime_ui_enter_section(m, 0);
        frame(m);
        ASSERT_EQ(recomp_runtime_ui_handle_input(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0), 1);
        ASSERT_EQ(recomp_runtime_ui_wants_text_input(m), 1);
        // ImGui takes up a request for keyboard focus in a later frame than the one that made it,
        // so the box needs a few frames before it can receive characters.
        for (int i = 0; i < 3; ++i)
            frame(m);
        ASSERT_NE(GImGui->ActiveId, 0u) << "the text box took the keyboard";
        EXPECT_STREQ(m->edit, "Alice");
        // Characters are queued and all consumed by the next frame. The box selects its text on
        // getting the focus, so the first one replaces "Alice" instead of adding to it.
        for (const char *p = c.typed; *p; ++p)
            ImGui::GetIO().AddInputCharacter((unsigned)*p);
        frame(m);
        EXPECT_STREQ(m->edit, c.typed) << "typing replaces the selected text";
        // Down for one frame and up for the next, which makes exactly one key press.
        ImGui::GetIO().KeysDown[c.key] = true;
        frame(m);
        ImGui::GetIO().KeysDown[c.key] = false;
        frame(m);
        EXPECT_EQ(host.texts["name"], c.stored);
        EXPECT_EQ(recomp_runtime_ui_wants_text_input(m), 0);
        if (c.saved) {
            EXPECT_STREQ(m->status, "Saved");
            // Saving sets the timer to 90; the frame that sees Enter and the one after it take it
            // to 88.
            EXPECT_EQ(m->status_timer, 88) << "counted down by each drawn frame";
        } else {
            // Leaving with Escape reports nothing, so no status was ever started.
            EXPECT_EQ(m->status_timer, 0);
        }
        // Destroyed by hand so that menu() can be called again; the null keeps the fixture from
        // freeing it a second time.
        recomp_runtime_ui_destroy(m_.m);
        m_.m = nullptr;
    }
}

TEST_F(ImguiFrames, ClosedMenuDrawsOnlyTheToast)
{
    RecompRuntimeUi *m = menu();
    // A frame with neither an open menu nor a toast must create no menu window.
    frame(m);
    EXPECT_EQ(active_named("##recomp-runtime-ui"), nullptr);
    recomp_runtime_ui_set_toast(m, "Saved state", "Slot 3");
    frame(m);
    frame(m);
    ImGuiWindow *toast = active_named("##recomp-runtime-ui-toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(active_named("##recomp-runtime-ui"), nullptr) << "no menu window beside it";
    // Half of the 1280 pixels that SetUp chose; the tolerance allows for rounding the position to
    // whole pixels.
    EXPECT_NEAR(toast->Pos.x + toast->Size.x * 0.5f, 640.0f, 1.0f) << "top centre";
    EXPECT_EQ(toast->Pos.y, 24.0f);
    // Without a context nothing is drawn (and nothing breaks).
    ImGuiContext *ctx = ImGui::GetCurrentContext();
    // The context is put back right after the call, since TearDown destroys whichever context is
    // current.
    ImGui::SetCurrentContext(nullptr);
    recomp_runtime_ui_render_imgui(m);
    ImGui::SetCurrentContext(ctx);
    recomp_runtime_ui_render_imgui(nullptr);
}

TEST_F(ImguiFrames, ClicksOnPagesRowsAndSteppers)
{
    host.values["volume"] = 50;
    RecompRuntimeUi *m = menu();
    recomp_runtime_ui_open(m);
    display(600, 800);  // one column: the page list first
    ImGuiIO &io = ImGui::GetIO();
    // One click takes three frames: the pointer arrives, the button goes down, the button comes
    // up. ImGui works out what is under the pointer from windows it already knows, so the move
    // gets a frame of its own before the press.
    auto click = [&](ImVec2 at) {
        io.MousePos = at;
        frame(m);
        io.MouseDown[0] = true;
        frame(m);
        io.MouseDown[0] = false;
        frame(m);
    };
    frame(m);
    ImGuiWindow *content = active_window("##content");
    ASSERT_NE(content, nullptr);
    // The first page's row: window padding 24, then 44 high.
    click(ImVec2(content->InnerRect.Min.x + 40, content->InnerRect.Min.y + 24 + 22));
    EXPECT_EQ(m->in_section, 1) << "a click enters the page";
    frame(m);
    // The range row is the second entry; its "+" stepper (38 wide) ends 8
    // before the row's right edge, 24 inside the child. Walk down the
    // child's right side until a click lands on it.
    ImGuiWindow *w = active_window("##content");
    // Looked up again because the click changed what the single column shows: it now holds the
    // page's entries instead of the page list.
    ASSERT_NE(w, nullptr);
    // x is the middle of the stepper: 24 + 8 + half of 38 from the right edge. Steps of 4 pixels
    // are far smaller than a row and cannot jump over it, and the loop stops at the first change,
    // so the range moves exactly once, from 50 to 55.
    for (float y = w->InnerRect.Min.y; y < w->InnerRect.Max.y && host.values["volume"] == 50; y += 4.0f)
        click(ImVec2(w->InnerRect.Max.x - 24 - 8 - 19, y));
    EXPECT_EQ(host.values["volume"], 55) << "the + stepper steps the range";
    // The click on the stepper also moves the selection to that row.
    EXPECT_EQ(m->selection, 1u);
}

TEST(RuntimeUiThemes, EveryPaletteAgainstItsValues)
{
    using C = float[3];
    // Expected colours of one system, in the order of the roles compared below. The null name and
    // the unknown name "X" carry the same values: both must fall back to the default palette.
    // accent_text is a column of its own because it differs from the accent in some palettes,
    // "gbc" and "N64" for example.
    struct Palette {
        const char *name;
        C bg, bg_hi, panel, raised, control, hover, border, accent, deep, on_accent, accent_text, text, dim;
        int scanlines;
    };
    const Palette table[] = {
        {nullptr, {0.039f, 0.051f, 0.086f}, {0.071f, 0.09f, 0.145f}, {0.078f, 0.102f, 0.157f},
         {0.125f, 0.165f, 0.243f}, {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f}, {0.169f, 0.208f, 0.314f},
         {0.604f, 0.361f, 1.0f}, {0.431f, 0.247f, 0.812f}, {1, 1, 1}, {0.604f, 0.361f, 1.0f},
         {0.925f, 0.933f, 0.965f}, {0.529f, 0.565f, 0.659f}, 1},
        {"ps1", {0.039f, 0.047f, 0.078f}, {0.063f, 0.078f, 0.122f}, {0.071f, 0.094f, 0.149f}, {0.11f, 0.153f, 0.251f},
         {0.086f, 0.114f, 0.18f}, {0.129f, 0.176f, 0.271f}, {0.157f, 0.196f, 0.282f}, {0.18f, 0.49f, 1.0f},
         {0.102f, 0.353f, 0.839f}, {1, 1, 1}, {0.18f, 0.49f, 1.0f}, {0.91f, 0.925f, 0.961f},
         {0.494f, 0.541f, 0.639f}, 0},
        {"GBA", {0.047f, 0.043f, 0.09f}, {0.082f, 0.075f, 0.145f}, {0.094f, 0.086f, 0.165f}, {0.145f, 0.133f, 0.247f},
         {0.118f, 0.11f, 0.2f}, {0.161f, 0.149f, 0.271f}, {0.204f, 0.188f, 0.325f}, {0.463f, 0.427f, 0.945f},
         {0.325f, 0.29f, 0.741f}, {1, 1, 1}, {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f},
         {0.525f, 0.51f, 0.647f}, 0},
        {"gbc", {0.055f, 0.039f, 0.063f}, {0.09f, 0.063f, 0.102f}, {0.102f, 0.071f, 0.114f}, {0.157f, 0.106f, 0.176f},
         {0.129f, 0.09f, 0.145f}, {0.18f, 0.125f, 0.204f}, {0.235f, 0.161f, 0.263f}, {0.859f, 0.239f, 0.616f},
         {0.643f, 0.157f, 0.451f}, {1, 1, 1}, {0.604f, 0.361f, 1.0f}, {0.937f, 0.918f, 0.945f},
         {0.596f, 0.541f, 0.62f}, 0},
        {"GB", {0.043f, 0.055f, 0.031f}, {0.071f, 0.09f, 0.051f}, {0.082f, 0.102f, 0.059f}, {0.122f, 0.153f, 0.086f},
         {0.098f, 0.125f, 0.071f}, {0.141f, 0.176f, 0.098f}, {0.18f, 0.22f, 0.125f}, {0.545f, 0.675f, 0.059f},
         {0.376f, 0.51f, 0.098f}, {0.043f, 0.055f, 0.031f}, {0.604f, 0.361f, 1.0f}, {0.914f, 0.929f, 0.878f},
         {0.545f, 0.573f, 0.475f}, 0},
        {"Genesis", {0.035f, 0.047f, 0.075f}, {0.059f, 0.082f, 0.129f}, {0.067f, 0.094f, 0.149f},
         {0.106f, 0.153f, 0.235f}, {0.082f, 0.114f, 0.176f}, {0.122f, 0.173f, 0.263f}, {0.149f, 0.204f, 0.298f},
         {0.09f, 0.635f, 0.902f}, {0.055f, 0.451f, 0.702f}, {1, 1, 1}, {0.09f, 0.635f, 0.902f},
         {0.914f, 0.929f, 0.961f}, {0.498f, 0.545f, 0.643f}, 1},
        {"NDS", {0.035f, 0.043f, 0.055f}, {0.059f, 0.071f, 0.086f}, {0.075f, 0.086f, 0.102f}, {0.114f, 0.133f, 0.157f},
         {0.094f, 0.11f, 0.129f}, {0.133f, 0.165f, 0.192f}, {0.204f, 0.235f, 0.267f}, {0.078f, 0.788f, 0.886f},
         {0.047f, 0.553f, 0.667f}, {0.02f, 0.043f, 0.055f}, {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f},
         {0.557f, 0.596f, 0.639f}, 0},
        {"N64", {0.075f, 0.078f, 0.086f}, {0.106f, 0.11f, 0.122f}, {0.098f, 0.102f, 0.114f}, {0.145f, 0.153f, 0.169f},
         {0.125f, 0.129f, 0.145f}, {0.176f, 0.184f, 0.204f}, {0.204f, 0.212f, 0.235f}, {0.878f, 0.227f, 0.184f},
         {0.686f, 0.145f, 0.114f}, {1, 1, 1}, {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f},
         {0.541f, 0.557f, 0.596f}, 0},
        {"NES", {0.051f, 0.055f, 0.063f}, {0.086f, 0.094f, 0.106f}, {0.098f, 0.106f, 0.118f}, {0.149f, 0.161f, 0.18f},
         {0.125f, 0.137f, 0.153f}, {0.173f, 0.188f, 0.212f}, {0.2f, 0.216f, 0.239f}, {0.898f, 0.196f, 0.153f},
         {0.659f, 0.118f, 0.09f}, {1, 1, 1}, {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f},
         {0.541f, 0.557f, 0.588f}, 1},
        {"X", {0.039f, 0.051f, 0.086f}, {0.071f, 0.09f, 0.145f}, {0.078f, 0.102f, 0.157f},
         {0.125f, 0.165f, 0.243f}, {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f}, {0.169f, 0.208f, 0.314f},
         {0.604f, 0.361f, 1.0f}, {0.431f, 0.247f, 0.812f}, {1, 1, 1}, {0.604f, 0.361f, 1.0f},
         {0.925f, 0.933f, 0.965f}, {0.529f, 0.565f, 0.659f}, 1},
    };
    for (const Palette &p : table) {
        LauncherTheme t;
        // Fills the theme with absurdly large floats first, so a field that the lookup forgets to
        // write cannot pass by holding zero or an old value.
        std::memset(&t, 0x7F, sizeof t);
        // The lookup fills the caller's theme and returns the same pointer.
        ASSERT_EQ(launcher_theme_by_name(&t, p.name), &t);
        SCOPED_TRACE(p.name ? p.name : "(none)");
        // Pairs each theme colour with its column. The role number in a failure message is the
        // index in this list, from 0 for the background to 12 for the dim text.
        const struct {
            const LauncherColor &got;
            const float *want;
        } colours[] = {{t.background, p.bg}, {t.background_highlight, p.bg_hi}, {t.panel_background, p.panel},
                       {t.raised_background, p.raised}, {t.control_background, p.control}, {t.control_hover, p.hover},
                       {t.border, p.border}, {t.accent, p.accent}, {t.accent_deep, p.deep},
                       {t.text_on_accent, p.on_accent}, {t.accent_text, p.accent_text}, {t.text, p.text},
                       {t.dim_text, p.dim}};
        int role = 0;
        for (const auto &c : colours) {
            // The table has three decimals, so the tolerance is half of the last one.
            EXPECT_NEAR(c.got.r, c.want[0], 5e-4) << "role " << role;
            EXPECT_NEAR(c.got.g, c.want[1], 5e-4) << "role " << role;
            EXPECT_NEAR(c.got.b, c.want[2], 5e-4) << "role " << role;
            EXPECT_EQ(c.got.a, 1.0f) << "role " << role;
            ++role;
        }
        // From here to the focus ring the expected values are the same for each palette; only the
        // scanlines flag differs again.
        EXPECT_NEAR(t.good.r, 0.275f, 5e-4);
        EXPECT_NEAR(t.good.g, 0.89f, 5e-4);
        EXPECT_NEAR(t.warning.g, 0.698f, 5e-4);
        EXPECT_NEAR(t.focus.b, 0.902f, 5e-4);
        EXPECT_EQ(t.scanline.r, 0.0f);
        EXPECT_NEAR(t.scanline.a, 0.18f, 1e-6);
        EXPECT_EQ(t.small_gap, 4.0f);
        EXPECT_EQ(t.padding_y, 8.0f);
        EXPECT_EQ(t.padding_x, 16.0f);
        EXPECT_EQ(t.window_padding, 24.0f);
        EXPECT_EQ(t.frame_rounding, 6.0f);
        EXPECT_EQ(t.window_rounding, 14.0f);
        EXPECT_EQ(t.row_height, 44.0f);
        EXPECT_EQ(t.font_size, 18.0f);
        EXPECT_EQ(t.builder_metric_a, 34.0f);
        EXPECT_EQ(t.builder_metric_b, 13.0f);
        EXPECT_EQ(t.focus_ring_width, 2.5f);
        EXPECT_EQ(t.scanlines, p.scanlines);
    }
    // Without a theme to fill the result is null, even for a valid kind of name.
    EXPECT_EQ(launcher_theme_by_name(nullptr, "PS"), nullptr);
}
