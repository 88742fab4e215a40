// The Settings page in real frames under a private X server: which rows
// the host's offers give and in which order (named through the widget
// record), the values the shared rows store back, rows that follow other
// rows in the same frame, the shader row and the audio rows.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/launcher_profile.h"
#include "launcher/launcher_dir_url.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

// The position in this list is the value kept in settings.renderer: PsxGame stores 1 and the page
// shows "OpenGL (Recommended)", while picking entry 0 stores 0.
const char *const kRenderers[] = {"Software", "OpenGL (Recommended)"};
const char *const kIrLabels[] = {"Native", "720p", "1080p", "1440p", "4K", "5K", "8K", "Match display"};
// Runs parallel to kIrLabels, so entry i of one belongs to entry i of the other, and PsxGame
// passes the shared length as ir_count = 8. The setting holds the value and not the position: 720
// shows as "720p", and picking entry 0, "Native", stores 1. Adding a resolution means changing
// both arrays and the count.
const int32_t kIrValues[] = {1, 720, 1080, 1440, 2160, 2880, 4320, -1};

// The game record as this program's host fills it for the launcher.
struct PsxGame {
    RecompLauncherCGameInfo info{};
    RecompLauncherCSettings settings{};
    // Declared after info and settings, whose addresses go to launcher_model_init, so the model is
    // destroyed before either of them.
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    // With the default arguments no languages are listed, and the page then has no localization
    // caption. A caller's array is passed on by pointer.
    explicit PsxGame(const char *const *languages = nullptr, int language_count = 0)
    {
        info.title = "Test Game";
        // The profile goes in first, so the assignments below win wherever both write the same
        // field of info.
        launcher_profile_apply(&info);
        info.pgxp_offered = 1;
        info.renderer_labels = kRenderers;
        info.renderer_count = 2;
        info.ir_labels = kIrLabels;
        info.ir_values = kIrValues;
        info.ir_count = 8;
        info.ir_note = "Above 4x: OpenGL only.";
        info.ir_list_offered = 1;
        info.render_pipeline_offered = 1;
        info.language_labels = languages;
        info.language_count = language_count;
        // These starting values are what the tests read back as labels, for example 720 as "720p"
        // and volume 80 as "80%". Tests that need another start change the model's settings after
        // construction.
        settings.window_scale = 2;
        settings.window_width = 960;
        settings.renderer = 1;
        settings.internal_resolution = 720;
        settings.audio_frequency = 44100;
        settings.volume = 80;
        settings.fmv_filter = 1;
        settings.vsync = 1;
        settings.rewind = 1;
        settings.rewind_depth = 50;
        settings.rewind_interval = 15;
        settings.antialiasing = 2;
        settings.dynamic_resolution_min = 720;
        // Has to come last, because the model is set up from the filled settings and info.
        launcher_model_init(m.get(), &settings, &info, "", "");
    }
};

// Every widget id of a dump, in drawing order.
std::vector<std::string> dumped_ids(const std::string &json, const std::string &prefix = "")
{
    std::vector<std::string> ids;
    // A plain text search, not a JSON parse: an id is found only when it is the first key of its
    // object and written without spaces. The id ends at the next quote, so escaped quotes in ids
    // are not handled.
    const std::string key = "{\"id\":\"";
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
        const size_t b = at + key.size();
        const std::string id = json.substr(b, json.find('"', b) - b);
        // rfind with position 0 can match only at the start, so this is a prefix test. The default
        // empty prefix lets every id through.
        if (id.rfind(prefix, 0) == 0)
            ids.push_back(id);
    }
    return ids;
}

