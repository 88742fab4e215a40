// The overlay set-up worker: where the capture store goes (environment
// variables and environment files), and the bundled tool chain's compile
// command for both tiers run by a fake tool chain that records its
// arguments, with program folders whose names hold a blank, quotes, a
// command substitution and a backtick.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/overlay_setup.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_capture_internal.h"
#include "overlay/overlay_loader.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class OverlaySetup : public ::testing::Test {
protected:
    fs::path root, project, prog;

    void SetUp() override {
        root = fs::temp_directory_path() / ("kv_ovlsetup_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        project = root / "project";
        prog = root / "a" / "b" / "P";
        fs::create_directories(project);
        fs::create_directories(prog);
        for (const char *v : {"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_AUTOCOMPILE_CMD",
                              "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_AUTOCOMPILE_CWD", "PSX_OVERLAY_BACKEND"})
            unsetenv(v);
    }
    void TearDown() override {
        autocompile_reset_for_test();
        overlay_capture_reset_for_test();
        fs::remove_all(root);
    }
};

TEST_F(OverlaySetup, CaptureStoreLocation) {
    EXPECT_EQ(resolve_overlay_capture_path(project, prog, "G"), (prog / "overlay_captures.json").string());
    setenv("PSX_OVERLAY_CAPTURE_ROOT", "caps", 1);
    EXPECT_EQ(resolve_overlay_capture_path(project, prog, "G 1"),
              (project / "caps" / "G 1" / "overlay_captures.json").string());
    setenv("PSX_OVERLAY_CAPTURES", (root / "abs.json").c_str(), 1);
    EXPECT_EQ(resolve_overlay_capture_path(project, prog, "G"), (root / "abs.json").string()) << "captures wins";
    unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
    // An empty variable lets the environment files count; the grandparent
    // of the program folder is searched when nearer folders have none.
    setenv("PSX_OVERLAY_CAPTURES", "", 1);
    write_file(root / "a" / ".korvantel.env", "PSX_OVERLAY_CAPTURES = 'far/store.json'\n");
    EXPECT_EQ(resolve_overlay_capture_path(project, prog, "G"), (root / "a" / "far" / "store.json").string());
    // The project root's files come first; a commented line is skipped even
    // when it names a key; double quotes are removed too.
    write_file(project / ".env",
               "# PSX_OVERLAY_CAPTURES=ignored.json\nnoise\nPSX_OVERLAY_CAPTURE_ROOT=\"r\"\n");
    EXPECT_EQ(resolve_overlay_capture_path(project, prog, "G"),
              (project / "r" / "G" / "overlay_captures.json").string());
    EXPECT_TRUE(fs::is_directory(project / "r" / "G"));
    // A folder that cannot be made: the bare name.
    write_file(root / "file", "x");
    setenv("PSX_OVERLAY_CAPTURES", (root / "file" / "sub" / "s.json").c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_overlay_capture_path(project, prog, "G"), "overlay_captures.json");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("korvantel: cannot create overlay capture store "),
              std::string::npos);
}

