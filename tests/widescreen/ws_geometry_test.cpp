// The frame decision and the native-wide geometry through the GPU's ports:
// aspect, mode and display width; the split-screen record built from GP0
// E3h/E4h drawing areas across VBlanks; the overhang latch and its decay;
// GTE activity; the 24-bit display.
#include <vector>

#include "gpu/gpu.h"
#include "interp_fixture.h"
#include "ws_test_util.h"

namespace interp_test {
namespace {

class WsGeometry : public Interp {
protected:
    void SetUp() override
    {
        Interp::SetUp();
        ws_test::reset_layer();
        gpu_reset_state(0);
        display(1);
        gpu_write_gp1(0x03000000u);  // display on
        s_frame_count = 5000;
        ws_frame_decision_reset(1);
    }
    void TearDown() override
    {
        ws_test::reset_layer();
        Interp::TearDown();
    }
    // GP1(08h) horizontal resolution: 0 256, 1 320, 2 512, 3 640 pixels.
    static void display(uint32_t hres) { gpu_write_gp1(0x08000000u | hres); }
    static void draw_area(uint32_t l, uint32_t t, uint32_t r, uint32_t b)
    {
        gpu_write_gp0(0xE3000000u | t << 10 | l);
        gpu_write_gp0(0xE4000000u | b << 10 | r);
    }
    static void vblank()
    {
        gpu_vblank_tick();
        ++s_frame_count;
    }
    // n flat triangles whose left vertex sits at x.
    static void triangles(int n, int32_t x)
    {
        for (int k = 0; k < n; ++k) {
            gpu_write_gp0(0x20000000u);
            gpu_write_gp0((uint32_t)x & 0x7FFu);
            gpu_write_gp0(100u | 50u << 16);
            gpu_write_gp0(60u | 100u << 16);
        }
    }
};

TEST_F(WsGeometry, AspectModeAndWidthGiveRatioColumnsAndMargin)
{
    struct Case {
        int num, den, mode;
        uint32_t hres;
        int xnum, xden, offset, margin, present;
    } cases[] = {
        {16, 9, 2, 0, 1, 1, 43, 43, 342},  {16, 9, 2, 1, 1, 1, 53, 53, 426},  {16, 9, 2, 2, 1, 1, 85, 85, 682},
        {16, 9, 2, 3, 1, 1, 107, 107, 854}, {21, 9, 2, 1, 1, 1, 120, 120, 560}, {5, 4, 2, 1, 1, 1, 0, 0, 320},
        {0, -1, 2, 1, 1, 1, 0, 0, 320},     {16, 9, 1, 1, 3, 4, 0, 53, 320},    {21, 9, 1, 1, 4, 7, 0, 120, 320},
        {16, 10, 1, 1, 5, 6, 0, 32, 320},   {0, -1, 1, 1, 1, 1, 0, 0, 320},     {16, 9, 0, 1, 1, 1, 0, 0, 320},
    };
    gpu_ws_set_full_2d(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << ":" << c.den << " mode " << c.mode << " hres " << c.hres);
        display(c.hres);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        EXPECT_EQ(ws_xnum, c.xnum);
        EXPECT_EQ(ws_xden, c.xden);
        EXPECT_EQ(ws_nw_configured_offset(), c.offset);
        EXPECT_EQ(psx_ws_x_margin(), c.margin);
        EXPECT_EQ(ws_nw_present_width(), c.present);
        EXPECT_EQ(ws_nw_extra(), 2 * c.offset);
    }
    // The camera view doubles the native-wide margin, guard pixels add to it.
    display(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    ws_view_camera_addr = 0x80100000u;
    gpu_ws_set_cull_guard_pixels(300);  // clamped to 256
    EXPECT_EQ(psx_ws_x_margin(), 106 + 256);
    ws_view_camera_addr = 0;
}

TEST_F(WsGeometry, SplitHalvesAgeThroughVBlanks)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_netplay_local_viewport(1, 0);
    gpu_ws_set_full_2d(1);
    draw_area(0, 0, 159, 239);
    draw_area(160, 0, 319, 239);
    vblank();
    int active = -1, left = -1, right = -1;
    gpu_vertical_split_debug(&active, &left, &right);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
    EXPECT_EQ(ws_disp_w(), 160);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    EXPECT_EQ(ws_nw_configured_offset(), 133);
    EXPECT_EQ(ws_nw_present_width(), 426);
    EXPECT_EQ(ws_disp_x(), 0);
    gpu_ws_set_netplay_local_viewport(1, 1);
    EXPECT_EQ(ws_disp_x(), 160);

