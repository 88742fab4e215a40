// Motion sets: tracking, sorting and merging a frame, pairing it with the
// previous frame under plausibility limits, and blending pairs (rotations by
// quaternion, everything else linearly) into guest memory or for the caller.
#include "render/motion_set.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

#include "mods/mod_runtime.h"
#include "render/frame_gen.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Halves round away from zero. The step through 64 bits makes a result just past the 32-bit range
// wrap instead of being an undefined conversion.
int32_t round_away(double v) { return static_cast<int32_t>(static_cast<int64_t>(std::round(v))); }

// The difference is taken in double because two far-apart words would overflow a 32-bit
// subtraction.
int32_t lerp_word(int32_t from, int32_t to, double t) {
    return static_cast<int32_t>(static_cast<int64_t>(std::round((static_cast<double>(to) - from) * t + from)));
}

// Elements are fixed point with 4096 as 1.0. Each row's length may be off by 4% (163.84), and each
// pair of rows may have a dot product of up to 4% of 4096 squared (671,088.64).
bool orthonormal(const int32_t m[9]) {
    for (int i = 0; i < 3; ++i) {
        const double len = std::sqrt(static_cast<double>(m[i * 3]) * m[i * 3] +
                                     static_cast<double>(m[i * 3 + 1]) * m[i * 3 + 1] +
                                     static_cast<double>(m[i * 3 + 2]) * m[i * 3 + 2]);
        if (std::fabs(len - 4096.0) > 163.84) return false;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            const double dot = static_cast<double>(m[i * 3]) * m[j * 3] +
                               static_cast<double>(m[i * 3 + 1]) * m[j * 3 + 1] +
                               static_cast<double>(m[i * 3 + 2]) * m[j * 3 + 2];
            if (std::fabs(dot) > 671088.64) return false;
        }
    return true;
}

double determinant(const int32_t m[9]) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Solves first for a component that is well away from zero, because the other three are divided by
// s, four times that component. A half turn about z has diagonal -1, -1, 1 and trace -1, so the
// last branch runs: s is 4, z is 1 and w is 0.
void quat_of(const int32_t mi[9], double q[4]) {
    double m[9];
    for (int i = 0; i < 9; ++i) m[i] = mi[i] / 4096.0;
    const double tr = m[0] + m[4] + m[8];
    double w, x, y, z;
    if (tr > 0) {
        const double s = 2.0 * std::sqrt(tr + 1.0);
        w = s / 4, x = (m[7] - m[5]) / s, y = (m[2] - m[6]) / s, z = (m[3] - m[1]) / s;
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const double s = 2.0 * std::sqrt(1.0 + m[0] - m[4] - m[8]);
        w = (m[7] - m[5]) / s, x = s / 4, y = (m[1] + m[3]) / s, z = (m[2] + m[6]) / s;
    } else if (m[4] > m[8]) {
        const double s = 2.0 * std::sqrt(1.0 + m[4] - m[0] - m[8]);
        w = (m[2] - m[6]) / s, x = (m[1] + m[3]) / s, y = s / 4, z = (m[5] + m[7]) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + m[8] - m[0] - m[4]);
        w = (m[3] - m[1]) / s, x = (m[2] + m[6]) / s, y = (m[5] + m[7]) / s, z = s / 4;
    }
    // The input is orthonormal only within a tolerance, so the result has to be brought back to
    // unit length.
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    q[0] = w / n, q[1] = x / n, q[2] = y / n, q[3] = z / n;
}

// The working copy of a matrix and whether it was improper (third row negated).
bool working_copy(const int32_t m[9], int32_t out[9]) {
    std::memcpy(out, m, 9 * sizeof(int32_t));
    if (determinant(m) >= 0.0) return false;
    // A quaternion cannot hold a reflection. Negating one row leaves a proper rotation, and
    // blend_rotation negates the same row again in its result.
    out[6] = -out[6], out[7] = -out[7], out[8] = -out[8];
    return true;
}

// Converts back to fixed point, 1.0 becoming 4096, and saturates at the 16-bit limits instead of
// wrapping.
int16_t to_element(double v) {
    const double s = v * 4096.0;
    if (s > 32767.0) return 32767;
    return static_cast<int16_t>(std::round(std::max(s, -32768.0)));
}

