// The code-generator host on a fixture project: a source tree with a
// CMakeLists.txt and a generator stand-in, configured into its own build
// folder, a disc made by tools/mkdisc around the demo's executable. Generate
// and rebuild through a setup job end in a relaunch; a generator exit of 2
// is the setup error; the self-check answers 0, 2 without generated sources
// and 1 outside a source tree (its JSON read by Python).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "config/game_config.h"
#include "host/codegen_host.h"
#include "launcher/launcher_setup_jobs.h"
#include "launcher/launcher_toolchain.h"
#include "platform/process.h"
#include "tests/support/command_output.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

const CodegenHostConfig kConfig = {"demo", "kvg_demo", "PSX.EXE", "", 0x80010000u, 0x10000u, 0x20000u, 1u};

// root/: CMakeLists.txt running tools/codegen/codegen.py, which exits with
// the number in root/exit and on 0 writes gen/demo_dispatch.cpp and the
// executable it was given.
struct FixtureProject {
    fs::path root, build, exe_dir;
    explicit FixtureProject(const fs::path &here) : root(here / "project"), build(root / "build"),
                                                    exe_dir(build / "bin")
    {
        fs::create_directories(root / "tools" / "codegen");
        fs::create_directories(exe_dir);
        std::ofstream(root / "CMakeLists.txt")
            << "cmake_minimum_required(VERSION 3.16)\nproject(fixture NONE)\n"
               "set(KORVANTEL_GAME_EXE \"\" CACHE FILEPATH \"\")\n"
               "set(KORVANTEL_BIOS_PROFILE \"\" CACHE FILEPATH \"\")\n"
               "file(WRITE ${CMAKE_BINARY_DIR}/bios_profile.txt \"${KORVANTEL_BIOS_PROFILE}\")\n"
               "add_custom_target(korvantel_program COMMAND " KV_PYTHON " ${CMAKE_SOURCE_DIR}/tools/codegen/codegen.py "
               "\"${KORVANTEL_GAME_EXE}\" ${CMAKE_BINARY_DIR}/gen VERBATIM)\n"
               // The program's game.toml, written by the real script.
               "set(KORVANTEL_GAME_NAME \"\" CACHE STRING \"\")\nset(KORVANTEL_GAME_ID \"\" CACHE STRING \"\")\n"
               "set(KORVANTEL_GAME_DISC \"\" CACHE STRING \"\")\nunset(KORVANTEL_GAME_KEYS_GIVEN CACHE)\n"
               "if(KORVANTEL_GAME_EXE)\n  include(" KV_SOURCE_DIR "/cmake/GameToml.cmake)\n"
               "  korvantel_write_game_toml(OUTPUT ${CMAKE_BINARY_DIR}/bin/game.toml NAME_VAR KORVANTEL_GAME_NAME "
               "ID_VAR KORVANTEL_GAME_ID EXE_VAR KORVANTEL_GAME_EXE DISC_VAR KORVANTEL_GAME_DISC)\nendif()\n";
        std::ofstream(root / "tools" / "codegen" / "codegen.py")
            << "import os, shutil, sys\n"
               "code = int(open(os.path.join(os.path.dirname(__file__), '..', '..', 'exit')).read())\n"
               "if code == 0:\n"
               "    os.makedirs(sys.argv[2], exist_ok=True)\n"
               "    open(os.path.join(sys.argv[2], 'demo_dispatch.cpp'), 'w').write('// generated\\n')\n"
               "    shutil.copy(sys.argv[1], os.path.join(sys.argv[2], 'translated.exe'))\n"
               "else:\n"
               "    print('codegen: the stand-in stops with %d' % code, file=sys.stderr)\n"
               "sys.exit(code)\n";
        exit_with(0);
    }
    void exit_with(int code) { std::ofstream(root / "exit") << code; }
    bool configure()
    {
        std::string err;
        return platform_process_run({"cmake", "-S", root.string(), "-B", build.string(), "-G", "Ninja"}, nullptr,
                                    nullptr, &err) == 0;
    }
};

