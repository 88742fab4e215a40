// BIOS high-level emulation end to end: the headless runner boots the
// built-in BIOS with PSX_BIOS_HLE / PSX_BIOS_HLE_KEEP_INTRO and prints the
// plan's lines; the demo disc shows the same picture and TTY with HLE on
// and off; the shell is skipped once only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

const std::string kBin = KV_BINARY_DIR;

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct RunResult {
    int status = -1;
    std::string out, err, dir;
    std::string summary() const { return slurp(dir + "/summary.json"); }
    std::string display() const { return slurp(dir + "/display.png"); }
    std::string vram() const { return slurp(dir + "/vram.png"); }
};

// hle / keep: values for PSX_BIOS_HLE and PSX_BIOS_HLE_KEEP_INTRO, null
// for unset.
RunResult psxrun(const std::string &name, const char *hle, const char *keep, std::vector<std::string> args)
{
    RunResult r;
    r.dir = kBin + "/hle_psxrun_" + name;
    hle ? setenv("PSX_BIOS_HLE", hle, 1) : unsetenv("PSX_BIOS_HLE");
    keep ? setenv("PSX_BIOS_HLE_KEEP_INTRO", keep, 1) : unsetenv("PSX_BIOS_HLE_KEEP_INTRO");
    std::vector<std::string> argv = {kBin + "/bin/psxrun", "--out", r.dir};
    argv.insert(argv.end(), args.begin(), args.end());
    r.status = platform_process_run(argv, nullptr, &r.out, &r.err);
    unsetenv("PSX_BIOS_HLE");
    unsetenv("PSX_BIOS_HLE_KEEP_INTRO");
    return r;
}

long number(const std::string &json, const char *key)
{
    const size_t p = json.find(std::string("\"") + key + "\"");
    return p == std::string::npos ? -1 : std::atol(json.c_str() + json.find(':', p) + 1);
}

std::string tty(const std::string &json)
{
    const size_t s = json.find("\"tty\": ");
    return s == std::string::npos ? std::string() : json.substr(s, json.find('\n', s) - s);
}

// The runner's own lines on stderr (the guest's TTY echo left out).
std::string korvantel_lines(const std::string &text)
{
    std::string r;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("korvantel: ", 0) == 0)
            r += line + "\n";
    return r;
}

std::string plan_line(const char *backend, const char *boot, const char *image)
{
    return std::string("korvantel: bios_backend=") + backend + "  bios_boot=" + boot + "  image=" + image + "\n";
}

// The demo turns its cube once per VBLANK event it receives, and each of
// its frames ends well inside one video frame, so its picture depends only
// on how many VBLANK events it has received, not on where inside a frame
// it started or how many cycles the kernel calls cost. The kernel-call tier
// charges its own costs for OpenEvent and EnableEvent; the boot skip drops
// the shell's disc check (several frames with interrupts off), so the demo
// starts earlier and reaches the same picture that many frames sooner.
TEST(PsxrunHle, DemoDiscShowsTheSameFrameWithHleOnAndOff)
{
    const std::vector<std::string> disc = {"--disc", kBin + "/demo/demo.cue"};
    auto with_frames = [&](int n) {
        std::vector<std::string> a = disc;
        a.push_back("--frames");
        a.push_back(std::to_string(n));
        return a;
    };
    const int kFrames = 150;
    const RunResult off = psxrun("demo_off", nullptr, nullptr, with_frames(kFrames));
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out.substr(0, off.out.find('\n') + 1),
              plan_line("LLE (recompiled BIOS)", "LLE (real intro)", "OPENBIOS"));
    const std::string js_off = off.summary();
    const long events = number(js_off, "delivered_vblank");
    ASSERT_GT(events, 60) << js_off;  // the demo ran past its "60 frames" line
    ASSERT_NE(js_off.find("demo: 60 frames"), std::string::npos) << js_off;

    // Kernel-call tier only: same frame after the same number of frames.
    const RunResult calls = psxrun("demo_calls", "1", "1", with_frames(kFrames));
    ASSERT_EQ(calls.status, 0) << calls.err;
    EXPECT_EQ(calls.out.substr(0, calls.out.find('\n') + 1),
              plan_line("HLE (LLE fallback)", "LLE (real intro)", "OPENBIOS"));
    EXPECT_EQ(korvantel_lines(calls.err), "");
    const std::string js_calls = calls.summary();
    EXPECT_EQ(number(js_calls, "delivered_vblank"), events);
    EXPECT_EQ(tty(js_calls), tty(js_off));
    EXPECT_TRUE(calls.display() == off.display());
    EXPECT_TRUE(calls.vram() == off.vram());

    // Both tiers: the shell is skipped, so the demo has received more
    // VBLANK events by the same frame. Stopped that many frames earlier it
    // shows the same picture with the same TTY.
    const RunResult on = psxrun("demo_on", "1", nullptr, with_frames(kFrames));
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out.substr(0, on.out.find('\n') + 1),
              plan_line("HLE (LLE fallback)", "HLE (shell skipped)", "OPENBIOS"));
    const long skipped = number(on.summary(), "delivered_vblank") - events;
    EXPECT_GT(skipped, 0);
    ASSERT_LT(skipped, 60);
    const RunResult on_early = psxrun("demo_on_early", "1", nullptr, with_frames(kFrames - (int)skipped));
    ASSERT_EQ(on_early.status, 0) << on_early.err;
    const std::string js_early = on_early.summary();
    EXPECT_EQ(number(js_early, "delivered_vblank"), events);
    EXPECT_EQ(tty(js_early), tty(js_off));
    EXPECT_TRUE(on_early.display() == off.display());
    EXPECT_TRUE(on_early.vram() == off.vram());
}

