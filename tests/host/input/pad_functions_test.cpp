// Pad functions without a gamepad device: stick conversion, mapped button
// words on a fake gamepad state, keyboard words and suppression on a key
// state array, gamepad shortcut codes, the local capture into the serial
// port, PSX_HOLD_PADS, mod sources, transforms, policies and rumble.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "host/host_events.h"
#include "host/host_keymap.h"
#include "host/input_map.h"
#include "host/keybinds.h"
#include "host/netplay_input.h"
#include "host/pad_ext.h"
#include "host/pad_sampling.h"
#include "host/savestate_menu.h"
#include "host/sdl_layer.h"
#include "host/vblank.h"
#include "machine/sio.h"

namespace {

// ---- A fake gamepad state -------------------------------------------------------

struct FakePad {
    // One bit per button number: bit 0 is a, bit 4 is back.
    uint32_t buttons = 0;
    int axes[6] = {};
    // The range is checked before the shift, as shifting a 32-bit value by 32 or more is
    // undefined. Numbers out of range read as released.
    static bool button(void *u, int b) { return b >= 0 && b < 32 && ((static_cast<FakePad *>(u)->buttons >> b) & 1u); }
    static int axis(void *u, int a) { return a >= 0 && a < 6 ? static_cast<FakePad *>(u)->axes[a] : 0; }
    // The reader points at this object, so the pad must outlive it, and later changes to the
    // fields show in the next read.
    PadReader reader() { return PadReader{this, button, axis}; }
};

// Rebuilds the global controller_map and returns a copy of it. The global keeps the default
// entries afterwards, which lets a test change one of them and copy the result.
PsxControllerMap default_map()
{
    for (PsxButtonMap &e : controller_map)
        e.sources.clear();
    // Sixteen buttons, then eight stick halves. The sign after an axis name picks the half: lefty-
    // is up, lefty+ is down.
    const char *defaults[24][2] = {
        {"up", "dpup"},       {"down", "dpdown"},   {"left", "dpleft"},    {"right", "dpright"},
        {"cross", "a"},       {"circle", "b"},      {"square", "x"},       {"triangle", "y"},
        {"l1", "leftshoulder"}, {"r1", "rightshoulder"}, {"l2", "lefttrigger"}, {"r2", "righttrigger"},
        {"l3", "leftstick"},  {"r3", "rightstick"}, {"start", "start"},    {"select", "back"},
        {"ls_up", "lefty-"},  {"ls_down", "lefty+"}, {"ls_left", "leftx-"}, {"ls_right", "leftx+"},
        {"rs_up", "righty-"}, {"rs_down", "righty+"}, {"rs_left", "rightx-"}, {"rs_right", "rightx+"},
    };
    for (auto &d : defaults)
        apply_sources_to_map(d[0], d[1]);
    return controller_map;
}

// Travel past the dead zone is rescaled to the full range. For 16384 with dead zone 3277, 13107 of
// 29490 is about 0.444 of the way, which gives 184; without a dead zone it is half way, 192. An
// anti-dead zone of 8000 lifts 3278, just outside the dead zone, to about 8000 of 32767, which
// gives 159, while 3000 inside it stays at 128. A negative dead zone acts as 0.
TEST(StickConversion, RadialDeadZoneAndAntiDeadZone)
{
    const struct {
        int x, y, dz, ad;
        uint8_t ox, oy;
    } k_cases[] = {
        {32767, 0, 3277, 0, 255, 128},
        {-32768, 0, 3277, 0, 0, 128},
        {0, 0, 3277, 0, 128, 128},
        {0, 0, 0, 0, 128, 128},
        {16384, 0, 3277, 0, 184, 128},
        {16384, 0, 0, 0, 192, 128},
        {3278, 0, 3277, 0, 128, 128},
        {3278, 0, 3277, 8000, 159, 128},
        {3000, 0, 3277, 8000, 128, 128},
        {32767, 32767, 32767, 0, 128, 128},  // dead zone above 32766 centres
        {0, -32768, -5, 0, 128, 0},
        {23170, 23170, 0, 0, 218, 218},       // the direction is kept at full scale
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " dz " << c.dz << " ad " << c.ad);
        // Starting from 0 shows that a centred 128 was really written.
        uint8_t x = 0, y = 0;
        psx_stick_to_dualshock(c.x, c.y, c.dz, c.ad, &x, &y);
        EXPECT_EQ(x, c.ox);
        EXPECT_EQ(y, c.oy);
    }
}

