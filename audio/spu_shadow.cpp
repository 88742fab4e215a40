// SPU shadow mixer (see spu_shadow.h).
#include "audio/spu_shadow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_shadow.h"
#include "audio/spu.h"

namespace {

// Rebuilds a mixed batch in floating point from the tap and puts it in place of the canonical
// samples only when the verifier trusts it. spu_shadow_process mixes each tapped frame, lets the
// verifier judge it against the canonical frame, then overwrites the batch if the verifier is
// active after the last one. The verifier state persists between batches until spu_shadow_reset,
// and s_info is a copy for spu_shadow_get_info.
int32_t s_enabled = -1;  // -1: not decided yet
int32_t s_cfg = 0;
ShadowVerifier s_verifier;
SpuShadowInfo s_info;
float shadow_l[SPU_BATCH_FRAMES];
float shadow_r[SPU_BATCH_FRAMES];

// Passes through p1 at t = 0 and p2 at t = 1, but can overshoot between them: 0, 100, 100, 0 at t
// = 0.5 gives 112.5.
inline float cubic(float p0, float p1, float p2, float p3, float t) {
    return p1 + t * (0.5f * (p2 - p0) +
                     t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + t * (-0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3)));
}

}  // namespace

void spu_shadow_set_enabled(int on) {
    s_cfg = on != 0;
    s_enabled = -1;
}

bool spu_shadow_enabled() {
    if (s_enabled >= 0) return s_enabled != 0;
    const char* e = std::getenv("PSX_AUDIO_SHADOW");
    // strchr also matches the terminating zero, so the second test is what makes a set but empty
    // variable mean off.
    if (e)
        s_enabled = std::strchr("1yYtToO", e[0]) != nullptr && e[0] != '\0';
    else
        s_enabled = s_cfg;
    return s_enabled != 0;
}

void spu_shadow_reset() {
    shadow_verifier_init(&s_verifier);
    std::memset(&s_info, 0, sizeof s_info);
    s_info.enabled = spu_shadow_enabled();
    s_info.gain = 1.0f;
}

void spu_shadow_process(int16_t* batch, int32_t n) {
    if (!batch || n <= 0 || !spu_shadow_enabled()) return;
    const SpuShadowTapRecord* tap = spu_shadow_tap_buffer();
    int32_t count = spu_shadow_tap_count();
    if (!tap || count <= 0) return;
    if (count > n) count = n;
    if (count > static_cast<int32_t>(SPU_BATCH_FRAMES)) count = SPU_BATCH_FRAMES;
    // Taken before judging, which may change the state, so that a drop can be told from having
    // been inactive all along.
    const bool was_active = s_verifier.active != 0;
    for (int32_t i = 0; i < count; i++) {
        const SpuShadowTapRecord& r = tap[i];
        float out_l = 0, out_r = 0;
        if (r.spu_enabled) {
            float sum_l = 0, sum_r = 0;
            for (uint32_t v = 0; v < SPU_SHADOW_VOICES; v++) {
                const SpuShadowVoice& e = r.voice[v];
                if (!e.valid) continue;
                // Samples in units of full scale.
                float x = cubic(e.s[0], e.s[1], e.s[2], e.s[3], e.phase) * (1.0f / 32768.0f);
                x *= e.env / 32768.0f;
                // Volumes arrive halved, so 16384 stands for full volume; 8192 halves the voice.
                sum_l += x * e.vol_l / 16384.0f;
                sum_r += x * e.vol_r / 16384.0f;
            }
            out_l = r.main_l / 16384.0f * sum_l * s_verifier.gain;
            out_r = r.main_r / 16384.0f * sum_r * s_verifier.gain;
        }
        // Held back because the decision to replace the batch falls only after its last frame.
        shadow_l[i] = out_l;
        shadow_r[i] = out_r;
        shadow_verifier_judge(&s_verifier, batch[2 * i] / 32768.0f, batch[2 * i + 1] / 32768.0f, out_l, out_r);
    }
    s_info.enabled = 1;
    s_info.active = s_verifier.active;
    s_info.failures = s_verifier.failures;
    s_info.last_corr = s_verifier.last_corr;
    s_info.last_ratio = s_verifier.last_ratio;
    s_info.gain = s_verifier.gain;
    if (was_active && !s_verifier.active && s_verifier.reason[0]) {
        std::memcpy(s_info.reason, s_verifier.reason, sizeof s_info.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \u2014 %s\n", s_verifier.reason);
        s_verifier.reason[0] = '\0';
    }
    if (!s_verifier.active) return;
    for (int32_t i = 0; i < count; i++) {
        for (int s = 0; s < 2; s++) {
            float x = (s ? shadow_r[i] : shadow_l[i]) * 32768.0f;
            // Clamped first because converting an out-of-range float to int16_t is undefined.
            x = x < -32768.0f ? -32768.0f : (x > 32767.0f ? 32767.0f : x);
            batch[2 * i + s] = static_cast<int16_t>(x);  // truncates toward zero
        }
    }
}

void spu_shadow_get_info(SpuShadowInfo* out) {
    if (out) std::memcpy(out, &s_info, sizeof *out);
}
