// The Settings page's model: what the host offers, and the labels, cycles,
// toggles and setters of the video, audio and language rows. Every function
// accepts a null model (labels then give their default text).
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"

namespace {

// Callers check that a list is non-empty before passing count - 1 as `hi`. With an empty list,
// clampi(0, 0, -1) would return -1 and index before the array.
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Flags are stored as int32_t and any non-zero value counts as set. Toggles written as !on(x)
// therefore store exactly 0 or 1, so a stored 7 becomes 0.
bool on(int32_t v) { return v != 0; }

// The next value of a cycle; a value not in it becomes `fallback`.
int32_t next_in(const int32_t *cycle, int n, int32_t value, int32_t fallback)
{
    // The modulo wraps the last entry to the first: in {0, 2, 4, 8}, 2 gives 4 and 8 gives 0.
    for (int i = 0; i < n; ++i)
        if (cycle[i] == value)
            return cycle[(i + 1) % n];
    return fallback;
}

// Lets a label show a default for a stored value that its cycle does not contain.
bool member(const int32_t *set, int n, int32_t value)
{
    for (int i = 0; i < n; ++i)
        if (set[i] == value)
            return true;
    return false;
}

// Indexed by preset number: 0 means no preset, 1 to 4 are the presets a host can offer, and 5
// marks settings that were edited after a preset was applied.
const char *const kQualityLabels[6] = {"", "Low", "Medium", "High", "Ultra", "Custom"};
const char *const kScreenKinds[4] = {"Raw", "CRT", "Composite", "Trinitron"};
const char *const kAspectLabels[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};

// A non-null id list switches the renderer functions to a stricter mode: the count is taken as it
// is, with no built-in pair to fall back on, and a choice stores its id beside its index.
bool has_renderer_ids(const LauncherModel *m) { return m->lists.renderer_ids != nullptr; }

// Applies preset n through the host's hook and remembers what it set.
void apply_preset(LauncherModel *m, int n)
{
    // The hook writes straight into the settings, so the snapshot has to be taken after it. Taken
    // earlier, it would differ from the new settings and the next launcher_model_quality_track
    // would report Custom at once.
    m->lists.preset_apply(n, &m->settings);
    m->extra.graphics_preset = n;
    m->extra.preset_base = n;
    m->preset_snapshot = m->settings;
    m->preset_snapshot_valid = 1;
}

bool preset_offered(const LauncherModel *m, int n)
{
    // Bit n - 1 of the mask stands for preset n, so preset 3 tests 1 << 2 = 4. The range test
    // comes first and keeps the shift count within 0 to 3.
    return n >= 1 && n <= 4 && (m->lists.preset_mask & (1u << (n - 1))) != 0;
}

}  // namespace

// Resets offers and lists, then fills them from the game info. Offers and lists that are not
// assigned here, such as run_ahead, shaders, renderer_ids or preset_apply, go back to their
// defaults, so whoever sets them must do so after this call.
void launcher_settings_init(LauncherModel *m)
{
    if (!m)
        return;
    m->offers = LauncherSettingsOffers{};
    m->lists = LauncherSettingsLists{};
    const RecompLauncherCGameInfo *g = m->game_info;
    if (!g)
        return;
    LauncherSettingsOffers &o = m->offers;
    o.fixed_window_size = g->display_option_a != 0;
    o.renderer = g->renderer_offered != 0;
    o.internal_resolution = g->ir_choice_offered != 0;
    o.antialiasing = g->display_option_b != 0;
    o.texture_filter = g->display_option_c != 0;
    o.screen_model = g->display_option_d != 0;
    o.frame_interp = g->display_option_e != 0;
    o.spu_hq = g->audio_option_a != 0;
    o.skip_fmv = g->display_option_f != 0;
    o.dynamic_resolution = g->display_option_g != 0;
    o.perspective = g->pgxp_offered != 0;
    o.rewind = g->rewind_offered != 0;
    o.vsync = g->vsync_offered != 0;
    o.fmv_filter = g->fmv_filter_offered != 0;
    o.scanlines = g->scanlines_offered != 0;
    o.render_pipeline = g->render_pipeline_offered != 0;
    LauncherSettingsLists &l = m->lists;
    // The label and value arrays are shared by pointer, not duplicated, so the arrays behind the
    // game info must stay alive as long as the model uses these lists.
    l.renderer_labels = g->renderer_labels;
    l.renderer_count = g->renderer_count;
    l.ir_labels = g->ir_labels;
    l.ir_heights = g->ir_values;
    l.ir_count = g->ir_count;
    l.ir_note = g->ir_note;
    l.aspect_mask = g->aspect_mask;
    l.languages = g->language_labels;
    // A count without labels is dropped to zero, so the language row counts as empty.
    l.language_count = g->language_labels ? g->language_count : 0;
}