std::string selfcheck_json(const fs::path &exe_dir, const CodegenHostConfig *config, int *status)
{
    const fs::path out = fs::current_path() / "selfcheck.json";
    FILE *f = std::fopen(out.c_str(), "w");
    *status = codegen_host_selfcheck(exe_dir, config, f);
    std::fclose(f);
    return out.string();
}

// One field of the report, read by Python's json module.
std::string json_field(const std::string &file, const char *key)
{
    return command_output(std::string(KV_PYTHON) + " -c \"import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2]))\" '" +
                          file + "' " + key);
}

int job_generate(const char *path, char *err, size_t n, RecompLauncherProgressFn progress, void *user);
int job_rebuild(const char *path, char *err, size_t n, RecompLauncherProgressFn progress, void *user);
CodegenLayout g_layout;
int job_generate(const char *path, char *err, size_t n, RecompLauncherProgressFn progress, void *user)
{
    const SetupJobContext *ctx = static_cast<const SetupJobContext *>(user);
    return codegen_host_generate(g_layout, path, ctx ? ctx->bios.c_str() : "", err, n, progress, user);
}
int job_rebuild(const char *, char *err, size_t n, RecompLauncherProgressFn progress, void *user)
{
    return codegen_host_rebuild(g_layout, err, n, progress, user);
}

}  // namespace

