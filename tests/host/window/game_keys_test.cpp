// Keys pressed at the game window for real: korvantel runs the padwatch
// guest (it prints every change of the pad word it polls) in a shown window
// on a private Xvfb server, xdotool presses keys through XTest, and the
// verdicts come from what the guest read and what the window shows.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/host/startup/startup_tree.h"
#include "tests/host/window/window_grab.h"
#include "tests/support/xdotool_run.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;
using namespace startup_tree;

namespace {

constexpr const char *kTitle = "korvantel keys";
// The save-state menu's background, which fills the window's left edge.
constexpr uint32_t kMenuBackground = 0x0F1118;
// Window reads a waiting step makes at most before it gives up.
constexpr int kGrabs = 4000;

// korvantel on the padwatch guest in a shown software-present window.
class Game {
public:
    Game(const std::string &display, const std::vector<std::string> &env = {}, const std::string &settings = "")
        : display_(display)
    {
        if (!settings.empty())
            std::ofstream(t_.app / "settings.toml") << settings;
        const fs::path guest = fs::path(KV_BINARY_DIR) / "guest" / "padwatch";
        std::ofstream(t_.app / "game.toml")
            << "[game]\nname = \"Pad watch\"\nid = \"\"\nexe = '" << (guest / "padwatch.exe").string()
            << "'\ndiscs = ['" << (guest / "padwatch_disc.cue").string()
            << "']\n[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\noverlay_region_floor = \"80010000\"\n";
        const std::vector<std::string> envs = t_.child_env(display, env);
        for (const std::string &e : envs)
            envp_.push_back(e.c_str());
        envp_.push_back(nullptr);
        const std::vector<std::string> argv = {t_.program.string(), "--no-launcher", "--renderer", "software", "--window-title",
                                               kTitle};
        PlatformProcessOptions o;
        o.pipe_stdout = true;
        o.stderr_to_stdout = true;
        cwd_ = t_.work.string();
        o.cwd = cwd_.c_str();
        o.envp = envp_.data();
        p_ = platform_process_spawn(argv, o);
    }
    ~Game()
    {
        if (!p_)
            return;
        kill(platform_process_pid(p_), SIGINT);
        int st = 0;
        if (platform_process_wait(p_, 10000, &st) != 1)
            platform_process_kill(p_);
        platform_process_close(p_);
    }
    bool started() const { return p_ != nullptr; }
    // Started, the guest polling the pad and the window holding the focus.
    bool ready() { return started() && wait_line("tty: padwatch: ready") && focus(); }
    // Reads the output up to a line holding `text`; false when it ended first.
    bool wait_line(const std::string &text)
    {
        std::string line;
        while (p_ && platform_process_read_line(p_, &line)) {
            out_ += line + "\n";
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    // Gives the window the X input focus, once it is shown.
    bool focus()
    {
        return run_xdotool({"search", "--sync", "--onlyvisible", "--name", std::string("^") + kTitle + "$",
                            "windowfocus", "--sync", "%1"}) == 0;
    }
    // Holds a game key until the guest has read it, then lets it go.
    bool press_game_key(const char *key, const std::string &word)
    {
        return run_xdotool({"keydown", key}) == 0 && wait_line("tty: padwatch: " + word) &&
               run_xdotool({"keyup", key}) == 0;
    }
    // Reads the window until `ok` holds for it (at most kGrabs reads).
    template <typename F>
    bool window_until(F ok, WindowGrab *last = nullptr)
    {
        for (int i = 0; i < kGrabs; ++i) {
            WindowGrab g = grab_largest_window(display_);
            if (!g.px.empty() && ok(g)) {
                if (last)
                    *last = std::move(g);
                return true;
            }
        }
        return false;
    }
    const std::string &out() const { return out_; }

private:
    std::string display_;
    Tree t_;
    std::vector<const char *> envp_;
    std::string cwd_;
    PlatformProcess *p_ = nullptr;
    std::string out_;
};

bool menu_shown(const WindowGrab &g) { return g.at(1, g.h / 2) == kMenuBackground; }

// Opens the save-state menu with an F7 tap (press and release at once) and
// reads the window until it shows the menu twice alike.
bool open_menu(Game &g, WindowGrab *menu)
{
    if (run_xdotool({"key", "--delay", "0", "F7"}) != 0)
        return false;
    WindowGrab last;
    return g.window_until(
        [&](const WindowGrab &w) {
            const bool steady = menu_shown(w) && w.px == last.px;
            last = w;
            return steady;
        },
        menu);
}

// Whether two reads differ in the rewind strip's band (the window's lowest
// 176 of 480 rows; messages show at the top). Reads of other sizes differ.
bool strip_differs(const WindowGrab &a, const WindowGrab &b)
{
    if (a.w != b.w || a.h != b.h || a.px.empty())
        return true;
    const size_t from = (size_t)(a.h - a.h * 176 / 480) * (size_t)a.w;
    return !std::equal(a.px.begin() + (long)from, a.px.end(), b.px.begin() + (long)from);
}

// Whether two reads differ in the window's top band (its first 96 of 480
// rows), where messages show. Reads of other sizes differ.
bool message_band_differs(const WindowGrab &a, const WindowGrab &b)
{
    if (a.w != b.w || a.h != b.h || a.px.empty())
        return true;
    const size_t to = (size_t)(a.h * 96 / 480) * (size_t)a.w;
    return !std::equal(a.px.begin(), a.px.begin() + (long)to, b.px.begin());
}

// The pad words the guest printed, in order.
std::vector<unsigned> pad_words(const std::string &out)
{
    std::vector<unsigned> words;
    const std::string tag = "tty: padwatch: ";
    for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
        const std::string v = out.substr(at + tag.size(), 4);
        if (v.find_first_not_of("0123456789ABCDEF") == std::string::npos)
            words.push_back(std::stoul(v, nullptr, 16));
    }
    return words;
}

} // namespace

// Return is player 1's Start; with Alt held it is the fullscreen shortcut
// and never reaches the pad, with the late input sample on (the default)
// and off, over a hundred tries each (the key comes at any point of a frame). A Cross held afterwards shows the guest
// was reading the pad all along.
TEST(GameKeys, AltReturnNeverPressesStart)
{
    for (const char *late : {"1", "0"}) {
        SCOPED_TRACE(late);
        XvfbServer x;
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        Game g(x.display(), {std::string("PSX_LOW_LATENCY_INPUT=") + late});
        ASSERT_TRUE(g.ready()) << g.out();
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(run_xdotool({"keydown", "alt", "key", "Return", "keyup", "alt"}), 0);
        ASSERT_TRUE(g.press_game_key("x", "BFFF")) << g.out();
        for (unsigned w : pad_words(g.out()))
            EXPECT_NE(w & 0x0008u, 0u) << std::hex << w << "\n" << g.out();
    }
}

// Closing the game window (the window manager's close) ends the run as
// every other end does: with the exit line that counts the translated
// calls and the interpreted instructions.
TEST(GameKeys, ClosingTheWindowEndsTheRunWithItsCounts)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Game g(x.display());
    ASSERT_TRUE(g.ready()) << g.out();
    ASSERT_TRUE(close_largest_window(x.display()));
    EXPECT_TRUE(g.wait_line("korvantel runtime: translated calls: BIOS ")) << g.out();
    EXPECT_NE(g.out().find("; interpreted instructions: "), std::string::npos) << g.out();
}

