// XA-ADPCM sectors met by a read stream and CD-DA tracks started by Play,
// played by the CD-ROM controller into the SPU's CD input. The drive is
// driven through its ports with time moved by the real device scheduler;
// the SPU is left disabled so that every pushed frame stays in its CD input
// ring, where the test reads it back through the CD input snapshot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/interrupts.h"
#include "machine/psx_cycles.h"
#include "disc/cdrom.h"
#include "audio/spu.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kStatus = 0x1F801800, kCmd = 0x1F801801, kParam = 0x1F801802, kReg3 = 0x1F801803;
constexpr uint64_t kP = 451584, kPresent = 5000;
constexpr int kSectorFrames = 588;
constexpr uint64_t kXaWindow = kP * (2 + 32) + kP / 2;  // ReadS to past the 33rd sector of XA.STR

// Disc layout as tools/mkdisc lays it out (see the cue sheet it writes).
constexpr int32_t kTrack2Start = 206;       // 00:02:56
constexpr int kTrack2Sectors = 40;
constexpr int kTrack3Pregap = 150;
constexpr int kTrack3Sectors = 8;

std::string fixture(const char* name) { return (fs::path(XA_PLAY_FIXTURE_DIR) / name).string(); }

std::vector<int16_t> read_pcm(const char* name) {
    std::ifstream in(fixture(name), std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> v(b.size() / 2);
    std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}

int32_t xa_lba() {
    std::ifstream in(fixture("xa_layout.txt"));
    std::string key;
    int32_t v = -1;
    in >> key >> v;
    return key == "xa_lba" ? v : -1;
}

uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// Frames waiting in the SPU's CD input, oldest first, interleaved L/R.
std::vector<int16_t> cd_input() {
    std::vector<uint8_t> snap(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(snap.data());
    std::vector<int16_t> f((snap.size() - 4) / 2);
    std::memcpy(f.data(), snap.data() + 4, f.size() * 2);
    return f;
}

// Frequency of one side (0 left, 1 right) of 44,100 Hz frames from its sign changes.
double frequency(const std::vector<int16_t>& f, int side) {
    const size_t n = f.size() / 2;
    int changes = 0;
    for (size_t i = 1; i < n; ++i) changes += (f[2 * (i - 1) + side] < 0) != (f[2 * i + side] < 0);
    return changes / 2.0 / (static_cast<double>(n) / 44100.0);
}

int count_trace(char kind, uint32_t* first_value = nullptr) {
    const CdromTraceEntry* t = nullptr;
    const uint64_t seq = cdrom_debug_get_trace(&t);
    int n = 0;
    for (uint64_t i = seq > CDROM_TRACE_RING ? seq - CDROM_TRACE_RING : 0; t && i < seq; ++i) {
        const CdromTraceEntry& e = t[i % CDROM_TRACE_RING];
        if (e.kind != static_cast<uint8_t>(kind)) continue;
        if (n == 0 && first_value) *first_value = e.value;
        ++n;
    }
    return n;
}

struct Irq {
    uint8_t n = 0;
    std::vector<uint8_t> bytes;
    uint64_t cycle = 0;
};

class XaPlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_sched_set_test_device(nullptr);
        psx_cycles_reset_for_boot();
        interrupts_init();
        i_stat = 0;
        cdrom_disc_roster_set(nullptr, 0, 0);
        g_game_divisor = 1;
        spu_init();  // disabled: CD frames stay queued
        cdrom_init(fixture("xa.cue").c_str());
        set_volume(0x80, 0x00, 0x00, 0x80);  // the latches survive a reset
        ASSERT_EQ(command(0x0A).n, 3);  // Init
        ASSERT_EQ(wait_irq().n, 2);
    }

    void send(uint8_t cmd, std::vector<uint8_t> params = {}) {
        cdrom_write(kStatus, 0);
        for (uint8_t p : params) cdrom_write(kParam, p);
        cdrom_write(kCmd, cmd);
    }

    Irq take() {
        Irq r;
        r.cycle = psx_cycle_count;
        cdrom_write(kStatus, 1);
        r.n = cdrom_read(kReg3) & 7;
        cdrom_write(kStatus, 0);
        while (cdrom_read(kStatus) & 0x20) r.bytes.push_back(static_cast<uint8_t>(cdrom_read(kCmd)));
        i_stat &= ~4u;
        cdrom_write(kStatus, 1);
        cdrom_write(kReg3, 0x07);
        cdrom_write(kStatus, 0);
        return r;
    }

    // Moves time deadline by deadline for `cycles`, taking (and
    // acknowledging) every interrupt at the cycle it is raised. With
    // stop_on set, returns once an interrupt of that number (0xFF: any) came.
    std::vector<Irq> run(uint64_t cycles, uint8_t stop_on = 0) {
        const uint64_t end = psx_cycle_count + cycles;
        std::vector<Irq> got;
        while (true) {
            if (i_stat & 4u) {
                got.push_back(take());
                if (stop_on && (stop_on == 0xFF || got.back().n == stop_on)) break;
                continue;
            }
            if (psx_cycle_count >= end) break;
            const uint64_t dl = psx_next_service_cycle;
            uint64_t n = dl > psx_cycle_count ? dl - psx_cycle_count : 1;
            if (n > end - psx_cycle_count) n = end - psx_cycle_count;
            psx_book_cycles(static_cast<uint32_t>(n));
        }
        return got;
    }

    Irq wait_irq() {
        auto v = run(80000000, 0xFF);
        return v.empty() ? Irq{} : v.front();
    }

    Irq command(uint8_t cmd, std::vector<uint8_t> params = {}) {
        send(cmd, std::move(params));
        return wait_irq();
    }

    void set_volume(uint8_t ll, uint8_t lr, uint8_t rl, uint8_t rr) {
        cdrom_write(kStatus, 2);
        cdrom_write(kParam, ll);
        cdrom_write(kReg3, lr);
        cdrom_write(kStatus, 3);
        cdrom_write(kCmd, rr);
        cdrom_write(kParam, rl);
        cdrom_write(kReg3, 0x20);  // apply
        cdrom_write(kStatus, 0);
    }
};