// Pad words are active low: a cleared bit is a pressed button. 0xFFEF is d-pad up (bit 4), 0xFEFF
// is L2 (bit 8) and 0xBFFF is cross (bit 14).
TEST(MappedGamepad, DigitalMasksClaimsAndStickSynthesis)
{
    const PsxControllerMap map = default_map();
    FakePad pad;
    pad.axes[1] = -20000;  // left stick up
    // Digital pad: the stick presses d-pad up; analog: nothing.
    EXPECT_EQ(controller_pad_buttons_with(map, pad.reader(), false, 3277, 0) & 0xFFFF, 0xFFEF);
    EXPECT_EQ(controller_pad_buttons_with(map, pad.reader(), true, 3277, 0) & 0xFFFF, 0xFFFF);
    // Triggers act as buttons either way; the threshold is strict.
    pad.axes[1] = 0;
    // Axis 4 is the left trigger. 3278 is just over the threshold of 3277 and presses L2; 3277
    // itself does not.
    pad.axes[4] = 3278;
    EXPECT_EQ(controller_pad_buttons_with(map, pad.reader(), true, 3277, 0) & 0xFFFF, 0xFEFF);
    pad.axes[4] = 3277;
    EXPECT_EQ(controller_pad_buttons_with(map, pad.reader(), true, 3277, 0) & 0xFFFF, 0xFFFF);
    // A claimed button does not press its entry ...
    pad.axes[4] = 0;
    pad.buttons = 1u << 0;
    EXPECT_EQ(controller_pad_buttons_with(map, pad.reader(), true, 3277, 0) & 0xFFFF, 0xBFFF);
    // The last argument is a mask of claimed gamepad buttons, here button 0, so cross stays
    // released although a is down.
    EXPECT_EQ(controller_pad_buttons_with(map, pad.reader(), true, 3277, 1u << 0) & 0xFFFF, 0xFFFF);

    // ... but still counts for the digital stick synthesis.
    PsxControllerMap two = map;
    // Adds a button to one half of the left stick, which turns that stick from analog into
    // synthesised. The change goes to the global map; map is a copy and keeps the plain axes.
    apply_sources_to_map("ls_up", "lefty-, a");
    two = controller_map;
    uint8_t out[4];
    pad_sticks_with(two, pad.reader(), 3277, out);
    // The output order is left x, left y, right x, right y, so button a alone pushes left y to 0,
    // fully up.
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 0);
    // The synthesised stick only gives 0, 0x80 or 255.
    pad.buttons = 0;
    // About 61 percent of the travel, past the dead zone: the synthesised stick jumps to 255,
    // while the default map below gives a value in between.
    pad.axes[0] = 20000;
    pad.axes[1] = 20000;
    pad_sticks_with(two, pad.reader(), 3277, out);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 255);
    // The default map gives the analog stick.
    pad_sticks_with(map, pad.reader(), 3277, out);
    EXPECT_NE(out[0], 255);
    EXPECT_GT(out[0], 0x80);
    // The right stick alike.
    pad.axes[2] = -32768;
    pad_sticks_with(map, pad.reader(), 0, out);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0x80);
}

// ---- Keyboard ----------------------------------------------------------------------

TEST(KeyboardPad, WordSticksSuppressionAndHostKeys)
{
    for (int p = 1; p <= 5; ++p)
        psx_keybinds_reset_player(p);
    psx_keybinds_set_mouse_state(0);
    // Indexed by SDL scancode; a non-zero entry is a key held down.
    uint8_t keys[512] = {};
    keys[27] = 1;  // X: cross
    keys[82] = 1;  // Up: d-pad up and left stick up
    // Cross clears 0x4000 and d-pad up clears 0x0010, so 0xFFFF becomes 0xBFEF.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1) & 0xFFFF, 0xBFEF);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 5) & 0xFFFF, 0xBFEF);  // every player has the same keys
    // Compared without the mask, because -1 masked to 16 bits is 0xFFFF and would look like a pad
    // with nothing pressed.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 6), -1);
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), -1);
    uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
    keys[80] = keys[79] = 1;  // left and right: right wins
    psx_keybinds_sticks(keys, 1, s);
    EXPECT_EQ(s[0], 255);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 0x80);
    EXPECT_TRUE(psx_keybinds_dpad_active(keys, 1));

    // A second binding on the left mouse button.
    psx_keybinds_set_button_alt(1, 4, 513);
    keys[27] = 0;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1) & 0x4000, 0x4000);
    psx_keybinds_set_mouse_state(1);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1) & 0x4000, 0);

    // A suppressed control stays released until let go once, and is hidden
    // from the hotkey state meanwhile.
    keys[27] = 1;
    // Suppression belongs to the control, not to the pad button: cross can still be pressed
    // through its second binding, and another player's use of the same key is untouched.
    psx_keybinds_suppress_control(1, 27);
    uint8_t host[512];
    psx_keybinds_host_keys(keys, host);
    EXPECT_EQ(host[27], 0);
    EXPECT_EQ(host[82], 1);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1) & 0x4000, 0);  // Mouse1 still presses cross
    psx_keybinds_set_mouse_state(0);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1) & 0x4000, 0x4000);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 2) & 0x4000, 0);  // per player
    keys[27] = 0;
    // Called for its effect: reading the word while the key is up ends the suppression, so the
    // next press counts again.
    psx_keybinds_pad_word(keys, 1);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 27), 0);
    keys[27] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1) & 0x4000, 0);
    // With no key state the copy is filled with released keys; host[82] was 1 from the call above.
    psx_keybinds_host_keys(nullptr, host);
    EXPECT_EQ(host[82], 0);
    // 600 is neither a key nor a known mouse button, so the request is ignored instead of being
    // stored.
    psx_keybinds_suppress_control(1, 600);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 600), 0);
}

