// Capture routing with synthetic SDL events: what reaches the binding
// stores (recorded here in place of the real stores) and how each capture
// ends.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "tests/support/virtual_gamepad.h"

namespace {

std::vector<std::string> s_calls;

void note(const std::string &s) { s_calls.push_back(s); }

}  // namespace

// The binding stores, recorded.
void launcher_binds_set_camera(LauncherModel *, int slot, int sc)
{
    note("camera " + std::to_string(slot) + " " + std::to_string(sc));
}
void launcher_binds_set_hotkey(LauncherModel *, int index, int sc, int mods)
{
    note("hotkey " + std::to_string(index) + " " + std::to_string(sc) + " " + std::to_string(mods));
}
// The expected strings show the encoding: kind 1 carries a button number with dir 0, kind 2
// carries an axis number with dir -1 or 1, and kind 0 with zeros is a cleared binding.
void launcher_binds_set_pad_button(LauncherModel *, int player, int slot, int kind, int value, int dir)
{
    note("pad " + std::to_string(player) + " " + std::to_string(slot) + " " + std::to_string(kind) + " " +
         std::to_string(value) + " " + std::to_string(dir));
}
// No expected list contains a "button" line. It is recorded so that a capture that took this route
// instead of the sub-slot store would show up as a mismatch.
void launcher_binds_set_button(LauncherModel *, int player, int slot, int sc)
{
    note("button " + std::to_string(player) + " " + std::to_string(slot) + " " + std::to_string(sc));
}
void launcher_binds_set_button_slot(LauncherModel *, int player, int slot, int sub, int sc)
{
    note("slot " + std::to_string(player) + " " + std::to_string(slot) + " " + std::to_string(sub) + " " +
         std::to_string(sc));
}
void launcher_model_set_captured_key(LauncherModel *, int key, int mods)
{
    // Modifiers are appended only when nonzero, so a cleared assist key reads "assist key 0" with
    // no trailing number.
    note("assist key " + std::to_string(key) + (mods ? " " + std::to_string(mods) : std::string()));
}
void launcher_model_set_captured_pad(LauncherModel *, int code) { note("assist pad " + std::to_string(code)); }

namespace {

SDL_Event key(SDL_Scancode sc, int mods = 0, bool repeat = false)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = (Uint16)mods;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}
// `which` is the joystick instance id that the router compares with the player's assigned pad. The
// value is narrowed to SDL's signed 16-bit axis range, so pass -32768 to 32767.
SDL_Event axis(int which, int a, int value)
{
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = which;
    e.caxis.axis = (Uint8)a;
    e.caxis.value = (Sint16)value;
    return e;
}
SDL_Event pad_button(int which, int b)
{
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.which = which;
    e.cbutton.button = (Uint8)b;
    return e;
}
SDL_Event mouse(int button)
{
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = (Uint8)button;
    return e;
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_calls.clear();
        RecompLauncherCSettings s{};
        RecompLauncherCGameInfo info{};
        launcher_model_init(&m, &s, &info, "", "");
        // The index counts from zero while the stores receive the player number counted from one,
        // so the expected pad and slot lines start with 2.
        m.current_player = 1;  // player 2
        // Events from pad 7 belong to this player; the tests use other ids to stand for pads that
        // do not.
        m.player_pad_id[1] = 7;
    }
    // Arms a button capture for the current player. A successful bind ends the capture, so tests
    // call this again before the next event that should bind. It leaves capture_assist and
    // capture_wait_rest alone; a test that needs them sets them afterwards.
    void binding(int slot, bool gamepad, int sub = 0)
    {
        m.capture_active = 1;
        m.capture_slot = slot;
        m.capture_sub = sub;
        m.capture_gamepad = gamepad;
        m.capture_mouse = !gamepad;
    }
    // Hands the event straight to the router, so no window or SDL event queue takes part.
    void route(const SDL_Event &e) { launcher_route_capture_event(&m, e); }
    LauncherModel m;
};

}  // namespace

