// Frame-generation math: camera fit (pairing, RANSAC over Horn's closed-form
// absolute orientation), placement at a fraction of the way between two
// frames, flat-element matching, and the cadence and budget helpers.
#include "render/frame_gen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------- lists

int fg_prims_add(FgPrimList *l, const FgPrim *p) {
    // Appends a copy of p and answers 1, or answers 0 with the list unchanged. p must not point
    // into the same list, because growing can move the block before the copy is made.
    if (!l || !p) return 0;
    if (l->count >= l->cap) {
        // Capacity starts at 1024 and doubles. The bound keeps the block's byte size within
        // INT32_MAX, so the cast back to int32_t further down cannot overflow.
        const int64_t cap = l->cap > 0 ? static_cast<int64_t>(l->cap) * 2 : 1024;
        if (cap > INT32_MAX / static_cast<int64_t>(sizeof(FgPrim))) return 0;
        // The result goes to a temporary first: when realloc fails the old block is still valid
        // and still belongs to the list.
        void *grown = std::realloc(l->prims, static_cast<size_t>(cap) * sizeof(FgPrim));
        if (!grown) return 0;
        l->prims = static_cast<FgPrim *>(grown);
        l->cap = static_cast<int32_t>(cap);
    }
    l->prims[l->count++] = *p;
    return 1;
}

// Keeps the block and its capacity, so refilling the list to the same size needs no allocation.
void fg_prims_reset(FgPrimList *l) {
    if (l) l->count = 0;
}

// Clearing the pointer and both counts makes a second call harmless and lets fg_prims_add start
// over from an empty list.
void fg_prims_free(FgPrimList *l) {
    if (!l) return;
    std::free(l->prims);
    l->prims = nullptr;
    l->count = l->cap = 0;
}

// The 32-bit FNV-1a step, taking each word's bytes from low to high by shifting, so the result
// does not depend on the machine's byte order. With n = 0 the seed comes back, and a previous hash
// can serve as the seed to chain more data onto it.
uint32_t fg_hash(uint32_t seed, const uint32_t *words, size_t n) {
    uint32_t h = seed;
    for (size_t i = 0; i < n; ++i) {
        for (int b = 0; b < 4; ++b) {
            h ^= (words[i] >> (8 * b)) & 0xFFu;
            h *= 16777619u;
        }
    }
    return h;
}

// Rebases a raw primitive on the origin (bx, by) before hashing and storing it, so the same
// picture drawn at another origin compares equal. An area of {100, 50, 420, 290} with origin (100,
// 50) becomes {0, 0, 320, 240}. view depends on that rectangle alone, while elem also mixes in
// raw->hash.
void fg_prim_make(const FgRawPrim *raw, int32_t bx, int32_t by, FgPrim *out) {
    const int32_t rel[4] = {raw->area[0] - bx, raw->area[1] - by, raw->area[2] - bx, raw->area[3] - by};
    uint32_t words[4];
    for (int i = 0; i < 4; ++i) words[i] = static_cast<uint32_t>(rel[i]);
    out->rec = raw->rec;
    out->elem = fg_hash(raw->hash, words, 4);
    out->view = fg_hash(kFgHashBasis, words, 4);
    for (int i = 0; i < 4; ++i) out->area[i] = static_cast<float>(rel[i]);
    for (int k = 0; k < 3; ++k) {
        out->id[k] = raw->id[k];
        out->sx[k] = raw->sx[k] - static_cast<float>(bx);
        out->sy[k] = raw->sy[k] - static_cast<float>(by);
        out->h[k] = raw->h[k];
    }
    // Camera-space positions do not depend on the screen origin, so they are copied without the
    // shift.
    std::memcpy(out->cam, raw->cam, sizeof out->cam);
}

// ---------------------------------------------------------------- fit

void fg_cam_defaults(FgCamConfig *cfg) {
    if (!cfg) return;
    // max_turn is in radians (0.35 is about 20 degrees), max_move is a fraction of the view's
    // median depth, and motion_slack is a fraction of a vertex's own depth. min_pairs serves three
    // times: as the least number of pairs, the least number of inliers, and the primitive count
    // from which a failed view fails the whole fit.
    cfg->iterations = 64;
    cfg->tolerance_px = 1.0f;
    cfg->min_inlier_ratio = 0.5f;
    cfg->min_pairs = 24;
    cfg->max_turn = 0.35f;
    cfg->max_move = 0.5f;
    cfg->motion_slack = 0.25f;
    cfg->allow_partial = 0;
    cfg->depth_mode = 0;
}

namespace {

// Orders by id first, which the pairing walk and the id search rely on, then by position. h is
// left out, so two points that differ only in h count as duplicates. Coordinates must not be NaN,
// or this is no longer a consistent order for sorting.
inline int src_order(const FgSourcePoint &a, const FgSourcePoint &b) {
    if (a.id != b.id) return a.id < b.id ? -1 : 1;
    if (a.x != b.x) return a.x < b.x ? -1 : 1;
    if (a.y != b.y) return a.y < b.y ? -1 : 1;
    if (a.z != b.z) return a.z < b.z ? -1 : 1;
    return 0;
}

inline bool src_less(const FgSourcePoint &a, const FgSourcePoint &b) { return src_order(a, b) < 0; }

}  // namespace

int src_cmp(const FgSourcePoint *a, const FgSourcePoint *b) { return src_order(*a, *b); }

namespace {

// Widens to double before subtracting, so close points far from the origin lose no further
// precision.
double dist2(const FgSourcePoint &a, const FgSourcePoint &b) {
    const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y,
                 dz = static_cast<double>(a.z) - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Eigenvector of the largest eigenvalue of a symmetric 4x4 matrix, by cyclic
// Jacobi rotations.
void jacobi_top(double a[4][4], double out[4]) {
    // Starts as the identity and collects the rotations, so its columns end up as the eigenvectors
    // while the diagonal of a turns into the eigenvalues. The caller's matrix a is destroyed on
    // the way.
    double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0.0;
        for (int p = 0; p < 3; ++p)
            for (int q = p + 1; q < 4; ++q) off += a[p][q] * a[p][q];
        // Stops once the off-diagonal part has practically vanished; the sweep limit bounds the
        // time if rounding or bad input keeps it from getting there.
        if (off < 1e-30) break;
        for (int p = 0; p < 3; ++p) {
            for (int q = p + 1; q < 4; ++q) {
                const double apq = a[p][q];
                // An entry this small needs no rotation, and dividing by it below could overflow.
                if (std::fabs(apq) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * apq);
                // Takes the smaller of the two possible tangents, so each rotation turns by at
                // most 45 degrees, which keeps the iteration stable. With equal diagonal entries
                // theta is 0, t is 1, and c and s are both about 0.7071.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                for (int r = 0; r < 4; ++r) {  // A' = A J
                    const double arp = a[r][p], arq = a[r][q];
                    a[r][p] = c * arp - s * arq;
                    a[r][q] = s * arp + c * arq;
                }
                for (int r = 0; r < 4; ++r) {  // A'' = J^T A'
                    const double apr = a[p][r], aqr = a[q][r];
                    a[p][r] = c * apr - s * aqr;
                    a[q][r] = s * apr + c * aqr;
                }
                // The rotation makes this pair zero in theory; writing exact zeros removes the
                // rounding residue and keeps the matrix symmetric.
                a[p][q] = a[q][p] = 0.0;
                for (int r = 0; r < 4; ++r) {
                    const double vrp = v[r][p], vrq = v[r][q];
                    v[r][p] = c * vrp - s * vrq;
                    v[r][q] = s * vrp + c * vrq;
                }
            }
        }
    }
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (a[i][i] > a[best][best]) best = i;
    for (int i = 0; i < 4; ++i) out[i] = v[i][best];
}

// Absolute orientation of n pairs (indices idx, or 0..n-1 when null):
// cur = R prev + t. 0 when the quaternion degenerates.
int horn(const FgSourcePoint *prev, const FgSourcePoint *cur, const uint32_t *idx, uint32_t n, double q[4],
         double R[9], double t[3]) {
    if (n == 0) return 0;
    double mp[3] = {0, 0, 0}, mc[3] = {0, 0, 0};
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t i = idx ? idx[k] : k;
        mp[0] += prev[i].x, mp[1] += prev[i].y, mp[2] += prev[i].z;
        mc[0] += cur[i].x, mc[1] += cur[i].y, mc[2] += cur[i].z;
    }
    // Working relative to the two centroids separates the problem: the rotation is found from the
    // centred points alone, and the translation follows from the centroids afterwards.
    for (int a = 0; a < 3; ++a) mp[a] /= n, mc[a] /= n;
    // Rows belong to the previous point and columns to the current one. Swapping them would yield
    // the inverse rotation.
    double S[3][3] = {};
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t i = idx ? idx[k] : k;
        const double p[3] = {prev[i].x - mp[0], prev[i].y - mp[1], prev[i].z - mp[2]};
        const double c[3] = {cur[i].x - mc[0], cur[i].y - mc[1], cur[i].z - mc[2]};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) S[a][b] += p[a] * c[b];
    }
    const double sxx = S[0][0], sxy = S[0][1], sxz = S[0][2];
    const double syx = S[1][0], syy = S[1][1], syz = S[1][2];
    const double szx = S[2][0], szy = S[2][1], szz = S[2][2];
    // Horn's symmetric matrix: its eigenvector for the largest eigenvalue is the quaternion, w
    // first, that best turns the centred previous points onto the current ones in the
    // least-squares sense.
    double N[4][4] = {
        {sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
        {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
        {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
        {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz},
    };
    double e[4];
    jacobi_top(N, e);
    const double norm = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + e[3] * e[3]);
    // Written as a negation so that a NaN norm is refused as well as a zero one.
    if (!(norm > 0.0)) return 0;
    // q and -q are the same rotation. Forcing w to be non-negative matters later: view_transform
    // takes the angle from |w| but the axis from the other three components as they stand, so a
    // negative w would turn the wrong way.
    const double sign = e[0] < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < 4; ++i) q[i] = sign * e[i] / norm;
    q_to_m(q, R);
    for (int a = 0; a < 3; ++a) t[a] = mc[a] - (R[a * 3] * mp[0] + R[a * 3 + 1] * mp[1] + R[a * 3 + 2] * mp[2]);
    return 1;
}

