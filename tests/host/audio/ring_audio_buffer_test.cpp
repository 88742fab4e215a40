// The ring audio buffer: initialisation, prefill, fades, underruns,
// overflow, the rate controller and the resampler's accuracy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "host/ring_audio_buffer.h"

namespace {

RabConfig defaults() {
    RabConfig c;
    rab_config_defaults(&c);
    return c;
}

// The configuration the frontend uses: 44,100 Hz in, device rate out.
RabConfig system_config(double out_rate, double target_ms = 180.0) {
    RabConfig c = defaults();
    c.input_rate = 44100.0;
    c.output_rate = out_rate;
    c.target_latency_ms = target_ms;
    return c;
}

struct Ring {
    RabState st{};
    explicit Ring(const RabConfig &c) { EXPECT_EQ(rab_init(&st, &c), 0); }
    ~Ring() { rab_free(&st); }
};

std::vector<int16_t> constant(int frames, int16_t l, int16_t r) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        v[2 * i] = l;
        v[2 * i + 1] = r;
    }
    return v;
}

TEST(RingAudioBuffer, InitValidatesInOrderAndWritesNothingOnRefusal) {
    struct Case {
        const char *what;
        void (*edit)(RabConfig &);
        int code;
    };
    const Case cases[] = {
        {"defaults", [](RabConfig &) {}, 0},
        {"mono", [](RabConfig &c) { c.channels = 1; }, 0},
        {"three channels", [](RabConfig &c) { c.channels = 3; }, 2},
        {"no channels", [](RabConfig &c) { c.channels = 0; }, 2},
        {"odd taps", [](RabConfig &c) { c.taps = 33; }, 3},
        {"two taps", [](RabConfig &c) { c.taps = 2; }, 3},
        {"four taps", [](RabConfig &c) { c.taps = 4; }, 0},
        {"15 phases", [](RabConfig &c) { c.phases = 15; }, 4},
        {"16 phases", [](RabConfig &c) { c.phases = 16; }, 0},
        {"zero input rate", [](RabConfig &c) { c.input_rate = 0.0; }, 5},
        {"negative output rate", [](RabConfig &c) { c.output_rate = -44100.0; }, 5},
        {"NaN rate", [](RabConfig &c) { c.output_rate = std::nan(""); }, 5},
        // The first failing check decides.
        {"channels before taps", [](RabConfig &c) { c.channels = 5; c.taps = 3; }, 2},
        {"taps before phases", [](RabConfig &c) { c.taps = 7; c.phases = 1; }, 3},
        {"phases before rates", [](RabConfig &c) { c.phases = 1; c.input_rate = 0; }, 4},
    };
    for (const Case &k : cases) {
        RabConfig c = defaults();
        k.edit(c);
        RabState st;
        std::memset(&st, 0xA5, sizeof st);
        const int rc = rab_init(&st, &c);
        EXPECT_EQ(rc, k.code) << k.what;
        if (rc == 0) {
            rab_free(&st);
            EXPECT_EQ(st.table, nullptr);
            EXPECT_EQ(st.ring, nullptr);
        } else {
            RabState untouched;
            std::memset(&untouched, 0xA5, sizeof untouched);
            EXPECT_EQ(std::memcmp(&st, &untouched, sizeof st), 0) << k.what;
        }
    }
    RabConfig c = defaults();
    RabState st;
    EXPECT_EQ(rab_init(nullptr, &c), 1);
    EXPECT_EQ(rab_init(&st, nullptr), 1);
    rab_free(nullptr);  // ignored
}

