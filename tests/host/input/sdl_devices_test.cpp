// Real SDL devices: virtual gamepads (SDL's virtual joysticks opened as game
// controllers) assigned to the players, hot-unplugged, and a pressed Cross
// read by the controller driver (MIPS code built with the cross compiler)
// from the serial port.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "tests/support/virtual_gamepad.h"
#include "host/host_events.h"
#include "host/input_map.h"
#include "host/keybinds.h"
#include "host/netplay_input.h"
#include "host/pad_ext.h"
#include "host/pad_sampling.h"
#include "host/vblank.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/sio.h"
#include "mini_mips.h"

namespace {

constexpr uint32_t kCode = 0x80010000u, kTable = 0x80100000u, kOut = 0x80110000u;

class SdlDevices : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        i_stat = 0;
        i_mask = 0;
        sio_init();
        sio_set_legacy_cfg(0);
        psx_devices_recompute_deadline();
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        player_inputs_reset();
        for (int p = 1; p <= 5; ++p)
            psx_keybinds_reset_player(p);
        psx_keybinds_set_mouse_state(0);
        std::memset(keys, 0, sizeof keys);
        pad_sampling_set_keyboard_state(keys);
        for (PsxButtonMap &e : controller_map)
            e.sources.clear();
        // The default mapping, as input.ini's default text gives it.
        const char *defaults[][2] = {{"up", "dpup"},     {"down", "dpdown"},       {"left", "dpleft"},
                                     {"right", "dpright"}, {"cross", "a"},          {"circle", "b"},
                                     {"square", "x"},    {"triangle", "y"},        {"start", "start"},
                                     {"ls_up", "lefty-"}, {"ls_down", "lefty+"},    {"ls_left", "leftx-"},
                                     {"ls_right", "leftx+"}, {"rs_up", "righty-"}, {"rs_down", "righty+"},
                                     {"rs_left", "rightx-"}, {"rs_right", "rightx+"}};
        for (auto &d : defaults)
            apply_sources_to_map(d[0], d[1]);
        load_driver();
    }
    void TearDown() override
    {
        player_devices_close_all();
        for (SDL_Joystick *j : joys)
            SDL_JoystickClose(j);
        SDL_Quit();
        pad_sampling_set_keyboard_state(nullptr);
        BusTest::TearDown();
    }

    // A virtual gamepad with SDL's standard buttons and axes; returns its
    // instance id and keeps it open as a joystick to drive it.
    int32_t attach(const char *name, uint16_t product = 0x5678)
    {
        const int index = attach_virtual_gamepad(name, product);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick *j = SDL_JoystickOpen(index);
        EXPECT_NE(j, nullptr) << SDL_GetError();
        joys.push_back(j);
        return SDL_JoystickInstanceID(j);
    }
    void press(SDL_Joystick *j, int button, bool on)
    {
        SDL_JoystickSetVirtualButton(j, button, on ? 1 : 0);
        SDL_GameControllerUpdate();
    }

    void load_driver()
    {
        FILE *f = std::fopen(SIO_PAD_DRIVER_BIN, "rb");
        ASSERT_NE(f, nullptr) << SIO_PAD_DRIVER_BIN;
        std::vector<uint8_t> code(4096);
        code.resize(std::fread(code.data(), 1, code.size(), f));
        std::fclose(f);
        std::memcpy(memory_get_ram_ptr() + (kCode & 0x1FFFFF), code.data(), code.size());
    }
    // Polls a pad as the console's drivers do; returns the answers.
    std::vector<uint8_t> poll(int port)
    {
        uint8_t *ram = memory_get_ram_ptr();
        const uint8_t table[] = {9, (uint8_t)port, 0x01, 0x42, 0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(ram + (kTable & 0x1FFFFF), table, sizeof table);
        MiniMips cpu;
        cpu.r[4] = kTable;
        cpu.r[5] = kOut;
        cpu.run(kCode);
        std::vector<uint8_t> rx;
        for (uint32_t a = kOut; a + 1 < cpu.r[5]; a += 2)
            rx.push_back(ram[a & 0x1FFFFF]);
        return rx;
    }

    std::vector<SDL_Joystick *> joys;
    uint8_t keys[512];
};