// ---- Video settings.

bool launcher_model_renderer_offered(const LauncherModel *m)
{
    if (!m || !m->offers.renderer)
        return false;
    // With ids, an empty list means there is nothing to choose. Without ids the row stays, because
    // the labels can fall back to a pair of names.
    return !has_renderer_ids(m) || m->lists.renderer_count > 0;
}

bool launcher_model_quality_offered(const LauncherModel *m)
{
    // The low four bits cover presets 1 to 4; higher mask bits do not make the row appear. The
    // hook is required too, since apply_preset calls it without a check.
    return m && (m->lists.preset_mask & 0xFu) != 0 && m->lists.preset_apply != nullptr;
}

const char *launcher_model_quality_label(int n) { return n >= 0 && n <= 5 ? kQualityLabels[n] : ""; }

// Custom (5) cannot be chosen here, because preset_offered accepts 1 to 4. It is reached through
// launcher_model_quality_track.
void launcher_model_quality_select(LauncherModel *m, int n)
{
    if (!launcher_model_quality_offered(m) || !preset_offered(m, n))
        return;
    apply_preset(m, n);
}

void launcher_model_quality_redetect(LauncherModel *m)
{
    if (!launcher_model_quality_offered(m) || !m->lists.preset_detect)
        return;
    const int n = m->lists.preset_detect();
    if (n < 1 || n > 4)
        return;
    // The detected number is kept even when the mask does not offer that preset; in that case the
    // settings stay untouched.
    m->lists.detected_preset = n;
    if (preset_offered(m, n))
        apply_preset(m, n);
}

// Meant to run after settings may have changed: it compares them with the snapshot and moves the
// preset to Custom on a difference. Once that has happened the preset is 5, so later calls return
// early until a preset is applied again.
void launcher_model_quality_track(LauncherModel *m)
{
    if (!launcher_model_quality_offered(m) || m->extra.graphics_preset < 1 || m->extra.graphics_preset > 4)
        return;
    // Without a snapshot there is nothing to compare with, so the current settings become the
    // reference. Edits made before this first call go unnoticed.
    if (!m->preset_snapshot_valid) {
        m->preset_snapshot = m->settings;
        m->preset_snapshot_valid = 1;
        return;
    }
    // Just these fields decide whether a preset still holds. Changing others, such as vsync,
    // volume or window width, leaves the preset name in place. A new setting that presets control
    // has to be added to this comparison.
    const RecompLauncherCSettings &a = m->settings, &b = m->preset_snapshot;
    const bool changed = a.internal_resolution != b.internal_resolution || a.supersampling != b.supersampling ||
                         a.dynamic_resolution != b.dynamic_resolution ||
                         a.dynamic_resolution_min != b.dynamic_resolution_min || a.render_thread != b.render_thread ||
                         a.present_thread != b.present_thread || a.frame_generation != b.frame_generation ||
                         a.antialiasing != b.antialiasing || a.texture_filter != b.texture_filter ||
                         a.fmv_filter != b.fmv_filter || a.geometry_correction != b.geometry_correction ||
                         a.perspective_texturing != b.perspective_texturing ||
                         a.frame_interpolation != b.frame_interpolation ||
                         a.interpolation_fps != b.interpolation_fps;
    if (changed) {
        // Remembers which preset the custom settings started from; it must be saved before
        // graphics_preset is overwritten with 5.
        m->extra.preset_base = m->extra.graphics_preset;
        m->extra.graphics_preset = 5;
    }
}