// ---- Gamepad shortcut codes ----------------------------------------------------------

TEST(ShortcutCodes, BackButtonsAxesAndChords)
{
    g_direct_shortcut_allowed = 0;
    g_rewind_enabled = 1;
    const int none[6] = {};
    int trig[6] = {};
    // The left trigger far enough down to count; the other axes stay at rest.
    trig[4] = 16001;
    const uint32_t back = 1u << 4;
    const struct {
        int index, code;
        uint32_t buttons;
        const int *axes;
        uint32_t direct;
        int want;
    } k_cases[] = {
        {1, 13, back | (1u << 12), none, 0, 1},
        {1, 13, 1u << 12, none, 0, 0},
        {1, 1016, back, none, 0, 1},
        {1, 1016, back, none, 2, 1},
        {1, 1016, 0, none, 2, 0},
        {1, 1001, 1u << 0, none, 0, 0},
        {1, 1001, 1u << 0, none, 2, 1},
        {0, 1001, 1u << 0, none, 1, 1},
        {2, 109, back, trig, 0, 1},
        {2, 109, 0, trig, 0, 0},
        {2, 108, back, trig, 0, 0},
        {2, 1000, back, none, 0, 0},
        {2, 0, back, none, 0, 0},
        {2, 1000 + (1 << 9) + (1 << 10), (1u << 9) | (1u << 10), none, 0, 1},
        {2, 1000 + (1 << 9) + (1 << 10), 1u << 9, none, 0, 0},
        {2, 1000 + (1 << 27), back, none, 0, 0},
        {2, 27, back, none, 0, 0},  // button 26 does not exist
        {2, 1272, back | (1u << 8), none, 0, 1},  // default rewind: Back + right stick click
        {2, 120, back, trig, 0, 0},               // axis 10 never fires
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " code " << c.code);
        g_direct_shortcut_allowed = c.direct;
        EXPECT_EQ(hotkey_shortcut_down_with(c.index, c.code, c.buttons, c.axes), c.want);
    }
    // The rewind's direct allowance also needs rewind on.
    g_direct_shortcut_allowed = 1;
    // Index 0 is the rewind. Its allowance bit is set, yet code 1001 stays off while rewind is
    // disabled.
    g_rewind_enabled = 0;
    EXPECT_EQ(hotkey_shortcut_down_with(0, 1001, 1u << 0, none), 0);
    // The mask is global, and ModePolicyOverridesTheSettings later expects an exact value in it.
    g_direct_shortcut_allowed = 0;
}

// ---- Local capture into the serial port ------------------------------------------------

class PadSampling : public ::testing::Test {
protected:
    void SetUp() override
    {
        sio_init();
        player_inputs_reset();
        mod_controller_source_reset();
        mod_pad_transform_reset();
        mod_input_reset_for_boot();
        for (int p = 1; p <= 5; ++p)
            psx_keybinds_reset_player(p);
        psx_keybinds_set_mouse_state(0);
        std::memset(keys, 0, sizeof keys);
        // Hands over a pointer, not a copy, so a test changes the held keys simply by writing to
        // the array. TearDown takes the pointer back before the array goes away with the fixture.
        pad_sampling_set_keyboard_state(keys);
        unsetenv("PSX_DEV_INPUT");
        unsetenv("PSX_HOLD_PADS");
        // The environment switches are cached, so removing the variables has no effect until the
        // caches are reset.
        host_events_reset_env_cache();
        env_pad_hold_reset();
        g_offline_pad_count = 2;
        // Run off the release frames the resets owe, then start a new frame
        // as the VBlank does (a source removed by the reset answered its
        // release from the frame's cache until then).
        sample_pad_into_sio();
        mod_controller_source_begin_frame();
    }
    void TearDown() override { pad_sampling_set_keyboard_state(nullptr); }
    uint8_t keys[512];
};