// The squared inlier radius at depth z: tolerance_px screen pixels there.
double inlier_radius2(float z, float h, const FgCamConfig *cfg) {
    // A sideways offset d at depth z covers h * d / z pixels, so the allowed offset is tolerance *
    // |z| / h. With a tolerance of 1, z = 2000 and h = 500 the radius is 4 units and the answer
    // 16. The floors of 1 keep a depth near zero from shrinking the radius to nothing and h from
    // dividing by zero.
    const double radius = cfg->tolerance_px * std::max(std::fabs(static_cast<double>(z)), 1.0) /
                          std::max(static_cast<double>(h), 1.0);
    return radius * radius;
}

// The pairs laid out for counting inliers four at a time: previous and
// current positions and the squared inlier radius of each pair, padded to a
// multiple of four with pairs that never count. The arithmetic is that of
// `is_inlier`, operation for operation, so the flags are the same.
using v4d = double __attribute__((vector_size(32)));
using v4l = int64_t __attribute__((vector_size(32)));

// block owns the memory and is what fit_view frees; the seven lane pointers lead into it and
// become invalid with it.
struct InlierSet {
    double *block;  // seven arrays of `padded` doubles
    const v4d *px, *py, *pz, *cx, *cy, *cz, *r2;
    uint32_t n, padded;
};

int inlier_set_make(InlierSet *s, const FgSourcePoint *prev, const FgSourcePoint *cur, uint32_t n,
                    const FgCamConfig *cfg) {
    // Rounds up to a multiple of four, so 5 pairs occupy 8 slots.
    const uint32_t padded = (n + 3u) & ~3u;
    // aligned_alloc wants a size that is a multiple of the alignment. Four doubles are 32 bytes,
    // so any multiple of four slots satisfies it, and it also puts each of the seven arrays on a
    // 32-byte boundary. An empty set still asks for a non-zero size.
    const size_t bytes = static_cast<size_t>(padded > 0 ? padded : 4) * 7 * sizeof(double);
    s->block = static_cast<double *>(std::aligned_alloc(32, bytes));
    if (!s->block) return 0;
    double *a[7];
    for (int k = 0; k < 7; ++k) a[k] = s->block + static_cast<size_t>(k) * padded;
    for (uint32_t i = 0; i < padded; ++i) {
        if (i >= n) {
            for (int k = 0; k < 6; ++k) a[k][i] = 0.0;
            a[6][i] = -1.0;  // no squared distance is below it
            continue;
        }
        a[0][i] = prev[i].x, a[1][i] = prev[i].y, a[2][i] = prev[i].z;
        a[3][i] = cur[i].x, a[4][i] = cur[i].y, a[5][i] = cur[i].z;
        a[6][i] = inlier_radius2(cur[i].z, cur[i].h, cfg);
    }
    const v4d **lanes[7] = {&s->px, &s->py, &s->pz, &s->cx, &s->cy, &s->cz, &s->r2};
    for (int k = 0; k < 7; ++k) *lanes[k] = reinterpret_cast<const v4d *>(a[k]);
    s->n = n;
    s->padded = padded;
    return 1;
}

// Inliers of the model cur = R prev + t. With `beat` >= 0 the count stops as
// soon as it can no longer exceed `beat` (the result is then at most beat);
// flags, when given, get one byte per pair. Machines with AVX2 count eight
// lanes of doubles per step; the arithmetic (no fused multiply-add) is the
// same on both paths.
template <bool kFlags>
inline __attribute__((always_inline)) uint32_t count_inliers_body(const InlierSet &s, const double R[9],
                                                                  const double t[3], int64_t beat, uint8_t *flags) {
    const v4d m0 = {R[0], R[0], R[0], R[0]}, m1 = {R[1], R[1], R[1], R[1]}, m2 = {R[2], R[2], R[2], R[2]};
    const v4d m3 = {R[3], R[3], R[3], R[3]}, m4 = {R[4], R[4], R[4], R[4]}, m5 = {R[5], R[5], R[5], R[5]};
    const v4d m6 = {R[6], R[6], R[6], R[6]}, m7 = {R[7], R[7], R[7], R[7]}, m8 = {R[8], R[8], R[8], R[8]};
    const v4d t0 = {t[0], t[0], t[0], t[0]}, t1 = {t[1], t[1], t[1], t[1]}, t2 = {t[2], t[2], t[2], t[2]};
    const v4d *__restrict px = s.px, *__restrict py = s.py, *__restrict pz = s.pz;
    const v4d *__restrict cx = s.cx, *__restrict cy = s.cy, *__restrict cz = s.cz, *__restrict r2 = s.r2;
    const uint32_t blocks = s.padded / 4, n = s.n;
    uint32_t count = 0;
    // Works in groups of 16 blocks, or 64 pairs, so the early-exit test is paid once per group and
    // not once per block.
    for (uint32_t b0 = 0; b0 < blocks; b0 += 16) {
        const uint32_t b1 = std::min(blocks, b0 + 16);
        v4l acc = {0, 0, 0, 0};
        for (uint32_t b = b0; b < b1; ++b) {
            const v4d x = px[b], y = py[b], z = pz[b];
            const v4d e0 = m0 * x + m1 * y + m2 * z + t0 - cx[b];
            const v4d e1 = m3 * x + m4 * y + m5 * z + t1 - cy[b];
            const v4d e2 = m6 * x + m7 * y + m8 * z + t2 - cz[b];
            const v4l in = r2[b] > e0 * e0 + e1 * e1 + e2 * e2;
            // A vector comparison gives -1 in the lanes where it holds, so subtracting it adds one
            // per inlier.
            acc -= in;
            // The bound on n keeps the padding lanes from writing past flags, which has room for
            // the real pairs only.
            if constexpr (kFlags)
                for (uint32_t k = 0; k < 4 && 4 * b + k < n; ++k) flags[4 * b + k] = static_cast<uint8_t>(in[k] != 0);
        }
        count += static_cast<uint32_t>(acc[0] + acc[1] + acc[2] + acc[3]);
        // Assumes that each remaining slot is an inlier and stops if even that cannot beat the
        // target. With 128 pairs, beat = 90 and 20 inliers in the first 64, at most 84 are
        // possible, so counting ends and 20 is returned, which the caller rejects as not better.
        if (beat >= 0 && static_cast<int64_t>(count) + 4 * static_cast<int64_t>(blocks - b1) <= beat) break;
    }
    return count;
}

// ThreadSanitizer's build has one version: the dynamic loader runs a
// clone's resolver before the sanitizer's runtime is up.
#if defined(__SANITIZE_THREAD__)
#define KV_INLIER_CLONES
#else
#define KV_INLIER_CLONES __attribute__((target_clones("avx2", "default")))
#endif
KV_INLIER_CLONES uint32_t count_inliers_fast(const InlierSet &s, const double R[9],
                                                                              const double t[3], int64_t beat) {
    return count_inliers_body<false>(s, R, t, beat, nullptr);
}

// A count that stops early leaves the remaining flags unwritten, so callers that want flags pass
// beat = -1, as fit_view does.
uint32_t count_inliers(const InlierSet &s, const double R[9], const double t[3], int64_t beat, uint8_t *flags) {
    if (!flags) return count_inliers_fast(s, R, t, beat);
    return count_inliers_body<true>(s, R, t, beat, flags);
}

