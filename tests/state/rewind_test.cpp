// Rewind on the test machine with an injected clock and a throwing resume:
// the settings' snapping and environment overrides, captures every interval
// with the list holding the newest depth entries, the held accept that
// loads nothing, the auto-repeat timing, a load of the third-newest entry
// that restores its RAM and drops the newer entries, the panel image, and
// the shorter interval while an XA stream of a test disc plays.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc/cdrom.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_runloop.h"
#include "state/rbe_snap_ring.h"
#include "state/overlay_draw.h"
#include "state/rewind.h"
#include "tests/support/machine_boot.h"

namespace {

struct Resumed {
    uint32_t pc;
};
std::vector<std::string> g_osd;
void fake_osd(const char *t, int ms) { g_osd.push_back(std::string(t) + "@" + std::to_string(ms)); }
const char *fake_label() { return ""; }
void fake_loaded() {}
void fake_resume(uint32_t pc) { throw Resumed{pc}; }

const char *const kEnv[] = {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_FMV_INTERVAL", "PSX_REWIND_DEPTH"};

class Rewind : public testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override
    {
        for (const char *e : kEnv) unsetenv(e);
        g_osd.clear();
        static const RewindHooks hooks{fake_osd, fake_label, fake_loaded, fake_resume};
        psx_rewind_reset();
        psx_rewind_set_hooks(&hooks);
    }
    void TearDown() override
    {
        psx_rewind_reset();
        psx_rewind_set_hooks(nullptr);
        for (const char *e : kEnv) unsetenv(e);
    }
    void boot_and_configure(int interval, int depth)
    {
        machine_boot(cpu);
        machine_fill(3);
        cpu.pc = 0x80010100u;
        cpu.gpr[31] = 0x80010200u;
        psx_rewind_set_enabled(1);
        psx_rewind_set_interval(interval);
        psx_rewind_set_depth(depth);
        psx_rewind_configure(0x00C0FFEEu, 0x80010000u);
        ASSERT_EQ(psx_rewind_enabled(), 1);
    }
    // One frame: a marker word in RAM naming the frame, then the frame note
    // and the safe point. Answers the pc resumed at, 0 when it returned.
    uint32_t frame(uint32_t n)
    {
        std::memcpy(memory_get_ram_ptr() + 0x1000, &n, 4);
        psx_rewind_note_frame();
        try {
            psx_rewind_safe_point(&cpu, 0x80010100u);
        } catch (const Resumed &r) {
            return r.pc;
        }
        return 0;
    }
};

}  // namespace

TEST_F(Rewind, SettingsSnapAndEnvironmentOverrides)
{
    const struct {
        int interval, want_interval, depth, want_depth;
    } setters[] = {{0, 1, 75, 50}, {10, 8, 76, 100}, {14, 15, 3, 50}, {1000, 15, 100000, 200}, {6, 4, 125, 100}};
    for (const auto &c : setters) {
        psx_rewind_reset();
        psx_rewind_set_interval(c.interval);
        psx_rewind_set_depth(c.depth);
        EXPECT_EQ(psx_rewind_interval(), (uint32_t)c.want_interval) << c.interval;
        EXPECT_EQ(psx_rewind_depth(), (uint32_t)c.want_depth) << c.depth;
        EXPECT_EQ(psx_rewind_fmv_interval(), 4u);
    }
    const struct {
        const char *interval, *fmv, *depth;
        uint32_t want_interval, want_fmv, want_depth;
    } envs[] = {{"10", "0", "75", 8, 1, 50},  {"14", "40", "76", 15, 16, 100}, {"0", "-2", "3", 1, 16, 50},
                {"100", "7", "500", 15, 7, 200}, {"-5", "", "-1", 15, 4, 200}};
    for (const auto &c : envs) {
        psx_rewind_reset();
        psx_rewind_set_interval(1);
        psx_rewind_set_depth(150);
        setenv("PSX_REWIND_INTERVAL", c.interval, 1);
        setenv("PSX_REWIND_FMV_INTERVAL", c.fmv, 1);
        setenv("PSX_REWIND_DEPTH", c.depth, 1);
        EXPECT_EQ(psx_rewind_interval(), c.want_interval) << c.interval;
        EXPECT_EQ(psx_rewind_fmv_interval(), c.want_fmv) << c.fmv;
        EXPECT_EQ(psx_rewind_depth(), c.want_depth) << c.depth;
    }

    // PSX_REWIND decides over the preference, and the setter cannot undo it.
    psx_rewind_reset();
    setenv("PSX_REWIND", "0", 1);
    psx_rewind_set_enabled(1);
    psx_rewind_configure(1, 0x80010000u);
    EXPECT_EQ(psx_rewind_enabled(), 0);
    psx_rewind_toggle();
    ASSERT_FALSE(g_osd.empty());
    EXPECT_EQ(g_osd.back(), "Rewind is off \xE2\x80\x94 enable it in Settings@1800");
}