// Blends two rotations given as nine sign-extended elements. 1 when blended;
// 0 when out is a copy of `to`.
int blend_rotation(const int32_t from[9], const int32_t to[9], double t, double max_angle, int16_t out[9]) {
    if (orthonormal(from) && orthonormal(to)) {
        int32_t a[9], b[9];
        const bool ia = working_copy(from, a), ib = working_copy(to, b);
        // A reflection and a proper rotation have no rotation path between them, so a mismatch
        // falls through to the copy of `to`.
        if (ia == ib) {
            double q1[4], q2[4];
            quat_of(a, q1);
            quat_of(b, q2);
            double d = q1[0] * q2[0] + q1[1] * q2[1] + q1[2] * q2[2] + q1[3] * q2[3];
            // q and -q are the same rotation; flipping one makes the blend take the shorter arc.
            if (d < 0) {
                for (double &v : q2) v = -v;
                d = -d;
            }
            const double theta = std::acos(std::min(d, 1.0));
            // theta is half the turn between the two rotations, hence the doubling. After the sign
            // flip the turn is at most half a circle, so a limit of kPi or more refuses nothing.
            if (!(2.0 * theta > (max_angle > 0 ? max_angle : kPi))) {
                double wa = 1.0 - t, wb = t;
                // For nearly equal rotations sin(theta) approaches zero and the division would
                // break down, so the plain linear weights stay. Otherwise, with theta at 60
                // degrees and t at 0.5, both weights are 0.577.
                if (theta > 1e-6) {
                    wa = std::sin((1.0 - t) * theta) / std::sin(theta);
                    wb = std::sin(t * theta) / std::sin(theta);
                }
                const double w = wa * q1[0] + wb * q2[0], x = wa * q1[1] + wb * q2[1];
                const double y = wa * q1[2] + wb * q2[2], z = wa * q1[3] + wb * q2[3];
                const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                                     2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                                     2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
                for (int i = 0; i < 9; ++i) out[i] = to_element(m[i]);
                if (ia) out[6] = static_cast<int16_t>(-out[6]), out[7] = static_cast<int16_t>(-out[7]),
                        out[8] = static_cast<int16_t>(-out[8]);
                return 1;
            }
        }
    } else {
        // Scaled or sheared matrices have no usable quaternion, so their elements are blended one
        // by one, provided none moves by more than 4096 (1.0). max_angle plays no part here.
        bool close = true;
        for (int i = 0; i < 9; ++i) close = close && std::abs(to[i] - from[i]) <= 4096;
        if (close) {
            for (int i = 0; i < 9; ++i)
                out[i] = static_cast<int16_t>(round_away((static_cast<double>(to[i]) - from[i]) * t + from[i]));
            return 1;
        }
    }
    // Reached on mixed handedness, too large a turn or elements too far apart: the result snaps to
    // the newer rotation.
    for (int i = 0; i < 9; ++i) out[i] = static_cast<int16_t>(to[i]);
    return 0;
}

void rotation_of(const MotionMatrix *m, int32_t out[9]) {
    for (int i = 0; i < 9; ++i) out[i] = m->r[i];
}

void low16(const int32_t in[9], int32_t out[9]) {
    for (int i = 0; i < 9; ++i) out[i] = static_cast<int16_t>(in[i]);
}

bool entry_less(const MotionEntry &a, const MotionEntry &b) {
    if (a.addr != b.addr) return a.addr < b.addr;
    if (a.kind != b.kind) return a.kind < b.kind;
    // std::sort does not keep equal elements in order. Entries tracked before a frame's first sort
    // have rising sequence numbers, which puts the latest duplicate last, where sort_frame keeps
    // it.
    return a.sequence < b.sequence;
}

// Must rank address and kind exactly as entry_less does, since the walk in prepare and the search
// in blend_at rely on that order.
int key_cmp(uint32_t addr_a, uint32_t kind_a, uint32_t addr_b, uint32_t kind_b) {
    if (addr_a != addr_b) return addr_a < addr_b ? -1 : 1;
    if (kind_a != kind_b) return kind_a < kind_b ? -1 : 1;
    return 0;
}

// Sorts in place and squeezes out duplicates, so entry indices and the count can change; pairs
// must be built after it. Tracking A, B, then A again leaves two entries, with A holding its
// second reading.
void sort_frame(MotionSet *set, uint32_t slot) {
    if (set->sorted[slot]) return;
    MotionEntry *e = set->frames[slot];
    const uint32_t n = set->count[slot];
    std::sort(e, e + n, entry_less);
    uint32_t w = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (w > 0 && e[w - 1].addr == e[i].addr && e[w - 1].kind == e[i].kind) e[w - 1] = e[i];  // the later wins
        else e[w++] = e[i];
    }
    set->count[slot] = w;
    set->sorted[slot] = 1;
}