// Fixture that turns a model and a script into the text of a widget dump. Tests change the model
// directly between runs and then check both the dump and the model's own settings, since one model
// can go through several runs.
class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs its
        // script on a harness that did not start.
        ASSERT_TRUE(h.ok());
        // Kept as an absolute path, so the script's dump command and the later read name the same
        // file.
        dump = (std::filesystem::current_path() / "settings.json").string();
    }
    // Shows the Settings page, runs `steps`, dumps the last frame.
    std::string run(LauncherModel &m, const std::string &steps = "")
    {
        // Nothing is waited for between the last step and the dump. "click scanlines" becomes
        // "view 1; wait 4; click scanlines; dump <path>", so a test that wants later frames must
        // end its steps with its own wait.
        return run_script(m, "view 1; wait 4; " + steps + (steps.empty() ? "" : "; ") + "dump " + dump);
    }
    // The page's first frame.
    std::string first_frame(LauncherModel &m)
    {
        // The view is set in the model instead of by a script step, so no frames pass before the
        // dump.
        m.view = LAUNCHER_VIEW_SETTINGS;
        return run_script(m, "dump " + dump);
    }
    std::string run_script(LauncherModel &m, const std::string &script)
    {
        // Removes the dump of an earlier run, so a script that fails to write one cannot pass with
        // old contents. A file that is not there is no error.
        std::filesystem::remove(dump);
        h.run(m, script);
        return harness_slurp(dump);
    }
    // Members are built in this order and destroyed in reverse, so the temporary folder exists
    // before the harness starts and outlives it.
    ScopedTempCwd tmp;
    LauncherHarness h{1180, 1150};
    std::string dump;
};

}  // namespace

TEST_F(SettingsWindow, PsxOffersExactlyItsRowsInOrder)
{
    PsxGame g;
    const std::string json = run(*g.m);
    const std::vector<std::string> want = {
        "row_window_size",  "row_renderer",    "row_internal_resolution", "row_dynamic_resolution",
        "row_fullscreen",   "row_texture_filter", "row_antialiasing",     "row_fmv_filter",
        "row_persptex",     "row_screen_kind", "row_scanlines",           "row_vsync_mode",
        "row_rewind_enabled", "row_rewind_depth", "row_rewind_interval",  "row_sample_rate",
        "row_volume",       "row_spuhq"};
    // Compares the whole list, so a missing, an additional or a moved row fails alike. The dump is
    // printed with the failure.
    EXPECT_EQ(dumped_ids(json, "row_"), want) << json;
    EXPECT_TRUE(dumped_widget(json, "caption_display").found);
    EXPECT_TRUE(dumped_widget(json, "caption_audio").found);
    EXPECT_FALSE(dumped_widget(json, "caption_localization").found) << "no languages listed";
    // The two escaped bytes are the UTF-8 multiplication sign. Only the width of 960 is set above;
    // the height of 720 is worked out from it at 4:3.
    EXPECT_EQ(dumped_widget(json, "window_size").label, "960 \xC3\x97 720");
    EXPECT_EQ(dumped_widget(json, "renderer").label, "OpenGL (Recommended)");
    EXPECT_EQ(dumped_widget(json, "internal_resolution").label, "720p");
    EXPECT_EQ(dumped_widget(json, "volume_value").label, "80%");
    // Video on the left, audio on the right in two columns.
    const DumpedWidget video = dumped_widget(json, "row_window_size"), audio = dumped_widget(json, "row_sample_rate");
    // The audio column must start more than 100 units to the right of the video column, and the
    // first rows of both must sit level within 2.
    EXPECT_LT(video.x0 + 100.0f, audio.x0);
    EXPECT_NEAR(video.y0, audio.y0, 2.0f);
}

TEST_F(SettingsWindow, LanguagesAddTheLocalizationBlock)
{
    const char *const langs[] = {"English", "Deutsch"};
    PsxGame g(langs, 2);
    // The index starts at 0, so one click moves to entry 1. The wait lets a further frame draw
    // before the label is read.
    const std::string json = run(*g.m, "click language; wait 1");
    EXPECT_TRUE(dumped_widget(json, "caption_localization").found);
    EXPECT_EQ(g.m->settings.language_index, 1);
    EXPECT_EQ(dumped_widget(json, "language").label, "Deutsch");
}

