#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_shadow.h"
#include "audio/audio_ring.h"
#include "audio/audio_trace.h"
#include "audio/spu.h"
#include "audio/spu_shadow.h"
#include "machine/interrupts.h"
#include "machine/psx_cycles.h"

namespace {

constexpr uint32_t kWindow = 65536;  // samples per judged window
constexpr double kPi = 3.14159265358979323846;

// Sets PSX_AUDIO_SHADOW (nullptr: unset) and the user's setting, and
// restores the variable afterwards.
struct ShadowEnv {
    explicit ShadowEnv(const char* value, int cfg = 0) {
        if (const char* old = std::getenv("PSX_AUDIO_SHADOW")) saved = std::make_unique<std::string>(old);
        if (value)
            setenv("PSX_AUDIO_SHADOW", value, 1);
        else
            unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(cfg);
    }
    ~ShadowEnv() {
        if (saved)
            setenv("PSX_AUDIO_SHADOW", saved->c_str(), 1);
        else
            unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(0);
    }
    std::unique_ptr<std::string> saved;
};

TEST(SpuShadow, EnvironmentSwitchOverridesTheSetting) {
    struct Case {
        const char* value;
        int cfg;
        bool on;
    };
    const Case cases[] = {
        {"1", 0, true},      {"on", 0, true},    {"On", 0, true},   {"true", 0, true},  {"T", 0, true},
        {"yes", 0, true},    {"Y", 0, true},     {"o", 0, true},    {"0", 1, false},    {"no", 1, false},
        {"false", 1, false}, {"", 1, false},     {"off", 1, true},  {"2", 1, false},    {nullptr, 1, true},
        {nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : std::string("unset"));
        ShadowEnv env(c.value, c.cfg);
        EXPECT_EQ(spu_shadow_enabled(), c.on);
        // Cached: a later change of the variable is seen only after the setting is given again.
        setenv("PSX_AUDIO_SHADOW", c.on ? "0" : "1", 1);
        EXPECT_EQ(spu_shadow_enabled(), c.on);
        spu_shadow_set_enabled(c.cfg);
        EXPECT_EQ(spu_shadow_enabled(), !c.on);
    }
}

// Synthetic envelopes for the verifier: a square wave whose amplitude swings
// slowly, so that the smoothed levels follow the amplitude.
// Two whole periods per window, so both sides have the same mean level.
float amplitude(uint64_t i, double phase = 0) { return float(0.3 + 0.2 * std::sin(2 * kPi * double(i) / 32768.0 + phase)); }
float square(uint64_t i) { return (i / 50) % 2 ? 1.0f : -1.0f; }

struct Feed {
    ShadowVerifier v;
    uint64_t t = 0;
    Feed() { shadow_verifier_init(&v); }
    // One window; the shadow is scale x canonical (times the verifier's gain),
    // optionally in anti-phase amplitude.
    void window(float canon_level, float scale, bool anti = false) {
        for (uint32_t k = 0; k < kWindow; ++k, ++t) {
            const float c = canon_level * amplitude(t) * square(t);
            const float s = canon_level * scale * amplitude(t, anti ? kPi : 0) * square(t) * v.gain;
            shadow_verifier_judge(&v, c, c, s, s);
        }
    }
};

TEST(ShadowVerifier, QuietWindowsAreNeverJudged) {
    Feed f;
    for (int w = 0; w < 3; ++w) f.window(0.003f, 3.0f);  // mean level about 0.001
    EXPECT_FALSE(f.v.active);
    EXPECT_EQ(f.v.good_count, 0u);
    EXPECT_EQ(f.v.ratio_count, 0u);
    EXPECT_EQ(f.v.last_ratio, 0.0f);
}

TEST(ShadowVerifier, CalibratesATwiceAsLoudShadowThenActivates) {
    Feed f;
    for (int w = 0; w < 2; ++w) {
        f.window(1.0f, 2.0f);
        EXPECT_FALSE(f.v.calibrated);
        EXPECT_FALSE(f.v.active);
    }
    f.window(1.0f, 2.0f);
    EXPECT_TRUE(f.v.calibrated);
    EXPECT_NEAR(f.v.gain, 0.5f, 0.01f);
    EXPECT_FALSE(f.v.active);  // calibration windows are not judged
    EXPECT_GT(f.v.last_corr, 0.95f);
    f.window(1.0f, 2.0f);  // now scaled by the gain
    EXPECT_TRUE(f.v.active);
    EXPECT_NEAR(f.v.last_ratio, 1.0f, 0.02f);
}

TEST(ShadowVerifier, ThreeBadWindowsDropTheShadowAndDoubleTheProof) {
    Feed f;
    f.window(1.0f, 1.0f);
    ASSERT_TRUE(f.v.active);
    EXPECT_EQ(f.v.need_good, 1u);
    f.window(1.0f, 1.0f, true);  // envelope in anti-phase: correlation far below 0.5
    f.window(1.0f, 1.0f);        // a good window takes a strike back
    EXPECT_EQ(f.v.strikes, 0u);
    f.window(1.0f, 1.0f, true);
    f.window(1.0f, 1.0f, true);
    EXPECT_TRUE(f.v.active);
    EXPECT_EQ(f.v.strikes, 2u);
    f.window(1.0f, 1.0f, true);
    EXPECT_FALSE(f.v.active);
    EXPECT_EQ(f.v.failures, 1u);
    EXPECT_EQ(f.v.need_good, 2u);
    EXPECT_EQ(f.v.strikes, 0u);
    EXPECT_LT(f.v.last_corr, 0.0f);
    EXPECT_EQ(std::string(f.v.reason).rfind("shadow/canon correlation -", 0), 0u) << f.v.reason;
    EXPECT_NE(std::string(f.v.reason).find(", level ratio 1.00 (driver variant or unsupported feature)"),
              std::string::npos)
        << f.v.reason;

    f.window(1.0f, 1.0f);
    EXPECT_FALSE(f.v.active);  // one good window is no longer enough
    f.window(1.0f, 1.0f, true);
    EXPECT_EQ(f.v.good_count, 0u);  // a bad window while inactive restarts the count
    f.window(1.0f, 1.0f);
    f.window(1.0f, 1.0f);
    EXPECT_TRUE(f.v.active);
    for (int drop = 0; drop < 4; ++drop) {
        for (int w = 0; w < 3; ++w) f.window(1.0f, 1.0f, true);
        for (uint32_t w = 0; w < f.v.need_good; ++w) f.window(1.0f, 1.0f);
        ASSERT_TRUE(f.v.active);
    }
    EXPECT_EQ(f.v.need_good, 16u);  // 2, 4, 8, 16, then it stays
    EXPECT_EQ(f.v.failures, 5u);
}

// A steady level after a short start: past the start both envelopes are
// flat (nothing to correlate) and equal, which is a perfect match; a flat
// shadow against a canonical envelope that moves is not.
TEST(ShadowVerifier, FlatEnvelopesThatAgreeMatch) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    for (uint32_t k = 0; k < kWindow; ++k) {
        const float c = k < 2000 ? float(k) / 4000.0f : 0.5f;
        shadow_verifier_judge(&v, c, c, c, c);
    }
    EXPECT_TRUE(v.active);
    EXPECT_EQ(v.last_corr, 1.0f);
    EXPECT_NEAR(v.last_ratio, 1.0f, 0.01f);