// All three captures are armed together, so a single Escape has to end each of them, and it must
// write nothing to a store. That is the difference from Backspace, which stores zeros.
TEST_F(Capture, EscapeCancelsAllThreeCaptures)
{
    binding(4, false);
    m.hk_capture = 1;
    m.camera_capture = 1;
    route(key(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(m.capture_active);
    EXPECT_FALSE(m.hk_capture);
    EXPECT_FALSE(m.camera_capture);
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(Capture, BackspaceClearsEachKind)
{
    m.camera_capture = 1;
    m.camera_slot = 3;
    route(key(SDL_SCANCODE_BACKSPACE));
    m.hk_capture = 1;
    m.hk_index = 5;
    route(key(SDL_SCANCODE_BACKSPACE));
    binding(9, true);
    route(key(SDL_SCANCODE_BACKSPACE));
    binding(9, false, 1);
    // The repeat flag turns off the clearing meaning, so Backspace is bound like an ordinary key
    // and its scancode, 42, is stored.
    route(key(SDL_SCANCODE_BACKSPACE, 0, true));  // a repeat binds nothing special: it is a key
    // The repeated key above completed its capture, so the slot is armed again to test the real
    // clear.
    binding(9, false, 1);
    route(key(SDL_SCANCODE_BACKSPACE));
    binding(2, false);
    // With capture_assist set, the clear goes to the model's captured key instead of the player's
    // binding store.
    m.capture_assist = 1;
    route(key(SDL_SCANCODE_BACKSPACE));
    const std::vector<std::string> want = {"camera 3 0", "hotkey 5 0 0", "pad 2 9 0 0 0",
                                           "slot 2 9 1 42", "slot 2 9 1 0", "assist key 0"};
    EXPECT_EQ(s_calls, want);
    EXPECT_FALSE(m.capture_active);
    EXPECT_FALSE(m.hk_capture);
    EXPECT_FALSE(m.camera_capture);
}

TEST_F(Capture, HotkeyWaitsThroughModifiersThenBindsTheCombination)
{
    m.hk_capture = 1;
    m.hk_index = 0;
    // A modifier pressed alone has to leave the capture open, otherwise Ctrl+F could never be
    // entered. The F that follows carries the modifier in its own event and is stored as scancode
    // 9 with that mask.
    route(key(SDL_SCANCODE_LCTRL, KMOD_LCTRL));
    EXPECT_TRUE(m.hk_capture);
    EXPECT_TRUE(s_calls.empty());
    route(key(SDL_SCANCODE_F, KMOD_LCTRL));
    EXPECT_FALSE(m.hk_capture);
    EXPECT_EQ(s_calls, std::vector<std::string>{"hotkey 0 9 " + std::to_string(KMOD_LCTRL)});
}

TEST_F(Capture, SticksBindFromTwentyThousand)
{
    binding(16, true);  // left stick up
    // One unit short of the threshold in both directions, so neither event may bind.
    route(axis(7, 1, 19999));
    route(axis(7, 1, -19999));
    route(axis(8, 1, -30000));  // another player's pad
    EXPECT_TRUE(s_calls.empty());
    EXPECT_TRUE(m.capture_active);
    route(axis(7, 1, -20000));
    binding(17, true);
    // The same axis pushed the other way belongs to slot 17: exactly 20000 is enough, and the
    // direction is stored as 1 where slot 16 stored -1.
    route(axis(7, 1, 20000));
    binding(4, true);  // a face button: only the triggers move it
    // Full deflection of a stick axis is ignored for slot 4 and the capture stays open, so axis 4,
    // the left trigger in SDL's numbering, can still bind.
    route(axis(7, 0, 32767));
    route(axis(7, 4, 32767));
    const std::vector<std::string> want = {"pad 2 16 2 1 -1", "pad 2 17 2 1 1", "pad 2 4 2 4 1"};
    EXPECT_EQ(s_calls, want);
}

TEST_F(Capture, DpadSlotsTakeOnlyTheirOwnDirection)
{
    binding(0, true);
    route(pad_button(7, 12));  // down, not up
    // Slot 0 also refuses a face button. Only button 11, SDL's d-pad up, completes it, stored as
    // kind 1 with direction 0.
    route(pad_button(7, 0));
    EXPECT_TRUE(s_calls.empty());
    route(pad_button(7, 11));
    binding(5, true);
    route(pad_button(7, 13));  // the d-pad is not for other slots
    route(pad_button(7, 1));
    const std::vector<std::string> want = {"pad 2 0 1 11 0", "pad 2 5 1 1 0"};
    EXPECT_EQ(s_calls, want);
}

TEST_F(Capture, MouseButtonsOneToFiveBindAsKeys)
{
    std::vector<std::string> want;
    for (int b = 1; b <= 5; ++b) {
        binding(6, false);
        route(mouse(b));
        // Mouse button b is stored as 512 + b, giving 513 to 517. SDL's scancode table ends at 512
        // entries, so these codes cannot collide with a keyboard key.
        want.push_back("slot 2 6 0 " + std::to_string(512 + b));
        EXPECT_FALSE(m.capture_active);
    }
    binding(6, false);
    // Button 6 and a button release are both ignored, and the capture must still be open after
    // them.
    route(mouse(6));
    SDL_Event up = mouse(1);
    up.type = SDL_MOUSEBUTTONUP;
    route(up);
    EXPECT_TRUE(m.capture_active);
    EXPECT_EQ(s_calls, want);
}

TEST_F(Capture, AssistPadCaptures)
{
    binding(1, true);
    m.capture_assist = 1;
    // Pad 3 is not the player's pad 7, yet it binds here: an assist capture is not tied to the
    // assigned pad. Axis 2 pushed negative becomes code 104, and button 2 below becomes code 3.
    route(axis(3, 2, -25000));
    binding(1, true);
    m.capture_assist = 1;
    route(pad_button(3, SDL_CONTROLLER_BUTTON_BACK));  // a lone select waits
    EXPECT_TRUE(m.capture_active);
    route(pad_button(3, 2));
    const std::vector<std::string> want = {"assist pad 104", "assist pad 3"};
    EXPECT_EQ(s_calls, want);
}

namespace {

// An SDL virtual gamepad the launcher's input layer opens; its buttons are
// set directly, so the capture sees them only through the polled state.
class VirtualPad {
public:
    // If a step fails the members keep their defaults and ok() reports it. The pad is attached
    // before the poll so that the poll can find it, and the joystick handle is opened because
    // setting virtual buttons needs one.
    VirtualPad()
    {
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
            return;
        index_ = attach_virtual_gamepad("Virtual Pad", 0x3333);
        if (index_ >= 0)
            joy_ = SDL_JoystickOpen(index_);
        count = launcher_input_poll(pads, 8, 0);
    }
    // Undoes the constructor in reverse: the input layer lets go first, then the handle is closed,
    // the device detached and the subsystem released.
    ~VirtualPad()
    {
        launcher_input_shutdown();
        if (joy_)
            SDL_JoystickClose(joy_);
        if (index_ >= 0)
            SDL_JoystickDetachVirtual(index_);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    // Requires exactly one pad. Another controller connected to the machine would make the count
    // 2, and pads[0] might then be the wrong device.
    bool ok() const { return joy_ && count == 1; }
    void hold(int button, bool on)
    {
        SDL_JoystickSetVirtualButton(joy_, button, on ? 1 : 0);
        // The new button state becomes visible to polling only after an update, so each hold()
        // refreshes it before the caller runs the fallback.
        SDL_GameControllerUpdate();
    }
    LauncherPadInfo pads[8]{};
    int count = 0;

private:
    int index_ = -1;
    SDL_Joystick *joy_ = nullptr;
};

}  // namespace

// A pad whose d-pad sends no button events is still read through its
// button mask each frame, for the player's assigned pad and for a gamepad
// player found by the remembered GUID; a pad still held when the capture
// starts must come to rest first.
TEST_F(Capture, DpadUpThroughTheButtonMaskBindsSlotZero)
{
    VirtualPad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    launcher_capture_set_pads(pad.pads, pad.count);
    for (const bool by_guid : {false, true}) {
        SCOPED_TRACE(by_guid ? "remembered GUID" : "assigned pad");
        s_calls.clear();
        // The first pass matches by instance id. The second sets the id to -1, leaving the GUID
        // stored below as the way to find the pad.
        m.player_pad_id[1] = by_guid ? -1 : pad.pads[0].instance_id;
        m.settings.player_source[1] = 2;
        std::snprintf(m.settings.gamepad_name[1], sizeof m.settings.gamepad_name[1], "%s", pad.pads[0].guid);
        binding(0, true);
        m.capture_wait_rest = 1;
        pad.hold(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
        launcher_capture_dpad_fallback(&m);  // held since before: not yet
        EXPECT_TRUE(m.capture_wait_rest);
        pad.hold(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
        launcher_capture_dpad_fallback(&m);  // at rest
        EXPECT_FALSE(m.capture_wait_rest);
        pad.hold(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
        launcher_capture_dpad_fallback(&m);  // not this slot's direction
        EXPECT_TRUE(s_calls.empty());
        EXPECT_TRUE(m.capture_active);
        pad.hold(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
        pad.hold(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
        launcher_capture_dpad_fallback(&m);
        EXPECT_EQ(s_calls, std::vector<std::string>{"pad 2 0 1 11 0"});
        EXPECT_FALSE(m.capture_active);
        pad.hold(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    }
    // Another player's pad does not count.
    s_calls.clear();
    // The source and remembered GUID are still those of the loop, so this also shows that an
    // assigned id takes precedence over the GUID. The rest flag is already clear, so waiting
    // cannot be why nothing binds.
    m.player_pad_id[1] = 99;
    binding(0, true);
    pad.hold(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    launcher_capture_dpad_fallback(&m);
    EXPECT_TRUE(s_calls.empty());
    EXPECT_TRUE(m.capture_active);
    // The list belongs to `pad`, which is destroyed when the test ends, so the capture code is
    // given an empty one first.
    launcher_capture_set_pads(nullptr, 0);
}
