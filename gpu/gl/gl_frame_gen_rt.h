// Frame generation on the render thread: each guest frame's drawing is
// recorded into one of four frame lists, the newest two complete lists are
// the pair generated between, the real frame is held while generated
// frames are shown at display-refresh times, and the render thread's tick
// shows them. Everything here runs on the render thread except
// gl_fg_frame_boundary (emulation thread) and the list reset of the
// switches (render thread parked).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/frame_gen.h"

struct RtRecordHeader;

// The GPU drawing state a list starts from (what its replay restores).
struct GlFgDrawState {
    int32_t semi_on, semi_mode;
    int32_t mask_set, mask_check;
    uint32_t texwin;
    int32_t mod_r, mod_g, mod_b, mod_raw;
    int32_t area[4];
    int32_t offset[2];
    int32_t wide_target_on, wide_target;
    int32_t view_on, view_shift, view_pad_l, view_pad_r;
    int32_t flat_backdrop, viewport_w, bg_full;
    int32_t dither;
};

// One recorded guest frame.
struct GlFgList {
    uint8_t* records;  // 8-byte headers (kind | flags << 16, payload length) + payloads padded to 4
    size_t used, cap;
    uint32_t* offsets;  // start of each record
    int32_t nrec, offcap;
    FgPrimList prims;
    int32_t* prim_of_record;  // -1: no primitive
    int32_t pocap;
    GlFgDrawState start;
    int32_t wide;         // presented through the native-wide present
    int32_t buffer[4];    // display buffer x, y, w, h
    int32_t wide_w, wide_off, out_scale;
    int32_t linear, force_4_3;
};
const GlFgList* gl_fg_list(int i);
// Record i of a list: kind, flags and payload (null past the end).
const void* gl_fg_list_record(const GlFgList* l, int32_t i, uint16_t* kind, uint16_t* flags, uint32_t* len);

// What generation does with the graphics side. The renderer's own
// operations are in place unless a test installs others.
struct GlFgOps {
    // A present replayed as usual.
    void (*present)(uint16_t kind, const void* payload);
    // The present drawn into the held real frame instead of the window; 1
    // when the frame is held.
    int (*present_capture)(uint16_t kind, const void* payload);
    // One generated frame of `list` at fraction x (of the way from the
    // other list); 1 when it was presented.
    int (*draw)(int list, int other, double x);
    // The held real frame to the window.
    void (*present_real)();
    // The output scale lists are closed with (0: no scale).
    int (*out_scale)();
    // The generation surfaces; 1 when usable.
    int (*surfaces)(int wide);
    // GPU timing of a generated frame (null members: CPU time only):
    // begin starts timing into query slot 0..3 (0 when it cannot), end
    // stops the running one, result gives a slot's elapsed nanoseconds
    // once they are available (0 while not yet).
    int (*timer_begin)(int slot);
    void (*timer_end)();
    int (*timer_result)(int slot, uint64_t* ns);
    // Depth reprojection: the newer list's picture (its buffer rectangle
    // x, y, w, h) kept right after the real frame was drawn.
    void (*scene)(int list, const int32_t rect[4]);
    // The renderer's native-wide width and side margin now (null: the
    // recorded settings); settings made while the context was away are
    // never recorded.
    void (*wide_size)(int32_t* width, int32_t* margin);
};
// Null restores the renderer's operations.
void gl_fg_set_ops(const GlFgOps* ops);
// Tests only: the lists, the display buffers, the pair cadence, flip
// tracking, pending GPU timings, the held real frame and the real-frame
// cost as a fresh process has them.
void gl_fg_reset_cadence_for_tests();

// ---------------------------------------------------------------- render thread
// Every record the executor replays while generation is on, before it runs;
// 1 when generation consumed it (a source sample or a handled present).
// `stale`: the executor would drop this present (two frames behind).
int gl_fg_exec(const RtRecordHeader* h, const void* payload, int stale);
// The render thread's tick: the next due time, 0 when nothing is pending.
uint64_t gl_fg_tick(uint64_t now);
uint64_t gl_fg_tick_cb(void* ctx, uint64_t now);
// The context leaves the render thread: a pending pair ends (its real frame
// is shown) and the drawing surfaces count as changed.
void gl_fg_handover();
// 1 while generated frames of a pair are still to come.
int gl_fg_pending();
// Frames recorded the other way round: the drawing surfaces changed outside
// the recording (high-definition texture mode).
void gl_fg_mark_broken();

// ---------------------------------------------------------------- emulation thread
// Once per guest frame: notes the guest's pace (a late frame trips the
// breaker at the next plan).
void gl_fg_frame_boundary();

// ---------------------------------------------------------------- switches
// Empties the list being recorded (the switches call it with the render
// thread parked).
void gl_fg_list_open();

// The pair being generated and the redraw direction, for the drawing side.
struct GlFgPair {
    int pa, pb;       // older and newer list (-1 none)
    int src_older;    // the older list is the one redrawn
    int n, k;         // planned frames, next one (from 1)
    const FgVertexState* states;
    const float* margin;  // 16 floats
};
void gl_fg_pair(GlFgPair* out);
// The held real frame's present payload (null when none is held).
const void* gl_fg_real_payload();
// The drawing state as of the last record replayed.
void gl_fg_current_state(GlFgDrawState* out);
// Placed positions for the redrawn list at fraction x (3 per primitive);
// null when the arrays could not grow.
int gl_fg_place(int list, int other, double x, float** xs, float** ys);