TEST_F(SettingsWindow, EveryOfferGivesTheFullLayout)
{
    PsxGame g;
    LauncherModel &m = *g.m;
    LauncherSettingsOffers &o = m.offers;
    // Sets every byte to 1, which makes each offer nonzero without naming it. An offer added to
    // the struct later is switched on here too, and any row it brings must then be added to the
    // list below.
    std::memset(&o, 1, sizeof o);
    const char *const layouts[] = {"Single", "Split"};
    m.lists.display_layouts = layouts;
    m.lists.display_layout_count = 2;
    m.lists.aspect_mask = 3;
    m.lists.aspect_experimental = 1;
    m.lists.preset_mask = 0xF;
    // A lambda without captures converts to the plain function pointer the list takes. Its empty
    // body leaves the settings alone.
    m.lists.preset_apply = [](int, RecompLauncherCSettings *) {};
    m.settings.frame_interpolation = 1;
    // Dynamic resolution and scanlines each bring a dependent row, the floor and the strength,
    // which the default page does not show.
    m.settings.dynamic_resolution = 1;
    m.settings.scanlines = 1;
    const std::string json = run(m);
    const std::vector<std::string> want = {
        "row_quality_preset", "row_window_size",  "row_intscale",         "row_renderer",
        "row_internal_resolution", "row_dynamic_resolution", "row_dynamic_resolution_min", "row_fullscreen",
        "row_screen_layout",  "row_aspect_ratio", "row_scaling_filter",   "row_frame_blend",
        "row_antialiasing",   "row_fmv_filter",   "row_affine_filter",    "row_shader_preset",
        "row_persptex",       "row_screen_kind",  "row_scanlines",        "row_scanline_strength",
        "row_fi",             "row_interp_fps",   "row_vsync_mode",       "row_skipfmv",
        "row_rewind_enabled", "row_rewind_depth", "row_rewind_interval",  "row_run_ahead",
        "row_sample_rate",    "row_volume",       "row_spuhq"};
    EXPECT_EQ(dumped_ids(json, "row_"), want);
    EXPECT_EQ(dumped_widget(json, "quality_preset").label, "Detected");
    EXPECT_EQ(dumped_widget(json, "dynamic_resolution_min").label, "720p");
    // The widgets checked by name from here on include some without a row_ id, such as hdpack and
    // msu1, which the list comparison cannot see.
    EXPECT_TRUE(dumped_widget(json, "aspect_experimental").found);
    EXPECT_TRUE(dumped_widget(json, "hdpack").found);
    EXPECT_EQ(dumped_widget(json, "hdpack_dir").label, "(none selected)");
    // An empty shader path: "None" and a disabled Clear.
    EXPECT_EQ(dumped_widget(json, "shader_preset").label, "None");
    const DumpedWidget clear = dumped_widget(json, "shader_clear");
    // Fatal on purpose: without the button, the disabled check below would prove nothing.
    ASSERT_TRUE(clear.found);
    EXPECT_FALSE(clear.enabled);
    EXPECT_TRUE(dumped_widget(json, "shader_browse").enabled);
    // The MSU-1 hint marker shows only with a hint.
    EXPECT_TRUE(dumped_widget(json, "msu1").found);
    EXPECT_FALSE(dumped_widget(json, "msu1_hint").found);
    m.lists.msu1_hint = "Put the .pcm tracks here.";
    EXPECT_TRUE(dumped_widget(run(m), "msu1_hint").found);
}

TEST_F(SettingsWindow, SharedRowsStoreTheirValuesBack)
{
    // Each case gives the values before, the labels in the first frame and the values after it.
    // Scale 0 shows "1x" and becomes 1, scale 9 becomes 6, and fullscreen 5 and -1 become 2 and 0.
    // An empty label means the out-of-range value has no name in the frame that corrects it. The
    // last case is in range and stays as it was.
    struct Case {
        int scale, fullscreen;
        const char *scale_label, *fullscreen_label;
        int scale_after, fullscreen_after;
    } cases[] = {{0, 5, "1x", "", 1, 2}, {9, -1, "", "", 6, 0}, {3, 1, "3x", "Borderless", 3, 1}};
    for (const Case &c : cases) {
        PsxGame g;
        g.m->offers.fixed_window_size = 0;  // the Window scale row
        g.m->settings.window_scale = c.scale;
        g.m->settings.fullscreen = c.fullscreen;
        g.m->settings.dynamic_resolution = 1;
        g.m->settings.dynamic_resolution_min = 900;
        g.m->settings.antialiasing = 0;
        g.m->settings.fmv_filter = 3;
        // Only the first frame will do, because the empty labels belong to values that are already
        // corrected when it ends.
        const std::string json = first_frame(*g.m);
        EXPECT_EQ(dumped_widget(json, "window_scale").label, c.scale_label) << c.scale;
        EXPECT_EQ(dumped_widget(json, "fullscreen").label, c.fullscreen_label) << c.fullscreen;
        EXPECT_EQ(g.m->settings.window_scale, c.scale_after);
        EXPECT_EQ(g.m->settings.fullscreen, c.fullscreen_after);
        // A floor outside the list shows as 720p and is kept.
        EXPECT_EQ(dumped_widget(json, "dynamic_resolution_min").label, "720p");
        EXPECT_EQ(g.m->settings.dynamic_resolution_min, 900);
        // Antialiasing off: FMV filtering is a disabled "Nearest".
        const DumpedWidget fmv = dumped_widget(json, "fmv_filter");
        EXPECT_EQ(fmv.label, "Nearest");
        EXPECT_FALSE(fmv.enabled);
        EXPECT_EQ(g.m->settings.fmv_filter, 3);
    }
}