TEST_F(PadSampling, KeyboardPlayerReachesThePort)
{
    // Surrounding spaces and letter case do not matter in a device text.
    player_input_set_device(g_players[0], "  Keyboard ");
    ASSERT_EQ(g_players[0].source, PLAYER_SOURCE_KEYBOARD);
    keys[27] = 1;
    keys[82] = 1;
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xBFEF);
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(st[0], 0x80);
    EXPECT_EQ(st[1], 0);  // analog: the left stick bindings

    // A player without a source gets nothing: its port keeps its word.
    EXPECT_EQ(sio_get_pad_buttons_slot(1) & 0xFFFF, 0xFFFF);

    // Digital: sticks centred, type 0.
    g_players[0].mode = 2;
    PsxNetPad pad{};
    // The last two arguments are type_only and force_sticks. Up is still held, so the centred axis
    // comes from the digital mode and not from a released key.
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
    EXPECT_EQ(pad.type, 0);
    EXPECT_EQ(pad.axis[1], 0x80);
    // force_sticks on a digital pad: sticks live, type 0.
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false, true), 1);
    EXPECT_EQ(pad.type, 0);
    EXPECT_EQ(pad.axis[1], 0);
    // type_only: a neutral pad of the type.
    g_players[0].mode = 1;
    // X and Up are still held here, but a type_only capture reports neither.
    ASSERT_EQ(capture_pad_slot_view(0, &pad, true, false), 1);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.type, 1);
    EXPECT_EQ(pad.axis[1], 0x80);
}

TEST_F(PadSampling, KeyboardBindingsCountForAGamepadPlayerAndTheDeveloperSwitch)
{
    // Player 2 on a gamepad that is not open: released, but the keyboard of
    // player 2 still presses. With default keys both players see the key.
    player_input_set_device(g_players[0], "keyboard");
    // A text that is no known keyword is kept as a device identifier and makes the player a
    // gamepad player.
    player_input_set_device(g_players[1], "03000000deadbeef");
    EXPECT_EQ(g_players[1].source, PLAYER_SOURCE_GAMEPAD);
    EXPECT_STREQ(g_players[1].device, "03000000deadbeef");
    keys[27] = 1;
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xBFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1) & 0xFFFF, 0xBFFF);

    // g_offline_pad_count 0 samples one player.
    keys[27] = 0;
    keys[22] = 1;  // S: circle
    g_offline_pad_count = 0;
    // Player 1 now shows circle, 0xDFFF. Port 2 keeps the 0xBFFF of the earlier sample although X
    // is up, because player 2 was not sampled.
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xDFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1) & 0xFFFF, 0xBFFF);
    g_offline_pad_count = 3;
    // Player 2 is sampled again and its port catches up with the held S key.
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(1) & 0xFFFF, 0xDFFF);

    // Player 1 without a source: only the developer switch gives a pad.
    player_input_set_device(g_players[0], "none");
    PsxNetPad pad{};
    EXPECT_EQ(capture_pad_slot_view(0, &pad, false, false), 0);
    setenv("PSX_DEV_INPUT", "  Yes ", 1);
    // Needed after each setenv, as the switch is read once and then cached.
    host_events_reset_env_cache();
    EXPECT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
    EXPECT_EQ(pad.buttons, 0xDFFF);
    // Not a text that turns the switch on. SetUp removes the variable again for the next test.
    setenv("PSX_DEV_INPUT", "2", 1);
    host_events_reset_env_cache();
    EXPECT_FALSE(dev_any_input_enabled());
}

