// A real key pressed on a private X server (XTest, through xdotool) reaches
// the serial port's pad word through drain_host_events and the sampler; a
// window close ends the process with status 0.
#include <gtest/gtest.h>

#include <SDL.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "host/game_window.h"
#include "host/host_events.h"
#include "host/host_keymap.h"
#include "host/keybinds.h"
#include "host/netplay_input.h"
#include "host/pad_sampling.h"
#include "machine/sio.h"
#include "tests/support/xvfb.h"

namespace {

// Runs xdotool to its end and returns its exit status, or -1 when it cannot be spawned or a signal
// ended it. Because it waits, the key action is finished before the caller starts draining events.
int run_xdotool(const char *action, const char *key)
{
    const char *argv[] = {"xdotool", action, key, nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Drains events (as the frame does) until `done` holds; bounded by SDL's
// own event wait.
template <typename F>
bool pump_until(F done)
{
    // The condition is tested before the wait, so one that already holds costs no delay. At most
    // 200 waits of 20 ms give up after about 4 seconds. The null event pointer leaves a waiting
    // event in SDL's queue for the next drain_host_events.
    for (int i = 0; i < 200; ++i) {
        drain_host_events();
        if (done())
            return true;
        SDL_WaitEventTimeout(nullptr, 20);
    }
    return false;
}

TEST(XTestKey, PressedKeyReachesThePadWord)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    sdl_window = SDL_CreateWindow("korvantel input", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    SDL_RaiseWindow(sdl_window);
    // X delivers key events to the focused window, so no key is sent until SDL reports the focus.
    // The request is repeated each round because X refuses focus to a window that is not yet
    // viewable.
    ASSERT_TRUE(pump_until([] {
        SDL_SetWindowInputFocus(sdl_window);
        return (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    }));

    sio_init();
    host_keymap_load(nullptr);
    player_inputs_reset();
    psx_keybinds_reset_player(1);
    psx_keybinds_set_mouse_state(0);
    player_input_set_device(g_players[0], "keyboard");
    sample_pad_into_sio();
    // The pad word is active low: 0xFFFF means nothing is held. Checking it first shows that the
    // later change comes from the key.
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xFFFF);

    ASSERT_EQ(run_xdotool("keydown", "x"), 0);
    // SDL's key state changes only as events are pumped, so the sample has to wait for it.
    EXPECT_TRUE(pump_until([] { return SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_X] != 0; }));
    sample_pad_into_sio();
    // 0xFFFF with bit 14 (0x4000) cleared, which is Cross.
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xBFFF);

    ASSERT_EQ(run_xdotool("keyup", "x"), 0);
    EXPECT_TRUE(pump_until([] { return SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_X] == 0; }));
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xFFFF);

    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    SDL_Quit();
}

// Alt+Return is the fullscreen shortcut: its Return does not press Start
// while it is held; let go and pressed alone, Return is Start again.
TEST(XTestKey, ShortcutKeyDoesNotReachThePad)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    sdl_window = SDL_CreateWindow("korvantel input", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    SDL_RaiseWindow(sdl_window);
    ASSERT_TRUE(pump_until([] {
        SDL_SetWindowInputFocus(sdl_window);
        return (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    }));
    sio_init();
    host_keymap_load(nullptr);
    player_inputs_reset();
    psx_keybinds_reset_player(1);
    psx_keybinds_set_mouse_state(0);
    player_input_set_device(g_players[0], "keyboard");
    const auto return_down = [] { return SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_RETURN] != 0; };

    ASSERT_EQ(run_xdotool("keydown", "alt+Return"), 0);
    EXPECT_TRUE(pump_until(return_down));
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xFFFF);
    // Alt goes up first on purpose: Return must stay masked until it is released itself, not just
    // while Alt is down.
    ASSERT_EQ(run_xdotool("keyup", "Alt_L"), 0);  // Return still held
    EXPECT_TRUE(pump_until([] { return (SDL_GetModState() & KMOD_ALT) == 0; }));
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xFFFF);
    ASSERT_EQ(run_xdotool("keyup", "Return"), 0);
    EXPECT_TRUE(pump_until([&] { return !return_down(); }));
    // Samples once with Return up, so the sampler meets the release before the next press.
    sample_pad_into_sio();

    ASSERT_EQ(run_xdotool("keydown", "Return"), 0);
    EXPECT_TRUE(pump_until(return_down));
    sample_pad_into_sio();
    // Only bit 3 (0x0008) is cleared.
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xFFF7);  // Start
    ASSERT_EQ(run_xdotool("keyup", "Return"), 0);
    EXPECT_TRUE(pump_until([&] { return !return_down(); }));

    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    SDL_Quit();
}

// The block runs in a child process. Status 3 would mean that drain_host_events returned, so
// status 0 shows that it ended the process while handling the quit event.
TEST(WindowClose, ShutsDownAndExitsZero)
{
    EXPECT_EXIT(
        {
            SDL_Init(SDL_INIT_EVENTS);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            drain_host_events();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

// The pattern is matched against the child's stderr, so the reason code must come out there as a
// sentence for the player. Status 3 would mean the call returned.
TEST(NetplaySoftExit, TellsTheReasonAndExitsZero)
{
    EXPECT_EXIT(
        {
            netplay_soft_exit("netplay_peer_disconnect");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "korvantel: The match ended: the other player left or stopped responding\\.");
}

} // namespace