int launcher_model_renderer_count(const LauncherModel *m)
{
    if (!m)
        return 0;
    if (has_renderer_ids(m))
        return m->lists.renderer_count > 0 ? m->lists.renderer_count : 0;
    // Two matches the built-in Software and OpenGL pair, or the profile's two names, that
    // launcher_model_renderer_label_at falls back to.
    if (!m->lists.renderer_labels || m->lists.renderer_count <= 0)
        return 2;
    return m->lists.renderer_count;
}

// Picks the text by source: with ids, the label or else the id itself; without ids, the host's
// labels, then the profile's pair of names, then the built-in pair.
const char *launcher_model_renderer_label_at(const LauncherModel *m, int i)
{
    if (!m)
        return "";
    const LauncherSettingsLists &l = m->lists;
    if (has_renderer_ids(m)) {
        if (i < 0 || i >= l.renderer_count)
            return "";
        if (l.renderer_labels && l.renderer_labels[i] && l.renderer_labels[i][0])
            return l.renderer_labels[i];
        return l.renderer_ids[i] ? l.renderer_ids[i] : "";
    }
    if (l.renderer_labels && l.renderer_count > 0) {
        if (i < 0 || i >= l.renderer_count)
            return "";
        return l.renderer_labels[i];
    }
    // Both profile names must be present, otherwise the built-in pair is used. Here 0 gives the
    // first name and any other index the second, so an out-of-range index still has a label.
    if (m->profile && m->profile->renderer_names[0] && m->profile->renderer_names[1])
        return m->profile->renderer_names[i == 0 ? 0 : 1];
    return i == 0 ? "Software" : "OpenGL";
}

const char *launcher_model_renderer_label(const LauncherModel *m)
{
    if (!m)
        return "";
    int i = m->settings.renderer;
    // Clamping applies to a plain label list. With ids, an out-of-range stored index is passed on
    // as it is and yields an empty label.
    if (!has_renderer_ids(m) && m->lists.renderer_labels && m->lists.renderer_count > 0)
        i = clampi(i, 0, m->lists.renderer_count - 1);
    return launcher_model_renderer_label_at(m, i);
}

void launcher_model_set_renderer(LauncherModel *m, int i)
{
    if (!m || !m->offers.renderer)
        return;
    const LauncherSettingsLists &l = m->lists;
    if (has_renderer_ids(m) && l.renderer_count > 0) {
        // Out-of-range choices go to the nearest end: with three renderers, -1 selects 0 and 7
        // selects 2.
        const int index = i < 0 ? 0 : (i < l.renderer_count - 1 ? i : l.renderer_count - 1);
        m->settings.renderer = index;
        // Index and id are written together so that both name the same renderer.
        launcher_copy_text(m->extra.renderer_id, sizeof m->extra.renderer_id, l.renderer_ids[index]);
        return;
    }
    int index;
    if (l.renderer_labels && l.renderer_count > 0)
        index = i < l.renderer_count - 1 ? i : l.renderer_count - 1;
    else
        index = i < 1 ? i : 1;
    m->settings.renderer = index < 0 ? 0 : index;
    // Without an id list the index alone is the choice, so an id left from an earlier selection is
    // cleared.
    m->extra.renderer_id[0] = '\0';
}

const char *launcher_model_renderer_note(const LauncherModel *m) { return m ? m->lists.renderer_note : nullptr; }

// Labels and heights are parallel arrays, so both must exist along with a positive count. The
// other functions of this row rely on this test before they index either one.
bool launcher_model_internal_resolution_offered(const LauncherModel *m)
{
    return m && m->offers.internal_resolution && m->lists.ir_labels && m->lists.ir_heights && m->lists.ir_count > 0;
}

