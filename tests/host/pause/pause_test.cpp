// The save-state menu and rewind pause loops on SDL's event queue (keys
// pushed before the loop runs), the menu's pad repeat, the input guard and
// the state-load notifications. The save-state and rewind services are
// replaced here by recording fakes.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/audio_stream.h"
#include "host/frame_present.h"
#include "host/frontend_state.h"
#include "host/osd.h"
#include "host/pad_sampling.h"
#include "host/savestate_menu.h"
#include "host/vblank.h"
#include "render/frame_pacer.h"
#include "state/rewind.h"
#include "state/savestate.h"

namespace {

// The tests share this one object with the fakes below. SetUp replaces it with a fresh one, so the
// defaults here are the starting state of each PauseLoops test. The log keeps call order, which
// lets a test compare the whole sequence at once.
struct Calls {
    std::vector<std::string> log;
    bool slot_exists[12] = {};
    // Both the load and the save fake return this; 0 plays a refused request.
    int accept = 1;
    int rewind_open = 0;
    int rewind_toggles = 0;
    int nav_calls = 0;
    bool nav_accept = false;
};
Calls g;

std::string osd_text() { return host_osd_current_text(); }

}  // namespace

// Recording fakes of the save-state subsystem.
int savestate_slot_exists(int slot) { return slot >= 0 && slot < 12 && g.slot_exists[slot]; }
// The line is logged before the answer is given, so it proves that the request was made, not that
// it was accepted.
int savestate_request_load(int slot)
{
    g.log.push_back("load " + std::to_string(slot));
    return g.accept;
}
int savestate_request_save(int slot)
{
    g.log.push_back("save " + std::to_string(slot));
    return g.accept;
}
void psx_savestate_menu_set_state(int open, int slot)
{
    g.log.push_back("menu " + std::to_string(open) + " " + std::to_string(slot));
}
void psx_savestate_menu_note_slots_changed() { g.log.push_back("slots changed"); }
int psx_rewind_is_open() { return g.rewind_open; }
// Clears the open state whatever it was, so a toggle can close the strip but never open it.
void psx_rewind_toggle()
{
    ++g.rewind_toggles;
    g.rewind_open = 0;
}
// The third call closes the strip, which gives a pause loop an end without a queued key. An accept
// seen in one call is kept through the later ones.
void psx_rewind_nav_held(bool, bool, bool accept, bool, uint32_t)
{
    ++g.nav_calls;
    g.nav_accept = g.nav_accept || accept;
    if (g.nav_calls >= 3)
        g.rewind_open = 0;
}

namespace {

class PauseLoops : public testing::Test {
protected:
    // Indexed by SDL scancode. Pad sampling is given a pointer to it, so a test presses or
    // releases a key by writing 1 or 0 here.
    uint8_t keys[512] = {};

    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        // An event left in the queue would reach the pause loop ahead of the keys a test pushes.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        g = Calls{};
        player_inputs_reset();
        std::memset(keys, 0, sizeof keys);
        pad_sampling_set_keyboard_state(keys);
        savestate_menu_slot = 0;
        savestate_menu_open_key = 0;
        savestate_menu_ignore_toggle_release = 0;
        g_savestate_input_guard_min_ms = g_savestate_input_guard_max_ms = 0;
        // A known text takes the place of an earlier message, so a leftover line cannot satisfy a
        // check.
        host_osd_push("-", 10000);
    }
    void TearDown() override
    {
        // The array dies with the fixture, so the pointer to it has to be dropped first.
        pad_sampling_set_keyboard_state(nullptr);
        SDL_Quit();
    }
    // ASSERT_EQ needs a function returning void and leaves only this helper: a failed push marks
    // the test as failed, but its body runs on.
    static void key(int sym, bool down = true, uint16_t mods = 0)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        e.key.keysym.mod = mods;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
};

// All ten events are queued before the loop starts and are taken in order; Escape comes last
// because it is what ends the loop.
TEST_F(PauseLoops, MenuKeysSelectWrapRefuseAnEmptySlotAndClose)
{
    savestate_menu_open = 1;
    savestate_menu_open_key = SDLK_F5;
    key(SDLK_F5);          // the opening key, still held: ignored
    key(SDLK_LEFT);        // 0 -> 11
    key(SDLK_RIGHT);       // 11 -> 0
    key(SDLK_5);           // slot index 4
    key(SDLK_RETURN);      // load: the slot is empty
    key(SDLK_F5, false);   // released: forgotten
    key(SDLK_MINUS);       // 10
    key(SDLK_EQUALS);      // 11
    key(SDLK_0);           // 9
    key(SDLK_ESCAPE);
    savestate_menu_host_pause_loop();
    EXPECT_EQ(savestate_menu_open, 0);
    // Ten events give seven lines: the two F5 events and the Return on the empty slot log nothing.
    // The closing line carries the last slot chosen, 9.
    const std::vector<std::string> want = {"menu 1 11", "menu 1 0", "menu 1 4", "menu 1 10",
                                           "menu 1 11", "menu 1 9", "menu 0 9"};
    EXPECT_EQ(g.log, want);
    EXPECT_EQ(osd_text(), "Save states closed");
    // Closing arms the input guard: at least 90 ms, at most 700 ms.
    EXPECT_NE(g_savestate_input_guard_max_ms, 0u);
    // 700 - 90 = 610. Comparing the difference keeps the check independent of the clock at the
    // moment of closing.
    EXPECT_EQ(g_savestate_input_guard_max_ms - g_savestate_input_guard_min_ms, 610u);
}