TEST_F(SettingsWindow, RowsFollowTheirSwitchesInTheSameFrame)
{
    PsxGame g;
    LauncherModel &m = *g.m;
    // The dump runs in the frame whose click changed the switch.
    std::string json = run(m, "click rewind_enabled");
    EXPECT_EQ(m.settings.rewind, 0);
    EXPECT_FALSE(dumped_widget(json, "rewind_depth").enabled);
    EXPECT_FALSE(dumped_widget(json, "rewind_interval").enabled);
    EXPECT_FALSE(dumped_widget(json, "row_rewind_depth").enabled);
    // The second click turns rewind back on, which enables the depth row again, so the next click
    // can step the depth from 50 to 100.
    json = run(m, "click rewind_enabled; click rewind_depth");
    EXPECT_TRUE(dumped_widget(json, "rewind_interval").enabled);
    EXPECT_EQ(m.settings.rewind_depth, 100);

    // Dynamic resolution: ticking shows the floor at once.
    json = run(m, "click dynamic_resolution");
    EXPECT_EQ(m.settings.dynamic_resolution, 1);
    EXPECT_TRUE(dumped_widget(json, "dynamic_resolution_min").found);
    // Another renderer, or native resolution, hides the row; its value stays.
    json = run(m, "click renderer; wait 2; click renderer_0; wait 2");
    EXPECT_EQ(m.settings.renderer, 0);
    EXPECT_FALSE(dumped_widget(json, "row_dynamic_resolution").found);
    EXPECT_EQ(m.settings.dynamic_resolution, 1);
    // Puts the renderer back, so that only the native resolution chosen next can be what hides the
    // row.
    m.settings.renderer = 1;
    json = run(m, "click internal_resolution; wait 2; click internal_resolution_0; wait 2");
    EXPECT_EQ(m.settings.internal_resolution, 1);
    EXPECT_FALSE(dumped_widget(json, "row_dynamic_resolution").found);
    EXPECT_EQ(m.settings.dynamic_resolution, 1);

    // Scanlines: the strength row appears with the tick.
    json = run(m, "click scanlines");
    EXPECT_EQ(m.settings.scanlines, 1);
    EXPECT_EQ(dumped_widget(json, "scanline_strength").label, "50");
}

