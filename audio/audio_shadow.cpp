// Shadow verifier (see audio_shadow.h).
#include "audio/audio_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kWindow = 1024;    // envelope entries per window
constexpr uint32_t kTick = 64;        // samples per envelope entry
constexpr uint32_t kMaxLag = 56;      // entries the shadow may lag behind
constexpr uint32_t kSpan = kWindow - kMaxLag;  // 968 compared entries
constexpr float kSmooth = 0.0075f;

// Whether two flat envelope levels are the same signal: both silent, or the
// second within the level band that a good window allows of the first.
bool flat_levels_agree(double ma, double mb) {
    if (std::fabs(ma) < 1e-6 && std::fabs(mb) < 1e-6) return true;
    if (ma <= 0) return false;
    const double t = mb / ma;
    return t >= 0.55 && t <= 1.6;
}

// An envelope is flat when it hardly moves: variance at most 1e-12, or a
// standard deviation within 1 % of its level (a steady tone's canonical
// envelope keeps a ripple of a few parts in a thousand from the Gaussian
// interpolation, the shadow's none).
bool flat_envelope(double mean, double var) {
    const double ripple = 0.01 * mean;
    return var <= 1e-12 || var <= ripple * ripple;
}

// Pearson correlation of a[0..n) and b[0..n) (stride 2, one channel). When
// both sides are flat there is nothing to correlate: two flat signals that
// agree in level match (1), any other pair with a flat side does not count
// (false).
bool pearson(const float (*a)[2], const float (*b)[2], int ch, uint32_t n, double* out) {
    double ma = 0, mb = 0;
    for (uint32_t i = 0; i < n; i++) {
        ma += a[i][ch];
        mb += b[i][ch];
    }
    ma /= n;
    mb /= n;
    double va = 0, vb = 0, cov = 0;
    for (uint32_t i = 0; i < n; i++) {
        const double da = a[i][ch] - ma, db = b[i][ch] - mb;
        va += da * da;
        vb += db * db;
        cov += da * db;
    }
    va /= n;
    vb /= n;
    const bool flat_a = flat_envelope(ma, va), flat_b = flat_envelope(mb, vb);
    if (flat_a && flat_b && flat_levels_agree(ma, mb)) {
        *out = 1.0;
        return true;
    }
    if (flat_a || flat_b) return false;
    *out = (cov / n) / std::sqrt(va * vb);
    return true;
}

void judge_window(ShadowVerifier* v) {
    double mean_c = 0, mean_s = 0;
    double mc[2] = {0, 0};
    for (uint32_t i = 0; i < kWindow; i++) {
        mean_c += (v->canon_hist[i][0] + v->canon_hist[i][1]) * 0.5;
        mean_s += (v->shadow_hist[i][0] + v->shadow_hist[i][1]) * 0.5;
        mc[0] += v->canon_hist[i][0];
        mc[1] += v->canon_hist[i][1];
    }
    mean_c /= kWindow;
    mean_s /= kWindow;
    if (mean_c < 0.002) return;  // too quiet to judge
    const double t = mean_s / mean_c;

    mc[0] /= kWindow;
    mc[1] /= kWindow;
    double var_c = 0;
    for (uint32_t i = 0; i < kWindow; i++) {
        const double d0 = v->canon_hist[i][0] - mc[0], d1 = v->canon_hist[i][1] - mc[1];
        var_c += d0 * d0 + d1 * d1;
    }
    var_c /= kWindow;
    const bool flat = var_c <= 1e-10;
    double c;
    if (flat) {
        c = 1.0;
    } else {
        bool any = false;
        double best = 0;
        for (uint32_t d = 0; d <= kMaxLag; d += 2) {
            double sum = 0;
            int counted = 0;
            for (int ch = 0; ch < 2; ch++) {
                double r;
                if (pearson(v->canon_hist + kMaxLag, v->shadow_hist + (kMaxLag - d), ch, kSpan, &r)) {
                    sum += r;
                    counted++;
                }
            }
            if (counted == 0) continue;
            const double m = sum / counted;
            if (!any || m > best) best = m;
            any = true;
        }
        c = any ? best : 0.0;
    }
    v->last_corr = static_cast<float>(c);
    v->last_ratio = static_cast<float>(t);

    bool good;
    if (!v->calibrated && (flat || c >= 0.7)) {
        if (t >= 0.85 && t <= 1.15) {
            good = true;
        } else if ((t >= 0.2 && t < 0.85) || (t > 1.15 && t <= 5.0)) {
            if (v->ratio_count < 6) {
                v->ratio_hist[v->ratio_count % 3] = static_cast<float>(t);
                v->ratio_count++;
                if (v->ratio_count >= 3) {
                    const double a = (v->ratio_hist[0] + v->ratio_hist[1] + v->ratio_hist[2]) / 3.0;
                    bool steady = true;
                    for (float r : v->ratio_hist)
                        if (std::fabs(r - a) >= 0.1 * a) steady = false;
                    if (steady) {
                        double g = v->gain / a;
                        g = g < 0.25 ? 0.25 : (g > 4.0 ? 4.0 : g);
                        v->gain = static_cast<float>(g);
                        v->calibrated = 1;
                        v->strikes = 0;
                    }
                }
                return;  // calibrating: no judgement
            }
            good = t >= 0.55 && t <= 1.6;
        } else {
            good = false;
        }
    } else {
        good = t >= 0.55 && t <= 1.6 && c >= 0.5;
    }

    if (good) {
        if (v->active) {
            if (v->strikes > 0) v->strikes--;
        } else if (++v->good_count >= v->need_good) {
            v->active = 1;
            v->strikes = 0;
        }
        return;
    }
    if (!v->active) {
        v->good_count = 0;
        return;
    }
    if (++v->strikes < 3) return;
    std::snprintf(v->reason, sizeof v->reason,
                  "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", c, t);
    v->need_good = v->need_good * 2 > 16 ? 16 : v->need_good * 2;
    v->active = 0;
    v->good_count = 0;
    v->strikes = 0;
    v->failures++;
}

}  // namespace

void shadow_verifier_init(ShadowVerifier* v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->need_good = 1;
}

void shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r) {
    const float x[4] = {canon_l, canon_r, shadow_l, shadow_r};
    for (int k = 0; k < 4; k++) v->env[k] += (std::fabs(x[k]) - v->env[k]) * kSmooth;
    if (++v->tick_count < kTick) return;
    v->tick_count = 0;
    v->canon_hist[v->hist_count][0] = v->env[0];
    v->canon_hist[v->hist_count][1] = v->env[1];
    v->shadow_hist[v->hist_count][0] = v->env[2];
    v->shadow_hist[v->hist_count][1] = v->env[3];
    if (++v->hist_count < kWindow) return;
    v->hist_count = 0;
    judge_window(v);
}
