// OpenGL renderer: the stereo present.
#include "gpu/gl/gl_state.h"

// ---------------------------------------------------------------- stereo present

// The published pair no longer matches what VRAM shows.
void glr::stereo_invalidate() {
    s_stereo_valid = 0;
    s_stereo_pair[0].staged = s_stereo_pair[1].staged = 0;
}

// A fresh published pair shown side by side: the window is fitted to twice
// the display aspect, the left eye fills the left half and the right eye
// the right half. 1 when the pair was presented.
int glr::stereo_present(int x, int y, int w, int h) {
    if (!s_stereo_valid || s_stereo_mode != 1 || s_pass_active || w <= 0 || h <= 0) return 0;
    const GlStereoSlot& p = s_stereo_pair[s_stereo_current];
    const int S = s_hr_scale;
    if (!render_pass_stereo_pair_fresh(p.guest_cycle, psx_cycle_count, g_psx_vblank_cycles)) return 0;
    if (p.w[0] != w * S || p.h[0] != h * S || p.w[1] != p.w[0] || p.h[1] != p.h[0] || !p.tex[0] || !p.tex[1])
        return 0;
    if (gl_renderer_stereo_unavailable() != 0) return 0;
    gl_perf_present_enter();
    int W, H;
    window_size(&W, &H);
    int vx, top, vw, vh;
    gl_present_fit(W, H, 0, s_aspect_num > 0 && s_aspect_den > 0 ? s_aspect_num * 2 : 8,
                   s_aspect_num > 0 && s_aspect_den > 0 ? s_aspect_den : 3, &vx, &top, &vw, &vh);
    const int vy = H - top - vh;
    present_begin_state();
    if (!(vx <= 0 && vy <= 0 && vw >= W && vh >= H)) clear_window(W, H);
    const int lw = vw / 2;
    present_target_quad(p.tex[0], (float)w, (float)h, 0.0f, 0.0f, (float)w, (float)h, 1, vx, vy, lw, vh, 1, 1, S);
    present_target_quad(p.tex[1], (float)w, (float)h, 0.0f, 0.0f, (float)w, (float)h, 1, vx + lw, vy, vw - lw, vh, 1,
                        1, S);
    pres_record(5, x, y, w, h, vx, vy, vw, vh);
    hold_capture_drawable();
    present_swap_marked();
    ++s_stereo_presents;
    present_dirty_clear(std::max(x, 0), std::max(y, 0), std::min(x + w - 1, 1023), std::min(y + h - 1, 511));
    count_down_forced();
    s_last_present_path = 5;
    return 1;
}