TEST_F(PauseLoops, EmptySlotKeepsTheMenuOpenAndAnAcceptedRequestClosesIt)
{
    savestate_menu_open = 1;
    savestate_menu_slot = 4;
    // The argument picks the request: false loads, true saves.
    savestate_menu_submit(false);
    // Slots are indexed from 0 but shown from 1, so index 4 reads as slot 5.
    EXPECT_EQ(osd_text(), "Slot 5 is empty");
    EXPECT_EQ(savestate_menu_open, 1);
    EXPECT_TRUE(g.log.empty());

    g.slot_exists[4] = true;
    savestate_menu_submit(false);
    EXPECT_EQ(savestate_menu_open, 0);
    const std::vector<std::string> want = {"load 4", "menu 0 4"};
    EXPECT_EQ(g.log, want);
    EXPECT_NE(g_savestate_input_guard_max_ms, 0u);

    // A refused save leaves the menu open.
    g.log.clear();
    // The accepted load closed the menu, so it is opened again for the refusal.
    savestate_menu_open = 1;
    g.accept = 0;
    savestate_menu_submit(true);
    EXPECT_EQ(savestate_menu_open, 1);
    EXPECT_EQ(g.log, std::vector<std::string>{"save 4"});
}

TEST_F(PauseLoops, ShiftEnterSavesAndSClosesWithTheSave)
{
    savestate_menu_open = 1;
    key(SDLK_3);
    // Slot 2 is empty, which stops a load but not a save. The accepted save closes the menu, so
    // the loop ends with no Escape queued.
    key(SDLK_RETURN, true, KMOD_LSHIFT);
    savestate_menu_host_pause_loop();
    const std::vector<std::string> want = {"menu 1 2", "save 2", "menu 0 2"};
    EXPECT_EQ(g.log, want);
}

TEST(MenuNavRepeat, StepsAtOnceThenEvery160Ms)
{
    MenuNavRepeat nav{};
    // The rows share one nav state, so their order matters. The step at 1000 makes 1160 the next
    // one due, and that makes it 1320. A reversed direction steps at once (1330), and so does a
    // press after a release: 1420 is only 90 ms after the last step.
    const struct {
        int dir;
        uint32_t t;
        int step;
    } cases[] = {{1, 1000, 1},  {1, 1100, 0},  {1, 1159, 0}, {1, 1160, 1}, {1, 1300, 0},
                 {1, 1320, 1},  {-1, 1330, -1}, {-1, 1400, 0}, {0, 1410, 0}, {-1, 1420, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(menu_nav_repeat(&nav, c.dir, c.t), c.step) << c.t;
}

TEST_F(PauseLoops, InputGuardHoldsWhileAConfirmingKeyIsDown)
{
    savestate_input_guard_arm();
    keys[SDL_SCANCODE_RETURN] = 1;
    EXPECT_TRUE(savestate_input_guard_active());
    EXPECT_NE(g_savestate_input_guard_max_ms, 0u);
    // One key goes up and another down between two calls, so the guard finds a confirming key at
    // both and stays armed.
    keys[SDL_SCANCODE_RETURN] = 0;
    keys[SDL_SCANCODE_L] = 1;
    EXPECT_TRUE(savestate_input_guard_active());
    keys[SDL_SCANCODE_L] = 0;
    EXPECT_FALSE(savestate_input_guard_active());
    EXPECT_EQ(g_savestate_input_guard_max_ms, 0u) << "released: the guard clears";
}

TEST_F(PauseLoops, RewindLoopTogglesOnItsKeyAndFeedsNavigation)
{
    g_headless = true;
    g.rewind_open = 1;
    keys[SDL_SCANCODE_RETURN] = 1;
    rewind_host_pause_loop();
    // SetUp does not restore this global, so the test does.
    g_headless = false;
    EXPECT_EQ(g.nav_calls, 3);
    EXPECT_TRUE(g.nav_accept);
    EXPECT_NE(g_savestate_input_guard_max_ms, 0u);
}

TEST_F(PauseLoops, NotificationsShowTheirLines)
{
    const struct {
        int load;
        uint32_t slot;
        int ok;
        const char *text;
    } cases[] = {{0, 0, 1, "Saved slot 1"}, {0, 11, 0, "Save failed slot 12"},
                 {1, 3, 1, "Loaded slot 4"}, {1, 3, 0, "Load failed slot 4"}};
    for (const auto &c : cases) {
        psx_frontend_on_savestate_notify(c.load, c.slot, c.ok);
        EXPECT_EQ(osd_text(), c.text);
    }
    // Of the four notifications only the successful save reports changed slots.
    EXPECT_EQ(g.log, std::vector<std::string>{"slots changed"});
    psx_frontend_on_savestate_refused(1, 2, "Load refused: no state");
    EXPECT_EQ(osd_text(), "Load refused: no state");
}

TEST_F(PauseLoops, StateLoadResetsPacingAudioAndPresent)
{
    // The deadline and both flags start at the opposite of what is expected, so a call that did
    // nothing would fail.
    frontend_frame_pacer()->next_deadline = 12345;
    g_audio_cycle_resync = false;
    s_force_present_after_load = false;
    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(frontend_frame_pacer()->next_deadline, 0u);
    EXPECT_TRUE(g_audio_cycle_resync);
    EXPECT_TRUE(s_force_present_after_load);

    // A rewind snapshot outside a movie resyncs audio but forces no present.
    g_audio_cycle_resync = false;
    // The full load above set both flags; they are cleared so that only the snapshot's effect is
    // seen.
    s_force_present_after_load = false;
    psx_frontend_on_rb_snap_loaded();
    EXPECT_TRUE(g_audio_cycle_resync);
    EXPECT_FALSE(s_force_present_after_load);
}

}  // namespace