double distance3(const int32_t a[3], const int32_t b[3]) {
    const double dx = static_cast<double>(a[0]) - b[0], dy = static_cast<double>(a[1]) - b[1],
                 dz = static_cast<double>(a[2]) - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Shortest signed step between angles of 4096 to the turn, from -2047 to 2048. From 4000 to 100 it
// is +196, and from 100 to 4000 it is -196.
int32_t wrapped_angle_diff(int32_t prev, int32_t cur) {
    int32_t w = (cur - prev) & 0xFFF;
    if (w > 2048) w -= 4096;
    return w;
}

bool rotation_plausible(const MotionEntry &p, const MotionEntry &c, double angle) {
    int32_t a[9], b[9];
    low16(p.values, a);
    low16(c.values, b);
    if (orthonormal(a) && orthonormal(b)) {
        int32_t wa[9], wb[9];
        const bool ia = working_copy(a, wa), ib = working_copy(b, wb);
        // Mixed handedness has no measurable angle, so it passes only when the limit is a full
        // turn or more; blend_rotation then copies the newer rotation.
        if (ia != ib) return angle > 0 && angle >= kTwoPi;
        double q1[4], q2[4];
        quat_of(wa, q1);
        quat_of(wb, q2);
        // The absolute value treats q and -q as one rotation, which keeps phi between 0 and pi. A
        // limit of zero or less therefore accepts any turn.
        const double d = std::fabs(q1[0] * q2[0] + q1[1] * q2[1] + q1[2] * q2[2] + q1[3] * q2[3]);
        const double phi = 2.0 * std::acos(std::min(d, 1.0));
        if (!std::isnan(phi)) return phi <= (angle > 0 ? angle : kPi);
    }
    // The same element test blend_rotation uses for matrices that are not orthonormal, so a pair
    // accepted here can be blended there.
    for (int i = 0; i < 9; ++i)
        if (std::abs(b[i] - a[i]) > 4096) return false;
    return true;
}

// D is already scaled by the frame gap and is infinite when there is no distance limit, while A is
// the caller's angle in radians, unscaled. Distances are in the raw units of the tracked values.
bool match_plausible(const MotionEntry &p, const MotionEntry &c, double D, double A) {
    switch (c.kind) {
    case MOTION_MATRIX:
        return distance3(p.translation, c.translation) <= D && rotation_plausible(p, c, A);
    case MOTION_ROTATION:
        return rotation_plausible(p, c, A);
    case MOTION_TRANSLATION:
        return distance3(p.translation, c.translation) <= D;
    case MOTION_VEC_WORD:
    case MOTION_VEC_HALF:
        return distance3(p.values, c.values) <= D;
    case MOTION_ANGLES:
        if (!(A > 0)) return true;
        // Each angle is tested on its own, with the limit converted to angle units: pi/2 becomes
        // 1024.
        for (int i = 0; i < 3; ++i)
            if (std::abs(wrapped_angle_diff(p.values[i], c.values[i])) > A * 4096.0 / kTwoPi) return false;
        return true;
    case MOTION_WORD:
        return std::fabs(static_cast<double>(c.values[0]) - p.values[0]) <= D;
    default:
        return false;
    }
}

void current_value(const MotionEntry &e, MotionValue *out) {
    // Cleared first, so whatever this kind does not fill reads as zero.
    std::memset(out, 0, sizeof *out);
    if (e.kind == MOTION_MATRIX || e.kind == MOTION_TRANSLATION || e.kind == MOTION_ROTATION) {
        for (int i = 0; i < 9; ++i) out->matrix.r[i] = static_cast<int16_t>(e.values[i]);
        for (int i = 0; i < 3; ++i) out->matrix.t[i] = e.translation[i];
    } else {
        for (int i = 0; i < 3; ++i) out->v[i] = e.values[i];
    }
}

void blend_pair(const MotionEntry &p, const MotionEntry &c, double t, MotionValue *out) {
    std::memset(out, 0, sizeof *out);
    switch (c.kind) {
    case MOTION_MATRIX:
    case MOTION_ROTATION:
        // The angle limit was applied when the pair was accepted, so a full turn is passed to
        // switch off the one in blend_rotation. The translation below is blended even if the
        // rotation comes back as a copy.
        blend_rotation(p.values, c.values, t, kTwoPi, out->matrix.r);
        for (int i = 0; i < 3; ++i) out->matrix.t[i] = lerp_word(p.translation[i], c.translation[i], t);
        break;
    case MOTION_TRANSLATION:
        // This kind blends the position only and hands on the current frame's rotation.
        for (int i = 0; i < 9; ++i) out->matrix.r[i] = static_cast<int16_t>(c.values[i]);
        for (int i = 0; i < 3; ++i) out->matrix.t[i] = lerp_word(p.translation[i], c.translation[i], t);
        break;
    case MOTION_ANGLES:
        // Steps the short way round and leaves the sum unwrapped: 4000 to 100 at t 0.5 gives 4098.
        // write_value masks that to 2, but a caller of psx_motion_blend_at sees 4098.
        for (int i = 0; i < 3; ++i)
            out->v[i] = round_away(wrapped_angle_diff(p.values[i], c.values[i]) * t + p.values[i]);
        break;
    default:  // 3, 4, 6
        for (int i = 0; i < 3; ++i) out->v[i] = lerp_word(p.values[i], c.values[i], t);
        break;
    }
}

void write_value(uint32_t kind, uint32_t addr, const MotionValue &v) {
    switch (kind) {
    case MOTION_MATRIX: psx_motion_write_matrix(addr, &v.matrix, 1); break;
    // The zero flag leaves the rotation in guest memory as it is.
    case MOTION_TRANSLATION: psx_motion_write_matrix(addr, &v.matrix, 0); break;
    case MOTION_ROTATION:
        for (int i = 0; i < 9; ++i) psx_mod_write_half(addr + 2 * i, static_cast<uint16_t>(v.matrix.r[i]));
        break;
    case MOTION_VEC_WORD:
        for (int i = 0; i < 3; ++i) psx_mod_write_word(addr + 4 * i, static_cast<uint32_t>(v.v[i]));
        break;
    case MOTION_VEC_HALF:
        for (int i = 0; i < 3; ++i) psx_mod_write_half(addr + 2 * i, static_cast<uint16_t>(v.v[i]));
        break;
    case MOTION_ANGLES:
        for (int i = 0; i < 3; ++i) psx_mod_write_half(addr + 2 * i, static_cast<uint16_t>(v.v[i] & 0x0FFF));
        break;
    case MOTION_WORD: psx_mod_write_word(addr, static_cast<uint32_t>(v.v[0])); break;
    default: break;
    }
}

}  // namespace

