// The built-in plug-ins through real packages in a mods root: each option
// value of the table and its fallback turned into the emulator's request,
// and the internal-resolution request.
#include <gtest/gtest.h>

#include "host/frontend_setters.h"
#include "machine/memory.h"
#include "machine/pgxp.h"
#include "machine/psx_ram_geometry.h"
#include "mod_runtime_fixture.h"
#include "mods/mod_builtins.h"
#include "mods/mod_hooks.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

using namespace KorvantelV4;
using namespace modtest;

namespace {

// A choice option whose values are the given texts (the first the default).
std::string choice(const std::string &feature, const std::string &id, const std::vector<std::string> &values)
{
    // Reads values[0] as the default, so the list must not be empty. {"0", "16"} gives default =
    // "0" and choice = [{value = "0", label = "0"}, {value = "16", label = "16"}].
    std::string s = "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
                    "\"\ntype = \"choice\"\ndefault = \"" + values[0] + "\"\nchoice = [";
    for (size_t i = 0; i < values.size(); ++i)
        s += (i ? ", " : "") + std::string("{value = \"") + values[i] + "\", label = \"" + values[i] + "\"}";
    return s + "]\n";
}

// Opens with the target table, so use it once per package and before the choice tables that name
// the feature. default_enabled puts the feature into the plan without a test switching it on.
std::string feature(const std::string &id, const std::string &plugin)
{
    return "[[target]]\ngame_id = \"GAME\"\n[[feature]]\nid = \"" + id + "\"\nname = \"" + id +
           "\"\ndefault_enabled = true\n[[plugin]]\nfeature = \"" + id + "\"\nid = \"" + plugin + "\"\n";
}

class Builtins : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Plug-in registrations are shared by the whole process; clearing them first leaves just
        // the ones registered below.
        mod_clear_plugins_for_tests();
        psx_register_builtin_speed_plugins();
        psx_register_builtin_pgxp_plugin();
        psx_register_builtin_bezel_plugin();
        psx_register_builtin_ram_plugins();
        psx_register_builtin_hd_textures_plugin();
        ASSERT_TRUE(make_disc(dir / "disc.bin", {{"A.TXT", "a"}}));
        // Unusable values such as "x" and "TRUE" are declared as choices on purpose: the manager
        // then accepts them, and the plug-in's own fallback is what gets tested.
        write_package(mods, "psx.enhancement.cd-speed", "1.0.0",
                      feature("cd-speed", "psx.cd-speed") + choice("cd-speed", "instant", {"false", "true", "TRUE"}) +
                          choice("cd-speed", "instant_budget", {"0", "16", "x"}) +
                          choice("cd-speed", "multiplier", {"8x", "8", "2048"}));
        write_package(mods, "psx.enhancement.fast-loading", "1.0.0",
                      feature("fast-loading", "psx.fast-loading") +
                          choice("fast-loading", "uncapped", {"false", "true"}) +
                          choice("fast-loading", "multiplier", {"x", "2", "2048", "-3"}));
        write_package(mods, "psx.enhancement.pgxp", "1.0.0",
                      feature("pgxp", "psx.pgxp") + choice("pgxp", "culling", {"false", "true"}) +
                          choice("pgxp", "cpu_mode", {"true", "false"}));
        write_package(mods, "test.bezel", "1.0.0", feature("bezel", "psx.bezel"));
        write_package(mods, "test.ram", "1.0.0", feature("ram", "psx.8mb-ram"));
        write_package(mods, "test.hd", "1.0.0",
                      feature("hd", "psx.hd-textures") + choice("hd", "dump", {"false", "true"}) +
                          "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n");
        std::string error;
        // Comes after the packages are written, because the runtime is started over that folder.
        ASSERT_TRUE(mod_runtime_initialize(mods, "GAME", 0x80010000, fs::path(), &error)) << error;
    }
    void TearDown() override
    {
        // The runtime state and the RAM request are process-wide and would otherwise reach the
        // next test.
        RuntimeMods::state().initialized = false;
        RuntimeMods::state().committed_plan = ModResolution();
        clear_function_entry_hooks();
        psx_ram_reset_size_request();
    }
    void set(const std::string &package, const std::string &feat, const std::string &option, const std::string &v)
    {
        std::string error;
        // A failed ASSERT leaves only this helper; the calling test carries on with the option
        // unchanged.
        ASSERT_TRUE(RuntimeMods::state().manager.set_feature_option(package, feat, option, v, &error)) << error;
    }
    // Commits and activates; returns what the plug-ins printed.
    std::string activate()
    {
        std::string error;
        EXPECT_TRUE(mod_runtime_commit(dir / "disc.cue", &error, true)) << error;
        // Capturing starts after the commit, so the returned text holds only what activation
        // prints.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mod_runtime_activate_plugins();
        const std::string out = testing::internal::GetCapturedStdout();
        // Standard output comes first, then standard error; callers can search for a message
        // without knowing its stream, but the order between the two is lost.
        return out + testing::internal::GetCapturedStderr();
    }
    TempDir dir;
    fs::path mods = dir / "mods";
};

