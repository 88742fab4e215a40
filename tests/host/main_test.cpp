// korvantel as a program: exit statuses, exact lines and boot-timing marks
// of start-up. Each case runs a copy of the program with the built-in BIOS
// beside it, in a private working folder, on the hello disc, whose program
// ends: the guest returns and the run ends by itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_folder.h"
#include "tests/support/program_run.h"
#include "tests/support/program_until.h"
#include "platform/process.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_temp_cwd.h"
#include "tests/support/xvfb.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

const std::string kRunning = "korvantel runtime: executing from PC=0xBFC00000";

struct Outcome {
    int status = -1;        // exit status
    bool ran = false;       // the guest was started
    std::string out, err;   // stdout, stderr
    std::vector<std::string> marks;  // boot-timing mark names, in order
};

// A folder holding copies of the program, bios/ and the hello disc, and an
// empty working folder.
struct ProgramTree : ProgramFolder {
    // Runs the program with args and extra environment entries (NAME=value)
    // from the working folder, without a display.
    // With stop_when_running the program is stopped once the guest starts
    // (for guests that never end).
    Outcome run(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                bool stop_when_running = false)
    {
        return run_file(program.string(), args, env, stop_when_running);
    }

    // This environment without display, PSX_, LNG_ and SDL_ variables, with
    // the boot-timing marks on, then env.
    static std::vector<std::string> child_env(const std::vector<std::string> &env)
    {
        std::vector<std::string> envs;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.rfind("PSX_", 0) == 0 ||
                name.rfind("LNG_", 0) == 0 || name.rfind("SDL_", 0) == 0 || name == "APPIMAGE")
                continue;
            envs.push_back(entry);
        }
        envs.push_back("PSX_LAUNCHER_BOOT_TIMING=1");
        envs.insert(envs.end(), env.begin(), env.end());
        return envs;
    }

    // The same for another program or script.
    Outcome run_file(const std::string &file, const std::vector<std::string> &args,
                     const std::vector<std::string> &env = {}, bool stop_when_running = false)
    {
        std::vector<std::string> envs = child_env(env);
        // stderr goes to a file so that stdout can be read line by line.
        const fs::path err_file = root / "stderr.txt";
        envs.push_back("KV_ERR=" + err_file.string());
        Outcome r;
        const ProgramRun pr = program_run(file, args, envs, work.string(), kRunning.c_str(), stop_when_running);
        r.status = pr.status;
        r.ran = pr.ran;
        r.out = pr.out;
        const std::vector<uint8_t> e = read_file(err_file.string());
        r.err.assign(e.begin(), e.end());
        std::istringstream in(r.err);
        std::string l;
        while (std::getline(in, l))
            if (l.rfind("[boot-timing] ", 0) == 0)
                r.marks.push_back(l.substr(14, l.find(' ', 14) - 14));
        return r;
    }
};

// The stderr lines that are not boot-timing marks.
std::string messages(const std::string &err)
{
    std::istringstream in(err);
    std::string l, out;
    while (std::getline(in, l))
        if (l.rfind("[boot-timing] ", 0) != 0)
            out += l + "\n";
    return out;
}

const std::vector<std::string> kDirectMarks = {"host:main_enter", "host:crash_handlers", "host:game_config_done",
                                               "host:pre_overlay_worker"};

// Text as lower-case hex digits, two per byte (a manifest's patch bytes).
std::string hex_of(const std::string &text)
{
    std::string out;
    char b[3];
    for (unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The hello game's folder outside the program folder (hello.exe and a
// game.toml naming the tree's disc), and psxrun beside korvantel.
void write_hello_game(const ProgramTree &t, const fs::path &game)
{
    fs::create_directories(game);
    fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/hello.exe", game / "hello.exe");
    std::ofstream(game / "game.toml") << "[game]\nname = \"Hello\"\nid = \"HELO-00001\"\nexe = \"hello.exe\"\n"
                                         "disc = \"" << t.disc.string() << "\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/psxrun", t.app / "psxrun");
}

}  // namespace