// Approximates the median with a 64-bin histogram, needing neither a sort nor an allocation. The
// answer is the middle of a bin, so it is off by about half a bin at most: depths from 0 to 640
// give bins 10 wide. A single far outlier widens the bins for everything else.
double median_depth(const FgSourcePoint *pts, uint32_t n) {
    if (n == 0) return 0.0;
    double lo = pts[0].z, hi = pts[0].z;
    for (uint32_t i = 1; i < n; ++i) lo = std::min<double>(lo, pts[i].z), hi = std::max<double>(hi, pts[i].z);
    // Equal depths would make the bin width zero and the division below meaningless.
    if (lo >= hi) return lo;
    uint32_t bins[64] = {};
    for (uint32_t i = 0; i < n; ++i) {
        // The factor is just under 64 so that the largest depth falls into bin 63 and not one past
        // the end.
        int b = static_cast<int>((pts[i].z - lo) / (hi - lo) * 63.999);
        bins[std::clamp(b, 0, 63)]++;
    }
    uint64_t cum = 0;
    for (int i = 0; i < 64; ++i) {
        cum += bins[i];
        if (2 * cum >= n) return lo + (i + 0.5) * (hi - lo) / 64.0;
    }
    return hi;
}

// The first index whose id is not below `id`, without branching on the
// comparisons (the ids are sorted).
uint32_t id_lower_bound(const uint32_t *ids, uint32_t n, uint32_t id) {
    // The answer stays within lo..lo + len while len shrinks to 1. For ids {3, 5, 5, 9} and id 5,
    // lo stays 0 in the first step, becomes 1 in the second, and 1 is the first 5. If nothing is
    // large enough the answer is n, so callers must check it before reading; with n = 0 no id is
    // read.
    uint32_t lo = 0, len = n;
    while (len > 1) {
        const uint32_t half = len / 2;
        lo = ids[lo + half - 1] < id ? lo + half : lo;
        len -= half;
    }
    return lo + (len == 1 && ids[lo] < id ? 1u : 0u);
}

// Stores the pointer and not a copy of the text, so why has to outlive the fit; the callers pass
// string literals. Answering 0 lets a caller fail in a single return statement.
int view_fail(FgViewFit *view, const char *why) {
    view->ok = 0;
    view->message = why;
    return 0;
}

}  // namespace

// Writes a row-major matrix from a w-first quaternion. The quaternion must have length 1,
// otherwise the result is not a pure rotation. {0.7071, 0, 0, 0.7071}, a quarter turn about z,
// gives m[1] = -1 and m[3] = 1.
void q_to_m(const double q[4], double m[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = 1 - 2 * (y * y + z * z), m[1] = 2 * (x * y - w * z), m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z), m[4] = 1 - 2 * (x * x + z * z), m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y), m[7] = 2 * (y * z + w * x), m[8] = 1 - 2 * (x * x + y * y);
}

// Tests a single pair against the model. The radius comes from the current point's depth and the h
// argument, not from cur->h, and a pair exactly on the radius is not an inlier.
int is_inlier(const double R[9], const double t[3], const FgSourcePoint *prev, const FgSourcePoint *cur, float h,
              const FgCamConfig *cfg) {
    double d2 = 0.0;
    const double p[3] = {prev->x, prev->y, prev->z};
    const double c[3] = {cur->x, cur->y, cur->z};
    for (int a = 0; a < 3; ++a) {
        const double pred = R[a * 3] * p[0] + R[a * 3 + 1] * p[1] + R[a * 3 + 2] * p[2] + t[a];
        d2 += (pred - c[a]) * (pred - c[a]);
    }
    return inlier_radius2(cur->z, h, cfg) > d2 ? 1 : 0;
}

// Collects one view's sourced vertices as a sorted list without duplicates. Answers the count with
// a block in *out that the caller must free, 0 with a null *out when there are none, or -1 when
// memory runs out.
int32_t gather(const FgPrimList *list, uint32_t view_id, FgSourcePoint **out) {
    *out = nullptr;
    if (!list || list->count <= 0) return 0;
    size_t n = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        const FgPrim &p = list->prims[i];
        if (p.view != view_id) continue;
        // An id of 0 marks a vertex without a source; such vertices cannot be paired and are left
        // out in both passes.
        for (int k = 0; k < 3; ++k) n += p.id[k] != 0;
    }
    if (n == 0) return 0;
    auto *pts = static_cast<FgSourcePoint *>(std::malloc(n * sizeof(FgSourcePoint)));
    if (!pts) return -1;
    size_t m = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        const FgPrim &p = list->prims[i];
        if (p.view != view_id) continue;
        for (int k = 0; k < 3; ++k)
            if (p.id[k]) pts[m++] = FgSourcePoint{p.id[k], p.cam[k * 3], p.cam[k * 3 + 1], p.cam[k * 3 + 2], p.h[k]};
    }
    // Stable, so that of exact duplicates the first drawn stays.
    std::stable_sort(pts, pts + m, src_less);
    // After sorting, duplicates are neighbours, so comparing with the last kept point is enough.
    // The write index never passes the read index, which allows compacting in place.
    size_t w = 0;
    for (size_t i = 0; i < m; ++i)
        if (w == 0 || src_order(pts[w - 1], pts[i]) != 0) pts[w++] = pts[i];
    *out = pts;
    return static_cast<int32_t>(w);
}

// Zeroing the struct makes a repeated call harmless. fg_cam_fit calls this after a failed fit too,
// since the arrays may already be allocated by then.
void fg_view_pairs_free(FgViewPairs *p) {
    if (!p) return;
    std::free(p->prev);
    std::free(p->cur);
    std::free(p->inlier);
    std::free(p->gathered);
    std::memset(p, 0, sizeof *p);
}