    // Eight frames with the left half only keep the split; the ninth ends it.
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1) << k;
        draw_area(0, 0, 159, 239);
        vblank();
    }
    gpu_vertical_split_debug(&active, &left, &right);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 9);
    EXPECT_EQ(ws_disp_w(), 320);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);

    // A display size change forgets both halves.
    draw_area(0, 0, 159, 239);
    draw_area(160, 0, 319, 239);
    vblank();
    ASSERT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    display(2);  // 512 wide
    draw_area(0, 0, 100, 239);
    vblank();
    gpu_vertical_split_debug(&active, &left, &right);
    EXPECT_EQ(left, 255);
    EXPECT_EQ(right, 255);
}

TEST_F(WsGeometry, SplitNeedsAWideEnoughFifteenBitDisplay)
{
    struct Case {
        const char *name;
        uint32_t gp1;
    } cases[] = {
        {"256 wide is enough", 0x08000000u},
        {"24-bit", 0x08000011u},
        {"display off", 0x03000001u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gpu_reset_state(0);
        display(1);
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(c.gp1);
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        const uint32_t w = d.width;
        draw_area(0, 0, w / 2 - 1, 239);
        draw_area(w / 2, 0, w - 1, 239);
        vblank();
        EXPECT_EQ(gpu_last_frame_vertical_split_screen(), c.gp1 == 0x08000000u ? 1 : 0);
    }
}

TEST_F(WsGeometry, OverhangLatchTurnsOnAndDecays)
{
    const uint32_t state = 0x00080000u;
    const uint32_t gameplay = 7;
    poke(state, gameplay);
    gpu_ws_set_gameplay_state_gate(0x80000000u | state, &gameplay, 1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);  // nothing seen yet
    triangles(4, -100);
    vblank();
    EXPECT_EQ(gpu_ws_present_native_43(), 1);  // one frame is not sustained
    triangles(4, -100);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(ws_native_wide_active(), 1);
    // 48 projected vertices per frame refresh the latch...
    for (int k = 0; k < 10; ++k) {
        vblank();
        for (int v = 0; v < 16; ++v)
            psx_ws_note_gte_project(3);
        EXPECT_EQ(gpu_ws_present_native_43(), 0) << k;
    }
    // ...frames within two of the last such frame refresh it too, and then
    // it holds for six frames after the last refresh.
    for (int k = 1; k <= 9; ++k) {
        vblank();
        EXPECT_EQ(gpu_ws_present_native_43(), k <= 8 ? 0 : 1) << k;
    }
    // A gameplay word that does not match gives 4:3 even with full_2d.
    triangles(4, -100);
    vblank();
    triangles(4, -100);
    gpu_ws_set_full_2d(1);
    poke(state, 8);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    poke(state, gameplay);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // A frame counter moving back (a state load) turns the latch off.
    gpu_ws_set_full_2d(0);
    s_frame_count -= 100;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsGeometry, GteGameModeWidensFortyFiveFramesAfterThreeVertices)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_gte_game_mode(1);
    psx_ws_note_gte_project(1);
    psx_ws_note_gte_project(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);  // two vertices
    psx_ws_note_gte_project(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    for (int k = 1; k <= 46; ++k) {
        vblank();
        EXPECT_EQ(gpu_ws_present_native_43(), k <= 45 ? 0 : 1) << k;
    }
    EXPECT_EQ(psx_ws_x_margin(), 0);
}

TEST_F(WsGeometry, TwentyFourBitDisplayPresentsAtFourThree)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    gpu_write_gp1(0x08000011u);
    vblank();  // the movie test is cached per frame
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(ws_nw_extra(), 0);
    EXPECT_EQ(ws_nw_configured_offset(), 53);  // configured, not active
}

TEST_F(WsGeometry, ResetForgetsTheDecision)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    const uint32_t gameplay = 1;
    poke(0x00080000u, gameplay);
    gpu_ws_set_gameplay_state_gate(0x80080000u, &gameplay, 1);
    triangles(4, -100);
    vblank();
    triangles(4, -100);
    ASSERT_EQ(gpu_ws_present_native_43(), 0);
    gpu_reset_state(0);
    EXPECT_EQ(ws_sust_ovh_stamp, (uint32_t)s_frame_count - 1000u);
    EXPECT_EQ(ws_ovh_frame, 0xFFFFFFFFu);
    gpu_write_gp1(0x03000000u);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

}  // namespace
}  // namespace interp_test
