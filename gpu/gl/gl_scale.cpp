// OpenGL renderer: the scale policy (what a GPU's limit and the memory budget
// leave of the requested internal scale).
#include "gpu/gl/gl_state.h"

// ---------------------------------------------------------------- scale policy

uint64_t gl_parse_budget_mb(const char* text) {
    // 2 GiB, used for no text and for text with anything but digits. A plain "0" gives 0, which
    // fits() takes as no limit.
    const uint64_t def = 2147483648ull;
    if (!text || !*text) return def;
    uint64_t v = 0;
    const char* p = text;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return def;
        v = v * 10 + (uint64_t)(*p - '0');
        // Stops before the number can overflow. "99999999" ends here and is accepted, but one more
        // digit leaves text behind and gives the default.
        if (v > 16777216ull) {
            ++p;
            break;
        }
    }
    if (*p) return def;
    return v * 1048576ull;
}

// 0 means no limit and is also the answer for bad text, zero and negative numbers.
int gl_parse_max_dim(const char* text) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end || v <= 0 || v > 1000000000L) return 0;
    return (int)v;
}

// Adds bit 1 for the dimension and bit 2 for the memory; the bits pile up over all scales tried.
static bool fits(int n, int unit, int max_dim, uint64_t budget, uint64_t bytes_per_n2, int* reason) {
    bool ok = true;
    if (max_dim > 0 && (int64_t)unit * n > max_dim) {
        ok = false;
        if (reason) *reason |= 1;
    }
    if (budget != 0 && (uint64_t)n * (uint64_t)n * bytes_per_n2 > budget) {
        ok = false;
        if (reason) *reason |= 2;
    }
    return ok;
}

GlScalePlan gl_scale_plan(int requested, int max_dim, uint64_t budget, int hiw_env) {
    GlScalePlan p{1, 1, 0, 1, 0};
    int req = requested;
    if (req > 32) {
        p.clamp_reason |= 4;
        req = 32;
    }
    int S = 1;
    if (req > 1) {
        // Takes the largest scale that fits: 8 requested with a limit of 4096 gives 4, with bit 1
        // set.
        for (int s = req; s >= 2; --s) {
            if (fits(s, 1024, max_dim, budget, 4194304ull, &p.clamp_reason)) {
                S = s;
                break;
            }
        }
    }
    p.hr_scale = p.out_scale = p.full_scale = S;
    if (requested > 1) {
        int n = 0;
        for (int s = std::min(requested, 32); s >= 2; --s) {
            if (fits(s, 512, max_dim, budget, 1310720ull, nullptr)) {
                n = s;
                break;
            }
        }
        // With 16 requested, a limit of 8192 and no budget, the first search gives 8 and this one
        // 16, so out_scale is 16, hr_scale 1 and full_scale stays 8. hiw_env 0 forbids this, 1
        // takes it even without a gain.
        if (n && hiw_env != 0 && (hiw_env == 1 || n > p.out_scale)) {
            p.hiw = 1;
            p.out_scale = n;
            p.hr_scale = 1;
            p.clamp_reason = n < requested ? 1 : 0;
        }
    }
    return p;
}

int gl_scale_hostable(int M, uint64_t B) {
    auto largest = [&](bool use_dim) {
        int t = 1;
        for (int n = 32; n >= 1; --n) {
            if (use_dim && (int64_t)1024 * n > M) continue;
            if (B != 0 && (uint64_t)n * n * 4194304ull > B) continue;
            t = n;
            break;
        }
        return t;
    };
    if (M <= 0) return B != 0 ? largest(false) : 32;
    const int t = largest(true);
    if (t >= M / 512) return t;
    // 16896 is 33 * 512, so the quotient is at most 32.
    return M < 16896 ? M / 512 : 32;
}
