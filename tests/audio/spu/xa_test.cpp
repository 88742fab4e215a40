// XA-ADPCM sectors and CD-DA sectors on their way into the SPU's CD input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/xa.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Builds raw 2352-byte sectors in memory, passes them to the XA decoder and the two deliver calls,
// and reads the resulting 44,100 Hz frames back through a snapshot of the SPU's CD input. That
// input is shared state to which every delivery appends, so each test starts with reset() and no
// test moves guest time afterwards. Decoder history lives in the XaStreamState given by the
// caller, which lets consecutive sectors continue one stream. Routing follows the separate
// five-byte header and the XaRouting argument: the same sector bytes give different results when
// only those change.
std::vector<uint8_t> xa_sector(uint8_t coding, uint8_t file = 1, uint8_t channel = 2) {
    std::vector<uint8_t> s(2352, 0);
    s[15] = 2;
    s[16] = s[20] = file;
    s[17] = s[21] = channel;
    s[18] = s[22] = 0x64;  // audio, real time, form 2
    s[19] = s[23] = coding;
    return s;
}

// Test-side XA encoder: filter 0, range 2 (nibble << 10) for every unit.
void xa_encode(std::vector<uint8_t>& sec, bool stereo, const std::vector<int32_t>& l, const std::vector<int32_t>& r) {
    // 18 groups of 8 units with 28 samples take 4032 samples from l in mono, or 2016 from each of
    // l and r in stereo. The vectors must be at least that long; r is not read in mono.
    for (int g = 0; g < 18; ++g) {
        uint8_t* grp = &sec[24 + 128 * g];
        for (int u = 0; u < 8; ++u) grp[4 + u] = 0x02;
        for (int u = 0; u < 8; ++u) {
            for (int k = 0; k < 28; ++k) {
                // In stereo, even units are left and odd units right, and a pair covers the same
                // 28 instants: unit 5 of group 1 starts at r[112 + 56]. In mono the units simply
                // follow each other.
                int32_t x;
                if (stereo)
                    x = (u & 1 ? r : l)[112 * g + 28 * (u >> 1) + k];
                else
                    x = l[224 * g + 28 * u + k];
                // Range 2 leaves steps of 1024, so 6000 becomes nibble 6 and decodes to 6144.
                // Inputs beyond -8192..7168 are clamped.
                int32_t nib = static_cast<int32_t>(std::lround(x / 1024.0));
                nib = nib < -8 ? -8 : (nib > 7 ? 7 : nib);
                uint8_t& b = grp[16 + (u >> 1) + 4 * k];
                // Units 2n and 2n+1 share a byte, the even one in the low nibble. The value is
                // ORed in, so the sector's data area must be zero on entry.
                b |= static_cast<uint8_t>((nib & 15) << ((u & 1) * 4));
            }
        }
    }
}

std::vector<int16_t> cd_pending_frames() {
    // The snapshot is four leading bytes followed by interleaved 16-bit left/right samples. Its
    // size depends on what is queued, so nothing may be pushed between these two calls.
    std::vector<uint8_t> snap(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(snap.data());
    std::vector<int16_t> f((snap.size() - 4) / 2);
    std::memcpy(f.data(), snap.data() + 4, f.size() * 2);
    return f;
}

// Mode 0x40 turns XA on; the routing cases below add 0x08 to it for the filter. Then come the mute
// flag, the file and channel to match, and the volume matrix, where 0x80 is unity.
const XaRouting kRoute = {0x40, 0, 1, 2, {0x80, 0, 0, 0x80}};

}  // namespace

