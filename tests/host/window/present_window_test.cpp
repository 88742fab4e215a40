// The software present in a real window: each test starts its own Xvfb,
// drives the GPU through its ports, calls the present stage directly and
// reads the presented picture back through a screenshot.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/ws_state.h"
#include "host/frame_present.h"
#include "host/frontend_state.h"
#include "host/game_window.h"
#include "host/present_cadence.h"
#include "host/present_shot.h"
#include "host/smooth60.h"
#include "host/window_icon.h"
#include "platform/paths.h"
#include "tests/support/png_read.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;

// Fakes replacing the inert stand-ins in this program: the OSD draw counts
// software presents; the widescreen query can report a widescreen scene.
static int g_osd_draws = 0;
// The on-screen display asks for the rewind strip once per composite.
int psx_rewind_overlay_image(uint32_t **pixels, int *w, int *h)
{
    ++g_osd_draws;
    *pixels = nullptr;
    *w = *h = 0;
    return 0;
}
static int g_native_43 = 1;
int32_t gpu_ws_present_native_43() { return g_native_43; }

namespace {

constexpr uint32_t hr(uint32_t x1, uint32_t x2) { return x2 << 12 | x1; }
constexpr uint32_t vr(uint32_t y1, uint32_t y2) { return y2 << 10 | y1; }

// GP0(02h): fill a VRAM rectangle with a 24-bit colour (0xRRGGBB here).
void fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rgb)
{
    const uint32_t bgr = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
    gpu_write_gp0(0x02000000u | bgr);
    gpu_write_gp0(y << 16 | x);
    gpu_write_gp0(h << 16 | w);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
        setenv("PSX_HOST_REFRESH_HZ", "60", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        g_headless = 0;
        g_gl_active = g_vk_active = false;
        g_video_scale = 1;
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_native_43 = 1;
        g_ws_engaged = false;
        frame_present_reset();
        gpu_init();
    }
    void TearDown() override
    {
        sw_present_release();
        if (sdl_window)
            SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
        SDL_Quit();
        unsetenv("PSX_HOST_REFRESH_HZ");
    }
    void open_window(int w, int h)
    {
        sdl_window = SDL_CreateWindow("korvantel test", 0, 0, w, h, 0);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
        refresh_host_display_cadence(1, 1);
        ASSERT_EQ(ensure_sw_sdl_present(), 0);
    }
    // A display of `lines` lines at 320 (mode 1) or 256 (mode 0) pixels.
    void display(uint32_t mode, uint32_t lines)
    {
        gpu_write_gp1(0x08000000u | mode);
        gpu_write_gp1(0x06000000u | hr(608, 3168));
        gpu_write_gp1(0x07000000u | vr(16, 16 + lines));
        gpu_write_gp1(0x05000000u);
        gpu_write_gp1(0x03000000u);  // display on
    }
    // Presents one frame and returns what the window showed.
    PngRgb present_and_read()
    {
        // One file per test: ctest runs the tests side by side.
        const fs::path p = fs::path(KV_BINARY_DIR) /
                           (std::string("host_window_") +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png");
        fs::remove(p);
        EXPECT_EQ(present_shot_request(p.c_str()), 1);
        const uint32_t seq = present_shot_seq();
        EXPECT_EQ(frame_present_stage(), 1);
        EXPECT_EQ(present_shot_seq(), seq + 1);
        EXPECT_EQ(present_shot_ok(), 1);
        PngRgb png;
        EXPECT_TRUE(png_read_rgb(p, png));
        return png;
    }
    static uint32_t rgb(const PngRgb &png, uint32_t x, uint32_t y)
    {
        const uint8_t *p = png.at(x, y);
        return (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
    }

    XvfbServer xvfb_;
};

}  // namespace

TEST_F(WindowTest, Frame320x240FillsTheWindowAt640x480)
{
    open_window(640, 480);
    EXPECT_DOUBLE_EQ(g_host_refresh_hz, 60.0);
    display(1, 240);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320u);
    ASSERT_EQ(info.lines, 240u);
    fill(0, 0, 160, 240, 0xF80000);    // red left half
    fill(160, 0, 160, 240, 0x0000F8);  // blue right half
    fill(0, 200, 320, 40, 0x00F800);   // green bottom band
    const PngRgb png = present_and_read();
    ASSERT_EQ(png.width, 640u);
    ASSERT_EQ(png.height, 480u);
    EXPECT_EQ(rgb(png, 4, 4), 0xF80000u);
    EXPECT_EQ(rgb(png, 300, 380), 0xF80000u);
    EXPECT_EQ(rgb(png, 340, 4), 0x0000F8u);
    EXPECT_EQ(rgb(png, 635, 380), 0x0000F8u);
    EXPECT_EQ(rgb(png, 4, 470), 0x00F800u);
    EXPECT_EQ(rgb(png, 635, 475), 0x00F800u);
}