int launcher_model_internal_resolution_count(const LauncherModel *m)
{
    return launcher_model_internal_resolution_offered(m) ? m->lists.ir_count : 0;
}

const char *launcher_model_internal_resolution_label_at(const LauncherModel *m, int i)
{
    if (i < 0 || i >= launcher_model_internal_resolution_count(m))
        return "";
    return m->lists.ir_labels[i] ? m->lists.ir_labels[i] : "";
}

// The setting holds a height, not a list position, so the position is searched for each time. A
// height that is not in the list gives -1, which the label function turns into empty text.
int launcher_model_internal_resolution_index(const LauncherModel *m)
{
    const int n = launcher_model_internal_resolution_count(m);
    for (int i = 0; i < n; ++i)
        if (m->lists.ir_heights[i] == m->settings.internal_resolution)
            return i;
    return -1;
}

const char *launcher_model_internal_resolution_label(const LauncherModel *m)
{
    const int i = launcher_model_internal_resolution_index(m);
    return i < 0 ? "" : launcher_model_internal_resolution_label_at(m, i);
}

void launcher_model_set_internal_resolution(LauncherModel *m, int i)
{
    // A null model, or a row that is not offered, has a count of 0, so this range test also guards
    // the accesses below.
    if (i >= 0 && i < launcher_model_internal_resolution_count(m))
        m->settings.internal_resolution = m->lists.ir_heights[i];
}

const char *launcher_model_internal_resolution_note(const LauncherModel *m)
{
    return launcher_model_internal_resolution_offered(m) ? m->lists.ir_note : nullptr;
}

const char *launcher_model_supersampling_label(const LauncherModel *m)
{
    // The text lives in one static buffer that the next call overwrites, so a caller that keeps it
    // must copy it. The other labels formatted with snprintf work the same way.
    static char buf[16];
    const int f = m ? m->settings.supersampling : 1;
    if (f <= 1)
        return "1x";
    std::snprintf(buf, sizeof buf, "%dx", f > 4 ? 4 : f);
    return buf;
}

void launcher_model_cycle_supersampling(LauncherModel *m)
{
    if (!m)
        return;
    int32_t &f = m->settings.supersampling;
    // Steps 1, 2, 3, 4 and back to 1. Zero or less is shown as "1x", so it moves on to 2 rather
    // than to 1.
    f = f <= 0 ? 2 : (f >= 4 ? 1 : f + 1);
}

bool launcher_model_render_pipeline_offered(const LauncherModel *m)
{
    // The row also depends on the current choice: it is there while renderer index 1 is selected
    // and goes away when another one is picked.
    return m && m->offers.render_pipeline && m->settings.renderer == 1;
}

bool launcher_model_render_pipeline_children_enabled(const LauncherModel *m)
{
    return launcher_model_render_pipeline_offered(m) && on(m->settings.render_thread);
}

const char *launcher_model_window_size_label(const LauncherModel *m)
{
    static char buf[32];
    const int w = m && m->settings.window_width > 0 ? m->settings.window_width : 960;
    const int aspect = m ? m->settings.aspect : 0;
    // Multiplying before dividing matters in integer arithmetic, since 9 / 16 alone would be 0. A
    // width of 1280 gives 960 at 4:3 and 720 at 16:9; 1920 at 21:9 gives 822, rounded down.
    const int h = aspect == 1 ? w * 9 / 16 : (aspect >= 2 ? w * 9 / 21 : w * 3 / 4);
    // The two escaped bytes are the multiplication sign in UTF-8. The space after them also ends
    // the hex escape.
    std::snprintf(buf, sizeof buf, "%d \xC3\x97 %d", w, h);
    return buf;
}

void launcher_model_cycle_window_size(LauncherModel *m)
{
    if (!m)
        return;
    static const int32_t kWidths[] = {960, 1280, 1600, 1920};
    // An unset width is labelled as 960, so the fallback 1280 is the step after what the user
    // sees.
    m->settings.window_width = next_in(kWidths, 4, m->settings.window_width, 1280);
}

void launcher_model_set_scale(LauncherModel *m, int scale)
{
    if (m)
        m->settings.window_scale = clampi(scale, 1, 6);
}

