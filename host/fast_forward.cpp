#include "host/fast_forward.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/memory.h"
#include "machine/sio.h"
#include "render/frame_pacer.h"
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

int g_manual_turbo_latched = 0;
int g_turbo_loads_enabled = 0;
int g_turbo_load_release_frames = 6;
int g_turbo_load_wall_multiplier = 0;
uint64_t g_turbo_loads_frames = 0;
int g_auto_skip_fmv = 0;
uint32_t g_fmv_skip_total_table = 0;
uint32_t g_fmv_skip_movie_id = 0;
uint16_t g_fmv_skip_end_total = 3;
int g_fmv_skip_no_xa = 0;
int g_fmv_skip_no_xa_hold = 4;

static int s_presentation_fast_forward = 0;
static int s_ff_speed = -2;  // -2 unread, -1 unlimited, else 2..16
static int s_turbo_was_down = 0;
static int s_turbo_skip = 0;
static int s_load_run = 0;
static int s_release_run = 0;
static int s_turbo_present_skip = 0;
static uint32_t s_fmv_skip_last_mdec = 0;
static int s_fmv_skip_hold = 0;
static int s_fmv_skip_present_skip = 0;

int psx_presentation_fast_forward() { return s_presentation_fast_forward; }
void fast_forward_set_presentation(int on) { s_presentation_fast_forward = on ? 1 : 0; }

int fast_forward_parse_speed(const char *text)
{
    if (!text || !*text)
        return 4;
    if (!std::strcmp(text, "max") || !std::strcmp(text, "MAX") || !std::strcmp(text, "0"))
        return -1;
    int v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || v > 16)
            return 4;
        v = v * 10 + (*p - '0');
    }
    return (v >= 2 && v <= 16) ? v : 4;
}

int fast_forward_speed()
{
    if (s_ff_speed == -2)
        s_ff_speed = fast_forward_parse_speed(std::getenv("PSX_FAST_FORWARD_SPEED"));
    return s_ff_speed;
}

int load_acceleration_run() { return s_load_run; }

int load_acceleration_step(int loading, int blocked)
{
    if (!g_turbo_loads_enabled || blocked) {
        s_load_run = s_release_run = 0;
        return 0;
    }
    if (loading) {
        if (s_load_run <= 0xFFFFF)
            ++s_load_run;
        if (s_load_run > 3 || s_release_run > 0) {
            s_release_run = g_turbo_load_release_frames;
            return 1;
        }
        return 0;
    }
    s_load_run = 0;
    if (s_release_run > 0) {
        --s_release_run;
        return 1;
    }
    return 0;
}

int movie_skip_step(uint32_t n, int xa)
{
    const bool changed = n != s_fmv_skip_last_mdec;
    bool active = false;
    if (changed) {
        s_fmv_skip_last_mdec = n;
        if (xa) {
            s_fmv_skip_hold = 4;
            active = true;
        } else if (g_fmv_skip_no_xa) {
            s_fmv_skip_hold = g_fmv_skip_no_xa_hold;
            active = s_fmv_skip_hold > 0;
        } else if (s_fmv_skip_hold > 0) {
            --s_fmv_skip_hold;
        }
    } else if (s_fmv_skip_hold > 0) {
        --s_fmv_skip_hold;
        active = s_fmv_skip_hold > 0 && (xa || g_fmv_skip_no_xa);
    }
    if (active) {
        if (g_fmv_skip_total_table) {
            const uint32_t id = psx_read_byte(g_fmv_skip_movie_id) & 0xFF;
            psx_host_write_half(g_fmv_skip_total_table + 2 * id, g_fmv_skip_end_total);
        } else {
            sio_set_pad_state_slot(0, 0xFFF7);  // Start held on port 1
        }
    }
    return active ? 1 : 0;
}

int manual_fast_forward_step(FramePacer *pacer, double period_ms, int held, int *paced)
{
    if (!held) {
        s_turbo_skip = 0;
        s_turbo_was_down = 0;
        return 1;
    }
    fast_forward_speed();
    s_presentation_fast_forward = 1;
    const int divider = (s_ff_speed != -1 && s_ff_speed <= 4) ? 2 : 4;
    if (!s_turbo_was_down && !g_manual_turbo_latched) {
        char msg[48];
        if (s_ff_speed == -1)
            std::snprintf(msg, sizeof msg, "Fast forward: max");
        else
            std::snprintf(msg, sizeof msg, "Fast forward: %dx", s_ff_speed);
        host_osd_push(msg, 900);
    }
    s_turbo_was_down = 1;
    if (s_ff_speed != -1 && period_ms > 0.0) {
        frame_pacer_wait(pacer, period_ms / s_ff_speed);
        latency_ring_mark(1);
        *paced = 1;
    }
    s_turbo_skip = (s_turbo_skip + 1) % divider;
    return s_turbo_skip == 0 ? 1 : 0;
}

int turbo_present_step(FramePacer *pacer, double period_ms, int *paced)
{
    ++g_turbo_loads_frames;
    if (g_turbo_load_wall_multiplier > 1 && period_ms > 0.0) {
        frame_pacer_wait(pacer, period_ms / g_turbo_load_wall_multiplier);
        latency_ring_mark(1);
        *paced = 1;
    }
    s_turbo_present_skip = (s_turbo_present_skip + 1) % 30;
    return s_turbo_present_skip == 0 ? 1 : 0;
}

int movie_skip_present_step()
{
    s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % 30;
    return s_fmv_skip_present_skip == 0 ? 1 : 0;
}

void fast_forward_reset_for_boot()
{
    s_turbo_skip = 0;
    s_turbo_was_down = 0;
    s_turbo_present_skip = 0;
    s_fmv_skip_present_skip = 0;
    s_load_run = s_release_run = 0;
    s_fmv_skip_hold = 0;
    s_presentation_fast_forward = 0;
}