TEST(RingAudioBuffer, SizesTheRingAndBuildsUnitGainRows) {
    struct Case {
        double in, out, target;
        uint64_t capacity;
    };
    // capacity = trunc(max(target + 40, 280) ms of input) + taps + 2
    const Case cases[] = {
        {44100, 48000, 180, 12348 + 34},
        {44100, 44100, 30, 12348 + 34},
        {44100, 32000, 300, 14994 + 34},
        {48000, 48000, 500, 25920 + 34},
    };
    for (const Case &k : cases) {
        RabConfig c = defaults();
        c.input_rate = k.in;
        c.output_rate = k.out;
        c.target_latency_ms = k.target;
        Ring r(c);
        EXPECT_EQ(r.st.capacity, k.capacity);
        EXPECT_EQ(r.st.half, 16);
        EXPECT_EQ(r.st.read_pos, 15.0);
        EXPECT_EQ(r.st.step, k.in / k.out);
        for (int p = 0; p < c.phases; p += 37) {
            double sum = 0;
            for (int t = 0; t < c.taps; ++t) sum += r.st.table[p * c.taps + t];
            EXPECT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
        }
        // Phase 0 puts its largest tap on the sample itself (tap half - 1).
        for (int t = 0; t < c.taps; ++t) {
            if (t != 15) {
                EXPECT_LT(r.st.table[t], r.st.table[15]);
            }
        }
        for (size_t i = 0; i < r.st.capacity * 2; i += 997) EXPECT_EQ(r.st.ring[i], 0.0f);
    }
}

TEST(RingAudioBuffer, PullBeforePushIsSilentAndCountsNoUnderruns) {
    Ring r(system_config(48000));
    std::vector<int16_t> out(2048, 0x55);
    EXPECT_EQ(rab_pull(&r.st, out.data(), 1024), 1024);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    RabStats s;
    rab_get_stats(&r.st, &s);
    EXPECT_EQ(s.frames_pulled, 1024u);
    EXPECT_EQ(s.underrun_frames, 0u);
    EXPECT_EQ(r.st.started, 0);
    EXPECT_EQ(rab_fill_ms(&r.st), 0.0);
}

TEST(RingAudioBuffer, PrefillFadeInUnderrunFadeOutAndRecovery) {
    RabConfig c = defaults();  // 48 kHz both ways: 3 ms = 144 frames
    Ring r(c);
    // The reader starts at frame 15, so 8,640 + 15 frames make 180 ms.
    auto one_short = constant(8654, 16384, -8192);
    rab_push(&r.st, one_short.data(), 8654);
    int16_t o[2];
    rab_pull(&r.st, o, 1);
    EXPECT_EQ(r.st.started, 0) << "179.98 ms is not the target yet";
    EXPECT_EQ(o[0], 0);
    auto one = constant(1, 16384, -8192);
    rab_push(&r.st, one.data(), 1);

    std::vector<int16_t> out(2 * 400);
    rab_pull(&r.st, out.data(), 400);
    EXPECT_EQ(r.st.started, 1);
    // Fade in: linear over 144 frames, then the full sample.
    EXPECT_NEAR(out[0], 16384.0 / 144, 1.0);
    for (int i = 1; i < 143; ++i) {
        EXPECT_GT(out[2 * i], out[2 * i - 2]) << i;
        EXPECT_NEAR(out[2 * i], 16384.0 * (i + 1) / 144, 2.0) << i;
    }
    for (int i = 145; i < 400; ++i) {
        EXPECT_EQ(out[2 * i], 16384) << i;
        EXPECT_EQ(out[2 * i + 1], -8192) << i;
    }

    // Drain one frame at a time until the first underrun.
    uint64_t pulls = 0;
    while (r.st.underrun_frames == 0 && pulls < 20000) {
        rab_pull(&r.st, o, 1);
        ++pulls;
    }
    ASSERT_EQ(r.st.underrun_frames, 1u);
    EXPECT_NEAR(o[0], 16384.0 * 143 / 144, 2.0) << "fading from the held sample";
    EXPECT_NEAR(o[1], -8192.0 * 143 / 144, 2.0);
    std::vector<int16_t> tail(2 * 300);
    rab_pull(&r.st, tail.data(), 300);
    EXPECT_EQ(r.st.underrun_frames, 301u) << "one per frame pulled while empty";
    for (int i = 0; i < 142; ++i) EXPECT_GT(tail[2 * i], 0) << i;
    for (int i = 143; i < 300; ++i) EXPECT_EQ(tail[2 * i], 0) << i;

    // Data returns: no second prefill, it fades straight back in.
    auto more = constant(600, 1000, 1000);
    rab_push(&r.st, more.data(), 600);
    std::vector<int16_t> back(2 * 300);
    rab_pull(&r.st, back.data(), 300);
    EXPECT_EQ(r.st.underrun_frames, 301u);
    EXPECT_GT(back[0], 0);
    EXPECT_LT(back[0], 120);
    EXPECT_EQ(back[2 * 299], 1000);
}