TEST(CodegenHost, FixtureProjectGeneratesRebuildsAndChecksItself)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    FixtureProject p(here);

    // Outside a source tree: exit 1 with an error object.
    int status = 0;
    std::string report = selfcheck_json(here, &kConfig, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(json_field(report, "ok"), "False");
    EXPECT_EQ(json_field(report, "error"), "no project root");
    report = selfcheck_json(p.exe_dir, nullptr, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(json_field(report, "error"), "no configuration");
    EXPECT_FALSE(codegen_host_find_layout(p.exe_dir, nullptr)) << "no CMakeCache.txt yet";

    ASSERT_TRUE(p.configure());
    ASSERT_TRUE(codegen_host_find_layout(p.exe_dir, &g_layout));
    EXPECT_EQ(g_layout.root, p.root);
    EXPECT_EQ(g_layout.build, p.build);
    report = selfcheck_json(p.exe_dir, &kConfig, &status);
    EXPECT_EQ(status, 2) << "no generated sources";
    EXPECT_EQ(json_field(report, "sources"), "False");
    EXPECT_EQ(json_field(report, "project_root"), p.root.string());

    // A disc booting the demo's executable.
    const std::string exe = std::string(KV_BINARY_DIR) + "/demo/demo.exe";
    ASSERT_TRUE(fs::exists(exe));
    std::string err;
    ASSERT_EQ(platform_process_run({KV_PYTHON, KV_MKDISC, "--boot", exe, "--boot-name", "SLUS_000.01", "-o",
                                    (here / "game.bin").string()},
                                   nullptr, nullptr, &err),
              0)
        << err;
    const std::string cue = (here / "game.cue").string();

    // Generate and rebuild through the launcher's job: a relaunch.
    HarnessGame g;
    g.info.setup_generate = job_generate;
    g.info.setup_rebuild = job_rebuild;
    launcher_model_init(&g.m, &g.settings, &g.info, "", cue.c_str());
    LauncherModel &m = g.m;
    launcher_model_start_prepare_disc(&m, cue.c_str());
    ASSERT_TRUE(m.job_busy);
    while (m.job_busy) {
        launcher_model_poll_prepare_disc(&m);
        std::this_thread::yield();
    }
    EXPECT_STREQ(m.setup_error, "");
    EXPECT_EQ(m.action, LAUNCHER_ACTION_RELAUNCH);
    EXPECT_EQ(harness_slurp((p.build / "gen" / "translated.exe").string()), harness_slurp(exe))
        << "the build translated the disc's boot executable";
    report = selfcheck_json(p.exe_dir, &kConfig, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(json_field(report, "ok"), "True");

    // The generator fails: the setup error, no relaunch.
    p.exit_with(2);
    m.action = 0;
    launcher_model_start_prepare_disc(&m, cue.c_str());
    while (m.job_busy) {
        launcher_model_poll_prepare_disc(&m);
        std::this_thread::yield();
    }
    // The failing step's own line, as an error; no progress line is left
    // as the job's status.
    EXPECT_STREQ(m.setup_error, "The rebuild failed (exit 1): codegen: the stand-in stops with 2");
    EXPECT_STREQ(m.setup_status, "");
    EXPECT_EQ(m.action, LAUNCHER_ACTION_NONE);
    launcher_setup_jobs_close();

    // A disc without SYSTEM.CNF cannot be generated from.
    fs::create_directories(here / "plain");
    std::ofstream(here / "plain" / "A.TXT") << "a";
    ASSERT_EQ(platform_process_run({KV_PYTHON, KV_MKDISC, "--root", (here / "plain").string(), "-o",
                                    (here / "plain.bin").string()},
                                   nullptr, nullptr, &err),
              0);
    char why[256] = "";
    EXPECT_EQ(codegen_host_generate(g_layout, (here / "plain.cue").c_str(), nullptr, why, sizeof why, nullptr, nullptr), 0);
    EXPECT_STREQ(why, "The disc has no SYSTEM.CNF.");
}

namespace {

// A disc booting the demo's executable (made by tools/mkdisc) in `folder`;
// its cue path.
std::string demo_disc(const fs::path &folder)
{
    const std::string exe = std::string(KV_BINARY_DIR) + "/demo/demo.exe";
    std::string err;
    EXPECT_EQ(platform_process_run({KV_PYTHON, KV_MKDISC, "--boot", exe, "--boot-name", "SLUS_000.01", "-o",
                                    (folder / "game.bin").string()},
                                   nullptr, nullptr, &err),
              0)
        << err;
    return (folder / "game.cue").string();
}

// One generate-and-rebuild job through the launcher, run to its end.
void run_generate(LauncherModel &m, const std::string &cue)
{
    m.action = 0;
    launcher_model_start_prepare_disc(&m, cue.c_str());
    ASSERT_TRUE(m.job_busy);
    while (m.job_busy) {
        launcher_model_poll_prepare_disc(&m);
        std::this_thread::yield();
    }
    launcher_setup_jobs_close();
}

}  // namespace

// A retail BIOS is built in only through a BIOS profile naming its SHA-256:
// without one (a profile of another image and one that does not read lie
// beside it) the job fails saying so and nothing is configured; with one the
// build is configured with that profile.
TEST(CodegenHost, RetailBiosNeedsAProfileNamingItsDigest)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    FixtureProject p(here);
    ASSERT_TRUE(p.configure());
    ASSERT_TRUE(codegen_host_find_layout(p.exe_dir, &g_layout));
    const std::string cue = demo_disc(here);

    const fs::path bios = here / "SCPH1001.BIN";
    {
        std::ofstream f(bios, std::ios::binary);
        for (int i = 0; i < 512 * 1024; ++i)
            f.put((char)(i * 7 + (i >> 11)));
    }
    const std::string digest = command_output(std::string(KV_PYTHON) +
                                              " -c \"import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb')"
                                              ".read()).hexdigest())\" '" + bios.string() + "'");
    ASSERT_EQ(digest.size(), 64u) << digest;
    const auto profile = [&](const char *name, const std::string &sha) {
        const fs::path f = p.root / "bios" / "profiles" / name;
        fs::create_directories(f.parent_path());
        std::ofstream(f) << "[program]\nname = \"SCPH1001\"\nrom = \"SCPH1001.BIN\"\nload_address = \"0xBFC00000\"\n"
                            "text_size = \"80000\"\n[image]\nsha256 = \"" << sha << "\"\n[recompiler]\nseeds = \"s.txt\"\n";
        return f;
    };
    profile("other.toml", std::string(64, 'a'));
    std::ofstream(p.root / "bios" / "profiles" / "broken.toml") << "[runtime]\nx = 1\n";

    HarnessGame g;
    g.info.setup_generate = job_generate;
    g.info.setup_rebuild = job_rebuild;
    launcher_model_init(&g.m, &g.settings, &g.info, "", cue.c_str());
    LauncherModel &m = g.m;
    launcher_copy_text(m.settings.bios_path, sizeof m.settings.bios_path, bios.c_str());
    run_generate(m, cue);
    EXPECT_STREQ(m.setup_error, ("No BIOS profile names this BIOS (SHA-256 " + digest +
                                 "). Add one under bios/profiles in the source tree, or use OpenBIOS.")
                                    .c_str());
    EXPECT_EQ(m.action, LAUNCHER_ACTION_NONE);
    EXPECT_FALSE(fs::exists(p.build / "gen" / "translated.exe")) << "nothing was generated";

    // Upper-case digits in the profile name the same image.
    std::string upper = digest;
    for (char &c : upper)
        c = (char)std::toupper((unsigned char)c);
    const fs::path mine = profile("scph1001.toml", upper);
    run_generate(m, cue);
    EXPECT_STREQ(m.setup_error, "");
    EXPECT_EQ(m.action, LAUNCHER_ACTION_RELAUNCH);
    EXPECT_EQ(harness_slurp((p.build / "bios_profile.txt").string()), mine.string());

    // Back to OpenBIOS: no profile asked for, none configured.
    m.settings.bios_path[0] = '\0';
    fs::remove(mine);
    run_generate(m, cue);
    EXPECT_EQ(m.action, LAUNCHER_ACTION_RELAUNCH) << m.setup_error;
    EXPECT_EQ(harness_slurp((p.build / "bios_profile.txt").string()), "");
    std::string why;
    EXPECT_FALSE(codegen_host_find_bios_profile(g_layout, (here / "absent.bin").string(), nullptr, &why));
    EXPECT_EQ(why, "The BIOS image cannot be read: " + (here / "absent.bin").string());
}

// With a portable tool chain installed in the cache, generate and rebuild
// run its programs: a stand-in cmake in the cache's bin folder is the one
// started, and that folder leads the PATH its children see.
TEST(CodegenHost, InstalledToolchainRunsGenerateAndRebuild)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    FixtureProject p(here);
    ASSERT_TRUE(p.configure());
    ASSERT_TRUE(codegen_host_find_layout(p.exe_dir, &g_layout));
    const std::string cue = demo_disc(here);

    ScopedEnv cache{"XDG_CACHE_HOME", (here / "cache").c_str()};
    const fs::path tc = here / "cache" / "korvantel" / "toolchains";
    const fs::path bin = tc / "tc-test" / "bin";
    fs::create_directories(bin);
    std::string real_cmake = command_output("command -v cmake");
    while (!real_cmake.empty() && (real_cmake.back() == '\n' || real_cmake.back() == '\r'))
        real_cmake.pop_back();
    ASSERT_FALSE(real_cmake.empty());
    const fs::path log = here / "standin.log";
    std::ofstream(bin / "cmake") << "#!/bin/sh\necho \"PATH=$PATH\" >> '" << log.string() << "'\necho \"$@\" >> '"
                                 << log.string() << "'\necho \"level=$CMAKE_BUILD_PARALLEL_LEVEL\" >> '" << log.string()
                                 << "'\nexec '" << real_cmake << "' \"$@\"\n";
    fs::permissions(bin / "cmake", fs::perms::owner_all);
    EXPECT_TRUE(launcher_toolchain_bin_dir().empty()) << "no version installed yet";
    std::ofstream(tc / "current") << "tc-test\n";
    EXPECT_EQ(launcher_toolchain_bin_dir(), bin);

    HarnessGame g;
    g.info.setup_generate = job_generate;
    g.info.setup_rebuild = job_rebuild;
    launcher_model_init(&g.m, &g.settings, &g.info, "", cue.c_str());
    run_generate(g.m, cue);
    EXPECT_STREQ(g.m.setup_error, "");
    EXPECT_EQ(g.m.action, LAUNCHER_ACTION_RELAUNCH);
    const std::string text = harness_slurp(log.string());
    EXPECT_NE(text.find("-DKORVANTEL_GAME_EXE="), std::string::npos) << text;
    EXPECT_NE(text.find("--build " + p.build.string()), std::string::npos) << text;
    EXPECT_EQ(text.rfind("PATH=" + bin.string() + ":", 0), 0u) << text;
    // The rebuild on every core, unless CMAKE_BUILD_PARALLEL_LEVEL says how
    // many: then cmake --build is left to read it.
    const std::string build_line = "--build " + p.build.string() + " --target korvantel_program";
    const unsigned cores = std::thread::hardware_concurrency();
    EXPECT_NE(text.find(build_line + " -j " + std::to_string(cores ? cores : 1) + "\nlevel=\n"), std::string::npos)
        << text;
    fs::remove(log);
    {
        ScopedEnv level{"CMAKE_BUILD_PARALLEL_LEVEL", "3"};
        run_generate(g.m, cue);
    }
    EXPECT_EQ(g.m.action, LAUNCHER_ACTION_RELAUNCH) << g.m.setup_error;
    const std::string limited = harness_slurp(log.string());
    EXPECT_NE(limited.find(build_line + "\nlevel=3\n"), std::string::npos) << limited;
}

