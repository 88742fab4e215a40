// The state self-check on the test machine, driven frame by frame as the
// frontend drives it (safe point, the frame's guest work, pads, frame end,
// present-time load) with a throwing resume: the settings' clamps, a
// deterministic machine passing every window (with fault injection: a cold
// mismatch at span / 2 that does not decide the verdict), a machine whose
// RAM differs per replay failing with "ram", a save requested while
// recording aborting the window and still saving, and the input masher's
// words against a Python xorshift32.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/netplay.h"
#include "machine/gte.h"
#include "machine/memory.h"
#include "machine/sio.h"
#include "runtime/fntrace.h"
#include "runtime/psx_runloop.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "tests/state/log_lines.h"
#include "tests/support/machine_boot.h"

extern uint64_t s_frame_count;

namespace fs = std::filesystem;

namespace {

struct Resumed {
    uint32_t pc;
};
void fake_resume(uint32_t pc) { throw Resumed{pc}; }
int g_loads = 0;
void fake_loaded() { ++g_loads; }

const char *const kEnv[] = {"PSX_RB_SELFCHECK",      "PSX_RB_SELFCHECK_INTERVAL",  "PSX_RB_SELFCHECK_SPAN",
                            "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_PRIME",     "PSX_RB_SELFCHECK_MASH",
                            "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED"};

constexpr uint32_t kHint = 0x80010100u;
constexpr uint32_t kCounter = 0x3000;  // a word the guest work advances

class Selfcheck : public testing::Test {
protected:
    CPUState cpu{};
    // Extra guest work per frame (the test's own faults).
    void (*extra)() = nullptr;

    void SetUp() override
    {
        for (const char *e : kEnv) unsetenv(e);
        psx_selfcheck_reset();
        static const SelfcheckHooks hooks{fake_resume, fake_loaded};
        psx_selfcheck_set_hooks(&hooks);
        psx_hle_scheduler_set_default(1);
        machine_boot(cpu);
        machine_fill(5);
        cpu.pc = kHint;
        cpu.gpr[31] = 0x80010200u;
        gte_canonicalize_cpu_state(&cpu);  // as a state load leaves the GTE
        fntrace_restore_game_started(1);
        sio_connect_pad(0);
        g_loads = 0;
        s_frame_count = 0;
    }
    void TearDown() override
    {
        psx_selfcheck_reset();
        psx_selfcheck_set_hooks(nullptr);
        fntrace_restore_game_started(0);
        for (const char *e : kEnv) unsetenv(e);
    }
    void start(const std::vector<std::pair<const char *, const char *>> &env)
    {
        setenv("PSX_RB_SELFCHECK", "1", 1);
        for (const auto &[k, v] : env) setenv(k, v, 1);
        psx_selfcheck_init(&cpu, 0x00C0FFEEu, 0x80010000u);
    }
    // One frame as the machine and the frontend run it. The guest work
    // depends only on machine state (RAM and the pad the guest reads), so
    // replays of a window repeat it exactly.
    void frame()
    {
        try {
            psx_selfcheck_poll(&cpu, kHint);
        } catch (const Resumed &) {
        }
        uint8_t *ram = memory_get_ram_ptr();
        uint32_t v;
        std::memcpy(&v, ram + kCounter, 4);
        v = v * 33u + (uint32_t)sio_get_pad_buttons_slot(0);
        std::memcpy(ram + kCounter, &v, 4);
        cpu.gpr[2] = v;
        if (extra)
            extra();
        ++s_frame_count;
        if (!psx_selfcheck_replay_input()) {
            uint16_t word = 0xFFFF;
            if (!psx_selfcheck_mash_override(&word))
                word = (uint16_t)~(1u << (s_frame_count % 16));
            const PsxNetPad pad{word, {0x80, 0x80, 0x80, 0x80}, 0, 1};
            psx_pad_apply_to_sio(0, &pad);
            psx_selfcheck_note_pad(0, word, 0x80, 0x80, 0x80, 0x80, 0);
        }
        psx_selfcheck_finish_frame(0);
        try {
            psx_selfcheck_flush_load();
        } catch (const Resumed &r) {
            EXPECT_EQ(r.pc, kHint);
        }
    }
    std::string run(uint32_t frames)
    {
        testing::internal::CaptureStderr();
        for (uint32_t i = 0; i < frames; ++i) frame();
        return testing::internal::GetCapturedStderr();
    }
};

}  // namespace