TEST_F(WindowTest, Frame256x224IsDrawn640x448WithSixteenRowsAboveAndBelow)
{
    open_window(640, 480);
    display(0, 224);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 256u);
    ASSERT_EQ(info.lines, 224u);
    fill(0, 0, 256, 224, 0xF8F8F8);
    const PngRgb png = present_and_read();
    ASSERT_EQ(png.height, 480u);
    for (uint32_t x : {2u, 320u, 637u}) {
        EXPECT_EQ(rgb(png, x, 0), 0u) << x;
        EXPECT_EQ(rgb(png, x, 14), 0u) << x;
        EXPECT_EQ(rgb(png, x, 17), 0xF8F8F8u) << x;
        EXPECT_EQ(rgb(png, x, 462), 0xF8F8F8u) << x;
        EXPECT_EQ(rgb(png, x, 465), 0u) << x;
        EXPECT_EQ(rgb(png, x, 479), 0u) << x;
    }
}

TEST_F(WindowTest, DisplayOffShowsOneBlankFrameAndOneMoreAfterALoad)
{
    open_window(640, 480);
    display(1, 240);
    fill(0, 0, 320, 240, 0xF80000);
    g_osd_draws = 0;
    ASSERT_EQ(frame_present_stage(), 1);
    EXPECT_EQ(g_osd_draws, 1);
    gpu_write_gp1(0x03000001u);  // display off
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(frame_present_stage(), 1);
    EXPECT_EQ(g_osd_draws, 2);  // one blank frame for the whole episode
    s_force_present_after_load = true;
    for (int i = 0; i < 10; ++i)
        frame_present_stage();
    EXPECT_EQ(g_osd_draws, 3);  // one more after a state load
    gpu_write_gp1(0x03000000u);
    frame_present_stage();
    EXPECT_EQ(g_osd_draws, 4);
    gpu_write_gp1(0x03000001u);
    frame_present_stage();
    EXPECT_EQ(g_osd_draws, 5);  // a new episode shows its own blank frame
}

TEST_F(WindowTest, SixtyFpsSmoothingBlendsTheFrameAfterARepeat)
{
    open_window(640, 480);
    display(1, 240);
    g_smooth_60fps = 1;
    g_ws_engaged = true;  // a widescreen scene: eligible for smoothing
    g_native_43 = 0;
    const uint32_t a = 0x404040, b = 0x707070;  // close enough not to be a scene cut
    std::vector<uint32_t> shown;
    for (uint32_t c : {a, a, b, b}) {
        fill(0, 0, 320, 240, c);
        shown.push_back(rgb(present_and_read(), 320, 240));
    }
    g_smooth_60fps = 0;
    g_ws_engaged = false;
    EXPECT_EQ(shown[0], 0x404040u);
    EXPECT_EQ(shown[1], 0x404040u);
    EXPECT_EQ(shown[2], 0x585858u);  // (0x40 >> 1) + (0x70 >> 1)
    EXPECT_EQ(shown[3], 0x707070u);
}

TEST_F(WindowTest, PresentTextureOnlyGrows)
{
    open_window(320, 240);
    ASSERT_EQ(ensure_sdl_present_texture(1280, 576), 0);
    SDL_Texture *t = sdl_texture;
    EXPECT_EQ(ensure_sdl_present_texture(700, 500), 0);
    EXPECT_EQ(sdl_texture, t);  // big enough: nothing created
    EXPECT_EQ(ensure_sdl_present_texture(1400, 500), 0);
    int w = 0, h = 0;
    SDL_QueryTexture(sdl_texture, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 1400);
    EXPECT_EQ(h, 576);
    EXPECT_TRUE(ensure_sdl_pixel_buf_capacity(1000));
    EXPECT_GE(sdl_pixel_buf_capacity, 368640u);  // the present's first allocation stays
}

TEST_F(WindowTest, WindowIconFromTheProgramsAssetsFolder)
{
    open_window(320, 240);
    const std::string want = (fs::path(platform_program_dir()) / "assets" / "korvantel.png").string();
    const char *p = psx_window_icon_path(nullptr);
    EXPECT_EQ(std::string(p), want);
    EXPECT_EQ(std::string(psx_window_icon_path("/elsewhere/korvantel")), want);  // searched once
    EXPECT_FALSE(psx_apply_window_icon(nullptr, nullptr));
    EXPECT_TRUE(psx_apply_window_icon(sdl_window, nullptr));  // the shipped PNG decodes
}
