// The Settings page's model: the tables behind each row's label and cycle,
// the clamps of the setters, the host's lists, graphics presets and what
// the settings reader makes of a chosen value at the next start.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/settings_writer.h"
#include "config/user_settings.h"
#include "host/launcher_handover.h"
#include "host/launcher_profile.h"
#include "launcher/launcher_model.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

// Drives the launcher's settings model directly: a test fills in offers, host lists or a stored
// value, calls one function, and reads the field or label back. Setters, cycles and labels share
// that state, and many cases store values outside the lists to pin what each function does with
// them. A label may clamp such a value where the next cycle wraps it. The table helpers carry the
// repeated checks, and the last test follows a value out of the model into the settings file and
// back.
struct Model {
    // Declared before the model, so it is destroyed after it. The model goes on reading this
    // struct after init: the profile test below changes it and then has the offers worked out from
    // it.
    RecompLauncherCGameInfo info{};
    RecompLauncherCSettings settings{};
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    Model() { launcher_model_init(m.get(), &settings, &info, "", ""); }
    LauncherModel *operator->() { return m.get(); }
    LauncherModel *get() { return m.get(); }
};

// `from` is the stored value before a cycle or, in the setter loops, the argument passed; `to` is
// what must be stored afterwards.
struct Step {
    int from, to;
};

// Runs `cycle` once from each `from` and expects `to`.
template <size_t N>
void expect_cycle(LauncherModel *m, int32_t &field, void (*cycle)(LauncherModel *), const Step (&steps)[N],
                  const char *what)
{
    for (const Step &s : steps) {
        // `field` refers into the model itself, so the cycle sees this write. Each row starts
        // afresh and does not build on the row before, which lets a table mix listed and unlisted
        // values in any order.
        field = s.from;
        cycle(m);
        EXPECT_EQ(field, s.to) << what << " from " << s.from;
    }
}

// `value` is stored in the field before the label is read; the preset test passes it to the label
// function instead.
struct LabelCase {
    int value;
    const char *label;
};
template <size_t N>
void expect_labels(LauncherModel *m, int32_t &field, const char *(*label)(const LauncherModel *),
                   const LabelCase (&cases)[N], const char *what)
{
    for (const LabelCase &c : cases) {
        // The field keeps the last row's value after the loop, so code that follows has to set its
        // own start value.
        field = c.value;
        EXPECT_STREQ(label(m), c.label) << what << " at " << c.value;
    }
}

}  // namespace

TEST(SettingsModel, HostFlagsOfThePlayStationProfile)
{
    Model x;
    // The order counts: the profile fills the info struct, the host's own flags are added, and
    // only then does launcher_settings_init turn them into offers.
    launcher_profile_apply(&x.info);
    x.info.pgxp_offered = 1;
    x.info.rewind_offered = 1;
    launcher_settings_init(x.get());
    const LauncherSettingsOffers &o = x->offers;
    EXPECT_TRUE(o.fixed_window_size && o.renderer && o.internal_resolution && o.antialiasing && o.texture_filter &&
                o.screen_model && o.dynamic_resolution && o.fmv_filter && o.scanlines && o.vsync && o.rewind &&
                o.perspective && o.spu_hq);
    EXPECT_FALSE(o.frame_interp || o.skip_fmv || o.shaders || o.run_ahead || o.hdpack || o.integer_scale ||
                 o.scaling_filter || o.affine || o.frame_blend || o.msu1);
    EXPECT_FALSE(launcher_model_quality_offered(x.get()));
}

TEST(SettingsModel, SupersamplingAndWindowSize)
{
    Model x;
    int32_t &f = x->settings.supersampling;
    // Values below 1 count as 1 and so step to 2, while 4 and above wrap to 1. The label clamps
    // instead: a stored 9 reads "4x" although the next step gives 1.
    expect_cycle(x.get(), f, launcher_model_cycle_supersampling,
                 (const Step[]){{-1, 2}, {0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 1}, {7, 1}}, "supersampling");
    expect_labels(x.get(), f, launcher_model_supersampling_label,
                  (const LabelCase[]){{-3, "1x"}, {1, "1x"}, {2, "2x"}, {4, "4x"}, {9, "4x"}}, "supersampling");

    // The height is worked out from width and aspect: 960 * 3 / 4 = 720, 960 * 9 / 16 = 540, and
    // 960 * 9 / 21 = 411.4, cut to 411. An aspect above 2 counts as 21:9, a negative one as 4:3.
    // The escaped bytes are the UTF-8 multiplication sign.
    x->settings.window_width = 960;
    expect_labels(x.get(), x->settings.aspect, launcher_model_window_size_label,
                  (const LabelCase[]){{0, "960 \xC3\x97 720"}, {1, "960 \xC3\x97 540"}, {2, "960 \xC3\x97 411"},
                                      {5, "960 \xC3\x97 411"}, {-1, "960 \xC3\x97 720"}},
                  "window size");
    x->settings.aspect = 1;
    // A width of 0 reads as 960, and the cycle agrees: from 0 it moves on to 1280, just as it does
    // from 960.
    x->settings.window_width = 0;
    EXPECT_STREQ(launcher_model_window_size_label(x.get()), "960 \xC3\x97 540");
    expect_cycle(x.get(), x->settings.window_width, launcher_model_cycle_window_size,
                 (const Step[]){{960, 1280}, {1280, 1600}, {1600, 1920}, {1920, 960}, {1000, 1280}, {0, 1280}},
                 "window width");
}