// The value is a comma-separated list of hexadecimal pad words, one per port from port 1, active
// low like the port itself. A port without a word keeps its state and its connection, and a text
// that is not hexadecimal changes nothing.
TEST_F(PadSampling, HoldPadsEnvironment)
{
    const struct {
        const char *value;
        uint16_t p1, p2;
        int connected2;
        const char *out;
    } k_cases[] = {
        {"bfff", 0xBFFF, 0x5678, 0, "korvantel: PSX_HOLD_PADS 1 port(s)\n"},
        {"ffff,bfff", 0xFFFF, 0xBFFF, 1, "korvantel: PSX_HOLD_PADS 2 port(s)\n"},
        {"zz", 0x1234, 0x5678, 0, ""},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.value);
        sio_init();
        // Two recognisable words, so a port that was left alone can be told from one set to
        // neutral.
        sio_set_pad_state_slot(0, 0x1234);
        sio_set_pad_state_slot(1, 0x5678);
        setenv("PSX_HOLD_PADS", c.value, 1);
        env_pad_hold_reset();
        testing::internal::CaptureStdout();
        env_pad_hold_apply();
        // The second call must hold the same words without printing the line again.
        env_pad_hold_apply();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, c.p1);
        EXPECT_EQ(sio_get_pad_buttons_slot(1) & 0xFFFF, c.p2);
        EXPECT_EQ(sio_get_pad_connected(1), c.connected2);
    }
}

// ---- Mod sources, transforms and policies ----------------------------------------------

PSXModControllerState g_state;
// A source has no user pointer, so its answer, its state and the call counter are globals.
int g_source_answer = 1;
int g_source_calls = 0;
int source_fn(PSXModControllerState *s)
{
    ++g_source_calls;
    *s = g_state;
    // 0 tells the host to ignore the state and use a neutral one for this frame.
    return g_source_answer;
}

TEST_F(PadSampling, ControllerSourceCombinesReleasesAndValidates)
{
    player_input_set_device(g_players[0], "keyboard");
    keys[27] = 1;
    // A source answering 0: neutral state, the local keys still count.
    g_source_answer = 0;
    ASSERT_EQ(psx_mod_set_controller_source(0, source_fn), 1);
    // Drops the answer cached for the last frame. Without it the sample would still see the old
    // one.
    mod_controller_source_begin_frame();
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xBFFF);

    // Its pressed button is ANDed with the local one; cached for the frame.
    keys[27] = 0;
    g_source_answer = 1;
    // Size, buttons, left x, left y, right x, right y, analog. 0xDFFF is circle pressed.
    g_state = {28, 0xDFFF, 10, 20, 30, 40, 1};
    mod_controller_source_begin_frame();
    // Reset after the frame began, so the count covers the sample into the port and the direct
    // call below. Both together must ask the source once.
    g_source_calls = 0;
    sample_pad_into_sio();
    PSXModControllerState again{};
    int released = 0;
    ASSERT_EQ(mod_controller_source_sample(0, &again, &released), 1);
    EXPECT_EQ(g_source_calls, 1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xDFFF);
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(st[0], 10);
    EXPECT_EQ(st[3], 40);

    // analog 0: centred sticks and a digital pad.
    g_state.analog = 0;
    mod_controller_source_begin_frame();
    sample_pad_into_sio();
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(st[0], 0x80);
    EXPECT_EQ(st[3], 0x80);

    // Removing it owes one neutral release frame, then the local capture.
    ASSERT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
    // Held during the release frame on purpose: the port still reads 0xFFFF, so the release also
    // masks the local keys. Square shows one frame later as 0x7FFF.
    keys[29] = 1;  // Z: square
    mod_controller_source_begin_frame();
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xFFFF);
    mod_controller_source_begin_frame();
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0x7FFF);
    // There are two slots, 0 and 1, so index 2 is refused.
    EXPECT_EQ(psx_mod_set_controller_source(2, source_fn), 0);
}

TEST_F(PadSampling, InvalidSourceStatesAreReportedAtABoundedRate)
{
    // The size 32 does not match the expected 28, which is enough to reject the whole state.
    g_state = {32, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};
    g_source_answer = 1;
    psx_mod_set_controller_source(1, source_fn);
    int lines = 0;
    std::string first, last;
    for (int i = 1; i <= 601; ++i) {
        // A new frame each time; otherwise the cached answer would be used and the source would
        // count as invalid just once.
        mod_controller_source_begin_frame();
        PSXModControllerState s{};
        int released = 0;
        testing::internal::CaptureStderr();
        // Still returns 1: a source is in place, and an invalid state is replaced by a neutral one
        // rather than by the local pad.
        ASSERT_EQ(mod_controller_source_sample(1, &s, &released), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.buttons, 0xFFFFu);
        if (!err.empty()) {
            ++lines;
            (lines == 1 ? first : last) = err;
        }
    }
    // Frames 1 and 601 print a line and the 599 between them are counted in silence.
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(first,
              "korvantel: mod controller source (player 1) returned an invalid state (struct_size 32, expected 28; "
              "buttons 0xffff lx 128 ly 128 rx 128 ry 128 analog 1); delivering neutral (1 so far)\n");
    EXPECT_NE(last.find("(601 so far)"), std::string::npos);
}