    ShadowVerifier u;
    shadow_verifier_init(&u);
    uint64_t t = 0;
    for (uint32_t k = 0; k < kWindow; ++k, ++t) {
        const float c = amplitude(t) * square(t);
        shadow_verifier_judge(&u, c, c, 0.3f, 0.3f);
    }
    EXPECT_FALSE(u.active);
    EXPECT_LT(u.last_corr, 0.5f);
}

// ---- The shadow on the real SPU ---------------------------------------------

constexpr uint32_t kBase = 0x1F801C00u;
void w(uint32_t off, uint32_t v) { spu_write(kBase + off, v); }
void run(uint32_t samples) {
    psx_cycle_count += uint64_t(samples) * 768u;
    spu_catch_up();
}
std::vector<int16_t> pop_all() {
    std::vector<int16_t> v(2 * spu_output_available());
    spu_output_pop(v.data(), spu_output_available());
    return v;
}

// A looped block of one ADPCM value (filter 0, shift 2, nibble n: n x 1024).
void start_voice(uint32_t voice, uint8_t nibble, uint16_t pitch) {
    w(0x1A6, 0x1000 / 8);
    const uint16_t head = 0x0702;  // shift 2, flags loop start + end + repeat
    const uint16_t body = uint16_t(nibble * 0x1111);
    w(0x1A8, head);
    for (int i = 0; i < 7; ++i) w(0x1A8, body);
    const uint32_t r = 0x10 * voice;
    w(r + 0x0, 0x3FFF);
    w(r + 0x2, 0x3FFF);
    w(r + 0x4, pitch);
    w(r + 0x6, 0x1000 / 8);
    w(r + 0x8, 0x00FF);  // fastest attack, sustain at the top
    w(r + 0xA, 0x1FC0);
    w(0x188, 1u << voice);
}