TEST(SettingsModel, FilterAndScreenTables)
{
    Model x;
    // The movie filter's cycle does nothing without this flag, so it is set before the table runs.
    x->offers.fmv_filter = 1;
    // The steps are sample counts, not indexes. A count outside the list, such as 3, reads "On"
    // and cycles to 0, which switches it off.
    expect_cycle(x.get(), x->settings.antialiasing, launcher_model_cycle_aa,
                 (const Step[]){{0, 2}, {2, 4}, {4, 8}, {8, 0}, {3, 0}, {-2, 0}}, "aa");
    expect_labels(x.get(), x->settings.antialiasing, launcher_model_aa_label,
                  (const LabelCase[]){{0, "Off"}, {2, "2x"}, {4, "4x"}, {8, "8x"}, {3, "On"}}, "aa");
    // An unlisted value restarts at 1, though its label reads "Bicubic", the name of value 4.
    expect_cycle(x.get(), x->settings.fmv_filter, launcher_model_cycle_fmv_filter,
                 (const Step[]){{1, 2}, {2, 3}, {3, 4}, {4, 1}, {0, 1}, {9, 1}}, "fmv");
    expect_labels(x.get(), x->settings.fmv_filter, launcher_model_fmv_filter_label,
                  (const LabelCase[]){{1, "Nearest"}, {2, "Bilinear"}, {3, "Sharp"}, {4, "Bicubic"}, {0, "Bicubic"}},
                  "fmv");
    x->offers.fmv_filter = 0;
    x->settings.fmv_filter = 2;
    launcher_model_cycle_fmv_filter(x.get());
    EXPECT_EQ(x->settings.fmv_filter, 2) << "not offered: unchanged";

    // Four built-in kinds; a negative index steps to 1 mod n.
    expect_cycle(x.get(), x->settings.screen_kind, launcher_model_cycle_screen_kind,
                 (const Step[]){{-1, 1}, {-7, 1}, {0, 1}, {2, 3}, {3, 0}, {9, 0}}, "screen kind");
    // The label clamps to the ends of the list: -1 reads as the first kind and 8 as the last. The
    // cycle wraps instead, so 9 goes to 0.
    expect_labels(x.get(), x->settings.screen_kind, launcher_model_screen_kind_label,
                  (const LabelCase[]){{-1, "Raw"}, {1, "CRT"}, {2, "Composite"}, {3, "Trinitron"}, {8, "Trinitron"}},
                  "screen kind");
    // A profile's own list of three.
    LauncherSystemProfile p = *launcher_profile_psx();
    const char *const kinds[] = {"A", "B", "C"};
    p.screen_kinds = kinds;
    p.screen_kind_count = 3;
    // The list length now comes from this profile: index 2 wraps to 0, where the built-in list
    // went on to 3.
    x->profile = &p;
    expect_cycle(x.get(), x->settings.screen_kind, launcher_model_cycle_screen_kind,
                 (const Step[]){{-1, 1}, {1, 2}, {2, 0}, {7, 0}}, "profile kinds");
    x->settings.screen_kind = 7;
    EXPECT_STREQ(launcher_model_screen_kind_label(x.get()), "C");
    // Put back because the local profile is destroyed before the model, which would otherwise keep
    // a pointer to it.
    x->profile = launcher_profile_psx();
    // Only one scale filter at a time.
    x->offers.scaling_filter = 1;
    // Three modes are held in two flags, smooth_filter and sharp_scaling. The loop walks one full
    // round and checks after each step that they are not both set.
    x->settings.smooth_filter = 0;
    const char *order[] = {"Linear", "Sharp fractional", "Nearest"};
    for (const char *want : order) {
        launcher_model_cycle_scaling_filter(x.get());
        EXPECT_STREQ(launcher_model_scaling_filter_label(x.get()), want);
        EXPECT_FALSE(x->settings.smooth_filter && x->extra.sharp_scaling);
    }
    // The plain toggle has to keep the same rule: turning smoothing on clears sharp scaling.
    x->extra.sharp_scaling = 1;
    launcher_model_toggle_filter(x.get());
    EXPECT_EQ(x->settings.smooth_filter, 1);
    EXPECT_EQ(x->extra.sharp_scaling, 0);
}