// ---- CD audio ----------------------------------------------------------------

// Mode 0x86: double speed (ignored by CD audio), reports, auto-pause.
TEST_F(XaPlayTest, PlayReportsEveryTenthFrameAndAutoPausesAtTrackEnd) {
    const std::vector<int16_t> pcm = read_pcm("track2.pcm");
    ASSERT_EQ(pcm.size(), static_cast<size_t>(2 * kSectorFrames * kTrack2Sectors));
    auto peak = [&](int s) {
        int p = 0;
        for (int i = 0; i < kSectorFrames; ++i) p = std::max(p, std::abs(static_cast<int>(pcm[2 * (s * 588 + i)])));
        return std::min(p, 0x7FFF);
    };

    ASSERT_EQ(command(0x0E, {0x86}).n, 3);
    const uint64_t t0 = psx_cycle_count;
    Irq play = command(0x03, {0x02});
    ASSERT_EQ(play.n, 3);
    EXPECT_EQ(play.bytes, std::vector<uint8_t>{0x82});

    const std::vector<Irq> got = run(kP * (kTrack2Sectors + 4));
    // Sector s of track 2 is LBA 206 + s, absolute frame 356 + s: reports at
    // frame numbers 60, 70, 0, 10, 20 (sectors 4, 14, 19, 29, 39). Odd tenths
    // give the time in the track with bit 7 in the seconds byte.
    struct Rep {
        int sector;
        uint8_t m, s, f;
    };
    const Rep reps[] = {{4, 0x00, 0x04, 0x60},
                        {14, 0x00, 0x80, 0x14},
                        {19, 0x00, 0x05, 0x00},
                        {29, 0x00, 0x80, 0x29},
                        {39, 0x00, 0x05, 0x20}};
    ASSERT_EQ(got.size(), 6u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(reps[i].sector);
        const int pk = peak(reps[i].sector);
        EXPECT_EQ(got[i].n, 1);
        EXPECT_EQ(got[i].bytes, (std::vector<uint8_t>{0x82, 0x02, 0x01, reps[i].m, reps[i].s, reps[i].f,
                                                       static_cast<uint8_t>(pk), static_cast<uint8_t>(pk >> 8)}));
        EXPECT_EQ(got[i].cycle, t0 + kP * (reps[i].sector + 1) + kPresent);
    }
    EXPECT_EQ(peak(39), 0x7FFF);  // a full-scale negative sample is capped
    // The end came while the last report was posted: INT4 follows its
    // acknowledge, with the play bit cleared.
    EXPECT_EQ(got[5].n, 4);
    EXPECT_EQ(got[5].bytes, std::vector<uint8_t>{0x02});
    EXPECT_GE(got[5].cycle, got[4].cycle + kPresent);
    EXPECT_LE(got[5].cycle, got[4].cycle + kPresent + 16);

    EXPECT_EQ(cd_input(), pcm);
    EXPECT_EQ(command(0x01).bytes, std::vector<uint8_t>{0x02});
}