TEST_F(Selfcheck, SettingsAreClamped)
{
    using Env = std::vector<std::pair<const char *, const char *>>;
    const struct {
        Env env;
        const char *want;
    } cases[] = {
        {{}, "interval=600 span=32 fault=0 prime=1 mash=0 rate=75 seed=12648430"},
        {{{"PSX_RB_SELFCHECK_SPAN", "2"}, {"PSX_RB_SELFCHECK_PRIME", "9"}, {"PSX_RB_SELFCHECK_INTERVAL", "5"}},
         "interval=120 span=4 fault=0 prime=4 mash=0 rate=75 seed=12648430"},
        {{{"PSX_RB_SELFCHECK_SPAN", "500"}, {"PSX_RB_SELFCHECK_INTERVAL", "-1"}, {"PSX_RB_SELFCHECK_MASH_RATE", "0"},
          {"PSX_RB_SELFCHECK_MASH_SEED", "0"}, {"PSX_RB_SELFCHECK_FAULT", "3"}, {"PSX_RB_SELFCHECK_MASH", "1"}},
         "interval=1000000 span=120 fault=1 prime=1 mash=1 rate=1 seed=1"},
        {{{"PSX_RB_SELFCHECK_MASH_RATE", "250"}, {"PSX_RB_SELFCHECK_PRIME", "0"}, {"PSX_RB_SELFCHECK_FAULT", "0"},
          {"PSX_RB_SELFCHECK_MASH", "x"}},
         "interval=600 span=32 fault=0 prime=0 mash=0 rate=100 seed=12648430"},
    };
    for (const auto &c : cases) {
        for (const char *e : kEnv) unsetenv(e);
        psx_selfcheck_reset();
        testing::internal::CaptureStderr();
        start(c.env);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, std::string("korvantel: selfcheck enabled ") + c.want + "\n");
        EXPECT_EQ(psx_selfcheck_enabled(), 1);
    }

    // Off unless set to something other than "0".
    for (const char *v : {"0", ""}) {
        psx_selfcheck_reset();
        setenv("PSX_RB_SELFCHECK", v, 1);
        psx_selfcheck_init(&cpu, 1, 2);
        EXPECT_EQ(psx_selfcheck_enabled(), 0) << v;
    }
}

TEST_F(Selfcheck, DeterministicMachinePassesAndAnInjectedFaultIsCaughtCold)
{
    start({{"PSX_RB_SELFCHECK_INTERVAL", "120"}, {"PSX_RB_SELFCHECK_SPAN", "32"}, {"PSX_RB_SELFCHECK_FAULT", "1"}});
    // First window at frame 900; two windows: snap, 32 recorded, 1 priming
    // and 3 counted replays of 32 frames each, then 120 frames idle.
    const std::string log = run(900 + 5 * 32 + 3 + 120 + 5 * 32 + 3);
    const auto snaps = lines_with(log, "snap boundary=");
    ASSERT_EQ(snaps.size(), 2u) << log;
    EXPECT_NE(snaps[0].find("selfcheck win#1 snap boundary=900 pc=0x80010100 "), std::string::npos) << snaps[0];
    EXPECT_EQ(snaps[0].find("(picked)"), std::string::npos);

    EXPECT_EQ(lines_with(log, "ambient-prime done").size(), 2u);
    EXPECT_EQ(lines_with(log, "fault injected idx=16").size(), 2u);
    const auto cold = lines_with(log, " COLD ");
    ASSERT_EQ(cold.size(), 2u) << log;
    EXPECT_NE(cold[0].find("win#1 COLD idx=16 parts=ram raw_pc="), std::string::npos) << cold[0];
    EXPECT_TRUE(lines_with(log, "DIVERGE").empty()) << log;
    const auto verdicts = lines_with(log, "warm-resim");
    ASSERT_EQ(verdicts.size(), 2u) << log;
    EXPECT_EQ(verdicts[0], "korvantel: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=1/32; "
                           "restore-drift 0/32 (pass=1 fail=0)");
    EXPECT_NE(verdicts[1].find("win#2 PASS"), std::string::npos) << verdicts[1];
    EXPECT_NE(verdicts[1].find("(pass=2 fail=0)"), std::string::npos) << verdicts[1];
    // Every replay begins where replay 1 did.
    EXPECT_EQ(lines_with(log, "post_load MATCH parts=-").size(), 4u) << log;
    EXPECT_EQ(lines_with(log, "load ambient pre").size(), 8u);
    EXPECT_EQ(g_loads, 8);
    uint32_t passed = 0, failed = 0;
    psx_selfcheck_totals(&passed, &failed);
    EXPECT_EQ(passed, 2u);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(psx_selfcheck_phase(), 1);
}

uint32_t g_outside = 0;  // host state the machine's snapshot cannot put back