TEST(Program, EntryLinesAndAuditWithoutManifests)
{
    ProgramTree t;
    const Outcome r = t.run({"--audit-mod-plugins", "--bios", "x.bin"});
    EXPECT_EQ(r.status, 1);
    // The six built-in plug-ins are registered; no manifest declares them.
    EXPECT_EQ(r.out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 6 registered id(s)\n"
                     "  UNDECLARED (can never run): psx.8mb-ram\n  UNDECLARED (can never run): psx.bezel\n"
                     "  UNDECLARED (can never run): psx.cd-speed\n  UNDECLARED (can never run): psx.fast-loading\n"
                     "  UNDECLARED (can never run): psx.hd-textures\n  UNDECLARED (can never run): psx.pgxp\n"
                     "  no folder named: give the folders of manifests to audit (korvantel --audit-mod-plugins "
                     "mods/bundled mods/installed)\n"
                     "mod plugin audit: FAIL\n");
    EXPECT_EQ(r.marks, std::vector<std::string>{"host:main_enter"});
    const std::string msg = messages(r.err);
    ASSERT_EQ(msg.rfind("korvantel: main() entered\nkorvantel: execution=ENHANCED identity=", 0), 0u) << msg;
    const std::string id = msg.substr(msg.find("identity=") + 9, 64);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(msg.size(), msg.find("identity=") + 9 + 64 + 1) << msg;
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Program, LauncherDecisionAndOptionScan)
{
    ProgramTree t;
    const std::string disc = t.disc.string();
    const std::vector<std::string> launcher = with(kDirectMarks, {"host:before_sdl_init"});
    // Never skipped without a line saying why (unless the command line asked).
    const std::string no_sdl = "korvantel: the launcher cannot start (SDL: no display to open a window on";
    struct Case {
        const char *name;
        std::vector<std::string> args, env;
        std::vector<std::string> marks;  // up to the BIOS stage
        std::string err_line;            // a stderr line expected among the messages
        std::string out_line;            // a stdout text expected (why the launcher did not run)
        const char *settings = nullptr;  // settings.toml for the case
    } cases[] = {
        {"headless", {"--headless", "--disc", disc}, {}, kDirectMarks, "", ""},
        {"two bare arguments", {"--headless", "one.bin", "two.bin", "--disc", disc}, {}, kDirectMarks,
         "korvantel: ignoring unexpected positional argument after BIOS selection: two.bin\n", ""},
        // The query consumes --headless as its value and forces the launcher,
        // which cannot start SDL without a display: direct boot.
        {"--netplay-query takes the next word", {"--netplay-query", "--headless", "--disc", disc}, {}, launcher, "",
         no_sdl},
        {"PSX_NO_LAUNCHER=0 still skips", {"--disc", disc}, {"PSX_NO_LAUNCHER=0"}, kDirectMarks, "",
         "korvantel: launcher skipped: PSX_NO_LAUNCHER is set\n"},
        {"PSX_NO_LAUNCHER empty skips", {"--disc", disc}, {"PSX_NO_LAUNCHER="}, kDirectMarks, "",
         "korvantel: launcher skipped: PSX_NO_LAUNCHER is set\n"},
        {"PSX_HEADLESS=0 is not headless", {"--disc", disc}, {"PSX_HEADLESS=0"}, launcher, "", no_sdl},
        {"PSX_HEADLESS=1 is", {"--disc", disc}, {"PSX_HEADLESS=1"}, kDirectMarks, "",
         "korvantel: launcher skipped: PSX_HEADLESS asks for a headless run\n"},
        {"--launcher without a display", {"--launcher", "--no-launcher", "--disc", disc}, {"PSX_NO_LAUNCHER=1"},
         launcher, "", no_sdl},
        // (then the game window cannot open: the run ends after the BIOS stage)
        {"settings.toml skips it", {"--disc", disc}, {}, kDirectMarks, "",
         "korvantel: launcher skipped: settings.toml's [launcher] skip_launcher is on", "[launcher]\nskip_launcher = true\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(t.app / "settings.toml");
        if (c.settings)
            std::ofstream(t.app / "settings.toml") << c.settings;
        const Outcome r = t.run(c.args, c.env);
        // The run went past the launcher to the BIOS stage.
        const bool reached_bios = r.ran || r.out.find("korvantel runtime: loading BIOS from ") != std::string::npos ||
                                  r.err.find("korvantel: no BIOS selected; exiting.\n") != std::string::npos;
        EXPECT_TRUE(reached_bios) << r.out << r.err;
        EXPECT_EQ(r.marks, c.marks) << r.err;
        if (*c.err_line.c_str())
            EXPECT_NE(messages(r.err).find(c.err_line), std::string::npos) << r.err;
        if (!c.out_line.empty()) {
            EXPECT_NE(r.out.find(c.out_line), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("launcher skipped"), std::string::npos) << r.out;
        }
    }
    fs::remove(t.app / "settings.toml");
}

TEST(Program, SplitPathIsJoinedAndTheNextOptionStillRead)
{
    ProgramTree t;
    fs::create_directories(t.work / "my cards");
    const Outcome r = t.run({"--headless", "--memcard-dir", (t.work / "my").string(), "cards", "--disc",
                             t.disc.string(), "--window-title", "Cards"});
    EXPECT_NE(r.out.find("korvantel: CLI writable-state directory = " + (t.work / "my cards").string() + "\n"),
              std::string::npos)
        << r.out;
}

TEST(Program, RefusalsBeforeTheMachine)
{
    ProgramTree t;
    // A broken game.toml named on the command line.
    std::ofstream(t.work / "broken.toml") << "[game\nname = 1\n";
    Outcome r = t.run({"--headless", "--game", "broken.toml"});
    EXPECT_EQ(r.status, 1);
    const std::string prefix = "korvantel: failed to load --game " + (t.work / "broken.toml").string() + ": ";
    EXPECT_NE(messages(r.err).find(prefix), std::string::npos) << r.err;
    EXPECT_EQ(r.marks, (std::vector<std::string>{"host:main_enter", "host:crash_handlers"}));

    // game.toml is found beside the program, then two folders above it.
    std::ofstream(t.app / "game.toml") << "not toml at all [";
    r = t.run({"--headless"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(messages(r.err).find("korvantel: failed to load --game " + (t.app / "game.toml").string() + ": "),
              std::string::npos)
        << r.err;
    fs::remove(t.app / "game.toml");
    fs::create_directories(t.root / "deep" / "er");
    fs::rename(t.app, t.root / "deep" / "er" / "app");
    t.program = t.root / "deep" / "er" / "app" / "korvantel";
    std::ofstream(t.root / "deep" / "game.toml") << "x = [";
    r = t.run({"--headless"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(messages(r.err).find("korvantel: failed to load --game " + (t.root / "deep" / "game.toml").string()),
              std::string::npos)
        << r.err;

    // A writable-state folder that cannot be created.
    fs::remove(t.root / "deep" / "game.toml");
    std::ofstream(t.work / "afile") << "x";
    r = t.run({"--headless", "--memcard-dir", (t.work / "afile" / "cards").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(messages(r.err).find("korvantel: cannot create --memcard-dir " + (t.work / "afile" / "cards").string() +
                                   ": "),
              std::string::npos)
        << r.err;
}

TEST(Program, GameConfigWithoutAnyDiscEndsBeforeTheBios)
{
    ProgramTree t;
    fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/hello.exe", t.work / "hello.exe");
    std::ofstream(t.work / "game.toml") << "[game]\nname = \"Hello\"\nid = \"HELO-00001\"\nexe = \"hello.exe\"\n"
                                           "discs = [\"missing.cue\"]\n[recompiler]\nseeds = \"seeds.txt\"\n";
    for (const bool env : {false, true}) {
        SCOPED_TRACE(env);
        const Outcome r = t.run({"--headless"}, env ? std::vector<std::string>{"PSX_IDLE_SKIP=1"}
                                                    : std::vector<std::string>{});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("korvantel: loaded game config " + (t.work / "game.toml").string() +
                             " (Hello, HELO-00001)\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(env ? "korvantel: idle_skip enabled (environment override)\n"
                                 : "korvantel: idle_skip disabled\n"),
                  std::string::npos)
            << r.out;
        const std::string msg = messages(r.err);
        const std::string last = "korvantel: no disc image selected; exiting.\n";
        ASSERT_GE(msg.size(), last.size()) << msg;
        EXPECT_EQ(msg.substr(msg.size() - last.size()), last) << msg;
        EXPECT_EQ(r.out.find("loading BIOS"), std::string::npos);
        EXPECT_EQ(r.marks, kDirectMarks);
    }
}

TEST(Program, GameConfigHandsOverWidescreenSitesAndLoadsTranslations)
{
    ProgramTree t;
    fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/hello.exe", t.work / "hello.exe");
    std::ofstream(t.work / ".gitignore") << "";  // the game's project root
    std::string slti;
    for (unsigned k = 0; k < 300; ++k) {
        char site[16];
        std::snprintf(site, sizeof site, "\"%08X\"", 0x80040000u + 4 * k);
        slti += (k ? ", " : "") + std::string(site);
    }
    std::ofstream(t.work / "game.toml") << "[game]\nname = \"Hello\"\nid = \"HELO-00001\"\nexe = \"hello.exe\"\n"
                                           "discs = [\"missing.cue\"]\n[recompiler]\nseeds = \"seeds.txt\"\n"
                                           "[localization]\nlanguage = \"fr\"\n"
                                           "[widescreen.cull]\nslti_sites = [" + slti + "]\n";
    fs::create_directories(t.work / "translations");
    std::ofstream(t.work / "translations" / "menu.toml") << "[[entry]]\nsrc_hex = \"834183438345\"\nfr = \"AB\"\n";
    const std::string dir = (t.work / "translations").string();
    struct Case {
        std::vector<std::string> env;
        std::string loaded;
    } cases[] = {
        {{}, "[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in " + dir +
                 " (lang=fr apply=on)\n"},
        {{"PSX_LANG=de"}, "[xlate] loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) "
                          "in " + dir + " (lang=de apply=off)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env));
        const Outcome r = t.run({"--headless"}, c.env);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::string msg = messages(r.err);
        EXPECT_NE(msg.find(c.loaded), std::string::npos) << msg;
        // The sites reached the layer, which keeps the first 256.
        EXPECT_NE(msg.find("[widescreen] slti_sites: 300 sites exceed the interpreter cap of 256; sites past the cap "
                           "stay vanilla in interpreted code\n"),
                  std::string::npos)
            << msg;
    }
}

TEST(Program, HeadlessRunEndsWhenTheGuestReturns)
{
    ProgramTree t;
    const std::string disc = t.disc.string();
    const std::string builtin = (t.app / "bios" / "openbios.bin").string();
    // (--bios with nothing after it is refused: see the command-line tests.)
    const std::vector<std::string> cases[] = {
        {"--headless", "--disc", disc},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        fs::remove(t.work / "psx_cps_exit_trace.json");
        const Outcome r = t.run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(r.ran);
        EXPECT_NE(r.out.find("korvantel runtime: loading BIOS from " + builtin + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("korvantel: renderer backend requested: software\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("korvantel runtime: execution completed, PC=0x00000000\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("korvantel runtime: [slice diag] slice_fired="), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("tty: hello: all checks passed\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.marks, kDirectMarks);
        const std::vector<uint8_t> trace = read_file((t.work / "psx_cps_exit_trace.json").string());
        EXPECT_EQ(std::string(trace.begin(), trace.end()).rfind("{\n  \"final_pc\": \"0x00000000\",\n", 0), 0u);
        // The memory cards went to the program folder (no --memcard-dir).
        EXPECT_TRUE(fs::exists(t.app / "card1.mcd"));
    }
}

TEST(Program, LauncherWithoutADisplayGoesOnToTheGuest)
{
    ProgramTree t;
    // Headless, so that no game window is needed after the launcher gives up.
    const Outcome r = t.run({"--launcher", "--headless", "--disc", t.disc.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("korvantel runtime: execution completed, PC=0x00000000\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.marks, with(kDirectMarks, {"host:before_sdl_init"}));
    // Not silently: the reason, SDL's own.
    EXPECT_NE(r.out.find("korvantel: the launcher cannot start (SDL: no display to open a window on (SDL offers only "
                         "its invisible \"offscreen\" video driver; set SDL_VIDEODRIVER=offscreen to use it "
                         "anyway)); the game boots without it\n"),
              std::string::npos)
        << r.out;
}

// Without a display SDL 2 offers its invisible "offscreen" video driver;
// the program takes that for what it is. The demo beside the program asks
// for the launcher (skipped: SDL cannot start for it) and then the game
// window, which cannot open: one line and status 1, at once rather than a
// run in a window nobody sees. A driver the user names is used as asked.
TEST(Program, WithoutADisplayTheWindowIsRefusedAtOnce)
{
    ProgramTree t;
    fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/game.toml", t.app / "game.toml");
    fs::copy(std::string(KV_BINARY_DIR) + "/bin/demo", t.app / "demo");  // what it names, beside it
    const ProgramUntil r = program_bounded({t.program.string()}, ProgramTree::child_env({}), t.work.string(), 5000);
    const std::string &out = r.out;
    EXPECT_TRUE(r.in_time) << "still running after 5 s\n" << out;
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_NE(out.find("\nSDL_Init failed: no display to open a window on (SDL offers only its invisible "
                       "\"offscreen\" video driver; set SDL_VIDEODRIVER=offscreen to use it anyway)\n"
                       "korvantel: --headless runs the game without a window (no sound or pads; the guest's text on "
                       "the terminal)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[boot-timing] host:before_sdl_init"), std::string::npos) << out;
    EXPECT_EQ(out.find("[boot-timing] host:after_sdl_init"), std::string::npos) << out;
    EXPECT_EQ(out.find(kRunning), std::string::npos) << out;

    // SDL unloads the offscreen driver's EGL and Mesa at its quit, after
    // which the leak checker of the sanitizer build cannot name their
    // process-lifetime allocations: no leak check for this run.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const Outcome chosen = t.run({"--renderer", "software", "--no-launcher", "--disc", t.disc.string()},
                                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                  std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") +
                                      "detect_leaks=0"});
    EXPECT_EQ(chosen.status, 0) << chosen.out << chosen.err;
    EXPECT_NE(chosen.out.find("korvantel runtime: execution completed, PC=0x00000000\n"), std::string::npos)
        << chosen.out << chosen.err;
}

// scripts/run on a program already built (KORVANTEL_PROGRAM_DIR, here
// relative to the caller's folder): with a display it starts the launcher
// (closing after three frames), without one it says so and runs headless,
// in the caller's folder, where the diagnostic reports land.
TEST(Program, RunScriptStartsTheLauncherWithADisplayAndRunsHeadlessWithout)
{
    ProgramTree t;
    const std::string script = std::string(KV_SOURCE_DIR) + "/scripts/run";
    const std::string dir = "KORVANTEL_PROGRAM_DIR=" + fs::relative(t.app, t.work).string();
    const Outcome bare = t.run_file(script, {fs::relative(t.disc, t.work).string()}, {dir});
    EXPECT_TRUE(fs::exists(t.work / "psx_last_run_report.json"));
    EXPECT_EQ(bare.status, 0) << bare.out << bare.err;
    EXPECT_EQ(bare.out.rfind("scripts/run: no display (DISPLAY and WAYLAND_DISPLAY unset): running headless, "
                             "without window or sound\n",
                             0),
              0u)
        << bare.out;
    EXPECT_NE(bare.out.find("korvantel: headless frontend enabled\n"), std::string::npos) << bare.out;
    EXPECT_NE(bare.out.find("korvantel runtime: execution completed, PC=0x00000000\n"), std::string::npos)
        << bare.out;

    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    const char *asan = std::getenv("ASAN_OPTIONS");
    const Outcome shown = t.run_file(
        script, {t.disc.string()},
        {dir, "DISPLAY=" + x.display(), "LNG_SMOKE_FRAMES=3", "SDL_AUDIODRIVER=dummy",
         // Mesa stays loaded for the leak checker (see the window tests).
         "LD_PRELOAD=libGLX_mesa.so.0 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
         std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0"});
    EXPECT_EQ(shown.status, 0) << shown.out << shown.err;
    EXPECT_EQ(shown.out.find("scripts/run: no display"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("korvantel: launcher closed; exiting.\n"), std::string::npos) << shown.out << shown.err;
    EXPECT_NE(shown.err.find("[boot-timing] host:before_run_window"), std::string::npos) << shown.err;
}

// scripts/run hands the arguments after the disc (all of them when the
// first is an option) to the program as they stand: here the plug-in
// audit of a folder, which the program answers and ends with.
TEST(Program, RunScriptPassesOptionsToTheProgram)
{
    ProgramTree t;
    const std::string script = std::string(KV_SOURCE_DIR) + "/scripts/run";
    const std::string dir = "KORVANTEL_PROGRAM_DIR=" + t.app.string();
    fs::create_directories(t.work / "no mods here");
    for (const bool with_disc : {false, true}) {
        std::vector<std::string> args = {"--audit-mod-plugins", "no mods here"};
        if (with_disc)
            args.insert(args.begin(), fs::relative(t.disc, t.work).string());
        const Outcome r = t.run_file(script, args, {dir});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("mod plugin audit: 0 manifest(s), 0 declared id(s), "), std::string::npos)
            << with_disc << r.out << r.err;
        EXPECT_NE(r.out.find("mod plugin audit: FAIL\n"), std::string::npos) << r.out;
    }
}

// The guard judges the program that boots, the mounted disc's boot file,
// whatever game.toml's executable is, and its line agrees with the exit
// line's counts. The demo's disc boots the code this build translated: the
// guard is armed on it, no interpreter line, the game's translated code
// runs (the demo never ends: stopped by an interrupt once it has played a
// second, which prints the counts too).
TEST(Program, DiscThatBootsTheTranslatedProgramArmsTheGuardOnItsBootFile)
{
    const std::string demo_cue = std::string(KV_BINARY_DIR) + "/demo/demo.cue";
    const std::string hello_exe = std::string(KV_BINARY_DIR) + "/guest/hello.exe";
    struct Case {
        const char *what;
        std::string exe;  // empty: the demo's game.toml beside the program
        const char *loaded;
    };
    const Case cases[] = {
        {"the demo's game.toml beside the program", "", "(Korvantel demo, KVDEMO)"},
        {"game.toml naming another executable", hello_exe, "(Named hello, KVDEMO)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProgramTree t;
        fs::path game = t.app / "game.toml";
        if (c.exe.empty()) {
            fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/game.toml", game);
            fs::copy(std::string(KV_BINARY_DIR) + "/bin/demo", t.app / "demo");  // what it names, beside it
        } else {
            game = t.root / "named.toml";
            std::ofstream(game) << "[game]\nname = \"Named hello\"\nid = \"KVDEMO\"\nexe = '" << c.exe
                                << "'\ndiscs = ['" << demo_cue << "']\n";
        }
        const ProgramUntil r = program_until({t.program.string(), "--headless", "--game", game.string()},
                                             ProgramTree::child_env({}), t.work.string(), "demo: 60 frames", SIGINT,
                                             20000);
        EXPECT_TRUE(r.seen);
        EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
        const size_t loaded = r.out.find("korvantel: loaded game config " + game.string() + " " + c.loaded + "\n");
        const size_t guard = r.out.find("korvantel: text image guard armed (0x80010000..");
        EXPECT_NE(loaded, std::string::npos) << r.out;
        ASSERT_NE(guard, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(", disc PSX.EXE)\n", guard), std::string::npos) << r.out;
        EXPECT_LT(guard, r.out.find(kRunning)) << r.out;
        EXPECT_EQ(r.out.find("its code runs in the interpreter"), std::string::npos) << r.out;
        std::smatch m;
        const std::regex counts(R"(korvantel runtime: translated calls: BIOS \d+, game (\d+); interpreted )"
                                R"(instructions: \d+, of them the game's (\d+)\n)");
        ASSERT_TRUE(std::regex_search(r.out, m, counts)) << r.out;
        EXPECT_GT(std::stoll(m[1].str()), 0) << m[0];
    }
}

// A disc that boots another program than the one this build translated
// (hello, at the demo's load address), whatever game.toml's executable is
// (hello's own, or the demo's, which this build did translate): the
// translated demo code never runs over hello's text. The guard keeps the
// translated text as its reference, says once that the disc's boot file
// differs, and hello runs in the interpreter to its end, as under psxrun:
// no call into the game's translated code.
TEST(Program, DiscThatBootsAnotherProgramRunsItInTheInterpreter)
{
    const std::string exes[] = {std::string(KV_BINARY_DIR) + "/guest/hello.exe",
                                std::string(KV_BINARY_DIR) + "/demo/demo.exe"};
    for (const std::string &exe : exes) {
        SCOPED_TRACE(exe);
        ProgramTree t;
        const fs::path game = t.root / "game.toml";
        std::ofstream(game) << "[game]\nname = \"Hello\"\nid = \"HELO-00001\"\nexe = '" << exe << "'\ndisc = '"
                            << t.disc.string() << "'\n[recompiler]\nseeds = \"seeds.txt\"\n";
        const Outcome r = t.run({"--headless", "--game", game.string()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string differs = "korvantel: the game's executable (disc PSX.EXE, ";
        const size_t at = r.out.find(differs);
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(differs, at + 1), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" bytes of text at 0x80010000) is not the one this build translated (", at),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("): its code runs in the interpreter\n", at), std::string::npos) << r.out;
        // (the translated text's address in the physical form the code generator records)
        const size_t guard = r.out.find("korvantel: text image guard armed (0x00010000..0x");
        ASSERT_NE(guard, std::string::npos) << r.out;
        const std::string guard_line = r.out.substr(guard, r.out.find('\n', guard) - guard);
        EXPECT_TRUE(guard_line.ends_with(", translated code)")) << guard_line;
        EXPECT_LT(guard, at) << r.out;
        EXPECT_NE((r.out + r.err).find("hello: all checks passed"), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out.find("korvantel runtime: execution completed, PC=0x00000000\n"), std::string::npos) << r.out;
        std::smatch m;
        const std::regex counts(R"(korvantel runtime: translated calls: BIOS \d+, game (\d+); interpreted )"
                                R"(instructions: (\d+), of them the game's (\d+)\n)");
        ASSERT_TRUE(std::regex_search(r.out, m, counts)) << r.out;
        EXPECT_EQ(m[1].str(), "0") << m[0];
        EXPECT_GT(std::stoll(m[3].str()), 0) << m[0];
    }
}

// The game's program is the one that boots, the mounted disc's boot file,
// for the overlay range as for the guard: the floor is the end of the
// boot file's text by its header, whatever game.toml's executable is (here
// the demo's, or hello's text made twice as long, on a disc made by mkdisc).
// With no disc mounted (a cue sheet whose track file is missing; the BIOS
// then waits for a disc, stopped once it runs) nothing of game.toml's
// executable loads: the guard names only the translated text it keeps,
// never a local executable, and the floor is the text game.toml describes.
TEST(Program, OverlayRangeAndGuardJudgeTheProgramThatBoots)
{
    ProgramTree t;
    const std::string demo = std::string(KV_BINARY_DIR) + "/demo/demo.exe",
                      demo_cue = std::string(KV_BINARY_DIR) + "/demo/demo.cue", big = (t.root / "big.exe").string(),
                      big_cue = (t.root / "big.cue").string();
    {
        std::vector<uint8_t> b = read_file(std::string(KV_BINARY_DIR) + "/guest/hello.exe");
        ASSERT_GT(b.size(), 2048u);
        const size_t text = b.size() - 2048;
        b.resize(b.size() + text, 0);
        const uint32_t size = (uint32_t)(2 * text);
        for (int k = 0; k < 4; ++k)
            b[0x1C + k] = (uint8_t)(size >> (8 * k));
        std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
        std::string err;
        ASSERT_EQ(platform_process_run({KV_PYTHON, KV_MKDISC, "--boot", big, "-o", (t.root / "big.bin").string()},
                                       nullptr, nullptr, &err),
                  0)
            << err;
    }
    // The floor line for an executable's header: the end of its text,
    // rounded up to 4 KiB; the load address is the lowest there is
    // (0x80010000), so the image's low bound stays.
    const auto floor_line = [](const std::string &exe) {
        const std::vector<uint8_t> b = read_file(exe);
        EXPECT_GT(b.size(), 2048u) << exe;
        const auto le32 = [&](size_t at) {
            return b.size() < at + 4 ? 0u
                                     : uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                           uint32_t(b[at + 3]) << 24;
        };
        EXPECT_EQ(le32(0x18), 0x80010000u) << exe;
        const uint32_t end = (le32(0x18) + ((le32(0x1C) + 4095u) & ~4095u)) & 0x1FFFFFFFu;
        char line[120];
        std::snprintf(line, sizeof line,
                      "korvantel: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x10000\n", end);
        return std::string(line);
    };
    ASSERT_NE(floor_line(big), floor_line(demo)) << "the two programs' texts end apart";
    const std::string translated = "korvantel: text image guard armed (0x00010000..0x";
    const fs::path broken = t.root / "broken" / "game.cue";
    fs::create_directories(broken.parent_path());
    std::ofstream(broken) << "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    struct Case {
        const char *what;
        std::string exe, disc, floor;
        const char *guard_ends;  // how the guard's line ends
        bool other;              // the line that the disc's boot file is not the translated one
    };
    const Case cases[] = {
        {"the demo's executable, another disc", demo, big_cue, floor_line(big), ", translated code)", true},
        {"another executable, the demo's disc", big, demo_cue, floor_line(demo), ", disc PSX.EXE)", false},
        {"the demo's executable, no disc mounted", demo, broken.string(), floor_line(demo), ", translated code)",
         false},
        {"another executable, no disc mounted", big, broken.string(), floor_line(big), ", translated code)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path game = t.root / "game.toml";
        std::ofstream(game) << "[game]\nname = \"Judged\"\nid = \"KVDEMO\"\nexe = '" << c.exe << "'\ndiscs = ['"
                            << c.disc << "']\n";
        const Outcome r = t.run({"--headless", "--game", game.string(), "--disc", c.disc}, {}, true);
        EXPECT_TRUE(r.ran) << r.out << r.err;
        const size_t floor = r.out.find(c.floor);
        EXPECT_NE(floor, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("korvantel: overlay_region_floor = "), floor) << "one floor line" << r.out;
        const size_t at = r.out.find("korvantel: text image guard armed (0x");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string guard = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_TRUE(guard.ends_with(c.guard_ends)) << guard;
        if (std::string(c.guard_ends) == ", translated code)")
            EXPECT_EQ(guard.rfind(translated, 0), 0u) << guard;
        EXPECT_EQ(r.out.find("local EXE"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("is not the one this build translated") != std::string::npos, c.other) << r.out;
        EXPECT_LT(at, r.out.find(kRunning)) << r.out;
    }
}

TEST(Program, SettingsThatModsOwnArePutBackWithOneLineEach)
{
    ProgramTree t;
    std::ofstream(t.app / "settings.toml") << "[video]\nauto_skip_fmv = true\nturbo_loads = true\n"
                                              "frame_interpolation = true\naspect_ratio = \"16:9\"\n"
                                              "fov_scale = 0.0\n";
    const Outcome r = t.run({"--headless", "--disc", t.disc.string()},
                            {"PSX_GTE_FOV_SCALE=1.5x"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // In this order, before the machine comes up.
    const char *const lines[] = {
        "korvantel: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast Loading "
        "(host pacing)\" mod instead. The stale key is dropped on the next settings save.\n",
        "korvantel: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n",
        "korvantel: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n",
        "korvantel: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n",
        "korvantel runtime: loading BIOS from ",
    };
    size_t at = 0;
    for (const char *line : lines) {
        const size_t found = r.out.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << r.out;
        if (found != std::string::npos)
            at = found;
    }
    const std::string msg = messages(r.err);
    EXPECT_NE(msg.find("korvantel: settings.toml [video] fov_scale 0 ignored (must be > 0 and <= 8)\n"),
              std::string::npos)
        << msg;
    EXPECT_NE(msg.find("korvantel: PSX_GTE_FOV_SCALE=\"1.5x\" ignored (must be a number > 0 and <= 8)\n"),
              std::string::npos)
        << msg;
}

TEST(Program, DerivedDiscModIsBuiltOnceAndAStockOverlayMismatchStopsTheLaunch)
{
    ProgramTree t;
    // The mod's disc prints another greeting: the same disc with the text
    // changed in place, shipped as an xdelta3 delta.
    const fs::path stock = t.disc.parent_path() / "hello_disc.bin";
    std::vector<uint8_t> bytes = read_file(stock.string());
    const std::string from = "hello from korvantel", to = "hello from a mod!!!!";
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, bytes.end());
    std::copy(to.begin(), to.end(), at);
    const fs::path target = t.root / "target.bin";
    std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    const fs::path mods = t.app / "mods";
    const fs::path pkg = mods / "installed" / "mod.delta" / "1.0.0";
    fs::create_directories(pkg);
    const std::string xdelta3 = std::string(KV_BINARY_DIR) + "/bin/xdelta3";
    fs::create_symlink(xdelta3, t.app / "xdelta3");
    std::vector<std::string> argv = {xdelta3, "-e", "-s", stock.string(), target.string(),
                                     (pkg / "delta.vcdiff").string()};
    ASSERT_EQ(platform_process_run(argv, nullptr, nullptr, nullptr), 0);
    auto sha = [](const fs::path &p) {
        std::string out;
        platform_process_run({"sha256sum", p.string()}, nullptr, &out, nullptr);
        return out.substr(0, 64);
    };
    std::ofstream(pkg / "manifest.toml") << "format_version = 1\nid = \"mod.delta\"\nversion = \"1.0.0\"\n"
                                            "name = \"Delta\"\n[[target]]\ngame_id = \"*\"\n"
                                            "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \""
                                         << sha(pkg / "delta.vcdiff") << "\"\noutput_size = " << bytes.size()
                                         << "\noutput_sha256 = \"" << sha(target) << "\"\n";
    std::ofstream(mods / "state.toml") << "format_version = 2\n\n[[package]]\nid = \"mod.delta\"\nenabled = true\n";

    Outcome r = t.run({"--headless", "--disc", t.disc.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("korvantel: building derived disc for mod.delta...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mounting private mod cache " + (mods / "cache").string()), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("tty: hello from a mod!!!!\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("tty: hello from korvantel\n"), std::string::npos) << r.err;

    r = t.run({"--headless", "--disc", t.disc.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("building derived disc"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("tty: hello from a mod!!!!\n"), std::string::npos) << r.err;

    // A feature package whose overlay expects other stock bytes.
    const fs::path ov = mods / "installed" / "mod.ov" / "1.0.0";
    fs::create_directories(ov);
    std::ofstream(ov / "payload.bin") << "PAYLOAD!";
    std::ofstream(ov / "manifest.toml") << "format_version = 9\nid = \"mod.ov\"\nversion = \"1.0.0\"\nname = \"Ov\"\n"
                                           "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \""
                                        << sha(stock) << "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                                        << "default_enabled = true\n[[overlay]]\nfeature = \"main\"\n"
                                        << "target = \"disc_user\"\noffset = 32768\nfile = \"payload.bin\"\n"
                                        << "sha256 = \"" << sha(ov / "payload.bin") << "\"\nexpected_sha256 = \""
                                        << std::string(64, '0') << "\"\n";
    const std::vector<uint8_t> state_before = read_file((mods / "state.toml").string());
    r = t.run({"--headless", "--disc", t.disc.string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(r.ran);
    EXPECT_NE(messages(r.err).find("korvantel: cannot launch with selected mods: mod.ov/main: stock overlay range "
                                   "checksum failed\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file((mods / "state.toml").string()), state_before);
}

// One mods folder for a run, whichever game.toml is in use and whichever
// program reads it: the one beside the program. A game.toml in another
// folder (here with a mods folder of its own beside it) neither hides the
// program's packages nor reaches others. psxrun, copied into the same
// program folder, takes the same one. Each folder's state.toml selects a
// package of its own name that is not installed, which the mods set-up
// names.
TEST(Program, ModsFolderIsTheOneBesideTheProgram)
{
    ProgramTree t;
    auto mods_folder = [](const fs::path &mods, const std::string &package) {
        fs::create_directories(mods);
        std::ofstream(mods / "state.toml") << "format_version = 2\n\n[[package]]\nid = \"" << package
                                           << "\"\nenabled = true\n";
    };
    mods_folder(t.app / "mods", "mod.beside-the-program");
    const fs::path game = t.root / "game";
    mods_folder(game / "mods", "mod.beside-the-game");
    write_hello_game(t, game);
    const std::string chosen = "korvantel: mod selection kept but inactive: mod.beside-the-program is not in this "
                               "build's mod catalog\n";

    const Outcome r = t.run({"--headless", "--game", (game / "game.toml").string()}, {}, true);
    EXPECT_TRUE(r.ran) << r.out << r.err;
    EXPECT_NE(r.out.find(chosen), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("mod.beside-the-game"), std::string::npos) << r.out;

    const fs::path out = t.root / "psxrun-out";
    const Outcome p = t.run_file((t.app / "psxrun").string(),
                                 {"--game", (game / "game.toml").string(), "--frames", "5", "--out", out.string()});
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_NE(p.out.find(chosen), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("mod.beside-the-game"), std::string::npos) << p.out;
}

// The build's own packages with a game.toml outside the program folder:
// the bundled packages stay in the catalog, for korvantel and psxrun
// alike. A selection of the bundled HD textures is active (its pack
// folder is made in the program's mods folder), not "not in this build's
// mod catalog".
TEST(Program, AGameTomlElsewhereKeepsTheBundledPackages)
{
    ProgramTree t;
    const fs::path game = t.root / "game";
    write_hello_game(t, game);
    fs::create_directories(t.app / "mods");
    fs::copy(std::string(KV_BINARY_DIR) + "/bin/mods/bundled", t.app / "mods" / "bundled",
             fs::copy_options::recursive);
    std::ofstream(t.app / "mods" / "state.toml")
        << "format_version = 2\n\n[[package]]\nid = \"psx.enhancement.hd-textures\"\n\n[[feature]]\n"
           "package_id = \"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\nenabled = true\n";
    const std::string pack = "HD textures: " + (t.app / "mods" / "texture-packs" / "HELO-00001").string();
    for (const bool is_psxrun : {false, true}) {
        const Outcome r =
            is_psxrun ? t.run_file((t.app / "psxrun").string(), {"--game", (game / "game.toml").string(), "--frames",
                                                                 "5", "--out", (t.root / "psxrun-out").string()})
                      : t.run({"--headless", "--game", (game / "game.toml").string()}, {}, true);
        EXPECT_EQ(r.out.find("not in this build's mod catalog"), std::string::npos) << is_psxrun << "\n" << r.out;
        EXPECT_NE((r.out + r.err).find(pack), std::string::npos) << is_psxrun << "\n" << r.out << r.err;
    }
    EXPECT_FALSE(fs::exists(game / "mods"));
}

// A plan on a disc without a game configuration: the executable's entry
// point comes from the boot file SYSTEM.CNF names, so the guarded write
// into the program text applies when the program starts; a disc write
// changes the program as it is loaded and the built-in disc-speed plug-in
// sets the drive's speed. With a wrong guard byte the program runs
// unmodified and the failing address is named.
TEST(Program, ModPlanPatchesTheRunningProgramOfAPlainDisc)
{
    ProgramTree t;
    const std::vector<uint8_t> disc = read_file((t.disc.parent_path() / "hello_disc.bin").string());
    const std::vector<uint8_t> exe = read_file(std::string(KV_BINARY_DIR) + "/guest/hello.exe");
    ASSERT_GT(exe.size(), 2048u);
    auto find = [](const std::vector<uint8_t> &in, const std::string &text) {
        const auto at = std::search(in.begin(), in.end(), text.begin(), text.end());
        return at == in.end() ? std::string::npos : (size_t)(at - in.begin());
    };
    // The passed line's text in guest RAM: the load address plus its offset
    // in the file after the header.
    const std::string passed = "all checks passed";
    const size_t in_exe = find(exe, passed);
    ASSERT_NE(in_exe, std::string::npos);
    const uint32_t load = exe[0x18] | exe[0x19] << 8 | exe[0x1A] << 16 | (uint32_t)exe[0x1B] << 24;
    const uint32_t address = load + (uint32_t)(in_exe - 2048);
    // The greeting in the disc's user data (2352-byte Mode 2 sectors).
    const std::string greeting = "hello from korvantel";
    const size_t raw = find(disc, greeting);
    ASSERT_NE(raw, std::string::npos);
    ASSERT_EQ(disc[raw / 2352 * 2352 + 15], 2);
    const uint64_t user = raw / 2352 * 2048 + raw % 2352 - 24;

    const fs::path mods = t.app / "mods";
    const fs::path pkg = mods / "installed" / "psx.enhancement.cd-speed" / "1.0.0";
    fs::create_directories(pkg);
    auto manifest = [&](const std::string &guard) {
        std::ofstream(pkg / "manifest.toml")
            << "format_version = 9\nid = \"psx.enhancement.cd-speed\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
               "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"cd-speed\"\nname = \"Demo\"\n"
               "default_enabled = true\n[[plugin]]\nfeature = \"cd-speed\"\nid = \"psx.cd-speed\"\n"
               "[[option]]\nfeature = \"cd-speed\"\nid = \"multiplier\"\nlabel = \"Speed\"\ntype = \"choice\"\n"
               "default = \"8\"\nchoice = [{value = \"8\", label = \"8x\"}]\n"
               "[[patch]]\nfeature = \"cd-speed\"\ntarget = \"main_exe\"\naddress = "
            << address << "\nexpected = \"" << guard << "\"\nreplace = \"" << hex_of("exe patch applied")
            << "\"\n[[patch]]\nfeature = \"cd-speed\"\ntarget = \"disc_user\"\noffset = " << user
            << "\nexpected = \"" << hex_of(greeting) << "\"\nreplace = \"" << hex_of("hello from the disc!") << "\"\n";
    };
    std::ofstream(mods / "state.toml")
        << "format_version = 2\n\n[[package]]\nid = \"psx.enhancement.cd-speed\"\nenabled = true\n";

    manifest(hex_of(passed));
    Outcome r = t.run({"--headless", "--disc", t.disc.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const size_t applied = r.out.find("korvantel: applied mod plan ");
    ASSERT_NE(applied, std::string::npos) << r.out;
    const std::string fingerprint = r.out.substr(applied + 28, r.out.find('\n', applied) - applied - 28);
    EXPECT_FALSE(fingerprint.empty());
    EXPECT_EQ(fingerprint.find_first_of(" \t"), std::string::npos) << fingerprint;
    EXPECT_NE(r.out.find("korvantel: disc speed divisor=8 (applied post-BIOS"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("tty: hello from the disc!\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tty: hello: exe patch applied\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("all checks passed"), std::string::npos) << r.err;

    std::string wrong = hex_of(passed);
    wrong[1] = '2';  // 'a' (0x61) read as 0x62
    manifest(wrong);
    r = t.run({"--headless", "--disc", t.disc.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    char line[96];
    std::snprintf(line, sizeof line, " rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n", address);
    EXPECT_NE(messages(r.err).find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("korvantel: applied mod plan "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("tty: hello: all checks passed\n"), std::string::npos) << r.err;
}

// A netplay launch commits a netplay mod plan, not the offline one: without
// a title profile or content negotiation the own-view plan, which with
// nothing view-safe selected is a vanilla session. The selections file
// stays as it was.
TEST(Program, NetplayLaunchClearsTheModPlan)
{
    ProgramTree t;
    const fs::path pkg = t.app / "mods" / "installed" / "mod.hello" / "1.0.0";
    fs::create_directories(pkg);
    std::ofstream(pkg / "manifest.toml") << "format_version = 1\nid = \"mod.hello\"\nversion = \"1.0.0\"\n"
                                            "name = \"Hello\"\n[[target]]\ngame_id = \"*\"\n";
    const std::string state = "format_version = 2\n\n[[package]]\nid = \"mod.hello\"\nenabled = true\n";
    std::ofstream(t.app / "mods" / "state.toml") << state;
    const Outcome r = t.run({"--headless", "--netplay", "--disc", t.disc.string()});
    EXPECT_NE(r.out.find("korvantel: mods cleared for netplay (vanilla session)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("netplay keeps"), std::string::npos) << r.out;
    EXPECT_EQ(messages(r.err).find("cannot clear mods for netplay"), std::string::npos) << r.err;
    const std::vector<uint8_t> after = read_file((t.app / "mods" / "state.toml").string());
    EXPECT_EQ(std::string(after.begin(), after.end()), state);
}

// mod_plan, which links none of the built-in plug-ins' code, on the HD
// textures selection as the README writes it (the bundled package's
// feature on, dumping on) for a game: it prints the plan korvantel and
// psxrun commit, fingerprint for fingerprint (a word of the game's text
// patched by another package makes the programs print theirs), the pack
// folder being the one start-up gives the game and makes. Each
// of the six built-in plug-ins plans so; a plug-in that no build has is
// refused by the tool and the program alike.
TEST(Program, ModPlanGivesThePlanKorvantelAndPsxrunCommit)
{
    ProgramTree t;
    const fs::path game = t.root / "game";
    write_hello_game(t, game);
    const fs::path mods = t.app / "mods";
    fs::create_directories(mods);
    fs::copy(std::string(KV_BINARY_DIR) + "/bin/mods/bundled", mods / "bundled", fs::copy_options::recursive);

    // The word: the passed line's text in guest RAM (the load address plus
    // its offset in the file after the header) says the plan was applied.
    const std::vector<uint8_t> exe = read_file((game / "hello.exe").string());
    const std::string passed = "all checks passed";
    const auto at = std::search(exe.begin(), exe.end(), passed.begin(), passed.end());
    ASSERT_NE(at, exe.end());
    const uint32_t load = exe[0x18] | exe[0x19] << 8 | exe[0x1A] << 16 | (uint32_t)exe[0x1B] << 24;
    const uint32_t address = load + (uint32_t)(at - exe.begin() - 2048);
    auto package = [&](const std::string &id, const std::string &body) {
        const fs::path dir = mods / "installed" / id / "1.0.0";
        fs::create_directories(dir);
        std::ofstream(dir / "manifest.toml")
            << "format_version = 9\nid = \"" << id << "\"\nversion = \"1.0.0\"\nname = \"" << id
            << "\"\n[[target]]\ngame_id = \"HELO-00001\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
               "default_enabled = true\n"
            << body;
    };
    package("test.word", "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " + std::to_string(address) +
                             "\nexpected = \"" + hex_of(passed) + "\"\nreplace = \"" + hex_of("exe patch applied") +
                             "\"\n");
    auto select = [&](const std::string &package_id, const std::string &feature, const std::string &extra,
                      const std::string &more = "") {
        std::ofstream(mods / "state.toml")
            << "format_version = 2\n\n[[package]]\nid = \"" << package_id << "\"\n\n[[feature]]\npackage_id = \""
            << package_id << "\"\nid = \"" << feature << "\"\nenabled = true\n"
            << extra << "\n[[package]]\nid = \"test.word\"\nenabled = true\n" << more;
    };
    auto sha = [](const fs::path &p) {
        std::string out;
        platform_process_run({"sha256sum", p.string()}, nullptr, &out, nullptr);
        return out.substr(0, 64);
    };
    const std::vector<std::string> plan_args = {mods.string(), "--game", "HELO-00001", "--exe-sha",
                                                sha(game / "hello.exe"), "--disc-sha",
                                                sha(t.disc.parent_path() / "hello_disc.bin")};
    const std::string mod_plan = std::string(KV_BINARY_DIR) + "/bin/mod_plan";
    auto fingerprint_in = [](const std::string &out, const std::string &lead) {
        const size_t k = out.find(lead);
        return k == std::string::npos ? std::string("<none>")
                                      : out.substr(k + lead.size(), out.find('\n', k) - k - lead.size());
    };
    auto korvantel = [&] { return t.run({"--headless", "--game", (game / "game.toml").string()}); };
    auto psxrun = [&] {
        return t.run_file((t.app / "psxrun").string(), {"--game", (game / "game.toml").string(), "--frames", "120",
                                                        "--out", (t.root / "psxrun-out").string()});
    };

    // The README's selection: the plan the tool prints is the programs'.
    select("psx.enhancement.hd-textures", "hd-textures", "[feature.values]\ndump = \"true\"\n");
    const fs::path pack = mods / "texture-packs" / "HELO-00001";
    Outcome plan = t.run_file(mod_plan, plan_args);
    ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
    EXPECT_NE(plan.out.find("\nplugin:psx.hd-textures:psx.enhancement.hd-textures:hd-textures\n"), std::string::npos)
        << plan.out;
    EXPECT_NE(plan.out.find("\nresource:psx.enhancement.hd-textures:hd-textures:pack=" + pack.string() + "\n"),
              std::string::npos)
        << plan.out;
    const std::string fingerprint = fingerprint_in(plan.out, "fingerprint ");
    EXPECT_EQ(fingerprint.size(), 64u) << plan.out;
    EXPECT_TRUE(fs::is_directory(pack / "replacements"));
    EXPECT_TRUE(fs::is_directory(pack / "dumps"));
    for (const bool is_psxrun : {false, true}) {
        SCOPED_TRACE(is_psxrun ? "psxrun" : "korvantel");
        const Outcome r = is_psxrun ? psxrun() : korvantel();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(fingerprint_in(r.out, "korvantel: applied mod plan "), fingerprint) << r.out;
        EXPECT_NE((r.out + r.err).find("HD textures: " + pack.string() + " (replacements on, dumping on)"),
                  std::string::npos)
            << r.out << r.err;
        EXPECT_NE(r.err.find("tty: hello: exe patch applied\n"), std::string::npos) << r.err;
    }
    // The selections the program saved (the pack folder chosen) plan the same.
    plan = t.run_file(mod_plan, plan_args);
    EXPECT_EQ(plan.status, 0) << plan.out << plan.err;
    EXPECT_EQ(fingerprint_in(plan.out, "fingerprint "), fingerprint) << plan.out;

    // Every built-in plug-in, its bundled package's feature on: the tool's
    // fingerprint is the one psxrun applies.
    const std::pair<std::string, std::string> builtins[] = {
        {"psx.enhancement.fast-loading", "fast-loading"}, {"psx.enhancement.cd-speed", "cd-speed"},
        {"psx.enhancement.pgxp", "pgxp"},                 {"psx.enhancement.bezel", "bezel"},
        {"psx.enhancement.8mb-ram", "8mb-ram"},           {"psx.enhancement.hd-textures", "hd-textures"},
    };
    for (const auto &[package_id, feature] : builtins) {
        SCOPED_TRACE(package_id);
        select(package_id, feature, "");
        plan = t.run_file(mod_plan, plan_args);
        EXPECT_EQ(plan.status, 0) << plan.out << plan.err;
        EXPECT_NE(plan.out.find(":" + package_id + ":" + feature + "\n"), std::string::npos) << plan.out;
        const Outcome r = psxrun();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(fingerprint_in(r.out, "korvantel: applied mod plan "), fingerprint_in(plan.out, "fingerprint "))
            << plan.out << r.out;
    }

    // A plug-in no build has: no plan from the tool, no launch.
    package("test.no-such-plugin", "[[plugin]]\nfeature = \"f\"\nid = \"psx.no-such-plugin\"\n");
    select("psx.enhancement.pgxp", "pgxp", "", "\n[[package]]\nid = \"test.no-such-plugin\"\nenabled = true\n");
    const std::string refusal = "test.no-such-plugin/f: trusted plugin is unavailable: psx.no-such-plugin\n";
    plan = t.run_file(mod_plan, plan_args);
    EXPECT_EQ(plan.status, 1) << plan.out << plan.err;
    EXPECT_EQ(plan.out, "error: " + refusal) << plan.out;
    const Outcome r = korvantel();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(messages(r.err).find("korvantel: cannot launch with selected mods: " + refusal), std::string::npos)
        << r.err;
}

// A run that ends before its machine starts (the help, an unknown option,
// a refused value, a game.toml that cannot be read, a game whose disc is
// not there; psxrun's help, a refused argument and a program it cannot load)
// writes neither psx_last_run_report.json nor psx_cps_exit_trace.json into
// an empty working folder, and leaves the ones of the last run as they
// were. A run of the machine writes both.
TEST(Program, ARunThatEndsBeforeTheMachineStartsLeavesTheLastReportsAlone)
{
    ProgramTree t;
    const fs::path report = t.work / "psx_last_run_report.json", trace = t.work / "psx_cps_exit_trace.json";
    const std::string korvantel = t.program.string(), psxrun = std::string(KV_BINARY_DIR) + "/bin/psxrun";
    std::ofstream(t.work / "broken.toml") << "[game\nname = 1\n";
    fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/hello.exe", t.work / "hello.exe");
    std::ofstream(t.work / "nodisc.toml") << "[game]\nname = \"Hello\"\nid = \"HELO-00001\"\nexe = \"hello.exe\"\n"
                                             "discs = [\"missing.cue\"]\n";
    const struct {
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string said;  // in its output
    } cases[] = {
        {korvantel, {"--help"}, 0, "usage: korvantel"},
        {korvantel, {"--headless", "--frobnicate"}, 1, "korvantel: unknown option --frobnicate"},
        {korvantel, {"--headless", "--renderer", "glide"}, 1, "korvantel: --renderer takes software, opengl or vulkan"},
        {korvantel, {"--headless", "--game", "broken.toml"}, 1, "korvantel: failed to load --game"},
        {korvantel, {"--headless", "--game", "nodisc.toml"}, 1, "korvantel: no disc image selected; exiting.\n"},
        {psxrun, {"--help"}, 0, "usage: psxrun"},
        {psxrun, {"--frames", "many", "--disc", t.disc.string()}, 1, "--frames"},
        {psxrun, {"--exe", "missing.exe", "--out", "out"}, 1, "psxrun: cannot load missing.exe"},
    };
    auto run_cases = [&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.args));
            const Outcome r = t.run_file(c.program, c.args);
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            EXPECT_FALSE(r.ran) << r.out;
            EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
        }
    };
    run_cases();
    EXPECT_FALSE(fs::exists(report));
    EXPECT_FALSE(fs::exists(trace));

    const Outcome played = t.run({"--headless", "--disc", t.disc.string()});
    ASSERT_EQ(played.status, 0) << played.out << played.err;
    const std::vector<uint8_t> last_report = read_file(report.string()), last_trace = read_file(trace.string());
    const std::string text(last_report.begin(), last_report.end());
    EXPECT_NE(text.find("\"reason\":\"exit\""), std::string::npos) << text.substr(0, 400);
    EXPECT_FALSE(last_trace.empty());
    run_cases();
    EXPECT_EQ(read_file(report.string()), last_report);
    EXPECT_EQ(read_file(trace.string()), last_trace);
}