// The caller owns the set and releases it with psx_motion_set_destroy. Pairs need no more than
// capacity, since a current entry yields at most one. Zeroed memory leaves both frames closed, so
// tracking is refused until the first begin.
MotionSet *psx_motion_set_create(uint32_t capacity) {
    if (capacity == 0) return nullptr;
    auto *set = static_cast<MotionSet *>(std::calloc(1, sizeof(MotionSet)));
    if (!set) return nullptr;
    set->capacity = capacity;
    set->frames[0] = static_cast<MotionEntry *>(std::calloc(capacity, sizeof(MotionEntry)));
    set->frames[1] = static_cast<MotionEntry *>(std::calloc(capacity, sizeof(MotionEntry)));
    set->pairs = static_cast<MotionPair *>(std::calloc(capacity, sizeof(MotionPair)));
    if (!set->frames[0] || !set->frames[1] || !set->pairs) {
        // Works on a half-built set because free ignores null pointers.
        psx_motion_set_destroy(set);
        return nullptr;
    }
    return set;
}

void psx_motion_set_destroy(MotionSet *set) {
    if (!set) return;
    std::free(set->frames[0]);
    std::free(set->frames[1]);
    std::free(set->pairs);
    std::free(set);
}

// Forgets both frames but keeps the buffers. Tracking stays refused until the next begin, and the
// frame opened then finds no predecessor to pair with.
void psx_motion_invalidate(MotionSet *set) {
    if (!set) return;
    set->had_previous = 0;
    set->open[0] = set->open[1] = 0;
    set->count[0] = set->count[1] = 0;
    set->pair_count = 0;
    set->frame_delta = 0;
}

void psx_motion_begin(MotionSet *set, uint32_t frame_number) {
    if (!set) return;
    // Must be read before the switch: it records whether the frame being left was open. The switch
    // then reuses the buffer from two frames ago.
    set->had_previous = set->open[set->current];
    set->current ^= 1u;
    const uint32_t s = set->current;
    set->count[s] = 0;
    set->frame_number[s] = frame_number;
    set->open[s] = 1;
    set->sorted[s] = 0;
    // Pairs are indices into the two buffers, which have just swapped roles.
    set->pair_count = 0;
    set->frame_delta = 0;
}