TEST(SettingsModel, InterpolationVsyncRewindAndScanlines)
{
    Model x;
    // 0 is a real stop in this cycle and means the display's own refresh rate; it follows 240. An
    // unlisted 60 steps to 90, just as 0 does.
    expect_cycle(x.get(), x->settings.interpolation_fps, launcher_model_cycle_interp_fps,
                 (const Step[]){{0, 90}, {90, 120}, {120, 144}, {144, 165}, {165, 240}, {240, 0}, {60, 90}},
                 "interp target");
    expect_labels(x.get(), x->settings.interpolation_fps, launcher_model_interp_fps_label,
                  (const LabelCase[]){{0, "Display refresh"}, {144, "144 fps"}}, "interp target");

    // VSync: nothing while not offered, only 1..3 stored.
    x->settings.vsync = 1;
    // The stored values are 1 for on, 2 for off and 3 for adaptive, so 0 is not "off" here.
    // Neither call may change the 1 while the offer is clear.
    launcher_model_set_vsync(x.get(), 3);
    launcher_model_toggle_vsync(x.get());
    EXPECT_EQ(x->settings.vsync, 1);
    x->offers.vsync = 1;
    // Values outside the range are ignored, not clamped, so the earlier 1 stays.
    for (int bad : {0, 4, -1})
        launcher_model_set_vsync(x.get(), bad);
    EXPECT_EQ(x->settings.vsync, 1);
    launcher_model_set_vsync(x.get(), 3);
    EXPECT_STREQ(launcher_model_vsync_label(x.get()), "Adaptive");
    // The toggle knows only on and off. Adaptive counts as on and goes to 2, and the toggle does
    // not lead back to 3.
    expect_cycle(x.get(), x->settings.vsync, launcher_model_toggle_vsync, (const Step[]){{2, 1}, {3, 2}, {1, 2}},
                 "vsync toggle");
    expect_labels(x.get(), x->settings.vsync, launcher_model_vsync_label,
                  (const LabelCase[]){{2, "Off"}, {3, "Adaptive"}, {1, "On"}, {0, "On"}}, "vsync");
    // The label can be asked for without a model and then gives the same text as for an unknown
    // value.
    EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");

    // Rewind: the cycles and the labels' fallbacks differ on purpose.
    x->settings.rewind_depth = 75;
    launcher_model_cycle_rewind_depth(x.get());
    EXPECT_EQ(x->settings.rewind_depth, 75) << "not offered";
    x->offers.rewind = 1;
    // An unlisted depth is treated as 50, the first entry: 75 reads "50" and steps to 100, so the
    // text shown and the next step agree.
    expect_cycle(x.get(), x->settings.rewind_depth, launcher_model_cycle_rewind_depth,
                 (const Step[]){{50, 100}, {100, 150}, {150, 200}, {200, 50}, {75, 100}, {0, 100}}, "depth");
    expect_labels(x.get(), x->settings.rewind_depth, launcher_model_rewind_depth_label,
                  (const LabelCase[]){{150, "150"}, {75, "50"}}, "depth");
    expect_cycle(x.get(), x->settings.rewind_interval, launcher_model_cycle_rewind_interval,
                 (const Step[]){{1, 4}, {4, 8}, {8, 12}, {12, 15}, {15, 30}, {30, 1}, {7, 30}}, "interval");
    expect_labels(x.get(), x->settings.rewind_interval, launcher_model_rewind_interval_label,
                  (const LabelCase[]){{30, "30"}, {12, "12"}, {7, "15"}, {0, "15"}}, "interval");
    x->settings.rewind = 0;
    launcher_model_toggle_rewind_enabled(x.get());
    EXPECT_EQ(x->settings.rewind, 1);

    // Scanlines: switching on with strength 0 gives 50; strength 1..100.
    x->settings.scanline_strength_pct = 0;
    // Without the offer neither the switch nor the strength is written. The strength read back is
    // 50 all the same, because a stored 0 is outside the range and the getter answers with its
    // default.
    launcher_model_toggle_scanlines(x.get());
    EXPECT_EQ(x->settings.scanlines, 0) << "not offered";
    EXPECT_EQ(launcher_model_scanline_strength_pct(x.get()), 50);
    x->offers.scanlines = 1;
    launcher_model_toggle_scanlines(x.get());
    EXPECT_EQ(x->settings.scanlines, 1);
    EXPECT_EQ(x->settings.scanline_strength_pct, 50);
    // The setter clamps to the nearest end, so 0 becomes 1 and 150 becomes 100.
    for (const Step s : {Step{0, 1}, Step{150, 100}, Step{37, 37}}) {
        launcher_model_set_scanline_strength_pct(x.get(), s.from);
        EXPECT_EQ(x->settings.scanline_strength_pct, s.to);
    }
    // Written past the setter. The getter doesn't clamp: 500 gives the default 50, not 100.
    x->settings.scanline_strength_pct = 500;
    EXPECT_EQ(launcher_model_scanline_strength_pct(x.get()), 50);
    EXPECT_EQ(launcher_model_scanline_strength_pct(nullptr), 50);
}