int g_xf_type = 2;
int g_xf_calls = 0;
// Returns a fixed frame whose type the test picks through g_xf_type. 0x0FFF presses the four
// buttons in the top bits, and 11, 22 and 33 are distinct so that swapped analog bytes would show.
int transform_fn(const PSXModPadFrame *, PSXModPadOutput *out, const PSXModPadTransform *, uint32_t)
{
    ++g_xf_calls;
    out->type = (uint32_t)g_xf_type;
    out->buttons = 0x0FFF;
    out->ax0 = 1;
    out->analog_1 = 11;
    out->analog_2 = 22;
    out->analog_3 = 33;
    return 1;
}

TEST_F(PadSampling, PadTransformRegistrationOutputAndNeGcon)
{
    // allowed_types has one bit per type. 0x2 allows type 1 only, so the initial type 0 is not
    // among them and the registration fails.
    PSXModPadTransform t{24, 0x2, 0, transform_fn};
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_pad_transform(0, &t), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvantel: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
              "allowed_types 0x2, initial_type 0\n");
    // 0xA is bits 1 and 3, so types 1 and 3 are allowed and 3 is a valid start.
    t = {24, 0xA, 3, transform_fn};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &t), 1);
    EXPECT_EQ(mod_pad_transform_initial_type(0), 3);

    player_input_set_device(g_players[0], "keyboard");
    // The port takes the initial type here, before the transform has run for the first time.
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_analog(0), PAD_KIND_NEGCON);

    // A type it did not register delivers the neutral frame.
    g_xf_type = 2;
    // Type 2 is not in the mask 0xA, so the frame is dropped with a message and 0x0FFF does not
    // reach the port.
    testing::internal::CaptureStderr();
    sample_pad_into_sio();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("returned an invalid frame"), std::string::npos);
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xFFFF);

    // A NeGcon frame: twist and the three analog bytes.
    g_xf_type = 3;
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0x0FFF);
    uint8_t ng[3];
    sio_get_pad_negcon(0, ng);
    EXPECT_EQ(ng[0], 11);
    EXPECT_EQ(ng[1], 22);
    EXPECT_EQ(ng[2], 33);

    // Under the input guard the transform runs but the pad is neutral.
    keys[27] = 1;
    // Counts the calls of the one guarded sample below.
    g_xf_calls = 0;
    const uint32_t now = (uint32_t)sdl_layer_ticks_ms();
    // Both limits lie far ahead of the current tick, so the guard cannot run out during the test.
    g_savestate_input_guard_max_ms = now + 0x10000000u;
    g_savestate_input_guard_min_ms = now + 0x08000000u;
    sample_pad_into_sio();
    EXPECT_EQ(g_xf_calls, 1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xFFFF);
    // The guard is global; left open it would keep the pads of later tests neutral.
    g_savestate_input_guard_max_ms = g_savestate_input_guard_min_ms = 0;

    // Removing it owes one neutral frame of the frame's type.
    ASSERT_EQ(psx_mod_set_pad_transform(0, nullptr), 1);
    EXPECT_EQ(mod_pad_transform_initial_type(0), -1);
    PSXModPadFrame frame{44, 0, 0x1234, 1, 2, 3, 4, 1, 0, 0, 0};
    PSXModPadOutput out{};
    // The result 1 means that a frame was delivered. The 0x1234 of the input is replaced by
    // released buttons, and the second run returns 0 as nothing is owed any more.
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFFu);
    EXPECT_EQ(out.type, 1u);
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 0);
}

uint32_t g_policy_answer = 1;
PSXModControllerPolicyQuery g_last_query;
uint32_t policy_fn(const PSXModControllerPolicyQuery *q)
{
    // Copied, so the test can look at the query after the capture has returned.
    g_last_query = *q;
    return g_policy_answer;
}