TEST_F(XaPlayTest, PlayRunsIntoTheNextAudioTrackAndEndsAtTheLeadOut) {
    std::vector<int16_t> expect = read_pcm("track2.pcm");
    expect.resize(expect.size() + 2 * kSectorFrames * kTrack3Pregap, 0);
    const std::vector<int16_t> t3 = read_pcm("track3.pcm");
    expect.insert(expect.end(), t3.begin(), t3.end());

    const uint64_t t0 = psx_cycle_count;
    ASSERT_EQ(command(0x03, {0x02}).n, 3);
    const int sectors = kTrack2Sectors + kTrack3Pregap + kTrack3Sectors;
    const std::vector<Irq> got = run(kP * (sectors + 4));
    ASSERT_EQ(got.size(), 1u);  // no reports without mode bit 0x04
    EXPECT_EQ(got[0].n, 4);
    EXPECT_EQ(got[0].bytes, std::vector<uint8_t>{0x02});
    EXPECT_EQ(got[0].cycle, t0 + kP * sectors + kPresent);
    EXPECT_EQ(cd_input(), expect);
}

TEST_F(XaPlayTest, MuteGivesSilenceAndTheVolumeMatrixMixesSides) {
    const std::vector<int16_t> t3 = read_pcm("track3.pcm");
    ASSERT_EQ(command(0x0E, {0x02}).n, 3);
    ASSERT_EQ(command(0x0B).n, 3);  // Mute
    ASSERT_EQ(command(0x03, {0x03}).n, 3);
    auto got = run(kP * (kTrack3Sectors + 2));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].n, 4);
    EXPECT_EQ(cd_input(), std::vector<int16_t>(t3.size(), 0));

    ASSERT_EQ(command(0x0C).n, 3);  // Demute
    set_volume(0x00, 0x80, 0x80, 0x00);  // left and right swapped
    ASSERT_EQ(command(0x03, {0x03}).n, 3);
    got = run(kP * (kTrack3Sectors + 2));
    ASSERT_EQ(got.size(), 1u);
    std::vector<int16_t> swapped(t3.size());
    for (size_t i = 0; i < t3.size(); i += 2) {
        swapped[i] = t3[i + 1];
        swapped[i + 1] = t3[i];
    }
    EXPECT_EQ(cd_input(), swapped);
}

// ---- XA-ADPCM --------------------------------------------------------------------

struct XaCase {
    uint8_t channel;
    uint8_t mode;
    uint8_t coding;
    int frames_per_sector;
    double freq_l, freq_r;
};

// Each channel of XA.STR in its own format, selected by the filter. The
// pushed frames equal the encoder's reconstruction resampled to 44,100 Hz,
// and the tone keeps its frequency. Channel 0's last sector has the
// end-of-file bit: INT4, and with auto-pause the stream stops there.
TEST_F(XaPlayTest, EveryFormatPlaysThroughTheFilterAtItsRate) {
    const XaCase cases[] = {{0, 0x4A, 0x01, 2352, 1000, 1500},
                            {1, 0x48, 0x00, 4704, 700, 700},
                            {2, 0x48, 0x05, 4704, 500, 800},
                            {3, 0x48, 0x04, 9408, 300, 300}};
    const int32_t lba = xa_lba();
    ASSERT_GT(lba, 0);
    const int32_t a = lba + 150;
    for (const XaCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.channel));
        SetUp();
        ASSERT_EQ(command(0x0D, {0x01, c.channel}).n, 3);
        ASSERT_EQ(command(0x0E, {c.mode}).n, 3);
        ASSERT_EQ(command(0x02, {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)}).n, 3);
        const uint64_t t0 = psx_cycle_count;
        ASSERT_EQ(command(0x1B).n, 3);  // ReadS
        // Sector i of XA.STR comes 2 + i periods after ReadS; stop before the
        // data sectors that follow the file.
        const std::vector<Irq> got = run(kXaWindow);

        const std::vector<int16_t> expect = read_pcm(("xa_expect_" + std::to_string(c.channel) + ".pcm").c_str());
        const std::vector<int16_t> frames = cd_input();
        EXPECT_EQ(frames.size(), static_cast<size_t>(2 * 8 * c.frames_per_sector));
        EXPECT_TRUE(frames == expect);
        EXPECT_NEAR(frequency(frames, 0), c.freq_l, c.freq_l * 0.01);
        EXPECT_NEAR(frequency(frames, 1), c.freq_r, c.freq_r * 0.01);

        uint32_t first = 0;
        EXPECT_EQ(count_trace('A', &first), 8);
        EXPECT_EQ(first, 1u << 24 | c.channel << 16 | c.coding << 8 | ((c.frames_per_sector >> 5) & 0xFF));
        if (c.channel == 0) {
            // Sector 28 is channel 0's last; the drive stops reading there.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].n, 4);
            EXPECT_EQ(got[0].bytes, std::vector<uint8_t>{0x22});
            EXPECT_EQ(got[0].cycle, t0 + kP * (2 + 28) + kPresent);
            EXPECT_EQ(count_trace('a'), 21);
            CdromDebugSnapshot snap{};
            EXPECT_EQ(cdrom_debug_snapshot(&snap)->reading, 0);
        } else {
            EXPECT_TRUE(got.empty());  // audio sectors are not data
            EXPECT_EQ(count_trace('a'), 25);
        }
    }
}