TEST(RingAudioBuffer, OverflowDropsTheOldestFramesOneByOne) {
    RabConfig c = defaults();
    // One push of many frames must equal the same frames pushed one by one
    // (also with a fractional reader position).
    for (bool fractional : {false, true}) {
        Ring bulk(c), single(c);
        if (fractional) {
            bulk.st.read_pos = single.st.read_pos = 15.375;
        }
        const uint64_t cap = bulk.st.capacity;
        const int n = static_cast<int>(cap) + 14 + 50 + (fractional ? 1 : 0);
        std::vector<int16_t> frames(static_cast<size_t>(n) * 2);
        for (int i = 0; i < n; ++i) {
            frames[2 * i] = static_cast<int16_t>(i * 7);
            frames[2 * i + 1] = static_cast<int16_t>(-i);
        }
        rab_push(&bulk.st, frames.data(), n);
        for (int i = 0; i < n; ++i) rab_push(&single.st, frames.data() + 2 * i, 1);
        EXPECT_EQ(bulk.st.overflow_frames, 50u) << fractional;
        EXPECT_EQ(single.st.overflow_frames, 50u);
        EXPECT_EQ(bulk.st.read_pos, single.st.read_pos);
        EXPECT_EQ(bulk.st.read_pos, (fractional ? 15.375 : 15.0) + 50);
        EXPECT_EQ(bulk.st.write_pos, static_cast<uint64_t>(n));
        EXPECT_LT(static_cast<double>(bulk.st.write_pos) - bulk.st.read_pos, static_cast<double>(cap));
        EXPECT_EQ(std::memcmp(bulk.st.ring, single.st.ring, cap * 2 * sizeof(float)), 0);
        RabStats s;
        rab_get_stats(&bulk.st, &s);
        EXPECT_EQ(s.frames_pushed, static_cast<uint64_t>(n));
        EXPECT_EQ(s.overflow_frames, 50u);
    }
    // Counts of zero or below change nothing.
    Ring r(c);
    int16_t f[2] = {1, 1};
    rab_push(&r.st, f, 0);
    rab_push(&r.st, f, -5);
    EXPECT_EQ(r.st.write_pos, 0u);
    EXPECT_EQ(r.st.frames_pushed, 0u);
    EXPECT_EQ(rab_pull(&r.st, f, 0), 0);
    EXPECT_EQ(r.st.frames_pulled, 0u);
}

// Keeps the fill at a fixed multiple of the target: before each pull of
// `chunk` frames, tops the ring up by what the previous pull consumed.
void run_at_fill(RabState &st, double factor, int chunk, int calls, std::vector<double> *adj) {
    const double want = st.cfg.target_latency_ms * factor * st.cfg.input_rate / 1000.0;
    std::vector<int16_t> in(200000, 100), out(static_cast<size_t>(chunk) * 2);
    for (int i = 0; i < calls; ++i) {
        const double fill = static_cast<double>(st.write_pos) - st.read_pos;
        const int add = static_cast<int>(std::ceil(want - fill));
        if (add > 0) rab_push(&st, in.data(), add);
        rab_pull(&st, out.data(), chunk);
        if (adj) adj->push_back(st.adjust_reported);
    }
}