// Finds the motion of one view, with self as the previous frame and other as the current one, so
// that current = R * previous + t. view->view_id must be set beforehand. out holds the pairs and
// their inlier flags and has to be released with fg_view_pairs_free whatever the answer is.
int fit_view(const FgPrimList *self, const FgPrimList *other, const FgCamConfig *cfg, FgViewFit *view,
             FgViewPairs *out) {
    std::memset(out, 0, sizeof *out);
    view->ok = 0;
    view->sources = view->pairs = view->inliers = 0;
    view->message = nullptr;
    view->rotation[0] = 1.0;
    view->rotation[1] = view->rotation[2] = view->rotation[3] = 0.0;
    view->translation[0] = view->translation[1] = view->translation[2] = 0.0;

    FgSourcePoint *P = nullptr, *C = nullptr;
    const int32_t np = gather(self, view->view_id, &P);
    const int32_t nc = gather(other, view->view_id, &C);
    if (np < 0 || nc < 0) {
        std::free(P);
        std::free(C);
        return view_fail(view, "out of memory");
    }
    // From here on out owns C, so the failure paths below release only P and the scratch arrays.
    out->gathered = C;
    out->gathered_count = static_cast<uint32_t>(nc);
    view->sources = static_cast<uint32_t>(nc);

    // Asks for at least one element, because malloc(0) may answer null and would look like running
    // out of memory.
    const size_t cap = nc > 0 ? static_cast<size_t>(nc) : 1;
    out->prev = static_cast<FgSourcePoint *>(std::malloc(cap * sizeof(FgSourcePoint)));
    out->cur = static_cast<FgSourcePoint *>(std::malloc(cap * sizeof(FgSourcePoint)));
    out->inlier = static_cast<uint8_t *>(std::calloc(cap, 1));
    auto *idx = static_cast<uint32_t *>(std::malloc(cap * sizeof(uint32_t)));
    if (!out->prev || !out->cur || !out->inlier || !idx) {
        std::free(P);
        std::free(idx);
        return view_fail(view, "out of memory");
    }

    // Pairing: same source id, the nearest previous point, and clearly nearer
    // than the second-nearest.
    // Both sides are sorted by id: the first previous point of an id is
    // found by walking forward.
    uint32_t pairs = 0;
    // lo only moves forward, as both lists ascend by id. The inner scan uses its own index,
    // because the next current point may have the same id and needs the same candidates again.
    int32_t lo = 0;
    for (int32_t ci = 0; ci < nc; ++ci) {
        const FgSourcePoint &c = C[ci];
        while (lo < np && P[lo].id < c.id) ++lo;
        double best = -1.0, second = -1.0;
        int32_t best_i = -1;
        for (int32_t pi = lo; pi < np && P[pi].id == c.id; ++pi) {
            const double d = std::sqrt(dist2(P[pi], c));
            if (best_i < 0 || d < best) {
                second = best_i < 0 ? -1.0 : best;
                best = d;
                best_i = pi;
            } else if (second < 0.0 || d < second) {
                second = d;
            }
        }
        if (best_i < 0) continue;
        // With best 3 and second-best 10 the pair is kept, as 3 is within half of 10; with best 6
        // it is dropped as ambiguous. A lone candidate is accepted at whatever distance, and the
        // camera fit decides later whether it is an outlier.
        if (second >= 0.0 && !(best <= 0.5 * second)) continue;
        out->prev[pairs] = P[best_i];
        // Both points of a pair carry the current frame's h.
        out->prev[pairs].h = c.h;
        out->cur[pairs] = c;
        ++pairs;
    }
    std::free(P);
    out->pairs = pairs;
    view->pairs = pairs;

    InlierSet set{};
    const auto fail = [&](const char *why) {
        std::free(idx);
        std::free(set.block);
        return view_fail(view, why);
    };
    if (pairs < static_cast<uint32_t>(std::max(cfg->min_pairs, 0))) return fail("few pairs");
    // The test for zero pairs also protects the modulo in draw, since min_pairs may be configured
    // as 0.
    if (cfg->iterations < 1 || pairs == 0) return fail("no consistent camera");
    if (!inlier_set_make(&set, out->prev, out->cur, pairs, cfg)) return fail("out of memory");

    // RANSAC over three pairs at a time.
    uint32_t s = pairs ^ 0x9E3779B9u;
    // The seed depends on the pair count alone, so the same input gives the same camera each time.
    // The low bits of this kind of generator repeat quickly, hence the shift before the modulo.
    const auto draw = [&]() {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) % pairs;
    };
    double bq[4] = {1, 0, 0, 0}, bR[9], bt[3] = {0, 0, 0};
    uint32_t best_score = 0;
    bool have = false;
    for (int32_t it = 0; it < cfg->iterations; ++it) {
        const uint32_t tri[3] = {draw(), draw(), draw()};
        // Two equal indices leave too few points to fix a rotation. The iteration is used up and
        // not redrawn, which also guarantees that the loop ends with fewer than three pairs.
        if (tri[0] == tri[1] || tri[0] == tri[2] || tri[1] == tri[2]) continue;
        double q[4], R[9], t[3];
        if (!horn(out->prev, out->cur, tri, 3, q, R, t)) continue;
        // The first model is counted in full with -1. Later ones may stop as soon as they cannot
        // beat the best, which does not change the outcome because a tie keeps the earlier model.
        const uint32_t score = count_inliers(set, R, t, have ? static_cast<int64_t>(best_score) : -1, nullptr);
        if (!have || score > best_score) {
            have = true;
            best_score = score;
            std::memcpy(bq, q, sizeof bq);
            std::memcpy(bR, R, sizeof bR);
            std::memcpy(bt, t, sizeof bt);
        }
    }
    if (!have || best_score < 3) return fail("no consistent camera");

    // A model from three pairs carries their noise, so it is refitted to its whole inlier set. The
    // second pass repeats this because the better model usually selects a somewhat different set.
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t n = count_inliers(set, bR, bt, -1, out->inlier);
        if (n < 3) continue;
        uint32_t m = 0;
        for (uint32_t i = 0; i < pairs; ++i)
            if (out->inlier[i]) idx[m++] = i;
        double q[4], R[9], t[3];
        if (horn(out->prev, out->cur, idx, m, q, R, t)) {
            std::memcpy(bq, q, sizeof bq);
            std::memcpy(bR, R, sizeof bR);
            std::memcpy(bt, t, sizeof bt);
        }
    }
    // Counts once more because the last refit changed the model: the flags and the inlier count
    // must describe the camera that is stored.
    const uint32_t inliers = count_inliers(set, bR, bt, -1, out->inlier);
    std::free(idx);
    std::free(set.block);
    view->inliers = inliers;
    std::memcpy(view->rotation, bq, sizeof bq);
    std::memcpy(view->translation, bt, sizeof bt);

    const double median = median_depth(C, static_cast<uint32_t>(nc));
    const double move = std::sqrt(bt[0] * bt[0] + bt[1] * bt[1] + bt[2] * bt[2]);
    // Both limits have to hold. With the defaults, 100 pairs need 50 inliers, but 30 pairs need 24
    // and not 15. A view refused here or below keeps its measured camera for inspection, with ok
    // left at 0.
    if (inliers < pairs * cfg->min_inlier_ratio || inliers < static_cast<uint32_t>(std::max(cfg->min_pairs, 0)))
        return view_fail(view, "few inliers");
    // The turn angle is 2 * acos(|w|), and the clamp keeps a w rounded slightly above 1 from
    // giving NaN. At max_turn 0.35 the limit lies near w = 0.985: w = 0.98 means about 0.40
    // radians and is refused.
    if (2.0 * std::acos(std::min(std::fabs(bq[0]), 1.0)) > cfg->max_turn)
        return view_fail(view, "camera turned too far");
    // The move is judged against the scene's depth, so it does not depend on the unit of length:
    // with a median depth of 1000 and max_move 0.5, up to 500 units pass. A median of zero or less
    // gives no scale, and the test is skipped.
    if (median > 0.0 && move > median * cfg->max_move) return view_fail(view, "camera moved too far");
    view->ok = 1;
    return 1;
}

// Fits a camera per view and classifies each vertex of second, the current frame, into states,
// which needs room for three entries per primitive. State 0 stays put, 1 moves with its view's
// camera, 2 moves between its own previous and current position, and 3 takes its motion from
// placed vertices nearby. fg_cam_place consumes the result and needs the same primitives in the
// same order.
int fg_cam_fit(const FgPrimList *first, const FgPrimList *second, const FgCamConfig *cfg, FgCamFit *fit,
               FgVertexState *states) {
    if (!fit) return 0;
    std::memset(fit, 0, sizeof *fit);
    FgCamConfig defaults;
    if (!cfg) {
        fg_cam_defaults(&defaults);
        cfg = &defaults;
    }
    fit->depth_mode = cfg->depth_mode;
    const int32_t n = second ? second->count : 0;
    fit->prims = n;
    if (states)
        for (int32_t i = 0; i < 3 * n; ++i) states[i] = FgVertexState{0, -1, 0, 0.0f, 0.0f, 0.0f};
    // Keeps a message that a view has already left, so the first cause is the one reported.
    const auto finish = [&](const char *why) {
        fit->ok = 0;
        if (!fit->message) fit->message = why;
        fit->place_unchanged = 3 * n;
        return 0;
    };
    if (!first || !second || !states) return finish("no projections");

    int32_t view_prims[kFgMaxViews] = {};
    for (int32_t i = 0; i < n; ++i) {
        const FgPrim &p = second->prims[i];
        // A primitive without sources says nothing about a camera, so it neither opens a view nor
        // uses up one of the limited view slots.
        if (!p.id[0] && !p.id[1] && !p.id[2]) continue;
        int v = 0;
        while (v < fit->views && fit->view[v].view_id != p.view) ++v;
        if (v == fit->views) {
            if (fit->views == kFgMaxViews) return finish("too many views");
            fit->view[v].view_id = p.view;
            std::memcpy(fit->view[v].area, p.area, sizeof p.area);
            ++fit->views;
        }
        ++view_prims[v];
    }
    if (fit->views == 0) return finish("no projections");

    bool any_ok = false, whole_failed = false;
    for (int v = 0; v < fit->views; ++v) {
        FgViewPairs pairs;
        FgViewFit &vf = fit->view[v];
        if (!fit_view(first, second, cfg, &vf, &pairs)) {
            // Only a view with at least min_pairs primitives can fail the whole fit. With the
            // default of 24, a failed view of 10 primitives merely leaves its vertices in place,
            // while one of 30 makes the fit fail unless partial results are allowed.
            if (view_prims[v] >= cfg->min_pairs) whole_failed = true;
            if (!fit->message) fit->message = vf.message;
            fg_view_pairs_free(&pairs);
            continue;
        }
        any_ok = true;
        // The pairs' ids alone, for a quick search.
        uint32_t *ids = static_cast<uint32_t *>(std::malloc((pairs.pairs > 0 ? pairs.pairs : 1) * sizeof(uint32_t)));
        if (!ids) {
            fg_view_pairs_free(&pairs);
            for (int32_t i = 0; i < 3 * n; ++i) states[i] = FgVertexState{0, -1, 0, 0, 0, 0};
            return finish("out of memory");
        }
        // The pairs were made in the order of the sorted current points, so these ids ascend as
        // id_lower_bound requires.
        for (uint32_t j = 0; j < pairs.pairs; ++j) ids[j] = pairs.cur[j].id;
        for (int32_t i = 0; i < n; ++i) {
            const FgPrim &p = second->prims[i];
            if (p.view != vf.view_id) continue;
            for (int k = 0; k < 3; ++k) {
                if (!p.id[k]) continue;
                FgVertexState &st = states[i * 3 + k];
                // A sourced vertex is assumed to follow the camera until a pair shows otherwise,
                // so unmatched ones start as state 1 too.
                st.state = 1;
                st.view = static_cast<int8_t>(v);
                // The paired points were copied from these same primitives, so exact comparison of
                // the coordinates finds them again. A vertex that pairing dropped as ambiguous or
                // without a partner is not found and stays unmatched.
                const FgSourcePoint key{p.id[k], p.cam[k * 3], p.cam[k * 3 + 1], p.cam[k * 3 + 2], p.h[k]};
                uint32_t j = id_lower_bound(ids, pairs.pairs, key.id);
                while (j < pairs.pairs && ids[j] == key.id && src_order(pairs.cur[j], key) < 0) ++j;
                if (j == pairs.pairs || src_order(pairs.cur[j], key) != 0) continue;
                st.matched = 1;
                const FgSourcePoint &pv = pairs.prev[j];
                // An outlier becomes an object only when its move is plausible for its depth: at z
                // = 1000 and a slack of 0.25, up to 251 units. A longer jump is more likely a
                // wrong pair, so the vertex keeps following the camera.
                if (!pairs.inlier[j] &&
                    std::sqrt(dist2(pv, key)) <= std::fabs(key.z) * cfg->motion_slack + 1.0) {
                    st.state = 2;
                    st.px = pv.x;
                    st.py = pv.y;
                    st.pz = pv.z;
                }
            }
        }
        std::free(ids);
        fg_view_pairs_free(&pairs);
    }

    bool ok = !whole_failed;
    if (whole_failed && cfg->allow_partial && any_ok) {
        ok = true;
        for (int32_t i = 0; i < 3 * n; ++i)
            if (states[i].view >= 0 && !fit->view[states[i].view].ok) states[i] = FgVertexState{0, -1, 0, 0, 0, 0};
    }
    if (!any_ok) {
        for (int32_t i = 0; i < 3 * n; ++i) states[i] = FgVertexState{0, -1, 0, 0, 0, 0};
        ok = false;
    }
    fit->ok = ok ? 1 : 0;
    if (ok) fit->message = nullptr;

    if (ok) {
        // An object's unmatched camera vertices follow their neighbours.
        for (int32_t i = 0; i < n; ++i) {
            FgVertexState *s = &states[i * 3];
            // Where a vertex of the primitive moves as an object, an unmatched one assumed to
            // follow the camera would tear the primitive apart, so it is handed to the neighbour
            // rules.
            if (s[0].state != 2 && s[1].state != 2 && s[2].state != 2) continue;
            for (int k = 0; k < 3; ++k)
                if (s[k].state == 1 && !s[k].matched) s[k].state = 3;
        }
        for (int32_t i = 0; i < n; ++i) {
            FgVertexState *s = &states[i * 3];
            // With one or two vertices lacking a source, the primitive is partly in the scene and
            // they must move along. With three it is a flat element, which stays put here and is
            // left to the flat-element matching.
            const int zeros = (s[0].state == 0) + (s[1].state == 0) + (s[2].state == 0);
            if (zeros != 1 && zeros != 2) continue;
            // A primitive belongs to one view, so its sourced vertices agree and it does not
            // matter which of them supplies the number.
            const int8_t view = s[2].view >= 0 ? s[2].view : (s[1].view >= 0 ? s[1].view : s[0].view);
            for (int k = 0; k < 3; ++k) {
                if (s[k].state != 0 || second->prims[i].id[k]) continue;
                s[k].state = 3;
                s[k].view = view;
            }
        }
    }
    for (int32_t i = 0; i < 3 * n; ++i) {
        switch (states[i].state) {
        case 1: ++fit->place_camera; break;
        case 2: ++fit->place_object; break;
        case 3: ++fit->place_neighbour; break;
        default: ++fit->place_unchanged; break;
        }
    }
    return fit->ok;
}

