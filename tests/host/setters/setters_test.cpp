// The frontend's mod-facing setters: what each accepts and refuses, the
// exact line it prints (stdout on accept, stderr on refusal) and the
// state it leaves.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "host/fast_forward.h"
#include "host/frontend_setters.h"
#include "host/game_window.h"
#include "host/present_cadence.h"
#include "host/smooth60.h"
#include "host/vblank.h"
#include "host/video_state.h"

namespace {

// One row of the table below. The setter sits in a lambda so that it runs only after reset() has
// restored the globals and both captures have started.
struct Case {
    const char *what;
    std::function<int()> call;
    // The setters in the table answer 1 when they accept a value and 0 when they refuse it.
    int result;
    // Both texts are compared whole, so an empty string is a check too: that stream must stay
    // silent. The load, disc speed and HUD rows use this to show that some accepted calls print
    // nothing at all.
    std::string out, err;
    std::function<bool()> state;  // null: nothing to check
};

// Puts back the globals that earlier rows change, so a row does not depend on its place in the
// table. Blend mode, blend source and the adaptive limit are not restored here, so a row may check
// them only if its own call sets them. A new setter that writes another global needs a line here
// once a refusal row checks that global.
void reset()
{
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_ws_adaptive_view = 0;
    // Starts on, so the 60 FPS row can show that vsync is kept and the 75 FPS row that it is
    // switched off.
    g_video_vsync = 1;
    // Starts at 0 because the interpolation and bezel rows expect their calls to move it to 1,
    // while the empty bezel path must leave it at 0.
    g_video_renderer = 0;
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = 0;
    g_mod_native_vblank_rate = false;
    // About 16.6834 ms. A non-zero start matters for the uncapped row, which expects both periods
    // to become exactly 0.0.
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
    g_auto_skip_fmv = 0;
    g_mod_disc_speed_divisor = 0;
    g_mod_disc_instant_rate = 0;
    g_mod_load_wall_multiplier = g_mod_load_release_frames = 0;
    g_bezel_path.clear();
}

// Runs each setter on values at and just past its limits. A refusal has to do three things: return
// 0, name the refused value on stderr, and leave the state as reset() set it, which the state
// lambda checks where there is one.
TEST(FrontendSetters, AcceptRejectTable)
{
    // Limits the rows pin down: a load multiplier of 1024 passes and 1025 fails, and 60 release
    // frames pass where 61 fail. For disc speed a non-zero divisor wins and the budget is ignored,
    // so (3, 999) stores 3 and -1. With divisor 0 the budget counts: 256 passes, 0 and 257 fail.
    // For the VBlank rate 0 means uncapped, while 59 and 1001 are refused. For the adaptive aspect
    // 0:0 means no upper limit, but 0:9 is an error, and so is a fixed 0:0.
    const Case cases[] = {
        {"16:9", [] { return psx_mod_set_fixed_display_aspect(16, 9); }, 1,
         "korvantel: mod selected fixed display aspect 16:9\n", "",
         [] { return g_video_aspect_num == 16 && g_video_aspect_den == 9 && !g_ws_adaptive_view; }},
        {"4:3", [] { return psx_mod_set_fixed_display_aspect(4, 3); }, 1,
         "korvantel: mod selected fixed display aspect 4:3\n", "", nullptr},
        {"5:4 narrower than 4:3", [] { return psx_mod_set_fixed_display_aspect(5, 4); }, 0, "",
         "korvantel: mod rejected invalid display aspect 5:4\n", [] { return g_video_aspect_num == 4; }},
        {"100:9", [] { return psx_mod_set_fixed_display_aspect(100, 9); }, 0, "",
         "korvantel: mod rejected invalid display aspect 100:9\n", nullptr},
        {"0:0 fixed", [] { return psx_mod_set_fixed_display_aspect(0, 0); }, 0, "",
         "korvantel: mod rejected invalid display aspect 0:0\n", nullptr},
        {"adaptive unlimited", [] { return psx_mod_set_adaptive_display_aspect(0, 0); }, 1,
         "korvantel: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n", "",
         [] { return g_ws_adaptive_view == 1 && g_video_aspect_num == 4; }},
        {"adaptive to 21:9", [] { return psx_mod_set_adaptive_display_aspect(21, 9); }, 1,
         "korvantel: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n", "",
         [] { return g_ws_adaptive_max_num == 21 && g_ws_adaptive_max_den == 9; }},
        {"adaptive 0:9", [] { return psx_mod_set_adaptive_display_aspect(0, 9); }, 0, "",
         "korvantel: mod rejected invalid adaptive display aspect 0:9\n", [] { return !g_ws_adaptive_view; }},
        {"vblank 59", [] { return psx_mod_set_native_vblank_rate(59); }, 0, "",
         "korvantel: mod rejected invalid native VBlank rate 59 FPS\n", [] { return !g_mod_native_vblank_rate; }},
        {"vblank 1001", [] { return psx_mod_set_native_vblank_rate(1001); }, 0, "",
         "korvantel: mod rejected invalid native VBlank rate 1001 FPS\n", nullptr},
        {"vblank 60 keeps vsync", [] { return psx_mod_set_native_vblank_rate(60); }, 1,
         "korvantel: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", "",
         [] { return g_video_vsync == 1 && g_mod_native_vblank_rate && g_guest_frame_period_ms == 1000.0 / 60; }},
        {"vblank 75 turns vsync off", [] { return psx_mod_set_native_vblank_rate(75); }, 1,
         "korvantel: mod selected native guest VBlank pacing at 75 FPS (13.3333 ms/frame)\n", "",
         [] { return g_video_vsync == 0 && g_frame_period_ms == 1000.0 / 75; }},
        {"vblank 0 unpaced", [] { return psx_mod_set_native_vblank_rate(0); }, 1,
         "korvantel: mod selected uncapped native guest VBlank pacing\n", "",
         [] { return g_video_vsync == 0 && g_frame_period_ms == 0.0 && g_guest_frame_period_ms == 0.0; }},
        {"interpolation 59", [] { return psx_mod_set_frame_interpolation(59); }, 0, "",
         "korvantel: mod rejected invalid interpolated frame rate 59 FPS\n", [] { return !g_frame_interpolation; }},
        {"interpolation 0", [] { return psx_mod_set_frame_interpolation(0); }, 1,
         "korvantel: mod selected display-refresh presentation-only temporal blending; guest timing remains stock (no "
         "motion vectors)\n",
         "", [] { return g_frame_interpolation == 1 && g_video_renderer == 1 && g_video_vsync == 0; }},
        {"interpolation 120", [] { return psx_mod_set_frame_interpolation(120); }, 1,
         "korvantel: mod selected presentation-only temporal blending at 120 presents/s; guest timing remains stock (no "
         "motion vectors)\n",
         "", [] { return g_frame_interpolation_fps == 120; }},
        {"interpolation 1000", [] { return psx_mod_set_frame_interpolation(1000); }, 1,
         "korvantel: mod selected presentation-only temporal blending at 1000 presents/s; guest timing remains stock "
         "(no motion vectors)\n",
         "", nullptr},
        {"blend 1", [] { return psx_mod_set_frame_interpolation_blend(1); }, 1,
         "korvantel: frame-interpolation blend = motion-adaptive clarity\n", "",
         [] { return g_frame_interpolation_blend == 1; }},
        {"blend 2", [] { return psx_mod_set_frame_interpolation_blend(2); }, 1,
         "korvantel: frame-interpolation blend = hold (render passes supply in-between frames)\n", "", nullptr},
        {"blend 3", [] { return psx_mod_set_frame_interpolation_blend(3); }, 0, "",
         "korvantel: mod rejected invalid frame-interpolation blend 3\n", nullptr},
        {"source 1", [] { return psx_mod_set_frame_interpolation_source(1); }, 1,
         "korvantel: frame-interpolation source = guest frame flips\n", "",
         [] { return g_frame_interpolation_source == 1; }},
        {"source 0", [] { return psx_mod_set_frame_interpolation_source(0); }, 1,
         "korvantel: frame-interpolation source = every guest VBlank\n", "", nullptr},
        {"source 2", [] { return psx_mod_set_frame_interpolation_source(2); }, 0, "",
         "korvantel: mod rejected invalid frame-interpolation source 2\n", nullptr},
        {"fmv skip on", [] { return psx_mod_set_auto_skip_fmv(1); }, 1, "korvantel: mod enabled automatic FMV skipping\n",
         "", [] { return g_auto_skip_fmv == 1; }},
        {"fmv skip off", [] { return psx_mod_set_auto_skip_fmv(0); }, 1,
         "korvantel: mod disabled automatic FMV skipping\n", "", nullptr},
        {"fmv skip 2", [] { return psx_mod_set_auto_skip_fmv(2); }, 0, "",
         "korvantel: mod rejected invalid auto-skip-FMV value 2\n", nullptr},
        {"bezel", [] { return psx_mod_set_bezel_artwork("art/bezel.png"); }, 1,
         "korvantel: mod selected bezel artwork art/bezel.png\n", "",
         [] { return g_bezel_path == "art/bezel.png" && g_video_renderer == 1; }},
        {"empty bezel", [] { return psx_mod_set_bezel_artwork(""); }, 0, "",
         "korvantel: mod rejected empty bezel artwork path\n", [] { return g_video_renderer == 0; }},
        {"null bezel", [] { return psx_mod_set_bezel_artwork(nullptr); }, 0, "",
         "korvantel: mod rejected empty bezel artwork path\n", nullptr},
        {"load 1024/60", [] { return psx_mod_set_load_acceleration(1024, 60); }, 1, "", "",
         [] { return g_mod_load_wall_multiplier == 1024 && g_mod_load_release_frames == 60; }},
        {"load 1025", [] { return psx_mod_set_load_acceleration(1025, 0); }, 0, "",
         "korvantel: mod rejected load acceleration (multiplier 1025, release frames 0)\n", nullptr},
        {"load release 61", [] { return psx_mod_set_load_acceleration(4, 61); }, 0, "",
         "korvantel: mod rejected load acceleration (multiplier 4, release frames 61)\n", nullptr},
        {"disc 3", [] { return psx_mod_set_disc_speed(3, 999); }, 1, "", "",
         [] { return g_mod_disc_speed_divisor == 3 && g_mod_disc_instant_rate == -1; }},
        {"disc budget 256", [] { return psx_mod_set_disc_speed(0, 256); }, 1, "", "",
         [] { return g_mod_disc_speed_divisor == 0 && g_mod_disc_instant_rate == 256; }},
        {"disc 0/0", [] { return psx_mod_set_disc_speed(0, 0); }, 0, "",
         "korvantel: mod rejected disc speed (divisor 0, instant budget 0)\n", nullptr},
        {"disc 0/257", [] { return psx_mod_set_disc_speed(0, 257); }, 0, "",
         "korvantel: mod rejected disc speed (divisor 0, instant budget 257)\n", nullptr},
        {"disc 1025", [] { return psx_mod_set_disc_speed(1025, 5); }, 0, "",
         "korvantel: mod rejected disc speed (divisor 1025, instant budget 5)\n", nullptr},
        {"HUD size 1", [] { return psx_mod_set_widescreen_hud_size(1); }, 1, "", "", nullptr},
        {"HUD size 2", [] { return psx_mod_set_widescreen_hud_size(2); }, 0, "", "", nullptr},
        {"window without a window", [] { return psx_debug_window_size(640, 480); }, 0, "", "", nullptr},
        {"debug fixed 16:9", [] { return psx_debug_display_aspect(16, 9, 0); }, 1,
         "korvantel: mod selected fixed display aspect 16:9\n", "",
         [] { return g_logical_w == g_video_scale * 16 * 480 / 9; }},
        {"debug adaptive 3:3", [] { return psx_debug_display_aspect(3, 3, 1); }, 0, "",
         "korvantel: mod rejected invalid adaptive display aspect 3:3\n", nullptr},
    };
    // EXPECT rather than ASSERT throughout, so one failing row does not hide the rows after it.
    for (const Case &c : cases) {
        reset();
        // Googletest allows one capture per stream at a time, so each one started here has to be
        // collected before the next row begins.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The result is held back and checked later. An EXPECT failing at this point would print
        // its report into the captured text.
        const int r = c.call();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // All rows fail at the same source line, so the row's name in the message is what tells
        // them apart.
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        // Calling an empty std::function throws, so rows with a null state have to be skipped.
        if (c.state) {
            EXPECT_TRUE(c.state()) << c.what;
        }
    }
}

// Checks setters that print nothing the test looks at, through their getters or globals. Nothing
// is put back at the end: the texture filter stays at 2, native wide at 1 and g_auto_skip_fmv at
// 1. A test that depends on one of these has to set it first.
TEST(FrontendSetters, ScanlinesTextureFilterAndGetters)
{
    // 0.25 is exact in binary, so the float can be compared with EXPECT_EQ.
    psx_video_set_scanlines(1, 0.25f);
    float s = 0;
    EXPECT_EQ(psx_video_get_scanlines(&s), 1);
    EXPECT_EQ(s, 0.25f);
    psx_video_set_scanlines(0, 1.5f);  // out of range: the stored strength stays
    // The two arguments are judged separately: the switch to off takes effect although the
    // strength beside it is refused.
    EXPECT_EQ(psx_video_get_scanlines(&s), 0);
    EXPECT_EQ(s, 0.25f);
    // The strength pointer is optional, for a caller that wants only the on/off answer.
    EXPECT_EQ(psx_video_get_scanlines(nullptr), 0);

    // -1 is neither of the values tried below, so it shows whether the refused 3 was stored.
    g_mod_texfilter = -1;
    psx_mod_set_texture_filter(3);
    EXPECT_EQ(g_mod_texfilter, -1);
    psx_mod_set_texture_filter(2);
    EXPECT_EQ(g_mod_texfilter, 2);

    // The argument is a truth value: 5 is stored and returned as 1.
    EXPECT_EQ(psx_smooth_60fps_set(5), 1);
    EXPECT_EQ(g_smooth_60fps, 1);
    EXPECT_EQ(psx_smooth_60fps_set(0), 0);

    psx_ws_set_native_wide(0);
    EXPECT_EQ(psx_ws_get_native_wide(), 0);
    // With native wide off, the projection mode is expected to read -1.
    EXPECT_EQ(g_ws_projection_mode, -1);
    // Another truth value: 7 reads back as 1.
    psx_ws_set_native_wide(7);
    EXPECT_EQ(psx_ws_get_native_wide(), 1);

    // Filled beforehand, so the text found later must have been written by the call even though it
    // returns 0. The message needs 36 bytes with its terminator and fits in the 64.
    char buf[64] = "x";
    EXPECT_EQ(psx_debug_toggle_key(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "unavailable (debug tools not built)");
    const char *path = nullptr;
    // 9 is a value the call should overwrite with the 1 set on the next line.
    uint32_t skip = 9;
    g_auto_skip_fmv = 1;
    // The three outputs in the middle are passed as null, so a caller may ask for just the ones it
    // needs.
    debug_get_fmv_config(&skip, nullptr, nullptr, nullptr, &path);
    EXPECT_EQ(skip, 1u);
    // The answer is the literal text "(null)", not a null pointer, so it can be printed directly.
    EXPECT_STREQ(path, "(null)");
}

TEST(FrontendSetters, ResolutionInfoPrefersTheEnvironmentThenTheConfiguration)
{
    g_video_internal_res = 480;
    // 0 means that the environment sets nothing, which lets the configured 480 through.
    g_video_internal_res_env = 0;
    g_video_ref_lines = 240;
    g_video_requested_scale = 2;
    // The last five start at -1 because 0 is the expected answer; an output that was never written
    // would otherwise pass.
    int ir = 0, ref = 0, req = 0, hidpi = -1, w = -1, h = -1, pw = -1, ph = -1;
    psx_video_resolution_info(&ir, &ref, &req, &hidpi, &w, &h, &pw, &ph);
    EXPECT_EQ(ir, 480);  // no mod asks for one in this build
    EXPECT_EQ(ref, 240);
    EXPECT_EQ(req, 2);
    EXPECT_EQ(hidpi, 0);
    // One sum covers four outputs: left untouched they would add up to -4.
    EXPECT_EQ(w + h + pw + ph, 0) << "no window";
    // -1 is a real setting here, not a mark for unset: it replaces the configured 480 in the
    // answer.
    g_video_internal_res_env = -1;
    psx_video_resolution_info(&ir, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ir, -1);
    // Cleared again because a value left here would outrank the configuration in later tests. The
    // other three globals keep their values.
    g_video_internal_res_env = 0;
}

}  // namespace

// The netplay software-GPU lock without a window: the software present
// cannot be made, so the lock stays off with its message, and the software
// backend draws at scale 1 with the rasteriser authoritative.
TEST(FrontendSetters, NetplaySoftwareGpuLockNeedsAPresent)
{
    // ASSERT, because with a window open the present could succeed and the checks below would no
    // longer apply.
    ASSERT_EQ(sdl_window, nullptr);
    netplay_scale_locks_clear();
    // Anything but 1, so that the backend scale of 1 checked below differs from the configured
    // scale.
    g_video_scale = 4;
    testing::internal::CaptureStderr();
    psx_frontend_netplay_force_sw_gpu();
    // The three escaped bytes are a dash in UTF-8. The space after them matters: a hex digit there
    // would be read as part of the last escape.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvantel: netplay SW GPU forced but present path failed (expect black/empty window \xE2\x80\x94 will "
              "retry)\n");
    EXPECT_EQ(s_netplay_sw_gpu_locked, 0);
    EXPECT_EQ(gr_backend(), (int)RENDERER_BACKEND_SOFTWARE);
    EXPECT_EQ(gr_scale(), 1);
    // Undoes the scale and the rasteriser authority for tests that run later in the same process.
    // The software backend stays selected.
    g_video_scale = 1;
    sw_set_faithful_authority(0);
}