void launcher_model_set_fullscreen(LauncherModel *m, int mode)
{
    if (m)
        m->settings.fullscreen = clampi(mode, 0, 2);
}

void launcher_model_set_run_ahead(LauncherModel *m, int frames)
{
    if (m && m->offers.run_ahead)
        m->extra.run_ahead = clampi(frames, 0, 4);
}

void launcher_model_toggle_integer_scale(LauncherModel *m)
{
    if (m && m->offers.integer_scale)
        m->extra.integer_scale = !on(m->extra.integer_scale);
}

const char *launcher_model_display_layout_label(const LauncherModel *m)
{
    if (!m || !m->lists.display_layouts || m->lists.display_layout_count <= 0)
        return "Default";
    const char *l = m->lists.display_layouts[clampi(m->extra.display_layout, 0, m->lists.display_layout_count - 1)];
    return l ? l : "";
}

void launcher_model_cycle_display_layout(LauncherModel *m)
{
    if (!m || !m->lists.display_layouts || m->lists.display_layout_count <= 0)
        return;
    const int n = m->lists.display_layout_count;
    // Clamps the same way as the label, so the step starts from the layout on display: with three
    // layouts a stored 9 shows entry 2 and moves on to 0.
    m->extra.display_layout = (clampi(m->extra.display_layout, 0, n - 1) + 1) % n;
}

const char *launcher_model_aspect_label(const LauncherModel *m)
{
    const int i = m ? m->settings.aspect : 0;
    // Host labels replace the built-in three entirely, and the aspect value is then an index into
    // that list.
    if (m && m->lists.aspect_labels && m->lists.aspect_count > 0) {
        const char *l = m->lists.aspect_labels[clampi(i, 0, m->lists.aspect_count - 1)];
        return l ? l : "";
    }
    return kAspectLabels[clampi(i, 0, 2)];
}

void launcher_model_cycle_aspect(LauncherModel *m)
{
    if (!m)
        return;
    // While the adaptive view is on in a fullscreen mode, the aspect is locked and the cycle does
    // nothing.
    if (m->offers.adaptive_view && on(m->extra.adaptive_view) && m->settings.fullscreen != 0)
        return;
    int32_t &a = m->settings.aspect;
    if (m->lists.aspect_labels && m->lists.aspect_count > 0) {
        const int n = m->lists.aspect_count;
        a = (clampi(a, 0, n - 1) + 1) % n;
        return;
    }
    const int mask = m->lists.aspect_mask;
    if (!mask)
        return;
    // Bit 0 of the mask allows 16:9 and bit 1 allows 21:9, while 4:3 is always part of the cycle.
    // Mask 3 steps 0, 1, 2, 0; mask 2 skips the middle and steps 0, 2, 0.
    const bool wide = (mask & 1) != 0, ultra = (mask & 2) != 0;
    if (a <= 0)
        a = wide ? 1 : (ultra ? 2 : 0);
    else if (a == 1)
        a = ultra ? 2 : 0;
    else
        a = 0;
}

const char *launcher_model_scaling_filter_label(const LauncherModel *m)
{
    // Sharp scaling is tested first, so it wins when both flags are set. The cycle below uses the
    // same order.
    if (m && on(m->extra.sharp_scaling))
        return "Sharp fractional";
    if (m && on(m->settings.smooth_filter))
        return "Linear";
    return "Nearest";
}

// Goes from Nearest to Linear to Sharp fractional and back. The state is spread over two flags,
// and each step leaves at most one of them set.
void launcher_model_cycle_scaling_filter(LauncherModel *m)
{
    if (!m || !m->offers.scaling_filter)
        return;
    if (on(m->extra.sharp_scaling)) {
        m->extra.sharp_scaling = 0;
        // Both flags are cleared, because a smooth flag left set would make this step land on
        // Linear instead of Nearest.
        m->settings.smooth_filter = 0;
    } else if (on(m->settings.smooth_filter)) {
        m->settings.smooth_filter = 0;
        m->extra.sharp_scaling = 1;
    } else {
        m->settings.smooth_filter = 1;
    }
}