TEST(RingAudioBuffer, RateControlRampsAtTheSlewLimitAndStopsAtTheCap) {
    // 10 ms pulls: the slew limit lets the correction move 0.0075 per
    // second, 7.5e-5 per pull; the bound is +-0.005.
    for (double factor : {1.5, 0.5}) {
        Ring r(defaults());
        std::vector<double> adj;
        run_at_fill(r.st, factor, 480, 150, &adj);
        const double sign = factor > 1 ? 1.0 : -1.0;
        for (int i = 0; i < 60; ++i) EXPECT_NEAR(adj[i], sign * 7.5e-5 * (i + 1), 1e-12) << i;
        for (int i = 67; i < 150; ++i) EXPECT_EQ(adj[i], sign * 0.005) << i;
        EXPECT_DOUBLE_EQ(r.st.step, 1.0 + sign * 0.005);
        RabStats s;
        rab_get_stats(&r.st, &s);
        EXPECT_EQ(s.adjustment, sign * 0.005);
        EXPECT_NEAR(s.fill_ms, 180.0 * factor, 0.2);
        EXPECT_EQ(s.underrun_frames, 0u);
    }
}

TEST(RingAudioBuffer, IntegralTermIsBoundedAndDoesNotWindUp) {
    // Integral alone: it integrates up to the bound and stays there.
    RabConfig c = defaults();
    c.kp = 0.0;
    c.ki = 0.05;
    Ring r(c);
    run_at_fill(r.st, 1.5, 480, 2000, nullptr);
    EXPECT_EQ(r.st.integral, 0.005);
    EXPECT_EQ(r.st.adjust, 0.005);
    // With the proportional part already past the bound the integral does
    // not integrate the same way (anti-wind-up).
    c.kp = 2.0;
    Ring w(c);
    run_at_fill(w.st, 1.5, 480, 2000, nullptr);
    EXPECT_EQ(w.st.integral, 0.0);
    EXPECT_EQ(w.st.adjust, 0.005);
}

TEST(RingAudioBuffer, EqualRatesInsideTheDeadBandStepExactlyOne) {
    Ring r(defaults());
    std::vector<double> adj;
    run_at_fill(r.st, 1.0, 16, 5000, &adj);  // fill within 16 frames of the target
    for (double a : adj) ASSERT_EQ(a, 0.0);
    EXPECT_EQ(r.st.step, 1.0);
    EXPECT_EQ(r.st.cfg.input_rate / r.st.cfg.output_rate, 1.0);
}