// The game in its window with the save-state menu opened by an F7 tap.
class MenuOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
        g_ = std::make_unique<Game>(x_.display());
        ASSERT_TRUE(g_->ready()) << g_->out();
        ASSERT_TRUE(open_menu(*g_, &menu_));
    }
    XvfbServer x_;
    std::unique_ptr<Game> g_;
    WindowGrab menu_;  // the menu as it first showed, steady
};

// The menu opened by an F7 tap (down and up within a frame) closes at the
// next F7 tap, and the game reads the pad again.
TEST_F(MenuOpen, NextF7TapClosesIt)
{
    ASSERT_EQ(run_xdotool({"key", "--delay", "0", "F7"}), 0);
    ASSERT_TRUE(g_->window_until([](const WindowGrab &w) { return !menu_shown(w); })) << "the menu stayed open";
    EXPECT_TRUE(g_->press_game_key("x", "BFFF")) << g_->out();
}

// Loading an empty slot from the menu says so where the menu shows it.
TEST_F(MenuOpen, EmptySlotMessageShowsOverIt)
{
    ASSERT_EQ(run_xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(g_->window_until([&](const WindowGrab &w) { return menu_shown(w) && w.px != menu_.px; }))
        << "nothing new showed over the menu";
}

// The rewind strip (F8, with rewind on) steps back at a Left tap, pressed
// and let go between two of the strip's polls.
TEST(GameKeys, RewindStripTakesALeftTap)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Game g(x.display(), {"PSX_REWIND_INTERVAL=1"}, "[video]\nrewind = true\n");
    ASSERT_TRUE(g.ready()) << g.out();
    // A few frames of history: the guest's answer to a held Cross comes a
    // frame or more after the key.
    ASSERT_TRUE(g.press_game_key("x", "BFFF")) << g.out();
    ASSERT_TRUE(g.press_game_key("z", "7FFF")) << g.out();
    WindowGrab before = grab_largest_window(x.display());
    ASSERT_FALSE(before.px.empty());
    ASSERT_EQ(run_xdotool({"key", "F8"}), 0);
    // The strip, slid in and steady (the slide lasts a fraction of a
    // second: a hundred reads in a row showing the same picture).
    WindowGrab strip;
    int same = 0;
    ASSERT_TRUE(g.window_until(
        [&](const WindowGrab &w) {
            same = !strip_differs(w, strip) && strip_differs(w, before) ? same + 1 : 0;
            strip = w;
            return same == 100;
        }));
    // No delay: the press and the release reach the window together.
    ASSERT_EQ(run_xdotool({"key", "--delay", "0", "Left"}), 0);
    EXPECT_TRUE(g.window_until([&](const WindowGrab &w) { return strip_differs(w, strip); }))
        << "the strip did not move";
}

// Ctrl+C opens and closes the lid on the same disc. The message on the
// screen is the program's answer: nothing is printed but what the guest
// prints, and the game goes on reading the pad.
TEST(GameKeys, CtrlCReinsertsTheDiscWithItsMessageOnly)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Game g(x.display());
    ASSERT_TRUE(g.ready()) << g.out();
    ASSERT_TRUE(g.press_game_key("x", "BFFF")) << g.out();
    const WindowGrab before = grab_largest_window(x.display());
    ASSERT_FALSE(before.px.empty());
    const size_t from = g.out().size();
    ASSERT_EQ(run_xdotool({"key", "ctrl+c"}), 0);
    EXPECT_TRUE(g.window_until([&](const WindowGrab &w) { return message_band_differs(w, before); }))
        << "no message showed";
    ASSERT_TRUE(g.press_game_key("z", "7FFF")) << g.out();
    const std::string after = g.out().substr(from);
    size_t at = 0;
    for (size_t end; (end = after.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = after.substr(at, end - at);
        EXPECT_EQ(line.rfind("tty: padwatch: ", 0), 0u) << line;
    }
}