TEST_F(PadSampling, ModePolicyOverridesTheSettings)
{
    player_input_set_device(g_players[0], "keyboard");
    // Digital by the player's own setting, while the policy answers 1, analog. The capture must
    // follow the policy.
    g_players[0].mode = 2;
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, policy_fn, 1, 1), 1);
    keys[82] = 1;  // up: d-pad and left stick
    PsxNetPad pad{};
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
    EXPECT_EQ(pad.type, 1);
    EXPECT_EQ(pad.axis[1], 0);
    EXPECT_EQ(g_last_query.struct_size, 48u);
    EXPECT_EQ(g_last_query.player, 1u);
    EXPECT_EQ(g_last_query.current_mode, 2u);
    EXPECT_EQ(g_last_query.dpad_active, 1u);
    EXPECT_EQ(g_last_query.buttons & 0xFFFF, 0xFFEFu);
    // The query carries the live stick, fully up, even though the current mode is digital; the
    // policy decides on what is really held.
    EXPECT_EQ(g_last_query.ly, 0u);

    // Not a valid mode. The capture reports it and falls back to the player's setting, so the pad
    // is digital with a centred stick.
    g_policy_answer = 3;
    testing::internal::CaptureStderr();
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvantel: mod controller policy returned invalid mode 3 (player 1)\n");
    EXPECT_EQ(pad.type, 0);
    EXPECT_EQ(pad.axis[1], 0x80);
    // Back to analog, as the profile check below and later users of the global rely on it.
    g_policy_answer = 1;

    // Profile: the policy's initial mode and configurability.
    EXPECT_EQ(assert_sio_pad_profile(0, false), 1);

    testing::internal::CaptureStderr();
    // The refused value must not be stored: the override stays at -1, which means none.
    EXPECT_EQ(psx_mod_set_controller_mode_override(0, 3), 0);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(2, policy_fn, 1, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvantel: mod rejected controller-mode override (player 0, mode 3)\n"
              "korvantel: mod rejected controller-presentation policy (player 2, initial mode 1)\n");
    EXPECT_EQ(g_mod_controller_mode_override[0], -1);
    EXPECT_EQ(psx_mod_allow_direct_shortcut(4), 0);
    EXPECT_EQ(psx_mod_allow_direct_shortcut(3), 1);
    // Shortcut 3 sets bit 3. The exact match also needs the mask to be 0 beforehand, and the
    // refused index 4 must not have added a bit.
    EXPECT_EQ(g_direct_shortcut_allowed, 8u);
}

TEST_F(PadSampling, InputOverrideDrivesTheLeftStickFromTheDpad)
{
    player_input_set_device(g_players[0], "keyboard");
    // Clearing 0x40 and 0x20 gives 0xFF9F. With an analog pad the same directions also push the
    // left stick to 255, 255.
    apply_input_override_to_sio(0xFFBF & 0xFFDF);  // down and right
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xFF9F);
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(st[0], 255);
    EXPECT_EQ(st[1], 255);
    g_players[0].mode = 2;
    // D-pad up would move left y to 0 on an analog pad; in digital mode the stick stays centred.
    apply_input_override_to_sio(0xFFEF);
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(st[1], 0x80);
}

TEST_F(PadSampling, ModRumbleLastsSevenSteps)
{
    player_input_set_device(g_players[0], "keyboard");
    // Asks for rumble every period steps and counts the steps in which either motor is not at 255.
    // The first request falls on step 0, so there is no silent lead-in.
    auto run = [](int period, int steps) {
        int off = 0;
        // Clears what the previous run left, so a rest of its rumble cannot fill a gap in this
        // one.
        g_mod_rumble[0] = {};
        for (int i = 0; i < steps; ++i) {
            // The small motor is on or off, so 1 becomes 255; the large one takes a strength, and
            // 300 is limited to 255.
            if (i % period == 0)
                psx_mod_set_host_rumble(0, 1, 300);
            controller_rumble_step();
            if (g_players[0].rumble_large != 255 || g_players[0].rumble_small != 255)
                ++off;
        }
        return off;
    };
    EXPECT_EQ(run(7, 70), 0);
    // A request lasts seven steps, so repeating it every eight leaves one silent step in each
    // period: 80 / 8 = 10. Repeating every seven leaves none.
    EXPECT_EQ(run(8, 80), 10);
    EXPECT_EQ(psx_mod_set_host_rumble(2, 1, 1), 0);
    // Values other than the centre, so the 0x80 below must have been written by the call.
    uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_EQ(psx_mod_read_local_pad_sticks(0, out), 1);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[3], 0x80);
}

