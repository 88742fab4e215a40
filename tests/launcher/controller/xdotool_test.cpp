// The controller pages under real X input: xdotool moves the pointer,
// clicks and types into the launcher's window while its frame loop runs,
// and the results are read back through the runtime's own readers. The
// loop's script dumps the widget record at each step and waits for the
// widget that shows the step has happened; the user thread waits for each
// dump through inotify.
#include <gtest/gtest.h>

#include <SDL.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/host_keymap.h"
#include "host/keybinds.h"
#include "tests/launcher/controller/controller_fixture.h"
#include "tests/support/xdotool_run.h"

namespace fs = std::filesystem;

namespace {

// The user at the window: waits for the loop's dumps and acts on them.
class User {
public:
    explicit User(const fs::path &dir) : dir_(dir)
    {
        watch_ = inotify_init1(IN_CLOEXEC);
        if (watch_ >= 0)
            inotify_add_watch(watch_, dir.c_str(), IN_CLOSE_WRITE);
        ok_ = watch_ >= 0 && pipe(cancel_) == 0;
    }
    ~User()
    {
        if (watch_ >= 0)
            close(watch_);
        for (int fd : cancel_)
            if (fd >= 0)
                close(fd);
    }
    bool ok() const { return ok_; }
    void cancel()
    {
        const char c = 1;
        if (write(cancel_[1], &c, 1) != 1)
            ok_ = false;
    }
    // The dump named `name` once it has been written; empty when cancelled.
    std::string wait(const std::string &name)
    {
        while (!fs::exists(dir_ / name)) {
            pollfd fds[2] = {{watch_, POLLIN, 0}, {cancel_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                return std::string();
            alignas(inotify_event) char buf[4096];
            if (read(watch_, buf, sizeof buf) < 0)
                return std::string();
        }
        last_ = harness_slurp((dir_ / name).string());
        return last_;
    }
    // Moves the pointer to the centre of a widget of the last dump and
    // presses a mouse button there (0: only move).
    bool at(const std::string &id, int button)
    {
        const DumpedWidget w = dumped_widget(last_, id);
        float lw = 0, lh = 0, pw = 0, ph = 0;
        if (!w.found || !dumped_pair(last_, "logical", &lw, &lh) || !dumped_pair(last_, "pixels", &pw, &ph) || lw <= 0) {
            fprintf(stderr, "no widget %s (found %d)\n", id.c_str(), (int)w.found);
            return false;
        }
        const int x = (int)((w.x0 + w.x1) * 0.5f * pw / lw), y = (int)((w.y0 + w.y1) * 0.5f * ph / lh);
        std::vector<std::string> args = {"search", "--sync", "--onlyvisible", "--name", "^launcher test$",
                                         "windowfocus", "--sync", "%1", "mousemove", "--sync", "--window", "%1",
                                         std::to_string(x), std::to_string(y),
                                         // A warped pointer alone leaves SDL's global mouse state stale until
                                         // the next raw event; a relative step there and back gives it one.
                                         "mousemove_relative", "--sync", "1", "0", "mousemove_relative", "--sync", "--",
                                         "-1", "0"};
        if (button) {
            args.push_back("click");
            args.push_back(std::to_string(button));
        }
        const int rc = run_xdotool(args);
        if (rc != 0)
            fprintf(stderr, "xdotool at %s (%d,%d) rc %d\n", id.c_str(), x, y, rc);
        return rc == 0;
    }
    bool keys(const std::vector<std::string> &args)
    {
        std::vector<std::string> a = args;
        return run_xdotool(a) == 0;
    }

private:
    fs::path dir_;
    int watch_ = -1;
    int cancel_[2] = {-1, -1};
    bool ok_ = false;
    std::string last_;
};

// A controller game, the folder its frame loop dumps into, the window
// and the user at it.
struct ByHand {
    ControllerGame g;
    fs::path dir = fs::path(g.dir) / "dumps";
    bool made = fs::create_directories(dir) || fs::is_directory(dir);
    WindowRun w{1180, 1150};
    User user{dir};
    bool ok() const { return made && w.ok() && user.ok(); }
    std::string dump(int n) const { return (dir / (std::to_string(n) + ".json")).string(); }
};

}  // namespace

// Configure player 1 from the Dashboard; bind K to Cross's primary and to
// Circle's alternate (both turn the warning colour, the hover names the
// other button), clear with a right click, cancel with Escape; a host
// shortcut key and a hotkey combination land in config.ini's [KeyMap].
TEST(ControllerByHand, KeysBindClearCancelAndReachTheRuntime)
{
    ByHand run;
    ASSERT_TRUE(run.ok());
    ControllerGame &g = run.g;
    LauncherModel &m = g.m;
    WindowRun &w = run.w;
    User &user = run.user;
    const std::string square_before = m.key_label[0][POS_SQUARE];
    ASSERT_FALSE(square_before.empty());
    const auto d = [&](int n) { return run.dump(n); };
    // Each dump waits two frames after what it awaits, so that the layout
    // a click aims at has settled (an ended capture moves the rows below).
    // A key is sent only once the clicked cell shows its capture: on a
    // loaded machine the click and the key can otherwise reach the window
    // in one batch of events, before the capture has begun.
    const std::string script =
        "wait 2; dump " + d(1) + "; await ctrl_title; wait 2; dump " + d(2) + "; await key_6_0 [*; dump " + d(3) +
        "; await key_6_0 K; wait 2; dump " + d(4) + "; await key_5_1 [*; dump " + d(5) + "; await key_5_1 K; wait 2; dump " +
        d(6) + "; await key_tip Primary bind: K*; dump " + d(7) + "; await key_5_1 -; wait 2; dump " + d(8) +
        "; await key_7_0 [ press... ]; wait 2; dump " + d(9) + "; await key_7_0 " + square_before + "; wait 2; dump " +
        d(10) + "; await sc_key_0 [*; dump " + d(11) + "; await sc_key_0 J; wait 2; dump " + d(12) +
        "; view 1; await hk_0; wait 2; dump " + d(13) + "; await hk_0 [*; dump " + d(14) +
        "; await hk_0 Ctrl+F11; dump " + d(15);

    std::string dumps[16];
    std::vector<std::string> failures;
    std::thread t([&] {
        const auto step = [&](int n, auto act) {
            dumps[n] = user.wait(std::to_string(n) + ".json");
            if (dumps[n].empty() || !act())
                failures.push_back("step " + std::to_string(n));
        };
        step(1, [&] { return user.at("configure", 1); });
        step(2, [&] { return user.at("key_6_0", 1); });
        step(3, [&] { return user.keys({"key", "k"}); });
        step(4, [&] { return user.at("key_5_1", 1); });
        step(5, [&] { return user.keys({"key", "k"}); });
        step(6, [&] { return user.at("key_6_0", 0); });
        step(7, [&] { return user.at("key_5_1", 3); });
        step(8, [&] { return user.at("key_7_0", 1); });
        step(9, [&] { return user.keys({"key", "Escape"}); });
        step(10, [&] { return user.at("sc_key_0", 1); });
        step(11, [&] { return user.keys({"key", "j"}); });
        step(12, [&] { return true; });
        step(13, [&] { return user.at("hk_0", 1); });
        step(14, [&] { return user.keys({"keydown", "ctrl", "key", "F11", "keyup", "ctrl"}); });
        step(15, [&] { return true; });
    });
    w.run(m, script);
    user.cancel();
    t.join();
    EXPECT_TRUE(failures.empty()) << failures.front();

    EXPECT_EQ(dumped_widget(dumps[2], "ctrl_title").label, "CONTROLLER - PLAYER 1");
    EXPECT_EQ(dumped_widget(dumps[4], "key_6_0").label, "K");
    // Both K buttons in the warning colour, the hover names Circle.
    EXPECT_EQ(dumped_widget(dumps[7], "key_6_0").role, "warning");
    EXPECT_EQ(dumped_widget(dumps[7], "key_5_1").role, "warning");
    const std::string tip = dumped_widget(dumps[7], "key_tip").label;
    EXPECT_NE(tip.find("Primary bind: K"), std::string::npos) << tip;
    EXPECT_NE(tip.find("Also bound to: Circle"), std::string::npos) << tip;
    // The right click cleared Circle's alternate; Cross is single again.
    EXPECT_EQ(dumped_widget(dumps[8], "key_5_1").role, "dim_text");
    EXPECT_EQ(dumped_widget(dumps[8], "key_6_0").role, "control");
    // Escape ended the capture and kept Square's key.
    EXPECT_EQ(dumped_widget(dumps[10], "key_7_0").label, square_before);
    EXPECT_FALSE(m.capture_active);
    // The shortcut key shows on the hotkeys panel.
    EXPECT_EQ(dumped_widget(dumps[15], "hk_14").label, "J");
    EXPECT_EQ(dumped_widget(dumps[15], "hk_0").label, "Ctrl+F11");

    // The runtime's readers see what was bound.
    for (int p = 1; p <= KEYBINDS_PLAYERS; ++p)
        psx_keybinds_reset_player(p);
    psx_keybinds_init_path(g.keybinds.c_str());
    EXPECT_EQ(psx_keybinds_get_button(1, 4), SDL_SCANCODE_K);       // Cross, primary
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), 0);                 // Circle's alternate cleared
    for (int p = 1; p <= KEYBINDS_PLAYERS; ++p)
        psx_keybinds_reset_player(p);
    const std::string config = harness_slurp(g.config);
    EXPECT_NE(config.find("Fullscreen = Ctrl+F11"), std::string::npos) << config;
    EXPECT_NE(config.find("Rewind = J"), std::string::npos) << config;
    host_keymap_load(g.config.c_str());
    EXPECT_TRUE(host_keymap_match(HOST_KEY_FULLSCREEN, SDLK_F11, KMOD_LCTRL));
    EXPECT_FALSE(host_keymap_match(HOST_KEY_FULLSCREEN, SDLK_F11, 0));
    EXPECT_TRUE(host_keymap_match(HOST_KEY_REWIND, SDLK_j, 0));
    host_keymap_load(nullptr);
}

