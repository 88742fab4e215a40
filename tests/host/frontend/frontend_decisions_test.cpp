// Per-VBlank decisions of the host frontend without a window: present
// cadence against the panel refresh (PSX_HOST_REFRESH_HZ stands in for the
// display), fast-forward, load acceleration, movie skipping, the adaptive
// display aspect and the widescreen projection, driven through fakes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/memory.h"
#include "machine/psx_video_timing.h"
#include "machine/sio.h"
#include "render/frame_pacer.h"
#include "host/fast_forward.h"
#include "diag/trace_rings.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/vk_backend.h"
#include "gpu/ws_state.h"
#include "host/audio_stream.h"
#include "host/dynres.h"
#include "host/frame_diag.h"
#include "host/host_input.h"
#include "host/osd.h"
#include "host/post_load_probe.h"
#include "host/frontend_state.h"
#include "host/game_window.h"
#include "host/present_cadence.h"
#include "host/smooth60.h"
#include "host/vblank.h"

// Recording fakes of the widescreen layer and the OSD (the inert stand-ins
// are weak; these replace them in this test program).
static std::vector<std::vector<int>> g_ws_calls;
void gpu_ws_configure(int num, int den, uint32_t, int hud, int mode) { g_ws_calls.push_back({num, den, hud, mode}); }
static int g_local_view_only = 0;
int gpu_ws_local_view_only() { return g_local_view_only; }
// The on-screen display on a clock of the test's own.
static uint32_t g_osd_now = 1000;
static uint32_t osd_clock() { return g_osd_now; }
// Whether a one-line message of text's length is up.
static bool osd_shows(const char *text)
{
    int w = 0, h = 0;
    return host_osd_image(nullptr, &w, &h) && w == (int)std::strlen(text) * 16 + 8 && h == 24;
}

namespace {

// Fake pacer clock: sleeps and spins advance time; every wait is recorded
// as the period it was asked for (through the deadline it moved to).
uint64_t g_now = 1000000000;
uint64_t counter()
{
    return g_now += 1000;  // 1 us per read
}
uint64_t freq() { return 1000000000; }
void sleep_ms(uint32_t ms) { g_now += (uint64_t)ms * 1000000; }
const FramePacerClock kClock = {counter, freq, sleep_ms};

struct CadenceCase {
    const char *name;
    const char *panel;  // PSX_HOST_REFRESH_HZ
    bool pal;
    int vsync;
    double period_ms;  // the pacing period after the probe
    int owns;          // vsync owns the cadence
    int interval;      // swap interval
};

}  // namespace

TEST(PresentCadence, PanelMatchWithinTwoPercent)
{
    const CadenceCase cases[] = {
        {"60 Hz panel, NTSC", "60", false, 1, 1000.0 / 60.0, 1, 1},
        {"144 Hz panel", "144", false, 1, 1000.0 / 59.94, 0, 0},
        {"PAL on 50 Hz", "50", true, 1, 20.0, 1, 1},
        {"PAL on 60 Hz", "60", true, 1, 20.0, 0, 0},
        {"forced 59.94", "59.94", false, 1, 1000.0 / 59.94, 1, 1},
        {"vsync 2 never owns", "60", false, 2, 1000.0 / 60.0, 0, 0},
        {"vsync off", "60", false, 0, 1000.0 / 60.0, 0, 0},
        {"vsync 3 passes unchanged", "60", false, 3, 1000.0 / 60.0, 1, 3},
        {"refresh unknown", nullptr, false, 1, 1000.0 / 59.94, 0, 0},
        {"invalid override ignored", "fast", false, 1, 1000.0 / 59.94, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.panel)
            setenv("PSX_HOST_REFRESH_HZ", c.panel, 1);
        else
            unsetenv("PSX_HOST_REFRESH_HZ");
        g_video_vsync = c.vsync;
        g_guest_frame_period_ms = g_frame_period_ms = c.pal ? 20.0 : 1000.0 / 59.94;
        refresh_host_display_cadence(1, 1);
        EXPECT_NEAR(g_frame_period_ms, c.period_ms, 1e-9);
        EXPECT_EQ(present_vsync_owns_cadence(), c.owns);
        EXPECT_EQ(psx_present_vsync_owns_cadence(), c.owns);
        EXPECT_EQ(present_effective_swap_interval(), c.interval);
    }
    unsetenv("PSX_HOST_REFRESH_HZ");
    g_video_vsync = 1;
}