TEST(Xa, StereoSectorDecodesToHandComputedFrames) {
    reset();
    auto sec = xa_sector(0x01);
    uint8_t* grp = &sec[24];
    grp[4] = 0x00;  // unit 0 (left): filter 0, range 0 -> nibble << 12
    grp[5] = 0x10;  // unit 1 (right): filter 1, range 0
    // Both units start with nibble 1. From the next sample on only the left one keeps it, so the
    // right side shows nothing but the decay of filter 1.
    grp[16] = 0x11;
    for (int k = 1; k < 28; ++k) grp[16 + 4 * k] = 0x01;
    XaStreamState st{};
    std::vector<int16_t> dec(2 * XA_MAX_DECODED_FRAMES);
    ASSERT_EQ(xa_decode_sector(sec.data(), 0x01, st, dec.data()), 2016);
    // Right: 4096, then (4096*60+32)>>6 = 3840, then (3840*60+32)>>6 = 3600.
    const int16_t expect[3][2] = {{4096, 4096}, {4096, 3840}, {4096, 3600}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dec[2 * i], expect[i][0]) << i;
        EXPECT_EQ(dec[2 * i + 1], expect[i][1]) << i;
    }

    XaStreamState stream{0, 0xFF, 0xFF, 0xFF, {0, 0}, {0, 0}};
    // Repeats sector bytes 15 to 19: mode, file, channel, submode and coding.
    const uint8_t hdr[5] = {2, 1, 2, 0x64, 0x01};
    ASSERT_EQ(xa_deliver_sector(sec.data(), 100, hdr, kRoute, stream), 2352);
    EXPECT_EQ(stream.active, 1);
    // hist_r[0] is the newest right sample, from which the next sector would be predicted, so it
    // must equal the last of the 2016 decoded frames.
    EXPECT_EQ(stream.hist_r[0], dec[2 * 2015 + 1]);
    const auto out = cd_pending_frames();
    ASSERT_EQ(out.size(), 2u * 2352);
    // Linear resampling: 4096 + (3840 - 4096) * 37800 / 44100, then
    // 3840 + (3600 - 3840) * 31500 / 44100, truncated toward zero.
    EXPECT_EQ(out[0], 4096);
    EXPECT_EQ(out[1], 4096);
    // Truncation applies to the signed step, not to the sum: -256 * 6 / 7 = -219.4 becomes -219,
    // which gives 3877. Truncating the sum would give 3876.
    EXPECT_EQ(out[3], 3877);
    EXPECT_EQ(out[5], 3669);
    EXPECT_EQ(out[2], 4096);
}

TEST(Xa, EveryFormatKeepsFrequencyAndLength) {
    struct Fmt {
        uint8_t coding;
        bool stereo;
        uint32_t rate;
        // Frames per sector after resampling: 2016 stereo or 4032 mono samples, times 7/6 from
        // 37,800 Hz or 7/3 from 18,900 Hz. Mono at 18,900 Hz gives 4032 * 7 / 3 = 9408.
        int frames;
    } fmts[] = {{0x01, true, 37800, 2352}, {0x00, false, 37800, 4704}, {0x05, true, 18900, 4704},
                {0x04, false, 18900, 9408}};
    const uint8_t vol[4] = {0x80, 0, 0, 0x80};
    for (const Fmt& f : fmts) {
        reset();
        const int n = f.stereo ? 2016 : 4032;
        const double hz = 1000.0;
        std::vector<int32_t> l(n), r(n);
        for (int i = 0; i < n; ++i) {
            l[i] = static_cast<int32_t>(6000 * std::sin(2 * M_PI * hz * i / f.rate));
            r[i] = -l[i];
        }
        XaStreamState stream{0, 0xFF, 0xFF, 0xFF, {0, 0}, {0, 0}};
        int total = 0;
        for (int s = 0; s < 2; ++s) {
            auto sec = xa_sector(f.coding);
            xa_encode(sec, f.stereo, l, r);
            const uint8_t hdr[5] = {2, 1, 2, 0x64, f.coding};
            const XaRouting rt = {0x40, 0, 1, 2, {vol[0], vol[1], vol[2], vol[3]}};
            const int got = xa_deliver_sector(sec.data(), 10, hdr, rt, stream);
            EXPECT_EQ(got, f.frames) << int(f.coding);
            total += got;
        }
        const auto out = cd_pending_frames();
        ASSERT_EQ(static_cast<int>(out.size()), 2 * total);
        int crossings = 0;
        // Only the first sector is counted. Both sectors carry the same samples, and 2016 samples
        // at 37,800 Hz hold 53.33 periods, so the phase jumps where the second one begins.
        for (int i = 1; i < f.frames; ++i) crossings += (out[2 * (i - 1)] < 0) != (out[2 * i] < 0);
        const double seconds = f.frames / 44100.0;
        EXPECT_NEAR(crossings, 2 * hz * seconds, 3) << int(f.coding);
        // Exact negation holds because rounding and truncation are symmetric around zero and a
        // peak of 6000 needs only nibbles -6 to 6, clear of the uneven clamp at -8 and 7.
        if (f.stereo) EXPECT_EQ(out[2 * 100], -out[2 * 100 + 1]);
        else EXPECT_EQ(out[2 * 100], out[2 * 100 + 1]);
    }
}