TEST_F(SettingsWindow, AudioRows)
{
    PsxGame g;
    LauncherModel &m = *g.m;
    // Both ends of the range are tried: plus at 100 and minus at 0 must leave the volume
    // unchanged.
    m.settings.volume = 100;
    std::string json = run(m, "click volume_plus");
    EXPECT_EQ(m.settings.volume, 100);
    EXPECT_EQ(dumped_widget(json, "volume_value").label, "100%");
    m.settings.volume = 0;
    run(m, "click volume_minus");
    EXPECT_EQ(m.settings.volume, 0);
    m.settings.audio_frequency = 22050;
    json = run(m);
    EXPECT_EQ(dumped_widget(json, "sample_rate").label, "22050 Hz");
    // The result is not kept, so json still holds the dump from before the click, taken while no
    // device list was set.
    run(m, "click sample_rate");
    EXPECT_EQ(m.settings.audio_frequency, 32000);

    // No device list: no row. A chosen device the host does not list is
    // the preview, and no entry is selected.
    EXPECT_FALSE(dumped_widget(json, "row_audiodev").found);
    // The null and the empty name are holes that get no entry, yet the others keep their places.
    // Ids are the position plus one, as entry 0 stands for no chosen device: "Speakers" at 0 is
    // audiodev_1 and "HDMI" at 3 is audiodev_4.
    const char *const devices[] = {"Speakers", nullptr, "", "HDMI"};
    m.lists.audio_devices = devices;
    m.lists.audio_device_count = 4;
    launcher_model_set_audio_device(&m, "USB DAC");
    json = run(m, "click audiodev; wait 2");
    EXPECT_EQ(dumped_widget(json, "audiodev").label, "USB DAC");
    // The trailing underscore in the prefix leaves out the audiodev control itself.
    const std::vector<std::string> entries = dumped_ids(json, "audiodev_");
    EXPECT_EQ(entries, (std::vector<std::string>{"audiodev_0", "audiodev_1", "audiodev_4"}));
    for (const std::string &e : entries)
        EXPECT_NE(dumped_widget(json, e).role, "selected") << e;
    json = run(m, "click audiodev; wait 2; click audiodev_4; wait 2");
    EXPECT_STREQ(m.extra.audio_device, "HDMI");
    json = run(m, "click audiodev; wait 2");
    EXPECT_EQ(dumped_widget(json, "audiodev_4").role, "selected");
    // Entry 0 stores an empty name, which takes back the earlier choice of "HDMI".
    run(m, "click audiodev; wait 2; click audiodev_0; wait 2");
    EXPECT_STREQ(m.extra.audio_device, "");
}

namespace {
// At namespace scope because the hook is a plain function pointer and can carry no state. It keeps
// its contents between uses, so a test clears it first.
std::vector<std::string> s_opened;
// A null URL is recorded as an empty string, since building a std::string from null is undefined.
void record_open(const char *url) { s_opened.push_back(url ? url : ""); }
}  // namespace

// A preset picked from the program's assets/shaders is stored relative to
// the working folder and named in the preview; Folder creates the folder
// and hands its URL to the shell hook; Clear empties the path.
TEST_F(SettingsWindow, ShaderRowPicksOpensAndClears)
{
    namespace fs = std::filesystem;
    const fs::path dir = asset("assets/shaders");
    // Asked before anything is created, so the cleanup removes the folder only if this test made
    // it.
    const bool existed = fs::exists(dir);
    const fs::path preset = dir / "crt-geom" / "crt_geom.glslp";
    fs::create_directories(preset.parent_path());
    // The temporary stream is closed at the end of this statement, so the preset is complete on
    // disk before the page looks for it.
    std::ofstream(preset) << "shaders = 0\n";
    PsxGame g;
    LauncherModel &m = *g.m;
    m.offers.shaders = 1;
    // Starts on the other renderer, so the change to 1 after the pick can be seen.
    m.settings.renderer = 0;
    std::string json = run(m, "click shader_preset; wait 2; click shader_preset_0; wait 2");
    EXPECT_EQ(std::string(m.extra.shader_path), fs::relative(preset, fs::current_path()).generic_string());
    EXPECT_EQ(m.settings.renderer, 1) << "a shader needs the second renderer";
    // The label joins the folder and the file name without its extension, with "-" and "_" turned
    // into spaces and each word capitalised: crt-geom and crt_geom both give "Crt Geom".
    EXPECT_EQ(dumped_widget(json, "shader_preset").label, "Crt Geom Crt Geom");
    EXPECT_TRUE(dumped_widget(json, "shader_clear").enabled);

    s_opened.clear();
    launcher_set_folder_opener(record_open);
    fs::remove(preset);
    // fs::remove deletes a folder only when it is empty, hence the file first, then its folder,
    // then the shaders folder.
    fs::remove(preset.parent_path());
    if (!existed)
        fs::remove(dir);  // Folder creates it again
    run(m, "click shader_folder; wait 1");
    launcher_set_folder_opener(nullptr);
    EXPECT_TRUE(fs::is_directory(dir));
    // Comparing the whole vector also proves that the hook was called exactly once.
    EXPECT_EQ(s_opened, std::vector<std::string>{launcher_directory_path_url(dir)});
    // The preset is gone: the stored path is a custom one now.
    EXPECT_EQ(dumped_widget(run(m), "shader_preset").label, "Custom");

    run(m, "click shader_clear; wait 1");
    EXPECT_STREQ(m.extra.shader_path, "");
    if (!existed)
        fs::remove_all(dir);
}
