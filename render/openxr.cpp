// The OpenXR layer without a runtime, and the headset pose math.
#include "render/openxr.h"

#include <cmath>
#include <cstring>

namespace {

// Answers the headset calls from static records that hold no device data, and turns headset poses
// into the game's fixed-point view. Input and hand calls clear s_input and s_hands and number them
// anew instead of filling them from a device. Frame, quad and metadata calls go to the table in
// s_runtime if it has the wanted hook, and otherwise answer 0 or do nothing. The two pose
// conversions use none of that state: they build rotations with matrix() and write their outputs
// only after the checks have passed.
OpenXrInputSnapshot s_input;
OpenXrHands s_hands;
// Kept outside s_hands because reset_hands() zeroes that record; the count goes on rising through
// enable, shutdown and recenter.
uint64_t s_hands_sequence;
OpenXrStats s_stats;
// Borrowed, not copied: an attached table must stay alive until it is replaced or detached.
const OpenXrRuntime *s_runtime = nullptr;

void reset_hands() {
    std::memset(&s_hands, 0, sizeof s_hands);
    s_hands.struct_size = sizeof(OpenXrHands);
    s_hands.age_ms = 0xFFFFFFFFu;
    s_hands.sequence = ++s_hands_sequence;
}

bool finite3(const double p[3]) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

bool units_ok(double units) { return std::isfinite(units) && units >= 1.0 && units <= 65536.0; }

// S = diag(1, -1, -1): the headset's axes into the game's (y down, z forward).
constexpr double kS[3] = {1.0, -1.0, -1.0};

}  // namespace

int32_t psx_openxr_enable(int32_t enable) {
    std::memset(&s_input, 0, sizeof s_input);
    reset_hands();
    std::memset(&s_stats, 0, sizeof s_stats);
    s_stats.stage = "not_compiled";
    return enable ? 0 : 1;
}

void psx_openxr_shutdown() {
    s_stats.enabled = 0;
    std::memset(&s_input, 0, sizeof s_input);
    reset_hands();
}

uint64_t psx_openxr_recenter() {
    reset_hands();
    return s_hands_sequence;
}

int32_t psx_openxr_input(OpenXrInputSnapshot *out) {
    if (!out || out->struct_size != sizeof(OpenXrInputSnapshot)) return 0;
    // Read before the memset wipes it, so the count carries on from poll to poll. Enable and
    // shutdown do zero it, and the next poll then reports 1.
    const uint64_t seq = s_input.sequence + 1;
    std::memset(&s_input, 0, sizeof s_input);
    s_input.struct_size = sizeof(OpenXrInputSnapshot);
    s_input.sequence = seq;
    reset_hands();
    *out = s_input;
    return 1;
}

void psx_openxr_input_snapshot(OpenXrInputSnapshot *out) {
    if (out) *out = s_input;
}

int32_t psx_openxr_hands(OpenXrHands *out) {
    if (!out || out->struct_size != sizeof(OpenXrHands)) return 0;
    *out = s_hands;
    // Set again on the copy because s_hands is all zero until the first reset_hands(), and an age
    // of 0 would read as fresh data.
    out->struct_size = sizeof(OpenXrHands);
    out->age_ms = 0xFFFFFFFFu;
    return 1;
}

void psx_openxr_stats(OpenXrStats *out) {
    if (!out) return;
    *out = s_stats;
    // The hook amends the caller's copy, so its changes are not kept in s_stats.
    if (s_runtime && s_runtime->stats) s_runtime->stats(out);
}

int32_t psx_openxr_session_active() {
    OpenXrStats s;
    psx_openxr_stats(&s);
    return (s.compiled && s.enabled && s.initialized && s.running) ? 1 : 0;
}

int32_t psx_openxr_interp_gate(int32_t a, int32_t b, int32_t c, int32_t d) { return (a && b && c && d) ? 1 : 0; }

void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle) {
    if (s_runtime && s_runtime->pair_metadata) s_runtime->pair_metadata(pair_id, guest_cycle);
}

void psx_openxr_native_metadata(uint64_t frame) {
    if (s_runtime && s_runtime->native_metadata) s_runtime->native_metadata(frame);
}

int32_t psx_openxr_view(uint32_t, VrView *) { return 0; }

int32_t psx_openxr_begin(uint32_t width, uint32_t height, double units) {
    return s_runtime && s_runtime->begin ? s_runtime->begin(width, height, units) : 0;
}

int32_t psx_openxr_quad(double distance, double width, double height) {
    return s_runtime && s_runtime->quad ? s_runtime->quad(distance, width, height) : 0;
}

int32_t psx_openxr_end(int32_t submit, OpenXrCopy copy) {
    return s_runtime && s_runtime->end ? s_runtime->end(submit, copy) : 0;
}

void openxr_attach_runtime(const OpenXrRuntime *runtime) { s_runtime = runtime; }