// Without a disc the BIOS's boot fails and it returns to its shell. Only
// the first shell entry is skipped: the second shows the real shell.
TEST(PsxrunHle, BootSkipHappensOnce)
{
    const std::string base = "\"tty\": \"openbios: korvantel built-in BIOS\\n";
    const std::string shell = "openbios: no bootable disc - insert a disc\\n\",";
    const RunResult off = psxrun("nodisc_off", nullptr, nullptr, {"--frames", "60"});
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(tty(off.summary()), base + shell);
    const RunResult on = psxrun("nodisc_on", "1", nullptr, {"--frames", "60"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(tty(on.summary()), base + "openbios: boot failed\\n" + shell);
    EXPECT_TRUE(on.display() == off.display());
}

// An image without anchors (the runner's minimal backend, for a program
// side-loaded on the test ROM) cannot take either tier: both warnings name
// it and the program runs as before.
TEST(PsxrunHle, ImageWithoutAnchorsWarnsAndStaysLle)
{
    const RunResult r = psxrun("minimal", "1", nullptr,
                               {"--bios", kBin + "/guest/rom_minimal.bin", "--exe", kBin + "/guest/hello.exe", "--frames", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), plan_line("LLE (recompiled BIOS)", "LLE (real intro)", "MINIMAL"));
    EXPECT_EQ(korvantel_lines(r.err),
              "korvantel: bios_hle kernel-call tier unavailable on MINIMAL (no DeliverEvent anchor); kernel calls "
              "stay LLE\n"
              "korvantel: BIOS boot-skip unavailable on MINIMAL (no shell entry anchor); playing the real intro\n");
    EXPECT_NE(r.summary().find("hello: all checks passed"), std::string::npos);
}

}  // namespace

namespace {

// The event probe calls OpenEvent, EnableEvent, DeliverEvent, TestEvent,
// DisableEvent and CloseEvent through the B0 vector, with one event that
// is marked ready and one whose handler runs (it returns to the image's
// DeliverEvent anchor). The kernel's own routines and the answered calls
// give the same results; only DeliverEvent's own return value tells them
// apart (the kernel's routine counts the blocks it matched, the answered
// call returns 0), which shows the call tier really answered.
TEST(PsxrunHle, EventCallsAnsweredOnTheKernelTablesMatchTheKernel)
{
    static const char *const kCommon[] = {
        "ev: open f1000000 f1000001 f1000002\\n",
        "ev: disabled test 0 calls 0\\n",
        "ev: enable 1 1 1\\n",
        "ev: delivered test 1 0 other 0 calls 1 spec 20\\n",
        "ev: disable 1\\n",
        "ev: after disable test 1 calls 1\\n",
        "ev: close 1\\n",
        "ev: closed test 0\\n",
        "ev: reopen f1000000\\n",
        "ev: re-enabled test 0 bad 1 1 1\\n",
        "ev: full after 13 more, refusal ffffffff\\n",
    };
    const std::vector<std::string> disc = {"--disc", kBin + "/tests/runtime/hle/hle_event_probe_disc.cue", "--frames",
                                           "60"};
    struct Mode {
        const char *name, *hle, *keep, *deliver;
    };
    const Mode modes[] = {
        {"events_off", nullptr, nullptr, "ev: deliver results 0 2 1 0\\nev: done\\n"},
        {"events_calls", "1", "1", "ev: deliver results 0 0 0 0\\nev: done\\n"},
        {"events_both", "1", nullptr, "ev: deliver results 0 0 0 0\\nev: done\\n"},
    };
    for (const Mode &m : modes) {
        const RunResult r = psxrun(m.name, m.hle, m.keep, disc);
        ASSERT_EQ(r.status, 0) << m.name << "\n" << r.err;
        const std::string js = r.summary();
        std::string want;
        for (const char *line : kCommon)
            want += line;
        want += m.deliver;
        EXPECT_NE(js.find(want), std::string::npos) << m.name << "\n" << js;
    }
}

}  // namespace
