// The OpenGL renderer on the render thread: while it runs, the renderer
// interface's table is GL_RT_BACKEND, whose operations turn each call into
// a record of the command ring (render/render_thread.h) that the render thread
// replays against the direct OpenGL operations and a private copy of VRAM.
// Every public gl_renderer_ operation first takes the GL context back for
// the emulation thread; only a frame boundary hands it back.
#pragma once

#include <cstdint>

struct gr_backend_table;
struct RtRecordHeader;

extern const gr_backend_table GL_RT_BACKEND;

// Record kinds of the command ring.
enum RtRecordKind : uint16_t {
    RTK_SET_SEMI = 1,
    RTK_SET_MASK = 2,
    RTK_SET_TEXWIN = 3,
    RTK_SET_MODULATION = 4,
    RTK_SET_PRECISE = 5,
    RTK_SET_PERSPECTIVE = 6,
    RTK_FILL = 7,
    RTK_COPY = 8,
    RTK_FLAT_TRI = 9,
    RTK_GOURAUD_TRI = 10,
    RTK_TEX_TRI = 11,
    RTK_SHADED_TEX_TRI = 12,
    RTK_FLAT_RECT = 13,
    RTK_TEX_RECT = 14,
    RTK_TEX_RECT_SCALED = 15,
    RTK_LINE = 16,
    RTK_SHADED_LINE = 17,
    RTK_VRAM_WRITE = 18,
    RTK_VRAM_UPLOAD = 19,
    RTK_SET_AREA = 20,
    RTK_SET_OFFSET = 21,
    RTK_WIDE_CONFIGURE = 22,
    RTK_WIDE_VIEW = 23,
    RTK_WIDE_TARGET = 24,
    RTK_WIDE_DISABLE = 25,
    RTK_WIDE_CLEAR = 26,
    RTK_WIDE_CLEAR_MARGINS = 27,
    RTK_PROJECTED_TRI = 28,
    RTK_WIDE_RECOVERY = 29,
    RTK_INTERP_SUSPEND = 30,
    RTK_PRESENT_VRAM = 31,
    RTK_PRESENT_WIDE = 32,
    RTK_DISPLAY_STATE = 33,
    RTK_PEEK = 34,
    RTK_RESERVED = 35,
    RTK_DYNRES = 36,
    RTK_FRAME_COST = 37,
    RTK_FG_SOURCE = 38,
    RTK_SET_DEPTH = 39,
    RTK_HD_NOTE = 40,
    RTK_SET_DITHER = 41,
    RTK_GUEST_CLOCK = 42,
};

// ---------------------------------------------------------------- control (emulation thread)
// Non-zero when the render thread runs (also when it already ran); 0 when
// it cannot (no context or pipeline, not eligible, no memory, no thread).
int gl_renderer_render_thread_start(int frames_ahead);
void gl_renderer_render_thread_stop();
// For an exit handler, when the process ends past the ordinary shut-down
// (which stops the threads first): from then on the render and present
// threads make no GL calls; on the thread that started the render thread,
// the render thread parks, the records still queued left undone, and the
// caller makes no GL calls either. Nothing waits for the driver, whose own
// exit handlers may have run already.
void gl_renderer_render_thread_quit_at_exit();
int gl_renderer_render_thread_active();
// Once per guest frame after the frame's present.
void gl_renderer_render_thread_frame_boundary();
// Takes the context back for the caller.
void gl_renderer_render_thread_sync(const char* reason);
// Frame cost measurement on (returns the previous setting).
int gl_renderer_render_thread_measure(int on);

struct GlRenderThreadCosts {
    uint64_t frames;
    uint64_t cost_ns;
    uint64_t cpu_ns;
    uint64_t gpu_ns;
    uint64_t gpu_frames;
    uint64_t dropped_frames;
};
void gl_renderer_render_thread_costs(GlRenderThreadCosts* out);

// Present thread: on, slot count (clamped to 2..4); applies at the next
// render-thread start.
void gl_renderer_set_present_thread(int on, int slots);
int gl_renderer_present_thread_active();

// JSON bodies (no enclosing braces) for the debug server: the length of the
// whole text; at most size - 1 characters and a terminator are written.
int gl_renderer_render_thread_json(char* buf, uint64_t size);
int gl_renderer_present_thread_json(char* buf, uint64_t size);