TEST_F(Rewind, CapturesKeepTheNewestDepthAndLoadTheChosenOne)
{
    psx_hle_scheduler_set_default(1);
    boot_and_configure(4, 50);
    for (uint32_t n = 1; n <= 201; ++n) ASSERT_EQ(frame(n), 0u) << n;
    // Captures at frames 1, 5, ..., 201: 51 of them, the newest 50 listed.
    EXPECT_EQ(psx_rewind_snap_count(), 50);

    // Opening with accept held loads nothing until accept is pressed again.
    psx_rewind_toggle();
    ASSERT_EQ(psx_rewind_is_open(), 1);
    EXPECT_EQ(g_osd.back(), "Rewind@1200");
    psx_rewind_nav_held(false, false, true, false, 10);
    EXPECT_EQ(psx_rewind_is_open(), 1);

    psx_rewind_nav_held(false, false, false, false, 20);
    EXPECT_EQ(psx_rewind_selection(), 49);
    EXPECT_EQ(psx_rewind_entry_tick(0), 5u);  // the second capture
    EXPECT_EQ(psx_rewind_entry_tick(49), 201u);

    // Held left: a step at once, then at 280 ms, then every 70 ms.
    std::vector<int> sel;
    for (uint32_t t : {0u, 100u, 279u, 280u, 300u, 349u, 350u, 419u, 420u}) {
        psx_rewind_nav_held(true, false, false, false, 1000 + t);
        sel.push_back(psx_rewind_selection());
    }
    EXPECT_EQ(sel, (std::vector<int>{48, 48, 48, 47, 47, 47, 46, 46, 45}));
    // Two presses of right sit on the third-newest entry; accept loads it.
    for (uint32_t i = 0; i < 2; ++i) {
        psx_rewind_nav_held(false, false, false, false, 3000 + 1000 * i);
        psx_rewind_nav_held(false, true, false, false, 3001 + 1000 * i);
    }
    EXPECT_EQ(psx_rewind_selection(), 47);
    psx_rewind_nav_held(false, false, true, false, 9000);
    EXPECT_EQ(psx_rewind_is_open(), 0);

    // The load happens at the next safe point and resumes at the saved pc.
    std::memset(memory_get_ram_ptr() + 0x1000, 0xEE, 4);
    uint32_t resumed = 0;
    try {
        psx_rewind_safe_point(&cpu, 0x80010100u);
    } catch (const Resumed &r) {
        resumed = r.pc;
    }
    EXPECT_EQ(resumed, 0x80010100u);
    uint32_t marker = 0;
    std::memcpy(&marker, memory_get_ram_ptr() + 0x1000, 4);
    EXPECT_EQ(marker, 193u);  // the third-newest capture: 201, 197, 193
    EXPECT_EQ(psx_rewind_snap_count(), 48);
    EXPECT_EQ(g_osd.back(), "Rewind loaded@1200");

    // The next capture comes one interval after the loaded frame.
    EXPECT_EQ(frame(194), 0u);
    EXPECT_EQ(frame(195), 0u);
    EXPECT_EQ(frame(196), 0u);
    EXPECT_EQ(psx_rewind_snap_count(), 48);
    EXPECT_EQ(frame(197), 0u);
    EXPECT_EQ(psx_rewind_snap_count(), 49);
}

