// The rewind strip through the real frame callback and the real rewind
// controller, presented in software to a window on a private Xvfb server:
// the rewind key opens the strip, the pause loop holds the game while it
// slides in, the key closes it, and the frames that follow slide it out
// until the presented picture is the game's alone.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gpu/gpu.h"
#include "host/frame_present.h"
#include "host/frontend_state.h"
#include "host/game_window.h"
#include "host/host_keymap.h"
#include "host/present_cadence.h"
#include "host/present_shot.h"
#include "host/vblank.h"
#include "state/rewind.h"
#include "tests/support/png_read.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;

namespace {

void push_rewind_key()
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_F8;
    e.key.keysym.scancode = SDL_SCANCODE_F8;
    e.key.state = SDL_PRESSED;
    SDL_PushEvent(&e);
}

Uint32 close_later(Uint32, void *)
{
    push_rewind_key();
    return 0;
}

// GP0(02h): fill a VRAM rectangle with a 24-bit colour (0xRRGGBB here).
void fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rgb)
{
    const uint32_t bgr = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
    gpu_write_gp0(0x02000000u | bgr);
    gpu_write_gp0(y << 16 | x);
    gpu_write_gp0(h << 16 | w);
}

TEST(RewindPresent, StripIsGoneAfterItClosesAndTheFramesGoOn)
{
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    setenv("PSX_HOST_REFRESH_HZ", "60", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER), 0) << SDL_GetError();
    g_headless = 0;
    g_gl_active = g_vk_active = false;
    g_video_scale = 1;
    frame_present_reset();
    gpu_init();
    sdl_window = SDL_CreateWindow("korvantel rewind", 0, 0, 640, 480, 0);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    refresh_host_display_cadence(1, 1);
    ASSERT_EQ(ensure_sw_sdl_present(), 0);

    // A 320x240 display filled with one colour.
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 3168u << 12 | 608u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    fill(0, 0, 320, 240, 0x2040F8);

    host_keymap_load(nullptr);  // F8 is the rewind key
    g_rewind_enabled = 1;
    psx_rewind_set_enabled(1);
    psx_rewind_configure(0x1234u, 0x80010000u);
    ASSERT_EQ(psx_rewind_enabled(), 1);

    // The key opens the strip; the pause loop inside the callback holds
    // the game until the key comes again a quarter second later.
    push_rewind_key();
    const SDL_TimerID timer = SDL_AddTimer(250, close_later, nullptr);
    ASSERT_NE(timer, 0) << SDL_GetError();
    sdl_vblank_present();
    EXPECT_EQ(psx_rewind_is_open(), 0);
    // It was open long enough to slide all the way in.
    EXPECT_GT(psx_rewind_slide(), 0.9f);
    const Uint32 closed = SDL_GetTicks();

    // 200 ms of frames (the pacer spaces them), the last one begun after
    // them.
    for (int frames = 0; frames < 100; ++frames) {
        const bool last = SDL_GetTicks() - closed >= 200;
        sdl_vblank_present();
        if (last)
            break;
    }
    uint32_t *px = nullptr;
    int w = -1, h = -1;
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(psx_rewind_needs_present(), 0);

    // The next presented picture is the game's own down to its last line.
    const fs::path shot = fs::path(KV_BINARY_DIR) / "host_rewind_present.png";
    fs::remove(shot);
    ASSERT_EQ(present_shot_request(shot.c_str()), 1);
    frame_present_force_next();
    sdl_vblank_present();
    PngRgb png;
    ASSERT_TRUE(png_read_rgb(shot, png));
    ASSERT_EQ(png.height, 480u);
    for (uint32_t y : {300u, 400u, 470u}) {
        const uint8_t *p = png.at(320, y);
        EXPECT_EQ((uint32_t)p[0] << 16 | p[1] << 8 | p[2], 0x2040F8u) << "row " << y;
    }

    psx_rewind_shutdown();
    sw_present_release();
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    SDL_Quit();
}

}  // namespace