TEST_F(SdlDevices, TwoIdenticalPadsThenPlayerTwoUnplugged)
{
    const int32_t a = attach("Test Pad"), b = attach("Test Pad");
    player_input_set_device(g_players[0], "gamepad");
    player_input_set_device(g_players[1], "auto");
    testing::internal::CaptureStdout();
    refresh_player_devices();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_players[0].instance_id, a);
    EXPECT_EQ(g_players[1].instance_id, b);
    EXPECT_NE(out.find("korvantel runtime: opened controller for slot 1 (instance " + std::to_string(a) +
                       "): Test Pad\n"),
              std::string::npos);
    char guid[SDL_LAYER_GUID_CHARS];
    ASSERT_TRUE(sdl_layer_joystick_guid_for_id(a, guid));
    EXPECT_STREQ(g_players[0].device, guid);
    EXPECT_STREQ(g_players[1].device, guid);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_analog(0), PAD_KIND_ANALOG);

    // Cross on player 1's pad reaches the driver's poll of port 0 only.
    press(joys[0], SDL_CONTROLLER_BUTTON_A, true);
    sample_pad_into_sio();
    const std::vector<uint8_t> p0 = poll(0);
    ASSERT_EQ(p0.size(), 9u);
    EXPECT_EQ(p0[1], 0x73);
    EXPECT_EQ(p0[3], 0xFF);
    EXPECT_EQ(p0[4], 0xBF);
    EXPECT_EQ(p0[7], 0x80);  // left stick centred
    const std::vector<uint8_t> p1 = poll(1);
    ASSERT_EQ(p1.size(), 9u);
    EXPECT_EQ(p1[4], 0xFF);
    // Buttons SDL2 does not have read as not held.
    EXPECT_FALSE(sdl_layer_gamepad_button(g_players[0].gamepad, 21));
    EXPECT_FALSE(sdl_layer_gamepad_button(g_players[0].gamepad, 25));

    // Unplugging player 2's pad closes both and assigns again: player 1
    // keeps the first pad, player 2 has none.
    SDL_JoystickClose(joys[1]);
    joys.pop_back();
    int index_b = -1;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == b)
            index_b = i;
    ASSERT_GE(index_b, 0);
    ASSERT_EQ(SDL_JoystickDetachVirtual(index_b), 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(drain_host_events());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_players[0].instance_id, a);
    EXPECT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[1].instance_id, -1);
    EXPECT_EQ(g_players[1].gamepad, nullptr);
    sample_pad_into_sio();
    EXPECT_EQ(poll(0)[4], 0xBF);
}

TEST_F(SdlDevices, WheelPreferredInstanceAndMissingGuid)
{
    const int32_t pad = attach("Test Pad");
    const int32_t wheel = attach("Logitech G29 Driving Force Racing Wheel", 0x5679);
    // Player 1 asks for a GUID that is not connected and gets the first
    // free gamepad; player 2 prefers the wheel by instance.
    player_input_set_device(g_players[0], "03000000ffffffffffffffffffffffff");
    player_input_set_device(g_players[1], "gamepad");
    g_players[1].preferred_instance = wheel;
    testing::internal::CaptureStdout();
    refresh_player_devices();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_players[0].instance_id, pad);
    EXPECT_NE(std::strcmp(g_players[0].device, "03000000ffffffffffffffffffffffff"), 0);
    EXPECT_EQ(g_players[1].instance_id, wheel);
    EXPECT_EQ(g_players[1].is_wheel, 1) << out;
    EXPECT_NE(out.find("steering wheel detected for slot 2; using JogCon SIO input"), std::string::npos);
    EXPECT_EQ(sio_get_pad_analog(1), PAD_KIND_JOGCON);
    // The wheel stays a JogCon even when the resolved mode is digital.
    g_players[1].mode = 2;
    PsxNetPad p{};
    ASSERT_EQ(capture_pad_slot_view(1, &p, false, false), 1);
    EXPECT_EQ(p.type, 2);

    // Host extras: the triggers of player 1's pad.
    SDL_JoystickSetVirtualAxis(joys[0], SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    SDL_GameControllerUpdate();
    uint32_t flags = 0, l2 = 0, r2 = 0;
    const PadExtCallbacks *ops = pad_ext_frontend_callbacks();
    ops->host_extras(nullptr, 0, &flags, &l2, &r2);
    EXPECT_EQ(flags, 7u);
    EXPECT_EQ(l2, 255u);
    EXPECT_EQ(r2, 0u);

    // Rumble goes to the gamepad (SDL accepts it for a virtual pad or says
    // why not, once).
    psx_mod_set_host_rumble(0, 1, 200);
    testing::internal::CaptureStderr();
    controller_rumble_step();
    controller_rumble_step();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(g_players[0].rumble_large, 200);
}

} // namespace
