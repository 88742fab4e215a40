// Motion sets: guest values (GTE-format matrices, rotations, vectors, angles,
// words) tracked once per guest frame, paired with the previous frame, and
// blended at a fraction of the way between the two for in-between frames.
// A set has no locking: one thread drives it.
#pragma once

#include <cstdint>

// A matrix as the GTE keeps it, in guest memory and in host copies:
// rotation 4.12 fixed point row by row, then the translation words at +20.
struct MotionMatrix {
    int16_t r[9];
    uint16_t pad;
    int32_t t[3];
};
static_assert(sizeof(MotionMatrix) == 32);

enum MotionKind : uint32_t {
    MOTION_MATRIX = 1,       // rotation and translation
    MOTION_TRANSLATION = 2,  // a matrix whose rotation is taken as is
    MOTION_VEC_WORD = 3,
    MOTION_VEC_HALF = 4,
    MOTION_ANGLES = 5,       // three 12-bit angles
    MOTION_WORD = 6,
    MOTION_ROTATION = 7,     // rotation only
};

struct MotionEntry {
    uint32_t addr;
    uint32_t identity;
    uint32_t sequence;
    uint8_t kind;
    int32_t values[9];
    int32_t translation[3];
};

struct MotionPair {
    uint32_t prev;
    uint32_t cur;
};

struct MotionSet {
    uint32_t capacity;
    MotionEntry *frames[2];
    uint32_t count[2], frame_number[2], open[2], sorted[2];
    uint32_t current;
    uint32_t had_previous;
    MotionPair *pairs;
    uint32_t pair_count;
    uint32_t frame_delta;
};

struct MotionLimits {
    double distance;  // per frame, guest units; <= 0: no limit
    double angle;     // radians; <= 0: pi for rotations, none for angles
};

struct MotionPrepareResult {
    uint32_t current_count;
    uint32_t pairs;
    uint32_t rejected;
    uint32_t unmatched;
    uint32_t frame_delta;
};

struct MotionValue {
    MotionMatrix matrix;  // kinds 1, 2, 7
    int32_t v[3];         // kinds 3, 4, 5; kind 6 in v[0]
};

MotionSet *psx_motion_set_create(uint32_t capacity);
void psx_motion_set_destroy(MotionSet *set);
void psx_motion_invalidate(MotionSet *set);
void psx_motion_begin(MotionSet *set, uint32_t frame_number);
int psx_motion_track(MotionSet *set, uint32_t kind, uint32_t addr, uint32_t identity);
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);

void psx_motion_read_matrix(uint32_t addr, MotionMatrix *out);
void psx_motion_write_matrix(uint32_t addr, const MotionMatrix *in, int with_rotation);
// 1 when blended; 0 when it fell back to `to`.
int psx_motion_blend_matrix(const MotionMatrix *from, const MotionMatrix *to, double t, double max_angle,
                            MotionMatrix *out);

uint32_t psx_motion_prepare(MotionSet *set, const MotionLimits *limits, MotionPrepareResult *out);
void psx_motion_apply(MotionSet *set, double t);
// 1 blended, 0 current value, -1 not tracked in the open current frame.
int psx_motion_blend_at(MotionSet *set, uint32_t kind, uint32_t addr, double t, MotionValue *out);
