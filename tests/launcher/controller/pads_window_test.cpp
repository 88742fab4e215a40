// The Controller view's gamepad table with an SDL2 virtual gamepad as
// player 1, through the real window loop: the wait for the pad to rest,
// Map All over the 24 inputs read back by the runtime's input.ini reader,
// Delete Gamepad, a pad unplugged during a capture, and the host shortcut
// table's controller column.
#include <gtest/gtest.h>

#include <SDL.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/input_map.h"
#include "tests/launcher/controller/controller_fixture.h"
#include "tests/support/virtual_gamepad.h"

namespace {

// A virtual pad opened as a joystick (to move its inputs), as a game
// controller of its own (so that moves between two runs of the window
// still queue controller events) and as the launcher polls it; its
// triggers rest at their low end.
class Pad {
public:
    Pad()
    {
        index_ = attach_virtual_gamepad("Virtual Pad", 0x4444);
        if (index_ < 0)
            return;
        joy_ = SDL_JoystickOpen(index_);
        pad_ = SDL_GameControllerOpen(index_);
        if (!joy_ || !pad_)
            return;
        SDL_JoystickSetVirtualAxis(joy_, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_JOYSTICK_AXIS_MIN);
        SDL_JoystickSetVirtualAxis(joy_, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MIN);
        SDL_JoystickUpdate();
        count_ = launcher_input_poll(pads_, 8, 0);
    }
    ~Pad() { unplug(); }
    bool ok() const { return joy_ && count_ == 1; }
    const LauncherPadInfo &info() const { return pads_[0]; }
    void button(int b, bool down)
    {
        SDL_JoystickSetVirtualButton(joy_, b, down ? 1 : 0);
        SDL_GameControllerUpdate();
    }
    // From another thread while the window runs: only the state moves;
    // the window's own event pump sends the events.
    void set_button(int b, bool down) { SDL_JoystickSetVirtualButton(joy_, b, down ? 1 : 0); }
    void axis(int a, int value)
    {
        SDL_JoystickSetVirtualAxis(joy_, a, (Sint16)value);
        SDL_GameControllerUpdate();
    }
    void unplug()
    {
        launcher_input_shutdown();
        if (pad_)
            SDL_GameControllerClose(pad_);
        pad_ = nullptr;
        if (joy_)
            SDL_JoystickClose(joy_);
        joy_ = nullptr;
        if (index_ >= 0)
            SDL_JoystickDetachVirtual(index_);
        index_ = -1;
    }

private:
    int index_ = -1;
    SDL_Joystick *joy_ = nullptr;
    SDL_GameController *pad_ = nullptr;
    LauncherPadInfo pads_[8]{};
    int count_ = 0;
};

// One input of the pad: a button, or an axis pushed to one end.
struct PadInput {
    int kind;  // 1 button, 2 axis
    int index;
    int direction;
    void press(Pad &p, bool on) const
    {
        if (kind == 1)
            p.button(index, on);
        else
            p.axis(index, on ? (direction > 0 ? 32767 : -32768)
                             : (index >= SDL_CONTROLLER_AXIS_TRIGGERLEFT ? SDL_JOYSTICK_AXIS_MIN : 0));
    }
    PsxPadSource source() const
    {
        return {kind == 1 ? PAD_SOURCE_BUTTON : (direction > 0 ? PAD_SOURCE_AXIS_POS : PAD_SOURCE_AXIS_NEG),
                (uint32_t)index};
    }
};

// Blocks until the file exists (written and closed by the window's dump).
bool wait_for_dump(const std::string &path)
{
    const std::filesystem::path p(path);
    const int in = inotify_init1(IN_CLOEXEC);
    if (in < 0)
        return false;
    inotify_add_watch(in, p.parent_path().c_str(), IN_CLOSE_WRITE);
    while (!std::filesystem::exists(p)) {
        alignas(inotify_event) char buf[4096];
        if (read(in, buf, sizeof buf) < 0)
            break;
    }
    close(in);
    return std::filesystem::exists(p);
}

class PadsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(w.ok());
        ASSERT_TRUE(pad.ok()) << SDL_GetError();
        g.pad_player(0, pad.info().guid);
        launcher_binds_apply_psx_pad_profile(&g.m, 0);
        launcher_model_open_config(&g.m, 0);
    }
    WindowRun w{1180, 1150};
    ControllerGame g;
    Pad pad;
};

}  // namespace