// ---------------------------------------------------------------- inside the renderer
// The host frame and the guest cycle count the GL work in hand belongs to,
// on the render thread: the emulation thread hands them over with the
// records (kind 42, whenever the frame moved on and before each present),
// since its counters are its own.
uint64_t gl_rth_guest_frame();
uint64_t gl_rth_guest_cycle();
// A GPU timeline note from the renderer: written into the timeline at once
// on the emulation thread; on the render thread kept, with the frame and
// cycle of the record it came from, until the emulation thread writes it in
// at its next frame boundary, take-back or stop (the timeline has a single
// writer). A note that finds the store full is dropped and counted.
void gl_rth_timeline_note(int kind, int a, uint32_t b);
uint64_t gl_rth_timeline_notes_dropped();
// The take-back step: when the render thread runs and the caller neither is
// it nor holds the context, the context comes to the caller.
void gl_rth_take_back(const char* reason);
// Whether an operation on this thread is recorded instead of run.
int gl_rth_recording();
// 1 while the frame-cost measurement's elapsed-time query runs (only one
// such query may run at a time); not while the measurement is paused.
int gl_rth_time_query_running();
// Time the render thread spent in a buffer swap (the swap code reports it;
// swaps on other threads are not counted): left out of the frame cost.
void gl_rth_note_swap_ns(uint64_t ns);
// All swap time the render thread has reported so far, on the ring's clock
// (render thread only): frame generation leaves it out of the real frame.
uint64_t gl_rth_swap_total_ns();
// Pause and resume of the frame-cost measurement around the generated
// frames drawn on the render thread, which are left out of the frame cost.
void gl_rth_frame_cost_pause();
void rthf_resume();
// Records an operation of one 32-bit word; 0 when the ring refused it.
int gl_rth_record_word(uint16_t kind, int32_t word);
// Scale steps from the main thread while the render thread runs: 1 when
// recorded as kind 36 (or already recorded), -1 when the caller holds the
// context now and handles the level itself.
int gl_rth_record_scale(int level);
// 1 on the main thread while the render thread runs and is not held; the
// level last recorded for it.
int gl_rth_main_side();
int gl_rth_recorded_scale();
// The render thread's callbacks.
void gl_rth_exec(void* ctx, const RtRecordHeader* header, const void* payload);
int gl_rth_ctx(void* ctx, int on);
int gl_rth_eligible();
// Records a present (kind 31 VRAM, 32 native-wide) with its overlays; 1
// recorded, 0 refused by the ring.
int rth_record_present(uint16_t kind, int argc, const int32_t* args);
void rth_present_payload(uint16_t kind, const void* payload);
// The overlays of a recorded present's payload become the snapshot the
// window swap draws (its present arguments are returned) until cleared.
const int32_t* rth_overlay_set(const void* payload);
void rth_overlay_clear();
// Whether the recording side's mirror holds a native-wide surface for
// framebuffer x fb_x.
int gl_rth_mirror_has_wide(int fb_x);
// Whether the recording side's mirror has a native-wide surface current.
int gl_rth_mirror_wide_current();
// Records a projected triangle (kind 28: the three vertices, then texture
// page, CLUT x, CLUT y, raw, blend, perspective); 0 when the ring refuses.
int gl_rth_record_projected(const double v[3][8], const int32_t args[6]);
// The recorded overlay snapshot while a present replays on the render
// thread: 1 and the needs-present flag, image i and the rewind slide.
int rth_snapshot_valid();
int rth_snapshot_needs_present();
int rth_snapshot_image(int i, const uint32_t** px, int* w, int* h);
float rth_snapshot_slide();
// The tag flags of a drawing record: 0 without a native-wide surface or
// backdrop stretching; else bit 0 set and, in tag mode, bit 1 the tag, in
// backdrop phase mode bits 2-3 the backdrop class.
uint16_t rth_tag_flags(int wide_w, int stretch_on, int phase_mode, int tagged, int backdrop);
// The current record's backdrop tag on the render thread (valid, tagged,
// backdrop class) and the last display state received.
void gl_rth_prim_tag(int* valid, int* tagged, int* backdrop);
void gl_rth_display_state(int* flat_backdrop, int* viewport_w, int* bg_full);
// Frame generation's replay: a recorded record's tag flags become the
// current record's, and the display state the one a list recorded.
void gl_rth_set_record_tags(uint16_t flags);
void gl_rth_set_display_state(int flat_backdrop, int viewport_w, int bg_full);