TEST(SettingsModel, AudioAndLanguage)
{
    Model x;
    // The round is 32000, 44100, 48000, 32040. 22050 lies outside it: it can be stored and
    // labelled, but once left, the cycle does not return to it.
    expect_cycle(x.get(), x->settings.audio_frequency, launcher_model_cycle_freq,
                 (const Step[]){{22050, 32000}, {32000, 44100}, {44100, 48000}, {48000, 32040}, {32040, 32000}},
                 "sample rate");
    x->settings.audio_frequency = 22050;
    EXPECT_STREQ(launcher_model_freq_label(x.get()), "22050 Hz");
    // The sum is held within 0 to 100, so 100 + 5 stays at 100 and 3 - 5 gives 0.
    for (const auto &c : {std::pair<int, int>{100, 5}, {0, -5}, {50, 5}, {3, -5}}) {
        x->settings.volume = c.first;
        launcher_model_volume_delta(x.get(), c.second);
        EXPECT_EQ(x->settings.volume, std::min(100, std::max(0, c.first + c.second)));
    }
    x->settings.volume = 90;
    // The largest 32-bit int: 90 plus this doesn't fit in an int, so the model has to reach 100
    // without a plain int sum.
    launcher_model_volume_delta(x.get(), 0x7FFFFFFF);
    EXPECT_EQ(x->settings.volume, 100);

    EXPECT_STREQ(launcher_model_audio_device_label(x.get()), "(system default)");
    const std::string long_name(300, 'd');
    launcher_model_set_audio_device(x.get(), long_name.c_str());
    // The name is cut to 127 characters. A null name then clears it, and the empty name reads as
    // the system default.
    EXPECT_EQ(std::strlen(x->extra.audio_device), 127u);
    launcher_model_set_audio_device(x.get(), nullptr);
    EXPECT_STREQ(launcher_model_audio_device_label(x.get()), "(system default)");

    EXPECT_STREQ(launcher_model_language_label(x.get()), "");
    // With no languages listed there is nothing to step through, so the index stays 0.
    launcher_model_cycle_language(x.get());
    EXPECT_EQ(x->settings.language_index, 0);
    const char *const langs[] = {"English", nullptr, "Deutsch"};
    x->lists.languages = langs;
    x->lists.language_count = 3;
    x->settings.language_index = 9;
    EXPECT_STREQ(launcher_model_language_label(x.get()), "Deutsch") << "clamped into the list";
    x->settings.language_index = 1;
    EXPECT_STREQ(launcher_model_language_label(x.get()), "") << "null entry";
    // The null entry has no text but still counts as a place in the list: from 1 the cycle goes to
    // 2, wraps to 0 and stops on 1 again.
    for (int want : {2, 0, 1}) {
        launcher_model_cycle_language(x.get());
        EXPECT_EQ(x->settings.language_index, want);
    }

    // MSU-1 belongs to another console: the toggle needs the offer.
    launcher_model_toggle_msu1(x.get());
    EXPECT_EQ(x->extra.msu1, 0);
    x->settings.spu_hq = 0;
    launcher_model_toggle_spu_hq(x.get());
    EXPECT_EQ(x->settings.spu_hq, 1);
}

