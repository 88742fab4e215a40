// Session switches (settings, environment, mod request) and the [video]
// fov_scale loader.
#include "pgxp_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "machine/pgxp_session.h"
#include "machine/projection_scale_config.h"

namespace {

// Arms a PGXP session from settings, environment variables and a mod request, then checks that the
// returned flags and the live PGXP state agree. Further tests feed small TOML files to the
// fov_scale loader and guest addresses to the ordering-table latches. Environment, pending request
// and latches belong to the whole process, so each test has to clear what it relies on. The order
// of these names matters: ArmCase::env and the report checks use the same indexes.
const char *const kVars[] = {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                             "PSX_PGXP_CULLING"};

class PgxpSessionTest : public PgxpTest {
protected:
    void SetUp() override
    {
        PgxpTest::SetUp();
        // A variable inherited from the shell would override the settings of a test, so all four
        // go before the test as well as after it.
        for (const char *v : kVars)
            unsetenv(v);
    }
    void TearDown() override
    {
        for (const char *v : kVars)
            unsetenv(v);
        PgxpTest::TearDown();
    }
};

// One row of the truth table. A null env entry leaves its variable unset, while an empty string
// sets it and counts as off.
struct ArmCase {
    const char *name;
    const char *env[4];  // null: unset
    int32_t cfg_geom, cfg_persp, cfg_cpu, mod_only, netplay;
    int mod, mod_cpu, mod_cull;
    PgxpSessionFlags want;
};

TEST_F(PgxpSessionTest, ArmingTruthTable)
{
    // Example: in "empty variable forces off" the settings ask for geometry, but the empty
    // variable wins and gives 0. Perspective texturing still comes on through the mod, and the
    // mod's culling is dropped because geometry is off, so the result is {0, 1, 0, 0}.
    const ArmCase cases[] = {
        {"settings only", {}, 1, 0, 1, 0, 0, 0, 0, 0, {1, 0, 1, 0}},
        {"mod asks for everything", {}, 0, 0, 0, 0, 0, 1, 1, 1, {1, 1, 1, 1}},
        {"empty variable forces off", {"", nullptr, nullptr, nullptr}, 1, 0, 0, 0, 0, 1, 0, 1, {0, 1, 0, 0}},
        {"no culling without geometry", {"0", nullptr, nullptr, "1"}, 0, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
        {"culling from the environment", {nullptr, nullptr, nullptr, "1"}, 1, 0, 0, 0, 0, 0, 0, 0, {1, 0, 0, 1}},
        {"mod only ignores settings", {}, 1, 1, 1, 1, 0, 0, 0, 0, {0, 0, 0, 0}},
        {"mod only with the environment", {"yes", nullptr, "1", nullptr}, 0, 0, 0, 1, 0, 0, 0, 0, {1, 0, 1, 0}},
        {"netplay drops culling", {nullptr, nullptr, nullptr, "1"}, 1, 0, 0, 0, 1, 1, 1, 1, {1, 1, 1, 0}},
    };
    for (const ArmCase &c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one environment, so each variable is either set or unset again here;
        // otherwise a value from the row before would leak in.
        for (int i = 0; i < 4; ++i) {
            if (c.env[i])
                setenv(kVars[i], c.env[i], 1);
            else
                unsetenv(kVars[i]);
        }
        // Arming consumes the request, so a row without a mod does not inherit the one made by an
        // earlier row.
        if (c.mod)
            pgxp_mod_request(1, c.mod_cpu, c.mod_cull);
        PgxpSessionConfig cfg{};
        cfg.geometry_correction = c.cfg_geom;
        cfg.perspective_texturing = c.cfg_persp;
        cfg.cpu_mode = c.cfg_cpu;
        cfg.mod_only = c.mod_only;
        cfg.netplay = c.netplay;
        // Starting at -1, which no row expects, exposes a flag that arming leaves unwritten.
        PgxpSessionFlags f{-1, -1, -1, -1};
        PgxpSessionReport r{};
        EXPECT_EQ(psx_pgxp_session_arm(&f, &cfg, &r), &f);
        EXPECT_EQ(f.geometry_correction, c.want.geometry_correction);
        EXPECT_EQ(f.perspective_texturing, c.want.perspective_texturing);
        EXPECT_EQ(f.cpu_mode, c.want.cpu_mode);
        EXPECT_EQ(f.culling, c.want.culling);
        EXPECT_EQ(pgxp_cpu_mode(), c.want.cpu_mode);
        EXPECT_EQ(pgxp_culling(), c.want.culling);
        // Perspective texturing alone is enough for the GPU to switch PGXP on.
        if (c.want.perspective_texturing) {
            EXPECT_EQ(pgxp_enabled(), 1);
        }
        EXPECT_EQ(r.mod_request, c.mod);
        // The report gives -1 for an unset variable, 0 for an empty one or one beginning with '0',
        // and 1 otherwise, so "yes" reads as 1.
        EXPECT_EQ(r.env_geometry_correction, c.env[0] ? (c.env[0][0] && c.env[0][0] != '0') : -1);
        EXPECT_EQ(r.netplay, c.netplay);
    }
}

TEST_F(PgxpSessionTest, ModRequestIsConsumedAndResetClearsIt)
{
    PgxpSessionConfig cfg{};
    cfg.tolerance = 0.125f;
    cfg.tolerance_set = 1;
    PgxpSessionFlags f{};
    pgxp_mod_request(1, 1, 0);
    psx_pgxp_session_arm(&f, &cfg, nullptr);
    EXPECT_EQ(f.cpu_mode, 1);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.125f);
    // The same settings without a new request: CPU mode falls back to 0 because the first arming
    // used the request up.
    psx_pgxp_session_arm(&f, &cfg, nullptr);
    EXPECT_EQ(f.cpu_mode, 0);
    pgxp_mod_request(1, 1, 1);
    // Here the request is still pending, and the reset must drop it before any arming sees it.
    psx_pgxp_session_reset();
    psx_pgxp_session_arm(&f, &cfg, nullptr);
    EXPECT_EQ(f.perspective_texturing, 0);
    // The struct still holds 0.125, but without the set mark arming goes back to 0.5 instead of
    // keeping the earlier tolerance.
    cfg.tolerance_set = 0;
    psx_pgxp_session_arm(&f, &cfg, nullptr);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);
    EXPECT_EQ(pgxp_position_fallback(), 1);
}