// Clicking a cell while the pad still holds a button shows "[ release
// button... ]" until the release; then a face button binds.
TEST_F(PadsWindow, HeldButtonWaitsForTheRelease)
{
    LauncherModel &m = g.m;
    std::string json = w.run(m, "wait 2");
    ASSERT_TRUE(dumped_widget(json, "pad_6").found) << json.substr(0, 400);
    EXPECT_EQ(dumped_widget(json, "binds_title").label, "GAMEPAD BINDINGS - PLAYER 1");
    EXPECT_TRUE(dumped_widget(json, "rename_pad_open").enabled);
    pad.button(SDL_CONTROLLER_BUTTON_BACK, true);
    json = w.run(m, "wait 1; click pad_6; wait 2");
    EXPECT_EQ(dumped_widget(json, "pad_6").label, "[ release button... ]");
    EXPECT_EQ(dumped_widget(json, "capture_status").label, "Release Button (Esc cancels, Backspace unbinds)");
    pad.button(SDL_CONTROLLER_BUTTON_BACK, false);
    json = w.run(m, "wait 2");
    EXPECT_EQ(dumped_widget(json, "pad_6").label, "[ press a button... ]");
    EXPECT_EQ(dumped_widget(json, "capture_status").label, "Map an input to Cross (Esc cancels, Backspace unbinds)");
    // Neither the d-pad nor a stick binds a face button.
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    w.run(m, "wait 2");
    EXPECT_TRUE(m.capture_active);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    pad.button(SDL_CONTROLLER_BUTTON_X, true);
    json = w.run(m, "wait 2");
    pad.button(SDL_CONTROLLER_BUTTON_X, false);
    EXPECT_FALSE(m.capture_active);
    load_input_config_from(g.dir);
    const std::string guid = pad.info().guid;
    ASSERT_EQ(controller_maps_by_guid.count(guid), 1u);
    EXPECT_EQ(controller_maps_by_guid[guid][4].sources,
              (std::vector<PsxPadSource>{{PAD_SOURCE_BUTTON, SDL_CONTROLLER_BUTTON_X}}));
    EXPECT_EQ(dumped_widget(json, "pad_6").label, m.pad_label[0][POS_CROSS]);
    // Up takes only the d-pad's up.
    json = w.run(m, "wait 1; click pad_0; wait 2");
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    w.run(m, "wait 2");
    EXPECT_TRUE(m.capture_active);
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    w.run(m, "wait 2");
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    EXPECT_FALSE(m.capture_active);
}

// A pad unplugged while a capture waits binds nothing and keeps its
// player's GUID; Escape still ends the capture. Delete Gamepad then
// returns the player to the keyboard table.
TEST_F(PadsWindow, UnplugDuringACaptureThenDelete)
{
    LauncherModel &m = g.m;
    const std::string guid = pad.info().guid;
    std::string json = w.run(m, "wait 2; click pad_7; wait 2");
    ASSERT_TRUE(m.capture_active);
    const std::string before = harness_slurp(g.input);
    pad.unplug();
    json = w.run(m, "wait 3");
    EXPECT_TRUE(m.capture_active);
    EXPECT_STREQ(m.settings.gamepad_name[0], guid.c_str());
    EXPECT_EQ(m.player_pad_id[0], -1);
    EXPECT_EQ(harness_slurp(g.input), before);
    EXPECT_EQ(dumped_widget(json, "sc_hint").label, "Controller shortcuts hidden: Player 1's gamepad is not connected.");
    json = w.run(m, "wait 1; key Escape; wait 2");
    EXPECT_FALSE(m.capture_active);
    EXPECT_EQ(harness_slurp(g.input), before);
    json = w.run(m, "wait 1; click delete_pad; wait 2");
    EXPECT_EQ(m.settings.player_source[0], 1);
    EXPECT_EQ(dumped_widget(json, "binds_title").label, "KEYBOARD BINDINGS - PLAYER 1");
    EXPECT_TRUE(dumped_widget(json, "key_6_0").found);
}

