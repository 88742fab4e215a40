// Switching a mod to pass-rendered frames at the rate its option names:
// the option comes from the committed mod plan of a real mods root (a
// choice option), and the presenter settings are the frontend's.
#include <gtest/gtest.h>

#include <string>

#include "host/frontend_setters.h"
#include "host/present_cadence.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"
#include "render/render_pass.h"
#include "tests/mods/mod_runtime_fixture.h"

using namespace modtest;
using namespace KorvantelV4;

namespace {

void reset_presenter() {
    g_frame_interpolation_source = 0;
    g_frame_interpolation_blend = 0;
    g_frame_interpolation_fps = -1;
}

TEST(RenderPassRate, OptionValueChoosesThePresentRate) {
    TempDir dir;
    const fs::path bin = dir / "disc.bin";
    ASSERT_TRUE(make_disc(bin, {{"DATA.TXT", "data"}}));
    write_package(dir / "mods", "mod.passes", "1.0.0",
                  "[[target]]\ngame_id = \"GAME\"\n"
                  "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                  "[[option]]\nfeature = \"main\"\nid = \"rate\"\nlabel = \"Rate\"\ntype = \"choice\"\n"
                  "default = \"display\"\nchoice = [{value = \"display\", label = \"Display\"}, "
                  "{value = \"120\", label = \"120\"}, {value = \"12x\", label = \"Odd\"}, "
                  "{value = \"5000\", label = \"Too fast\"}, {value = \"144 \", label = \"Spaced\"}]\n");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0x80010000, fs::path(), &error)) << error;
    RuntimeMods &m = RuntimeMods::state();
    const struct {
        const char *value;
        int result, fps;
    } cases[] = {{"display", 1, 0}, {"120", 1, 120}, {"12x", 1, 0}, {"144 ", 1, 0}, {"5000", 0, -1}};
    for (const auto &c : cases) {
        ASSERT_TRUE(m.manager.set_feature_option("mod.passes", "main", "rate", c.value, &error)) << error;
        ASSERT_TRUE(mod_runtime_commit(dir / "disc.cue", &error, false)) << error;
        reset_presenter();
        EXPECT_EQ(psx_mod_activate_render_pass_rate("mod.passes", "main", "rate", 1), c.result) << c.value;
        EXPECT_EQ(g_frame_interpolation_source, 1) << c.value;
        EXPECT_EQ(g_frame_interpolation_blend, 2) << c.value;  // hold: the passes supply the frames
        EXPECT_EQ(g_frame_interpolation_fps, c.fps) << c.value;
    }
    // An option that is not there, or no option named: the display refresh.
    ASSERT_TRUE(m.manager.set_feature_option("mod.passes", "main", "rate", "120", &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(dir / "disc.cue", &error, false)) << error;
    for (const char *option : {"none", static_cast<const char *>(nullptr)}) {
        reset_presenter();
        EXPECT_EQ(psx_mod_activate_render_pass_rate("mod.passes", "main", option, 0), 1);
        EXPECT_EQ(g_frame_interpolation_fps, 0);
    }
    // A flip value the presenter refuses stops before the blend is chosen.
    reset_presenter();
    EXPECT_EQ(psx_mod_activate_render_pass_rate("mod.passes", "main", "rate", 2), 0);
    EXPECT_EQ(g_frame_interpolation_source, 1);
    EXPECT_EQ(g_frame_interpolation_blend, 0);
    EXPECT_EQ(g_frame_interpolation_fps, -1);
}

}  // namespace