int32_t matrix(const double q[4], double out[9]) {
    if (!q || !out) return 0;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(q[i])) return 0;
    const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // Accepts some drift from unit length and scales it out below: (0, 0, 0, 0.8) has n2 = 0.64
    // and gives the identity. A zero quaternion stops here, before the division.
    if (n2 < 0.5 || n2 > 1.5) return 0;
    const double n = std::sqrt(n2);
    const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
    out[0] = 1 - 2 * (y * y + z * z), out[1] = 2 * (x * y - w * z), out[2] = 2 * (x * z + w * y);
    out[3] = 2 * (x * y + w * z), out[4] = 1 - 2 * (x * x + z * z), out[5] = 2 * (y * z - w * x);
    out[6] = 2 * (x * z - w * y), out[7] = 2 * (y * z + w * x), out[8] = 1 - 2 * (x * x + y * y);
    return 1;
}

int32_t vr_pose_to_transform(const double eye_q[4], const double eye_p[3], const double ref_q[4],
                             const double ref_p[3], double units, double out_r[9], double out_t[3]) {
    double E[9], R[9];
    if (!eye_p || !ref_p || !out_r || !out_t) return 0;
    if (!matrix(eye_q, E) || !matrix(ref_q, R) || !units_ok(units) || !finite3(eye_p) || !finite3(ref_p)) return 0;
    double t[3];
    for (int i = 0; i < 3; ++i) {
        double s = 0.0;  // (Rref^T (eye - ref))_i
        for (int k = 0; k < 3; ++k) s += R[k * 3 + i] * (eye_p[k] - ref_p[k]);
        // The transpose of a rotation is its inverse, so s is the offset seen from the reference
        // pose. With an unrotated reference, 100 units and an offset of (0.1, 0.2, -0.5), t
        // becomes (10, -20, 50).
        t[i] = units * kS[i] * s;
        // The negated <= makes a NaN fail too, and out_r and out_t are still untouched here.
        if (!(std::fabs(t[i]) <= 65536.0)) return 0;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;  // (Rref^T Reye)_ij
            for (int k = 0; k < 3; ++k) s += R[k * 3 + i] * E[k * 3 + j];
            // S M S element by element: the sign flips where exactly one of i and j is 0, as in
            // out_r[1], while out_r[5] keeps its sign.
            out_r[i * 3 + j] = kS[i] * kS[j] * s;
        }
    for (int i = 0; i < 3; ++i) out_t[i] = t[i];
    return 1;
}

// Works in the opposite direction to vr_pose_to_transform(): from reference space into head space,
// hence H transposed and ref minus head.
int32_t vr_pose_to_view(const double head_q[4], const double head_p[3], const double ref_q[4], const double ref_p[3],
                        const double fov_lrud[4], double units, int32_t width, int32_t height, VrView *out) {
    double H[9], R[9];
    if (!out || !head_p || !ref_p || !fov_lrud) return 0;
    if (!matrix(head_q, H) || !matrix(ref_q, R) || !units_ok(units)) return 0;
    if (height < 1 || height > 512 || width < 1 || width > 1024) return 0;
    if (!finite3(head_p) || !finite3(ref_p)) return 0;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(fov_lrud[i]) || !(std::fabs(fov_lrud[i]) < 1.56)) return 0;
    const double tl = std::tan(fov_lrud[0]), tr = std::tan(fov_lrud[1]);
    const double tu = std::tan(fov_lrud[2]), td = std::tan(fov_lrud[3]);
    // Also bounds the scale: 1024 / 0.05 is 20480, which still fits an int32_t in 16.16.
    if (!(tr - tl > 0.05) || !(tu - td > 0.05)) return 0;

    VrView v{};
    v.size = sizeof(VrView);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;  // (H^T R)_ij
            for (int k = 0; k < 3; ++k) s += H[k * 3 + i] * R[k * 3 + j];
            v.rotation_q12[i * 3 + j] = static_cast<int32_t>(std::round(4096.0 * kS[i] * kS[j] * s));
        }
    for (int i = 0; i < 3; ++i) {
        double s = 0.0;  // (H^T (ref - head))_i
        for (int k = 0; k < 3; ++k) s += H[k * 3 + i] * (ref_p[k] - head_p[k]);
        const double t = units * kS[i] * s;
        if (!(std::fabs(t) <= 65536.0)) return 0;
        v.translation[i] = static_cast<int32_t>(std::round(t));
    }
    v.one = 1;
    v.zero = 0;
    const double fx = width / (tr - tl), fy = height / (tu - td);
    // Offset of the optical axis from the picture's middle, 0 for a symmetric view. Width 320 with
    // tl = -1.2 and tr = 0.8 gives fx = 160 and cx = 192 - 160 = 32.
    const double cx = -tl * fx - width / 2.0, cy = tu * fy - height / 2.0;
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(cx) || !std::isfinite(cy)) return 0;
    if (std::fabs(cx) > 32767.0 || std::fabs(cy) > 32767.0) return 0;
    const double proj[4] = {fx, fy, cx, cy};
    for (int i = 0; i < 4; ++i) v.projection_q16[i] = static_cast<int32_t>(std::round(65536.0 * proj[i]));
    *out = v;
    return 1;
}