// The host shortcut Rewind captured from the Controller view's shortcut
// table and from the Settings view's Hotkeys panel: Ctrl held, then G,
// lands in config.ini's [KeyMap] as the same combination either way, and
// the runtime's keymap matches Ctrl+G (not Ctrl alone).
TEST(ControllerByHand, BothShortcutCapturesWriteTheCombination)
{
    struct Case {
        const char *where, *widget;
        bool settings_view;
    } const cases[] = {{"controller view", "sc_key_0", false}, {"hotkeys panel", "hk_14", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        ByHand run;
        ASSERT_TRUE(run.ok());
        User &user = run.user;
        const auto d = [&](int n) { return run.dump(n); };
        const std::string cell = c.widget;
        // Controller view: Configure first opens the table. Each key waits
        // until the cell shows its capture.
        const std::string script =
            (c.settings_view ? "view 1; await " + cell + "; wait 2; dump " + d(1)
                             : "wait 2; dump " + d(1) + "; await " + cell + "; wait 2; dump " + d(2)) +
            "; await " + cell + " [*; dump " + d(3) + "; await " + cell + " Ctrl+G; wait 2; dump " + d(4);
        std::string dumps[5];
        std::vector<std::string> failures;
        std::thread t([&] {
            const auto step = [&](int n, auto act) {
                dumps[n] = user.wait(std::to_string(n) + ".json");
                if (dumps[n].empty() || !act())
                    failures.push_back("step " + std::to_string(n));
            };
            if (c.settings_view) {
                step(1, [&] { return user.at(cell, 1); });
            } else {
                step(1, [&] { return user.at("configure", 1); });
                step(2, [&] { return user.at(cell, 1); });
            }
            step(3, [&] { return user.keys({"keydown", "ctrl", "key", "g", "keyup", "ctrl"}); });
            step(4, [&] { return true; });
        });
        run.w.run(run.g.m, script);
        user.cancel();
        t.join();
        EXPECT_TRUE(failures.empty()) << failures.front();
        EXPECT_EQ(dumped_widget(dumps[4], cell).label, "Ctrl+G");
        const std::string config = harness_slurp(run.g.config);
        EXPECT_NE(config.find("Rewind = Ctrl+G"), std::string::npos) << config;
        host_keymap_load(run.g.config.c_str());
        EXPECT_TRUE(host_keymap_match(HOST_KEY_REWIND, SDLK_g, KMOD_LCTRL));
        EXPECT_FALSE(host_keymap_match(HOST_KEY_REWIND, SDLK_LCTRL, KMOD_LCTRL));
        host_keymap_load(nullptr);
    }
}