TEST(SettingsModel, AspectCycleFollowsTheMaskAndFreezesInAdaptiveView)
{
    Model x;
    int32_t &a = x->settings.aspect;
    expect_cycle(x.get(), a, launcher_model_cycle_aspect, (const Step[]){{0, 0}, {1, 1}}, "no list, no mask");
    // Bit 0 of the mask offers aspect 1 and bit 1 offers aspect 2, while 4:3 needs no bit. With
    // only bit 1 set, the step from 0 skips 1 and lands on 2. A stored aspect that the mask
    // doesn't offer still moves on to one that it does.
    x->lists.aspect_mask = 1;
    expect_cycle(x.get(), a, launcher_model_cycle_aspect, (const Step[]){{0, 1}, {-3, 1}, {1, 0}, {2, 0}}, "16:9");
    x->lists.aspect_mask = 2;
    expect_cycle(x.get(), a, launcher_model_cycle_aspect, (const Step[]){{0, 2}, {1, 2}, {2, 0}, {6, 0}}, "21:9");
    x->lists.aspect_mask = 3;
    expect_cycle(x.get(), a, launcher_model_cycle_aspect, (const Step[]){{0, 1}, {1, 2}, {2, 0}}, "both");
    // Neither known bit is set, so the cycle stands still as it does with no mask.
    x->lists.aspect_mask = 4;
    expect_cycle(x.get(), a, launcher_model_cycle_aspect, (const Step[]){{0, 0}}, "other bits only");
    expect_labels(x.get(), a, launcher_model_aspect_label,
                  (const LabelCase[]){{0, "4:3 (Native)"}, {1, "16:9 (Widescreen)"}, {7, "21:9 (Ultrawide)"},
                                      {-1, "4:3 (Native)"}},
                  "aspect");
    const char *const list[] = {"Fit", "Fill", "Stretch"};
    // The host's labels take over from the mask, which is still 4 here and would freeze the cycle.
    // Steps now follow the list's length: 2 and 8 wrap to 0, and -4 counts as 0 and goes to 1.
    x->lists.aspect_labels = list;
    x->lists.aspect_count = 3;
    expect_cycle(x.get(), a, launcher_model_cycle_aspect, (const Step[]){{0, 1}, {2, 0}, {8, 0}, {-4, 1}}, "list");
    a = 9;
    EXPECT_STREQ(launcher_model_aspect_label(x.get()), "Stretch");

    // Adaptive view on in a fullscreen mode freezes the choice.
    x->offers.adaptive_view = 1;
    // The offer, the switch and a fullscreen mode are all set here. Below, only the fullscreen
    // mode is cleared, which shows that this alone lifts the freeze.
    x->extra.adaptive_view = 1;
    x->settings.fullscreen = 1;
    a = 0;
    launcher_model_cycle_aspect(x.get());
    EXPECT_EQ(a, 0);
    x->settings.fullscreen = 0;
    launcher_model_cycle_aspect(x.get());
    EXPECT_EQ(a, 1);
}

