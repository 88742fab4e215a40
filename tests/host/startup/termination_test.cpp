// The running program ended by SIGTERM and SIGINT in the configurations
// whose threads could hold the exit up: overlay capture with background
// compilation (the capture store's writer), and the OpenGL render and
// present threads in a window under a private Xvfb server. Each run is
// signalled once its guest has shown frames; the program must end within
// 2 s with 128 + the signal, having written the last-run report that names
// the signal and the memory cards, as the normal shut-down does. So must
// every other signal that ends a process, a run with the hidden OpenGL
// context, and the launcher's window. Output into a pipe whose reader
// stopped ends a run with its report too. A fatal stop with the render
// thread on ends the process by itself.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/startup/startup_tree.h"
#include "tests/support/program_until.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_temp_cwd.h"
#include "tests/support/xvfb.h"

extern char **environ;

namespace fs = std::filesystem;
using namespace startup_tree;

namespace {

std::string slurp(const fs::path &p)
{
    const std::vector<uint8_t> b = read_file(p.string());
    return std::string(b.begin(), b.end());
}

// Runs the program of t until a line holding `until`, sends `sig` and
// gives it 2 s to end.
ProgramUntil signal_after(Tree &t, const std::vector<std::string> &args, const std::string &display,
                          const std::string &until, int sig, const std::vector<std::string> &env = {})
{
    // The sanitizer build's leak check at exit walks the whole heap of a
    // process that loaded Mesa, for longer than the 2 s these runs are
    // given; the other program tests check for leaks.
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    for (const std::string &e : t.child_env(display, {}))
        if (e.rfind("ASAN_OPTIONS=", 0) == 0)
            asan = e + ":detect_leaks=0";
    std::vector<std::string> argv = {t.program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> extra = env;
    extra.push_back(asan);
    return program_until(argv, t.child_env(display, extra), t.work.string(), until, sig, 2000);
}

// The member of the report as text: a quoted string without its quotes.
std::string member(const std::string &json, const std::string &key)
{
    const size_t k = json.find("\"" + key + "\":\"");
    if (k == std::string::npos)
        return "<absent>";
    const size_t s = k + key.size() + 4;
    return json.substr(s, json.find('"', s) - s);
}

// What every signalled run must leave behind (the memory cards only once
// the machine was brought up).
void expect_ended_as_shut_down(const Tree &t, const ProgramUntil &r, int sig, const char *name, bool cards = true)
{
    EXPECT_TRUE(r.in_time) << "still running 2 s after " << name << "\n" << r.out;
    EXPECT_EQ(r.status, 128 + sig) << r.out;
    const std::string report = slurp(t.work / "psx_last_run_report.json");
    EXPECT_EQ(member(report, "reason"), "exit") << report;
    EXPECT_EQ(member(report, "exit_origin"), name) << report;
    for (const char *card : {"card1.mcd", "card2.mcd"}) {
        if (!cards)
            break;
        EXPECT_TRUE(fs::is_regular_file(t.app / card)) << card;
        EXPECT_EQ(fs::exists(t.app / card) ? fs::file_size(t.app / card) : 0u, 131072u) << card;
    }
    EXPECT_EQ(r.out.find("did not answer the signal"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("did not finish in time"), std::string::npos) << r.out;
}

const struct {
    int sig;
    const char *name;
} kSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};

}  // namespace

// Overlay capture and background compilation on, for the demo (the game
// this program plays): the capture store's preserve writer waits for work
// from start-up on, the auto-capture policy runs every frame and the
// bundled tool chain is set up for compile runs. The demo loads no code at
// run time, so there is nothing to capture and no store is written.
TEST(Termination, OverlayCaptureConfiguration)
{
    for (const auto &s : kSignals) {
        SCOPED_TRACE(s.name);
        Tree t;
        fs::copy(std::string(KV_BINARY_DIR) + "/bin/overlay_toolchain", t.app / "overlay_toolchain",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::create_hard_links);
        std::ofstream(t.app / "game.toml") << slurp(std::string(KV_BINARY_DIR) + "/bin/game.toml")
                                           << "\n[runtime]\noverlay_cache = true\n";
        fs::copy(std::string(KV_BINARY_DIR) + "/bin/demo", t.app / "demo");  // what it names, beside it
        const ProgramUntil r = signal_after(t, {"--headless"}, "", "demo: 60 frames", s.sig);
        expect_ended_as_shut_down(t, r, s.sig, s.name);
        EXPECT_NE(r.out.find("korvantel: additive overlay capture store = "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("korvantel: overlay autocompile enabled"), std::string::npos) << r.out;
    }
}

// The OpenGL renderer with its render and present threads in a window.
TEST(Termination, RenderThreadConfiguration)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    for (const auto &s : kSignals) {
        SCOPED_TRACE(s.name);
        Tree t;
        std::ofstream(t.app / "settings.toml") << "[video]\nrender_thread = true\npresent_thread = true\n";
        const ProgramUntil r = signal_after(t, {"--hidden-window", "--renderer", "opengl", "--disc",
                                        std::string(KV_BINARY_DIR) + "/demo/demo.cue"},
                                       x.display(), "demo: 60 frames", s.sig);
        expect_ended_as_shut_down(t, r, s.sig, s.name);
        EXPECT_NE(r.out.find("korvantel: render thread on (OpenGL"), std::string::npos) << r.out;
    }
}

// The other signals whose default action ends a process and that no fault
// raises end a run as SIGTERM does (SIGQUIT and SIGXCPU too, whose default
// would leave a core; SIGTRAP and SIGSYS when a process sends them); so
// does SIGINT with the hidden OpenGL context of --headless-opengl.
TEST(Termination, EverySignalThatEndsTheProcessEndsItAsShutDown)
{
    const std::string demo = std::string(KV_BINARY_DIR) + "/demo/demo.cue";
    const struct {
        int sig;
        const char *name;
    } others[] = {{SIGHUP, "SIGHUP"},       {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},
                  {SIGQUIT, "SIGQUIT"},     {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},   {SIGXCPU, "SIGXCPU"},
                  {SIGSTKFLT, "SIGSTKFLT"}, {SIGPROF, "SIGPROF"}};
    for (const auto &s : others) {
        SCOPED_TRACE(s.name);
        Tree t;
        const ProgramUntil r = signal_after(t, {"--headless", "--disc", demo}, "", "demo: 60 frames", s.sig);
        expect_ended_as_shut_down(t, r, s.sig, s.name);
    }
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    for (const auto &s : kSignals) {
        SCOPED_TRACE(std::string("--headless-opengl ") + s.name);
        Tree t;
        const ProgramUntil r =
            signal_after(t, {"--headless-opengl", "--disc", demo}, x.display(), "demo: 60 frames", s.sig);
        expect_ended_as_shut_down(t, r, s.sig, s.name);
    }
}

// Ctrl+C in the terminal while the launcher's window is open: the window's
// loop answers it and the program ends with 128 + the signal and its
// report, without the launcher's choices (no game runs, no settings are
// written).
TEST(Termination, LauncherWindowEndsOnTheSignal)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    for (const auto &s : kSignals) {
        SCOPED_TRACE(s.name);
        Tree t;
        const ProgramUntil r = signal_after(t, {"--launcher", "--disc", std::string(KV_BINARY_DIR) + "/demo/demo.cue"},
                                            x.display(), "[boot-timing] rui:first_swap", s.sig,
                                            {"PSX_LAUNCHER_BOOT_TIMING=1"});
        EXPECT_TRUE(r.seen) << r.out;
        expect_ended_as_shut_down(t, r, s.sig, s.name, false);
        EXPECT_EQ(r.out.find("korvantel runtime: executing from"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(t.app / "settings.toml"));
    }
}

// The CPU-time limit set in the shell, as a user meets it: once the soft
// limit is used up the kernel sends SIGXCPU, and the run ends through the
// shut-down with its report and the memory cards.
TEST(Termination, CpuTimeLimitEndsTheRunAsShutDown)
{
    Tree t;
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    for (const std::string &e : t.child_env("", {}))
        if (e.rfind("ASAN_OPTIONS=", 0) == 0)
            asan = e + ":detect_leaks=0";
    // 300 s only ends a run that hangs; the verdict is the status.
    const ProgramUntil r =
        program_bounded({"/bin/bash", "-c", "ulimit -S -t 6 && exec \"$0\" \"$@\"", t.program.string(), "--headless",
                         "--disc", std::string(KV_BINARY_DIR) + "/demo/demo.cue"},
                        t.child_env("", {asan}), t.work.string(), 300000);
    expect_ended_as_shut_down(t, r, SIGXCPU, "SIGXCPU");
}

// Output piped into a reader that stops after one line: the program does
// not die of the broken pipe. korvantel ends its run through the shut-down
// (status 128 + SIGPIPE, the report naming it, the memory cards written);
// psxrun runs its frames to the end and leaves its pictures, its summary
// and its report.
TEST(Termination, OutputIntoAReaderThatStopsEndsTheRunWithItsReport)
{
    const std::string demo = std::string(KV_BINARY_DIR) + "/demo/demo.cue";
    const std::string head = "\"$0\" \"$@\" 2>&1 | head -1; echo \"status=${PIPESTATUS[0]}\"";
    {
        Tree t;
        std::string asan = "ASAN_OPTIONS=detect_leaks=0";
        for (const std::string &e : t.child_env("", {}))
            if (e.rfind("ASAN_OPTIONS=", 0) == 0)
                asan = e + ":detect_leaks=0";
        // 300 s only ends a run that hangs; the verdict is the status.
        const ProgramUntil r = program_bounded({"/bin/bash", "-c", head, t.program.string(), "--headless", "--disc", demo},
                                               t.child_env("", {asan}), t.work.string(), 300000);
        EXPECT_TRUE(r.in_time) << r.out;
        EXPECT_NE(r.out.find("status=" + std::to_string(128 + SIGPIPE) + "\n"), std::string::npos) << r.out;
        const std::string report = slurp(t.work / "psx_last_run_report.json");
        EXPECT_EQ(member(report, "reason"), "exit") << report;
        EXPECT_EQ(member(report, "exit_origin"), "SIGPIPE") << report;
        for (const char *card : {"card1.mcd", "card2.mcd"})
            EXPECT_EQ(fs::exists(t.app / card) ? fs::file_size(t.app / card) : 0u, 131072u) << card;
    }
    {
        Tree t;
        const fs::path out = t.work / "out";
        const ProgramUntil r = program_bounded({"/bin/bash", "-c", head, std::string(KV_BINARY_DIR) + "/bin/psxrun",
                                                "--disc", demo, "--frames", "30", "--out", out.string()},
                                               t.child_env("", {}), t.work.string(), 300000);
        EXPECT_TRUE(r.in_time) << r.out;
        EXPECT_NE(r.out.find("status=0\n"), std::string::npos) << r.out;
        for (const char *f : {"summary.json", "display.png", "vram.png"})
            EXPECT_TRUE(fs::is_regular_file(out / f)) << f << "\n" << r.out;
        const std::string report = slurp(t.work / "psx_last_run_report.json");
        EXPECT_EQ(member(report, "reason"), "exit") << report;
    }
}

// A fatal stop while the OpenGL render thread runs (the guest runs a BREAK
// instruction): the program ends through exit() from inside the
// run, past the ordinary shut-down, so the exit handler must leave the
// render, present and frame-generation threads without draining their GL
// work; the run ends by itself with status 1 and the fatal message.
TEST(Termination, FatalStopWithTheRenderThreadEndsTheProcess)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    const char *const cases[] = {
        "[video]\nrender_thread = true\n",
        "[video]\nrender_thread = true\npresent_thread = true\n",
        "[video]\nrender_thread = true\npresent_thread = true\nframe_generation = true\n",
    };
    for (const char *settings : cases) {
        SCOPED_TRACE(settings);
        Tree t;
        std::ofstream(t.app / "settings.toml") << settings;
        const std::vector<std::string> env = t.child_env(x.display(), {});
        // 300 s only ends a run that hangs (the sanitizer builds boot
        // slowly under load); the verdict is the status.
        const ProgramUntil r = program_bounded({t.program.string(), "--hidden-window", "--renderer", "opengl", "--disc",
                                                std::string(KV_BINARY_DIR) + "/guest/gpucmd/gpucmd_halt_disc.cue"},
                                               env, t.work.string(), 300000);
        EXPECT_TRUE(r.in_time) << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("korvantel: render thread on (OpenGL"), std::string::npos) << r.out;
        const std::string err = r.out + slurp(t.root / "stderr.txt");
        EXPECT_NE(err.find("FATAL: BREAK @ PC=0x"), std::string::npos) << err;
    }
}
