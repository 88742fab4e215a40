// Shadow verifier: decides whether an alternative rendering of the sound
// (the shadow mix) follows the canonical one closely enough to replace it.
//
// One call per sample with both mixes in units of full scale. Smoothed
// levels are sampled every 64 samples; every 1,024 entries (65,536 samples)
// a window is judged on its level ratio and envelope correlation. The shadow
// becomes active after need_good good windows in a row and is dropped at the
// third bad window while active, with a reason, after which the next
// activation needs twice as many good windows (at most 16).
#pragma once

#include <cstdint>

struct ShadowVerifier {
    float env[4];  // canonical left, right, shadow left, right
    float canon_hist[1024][2];
    float shadow_hist[1024][2];
    uint32_t hist_count;
    uint32_t tick_count;
    uint32_t strikes;
    float gain;
    uint8_t calibrated;
    float ratio_hist[3];
    uint32_t ratio_count;
    uint8_t active;
    uint32_t need_good;
    uint32_t good_count;
    uint64_t failures;
    char reason[160];
    float last_corr, last_ratio;
};

void shadow_verifier_init(ShadowVerifier* v);
void shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r);