TEST(SettingsModel, RenderersWithAndWithoutIds)
{
    Model x;
    EXPECT_EQ(launcher_model_renderer_count(nullptr), 0);
    // Being offered and having a count are separate: the offer is clear here, yet the fallback
    // list still has two entries.
    EXPECT_FALSE(launcher_model_renderer_offered(x.get()));
    // No host list: two renderers named by the fallback.
    EXPECT_EQ(launcher_model_renderer_count(x.get()), 2);
    EXPECT_STREQ(launcher_model_renderer_label_at(x.get(), 0), "Software");
    // In the fallback, an index past the end still gets the second name. With a host list it gives
    // an empty text, as checked further down.
    EXPECT_STREQ(launcher_model_renderer_label_at(x.get(), 5), "OpenGL");
    x->offers.renderer = 1;
    EXPECT_TRUE(launcher_model_renderer_offered(x.get()));
    launcher_model_set_renderer(x.get(), 5);
    EXPECT_EQ(x->settings.renderer, 1) << "capped at 1 without labels";

    // The host's labels, no ids.
    const char *const labels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
    x->lists.renderer_labels = labels;
    x->lists.renderer_count = 3;
    EXPECT_EQ(launcher_model_renderer_count(x.get()), 3);
    // Without ids the setter must empty this field, or an id from an earlier list would stay
    // beside an index that no longer belongs to it.
    std::strcpy(x->extra.renderer_id, "stale");
    for (const Step s : {Step{7, 2}, Step{-1, 0}, Step{1, 1}}) {
        launcher_model_set_renderer(x.get(), s.from);
        EXPECT_EQ(x->settings.renderer, s.to);
        EXPECT_STREQ(x->extra.renderer_id, "");
    }
    // Two lookups with different rules: the label of the current choice clamps 9 to the last
    // entry, while label_at answers index 3 of three with an empty text.
    x->settings.renderer = 9;
    EXPECT_STREQ(launcher_model_renderer_label(x.get()), "Vulkan") << "clamped into the labels";
    EXPECT_STREQ(launcher_model_renderer_label_at(x.get(), 3), "");

    // Ids: labels fall back to ids; the chosen id is kept (63 bytes at most).
    const std::string long_id(100, 'v');
    const char *const ids[] = {"sw", "gl", long_id.c_str()};
    const char *const id_labels[] = {"", "OpenGL", nullptr};
    x->lists.renderer_ids = ids;
    x->lists.renderer_labels = id_labels;
    x->lists.renderer_count = 3;
    EXPECT_STREQ(launcher_model_renderer_label_at(x.get(), 0), "sw");
    EXPECT_STREQ(launcher_model_renderer_label_at(x.get(), 1), "OpenGL");
    EXPECT_STREQ(launcher_model_renderer_label_at(x.get(), 3), "");
    // The index is clamped first and the id is then taken from the clamped place, so -4 stores 0
    // with "sw" and 40 stores 2 with the long id.
    launcher_model_set_renderer(x.get(), -4);
    EXPECT_EQ(x->settings.renderer, 0);
    EXPECT_STREQ(x->extra.renderer_id, "sw");
    launcher_model_set_renderer(x.get(), 40);
    EXPECT_EQ(x->settings.renderer, 2);
    EXPECT_EQ(std::string(x->extra.renderer_id), long_id.substr(0, 63));
    // Index 5 is outside the three ids and reads as empty. The list with labels alone would show
    // its last name.
    x->settings.renderer = 5;
    EXPECT_STREQ(launcher_model_renderer_label(x.get()), "") << "ids: no clamping";
    // An id list with a count of 0 means no renderers at all; the two fallback names do not come
    // back.
    x->lists.renderer_count = 0;
    EXPECT_FALSE(launcher_model_renderer_offered(x.get()));
    EXPECT_EQ(launcher_model_renderer_count(x.get()), 0);

    // A shader path moves the choice to the host's second renderer.
    x->lists.renderer_count = 3;
    x->offers.shaders = 1;
    // Starts on the first renderer so that the move made by the shader path is visible. Index and
    // id have to change together.
    x->settings.renderer = 0;
    launcher_model_set_shader_path(x.get(), "crt.glslp");
    EXPECT_EQ(x->settings.renderer, 1);
    EXPECT_EQ(x->settings.reserved0, 2);
    EXPECT_STREQ(x->extra.renderer_id, "gl");
    launcher_model_clear_shader_path(x.get());
    EXPECT_STREQ(x->extra.shader_path, "");
    // The list is still filled, but the setter looks at the offer flag first and ignores the call.
    x->offers.renderer = 0;
    launcher_model_set_renderer(x.get(), 0);
    EXPECT_EQ(x->settings.renderer, 1) << "no renderer choice: unchanged";
}

TEST(SettingsModel, InternalResolutionList)
{
    Model x;
    // Labels and heights are parallel lists. The null label keeps its place, so index 3 still
    // means 2160, and its own text is empty.
    const char *const labels[] = {"Native", "720p", nullptr, "4K"};
    const int32_t heights[] = {1, 720, 900, 2160};
    x->lists.ir_labels = labels;
    x->lists.ir_heights = heights;
    x->lists.ir_count = 4;
    x->lists.ir_note = "note";
    // The setting holds a height, not an index; the index is found by looking the height up in the
    // list. While the flag is clear, that lookup gives -1 even though 720 is listed.
    x->settings.internal_resolution = 720;
    EXPECT_FALSE(launcher_model_internal_resolution_offered(x.get())) << "flag clear";
    EXPECT_EQ(launcher_model_internal_resolution_index(x.get()), -1);
    EXPECT_EQ(launcher_model_internal_resolution_note(x.get()), nullptr);
    x->offers.internal_resolution = 1;
    EXPECT_EQ(launcher_model_internal_resolution_count(x.get()), 4);
    EXPECT_EQ(launcher_model_internal_resolution_index(x.get()), 1);
    EXPECT_STREQ(launcher_model_internal_resolution_label(x.get()), "720p");
    EXPECT_STREQ(launcher_model_internal_resolution_label_at(x.get(), 2), "");
    EXPECT_STREQ(launcher_model_internal_resolution_label_at(x.get(), 4), "");
    EXPECT_STREQ(launcher_model_internal_resolution_note(x.get()), "note");
    launcher_model_set_internal_resolution(x.get(), 3);
    EXPECT_EQ(x->settings.internal_resolution, 2160);
    // Both indexes fall outside the four entries and are ignored, not clamped, so the height stays
    // 2160.
    launcher_model_set_internal_resolution(x.get(), 4);
    launcher_model_set_internal_resolution(x.get(), -1);
    EXPECT_EQ(x->settings.internal_resolution, 2160);
    // A height missing from the list is left without a label; the nearest entry is not used.
    x->settings.internal_resolution = 1234;
    EXPECT_STREQ(launcher_model_internal_resolution_label(x.get()), "");
    x->lists.ir_heights = nullptr;
    EXPECT_FALSE(launcher_model_internal_resolution_offered(x.get())) << "both lists needed";
}