namespace {

constexpr uint32_t kBg = 0xE0101218u;

// The region of `text` drawn at (x, y) on the background matches the panel.
void expect_text(const uint32_t *panel, int x, int y, const char *text, uint32_t colour)
{
    std::vector<uint32_t> ref(640 * 176, kBg);
    const OverlayImage img{ref.data(), 640, 176};
    overlay_draw_text(img, x, y, text, colour);
    const int w = 8 * (int)std::strlen(text);
    int mism = 0, lit = 0;
    for (int r = y; r < y + 8; ++r)
        for (int c = x; c < x + w && c < 640; ++c) {
            mism += panel[r * 640 + c] != ref[r * 640 + c];
            lit += ref[r * 640 + c] == colour;
        }
    EXPECT_EQ(mism, 0) << text;
    EXPECT_GT(lit, 0) << text;
}

}  // namespace

TEST_F(Rewind, PanelOfFiveEntriesWithTheThirdSelected)
{
    boot_and_configure(1, 50);
    const uint32_t *empty = psx_rewind_panel_pixels();
    expect_text(empty, 120, 8, "NO SNAPSHOTS YET", 0xFF888888u);
    psx_rewind_toggle();
    EXPECT_EQ(g_osd.back(), "Rewind (no snaps yet)@1200");
    psx_rewind_toggle();  // closes

    for (uint32_t n = 1; n <= 5; ++n) ASSERT_EQ(frame(n), 0u);
    psx_rewind_toggle();
    psx_rewind_move(-2);
    ASSERT_EQ(psx_rewind_selection(), 2);
    const uint32_t *p = psx_rewind_panel_pixels();
    auto at = [p](int x, int y) { return p[y * 640 + x]; };

    expect_text(p, 12, 8, "REWIND", 0xFFFFD24Du);
    expect_text(p, 120, 8, "3 / 5   F3", 0xFFE8E8E8u);
    expect_text(p, 36, 159, "SEEK", 0xFFE2E5EBu);
    expect_text(p, 140, 159, "LOAD", 0xFFE2E5EBu);
    expect_text(p, 240, 159, "CLOSE", 0xFFE2E5EBu);
    expect_text(p, 512, 159, "F8 MENU", 0xFFAAAAAAu);  // the key's label is empty

    // The selected thumbnail at x 260 with its 3-pixel border; the others
    // 96 x 72 at y 28 with 1-pixel borders, 106 apart, 24 more right of it.
    EXPECT_EQ(at(257, 17), 0xFFFFD24Du);
    EXPECT_EQ(at(382, 112), 0xFFFFD24Du);
    EXPECT_NE(at(260, 20), 0xFFFFD24Du);
    EXPECT_EQ(at(256, 17), kBg);
    for (int x : {48, 154, 390, 496}) {
        EXPECT_EQ(at(x - 1, 27), 0xFF3A3A3Au) << x;
        EXPECT_EQ(at(x + 96, 100), 0xFF3A3A3Au) << x;
        EXPECT_NE(at(x, 28), 0xFF3A3A3Au) << x;
        EXPECT_EQ(at(x - 2, 27), kBg) << x;
    }
    // Key help icons: the pad's plus, the cross's 2 x 2 pen, the ring.
    EXPECT_EQ(at(21, 156), 0xFFD7DCE6u);
    EXPECT_EQ(at(14, 163), 0xFFD7DCE6u);
    EXPECT_EQ(at(14, 156), kBg);
    EXPECT_EQ(at(119, 157), 0xFF5FA8FFu);
    EXPECT_EQ(at(130, 157), 0xFF5FA8FFu);
    EXPECT_EQ(at(125, 163), 0xFF5FA8FFu);
    EXPECT_EQ(at(225, 155), 0xFFFF6B6Bu);
    EXPECT_EQ(at(225, 163), kBg);
    EXPECT_EQ(at(225, 154), kBg);
}