// Sectors of another channel, and the 8-bit sector of channel 5, push
// nothing; with the filter on they are not data either.
TEST_F(XaPlayTest, FilteredAndUnsupportedSectorsPushNothing) {
    const struct {
        uint8_t channel;
        int filtered, unsupported;
    } cases[] = {{7, 33, 0}, {5, 32, 1}};
    const int32_t a = xa_lba() + 150;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.channel));
        SetUp();
        ASSERT_EQ(command(0x0D, {0x01, c.channel}).n, 3);
        ASSERT_EQ(command(0x0E, {0x48}).n, 3);
        ASSERT_EQ(command(0x02, {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)}).n, 3);
        ASSERT_EQ(command(0x1B).n, 3);
        EXPECT_TRUE(run(kXaWindow).empty());
        EXPECT_EQ(spu_cd_audio_pending(), 0u);
        EXPECT_EQ(count_trace('a'), c.filtered);
        EXPECT_EQ(count_trace('X'), c.unsupported);
        EXPECT_EQ(count_trace('A'), 0);
        EXPECT_EQ(cdrom_xa_stream_active(), 0);
    }
}

// Muted, XA sectors are not decoded; without the filter they arrive as data.
TEST_F(XaPlayTest, MutedXaSectorsAreReadAsData) {
    const int32_t a = xa_lba() + 150;
    ASSERT_EQ(command(0x0B).n, 3);
    ASSERT_EQ(command(0x0E, {0x40}).n, 3);
    ASSERT_EQ(command(0x02, {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)}).n, 3);
    ASSERT_EQ(command(0x1B).n, 3);
    const std::vector<Irq> got = run(kXaWindow);
    // Channel 0's end-of-file sector (the 29th) is data too and ends it with
    // INT4; without auto-pause the stream goes on.
    ASSERT_EQ(got.size(), 33u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].n, i == 28 ? 4 : 1) << i;
    EXPECT_EQ(spu_cd_audio_pending(), 0u);
    EXPECT_EQ(count_trace('A'), 0);
}

}  // namespace

// An XA stream is audio, not a load: the load query stays 0 while it runs,
// also with instant reads for the game, and its sectors keep real timing.
TEST_F(XaPlayTest, XaStreamIsNotALoadAndKeepsRealTiming) {
    cdrom_set_game_speed(0);
    cdrom_notify_game_started();
    const int32_t a = xa_lba() + 150;
    ASSERT_EQ(command(0x0D, {0x01, 0x01}).n, 3);
    ASSERT_EQ(command(0x0E, {0x48}).n, 3);
    ASSERT_EQ(command(0x02, {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)}).n, 3);
    ASSERT_EQ(command(0x1B).n, 3);  // ReadS
    run(kP * 4);
    EXPECT_EQ(cdrom_xa_stream_active(), 1);
    EXPECT_EQ(cdrom_fmv_stream_pending(), 1);
    EXPECT_EQ(cdrom_data_read_active(), 0);
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    // In four real periods the stream has met one of channel 1's sectors
    // (the file interleaves its channels); instant reads would have taken
    // all eight by now.
    EXPECT_EQ(cd_input().size(), static_cast<size_t>(2 * 4704));
    run(kXaWindow - kP * 4);
    EXPECT_EQ(cd_input().size(), static_cast<size_t>(2 * 8 * 4704));
    ASSERT_EQ(command(0x09).n, 3);  // Pause
    cdrom_set_game_speed(1);
    cdrom_notify_game_started();
}