TEST(SettingsModel, ClampsLayoutsAndFolders)
{
    Model x;
    // Unlike the list setters that ignore a bad index, these clamp: the scale to 1 to 6, the
    // fullscreen mode to 0 to 2.
    for (const Step s : {Step{0, 1}, Step{9, 6}, Step{3, 3}}) {
        launcher_model_set_scale(x.get(), s.from);
        EXPECT_EQ(x->settings.window_scale, s.to);
    }
    for (const Step s : {Step{5, 2}, Step{-1, 0}, Step{1, 1}}) {
        launcher_model_set_fullscreen(x.get(), s.from);
        EXPECT_EQ(x->settings.fullscreen, s.to);
    }
    launcher_model_set_run_ahead(x.get(), 3);
    EXPECT_EQ(x->extra.run_ahead, 0) << "not offered";
    x->offers.run_ahead = 1;
    // Once offered, the frame count is capped at 4. Before that, the setter left the field at 0.
    launcher_model_set_run_ahead(x.get(), 9);
    EXPECT_EQ(x->extra.run_ahead, 4);

    EXPECT_STREQ(launcher_model_display_layout_label(x.get()), "Default");
    const char *const layouts[] = {"Single", "Split"};
    x->lists.display_layouts = layouts;
    x->lists.display_layout_count = 2;
    expect_cycle(x.get(), x->extra.display_layout, launcher_model_cycle_display_layout,
                 (const Step[]){{0, 1}, {1, 0}, {-5, 1}, {7, 0}}, "layout");
    // The label shows the first layout for a negative index, while the cycle above counts it as 0
    // and moves on to the second.
    x->extra.display_layout = -2;
    EXPECT_STREQ(launcher_model_display_layout_label(x.get()), "Single");

    const std::string long_dir(700, 'h');
    launcher_model_set_hdpack_dir(x.get(), long_dir.c_str());
    // The folder text is cut to 511 characters, and a null folder is stored as an empty text.
    EXPECT_EQ(std::strlen(x->extra.hdpack_dir), 511u);
    launcher_model_set_msu1_dir(x.get(), nullptr);
    EXPECT_STREQ(x->extra.msu1_dir, "");
    launcher_model_set_shader_path(x.get(), "x.glsl");
    EXPECT_STREQ(x->extra.shader_path, "") << "shaders not offered";

    // The group needs both this flag and a renderer other than 0. Its child rows also need the
    // render thread, so they can be disabled while the group is still offered.
    x->offers.render_pipeline = 1;
    x->settings.renderer = 1;
    x->settings.render_thread = 0;
    EXPECT_TRUE(launcher_model_render_pipeline_offered(x.get()));
    EXPECT_FALSE(launcher_model_render_pipeline_children_enabled(x.get()));
    x->settings.render_thread = 1;
    EXPECT_TRUE(launcher_model_render_pipeline_children_enabled(x.get()));
    // The flag and the render thread stay set; going back to renderer 0 is enough to withdraw the
    // group.
    x->settings.renderer = 0;
    EXPECT_FALSE(launcher_model_render_pipeline_offered(x.get()));
}

namespace {
// The preset hook is a plain function pointer with no context argument, so it reports through this
// variable. 0 means that it has not run since the last reset.
int s_applied = 0;
void apply_preset(int n, RecompLauncherCSettings *s)
{
    s_applied = n;
    // Tied to the preset number so that the test can tell which preset wrote it: preset 3 leaves
    // 6.
    s->antialiasing = 2 * n;
    s->internal_resolution = 720;
}
// Lets each step choose what the detect hook returns, valid or not.
int s_detect = 0;
int detect() { return s_detect; }
}  // namespace