// ---------------------------------------------------------------- placement

namespace {

// The camera transform of one view at fraction x: P -> M P + T.
bool view_transform(const FgViewFit &v, double x, double M[9], double T[3]) {
    // A current point goes back to the previous frame as R^T (P - t) and then forward by the
    // fraction x, giving Rx R^T (P - t) + x t. At x = 1 this is the identity with T = 0; at x = 0
    // it gives the previous frame's position.
    double R[9];
    q_to_m(v.rotation, R);
    const double w = std::min(std::fabs(v.rotation[0]), 1.0);
    const double sn = std::sqrt(std::max(0.0, 1.0 - w * w));
    double Rx[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Without a measurable turn there is no axis to divide out, and Rx stays the identity.
    if (sn > 1e-9) {
        // Turns about the same axis by the fraction x of the angle, so the camera rotates at
        // constant speed between the two frames.
        const double angle = 2.0 * std::acos(w) * x;
        const double qx[4] = {std::cos(angle / 2), v.rotation[1] / sn * std::sin(angle / 2),
                              v.rotation[2] / sn * std::sin(angle / 2), v.rotation[3] / sn * std::sin(angle / 2)};
        q_to_m(qx, Rx);
    }
    // M = Rx R^T, T = x t - M t.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0.0;
            // Indexing R by column row first reads its transpose, which is its inverse for a
            // rotation.
            for (int k = 0; k < 3; ++k) s += Rx[r * 3 + k] * R[c * 3 + k];
            M[r * 3 + c] = s;
        }
    for (int r = 0; r < 3; ++r)
        T[r] = x * v.translation[r] -
               (M[r * 3] * v.translation[0] + M[r * 3 + 1] * v.translation[1] + M[r * 3 + 2] * v.translation[2]);
    return true;
}

// Rounds to a sixteenth of a pixel, so positions that differ by tiny rounding errors usually share
// a key: 10.03 becomes 160.
int32_t round16(float v) { return static_cast<int32_t>(std::lround(16.0 * v)); }

// Open-addressed table of displacement sums keyed on a pair of ints.
struct SumTable {
    struct Cell {
        int32_t kx, ky;
        double sx, sy;
        int32_t n;
        int32_t used;
    };
    Cell *cells = nullptr;
    uint32_t mask = 0;

    bool init(size_t contributions) {
        // Sized to at least twice the expected entries and a power of two, so masking replaces the
        // modulo: 100 contributions give 256 cells. Callers must not add more distinct keys than
        // they announced, because find relies on a free cell to end its search.
        size_t size = 64;
        while (size < 2 * contributions) size *= 2;
        cells = static_cast<Cell *>(std::calloc(size, sizeof(Cell)));
        mask = static_cast<uint32_t>(size - 1);
        return cells != nullptr;
    }
    ~SumTable() { std::free(cells); }
    // With add set, a missing key claims a free cell whose sums are already zero from calloc;
    // otherwise a missing key answers null. It may be called only after init succeeded.
    Cell *find(int32_t kx, int32_t ky, bool add) {
        uint32_t slot = (static_cast<uint32_t>(kx) * 73856093u ^ static_cast<uint32_t>(ky) * 19349663u) & mask;
        for (;;) {
            Cell &c = cells[slot];
            if (!c.used) {
                if (!add) return nullptr;
                c.used = 1;
                c.kx = kx;
                c.ky = ky;
                return &c;
            }
            if (c.kx == kx && c.ky == ky) return &c;
            slot = (slot + 1) & mask;
        }
    }
};

// These states get a displacement from their own 3-D position; state 3 is derived from them
// afterwards and must not serve as a source itself.
bool placed_state(uint8_t s) { return s == 1 || s == 2; }

}  // namespace

// Answers the transform from the given frame's camera space to fraction x: x = 1 is the identity
// and x = 0 the previous frame. On a bad view index m and t are left unwritten.
int fg_view_affine(const FgCamFit *fit, int view, double x, float m[9], float t[3]) {
    if (!fit || view < 0 || view >= fit->views || view >= kFgMaxViews) return 0;
    double M[9], T[3];
    if (!view_transform(fit->view[view], x, M, T)) return 0;
    for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(M[i]);
    for (int i = 0; i < 3; ++i) t[i] = static_cast<float>(T[i]);
    return 1;
}

