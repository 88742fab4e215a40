// Frame-generation math: the camera fit between two recorded frames, the
// placement of their vertices at an in-between moment, the matching of flat
// (source-less) elements, and the cadence, budget and back-off helpers that
// decide how many in-between frames to make. No GL calls and no clocks: the
// caller passes time in. Everything runs on the render thread.
#pragma once

#include <cstddef>
#include <cstdint>

// One GTE-sourced triangle as the emulation thread describes it (21 words).
struct FgSourceSample {
    uint32_t id[3];    // source id per vertex, 0 = none
    int32_t xy[6];     // screen x0, y0, x1, y1, x2, y2
    int32_t cam[9];    // camera-space x, y, z per vertex
    int32_t h[3];      // projection-plane distance per vertex
};
static_assert(sizeof(FgSourceSample) == 84);

// One triangle draw of a recorded frame (27 words).
struct FgRawPrim {
    int32_t rec;       // record index within the frame list
    uint32_t hash;     // attribute hash of the draw
    uint32_t id[3];
    float sx[3];
    float sy[3];
    float cam[9];
    float h[3];
    int32_t area[4];   // draw area x1, y1, x2, y2
};
static_assert(sizeof(FgRawPrim) == 27 * 4);

// One triangle of a frame list, relative to its display buffer (28 words).
struct FgPrim {
    int32_t rec;
    uint32_t elem;     // identity of this element in this view
    uint32_t view;     // view id: hash of the draw area
    float area[4];
    uint32_t id[3];
    float sx[3];
    float sy[3];
    float cam[9];
    float h[3];
};
static_assert(sizeof(FgPrim) == 28 * 4);

struct FgPrimList {
    FgPrim *prims;
    int32_t count;
    int32_t cap;
};

// 1 on success, 0 when the array could not grow (the list is then unusable).
int fg_prims_add(FgPrimList *l, const FgPrim *p);
void fg_prims_reset(FgPrimList *l);
void fg_prims_free(FgPrimList *l);

// FNV-1a over the bytes of n words, low byte first.
uint32_t fg_hash(uint32_t seed, const uint32_t *words, size_t n);
inline constexpr uint32_t kFgHashBasis = 2166136261u;

// Builds the list record of a raw draw for a display buffer at (bx, by).
void fg_prim_make(const FgRawPrim *raw, int32_t bx, int32_t by, FgPrim *out);

struct FgCamConfig {
    int32_t iterations;
    float tolerance_px;
    float min_inlier_ratio;
    int32_t min_pairs;
    float max_turn;
    float max_move;
    float motion_slack;
    int32_t allow_partial;
    int32_t depth_mode;
};

struct FgSourcePoint {
    uint32_t id;
    float x, y, z, h;
};

inline constexpr int kFgMaxViews = 4;

struct FgViewFit {
    uint32_t view_id;
    uint32_t sources;
    uint32_t pairs;
    uint32_t inliers;
    int32_t ok;
    float area[4];
    double rotation[4];     // unit quaternion w, x, y, z with w >= 0
    double translation[3];
    const char *message;
};

struct FgCamFit {
    int32_t ok;
    int32_t depth_mode;
    const char *message;
    int32_t views;
    int32_t prims;
    int32_t place_camera, place_object, place_neighbour, place_unchanged;
    int32_t near_clamped;
    int32_t guessed;
    FgViewFit view[kFgMaxViews];
};

// Per vertex of the placed list: 0 keeps its screen position, 1 moves with
// its view's camera, 2 moved on its own (interpolated in camera space),
// 3 takes its neighbours' displacement.
struct FgVertexState {
    uint8_t state;
    int8_t view;
    uint8_t matched;
    float px, py, pz;  // previous camera-space position (state 2)
};

void fg_cam_defaults(FgCamConfig *cfg);

// Fits, per view, the camera motion carrying the first list's camera space
// onto the second's (cur = R prev + t) and classifies the second list's
// vertices into states (3 per primitive). Answers fit->ok.
int fg_cam_fit(const FgPrimList *first, const FgPrimList *second, const FgCamConfig *cfg, FgCamFit *fit,
               FgVertexState *states);