TEST(SettingsModel, GraphicsPresetsTurnCustomOnATrackedChange)
{
    // Only 1 to 5 have names. 5 is the state after a change by hand, not a preset with a mask bit.
    const LabelCase labels[] = {{0, ""}, {1, "Low"}, {2, "Medium"}, {3, "High"}, {4, "Ultra"}, {5, "Custom"}, {6, ""}};
    for (const LabelCase &c : labels)
        EXPECT_STREQ(launcher_model_quality_label(c.value), c.label);

    Model x;
    // Bit n - 1 stands for preset n, so 0x7 leaves out preset 4, whose bit is 0x8.
    x->lists.preset_mask = 0x7;  // Low, Medium, High
    EXPECT_FALSE(launcher_model_quality_offered(x.get())) << "no apply hook";
    x->lists.preset_apply = apply_preset;
    ASSERT_TRUE(launcher_model_quality_offered(x.get()));
    s_applied = 0;
    launcher_model_quality_select(x.get(), 4);  // not in the mask
    EXPECT_EQ(s_applied, 0);
    launcher_model_quality_select(x.get(), 3);
    EXPECT_EQ(s_applied, 3);
    EXPECT_EQ(x->extra.graphics_preset, 3);
    EXPECT_EQ(x->settings.antialiasing, 6);
    // Selecting has itself changed the antialiasing and the resolution. Tracking must compare with
    // the settings as the hook left them, or each selection would turn into Custom at once.
    launcher_model_quality_track(x.get());
    EXPECT_EQ(x->extra.graphics_preset, 3) << "nothing changed";
    x->settings.volume = 10;  // not a tracked setting
    launcher_model_quality_track(x.get());
    EXPECT_EQ(x->extra.graphics_preset, 3);
    // The hook does not write this setting, yet it is tracked, so changing it turns the preset
    // into Custom (5). preset_base keeps 3, the preset the change started from.
    x->settings.interpolation_fps = 120;
    launcher_model_quality_track(x.get());
    EXPECT_EQ(x->extra.graphics_preset, 5);
    EXPECT_EQ(x->extra.preset_base, 3);

    // Re-detect: a result in 1..4 becomes the detected preset; applied when offered.
    launcher_model_quality_redetect(x.get());
    EXPECT_EQ(x->lists.detected_preset, 0) << "no detect hook";
    x->lists.preset_detect = detect;
    // Outside 1 to 4, so the result is dropped and the detected preset stays 0.
    s_detect = 9;
    launcher_model_quality_redetect(x.get());
    EXPECT_EQ(x->lists.detected_preset, 0);
    // Storing and applying are separate steps: 4 is kept as the detected preset, but the mask does
    // not offer it, so the current choice stays at Custom.
    s_detect = 4;
    launcher_model_quality_redetect(x.get());
    EXPECT_EQ(x->lists.detected_preset, 4);
    EXPECT_EQ(x->extra.graphics_preset, 5) << "Ultra is not offered";
    // Offered by the mask, so this one is also applied: the hook runs again and the preset
    // replaces Custom.
    s_detect = 1;
    launcher_model_quality_redetect(x.get());
    EXPECT_EQ(x->extra.graphics_preset, 1);
    EXPECT_EQ(s_applied, 1);
}

// The settings reader keeps its own steps: an interval of 30 applies to
// the launch it was chosen for and reads back as 15.
TEST(SettingsModel, RewindIntervalOfThirtyReadsBackSnapped)
{
    // The settings file is named relative to the working folder, so the test needs a folder of its
    // own.
    ScopedTempCwd tmp;
    Model x;
    x->offers.rewind = 1;
    x->settings.rewind_interval = 15;
    // 15 steps to 30, so the test uses a value that the settings row can really produce.
    launcher_model_cycle_rewind_interval(x.get());
    ASSERT_EQ(x->settings.rewind_interval, 30);
    LauncherRecordContext ctx;
    KorvantelV4::UserSettings snap;
    // Carries the model's settings into the snapshot that is then saved. The value is still 30
    // here, so the change to 15 happens on the way through the file.
    launcher_settings_copy_back(x->settings, true, "", ctx, &snap);
    EXPECT_EQ(snap.rewind_interval, 30) << "the launch uses the chosen value";
    ASSERT_TRUE(KorvantelV4::save_user_settings("settings.toml", snap));
    const KorvantelV4::UserSettings back = KorvantelV4::load_user_settings("settings.toml");
    // Shows that the interval was found in the file, so the 15 below is the saved value after
    // snapping and not a default.
    EXPECT_TRUE(back.has_rewind_interval);
    EXPECT_EQ(back.rewind_interval, 15);
}