// Source 0 is none, 1 the keyboard and 2 a gamepad. Keywords leave the device empty, while other
// text is trimmed and kept as it is. The long text has 43 characters and is cut to 39, leaving
// room for the terminating zero.
TEST(PlayerInput, DeviceTexts)
{
    const struct {
        const char *text;
        uint32_t source;
        const char *device;
    } k_cases[] = {
        {"", 0, ""}, {" none ", 0, ""}, {"KEYBOARD", 1, ""}, {"Auto", 2, ""}, {"gamepad", 2, ""},
        {"controller", 2, ""}, {"  030000005E040000  ", 2, "030000005E040000"},
        {"0123456789012345678901234567890123456789ABC", 2, "012345678901234567890123456789012345678"},
    };
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.text);
        PlayerInput p{};
        player_input_set_device(p, c.text);
        EXPECT_EQ(p.source, c.source);
        EXPECT_STREQ(p.device, c.device);
    }
    // The name is searched without regard to case, and a null name counts as no wheel.
    EXPECT_TRUE(psx_controller_name_is_wheel("Logitech G29 Driving Force Racing Wheel"));
    EXPECT_TRUE(psx_controller_name_is_wheel("driving FORCE gt"));
    EXPECT_FALSE(psx_controller_name_is_wheel("Xbox Controller"));
    EXPECT_FALSE(psx_controller_name_is_wheel(nullptr));
    EXPECT_EQ(pad_ext_trigger_byte(-5), 0u);
    EXPECT_EQ(pad_ext_trigger_byte(32767), 255u);
    // 16384 * 255 / 32767 is about 127.5, which rounds up to 128. Negative travel counts as 0.
    EXPECT_EQ(pad_ext_trigger_byte(16384), 128u);
}

} // namespace

// ---- Start-up ----------------------------------------------------------------------------

#include "host/input_startup.h"

namespace {

// A code is kept if it is 0, lies in 1 to 26 or 100 to 111, or is a mask above 1000; otherwise the
// fallback is used. 1000 is an empty mask and so not valid. 2098151 is 1000 + 2097151, a mask with
// the lowest 21 bits set.
TEST(StartupInput, ShortcutCodesDevicesAndDeadZones)
{
    const struct {
        int value, fallback, want;
    } k_codes[] = {{0, 1272, 0},     {1, 1272, 1},       {26, 1272, 26},       {27, 1272, 1272}, {99, 2040, 2040},
                   {100, 1528, 100}, {111, 1528, 111},   {112, 1528, 1528},    {1000, 0, 0},     {1001, 0, 1001},
                   {-3, 1272, 1272}, {2098151, 0, 2098151}};
    for (const auto &c : k_codes)
        EXPECT_EQ(startup_hotkey_pad_code(c.value, c.fallback), c.want) << c.value;

    sio_init();
    StartupRun run;
    run.have_game = true;
    // The game allows four players, yet the offline pad count settles at 2, one for each port.
    run.game.players = 4;
    run.game.runtime.direct_shortcut = "rewind";
    run.game.runtime.direct_shortcut_button = "RightStick";
    run.settings.has_device[1] = true;
    run.settings.device[1] = " Gamepad ";
    run.settings.has_deadzone = {true, true, false, false, false};
    // Too large, so it is limited to 32767. The negative value of player 2 is not raised to 0 but
    // gives way to the global dead zone of 1000.
    run.settings.deadzone[0] = 40000;
    run.settings.deadzone[1] = -5;
    run.settings.has_global_deadzone = true;
    run.settings.global_deadzone = 1000;
    run.settings.has_pad_mode[1] = true;
    run.settings.pad_mode[1] = 2;
    run.settings.has_fast_forward_pad = true;
    // 50 lies in none of the valid ranges, so fast forward gets its fallback 1528, which is 1000 +
    // 16 + 512: Back and button 9.
    run.settings.fast_forward_pad = 50;
    // The settings are settled first; startup_input_players then sets up the players and ports.
    startup_settle_input(run);
    startup_input_players(run);
    // The direct shortcut on the right stick click, button 8, becomes the mask code 1000 + 256.
    EXPECT_EQ(g_hotkey_pad_rewind, 1256);
    EXPECT_EQ(g_hotkey_pad_fast_forward, 1528);
    EXPECT_EQ(g_offline_pad_count, 2);
    // Player 1 has no device in the settings and gets the keyboard by default.
    EXPECT_EQ(g_players[0].source, PLAYER_SOURCE_KEYBOARD);
    EXPECT_EQ(g_players[1].source, PLAYER_SOURCE_GAMEPAD);
    EXPECT_EQ(g_players[0].deadzone, 32767);
    EXPECT_EQ(g_players[1].deadzone, 1000);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_EQ(sio_get_pad_analog(0), PAD_KIND_ANALOG);
    EXPECT_EQ(sio_get_pad_analog(1), PAD_KIND_DIGITAL);

    // Only the button name is unknown, but the whole shortcut is ignored with one message, and
    // start-up goes on.
    run.game.runtime.direct_shortcut_button = "misc7";
    testing::internal::CaptureStderr();
    startup_settle_input(run);
    startup_input_players(run);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvantel: [controller] direct_shortcut 'rewind' / button 'misc7' not recognised; ignored\n");
}

} // namespace