TEST(PresentCadence, ProbeIntervalThresholdAndMaximum)
{
    setenv("PSX_HOST_REFRESH_HZ", "60", 1);
    setenv("PSX_HOST_REFRESH_MAX_HZ", "144", 1);
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
    refresh_host_display_cadence(1, 1);
    EXPECT_EQ(g_host_refresh_hz, 60.0);
    EXPECT_EQ(g_host_refresh_max_hz, 144.0);
    // Within a second of the last probe nothing is re-read.
    setenv("PSX_HOST_REFRESH_HZ", "50", 1);
    refresh_host_display_cadence(0, 0);
    EXPECT_EQ(g_host_refresh_hz, 60.0);
    // A change of 0.04 Hz (forced probe, same display) changes nothing.
    setenv("PSX_HOST_REFRESH_HZ", "60.04", 1);
    refresh_host_display_cadence(0, 1);
    EXPECT_EQ(g_host_refresh_hz, 60.0);
    // The maximum never falls below the current rate.
    setenv("PSX_HOST_REFRESH_MAX_HZ", "30", 1);
    refresh_host_display_cadence(1, 1);
    EXPECT_EQ(g_host_refresh_max_hz, 60.04);
    unsetenv("PSX_HOST_REFRESH_HZ");
    unsetenv("PSX_HOST_REFRESH_MAX_HZ");
}

TEST(PresentCadence, VideoStandardChangesFollowTheGuest)
{
    psx_video_timing_set_pal(0);
    g_video_timing_generation_seen = -1;
    sync_guest_cadence_to_video_standard();
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 1000.0 / 59.94);
    ASSERT_EQ(psx_video_timing_set_pal(1), 1);
    sync_guest_cadence_to_video_standard();
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 20.0);
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 20.0);
    // A mod's native rate freezes the periods.
    g_mod_native_vblank_rate = true;
    ASSERT_EQ(psx_video_timing_set_pal(0), 1);
    sync_guest_cadence_to_video_standard();
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 20.0);
    g_mod_native_vblank_rate = false;
    psx_video_timing_set_pal(1);
    sync_guest_cadence_to_video_standard();
    psx_video_timing_set_pal(0);
    sync_guest_cadence_to_video_standard();
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 1000.0 / 59.94);
}

TEST(FastForward, SpeedText)
{
    const struct {
        const char *text;
        int speed;
    } cases[] = {{nullptr, 4}, {"", 4}, {"3", 3}, {"8", 8}, {"16", 16}, {"1", 4}, {"17", 4},
                 {"max", -1}, {"MAX", -1}, {"0", -1}, {"Max", 4}, {"3x", 4}, {" 3", 4}};
    for (const auto &c : cases)
        EXPECT_EQ(fast_forward_parse_speed(c.text), c.speed) << (c.text ? c.text : "(null)");
}

TEST(FastForward, HeldAtSpeedThreePacesEveryVBlankAndPresentsEverySecond)
{
    setenv("PSX_FAST_FORWARD_SPEED", "3", 1);
    frame_pacer_set_clock(&kClock);
    fast_forward_reset_for_boot();
    host_osd_set_clock(osd_clock);
    g_osd_now = 1000;
    FramePacer pacer{};
    std::string shown;
    for (int i = 0; i < 6; ++i) {
        int paced = 0;
        const uint64_t before = pacer.next_deadline;
        shown += manual_fast_forward_step(&pacer, 30.0, 1, &paced) ? 'P' : '-';
        ++g_osd_now;  // a message pushed again would expire later
        EXPECT_EQ(paced, 1);
        if (before) {  // a third of the period per held VBlank
            EXPECT_EQ(pacer.next_deadline - before, 10000000u);
        }
    }
    EXPECT_EQ(shown, "-P-P-P");
    EXPECT_EQ(psx_presentation_fast_forward(), 1);
    // Shown for 900 ms from the start of the hold only.
    EXPECT_TRUE(osd_shows("Fast forward: 3x"));
    g_osd_now = 1899;
    EXPECT_TRUE(osd_shows("Fast forward: 3x"));
    g_osd_now = 1900;
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    // Releasing resets the divider: the next hold presents on its 2nd VBlank.
    int paced = 0;
    EXPECT_EQ(manual_fast_forward_step(&pacer, 30.0, 0, &paced), 1);
    EXPECT_EQ(paced, 0);
    shown.clear();
    for (int i = 0; i < 2; ++i)
        shown += manual_fast_forward_step(&pacer, 30.0, 1, &paced) ? 'P' : '-';
    EXPECT_EQ(shown, "-P");
    EXPECT_TRUE(osd_shows("Fast forward: 3x")) << "a new hold shows it again";
    frame_pacer_set_clock(nullptr);
    host_osd_set_clock(nullptr);
}