// Computes a screen displacement per vertex in stages and adds it at the end: 3-D placement first,
// then vertices lying on placed edges, then means of placed neighbours, then averaging at shared
// positions. The order matters, as each stage reads what the earlier ones wrote. prims and states
// must be those of the fit's second frame.
void fg_cam_place(const FgPrimList *prims, FgCamFit *fit, const FgVertexState *states, double x, float *xs,
                  float *ys, float *margins) {
    if (!prims || !xs || !ys) return;
    const int32_t n = prims->count;
    const size_t nv = static_cast<size_t>(n) * 3;
    if (margins && fit)
        for (int v = 0; v < kFgMaxViews * 4; ++v) margins[v] = 0.0f;
    // The original positions are written first, so each early return below leaves a usable,
    // unmoved frame.
    for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            xs[i * 3 + k] = prims->prims[i].sx[k];
            ys[i * 3 + k] = prims->prims[i].sy[k];
        }
    if (!fit || !states || n == 0) return;
    fit->near_clamped = 0;
    fit->guessed = 0;

    float *dx = static_cast<float *>(std::calloc(nv, sizeof(float)));
    float *dy = static_cast<float *>(std::calloc(nv, sizeof(float)));
    uint8_t *resolved = static_cast<uint8_t *>(std::calloc(nv, 1));
    if (!dx || !dy || !resolved) {
        std::free(dx);
        std::free(dy);
        std::free(resolved);
        return;
    }
    const auto sxv = [&](size_t v) { return prims->prims[v / 3].sx[v % 3]; };
    const auto syv = [&](size_t v) { return prims->prims[v / 3].sy[v % 3]; };

    // 3-D placement and projection of camera-moved and object vertices.
    if (fit->ok && x < 1.0) {
        // Fractions below 0 are treated as 0. From x = 1 on this block is skipped, since that is
        // the given frame itself and the displacements stay zero.
        const double xc = x < 0.0 ? 0.0 : x;
        double M[kFgMaxViews][9], T[kFgMaxViews][3];
        for (int v = 0; v < fit->views && v < kFgMaxViews; ++v) view_transform(fit->view[v], xc, M[v], T[v]);
        for (size_t v = 0; v < nv; ++v) {
            const FgVertexState &st = states[v];
            if (!placed_state(st.state)) continue;
            const FgPrim &p = prims->prims[v / 3];
            const int k = static_cast<int>(v % 3);
            const double P[3] = {p.cam[k * 3], p.cam[k * 3 + 1], p.cam[k * 3 + 2]};
            double Px[3];
            if (st.state == 2) {
                const double prev[3] = {st.px, st.py, st.pz};
                // An object moves in a straight line between its two known positions, independent
                // of the camera's turn.
                for (int a = 0; a < 3; ++a) Px[a] = prev[a] + (P[a] - prev[a]) * xc;
            } else {
                if (st.view < 0 || st.view >= fit->views) continue;
                const double *m = M[st.view];
                for (int a = 0; a < 3; ++a)
                    Px[a] = m[a * 3] * P[0] + m[a * 3 + 1] * P[1] + m[a * 3 + 2] * P[2] + T[st.view][a];
            }
            const double Z = P[2];
            if (Z < 1.0) continue;
            // A vertex that comes close to or behind the camera would be thrown far across the
            // screen by the division. The placed depth is therefore held at a quarter of the
            // present depth or 16, whichever is larger: for Z = 1000 a placed depth of 100 is
            // divided as 250.
            const double limit = std::max(0.25 * Z, 16.0);
            const double Zx = std::max(Px[2], limit);
            if (Px[2] < limit) ++fit->near_clamped;
            const double H = p.h[k];
            // Only the difference of the two projections is kept, so the screen centre cancels out
            // and need not be known. With H = 500 and depth 1000, moving from 100 to 110 units
            // gives 55 - 50 = 5 pixels.
            dx[v] = static_cast<float>(H * Px[0] / Zx - H * P[0] / Z);
            dy[v] = static_cast<float>(H * Px[1] / Zx - H * P[1] / Z);
        }
    }

    // Edge pass: a source-less vertex lying on a placed edge moves with it.
    size_t n3 = 0;
    // The bounds start inverted, so the first vertex sets them. Cells are 16 pixels wide and
    // clamped to -64..128, which limits the grid to 193 by 193 however far off screen a vertex
    // lies.
    int32_t gx0 = 128, gy0 = 128, gx1 = -64, gy1 = -64;
    const auto cell_of = [](float c) { return static_cast<int32_t>(std::floor(c / 16.0f)); };
    for (size_t v = 0; v < nv; ++v) {
        if (states[v].state != 3) continue;
        ++n3;
        const int32_t cx = std::clamp(cell_of(sxv(v)), -64, 128), cy = std::clamp(cell_of(syv(v)), -64, 128);
        gx0 = std::min(gx0, cx), gx1 = std::max(gx1, cx);
        gy0 = std::min(gy0, cy), gy1 = std::max(gy1, cy);
    }
    if (n3 > 0) {
        const int32_t gw = gx1 - gx0 + 1, gh = gy1 - gy0 + 1;
        const size_t ncell = static_cast<size_t>(gw) * gh;
        uint32_t *start = static_cast<uint32_t *>(std::calloc(ncell + 1, sizeof(uint32_t)));
        uint32_t *list = static_cast<uint32_t *>(std::malloc(n3 * sizeof(uint32_t)));
        float *best = static_cast<float *>(std::malloc(nv * sizeof(float)));
        if (start && list && best) {
            const auto cell_index = [&](size_t v) {
                const int32_t cx = std::clamp(cell_of(sxv(v)), gx0, gx1), cy = std::clamp(cell_of(syv(v)), gy0, gy1);
                return static_cast<size_t>(cy - gy0) * gw + static_cast<size_t>(cx - gx0);
            };
            // Counts go one slot further on, so the running sum turns them into start offsets:
            // counts of 2, 0 and 3 become 0, 2, 2, 5, and cell c owns list entries start[c] up to
            // start[c + 1].
            for (size_t v = 0; v < nv; ++v)
                if (states[v].state == 3) start[cell_index(v) + 1]++;
            for (size_t c = 0; c < ncell; ++c) start[c + 1] += start[c];
            uint32_t *fill = static_cast<uint32_t *>(std::malloc(ncell * sizeof(uint32_t)));
            if (fill) {
                // fill is a moving copy of the offsets; start itself must survive for the lookups
                // below.
                std::memcpy(fill, start, ncell * sizeof(uint32_t));
                for (size_t v = 0; v < nv; ++v) {
                    // A vertex must lie closer than 0.75 pixels to an edge to count as on it. The
                    // value then shrinks with each better edge, so the nearest edge decides.
                    best[v] = 0.75f;
                    if (states[v].state == 3) list[fill[cell_index(v)]++] = static_cast<uint32_t>(v);
                }
                std::free(fill);
                for (int32_t i = 0; i < n; ++i) {
                    for (int e = 0; e < 3; ++e) {
                        const size_t a = static_cast<size_t>(i) * 3 + e, b = static_cast<size_t>(i) * 3 + (e + 1) % 3;
                        if (!placed_state(states[a].state) || !placed_state(states[b].state)) continue;
                        const double ax = sxv(a), ay = syv(a), ex = sxv(b) - ax, ey = syv(b) - ay;
                        const double len2 = ex * ex + ey * ey;
                        // An edge shorter than a pixel has no reliable direction, and a zero
                        // length would divide by zero.
                        if (len2 < 1.0) continue;
                        const int32_t cx0 = std::max(gx0, cell_of(static_cast<float>(std::min<double>(ax, sxv(b)))));
                        const int32_t cx1 = std::min(gx1, cell_of(static_cast<float>(std::max<double>(ax, sxv(b)))));
                        const int32_t cy0 = std::max(gy0, cell_of(static_cast<float>(std::min<double>(ay, syv(b)))));
                        const int32_t cy1 = std::min(gy1, cell_of(static_cast<float>(std::max<double>(ay, syv(b)))));
                        if (cx0 > cx1 || cy0 > cy1) continue;
                        // Bounds the work for one huge edge; vertices along it then fall back to
                        // the primitive means below.
                        if (static_cast<int64_t>(cx1 - cx0 + 1) * (cy1 - cy0 + 1) > 4096) continue;
                        const double len = std::sqrt(len2);
                        for (int32_t cy = cy0; cy <= cy1; ++cy)
                            for (int32_t cx = cx0; cx <= cx1; ++cx) {
                                const size_t c = static_cast<size_t>(cy - gy0) * gw + (cx - gx0);
                                for (uint32_t li = start[c]; li < start[c + 1]; ++li) {
                                    const uint32_t v = list[li];
                                    const double px = sxv(v) - ax, py = syv(v) - ay;
                                    // s is the position along the edge from a to b. The end points
                                    // are excluded, as they coincide with placed vertices and are
                                    // handled by pooling.
                                    const double s = (px * ex + py * ey) / len2;
                                    if (!(s > 0.0 && s < 1.0)) continue;
                                    const double d = std::fabs(ex * py - ey * px) / len;
                                    if (!(d < best[v])) continue;
                                    best[v] = static_cast<float>(d);
                                    // Interpolates the end points' displacements: with 2 at a, 6
                                    // at b and s = 0.25 the vertex moves by 3. This pass writes
                                    // only state 3 vertices and reads only placed ones, so it
                                    // never builds on its own results.
                                    dx[v] = static_cast<float>(dx[a] + (dx[b] - dx[a]) * s);
                                    dy[v] = static_cast<float>(dy[a] + (dy[b] - dy[a]) * s);
                                    resolved[v] = 1;
                                }
                            }
                    }
                }
            }
        }
        std::free(start);
        std::free(list);
        std::free(best);

        // Primitive means for the rest, pooled per screen position.
        size_t contributions = 0;
        // One contribution per unresolved vertex is an upper bound on the number of distinct
        // positions, as the table's size requires.
        for (size_t v = 0; v < nv; ++v) contributions += states[v].state == 3 && !resolved[v];
        SumTable table;
        if (contributions > 0 && table.init(contributions)) {
            for (int32_t i = 0; i < n; ++i) {
                double mx = 0.0, my = 0.0;
                int placed = 0;
                for (int k = 0; k < 3; ++k) {
                    const size_t v = static_cast<size_t>(i) * 3 + k;
                    if (!placed_state(states[v].state) || !std::isfinite(dx[v]) || !std::isfinite(dy[v])) continue;
                    mx += dx[v], my += dy[v], ++placed;
                }
                if (!placed) continue;
                mx /= placed, my /= placed;
                double spread = 0.0;
                for (int k = 0; k < 3; ++k) {
                    const size_t v = static_cast<size_t>(i) * 3 + k;
                    if (!placed_state(states[v].state) || !std::isfinite(dx[v]) || !std::isfinite(dy[v])) continue;
                    spread = std::max(spread, (dx[v] - mx) * (dx[v] - mx) + (dy[v] - my) * (dy[v] - my));
                }
                for (int k = 0; k < 3; ++k) {
                    const size_t v = static_cast<size_t>(i) * 3 + k;
                    if (states[v].state != 3 || resolved[v]) continue;
                    // Each primitive adds its mean displacement under the vertex's screen
                    // position, so primitives meeting there get one common answer and no gap opens
                    // between them.
                    SumTable::Cell *c = table.find(round16(sxv(v)), round16(syv(v)), true);
                    c->sx += mx, c->sy += my, ++c->n;
                    // If a placed vertex lies more than one pixel from the mean, the primitive is
                    // turning or stretching and its mean is a rough guess. This is only counted;
                    // the placement stays the same.
                    if (spread > 1.0) ++fit->guessed;
                }
            }
            for (size_t v = 0; v < nv; ++v) {
                if (states[v].state != 3 || resolved[v]) continue;
                const SumTable::Cell *c = table.find(round16(sxv(v)), round16(syv(v)), false);
                // A vertex whose own primitive has nothing placed can still find an entry left by
                // a neighbour at the same position. Without one its displacement stays zero.
                if (c && c->n > 0) {
                    dx[v] = static_cast<float>(c->sx / c->n);
                    dy[v] = static_cast<float>(c->sy / c->n);
                }
            }
        }
    }

    // Vertices shared by neighbouring primitives move together.
    size_t moving = 0;
    for (size_t v = 0; v < nv; ++v) moving += states[v].state != 0;
    if (moving > 0) {
        SumTable table;
        if (table.init(moving)) {
            const auto key_x = [&](size_t v) {
                // Puts the view number into the top byte, so vertices that happen to coincide on
                // screen but belong to different views are not averaged together.
                return static_cast<int32_t>((static_cast<uint32_t>(static_cast<int32_t>(states[v].view)) << 24) ^
                                            static_cast<uint32_t>(round16(sxv(v))));
            };
            for (size_t v = 0; v < nv; ++v) {
                // Unmoved vertices stay out of the average, otherwise a flat element over the
                // scene would slow the scene's vertices down and be dragged along itself.
                if (!states[v].state) continue;
                SumTable::Cell *c = table.find(key_x(v), round16(syv(v)), true);
                if (std::isfinite(dx[v]) && std::isfinite(dy[v])) c->sx += dx[v], c->sy += dy[v];
                ++c->n;
            }
            for (size_t v = 0; v < nv; ++v) {
                if (!states[v].state) continue;
                const SumTable::Cell *c = table.find(key_x(v), round16(syv(v)), false);
                dx[v] = static_cast<float>(c->sx / c->n);
                dy[v] = static_cast<float>(c->sy / c->n);
            }
        }
    }

    // In this mode small views stand still. Beside a view of 640 by 480, 15 percent is 46080
    // square pixels, so one of 200 by 150 is frozen.
    if (fit->depth_mode && fit->views > 0) {
        double largest = 0.0, areas[kFgMaxViews] = {};
        for (int v = 0; v < fit->views; ++v) {
            const float *a = fit->view[v].area;
            areas[v] = static_cast<double>(a[2] - a[0]) * (a[3] - a[1]);
            largest = std::max(largest, areas[v]);
        }
        for (size_t v = 0; v < nv; ++v) {
            const int8_t view = states[v].view;
            if (view >= 0 && view < fit->views && areas[view] < 0.15 * largest) dx[v] = dy[v] = 0.0f;
        }
    }

    for (size_t v = 0; v < nv; ++v) {
        // A displacement that is not finite is dropped and the vertex keeps its original position.
        if (!std::isfinite(dx[v]) || !std::isfinite(dy[v])) continue;
        xs[v] += dx[v];
        ys[v] += dy[v];
        const int8_t view = states[v].view;
        if (!margins || view < 0 || view >= fit->views) continue;
        const float *a = fit->view[view].area;
        float *m = margins + view * 4;
        const float px = sxv(v), py = syv(v);
        // Records how far content that touched the view's border has moved inwards, as left, top,
        // right and bottom. If a vertex on the left border moves 3 pixels right, the left margin
        // is at least 3; outward moves leave it alone. The test uses the original position, with
        // one pixel of tolerance.
        if (px <= a[0] + 1) m[0] = std::max(m[0], px + dx[v] - a[0]);
        if (py <= a[1] + 1) m[1] = std::max(m[1], py + dy[v] - a[1]);
        if (px >= a[2] - 1) m[2] = std::max(m[2], a[2] - (px + dx[v]));
        if (py >= a[3] - 1) m[3] = std::max(m[3], a[3] - (py + dy[v]));
    }
    std::free(dx);
    std::free(dy);
    std::free(resolved);
}