void launcher_model_toggle_filter(LauncherModel *m)
{
    if (!m)
        return;
    m->settings.smooth_filter = !on(m->settings.smooth_filter);
    // Sharp scaling would hide the filter just switched on, as its flag takes precedence in the
    // label, so it is cleared.
    if (m->settings.smooth_filter && m->offers.scaling_filter)
        m->extra.sharp_scaling = 0;
}

const char *launcher_model_texture_filter_label(const LauncherModel *m)
{
    return m && on(m->settings.texture_filter) ? "Bilinear" : "Nearest";
}

void launcher_model_toggle_texture_filter(LauncherModel *m)
{
    if (m)
        m->settings.texture_filter = !on(m->settings.texture_filter);
}

void launcher_model_toggle_frame_blend(LauncherModel *m)
{
    if (m && m->offers.frame_blend)
        m->extra.frame_blend = !on(m->extra.frame_blend);
}

const char *launcher_model_aa_label(const LauncherModel *m)
{
    switch (m ? m->settings.antialiasing : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    // A non-zero value outside the listed sample counts still reads as "On"; the next cycle step
    // turns such a value to 0.
    default: return "On";
    }
}

void launcher_model_cycle_aa(LauncherModel *m)
{
    if (!m)
        return;
    static const int32_t kAa[] = {0, 2, 4, 8};
    m->settings.antialiasing = next_in(kAa, 4, m->settings.antialiasing, 0);
}

const char *launcher_model_fmv_filter_label(const LauncherModel *m)
{
    switch (m ? m->settings.fmv_filter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    // Covers 4, the last step of the cycle, as well as 0 and unknown values. The cycle sends all
    // of these to 1, so it continues from Bicubic whichever value was stored.
    default: return "Bicubic";
    }
}

void launcher_model_cycle_fmv_filter(LauncherModel *m)
{
    if (!m || !m->offers.fmv_filter)
        return;
    int32_t &f = m->settings.fmv_filter;
    f = (f >= 1 && f <= 3) ? f + 1 : 1;
}

void launcher_model_toggle_affine_filter(LauncherModel *m)
{
    if (m && m->offers.affine)
        m->extra.affine_filter = !on(m->extra.affine_filter);
}

void launcher_model_toggle_perspective_texturing(LauncherModel *m)
{
    if (m)
        m->settings.perspective_texturing = !on(m->settings.perspective_texturing);
}

const char *launcher_model_screen_kind_label(const LauncherModel *m)
{
    const int i = m ? m->settings.screen_kind : 0;
    if (m && m->profile && m->profile->screen_kinds && m->profile->screen_kind_count > 0) {
        const char *l = m->profile->screen_kinds[clampi(i, 0, m->profile->screen_kind_count - 1)];
        return l ? l : "";
    }
    return kScreenKinds[clampi(i, 0, 3)];
}

void launcher_model_cycle_screen_kind(LauncherModel *m)
{
    if (!m)
        return;
    const int n = m->profile && m->profile->screen_kinds && m->profile->screen_kind_count > 0
                      ? m->profile->screen_kind_count
                      : 4;
    int32_t &i = m->settings.screen_kind;
    // A negative value is shown as entry 0, so it steps to entry 1, or stays at 0 in a one-entry
    // list. Larger values are cut to n - 1 before adding one: with n = 4, a stored 9 becomes 3 and
    // wraps to 0.
    i = i < 0 ? 1 % n : ((i < n - 1 ? i : n - 1) + 1) % n;
}