TEST_F(Selfcheck, RamThatDiffersPerReplayFails)
{
    g_outside = 0;
    extra = [] {
        ++g_outside;
        std::memcpy(memory_get_ram_ptr() + 0x4000, &g_outside, 4);
    };
    start({{"PSX_RB_SELFCHECK_SPAN", "8"}, {"PSX_RB_SELFCHECK_PRIME", "0"}});
    const std::string log = run(900 + 4 * 8 + 3);
    const auto verdicts = lines_with(log, "warm-resim");
    ASSERT_EQ(verdicts.size(), 1u) << log;
    // (The recording differs from the replays in the CPU too: its first
    // frame read the pad applied before the state was taken, the replays'
    // the last pad of the pass before, which a state does not hold.)
    EXPECT_NE(verdicts[0].find("korvantel: selfcheck win#1 FAIL warm-resim(#2vs#3) mismatched=8/8 first_idx=0; "
                               "cold(#1vs#2) mismatched=8/8 first_idx=0; restore-drift 8/8 (first idx=0 parts="),
              std::string::npos)
        << log;
    EXPECT_NE(verdicts[0].find("ram) (pass=0 fail=1)"), std::string::npos) << verdicts[0];
    const auto diverge = lines_with(log, "DIVERGE");
    ASSERT_EQ(diverge.size(), 8u);
    EXPECT_NE(diverge[0].find("win#1 DIVERGE idx=0 parts=ram core="), std::string::npos) << diverge[0];
    EXPECT_EQ(lines_with(log, "ambient-prime").size(), 0u);
    EXPECT_EQ(lines_with(log, "gpr_diff n=0 (none)").size(), 2u) << log;  // cold and warm firsts
}

TEST_F(Selfcheck, SaveWhileRecordingAbortsTheWindowAndSaves)
{
    const fs::path root = fs::path(KV_BINARY_DIR) / ("selfcheck_save_" + std::to_string(getpid()));
    fs::remove_all(root);
    savestate_reset();
    savestate_configure(root.c_str(), 0x00C0FFEEu, 0x80010000u, "openbios", 0);
    start({{"PSX_RB_SELFCHECK_INTERVAL", "120"}});
    testing::internal::CaptureStderr();
    while (psx_selfcheck_phase() != 3) frame();
    frame();
    ASSERT_EQ(savestate_request_save(1), 1);
    frame();  // the frame end aborts; the frame's safe point saves after it
    EXPECT_EQ(psx_selfcheck_phase(), 1);
    savestate_poll(&cpu, kHint);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(log, "korvantel: selfcheck win#1 aborted (user savestate during record)").size(), 1u) << log;
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_slot_exists(1), 1);
    // The next window starts an interval after the abort.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 119; ++i) frame();
    EXPECT_EQ(psx_selfcheck_phase(), 1);
    frame();
    frame();
    const std::string later = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(later, "win#2 snap").size(), 1u) << later;
    savestate_reset();
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST_F(Selfcheck, MashWordsFollowTheXorshiftGenerator)
{
    const struct {
        const char *rate, *seed;
    } cases[] = {{"75", "12648430"}, {"100", "7"}, {"1", "99"}};
    for (const auto &c : cases) {
        psx_selfcheck_reset();
        start({{"PSX_RB_SELFCHECK_MASH", "1"}, {"PSX_RB_SELFCHECK_MASH_RATE", c.rate},
               {"PSX_RB_SELFCHECK_MASH_SEED", c.seed}});
        std::string got;
        for (int f = 0; f < 200; ++f) {
            uint16_t a = 0, b = 0;
            ASSERT_EQ(psx_selfcheck_mash_override(&a), 1);
            ASSERT_EQ(psx_selfcheck_mash_override(&b), 1);
            EXPECT_EQ(a, b);  // one decision per frame
            got += std::to_string(a) + "\n";
            psx_selfcheck_finish_frame(1);  // frames pass; no window starts
        }
        const std::string script = std::string(R"PY(
import sys
rate, x = int(sys.argv[1]), int(sys.argv[2])
table = [0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000, 0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200]
def nxt():
    global x
    x ^= (x << 13) & 0xFFFFFFFF
    x ^= x >> 17
    x ^= (x << 5) & 0xFFFFFFFF
    if x == 0:
        x = 0xA5A5A5A5
    return x
word, hold = 0xFFFF, 0
for f in range(200):
    if f > 0 and hold > 0:
        hold -= 1
    elif nxt() % 100 >= rate:
        word, hold = 0xFFFF, nxt() % 3
    else:
        k = nxt() % 3
        pressed = 0
        for i in range(k + 1):
            pressed |= table[nxt() % 12]
        if nxt() % 100 < 8:
            pressed |= 0x0008
        word, hold = ~pressed & 0xFFFF, nxt() % 3 + 1
    print(word)
)PY");
        const fs::path py = fs::path(KV_BINARY_DIR) / ("mash_" + std::to_string(getpid()) + ".py");
        FILE *f = std::fopen(py.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs(script.c_str(), f);
        std::fclose(f);
        const std::string cmd = std::string(KV_PYTHON) + " " + py.string() + " " + c.rate + " " + c.seed;
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        std::string want;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) want += buf;
        EXPECT_EQ(pclose(p), 0);
        fs::remove(py);
        EXPECT_EQ(got, want) << c.rate << " " << c.seed;
    }
    // Mashing applies while idle, arming and recording only.
    psx_selfcheck_reset();
    uint16_t w = 0;
    EXPECT_EQ(psx_selfcheck_mash_override(&w), 0);
}