namespace {

// The drive of the XA test disc through its ports, time moved by the device
// scheduler with every CD interrupt acknowledged as it is raised.
constexpr uint32_t kCdStatus = 0x1F801800, kCdCmd = 0x1F801801, kCdParam = 0x1F801802, kCdReg3 = 0x1F801803;
constexpr uint64_t kSectorPeriod = 451584, kFrameCycles = 564480;

uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

int cd_ack()
{
    cdrom_write(kCdStatus, 1);
    const int n = cdrom_read(kCdReg3) & 7;
    cdrom_write(kCdStatus, 0);
    while (cdrom_read(kCdStatus) & 0x20) cdrom_read(kCdCmd);
    i_stat &= ~4u;
    cdrom_write(kCdStatus, 1);
    cdrom_write(kCdReg3, 0x07);
    cdrom_write(kCdStatus, 0);
    return n;
}

// Moves time by `cycles`; with `stop` set, returns at the first interrupt.
int cd_advance(uint64_t cycles, bool stop = false)
{
    const uint64_t end = psx_cycle_count + cycles;
    for (;;) {
        if (i_stat & 4u) {
            const int n = cd_ack();
            if (stop) return n;
            continue;
        }
        if (psx_cycle_count >= end) return 0;
        const uint64_t dl = psx_next_service_cycle;
        uint64_t n = dl > psx_cycle_count ? dl - psx_cycle_count : 1;
        if (n > end - psx_cycle_count) n = end - psx_cycle_count;
        psx_book_cycles(static_cast<uint32_t>(n));
    }
}

int cd_command(uint8_t cmd, std::vector<uint8_t> params = {})
{
    cdrom_write(kCdStatus, 0);
    for (uint8_t p : params) cdrom_write(kCdParam, p);
    cdrom_write(kCdCmd, cmd);
    return cd_advance(80000000, true);
}

int32_t xa_lba()
{
    FILE *f = std::fopen(KV_XA_FIXTURE_DIR "/xa_layout.txt", "r");
    char key[32] = {};
    int v = -1;
    if (f) {
        if (std::fscanf(f, "%31s %d", key, &v) != 2) v = -1;
        std::fclose(f);
    }
    return std::string(key) == "xa_lba" ? v : -1;
}

}  // namespace

// With interval 15 and movie interval 4, captures come every 4 frames while
// an XA stream plays and every 15 once it stops. The stream is a ReadS of
// the test disc's XA file (tools/mkdisc with Form 2 audio sectors).
TEST_F(Rewind, XaStreamCapturesEveryFourFrames)
{
    boot_and_configure(15, 50);
    ASSERT_EQ(psx_rewind_interval(), 15u);
    ASSERT_EQ(psx_rewind_fmv_interval(), 4u);
    cdrom_disc_roster_set(nullptr, 0, 0);
    cdrom_init(KV_XA_FIXTURE_DIR "/xa.cue");
    ASSERT_EQ(cd_command(0x0A), 3);  // Init
    ASSERT_EQ(cd_advance(80000000, true), 2);
    const int32_t a = xa_lba() + 150;
    ASSERT_GT(a, 150);
    ASSERT_EQ(cd_command(0x0D, {0x01, 0x01}), 3);  // Setfilter file 1, channel 1
    ASSERT_EQ(cd_command(0x0E, {0x48}), 3);        // Setmode: XA-ADPCM, filter
    ASSERT_EQ(cd_command(0x02, {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)}), 3);
    ASSERT_EQ(cd_command(0x1B), 3);  // ReadS
    cd_advance(kSectorPeriod * 4);
    ASSERT_EQ(cdrom_xa_stream_active(), 1);

    uint32_t n = 0;
    while (n < 20) {
        cd_advance(kFrameCycles);
        ASSERT_EQ(cdrom_xa_stream_active(), 1) << n;
        ASSERT_EQ(frame(++n), 0u);
    }
    ASSERT_EQ(cd_command(0x09), 3);  // Pause ends the stream
    cd_advance(kFrameCycles);
    EXPECT_EQ(cdrom_xa_stream_active(), 0);
    while (n < 50) ASSERT_EQ(frame(++n), 0u);

    std::vector<uint32_t> ticks;
    for (int i = 0; i < psx_rewind_snap_count(); ++i) ticks.push_back(psx_rewind_entry_tick(i));
    EXPECT_EQ(ticks, (std::vector<uint32_t>{1, 5, 9, 13, 17, 32, 47}));
}