// ---------------------------------------------------------------- flat elements

namespace {

bool sourceless(const FgPrim &p) { return !p.id[0] && !p.id[1] && !p.id[2]; }

// For each source-less primitive of list, the index of its counterpart in
// other when the counterpart moved by at most tol in every coordinate (and
// moved at all); -1 otherwise.
template <class F>
void hud_pairs(const FgPrimList *list, const FgPrimList *other, float tol, F &&on_pair) {
    // Both lists are assumed to be in a similar draw order, so the search resumes behind the last
    // match and no counterpart is used twice. It gives up after 8 source-less primitives that do
    // not match, leaving the cursor where it was so that one vanished element does not spoil the
    // following ones.
    int32_t cursor = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        const FgPrim &p = list->prims[i];
        if (!sourceless(p)) continue;
        int misses = 0;
        int32_t found = -1;
        for (int32_t j = cursor; j < other->count && misses < 8; ++j) {
            const FgPrim &o = other->prims[j];
            if (!sourceless(o)) continue;
            if (o.elem == p.elem && o.view == p.view) {
                found = j;
                break;
            }
            ++misses;
        }
        if (found < 0) continue;
        cursor = found + 1;
        const FgPrim &o = other->prims[found];
        bool within = true, moved = false;
        for (int k = 0; k < 3; ++k) {
            const float ddx = o.sx[k] - p.sx[k], ddy = o.sy[k] - p.sy[k];
            within = within && std::fabs(ddx) <= tol && std::fabs(ddy) <= tol;
            moved = moved || ddx != 0.0f || ddy != 0.0f;
        }
        // An element that stands still is not reported, so it is neither interpolated nor flagged.
        if (within && moved) on_pair(i, o);
    }
}

}  // namespace

// Overwrites the positions of matched flat elements, so it has to run after fg_cam_place, which
// resets the whole arrays. Here x runs from list at 0 to other at 1, whereas in fg_cam_place the
// given list is the end at x = 1.
void fg_hud_lerp(const FgPrimList *list, const FgPrimList *other, double x, float *xs, float *ys, float tolerance) {
    if (!list || !other || !xs || !ys || !(x > 0.0) || !(x < 1.0)) return;
    hud_pairs(list, other, tolerance, [&](int32_t i, const FgPrim &o) {
        const FgPrim &p = list->prims[i];
        for (int k = 0; k < 3; ++k) {
            xs[i * 3 + k] = static_cast<float>(p.sx[k] + (o.sx[k] - p.sx[k]) * x);
            ys[i * 3 + k] = static_cast<float>(p.sy[k] + (o.sy[k] - p.sy[k]) * x);
        }
    });
}

void fg_hud_match(const FgPrimList *list, const FgPrimList *other, float tolerance, uint8_t *flags) {
    if (!list || !flags) return;
    std::memset(flags, 0, static_cast<size_t>(std::max(list->count, 0)));
    if (!other) return;
    hud_pairs(list, other, tolerance, [&](int32_t i, const FgPrim &) {
        const FgPrim &p = list->prims[i];
        const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        // Flags small elements only, judged by the bounding box; larger ones that moved stay 0
        // like those without a counterpart.
        if (w <= 48.0f && h <= 48.0f) flags[i] = 1;
    });
}

// Answers 1 for a primitive whose three vertices are in the object state and of which at least one
// clearly moved on its own. A single vertex in another state is enough for 0.
int rp_is_car(const FgPrimList *prims, const FgCamFit *fit, const FgVertexState *states, int32_t i) {
    if (!prims || !fit || !states || i < 0 || i >= prims->count) return 0;
    const FgPrim &p = prims->prims[i];
    bool off = false;
    for (int k = 0; k < 3; ++k) {
        const FgVertexState &st = states[i * 3 + k];
        if (st.state != 2 || st.view < 0) return 0;
        float m[9], t[3];
        // At x = 0 the transform tells where a static point would have been in the previous frame;
        // the distance from there to the measured previous position is the vertex's own motion.
        if (!fg_view_affine(fit, st.view, 0.0, m, t)) return 0;
        const float *P = &p.cam[k * 3];
        double err2 = 0.0;
        const double prev[3] = {st.px, st.py, st.pz};
        for (int a = 0; a < 3; ++a) {
            const double pred = m[a * 3] * P[0] + m[a * 3 + 1] * P[1] + m[a * 3 + 2] * P[2] + t[a];
            err2 += (pred - prev[a]) * (pred - prev[a]);
        }
        // The threshold is 4 percent of the depth plus one unit, about 40 units at a depth of
        // 1000, because position errors grow with distance.
        const double lim = (std::fabs(P[2]) + 1.0) * 0.04;
        if (err2 > lim * lim) off = true;
    }
    return off ? 1 : 0;
}

// ---------------------------------------------------------------- cadence