// Map All walks the 24 entries of the binding order; each step waits for
// the pad to rest; what input.ini holds afterwards is what was pressed.
TEST_F(PadsWindow, MapAllBindsTwentyFourInputs)
{
    LauncherModel &m = g.m;
    using C = SDL_GameControllerButton;
    // The input pressed for each button position.
    PadInput by_position[24];
    const int dpad[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                         SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
    for (int i = 0; i < 4; ++i)
        by_position[i] = {1, dpad[i], 0};
    const C face[4] = {SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_A,
                       SDL_CONTROLLER_BUTTON_X};  // Triangle, Circle, Cross, Square
    for (int i = 0; i < 4; ++i)
        by_position[4 + i] = {1, face[i], 0};
    by_position[8] = {1, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0};
    by_position[9] = {2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1};
    by_position[10] = {1, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0};
    by_position[11] = {2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1};
    by_position[12] = {1, SDL_CONTROLLER_BUTTON_LEFTSTICK, 0};
    by_position[13] = {1, SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0};
    by_position[14] = {1, SDL_CONTROLLER_BUTTON_START, 0};
    by_position[15] = {1, SDL_CONTROLLER_BUTTON_BACK, 0};
    const int stick_axis[8][2] = {{1, -1}, {1, 1}, {0, -1}, {0, 1}, {3, -1}, {3, 1}, {2, -1}, {2, 1}};
    for (int i = 0; i < 8; ++i)
        by_position[16 + i] = {2, stick_axis[i][0], stick_axis[i][1]};

    std::string json = w.run(m, "wait 2; click map_all; wait 2");
    ASSERT_TRUE(m.map_all);
    EXPECT_EQ(dumped_widget(json, "capture_status").label,
              "Map an input to Up (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All");
    for (int step = 0; step < 24; ++step) {
        const int b = kPsxGamepadBindOrder[step];
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_EQ(m.capture_slot, b);
        by_position[b].press(pad, true);
        w.run(m, "wait 2");
        by_position[b].press(pad, false);
        w.run(m, "wait 2");
    }
    EXPECT_FALSE(m.map_all);
    EXPECT_FALSE(m.capture_active);
    load_input_config_from(g.dir);
    const std::string guid = pad.info().guid;
    ASSERT_EQ(controller_maps_by_guid.count(guid), 1u);
    const PsxControllerMap &map = controller_maps_by_guid[guid];
    for (int b = 0; b < 24; ++b)
        EXPECT_EQ(map[m.profile->pad_buttons[b].index].sources, std::vector<PsxPadSource>{by_position[b].source()})
            << m.profile->pad_buttons[b].name;
}

// With player 1's pad connected the shortcut table has its controller
// column; a single button shows "select + " and the chord hint shows
// once; chords alone show no hint.
TEST_F(PadsWindow, ShortcutControllerColumn)
{
    LauncherModel &m = g.m;
    m.settings.rewind_pad = 6;
    m.settings.save_state_menu_pad = 7;
    m.settings.fast_forward_pad = 1003;
    m.settings.fast_forward_toggle_pad = 0;
    std::string json = w.run(m, "wait 2");
    EXPECT_EQ(dumped_widget(json, "controller_assist_binds_columns").label, "3");
    EXPECT_EQ(dumped_widget(json, "sc_pad_0").label, "select + guide");
    EXPECT_EQ(dumped_widget(json, "sc_pad_1").label, "select + start");
    EXPECT_EQ(dumped_widget(json, "sc_pad_2").label, "a + b");
    EXPECT_EQ(dumped_widget(json, "sc_pad_3").label, "(unbound)");
    EXPECT_EQ(dumped_with_prefix(json, "chord_hint").size(), 1u);
    EXPECT_FALSE(dumped_widget(json, "sc_hint").found);
    m.settings.rewind_pad = 1003;
    m.settings.save_state_menu_pad = 1272;
    json = w.run(m, "wait 2");
    EXPECT_FALSE(dumped_widget(json, "chord_hint").found);
    // A pad capture for a shortcut: two buttons pressed together while the
    // window runs make a chord.
    const std::string ready = (std::filesystem::path(g.dir) / "ready.json").string();
    std::thread user([&] {
        if (!wait_for_dump(ready))
            return;
        pad.set_button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
        pad.set_button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    });
    json = w.run(m, "wait 1; click sc_pad_3; wait 2; dump " + ready + "; await sc_pad_3 l1 + r1");
    user.join();
    pad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
    EXPECT_EQ(m.settings.fast_forward_toggle_pad, 1000 + (1 << 9) + (1 << 10));
    EXPECT_EQ(dumped_widget(json, "sc_pad_3").label, "l1 + r1");
}