// Sorted, duplicate-free source points of one view; *out is malloc'ed (the
// caller frees it). -1 when memory ran out.
int32_t gather(const FgPrimList *list, uint32_t view_id, FgSourcePoint **out);
int src_cmp(const FgSourcePoint *a, const FgSourcePoint *b);
int is_inlier(const double R[9], const double t[3], const FgSourcePoint *prev, const FgSourcePoint *cur, float h,
              const FgCamConfig *cfg);
void q_to_m(const double q[4], double m[9]);

// The fit of one view (self = previous side, other = current side). The four
// arrays handed back are malloc'ed and the caller frees them; all are null
// when the fit failed before pairing.
struct FgViewPairs {
    FgSourcePoint *prev;     // previous positions of the pairs (current H)
    FgSourcePoint *cur;      // current positions, sorted like the gathered points
    uint8_t *inlier;         // one flag per pair
    FgSourcePoint *gathered; // all current points of the view
    uint32_t pairs;
    uint32_t gathered_count;
};
int fit_view(const FgPrimList *self, const FgPrimList *other, const FgCamConfig *cfg, FgViewFit *view,
             FgViewPairs *out);
void fg_view_pairs_free(FgViewPairs *p);

// Matrix and translation carrying a camera-space point of the placed list to
// the camera at fraction x (0 = the other frame, 1 = the placed frame).
int fg_view_affine(const FgCamFit *fit, int view, double x, float m[9], float t[3]);

// Screen positions of every vertex at fraction x (3 per primitive); margins,
// when given, get four floats per view (left, top, right, bottom).
void fg_cam_place(const FgPrimList *prims, FgCamFit *fit, const FgVertexState *states, double x, float *xs,
                  float *ys, float *margins);

// Source-less elements that moved a little between the lists.
void fg_hud_lerp(const FgPrimList *list, const FgPrimList *other, double x, float *xs, float *ys, float tolerance);
void fg_hud_match(const FgPrimList *list, const FgPrimList *other, float tolerance, uint8_t *flags);

// A primitive whose vertices all moved on their own, away from the camera's
// prediction (used by depth reprojection).
int rp_is_car(const FgPrimList *prims, const FgCamFit *fit, const FgVertexState *states, int32_t i);

// ---- cadence and budget (a: guest frame period in s, b: display rate in Hz)

int32_t fg_slots(double a, double b);
double fg_plan_hz(double a, double b);
int32_t fg_plan(double a, double hz, double real, double gen, double ratio, int32_t cap);
double fg_step_s(double a, double b, int32_t n);
uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t step);
double fg_clock_phase(double elapsed, double step, double flip);

struct FgBreaker {
    double until;
    double backoff;
    double last_end;
    double base;
    double max;
    double window;
    int32_t trips;
    const char *reason;
};
void fg_breaker_init(FgBreaker *b, double base, double max, double window);
int fg_breaker_open(const FgBreaker *b, double now);
double fg_breaker_trip(FgBreaker *b, double now, const char *reason);

struct FgCeiling {
    int32_t value;
    int32_t limit;
    double changed_at;
    double step;
};
void fg_ceiling_init(FgCeiling *c, int32_t limit, double step);
void fg_ceiling_trip(FgCeiling *c, int32_t n, double now);
int32_t fg_ceiling_get(FgCeiling *c, double now);

struct FgCostModel {
    double ema;
    int32_t samples;
    int32_t cold_skipped;
    int32_t probes;
    int32_t cold_left;
    int32_t probing;
    double over_since;
    double probe_start;
    double interval;
    double base_interval;
    double max_interval;
    int32_t spike_clamp;
};
void fg_cost_init(FgCostModel *c, double base_interval, double max_interval);
void fg_cost_cold(FgCostModel *c, int32_t n);
void fg_cost_add(FgCostModel *c, double sample, double budget);
double fg_cost_estimate(FgCostModel *c, double now, double budget);

struct FgPace {
    double next;
    int32_t init;
};
int fg_pace_note(FgPace *p, double now, double period, double tolerance);