// Copies the value out of guest memory at the moment of the call. Returns 0 when the kind is
// outside 1 to 7, no frame is open or the buffer is full. Repeats of one address take a slot each
// until the frame is sorted.
int psx_motion_track(MotionSet *set, uint32_t kind, uint32_t addr, uint32_t identity) {
    if (!set || kind < 1 || kind > 7) return 0;
    const uint32_t s = set->current;
    if (!set->open[s] || set->count[s] >= set->capacity) return 0;
    MotionEntry &e = set->frames[s][set->count[s]];
    // Slots are reused between frames, so leftovers of a longer kind must not show through.
    std::memset(&e, 0, sizeof e);
    e.addr = addr;
    e.identity = identity;
    e.kind = static_cast<uint8_t>(kind);
    e.sequence = set->count[s];
    switch (kind) {
    case MOTION_WORD: e.values[0] = static_cast<int32_t>(psx_mod_read_word(addr)); break;
    case MOTION_ROTATION:
        for (int i = 0; i < 9; ++i) e.values[i] = static_cast<int16_t>(psx_mod_read_half(addr + 2 * i));
        break;
    case MOTION_VEC_WORD:
        for (int i = 0; i < 3; ++i) e.values[i] = static_cast<int32_t>(psx_mod_read_word(addr + 4 * i));
        break;
    case MOTION_VEC_HALF:
    case MOTION_ANGLES:
        for (int i = 0; i < 3; ++i) e.values[i] = static_cast<int16_t>(psx_mod_read_half(addr + 2 * i));
        break;
    // Both kinds read the whole matrix; a translation entry needs the rotation to hand it on when
    // blended.
    default: {  // 1, 2
        MotionMatrix m;
        psx_motion_read_matrix(addr, &m);
        for (int i = 0; i < 9; ++i) e.values[i] = m.r[i];
        for (int i = 0; i < 3; ++i) e.translation[i] = m.t[i];
        break;
    }
    }
    ++set->count[s];
    // The new entry sits at the end, out of order, so the frame must be sorted again before it is
    // searched or paired.
    set->sorted[s] = 0;
    return 1;
}

uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t words[3] = {a, b, c};
    return fg_hash(kFgHashBasis, words, 3);
}

void psx_motion_read_matrix(uint32_t addr, MotionMatrix *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    for (int i = 0; i < 9; ++i) out->r[i] = static_cast<int16_t>(psx_mod_read_half(addr + 2 * i));
    // Nine halfwords fill 18 bytes, and the translation words start at 20. Bytes 18 and 19 are
    // skipped here and left untouched by the write.
    for (int i = 0; i < 3; ++i) out->t[i] = static_cast<int32_t>(psx_mod_read_word(addr + 20 + 4 * i));
}

void psx_motion_write_matrix(uint32_t addr, const MotionMatrix *in, int with_rotation) {
    if (!in) return;
    if (with_rotation)
        for (int i = 0; i < 9; ++i) psx_mod_write_half(addr + 2 * i, static_cast<uint16_t>(in->r[i]));
    for (int i = 0; i < 3; ++i) psx_mod_write_word(addr + 20 + 4 * i, static_cast<uint32_t>(in->t[i]));
}

int psx_motion_blend_matrix(const MotionMatrix *from, const MotionMatrix *to, double t, double max_angle,
                            MotionMatrix *out) {
    if (!from || !to || !out) return 0;
    int32_t a[9], b[9];
    rotation_of(from, a);
    rotation_of(to, b);
    // Built locally and copied at the end, so out may be the same object as from or to.
    MotionMatrix r{};
    const int blended = blend_rotation(a, b, t, max_angle, r.r);
    // When the rotation snaps the position snaps too, unlike in blend_pair, so the result is
    // wholly the newer matrix.
    for (int i = 0; i < 3; ++i) r.t[i] = blended ? lerp_word(from->t[i], to->t[i], t) : to->t[i];
    *out = r;
    return blended;
}