TEST(ProjectionScaleConfig, FovScaleValues)
{
    // The process id keeps test processes running in parallel from overwriting each other's file.
    const std::string path = std::string(KV_BINARY_DIR) + "/pgxp_fov_" + std::to_string(::getpid()) + ".toml";
    const struct {
        const char *text;
        double want;
        // True where a value is refused aloud; a missing section or key gives 1.0 silently. The
        // upper limit is inclusive: 8.0 passes and 8.01 does not.
        bool message;
    } cases[] = {
        {"[video]\nfov_scale = 2\n", 2.0, false},
        {"[video]\nfov_scale = 8.0\n", 8.0, false},
        {"[video]\nfov_scale = 1.25\n", 1.25, false},
        {"[video]\nfov_scale = 8.01\n", 1.0, true},
        {"[video]\nfov_scale = 0\n", 1.0, true},
        {"[video]\nfov_scale = -1\n", 1.0, true},
        {"[video]\nfov_scale = nan\n", 1.0, true},
        {"[video]\nfov_scale = \"wide\"\n", 1.0, true},
        {"video = 3\n", 1.0, true},
        {"[video]\nfov_scale = \n", 1.0, true},
        {"[audio]\nvolume = 1\n", 1.0, false},
        {"[video]\nscale = 2\n", 1.0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the loader opens it.
        std::ofstream(path) << c.text;
        testing::internal::CaptureStderr();
        EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(path), c.want);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("korvantel: [video] fov_scale ignored (", 0) == 0, c.message) << err;
        if (c.message) {
            EXPECT_NE(err.find("); using 1.0 (faithful)\n"), std::string::npos);
        }
    }
    // With the file gone the loader must still return 1.0, and it reports this, unlike a file that
    // merely lacks the key.
    std::remove(path.c_str());
    testing::internal::CaptureStderr();
    EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(path), 1.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("fov_scale ignored"), std::string::npos);
    // A folder in place of the file is an error too, never a crash.
    testing::internal::CaptureStderr();
    EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(KV_BINARY_DIR), 1.0);
    // The text is not checked, but the capture has to be ended.
    testing::internal::GetCapturedStderr();
}

// The ordering-table latches take word-aligned addresses of their window
// only; the batch reader prefers code, then glow, then box, then plain.
TEST(OrderingTableLatches, WindowAndPreference)
{
    psx_ot_latches_reset_for_tests();
    const uint32_t code = 0x45444F43u, glow = 0x574F4C47u, box = 0x5F584F42u;
    // In turn: the word just below the window, the first one past it, a misaligned address, and
    // the window's start under two other segment prefixes.
    for (const uint32_t bad : {0x800EFFFCu, 0x800F8000u, 0x800F0002u, 0x000F0000u, 0xA00F0000u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(psx_ot_hint_latch(bad), 0);
        EXPECT_EQ(psx_ot_batch_latch(bad), 0);
        EXPECT_EQ(psx_ot_batch_latch_tagged(code, bad), 0);
    }
    EXPECT_EQ(psx_ot_hint(), 0u);
    EXPECT_EQ(psx_ot_batch(), 0u);
    EXPECT_EQ(psx_ot_hint_latch(0x800F0000u), 1);
    // The last word of the window is accepted, and a later hint replaces the earlier one.
    EXPECT_EQ(psx_ot_hint_latch(0x800F7FFCu), 1);
    EXPECT_EQ(psx_ot_hint(), 0x800F7FFCu);
    EXPECT_EQ(psx_ot_batch(), 0u) << "the hint is not a batch";
    EXPECT_EQ(psx_ot_batch_latch(0x800F1000u), 1);
    EXPECT_EQ(psx_ot_batch(), 0x800F1000u);
    EXPECT_EQ(psx_ot_batch_latch_tagged(0x45444F44u, 0x800F2000u), 0) << "an unknown tag";
    // The latches are filled from the lowest preference upwards, so each new one must take over
    // the batch reading.
    EXPECT_EQ(psx_ot_batch_latch_tagged(box, 0x800F3000u), 1);
    EXPECT_EQ(psx_ot_batch(), 0x800F3000u);
    EXPECT_EQ(psx_ot_batch_latch_tagged(glow, 0x800F4000u), 1);
    EXPECT_EQ(psx_ot_batch(), 0x800F4000u);
    EXPECT_EQ(psx_ot_batch_latch_tagged(code, 0x800F5000u), 1);
    EXPECT_EQ(psx_ot_batch(), 0x800F5000u);
    // The plain latch accepts the address and returns 1, yet the reader goes on returning the code
    // address.
    EXPECT_EQ(psx_ot_batch_latch(0x800F6000u), 1);
    EXPECT_EQ(psx_ot_batch(), 0x800F5000u) << "the code address still wins";
    EXPECT_EQ(psx_ot_hint(), 0x800F7FFCu);
    psx_ot_latches_reset_for_tests();  // none left latched for the tests after
}

}  // namespace