TEST(LoadAcceleration, RunsReleaseAndPresentSkipping)
{
    fast_forward_reset_for_boot();
    g_turbo_loads_enabled = 1;
    g_turbo_load_release_frames = 6;
    std::string seq;
    for (int i = 0; i < 5; ++i)
        seq += load_acceleration_step(1, 0) ? 'T' : '.';
    for (int i = 0; i < 8; ++i)
        seq += load_acceleration_step(0, 0) ? 'T' : '.';
    // The 4th loading VBlank accelerates; 6 more after loading stops.
    EXPECT_EQ(seq, "...TTTTTTTT..");
    // Blocked (netplay or self-check re-simulation) or disabled: never.
    EXPECT_EQ(load_acceleration_step(1, 1), 0);
    g_turbo_loads_enabled = 0;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(load_acceleration_step(1, 0), 0);

    // One VBlank in 30 is shown; no wait with a multiplier of 0 or 1.
    frame_pacer_set_clock(&kClock);
    FramePacer pacer{};
    for (int mult : {0, 1, 4}) {
        SCOPED_TRACE(mult);
        g_turbo_load_wall_multiplier = mult;
        fast_forward_reset_for_boot();
        int shown = 0, paced_count = 0, last_shown = -1;
        for (int i = 0; i < 60; ++i) {
            int paced = 0;
            if (turbo_present_step(&pacer, 20.0, &paced)) {
                ++shown;
                last_shown = i;
            }
            paced_count += paced;
        }
        EXPECT_EQ(shown, 2);
        EXPECT_EQ(last_shown, 59);
        EXPECT_EQ(paced_count, mult > 1 ? 60 : 0);
    }
    g_turbo_load_wall_multiplier = 0;
    frame_pacer_set_clock(nullptr);
}

TEST(MovieSkip, HoldsWhileDecodesComeAndActsOnTheGuest)
{
    fast_forward_reset_for_boot();
    g_fmv_skip_total_table = 0;
    sio_set_pad_state_slot(0, 0xFFFF);
    uint32_t n = 100;
    movie_skip_step(n, 0);  // learn the count
    std::string seq;
    // Decodes keep coming with XA: active; after they stop, 3 more VBlanks.
    for (int i = 0; i < 3; ++i)
        seq += movie_skip_step(++n, 1) ? 'S' : '.';
    for (int i = 0; i < 5; ++i)
        seq += movie_skip_step(n, 1) ? 'S' : '.';
    EXPECT_EQ(seq, "SSSSSS..");
    // Without a table, Start is held on port 1.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
    // Without XA and without the no-XA option: never.
    seq.clear();
    for (int i = 0; i < 3; ++i)
        seq += movie_skip_step(++n, 0) ? 'S' : '.';
    EXPECT_EQ(seq, "...");
    // With the no-XA option: the hold is g_fmv_skip_no_xa_hold.
    g_fmv_skip_no_xa = 1;
    g_fmv_skip_no_xa_hold = 2;
    seq.clear();
    seq += movie_skip_step(++n, 0) ? 'S' : '.';
    for (int i = 0; i < 3; ++i)
        seq += movie_skip_step(n, 0) ? 'S' : '.';
    EXPECT_EQ(seq, "SS..");
    g_fmv_skip_no_xa = 0;
    g_fmv_skip_no_xa_hold = 4;
    // One VBlank in 30 is presented while skipping.
    int shown = 0;
    for (int i = 0; i < 90; ++i)
        shown += movie_skip_present_step();
    EXPECT_EQ(shown, 3);
}

TEST(MovieSkip, WritesTheEndTotalIntoTheGamesTable)
{
    fast_forward_reset_for_boot();
    uint8_t *ram = memory_get_ram_ptr();
    const uint32_t table = 0x80010000, id_addr = 0x80010100;
    g_fmv_skip_total_table = table;
    g_fmv_skip_movie_id = id_addr;
    g_fmv_skip_end_total = 3;
    ram[(table + 10) & 0x1FFFFF] = 0x34;
    ram[(table + 11) & 0x1FFFFF] = 0x12;
    ram[id_addr & 0x1FFFFF] = 5;
    movie_skip_step(1, 1);
    movie_skip_step(2, 1);
    EXPECT_EQ(ram[(table + 10) & 0x1FFFFF] | ram[(table + 11) & 0x1FFFFF] << 8, 3);
    EXPECT_EQ(ram[(table + 8) & 0x1FFFFF], 0);  // the neighbour entry is untouched
    g_fmv_skip_total_table = 0;
}

TEST(DisplayAspect, AdaptiveViewAndProjection)
{
    const struct {
        int w, h, num, den;
    } cases[] = {{1280, 720, 16, 9}, {2560, 1080, 16, 9}, {1000, 800, 4, 3}, {641, 480, 4, 3}, {642, 480, 107, 80}};
    for (const auto &c : cases) {
        int num = 0, den = 0;
        ASSERT_TRUE(adaptive_display_aspect(c.w, c.h, 16, 9, &num, &den));
        EXPECT_EQ(num * 1000 + den, c.num * 1000 + c.den) << c.w << "x" << c.h;
    }
    int num = 0, den = 0;
    EXPECT_FALSE(adaptive_display_aspect(0, 720, 16, 9, &num, &den));
    ASSERT_TRUE(adaptive_display_aspect(2560, 1080, 0, 0, &num, &den));  // no limit: w:h reduced
    EXPECT_EQ(num * 1000 + den, 64 * 1000 + 27);
}