// Returns the number of pairs, which apply and blend_at then use. Each merged current entry is
// counted once, as a pair, as unmatched or as rejected.
uint32_t psx_motion_prepare(MotionSet *set, const MotionLimits *limits, MotionPrepareResult *out) {
    MotionPrepareResult r{};
    if (!set || !set->open[set->current]) {
        if (out) *out = r;
        return 0;
    }
    const uint32_t cs = set->current, ps = cs ^ 1u;
    sort_frame(set, cs);
    set->pair_count = 0;
    set->frame_delta = 0;
    r.current_count = set->count[cs];
    // Unsigned subtraction survives a wrapping frame number: 0xFFFFFFFF to 1 gives 2. A repeated
    // number gives 0 and a small step back gives a huge value, and both fail the 1 to 8 test.
    const uint32_t delta = set->frame_number[cs] - set->frame_number[ps];
    if (!set->had_previous || !set->open[ps] || delta < 1 || delta > 8) {
        r.unmatched = set->count[cs];
        if (out) *out = r;
        return 0;
    }
    set->frame_delta = delta;
    r.frame_delta = delta;
    sort_frame(set, ps);

    const double distance = limits ? limits->distance : 0.0;
    const double angle = limits ? limits->angle : 0.0;
    // The allowance grows with the gap: a limit of 100 over three frames permits 300. The angle
    // limit does not grow.
    const double D = distance > 0 ? delta * distance : std::numeric_limits<double>::infinity();
    const MotionEntry *prev = set->frames[ps], *cur = set->frames[cs];
    uint32_t j = 0;
    // Both frames are sorted by the same key, so j only moves forward and one pass finds all
    // partners. It also leaves the pairs in ascending order of i, which the search in blend_at
    // needs.
    for (uint32_t i = 0; i < set->count[cs]; ++i) {
        const MotionEntry &c = cur[i];
        while (j < set->count[ps] && key_cmp(prev[j].addr, prev[j].kind, c.addr, c.kind) < 0) ++j;
        // An address reused under another identity counts as unmatched, so two different objects
        // are not blended together.
        if (j >= set->count[ps] || prev[j].addr != c.addr || prev[j].kind != c.kind ||
            prev[j].identity != c.identity) {
            ++r.unmatched;
            continue;
        }
        if (match_plausible(prev[j], c, D, angle)) set->pairs[set->pair_count++] = MotionPair{j, i};
        else ++r.rejected;
    }
    r.pairs = set->pair_count;
    if (out) *out = r;
    return set->pair_count;
}

// Both ends of each blend come from the tracked copies, not from guest memory, so calls with
// different t do not build on each other's writes. Entries without a pair are not written.
void psx_motion_apply(MotionSet *set, double t) {
    if (!set || set->pair_count == 0) return;
    const MotionEntry *prev = set->frames[set->current ^ 1u], *cur = set->frames[set->current];
    for (uint32_t k = 0; k < set->pair_count; ++k) {
        const MotionEntry &c = cur[set->pairs[k].cur];
        MotionValue v;
        blend_pair(prev[set->pairs[k].prev], c, t, &v);
        write_value(c.kind, c.addr, v);
    }
}

// Returns 1 for a paired entry, 0 for the current value unblended and -1 when the key is not
// tracked or no frame is open. A 1 can still carry a copied rotation, since blend_pair ignores
// what blend_rotation reports.
int psx_motion_blend_at(MotionSet *set, uint32_t kind, uint32_t addr, double t, MotionValue *out) {
    if (!set || !out || !set->open[set->current]) return -1;
    const uint32_t cs = set->current;
    const MotionEntry *cur = set->frames[cs];
    const uint32_t n = set->count[cs];
    if (!set->sorted[cs]) {
        // Entries are still in tracking order, so scanning from the end finds the latest
        // duplicate, the one a sort would keep. t is not used on this path.
        for (uint32_t i = n; i-- > 0;) {
            if (cur[i].addr == addr && cur[i].kind == kind) {
                current_value(cur[i], out);
                return 0;
            }
        }
        return -1;
    }
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (key_cmp(cur[mid].addr, cur[mid].kind, addr, kind) < 0) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= n || cur[lo].addr != addr || cur[lo].kind != kind) return -1;
    // Pairs are in ascending current index.
    uint32_t plo = 0, phi = set->pair_count;
    // Finds the first pair whose current index is not below lo; an entry that was unmatched or
    // rejected has no pair, and its current value is returned instead.
    while (plo < phi) {
        const uint32_t mid = (plo + phi) / 2;
        if (set->pairs[mid].cur < lo) plo = mid + 1;
        else phi = mid;
    }
    if (plo < set->pair_count && set->pairs[plo].cur == lo) {
        blend_pair(set->frames[cs ^ 1u][set->pairs[plo].prev], cur[lo], t, out);
        return 1;
    }
    current_value(cur[lo], out);
    return 0;
}