// Environment files that are no files: a FIFO (which would hold start-up)
// and a link to /dev/zero (which never ends) in the project root are
// passed over with a line each; the next folder's file counts.
TEST_F(OverlaySetup, EnvironmentFilesThatAreNoFilesArePassedOver) {
    setenv("PSX_OVERLAY_CAPTURES", "", 1);
    ASSERT_EQ(mkfifo((project / ".korvantel.env").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", project / ".env");
    write_file(root / "a" / ".korvantel.env", "PSX_OVERLAY_CAPTURES = 'far/store.json'\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_overlay_capture_path(project, prog, "G"), (root / "a" / "far" / "store.json").string());
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const char *name : {".korvantel.env", ".env"})
        EXPECT_NE(err.find("korvantel: ignoring '" + (project / name).string() + "': not a regular file\n"),
                  std::string::npos)
            << err;
}

// The bundled tool chain of a program folder whose path is hostile to a
// shell; its "python" records the arguments it gets.
class OverlaySetupTier : public OverlaySetup, public ::testing::WithParamInterface<const char *> {};

TEST_P(OverlaySetupTier, BundledCommandArrivesVerbatim) {
    const std::string tier = GetParam();
    prog = root / "my dir" / "it's \"q\"" / "$(touch pwned)" / "`touch pwned2`" / "P";
    const fs::path t = prog / "overlay_toolchain";
    const fs::path argv_out = root / "argv.txt";
    write_file(t / "python" / "python",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argv_out.string() +
                   "'\necho 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    fs::permissions(t / "python" / "python", fs::perms::owner_all);
    write_file(t / "compile_overlays.py", "");
    fs::create_directories(t / "include");
    write_file(t / "korvantel-game", "");
    OverlaySetupInputs in;
    in.program_folder = prog;
    in.project_root = project;
    in.game_id = "GAME";
    in.backend = tier;
    in.game_toml = (project / "game $(id).toml").string();
    ::testing::internal::CaptureStdout();
    overlay_setup_worker(in);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvantel: " + tier + " tier using bundled toolchain (" + t.string() + ")"),
              std::string::npos)
        << out;
    const std::string store = (prog / "overlay_captures.json").string();
    EXPECT_NE(out.find("korvantel: overlay autocompile enabled (" + tier + "); cache=" + (prog / "cache").string() +
                       "; captures=" + store + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(autocompile_configured(), 1);
    ASSERT_EQ(autocompile_request(), 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (autocompile_busy() && std::chrono::steady_clock::now() < end) {
        autocompile_poll_main();
        std::this_thread::yield();
    }
    ASSERT_FALSE(autocompile_busy());
    std::vector<std::string> want = build_compile_command(prog, tier, store, in.game_toml, "");
    std::string joined;
    for (size_t i = 1; i < want.size(); ++i) joined += want[i] + "\n";
    EXPECT_EQ(read_file(argv_out), joined);
    EXPECT_NE(joined.find("--compiler\n" + tier + "\n"), std::string::npos);
    if (tier == "tcc") {
        EXPECT_NE(joined.find("--tcc\n" + (t / "tcc" / "tcc").string() + "\n"), std::string::npos);
    }
    for (const fs::path &d : {project, prog, fs::current_path()})
        for (const char *f : {"pwned", "pwned2"}) EXPECT_FALSE(fs::exists(d / f)) << d / f;
}

INSTANTIATE_TEST_SUITE_P(Tiers, OverlaySetupTier, ::testing::Values("gcc", "tcc"));

TEST_F(OverlaySetup, EnvironmentOverridesAndSwitches) {
    // No tool chain: nothing configured, the tcc tier says so.
    OverlaySetupInputs in;
    in.program_folder = prog;
    in.project_root = project;
    in.game_id = "G";
    in.backend = "tcc";
    in.native_block = {0x80100000u};
    ::testing::internal::CaptureStdout();
    overlay_setup_worker(in);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvantel: tcc tier active but no bundled toolchain at "), std::string::npos);
    EXPECT_NE(out.find("korvantel: overlay native blocklist seeded with 1 entry\n"), std::string::npos);
    EXPECT_EQ(autocompile_configured(), 0);
    // The environment's command is taken even without a tool chain;
    // AUTOCOMPILE_OFF=0 does not switch it off, any other value does.
    setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "true", 1);
    setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "0", 1);
    in.native_block = {1, 2};
    ::testing::internal::CaptureStdout();
    overlay_setup_worker(in);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvantel: overlay autocompile command overridden by environment\n"), std::string::npos);
    EXPECT_NE(out.find("seeded with 2 entries\n"), std::string::npos);
    EXPECT_EQ(std::string(autocompile_command_text()), "true");
    autocompile_reset_for_test();
    setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "yes", 1);
    ::testing::internal::CaptureStdout();
    overlay_setup_worker(in);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvantel: overlay autocompile disabled by environment\n"), std::string::npos);
    EXPECT_EQ(autocompile_configured(), 0);
    unsetenv("PSX_OVERLAY_AUTOCOMPILE_CMD");
    unsetenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
}

}  // namespace