TEST(Xa, RoutingRules) {
    reset();
    auto sec = xa_sector(0x01);
    XaStreamState stream{0, 0xFF, 0xFF, 0xFF, {0, 0}, {0, 0}};
    struct Case {
        const char* name;
        XaRouting rt;
        uint8_t hdr[5];
        int result;
    } cases[] = {
        {"XA off", {0x00, 0, 1, 2, {0x80, 0, 0, 0x80}}, {2, 1, 2, 0x64, 0x01}, XA_REFUSED},
        {"muted", {0x40, 1, 1, 2, {0x80, 0, 0, 0x80}}, {2, 1, 2, 0x64, 0x01}, XA_REFUSED},
        {"not real-time audio", kRoute, {2, 1, 2, 0x24, 0x01}, XA_REFUSED},
        {"mode 1", kRoute, {1, 1, 2, 0x64, 0x01}, XA_REFUSED},
        {"filter mismatch", {0x48, 0, 1, 3, {0x80, 0, 0, 0x80}}, {2, 1, 2, 0x64, 0x01}, XA_FILTERED},
        {"8-bit", kRoute, {2, 1, 2, 0x64, 0x11}, XA_UNSUPPORTED},
        {"reserved rate", kRoute, {2, 1, 2, 0x64, 0x09}, XA_UNSUPPORTED},
        {"filter match", {0x48, 0, 1, 2, {0x80, 0, 0, 0x80}}, {2, 1, 2, 0x64, 0x01}, 2352},
    };
    for (const Case& c : cases) EXPECT_EQ(xa_deliver_sector(sec.data(), 0, c.hdr, c.rt, stream), c.result) << c.name;
    // All cases share one CD input and only the last one is accepted, so a total of one sector's
    // 2352 frames shows that the refused, filtered and unsupported ones pushed nothing.
    EXPECT_EQ(spu_cd_audio_pending(), 2352u);
}

TEST(Cdda, SectorFramesVolumeMuteAndReports) {
    reset();
    std::vector<uint8_t> raw(2352);
    std::vector<int16_t> pcm(2 * 588);
    for (int i = 0; i < 588; ++i) {
        pcm[2 * i] = static_cast<int16_t>(i * 50 - 14000);
        pcm[2 * i + 1] = static_cast<int16_t>(-i * 7);
    }
    std::memcpy(raw.data(), pcm.data(), raw.size());
    const uint8_t unity[4] = {0x80, 0, 0, 0x80}, half[4] = {0x40, 0, 0, 0x40};
    EXPECT_EQ(cdda_deliver_sector(raw.data(), 0, unity), 15350);  // |587*50-14000|
    EXPECT_EQ(cd_pending_frames(), pcm);
    spu_cd_audio_reset();
    cdda_deliver_sector(raw.data(), 0, half);
    auto f = cd_pending_frames();
    EXPECT_EQ(f[0], -7000);
    EXPECT_EQ(f[3], -4);  // -7 * 0x40 >> 7 rounds toward minus infinity
    spu_cd_audio_reset();
    // Mute still queues the sector's full 588 frames, as zeros, so the length of the stream is
    // kept.
    cdda_deliver_sector(raw.data(), 1, unity);
    f = cd_pending_frames();
    EXPECT_EQ(std::count(f.begin(), f.end(), 0), 2 * 588);
    spu_cd_audio_reset();
    // A null sector also queues 588 frames.
    cdda_deliver_sector(nullptr, 0, unity);
    EXPECT_EQ(spu_cd_audio_pending(), 588u);

    uint8_t rep[8];
    // lba 0 -> absolute 00:02:00, frame 0: absolute time.
    ASSERT_EQ(cdda_report_bytes(0x80, 2, 0, 0, 0x1234, rep), 1);
    // Track 2 in BCD, then 0x01, the time, and the peak 0x1234 with its low byte first.
    const uint8_t abs_exp[8] = {0x80, 0x02, 0x01, 0x00, 0x02, 0x00, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(rep, abs_exp, 8), 0);
    // Frame 10 (odd tenth): relative time with bit 7 in the seconds.
    ASSERT_EQ(cdda_report_bytes(0x80, 12, 4510, 10, 7, rep), 1);
    // LBA 4510 is absolute frame 4660, or 01:02:10, whose frame number 10 selects relative time.
    // With the track starting at LBA 10, 4500 frames have passed: 01:00:00, and the seconds byte
    // becomes 0x80.
    const uint8_t rel_exp[8] = {0x80, 0x12, 0x01, 0x01, 0x80, 0x00, 0x07, 0x00};
    EXPECT_EQ(std::memcmp(rep, rel_exp, 8), 0);
    // LBA 1 is absolute 00:02:01; frame 1 is not a multiple of ten, so no report is made.
    EXPECT_EQ(cdda_report_bytes(0x80, 2, 1, 0, 0, rep), 0);
}