int32_t fg_slots(double a, double b) {
    if (!(a > 0.0) || !(b > 0.0)) return 0;
    const double ab = a * b;
    for (int32_t i = 1; i < 64; ++i)
        if (i / ab >= 0.985) return i;
    return 64;
}

double fg_plan_hz(double a, double b) {
    if (!(a > 0.0) || !(b > 0.0)) return b;
    // Gives the rate at which whole slots fill the period exactly: 25 frames a second against 60
    // Hz make 2.4 slots, rounded up to 3, hence 75 Hz.
    return fg_slots(a, b) / a;
}

int32_t fg_plan(double a, double hz, double real, double gen, double ratio, int32_t cap) {
    if (!(a > 0.0) || !(hz > 0.0) || cap <= 0) return 0;
    // g is the number of display slots in one period, one of which belongs to the real frame. For
    // a = 1/30, hz = 120, ratio 0.9, real 12 ms and gen 5 ms, g is 4 and the room 18 ms. Three
    // generated frames fit, and g - 1 allows three.
    const double g = std::floor(hz * a + 0.5);
    if (!(g > 1.0)) return 0;
    const double room = a * ratio - std::max(real, 0.0);
    if (!(room > 0.0)) return 0;
    // Without a known cost a single frame is tried, provided a third of the budget is free.
    // fg_cost_estimate also answers 0 when it has no measurement or wants a probe.
    if (!(gen > 0.0)) return room >= a * ratio / 3.0 ? 1 : 0;
    const double fit = std::floor(room / gen);
    const double limit = std::min(static_cast<double>(cap), g - 1.0);
    const double n = std::min(fit, limit);
    return n > 0.0 ? static_cast<int32_t>(n) : 0;
}

double fg_step_s(double a, double b, int32_t n) {
    if (b > 0.0) return 1.0 / b;
    if (n <= 0) return std::max(a, 0.0);
    // Without a rate the period is shared evenly between the n generated frames and the real one.
    return a > 0.0 ? a / (n + 1) : 0.0;
}

uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t step) {
    // Being less than half a step late keeps the old grid, so small delays do not add up; anything
    // else restarts from now. With step 100 and due 1000, now 1040 gives 1100 but now 1060 gives
    // 1160. The order test comes first because the subtraction is unsigned.
    if (due != 0 && due <= now && now - due < step / 2) return due + step;
    return now + step;
}

double fg_clock_phase(double elapsed, double step, double flip) {
    if (flip == 0.0) return 0.0;
    // The phase of the next step within the flip interval. Half an interval gives 0.5, and
    // anything within 1.5 percent of a full interval or beyond counts as 0.
    const double x = (elapsed + step) / flip;
    return x < 0.985 ? x : 0.0;
}

void fg_breaker_init(FgBreaker *b, double base, double max, double window) {
    if (!b) return;
    // Times far in the past mean that nothing is blocked and that no earlier block is close enough
    // to count.
    b->until = -1e30;
    b->backoff = 0.0;
    b->last_end = -1e30;
    b->base = base;
    b->max = max;
    b->window = window;
    b->trips = 0;
    b->reason = "";
}

// Answers 1 when work may go ahead, that is when no block is running, and also for a null breaker.
int fg_breaker_open(const FgBreaker *b, double now) { return !b || now >= b->until ? 1 : 0; }

double fg_breaker_trip(FgBreaker *b, double now, const char *reason) {
    if (!b) return 0.0;
    ++b->trips;
    b->reason = reason ? reason : "";
    // A trip during a running block is counted and its reason kept, but it neither extends nor
    // doubles the block.
    if (now < b->until) return b->backoff;
    // A trip soon after the last block ended doubles the wait. With base 5, max 60 and window 30,
    // a trip at 0 blocks until 5, one at 20 blocks for 10 until 30, and one at 100 starts again at
    // 5. The window is measured from the end of the block, not from the trip.
    const double block =
        (b->backoff > 0.0 && now - b->last_end <= b->window) ? std::min(b->max, 2.0 * b->backoff) : b->base;
    b->backoff = block;
    b->until = b->last_end = now + block;
    return block;
}

void fg_ceiling_init(FgCeiling *c, int32_t limit, double step) {
    if (!c) return;
    c->value = limit;
    c->limit = limit;
    c->changed_at = -1e30;
    c->step = step;
}

void fg_ceiling_trip(FgCeiling *c, int32_t n, double now) {
    if (!c || n <= 0) return;
    // Trouble with n frames lowers the ceiling to n - 1, but not below 1, and a trip at a higher
    // count never raises it.
    c->value = std::min(c->value, std::max(n - 1, 1));
    c->changed_at = now;
}

// Not a plain read: the ceiling recovers here by one per elapsed step, so now must come from the
// same clock as in fg_ceiling_trip.
int32_t fg_ceiling_get(FgCeiling *c, double now) {
    if (!c) return 0;
    if (c->value >= c->limit) return c->value;
    if (c->changed_at <= -1e30) {
        c->changed_at = now;
        return c->value;
    }
    if (c->step > 0.0 && now > c->changed_at) {
        const double steps = std::floor((now - c->changed_at) / c->step);
        if (steps >= 1.0) {
            const double raised = std::min<double>(c->limit, c->value + steps);
            // Advances the clock by the steps actually used, so the remainder counts towards the
            // next one. With step 10, a value of 1 set at time 0, limit 4 and now 25, the value
            // becomes 3 and the clock 20; the next rise comes at 30.
            c->changed_at += (raised - c->value) * c->step;
            c->value = static_cast<int32_t>(raised);
        }
    }
    return c->value;
}

void fg_cost_init(FgCostModel *c, double base_interval, double max_interval) {
    if (!c) return;
    std::memset(c, 0, sizeof *c);
    // Negative means not over budget, so the caller's clock must not run below zero.
    c->over_since = -1.0;
    c->interval = base_interval;
    c->base_interval = base_interval;
    c->max_interval = max_interval;
}

void fg_cost_cold(FgCostModel *c, int32_t n) {
    // Takes the larger count and does not add, so overlapping requests do not pile up.
    if (c) c->cold_left = std::max(c->cold_left, n);
}

void fg_cost_add(FgCostModel *c, double sample, double budget) {
    if (!c || !(sample > 0.0) || !std::isfinite(sample)) return;
    if (c->cold_left > 0) {
        ++c->cold_skipped;
        --c->cold_left;
        return;
    }
    ++c->samples;
    // The first sample after a probe replaces the average outright, because the old one is what
    // the probe was meant to check.
    if (c->probing) {
        c->probing = 0;
        c->ema = sample;
        if (!(budget > 0.0)) {
            c->interval = c->base_interval;
            c->over_since = -1.0;
        } else if (sample > budget) {
            // Waits twice as long before the next probe, up to the maximum. Returning here keeps
            // over_since at the probe's start, so the wait is counted from there.
            c->interval = std::min(c->max_interval, 2.0 * c->interval);  // the probe failed
            return;
        } else {
            c->interval = c->base_interval;
        }
    } else {
        double s = sample;
        if (c->spike_clamp && c->ema > 0.0) s = std::min(s, 4.0 * c->ema);
        // One sample moves the average by a fifth of the difference: from 10, a sample of 20 gives
        // 12. The first sample is taken as it is.
        c->ema = c->ema > 0.0 ? 0.8 * c->ema + 0.2 * s : sample;
        if (!(budget > 0.0)) c->over_since = -1.0;
    }
    if (!(budget > 0.0) || budget >= c->ema) c->over_since = -1.0;
}

double fg_cost_estimate(FgCostModel *c, double now, double budget) {
    if (!c || !(c->ema > 0.0)) return 0.0;
    if (c->probing) {
        // The probe has not produced a sample yet. After a full interval without one it is
        // abandoned and the waiting starts over.
        if (now - c->probe_start < c->interval) return c->ema;
        c->probing = 0;
        c->over_since = now;
    }
    if (budget > 0.0 && budget < c->ema) {
        if (c->over_since < 0.0) c->over_since = now;
        // Over budget, a caller may stop generating and would then never see a new cost, so now
        // and then 0 is answered to invite one attempt. With an average of 8, a budget of 5 and an
        // interval of 2, being over since 0 brings a probe at 2; if it measures 7, the next one
        // comes at 6.
        if (now - c->over_since >= c->interval) {
            ++c->probes;
            c->probing = 1;
            c->probe_start = c->over_since = now;
            return 0.0;
        }
        return c->ema;
    }
    c->over_since = -1.0;
    return c->ema;
}

int fg_pace_note(FgPace *p, double now, double period, double tolerance) {
    if (!p) return 0;
    if (!p->init) {
        p->init = 1;
        p->next = now + period;
        return 0;
    }
    const bool late = now > p->next + tolerance;
    // On time, the next deadline builds on the old one, so jitter does not accumulate; when late
    // or more than a period early it restarts from now. With period 16, tolerance 2 and a deadline
    // of 100, now 101 leads to 116, while 105 is late and leads to 121.
    p->next = period + ((late || now < p->next - period) ? now : p->next);
    return late ? 1 : 0;
}
