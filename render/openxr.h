// The OpenXR layer: the interface a headset session would be driven through
// (records, counters, native-surface and quad requests), and the pose math
// that turns headset poses into the game's fixed-point view. This build has
// no OpenXR runtime: enabling answers failure with the stage
// "not_compiled", and no session ever becomes active.
#pragma once

#include <cstddef>
#include <cstdint>

struct OpenXrInputSnapshot {
    uint32_t struct_size;  // 96
    uint32_t focused;
    uint32_t active[2];
    uint32_t synthetic;
    float stick[2][2];
    uint32_t pad0;
    uint64_t sequence;
    float trigger[2];
    float squeeze[2];
    uint32_t trigger_active[2];
    uint32_t squeeze_active[2];
    uint32_t buttons[2];
    uint32_t buttons_active[2];
};
static_assert(sizeof(OpenXrInputSnapshot) == 96);
static_assert(offsetof(OpenXrInputSnapshot, sequence) == 40);
static_assert(offsetof(OpenXrInputSnapshot, buttons_active) == 88);

struct OpenXrHandPose {
    uint32_t active;
    uint32_t flags;
    float position_m[3];
    float orientation_xyzw[4];
};
static_assert(sizeof(OpenXrHandPose) == 36);

struct OpenXrHands {
    uint32_t struct_size;  // 240
    uint32_t focused;
    uint32_t synthetic;
    uint32_t origin_valid;
    uint64_t sequence;
    uint64_t predicted_time;
    uint32_t age_ms;  // all bits set: no hand data
    uint32_t pad0;
    double origin_position_m[3];
    double origin_orientation_xyzw[4];
    OpenXrHandPose pose[2][2];
};
static_assert(sizeof(OpenXrHands) == 240);
static_assert(offsetof(OpenXrHands, origin_position_m) == 40);
static_assert(offsetof(OpenXrHands, pose) == 96);

// The fixed-point view of one eye.
struct VrView {
    uint32_t size;  // 76
    int32_t rotation_q12[9];
    int32_t translation[3];
    int32_t one;   // 1
    int32_t zero;  // 0
    int32_t projection_q16[4];  // fx, fy, cx, cy
};
static_assert(sizeof(VrView) == 76);

struct OpenXrEyePose {
    float position_m[3];
    float orientation_xyzw[4];
};

struct OpenXrStats {
    uint32_t compiled;
    uint32_t enabled;
    uint32_t initialized;
    uint32_t running;
    uint32_t state;
    uint32_t tracking;
    uint32_t frame_open;
    int32_t result;
    int32_t last_failure_result;
    uint32_t pad0;
    const char *last_failure;
    uint64_t view_flags;
    const char *stage;  // "not_compiled" after any enable; null before
    uint64_t waits;
    uint64_t submitted;
    uint64_t empty;
    uint64_t failures;
    uint64_t predicted_time;
    float ipd_m;
    uint32_t pad1;
    double units_per_meter;
    uint64_t gl_version;
    uint64_t min_gl_version;
    uint64_t max_gl_version;
    int64_t swapchain_format;
    char runtime[128];
    OpenXrEyePose eye[2];
    float fov_lrud[2][4];
    VrView view[2];
    uint64_t submitted_pair_id;
    uint64_t submitted_guest_cycle;
    uint64_t submitted_predicted_time;
    uint32_t submitted_layer;
    uint32_t pad2;
    uint64_t quad_submitted;
    double quad_distance_m;
    double quad_width_m;
    double quad_height_m;
    uint32_t submitted_source;
    uint32_t pad3;
    uint64_t native_submitted;
    uint64_t submitted_native_frame;
    uint64_t losses;
};
static_assert(sizeof(OpenXrStats) == 616);
static_assert(offsetof(OpenXrStats, last_failure) == 40);
static_assert(offsetof(OpenXrStats, stage) == 56);
static_assert(offsetof(OpenXrStats, ipd_m) == 104);
static_assert(offsetof(OpenXrStats, runtime) == 152);
static_assert(offsetof(OpenXrStats, eye) == 280);
static_assert(offsetof(OpenXrStats, fov_lrud) == 336);
static_assert(offsetof(OpenXrStats, view) == 368);
static_assert(offsetof(OpenXrStats, submitted_pair_id) == 520);
static_assert(offsetof(OpenXrStats, quad_submitted) == 552);
static_assert(offsetof(OpenXrStats, submitted_source) == 584);
static_assert(offsetof(OpenXrStats, losses) == 608);

// Answers 1 when asked to disable, 0 when asked to enable (no runtime).
int32_t psx_openxr_enable(int32_t enable);
void psx_openxr_shutdown();
uint64_t psx_openxr_recenter();
int32_t psx_openxr_input(OpenXrInputSnapshot *out);
void psx_openxr_input_snapshot(OpenXrInputSnapshot *out);
int32_t psx_openxr_hands(OpenXrHands *out);
void psx_openxr_stats(OpenXrStats *out);
int32_t psx_openxr_session_active();
int32_t psx_openxr_interp_gate(int32_t a, int32_t b, int32_t c, int32_t d);
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle);
void psx_openxr_native_metadata(uint64_t frame);
int32_t psx_openxr_view(uint32_t eye, VrView *out);
int32_t psx_openxr_begin(uint32_t width, uint32_t height, double units);
int32_t psx_openxr_quad(double distance, double width, double height);
// The copy the layer asks for at the end of a frame: the picture of an eye
// (0 or 1; 0 for the native surface) into the swapchain texture target of
// width x height. 1 copied, 0 failed.
using OpenXrCopy = int32_t (*)(uint32_t eye, uint32_t target, int32_t width, int32_t height);
int32_t psx_openxr_end(int32_t submit, OpenXrCopy copy);

// A runtime attached from outside (tests drive the present path's copies
// with one): frames begin, take quads and end through it, and it amends
// the status the layer reports. Null detaches; without one the layer keeps
// its answers of a build without OpenXR.
struct OpenXrRuntime {
    int32_t (*begin)(uint32_t width, uint32_t height, double units);
    int32_t (*quad)(double distance, double width, double height);
    int32_t (*end)(int32_t submit, OpenXrCopy copy);
    void (*stats)(OpenXrStats *inout);
    void (*pair_metadata)(uint64_t pair_id, uint64_t guest_cycle);
    void (*native_metadata)(uint64_t frame);
};
void openxr_attach_runtime(const OpenXrRuntime *runtime);

// Pose math. Quaternions are (x, y, z, w); matrices row-major 3 x 3.
int32_t matrix(const double q[4], double out[9]);
int32_t vr_pose_to_transform(const double eye_q[4], const double eye_p[3], const double ref_q[4],
                             const double ref_p[3], double units, double out_r[9], double out_t[3]);
int32_t vr_pose_to_view(const double head_q[4], const double head_p[3], const double ref_q[4], const double ref_p[3],
                        const double fov_lrud[4], double units, int32_t width, int32_t height, VrView *out);