// A 1 kHz tone resampled 44.1 -> 48 kHz with the fill held inside the dead
// band keeps its frequency within 0.1 Hz. Distortion bound, from the filter:
// - the phase is truncated to 1/512 of an input frame, so the sample
//   instant jitters by up to 1/512 (uniform, +-1/1024 about its mean, the
//   mean being a fixed delay): error <= 2*pi*f/fs_in/1024 = 1.39e-4 of the
//   amplitude at the peak, /sqrt(3) = 8.0e-5 RMS;
// - the normalised 32-tap Blackman sinc rows pass 1 kHz with gain
//   1 + (0.5..1.9)e-5 and phase below 4e-6 rad: <= 2e-5;
// - rounding the input and the output to 16 bits: 2 x 0.29 LSB RMS.
// Residual RMS after fitting a sine must stay below the sum of these.
TEST(RingAudioBuffer, ToneAt44100To48000KeepsFrequencyAndShape) {
    Ring r(system_config(48000));
    constexpr double kAmp = 16384.0;
    constexpr double kPi = std::numbers::pi;
    uint64_t n_in = 0;
    auto push = [&](int n) {
        std::vector<int16_t> f(static_cast<size_t>(n) * 2);
        for (int i = 0; i < n; ++i, ++n_in) {
            const auto v = static_cast<int16_t>(std::lrint(kAmp * std::sin(2 * kPi * 1000.0 * n_in / 44100.0)));
            f[2 * i] = f[2 * i + 1] = v;
        }
        rab_push(&r.st, f.data(), n);
    };
    push(7938);  // the reader sits 15 frames in: 180 ms once the first chunk arrives
    std::vector<double> left;
    double owed = 0.0;
    constexpr int kChunk = 32;
    int16_t out[kChunk * 2];
    for (int call = 0; call < 48000 * 3 / kChunk; ++call) {
        owed += kChunk * 44100.0 / 48000.0;
        const int n = static_cast<int>(owed);
        owed -= n;
        push(n);
        rab_pull(&r.st, out, kChunk);
        ASSERT_EQ(r.st.adjust_reported, 0.0) << "fill left the dead band at call " << call;
        for (int i = 0; i < kChunk; ++i) {
            ASSERT_EQ(out[2 * i], out[2 * i + 1]);
            left.push_back(out[2 * i]);
        }
    }
    RabStats s;
    rab_get_stats(&r.st, &s);
    EXPECT_EQ(s.underrun_frames, 0u);
    EXPECT_EQ(s.overflow_frames, 0u);
    EXPECT_NEAR(s.fill_ms, 180.0, 1.0);

    // Skip the fade-in; measure over two seconds.
    const std::vector<double> y(left.begin() + 4800, left.begin() + 4800 + 96000);
    // Frequency from the first and last rising zero crossings.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < y.size(); ++i) {
        if (y[i - 1] < 0 && y[i] >= 0) {
            const double t = (i - 1) + (-y[i - 1]) / (y[i] - y[i - 1]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    const double freq = (crossings - 1) / ((last - first) / 48000.0);
    EXPECT_NEAR(freq, 1000.0, 0.1);

    // Least-squares fit of a*cos + b*sin + c at that frequency.
    double m[3][4] = {};
    for (size_t i = 0; i < y.size(); ++i) {
        const double w = 2 * kPi * freq * i / 48000.0;
        const double v[3] = {std::cos(w), std::sin(w), 1.0};
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) m[a][b] += v[a] * v[b];
            m[a][3] += v[a] * y[i];
        }
    }
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q)
            if (q != p) {
                const double f = m[q][p] / m[p][p];
                for (int k = 0; k < 4; ++k) m[q][k] -= f * m[p][k];
            }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c0 = m[2][3] / m[2][2];
    double sq = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        const double w = 2 * kPi * freq * i / 48000.0;
        const double e = y[i] - (a * std::cos(w) + b * std::sin(w) + c0);
        sq += e * e;
    }
    const double amp = std::hypot(a, b);
    const double rms = std::sqrt(sq / y.size());
    const double bound = kAmp * (2 * kPi * 1000.0 / 44100.0 / 1024.0 / std::sqrt(3.0) + 2e-5) + 2 * 0.29;
    EXPECT_NEAR(amp, kAmp, kAmp * 1e-4);
    EXPECT_LT(rms, bound) << "residual " << rms << " of amplitude " << amp;
}

TEST(RingAudioBuffer, OutputClampsAndMonoLeavesNoRightChannel) {
    // A full-scale square wave rings past full scale through the sinc.
    Ring r(defaults());
    std::vector<int16_t> sq(2 * 9000);
    for (int i = 0; i < 9000; ++i) sq[2 * i] = sq[2 * i + 1] = (i / 20) % 2 ? -32768 : 32767;
    rab_push(&r.st, sq.data(), 9000);
    std::vector<int16_t> out(2 * 600);
    rab_pull(&r.st, out.data(), 600);
    int hi = 0, lo = 0;
    for (int i = 200; i < 600; ++i) {
        hi += out[2 * i] == 32767;
        lo += out[2 * i] == -32768;
    }
    EXPECT_GT(hi, 20);
    EXPECT_GT(lo, 20);

    RabConfig c = defaults();
    c.channels = 1;
    Ring m(c);
    std::vector<int16_t> mono(9000, 1234);
    rab_push(&m.st, mono.data(), 9000);
    std::vector<int16_t> mout(601, 0x7777);
    rab_pull(&m.st, mout.data(), 600);
    EXPECT_EQ(mout[599], 1234);
    EXPECT_EQ(mout[600], 0x7777) << "mono writes one sample per frame";
    EXPECT_EQ(m.st.last_r, 0.0f);
}

}  // namespace
