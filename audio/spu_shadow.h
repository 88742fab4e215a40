// SPU shadow mixer: an optional higher-quality rendering of the SPU output.
//
// While the SPU mixes a batch it records, per sample, each voice's four
// neighbouring ADPCM samples, pitch phase, envelope and volumes (the tap).
// The shadow mixer re-mixes that in floating point with cubic interpolation
// (no reverb, noise or CD audio). The verifier (audio_shadow.h) compares it
// with the canonical mix; only while it is active does the shadow mix
// replace the canonical batch on its way to the audio trace and the host
// output ring. A drop back to the canonical mix prints one line to stderr.
//
// Off unless spu_shadow_set_enabled asks for it or PSX_AUDIO_SHADOW enables
// it. Emulation thread only.
#pragma once

#include <cstdint>

constexpr uint32_t SPU_SHADOW_VOICES = 48;

struct SpuShadowVoice {
    int16_t s[4];     // block samples at sample_idx - 1 .. sample_idx + 2 (clamped to the block)
    float phase;      // pitch counter x 2^-12
    int16_t env;      // envelope level
    int16_t vol_l;    // applied volume >> 1
    int16_t vol_r;
    uint8_t valid;    // the voice was active in this sample
    uint8_t spare;
};
static_assert(sizeof(SpuShadowVoice) == 20, "shadow voice entry is 20 bytes");

struct SpuShadowTapRecord {
    SpuShadowVoice voice[SPU_SHADOW_VOICES];
    int16_t main_l;  // applied main volume >> 1
    int16_t main_r;
    int32_t spu_enabled;  // control bit 15
};
static_assert(sizeof(SpuShadowTapRecord) == 968, "shadow tap record is 968 bytes");

struct SpuShadowInfo {
    int32_t enabled;
    int32_t active;
    uint64_t failures;
    float last_corr;
    float last_ratio;
    float gain;
    char reason[160];  // the last reported drop
};
static_assert(sizeof(SpuShadowInfo) == 192, "SpuShadowInfo is 192 bytes");

void spu_shadow_set_enabled(int on);  // the user's setting; decided again at the next query
// PSX_AUDIO_SHADOW, when set, decides (on when it begins with 1, y, Y, t, T,
// o or O); else the setting. Cached until spu_shadow_set_enabled.
bool spu_shadow_enabled();
void spu_shadow_reset();  // verifier and info cleared (spu_init calls it)
// Called after each mixed batch (interleaved stereo, n frames); may replace it.
void spu_shadow_process(int16_t* batch, int32_t n);
void spu_shadow_get_info(SpuShadowInfo* out);

// The SPU's tap of the current batch (audio/spu.cpp).
const SpuShadowTapRecord* spu_shadow_tap_buffer();
int32_t spu_shadow_tap_count();