void fresh_spu() {
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    i_stat = 0;
    spu_init();
    spu_catch_up();
}

// The tap records each sample's voice state, and switching it on changes
// nothing in the canonical mix (the batches go sample by sample meanwhile).
TEST(SpuShadow, TapRecordsVoicesWithoutChangingTheMix) {
    std::vector<int16_t> plain, tapped;
    for (int on = 0; on < 2; ++on) {
        ShadowEnv env(on ? "1" : "0");
        fresh_spu();
        w(0x1AA, 0x8000);
        w(0x180, 0x3FFF);
        w(0x182, 0x2000);
        start_voice(3, 2, 0x1234);
        run(3000);
        (on ? tapped : plain) = pop_all();
        if (!on) {
            EXPECT_EQ(spu_shadow_tap_count(), 0);
            continue;
        }
        ASSERT_GT(spu_shadow_tap_count(), 0);
        const SpuShadowTapRecord& r = spu_shadow_tap_buffer()[spu_shadow_tap_count() - 1];
        EXPECT_EQ(r.spu_enabled, 1);
        EXPECT_EQ(r.main_l, 0x7FFE >> 1);  // fixed volumes: register x 2, then halved
        EXPECT_EQ(r.main_r, 0x4000 >> 1);
        const SpuShadowVoice& v = r.voice[3];
        EXPECT_EQ(v.valid, 1);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(v.s[k], 2048) << k;
        EXPECT_EQ(v.env, 0x7FFF);
        EXPECT_EQ(v.vol_l, 0x7FFE >> 1);
        EXPECT_GE(v.phase, 0.0f);
        EXPECT_LT(v.phase, 1.0f);
        EXPECT_EQ(r.voice[2].valid, 0);
    }
    EXPECT_EQ(plain, tapped);

    // SPU switched off: every record of the batch is zero, so the shadow mix is silent.
    ShadowEnv env("1");
    w(0x1AA, 0x0000);
    run(500);
    ASSERT_EQ(spu_shadow_tap_count(), 500);
    const SpuShadowTapRecord* tap = spu_shadow_tap_buffer();
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(tap[i].spu_enabled, 0) << i;
        ASSERT_EQ(tap[i].voice[3].valid, 0) << i;
    }
}