void launcher_model_toggle_scanlines(LauncherModel *m)
{
    if (!m || !m->offers.scanlines)
        return;
    m->settings.scanlines = !on(m->settings.scanlines);
    // Zero lies outside the 1 to 100 range of the strength setter, so switching scanlines on for
    // the first time starts at 50. A strength already chosen is kept.
    if (m->settings.scanlines && m->settings.scanline_strength_pct == 0)
        m->settings.scanline_strength_pct = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel *m, int pct)
{
    if (m && m->offers.scanlines)
        m->settings.scanline_strength_pct = clampi(pct, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel *m)
{
    if (!m)
        return 50;
    const int s = m->settings.scanline_strength_pct;
    // Out-of-range values read as 50 without being corrected in the settings.
    return s >= 1 && s <= 100 ? s : 50;
}

void launcher_model_toggle_frame_interp(LauncherModel *m)
{
    if (m)
        m->settings.frame_interpolation = !on(m->settings.frame_interpolation);
}

const char *launcher_model_interp_fps_label(const LauncherModel *m)
{
    static char buf[16];
    const int fps = m ? m->settings.interpolation_fps : 0;
    // Zero stands for following the display instead of a fixed rate. It is also the first entry of
    // the cycle, and an unlisted rate moves to 90.
    if (fps == 0)
        return "Display refresh";
    std::snprintf(buf, sizeof buf, "%d fps", fps);
    return buf;
}

void launcher_model_cycle_interp_fps(LauncherModel *m)
{
    if (!m)
        return;
    static const int32_t kTargets[] = {0, 90, 120, 144, 165, 240};
    m->settings.interpolation_fps = next_in(kTargets, 6, m->settings.interpolation_fps, 90);
}

const char *launcher_model_vsync_label(const LauncherModel *m)
{
    const int v = m ? m->settings.vsync : 1;
    // Mode 2 is off and 3 is adaptive; every other value, including 0, reads as on.
    return v == 2 ? "Off" : (v == 3 ? "Adaptive" : "On");
}

void launcher_model_set_vsync(LauncherModel *m, int mode)
{
    if (m && m->offers.vsync && mode >= 1 && mode <= 3)
        m->settings.vsync = mode;
}

void launcher_model_toggle_vsync(LauncherModel *m)
{
    // Adaptive (3) counts as on here and switches to off. Toggling again gives plain on (1), so
    // the adaptive choice is not restored.
    if (m && m->offers.vsync)
        m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

void launcher_model_toggle_skip_fmv(LauncherModel *m)
{
    if (m)
        m->settings.skip_fmv = !on(m->settings.skip_fmv);
}

void launcher_model_toggle_rewind_enabled(LauncherModel *m)
{
    if (m && m->offers.rewind)
        m->settings.rewind = !on(m->settings.rewind);
}

namespace {
// Label and cycle share each table, so its length is repeated at both uses and must change along
// with it.
const int32_t kRewindDepths[] = {50, 100, 150, 200};
const int32_t kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
}  // namespace

const char *launcher_model_rewind_depth_label(const LauncherModel *m)
{
    static char buf[16];
    const int d = m && member(kRewindDepths, 4, m->settings.rewind_depth) ? m->settings.rewind_depth : 50;
    std::snprintf(buf, sizeof buf, "%d", d);
    return buf;
}

void launcher_model_cycle_rewind_depth(LauncherModel *m)
{
    // An unlisted depth is shown as 50, and the fallback 100 is the entry after it, so the first
    // press visibly advances.
    if (m && m->offers.rewind)
        m->settings.rewind_depth = next_in(kRewindDepths, 4, m->settings.rewind_depth, 100);
}

const char *launcher_model_rewind_interval_label(const LauncherModel *m)
{
    static char buf[16];
    const int v = m && member(kRewindIntervals, 6, m->settings.rewind_interval) ? m->settings.rewind_interval : 15;
    std::snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

void launcher_model_cycle_rewind_interval(LauncherModel *m)
{
    // Same pairing as for the depth: unlisted values show 15 and step to 30.
    if (m && m->offers.rewind)
        m->settings.rewind_interval = next_in(kRewindIntervals, 6, m->settings.rewind_interval, 30);
}

void launcher_model_toggle_hdpack(LauncherModel *m)
{
    if (m && m->offers.hdpack)
        m->extra.hdpack = !on(m->extra.hdpack);
}

void launcher_model_set_hdpack_dir(LauncherModel *m, const char *dir)
{
    // The folder is stored even while the pack is not offered, unlike the toggle, which checks the
    // offer.
    if (m)
        launcher_copy_text(m->extra.hdpack_dir, sizeof m->extra.hdpack_dir, dir);
}

void launcher_model_set_shader_path(LauncherModel *m, const char *path)
{
    if (!m || !m->offers.shaders)
        return;
    launcher_copy_text(m->extra.shader_path, sizeof m->extra.shader_path, path);
    // An empty path ends here, leaving the renderer choice as it was.
    if (!m->extra.shader_path[0])
        return;
    m->settings.reserved0 = 2;
    // Choosing a shader also selects renderer index 1, bypassing the renderer row's own offer
    // check, and sets the id to match when the list has a second entry.
    m->settings.renderer = 1;
    const bool second_id = m->lists.renderer_ids && m->lists.renderer_count > 1;
    launcher_copy_text(m->extra.renderer_id, sizeof m->extra.renderer_id, second_id ? m->lists.renderer_ids[1] : nullptr);
}

void launcher_model_clear_shader_path(LauncherModel *m)
{
    // Just the path is removed; the renderer that was selected along with the shader stays
    // selected.
    if (m && m->offers.shaders)
        m->extra.shader_path[0] = '\0';
}

// ---- Audio and language.

const char *launcher_model_freq_label(const LauncherModel *m)
{
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%d Hz", m ? m->settings.audio_frequency : 0);
    return buf;
}

void launcher_model_cycle_freq(LauncherModel *m)
{
    if (!m)
        return;
    // The cycle follows the table order, not the size of the rates: 48000 is followed by 32040,
    // then 32000.
    static const int32_t kRates[] = {32000, 44100, 48000, 32040};
    m->settings.audio_frequency = next_in(kRates, 4, m->settings.audio_frequency, 32000);
}

void launcher_model_volume_delta(LauncherModel *m, int delta)
{
    if (!m)
        return;
    const long v = (long)m->settings.volume + delta;
    // The result is held within 0 to 100, so 95 with a delta of 10 gives 100 and 5 with -10 gives
    // 0.
    m->settings.volume = v < 0 ? 0 : (v > 100 ? 100 : (int32_t)v);
}

const char *launcher_model_audio_device_label(const LauncherModel *m)
{
    // An empty name stands for the system's default device, so setting an empty name returns to
    // it.
    return m && m->extra.audio_device[0] ? m->extra.audio_device : "(system default)";
}

void launcher_model_set_audio_device(LauncherModel *m, const char *name)
{
    if (m)
        launcher_copy_text(m->extra.audio_device, sizeof m->extra.audio_device, name);
}

void launcher_model_toggle_spu_hq(LauncherModel *m)
{
    if (m)
        m->settings.spu_hq = !on(m->settings.spu_hq);
}

void launcher_model_toggle_msu1(LauncherModel *m)
{
    if (m && m->offers.msu1)
        m->extra.msu1 = !on(m->extra.msu1);
}

void launcher_model_set_msu1_dir(LauncherModel *m, const char *dir)
{
    if (m)
        launcher_copy_text(m->extra.msu1_dir, sizeof m->extra.msu1_dir, dir);
}

const char *launcher_model_language_label(const LauncherModel *m)
{
    if (!m || !m->lists.languages || m->lists.language_count <= 0)
        return "";
    // A stored index may come from a longer list, so it is clamped: with three languages, 5 shows
    // the last one.
    const char *l = m->lists.languages[clampi(m->settings.language_index, 0, m->lists.language_count - 1)];
    return l ? l : "";
}

void launcher_model_cycle_language(LauncherModel *m)
{
    if (!m || !m->lists.languages || m->lists.language_count <= 0)
        return;
    const int n = m->lists.language_count;
    const int i = m->settings.language_index;
    // Wraps after the last language: with three, 2 goes to 0. A negative index restarts at the
    // first one.
    m->settings.language_index = (i < 0 ? 0 : (i + 1) % n);
}