// Generate writes the program's game.toml through cmake/GameToml.cmake with
// every value as it is, whatever the folder of the disc is called and
// whatever name the player gave the game: the program's game.toml reader
// reads back the name, the executable and the disc given. What the build's
// settings or TOML cannot hold is refused, saying what.
TEST(CodegenHost, GameTomlKeepsEveryPathAndNameAsGiven)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    FixtureProject p(here);
    ASSERT_TRUE(p.configure());
    ASSERT_TRUE(codegen_host_find_layout(p.exe_dir, &g_layout));
    struct Case {
        const char *folder, *name, *refused;
    } cases[] = {
        {"a;b", "Semi;colon", ""},
        {"@CMAKE_COMMAND@ ${HOME} $ENV{HOME}", "@PROJECT_NAME@", ""},
        {"un[balanced", "Open [ bracket", ""},
        {"closed]", "Trailing backslash\\", ""},
        {"quote\" and back\\slash", "Tab\tand # hash", ""},
        {"cr\rand\x01control\x7f", "Bell\x07", ""},
        {"\xC3\xBCnicode \xE2\x80\x94 \xF0\x9F\x98\x80", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", ""},
        {"latin\xE9", "Name", "game.toml cannot hold the discs given, which is not UTF-8 text"},
        {"line\nbreak", "Name", "The disc's path holds a line break, which the build's settings cannot hold"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = here / "discs" / c.folder;
        fs::create_directories(folder);
        const fs::path cue = demo_disc(folder);
        // The player's game.toml names the game (its id is the disc's).
        CodegenGameTarget target;
        target.name = c.name;
        target.id = "SLUS-00001";
        target.config = (here / "game.toml").string();
        korvantel_codegen_host_set_target(target);
        fs::remove(p.exe_dir / "game.toml");
        char why[256] = "";
        const int ok = codegen_host_generate(g_layout, cue.c_str(), nullptr, why, sizeof why, nullptr, nullptr);
        if (c.refused[0]) {
            EXPECT_EQ(ok, 0);
            EXPECT_NE(std::string(why).find(c.refused), std::string::npos) << why;
            EXPECT_FALSE(fs::exists(p.exe_dir / "game.toml"));
            continue;
        }
        ASSERT_EQ(ok, 1) << why;
        const KorvantelV4::GameConfig game = KorvantelV4::load_game_config(p.exe_dir / "game.toml");
        EXPECT_EQ(game.name, c.name);
        EXPECT_EQ(game.id, "SLUS-00001");
        EXPECT_EQ(game.exe_path, p.build / "game_exe" / "SLUS_000.01");
        ASSERT_EQ(game.disc_paths.size(), 1u);
        EXPECT_EQ(game.disc_paths[0], cue);
    }
    korvantel_codegen_host_set_target({});
}