// A steady tone: the shadow follows the canonical mix and takes over; loud
// CD audio that the shadow leaves out makes it fail three windows, and the
// canonical mix returns with one line on stderr.
TEST(SpuShadow, TakesOverAndRevertsWithOneMessage) {
    ShadowEnv env("1");
    fresh_spu();
    audio_trace_init();
    w(0x1AA, 0x8000);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    start_voice(0, 1, 0x1000);
    // The first window holds the note's start; after it both levels are flat
    // and equal, which matches. The second window is flat throughout and
    // judged on its level.
    run(kWindow);
    SpuShadowInfo first;
    spu_shadow_get_info(&first);
    EXPECT_EQ(first.active, 1);
    EXPECT_EQ(first.last_corr, 1.0f);
    run(kWindow + 4096);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.enabled, 1);
    ASSERT_EQ(info.active, 1) << "ratio " << info.last_ratio << " corr " << info.last_corr;
    EXPECT_NEAR(info.last_ratio, 1.0f, 0.15f);
    EXPECT_EQ(audio_trace_tap_total(0), uint64_t(2 * kWindow + 4096));
    // The shadow mix of a constant 1024 at full envelope and volumes (the
    // canonical Gaussian mix gives 1018).
    const std::vector<int16_t> out = pop_all();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[out.size() - 2], 1023);
    EXPECT_EQ(out[out.size() - 1], 1023);

    // Loud CD input (not part of the shadow) for three more windows.
    w(0x1B0, 0x7FFF);
    w(0x1B2, 0x7FFF);
    w(0x1AA, 0x8001);
    std::vector<int16_t> cd(2 * 44100, 30000);
    testing::internal::CaptureStderr();
    for (int k = 0; k < 5; ++k) {
        spu_cd_audio_push(cd.data(), 44100);
        run(44100);
        pop_all();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.active, 0);
    EXPECT_EQ(info.failures, 1u);
    const std::string line = "[spu_shadow] DEGRADED: reverting to canon SPU mix \u2014 shadow/canon correlation ";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << "printed once";
    EXPECT_EQ(std::string(info.reason).rfind("shadow/canon correlation ", 0), 0u);
    EXPECT_LT(info.last_ratio, 0.2f);
    // spu_init starts the verifier afresh.
    spu_init();
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.failures, 0u);
    EXPECT_EQ(info.gain, 1.0f);
    EXPECT_EQ(info.enabled, 1);
}

// The demo disc through the headless runner with the shadow switched on: the
// verifier judges the real mix of its tone and lets the shadow take over,
// and keeps it over the 15 seconds of the run (the steady tone's flat
// envelopes once dropped it after about 400 frames).
TEST(SpuShadow, DemoDiscRunsOnTheShadowMix) {
    namespace fs = std::filesystem;
    const fs::path out = fs::path(KV_BINARY_DIR) / "test_tmp" / "spu_shadow_demo";
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string cmd = "PSX_AUDIO_SHADOW=1 " + std::string(KV_BINARY_DIR) + "/bin/psxrun --disc " +
                            std::string(KV_BINARY_DIR) + "/demo/demo.cue --frames 900 --out " + out.string() +
                            " 2>" + (out / "err.txt").string();
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << cmd;
    std::ifstream in(out / "summary.json");
    const std::string json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t at = json.find("\"spu_shadow\": ");
    ASSERT_NE(at, std::string::npos) << json;
    const std::string shadow = json.substr(at, json.find('}', at) - at);
    EXPECT_NE(shadow.find("\"enabled\": 1"), std::string::npos) << shadow;
    EXPECT_NE(shadow.find("\"active\": 1"), std::string::npos) << shadow;
    EXPECT_NE(shadow.find("\"failures\": 0"), std::string::npos) << shadow;
    const size_t corr = shadow.find("\"last_corr\": ");
    ASSERT_NE(corr, std::string::npos) << shadow;
    EXPECT_GE(std::atof(shadow.c_str() + corr + 13), 0.5) << shadow;
    EXPECT_NE(json.find("\"frames\": 900,"), std::string::npos) << json;
}

}  // namespace
