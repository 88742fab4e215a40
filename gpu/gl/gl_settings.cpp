// OpenGL renderer: settings outside the renderer interface (post AA, the
// native-wide fast mode, PGXP depth and seams) and their diagnostics.
#include "gpu/gl/gl_state.h"

// Cached result of pgxp_wanted(), 0 until one of the three setters below has run.
static int s_pgxp_render_wanted = 0;
static uint64_t s_wide_triangle_recovery_count = 0;

// ---------------------------------------------------------------- settings and diagnostics

void gl_renderer_runtime_diag(uint64_t out[6]) {
    gl_rth_take_back("runtime_diag");
    // Copies the whole counter array, so out has to hold all six values; null skips the copy.
    if (out) std::memcpy(out, s_rt_up_diag, sizeof s_rt_up_diag);
}

int gl_renderer_set_post_aa(unsigned mode) {
    gl_rth_take_back("set_post_aa");
    // Modes 0 to 2 are kept; a larger one turns the pass off instead of being refused, and the
    // result is 1 either way.
    s_post_aa = mode < 3 ? (int)mode : 0;
    return 1;
}

int gl_renderer_post_aa() {
    return s_post_aa;
}
uint64_t gl_renderer_post_aa_passes() {
    gl_rth_take_back("post_aa_passes");
    return s_paa_passes;
}
uint64_t gl_renderer_post_aa_gpu_us() {
    gl_rth_take_back("post_aa_gpu_us");
    // No GPU time is measured; the result is 0 in every case.
    return 0;
}

int gl_renderer_set_wide_fast(int on) {
    gl_rth_take_back("set_wide_fast");
    s_wide_fast = on ? 1 : 0;
    return s_wide_fast;
}

int gl_renderer_get_wide_fast() {
    return s_wide_fast;
}

// Has to run after the setter has stored its value, because it derives the flag from all three
// settings. A setter can therefore return 1 after switching its own feature off, as long as
// another one is on.
static int pgxp_wanted() {
    s_pgxp_render_wanted = (s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0) ? 1 : 0;
    return s_pgxp_render_wanted;
}

int gl_renderer_pgxp_render_wanted() {
    return s_pgxp_render_wanted;
}

int gl_renderer_set_pgxp_depth(int on) {
    gl_rth_take_back("set_pgxp_depth");
    // Asks for a depth clear and drops the s_pz_valid state on every call, even when the setting
    // does not change, so depths from before the switch are not tested against.
    s_depth_need_clear = 1;
    s_depth_need_reason = 0;
    s_pgxp_depth = on ? 1 : 0;
    s_pz_valid = 0;
    return pgxp_wanted();
}

int gl_renderer_get_pgxp_depth() {
    return s_pgxp_depth;
}

int gl_renderer_set_pgxp_color_perspective(int on) {
    gl_rth_take_back("set_pgxp_color_perspective");
    s_pgxp_cpersp = on ? 1 : 0;
    return pgxp_wanted();
}

int gl_renderer_get_pgxp_color_perspective() {
    return s_pgxp_cpersp;
}

int gl_renderer_set_pgxp_seam(int level) {
    gl_rth_take_back("set_pgxp_seam");
    // Out-of-range levels go to the nearest end: -1 becomes 0 and 5 becomes 2.
    s_pgxp_seam = std::clamp(level, 0, 2);
    return pgxp_wanted();
}

int gl_renderer_get_pgxp_seam() {
    return s_pgxp_seam;
}

void gl_renderer_set_pgxp_depth_threshold(float value) {
    gl_rth_take_back("set_pgxp_depth_threshold");
    s_pgxp_depth_threshold = value;
}

uint64_t gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
    gl_rth_take_back("pgxp_depth_clear_reasons");
    if (out) std::memcpy(out, s_depth_clear_reason, sizeof s_depth_clear_reason);
    // The return value is the last of the five counters, available even with a null out.
    return s_depth_clear_reason[4];
}

void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
    gl_rth_take_back("pgxp_render_stats");
    if (depth_tris) *depth_tris = s_depth_tris;
    if (depth_clears) *depth_clears = s_depth_clears;
    if (seam_tris) *seam_tris = s_seam_tris;
}

// A triangle drawn although its raw extent exceeds the console's limits,
// counted while it goes to a native-wide surface.
void gl_renderer_note_wide_triangle_recovery(int flag) {
    // While recording, the flag is only stored in the list and nothing is counted. This test has
    // to come before the take-back call, which the recording path must not reach.
    if (gl_rth_recording()) {
        gl_rth_record_word(RTK_WIDE_RECOVERY, flag);
        return;
    }
    gl_rth_take_back("note_wide_triangle_recovery");
    // Counts only with a native-wide surface current, so the same triangle drawn elsewhere leaves
    // the total alone.
    if (flag && s_raster_ok && g_wide_cur) ++s_wide_triangle_recovery_count;
}
uint64_t gl_renderer_wide_triangle_recovery_count() {
    gl_rth_take_back("wide_triangle_recovery_count");
    return s_wide_triangle_recovery_count;
}