TEST_F(Builtins, OptionsBecomeRequestsWithTheirFallbacks)
{
    const std::string cd = "psx.enhancement.cd-speed", fast = "psx.enhancement.fast-loading";
    // The first three strings and uncapped with fast_multiplier are option values; the integers
    // are the requests expected after activation. The rows must run in this order: the last one is
    // refused and expects the 8 and 4 left by the row before it.
    struct Case {
        const char *instant, *budget, *cd_multiplier;
        int32_t divisor;
        int32_t instant_rate;
        const char *uncapped, *fast_multiplier;
        int32_t load_multiplier;
    } cases[] = {
        {"true", "0", "8", 0, 32, "true", "2", 0},     // budget 0 falls back to 32; uncapped
        {"true", "16", "8", 0, 16, "false", "2", 2},
        {"TRUE", "16", "8x", 4, -1, "false", "x", 4},  // not instant; "8x" is no number
        {"false", "x", "8", 8, -1, "false", "-3", 4},
        {"false", "x", "2048", 8, -1, "false", "2048", 4},  // both refused: the earlier requests stay
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.instant) + "/" + c.budget + "/" + c.cd_multiplier + "/" + c.fast_multiplier);
        set(cd, "cd-speed", "instant", c.instant);
        set(cd, "cd-speed", "instant_budget", c.budget);
        set(cd, "cd-speed", "multiplier", c.cd_multiplier);
        set(fast, "fast-loading", "uncapped", c.uncapped);
        set(fast, "fast-loading", "multiplier", c.fast_multiplier);
        const std::string out = activate();
        EXPECT_EQ(g_mod_disc_speed_divisor, c.divisor);
        EXPECT_EQ(g_mod_disc_instant_rate, c.instant_rate);
        EXPECT_EQ(g_mod_load_wall_multiplier, c.load_multiplier);
        // 2048 does parse as a number, so it is passed on and rejected with a message instead of
        // being replaced by the fallback.
        if (std::string(c.fast_multiplier) == "2048") {
            EXPECT_NE(out.find("korvantel: mod rejected load acceleration (multiplier 2048, release frames 0)"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("korvantel: mod rejected disc speed (divisor 2048, instant budget 0)"),
                      std::string::npos);
        }
    }
}

TEST_F(Builtins, PgxpBezelRamAndHdTextures)
{
    set("psx.enhancement.pgxp", "pgxp", "culling", "true");
    set("psx.enhancement.pgxp", "pgxp", "cpu_mode", "false");
    std::string error;
    // The resource is declared with the format "directory", so a real folder is made before its
    // path is set.
    fs::create_directories(dir / "pack");
    ASSERT_TRUE(RuntimeMods::state().manager.set_feature_resource_path("test.hd", "hd", "pack", dir / "pack", &error))
        << error;
    const std::string out = activate();
    // Start at -1 so that a value left unwritten fails the checks. The expected 1 and 0 are both
    // the opposite of the options' defaults.
    int cpu = -1, cull = -1;
    EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 1);
    EXPECT_EQ(cull, 1);
    EXPECT_EQ(cpu, 0);
    EXPECT_NE(out.find("korvantel: bezel artwork enabled with no image selected\n"), std::string::npos) << out;
    // No "replacements" option: replacements on.
    EXPECT_NE(out.find("(replacements on, dumping off)"), std::string::npos) << out;
    // The plug-in only records a request; the size changes when it is applied. 0x800000 is 8 *
    // 1048576 bytes.
    psx_ram_apply_size_request();
    EXPECT_EQ(g_psx_ram_size, 0x800000u);
    // Applying after the reset takes the RAM size back, and the PGXP request is overwritten with
    // zeros, since both are global.
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
    pgxp_mod_request(0, 0, 0);

    set("test.hd", "hd", "dump", "true");
    EXPECT_NE(activate().find("(replacements on, dumping on)"), std::string::npos);
}

TEST(BuiltinResolution, TheRequestAcceptsNoneOrOneHundredTwentyToEightThousandLines)
{
    // stored is the request after the call, so the order of rows matters: 8193 is refused and
    // leaves the 8192 of the row before, while 0 is accepted and clears it.
    struct Case {
        uint32_t lines;
        int ok;
        int stored;
    } cases[] = {{119, 0, 0}, {120, 1, 120}, {8192, 1, 8192}, {8193, 0, 8192}, {0, 1, 0}};
    psx_mod_internal_resolution_reset();
    for (const Case &c : cases) {
        EXPECT_EQ(psx_mod_set_internal_resolution(c.lines), c.ok) << c.lines;
        EXPECT_EQ(psx_mod_internal_resolution_request(), c.stored) << c.lines;
    }
    // The table ends with 0 stored, so a nonzero request is needed to show that the reset does
    // something.
    psx_mod_set_internal_resolution(480);
    psx_mod_internal_resolution_reset();
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0);
}

} // namespace
