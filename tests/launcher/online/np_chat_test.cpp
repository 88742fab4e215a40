// The chat panel in real UI-library frames without a window: a new line
// scrolls the log to its end once, and a scroll the user made afterwards
// stays until the next new line; what a send hands the engine.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

#include "launcher/launcher_theme.h"
#include "launcher/online/emoji_text.h"
#include "launcher/online/moderation.h"
#include "launcher/ui/launcher_script.h"
#include "launcher/online/np_chat.h"
#include "launcher/ui/launcher_imgui.h"
#include "tests/launcher/online/online_fixture.h"
#include "tests/support/imgui_frames.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

// Draws the chat panel frame after frame against a scripted engine and looks at what it leaves:
// the scroll position, the recorded widgets and the newest sequence number. The engine starts with
// thirty lines, frame() runs one whole UI frame, and log() finds the scrolling child so that a
// test can read or move it. The input text, sequence and refocus flag belong to the fixture and
// carry over between frames. The last test needs no frames and checks the outgoing text alone.
class ChatFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        imgui_frames_create(theme);
        for (int i = 0; i < 30; ++i)
            game.e.server_chat.push_back(scripted_line("Bea", "acct-bea",
                                                       ("line " + std::to_string(i) + " of a long conversation").c_str(),
                                                       (uint32_t)(i + 1)));
    }
    void TearDown() override { ImGui::DestroyContext(); }

    void frame()
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(500, 320));
        ImGui::Begin("chat host", nullptr, ImGuiWindowFlags_NoSavedSettings);
        // Rebuilt from the engine's table in each frame, so a function that a test swaps there
        // takes effect at the next frame.
        const ChatPanelIo io{game.e.table.user, game.e.table.server_chat_send, game.e.table.server_chat_count,
                             game.e.table.server_chat_get};
        draw_chat_panel(&game.m, theme, io, "server_chat", "SERVER CHAT", "empty", "hint", "failed", input, &sequence,
                        &refocus);
        ImGui::End();
        ImGui::Render();
    }

    ImGuiWindow *log()
    {
        // ImGui builds a child's window name from its parent's name and its id, hence the
        // substring search. The result is null until the panel has been drawn.
        for (ImGuiWindow *w : GImGui->Windows)
            if (std::strstr(w->Name, "##chat_log"))
                return w;
        return nullptr;
    }

    ScopedTempCwd tmp;
    LauncherTheme theme = launcher_theme_psx();
    OnlineGame game;
    char input[256] = {};
    // Number of the newest line seen; the lines count from 1, so 0 means none yet.
    uint32_t sequence = 0;
    bool refocus = false;
};

}  // namespace

TEST_F(ChatFrames, ANewLineScrollsToTheEndOnce)
{
    // One frame is not enough: ImGui knows the content height only after drawing it and applies a
    // requested scroll in a later frame.
    for (int i = 0; i < 3; ++i)
        frame();
    ImGuiWindow *w = log();
    ASSERT_NE(w, nullptr);
    ASSERT_GT(w->ScrollMax.y, 0.0f) << "the lines overflow the log";
    EXPECT_FLOAT_EQ(w->Scroll.y, w->ScrollMax.y);
    EXPECT_EQ(sequence, 30u);

    // The user scrolls up; the same lines keep that place.
    ImGui::SetScrollY(w, 0.0f);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_FLOAT_EQ(log()->Scroll.y, 0.0f);

    // Number 31 is above the stored 30, which makes this line new and moves the log again.
    game.e.server_chat.push_back(scripted_line("Bea", "acct-bea", "one more", 31));
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_GT(log()->Scroll.y, 0.0f);
    EXPECT_FLOAT_EQ(log()->Scroll.y, log()->ScrollMax.y);
    EXPECT_EQ(sequence, 31u);
}

TEST_F(ChatFrames, IgnoredPlayersAreHiddenAndSystemLinesShown)
{
    recomp_moderation_load(".");
    recomp_moderation_set("acct-shouty", "Shouty", 1);
    recomp_moderation_set("acct-blocked", "Gone", 2);
    game.e.server_chat = {scripted_line("Bea", "acct-bea", "hello", 1),
                          scripted_line("Shouty", "acct-shouty", "LOUD", 2),
                          scripted_line("Gone", "acct-blocked", "spam", 3),
                          scripted_line("", "acct-shouty", "Shouty joined", 4, 0, 1),
                          scripted_line("Me", "acct-shouty", "my own line", 5, 1)};
    frame();
    launcher_widgets_begin_frame();
    frame();
    std::vector<std::string> ids;
    for (const LauncherWidget &w : launcher_widgets_last())
        if (w.id.rfind("chat_", 0) == 0)
            ids.push_back(w.id + "=" + w.label);
    // Widget numbers are places in the engine's log, so 3 and 4 stay although 1 and 2 are hidden.
    // The ignored account's system line shows without a sender widget, and the local player's line
    // shows despite the same account id.
    EXPECT_EQ(ids, (std::vector<std::string>{"chat_sender_0=Bea", "chat_line_0=hello", "chat_line_3=Shouty joined",
                                             "chat_sender_4=Me", "chat_line_4=my own line", "chat_edit=",
                                             "chat_send=Send"}));
    // The moderation list outlives this test, so its entries are taken out again.
    recomp_moderation_set("acct-shouty", "Shouty", 0);
    recomp_moderation_set("acct-blocked", "Gone", 0);
}

TEST_F(ChatFrames, CountsAreClampedAndUnfilledLinesSkipped)
{
    game.e.table.server_chat_count = [](void *) -> int32_t { return 1 << 30; };
    frame();
    frame();
    EXPECT_EQ(sequence, 30u) << "rows past the engine's own are not filled";
    game.e.table.server_chat_count = [](void *) -> int32_t { return -5; };
    // Neither 0 nor 30, so a reset and an update would both show.
    sequence = 7;
    frame();
    EXPECT_EQ(sequence, 7u) << "no lines: nothing seen";
}

TEST(ChatOutgoing, SpacesAreCutAndEmptyMessagesRefused)
{
    struct Case {
        const char *typed;
        bool sent;
        const char *out;
    } cases[] = {
        {"", false, ""},        {"    ", false, ""},           {"  hi  ", true, "hi"},
        {"a b", true, "a b"},   {"\tx ", true, "\tx"},
    };
    for (const Case &c : cases) {
        // Only spaces are cut, at both ends; the tab stays. A refused message still leaves an
        // empty string in this buffer, which starts uninitialised.
        char out[1024];
        EXPECT_EQ(np_chat_outgoing(c.typed, out), c.sent) << c.typed;
        EXPECT_STREQ(out, c.out) << c.typed;
    }
    // An emoji typed in display form goes out as its own text.
    char shown[64], out[1024];
    emoji_display("gg \xF0\x9F\x87\xB8\xF0\x9F\x87\xAA", shown, sizeof shown);
    ASSERT_TRUE(np_chat_outgoing(shown, out));
    EXPECT_STREQ(out, "gg \xF0\x9F\x87\xB8\xF0\x9F\x87\xAA");
}
