// The OpenGL renderer on the render thread: the recording table
// GL_RT_BACKEND, the executor that replays records against the direct
// operations, the hand-over of the GL context between the emulation thread
// and the render thread, the two CPU copies of VRAM, the recorded presents
// and the statistics (see gl_render_thread.h).
//
// VRAM copies: the published copy is the emulation thread's CPU VRAM (the
// buffer the backend was initialised with); the private copy belongs to the
// render thread and lives only while it runs. The renderer's CPU VRAM, the
// software rasteriser and the texture module always point at the copy of
// whichever thread holds the context. Without HD-native authority the GL
// surfaces hold the truth and the read paths refresh the published copy
// from them; uploads and single-pixel writes are also stored into the
// published copy as they are recorded, so a restage after a state load
// finds the loaded image there.
#include "gpu/gl/gl_render_thread.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gl/gl_frame_gen_rt.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gl/gl_wide_settings.h"
#include "gpu/gl_backend.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "render/present_thread.h"
#include "render/render_thread.h"
#include "gpu/sw_renderer.h"
#include "gpu/ws_state.h"
#include "host/osd.h"
#include "diag/trace_rings.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_cycles.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "textures/gpu_hd_textures.h"
#include "widescreen/ws_backdrop.h"

// The host frame counter; absent from programs without the frontend.
extern __attribute__((weak)) uint64_t s_frame_count;

namespace {

// This is 32 MiB of ring space, handed to rt_start. A whole-VRAM upload record takes 16 + 1024 *
// 512 * 2 = 1048592 bytes, so about 31 of them fit before the recorder has to wait.
constexpr uint64_t kRingBytes = 33554432;
// Counted in 16-bit pixels. The copies between the two buffers therefore pass kVramWords * 2 =
// 1048576 bytes to memcpy.
constexpr size_t kVramWords = 1024 * 512;

// Render-thread state.
std::atomic<int> s_rth_on{0};
// Set by an exit past the ordinary shut-down: no more GL calls.
std::atomic<int> s_rth_quit{0};
// On the thread that started the render thread (the recording thread).
thread_local int t_rth_owner = 0;
// The published buffer belongs to whoever passed it to init and is not freed here. The private one
// is allocated by the start and freed by the stop, or by a start that fails.
uint16_t* s_rth_vram_pub = nullptr;
uint16_t* s_rth_vram_priv = nullptr;
// Nonzero while a CPU-to-VRAM upload is open. With HD authority it keeps gl_rth_eligible at 0, so
// a frame boundary cannot give the context back in the middle of the upload.
int s_rth_a0_open = 0;
// These are the tag bits of the record being replayed. s_rthx_prim goes back to 0 after each
// replayed record, so a tag is not taken for valid between records.
int s_rthx_prim = 0, s_rthx_tagged = 0, s_rthx_backdrop = 0;
// Widescreen state as last received in RTK_DISPLAY_STATE. Replay reads these values because the
// live ones may already belong to a later frame on the emulation thread.
int s_rths_flat_bd = 0, s_rths_vp_w = 0, s_rths_bg_full = 0;
std::atomic<uint64_t> s_rth_presents{0};
std::atomic<uint64_t> s_rth_presents_stale{0};
// Remembers that the last present was dropped as stale, so that the next one is drawn however far
// behind the render thread is.
int s_skipped_last = 0;

// The guest clock: the last frame sent (emulation thread) and the last
// frame and cycle received (render thread).
uint64_t s_rthm_frame = 0;
// Seeded by the start with the current frame and cycle, then overwritten by each RTK_GUEST_CLOCK
// record. Notes made during a replay carry the time of the recorded work, not the time the
// emulation thread has reached since.
uint64_t s_rthx_frame = 0, s_rthx_cycle = 0;

// Timeline notes made on the render thread, for the emulation thread.
struct RthNote {
    // cycle and frame are the guest clock at replay. The frame is narrowed to 32 bits when the
    // note is stored.
    uint64_t cycle;
    uint32_t frame;
    int32_t a;
    uint32_t b;
    int32_t kind;
};
constexpr uint64_t kRthNotes = 256;
RthNote s_rthn[kRthNotes];
// Head and tail count up without wrapping, and the slot is the count modulo 256. The render thread
// alone advances the head and notes_drain alone advances the tail, so no lock is needed. Head
// equal to tail means empty.
std::atomic<uint64_t> s_rthn_head{0}, s_rthn_tail{0}, s_rthn_dropped{0};

// Recording mirror (emulation thread).
int s_rthm_scale = 1, s_rthm_alloc = 1;
// The mirror answers state queries on the emulation thread without waiting for the render thread.
// mirror_init reloads it from the GL side whenever the context is about to be given away. The area
// holds inclusive corners, so the initial value covers all of VRAM.
int s_rthm_area[4] = {0, 0, 1023, 511};
// Framebuffer x positions that own the four native-wide surfaces. -1 marks a free slot.
int s_rthm_base[4] = {-1, -1, -1, -1};
int s_rthm_wide_w = 0, s_rthm_wide_off = 0, s_rthm_cur = 0;
// The display state last sent. -1 matches neither flag value, so the first check after a start
// sends a record.
int s_rthe_flat_bd = -1, s_rthe_vp_w = -1, s_rthe_bg_full = -1;

// Present snapshot (render thread, during one present replay).
struct RthOverlay {
    int valid;
    int needs_present;
    // The image pointers aim into the payload of the present being replayed. They must not be used
    // once that record is finished, which is why the snapshot is invalidated right after the
    // present.
    const uint32_t* img[4];
    int w[4], h[4];
    float slide;
};
RthOverlay s_rth_ov{};

// Present thread request.
int s_pt_want = 0, s_pt_slots = 3, s_pt_on = 0;

// Frame cost measurement (render thread) and its counters. A measured
// frame leaves out the time spent swapping and the paused stretches (the
// generated frames drawn between real ones); its GPU time is the sum of up
// to four elapsed-time segments, one per stretch between pauses, in a ring
// of 8 frame slots.
constexpr int kRthfSlots = 8, kRthfSegs = 4;
std::atomic<int> s_rthf_want{0};
// s_rthf_qok is -1 until the first measured frame has tested for timer queries, then 0 or 1.
// s_rthf_taint marks a frame whose numbers must be thrown away.
int s_rthf_open = 0, s_rthf_taint = 0, s_rthf_qok = -1, s_rthf_has_q = 0, s_rthf_paused = 0;
uint64_t s_rthf_t0 = 0, s_rthf_idle0 = 0, s_rthf_swap0 = 0, s_rthf_swap_ns = 0, s_rthf_excl = 0;
uint64_t s_rthf_pause_t0 = 0, s_rthf_pause_swap = 0;
// The segments of a slot lie next to each other: slot s, segment k is query s * 4 + k, so slot 2
// owns queries 8 to 11.
GLuint s_rthf_q[kRthfSlots * kRthfSegs] = {0};
int s_rthf_nseg[kRthfSlots] = {0};
// The CPU time waits here because the GPU result of the same frame arrives later. rthf_retire
// joins the two.
uint64_t s_rthf_slot_cpu[kRthfSlots] = {0};
uint64_t s_rthf_head = 0, s_rthf_tail = 0;
std::atomic<uint64_t> s_cost_frames{0}, s_cost_ns{0}, s_cost_cpu{0}, s_cost_gpu{0}, s_cost_gpu_frames{0},
    s_cost_dropped{0};

// GL entry points this file calls itself.
PFNGLFLUSHPROC p_flush = nullptr;
PFNGLGENQUERIESPROC p_gen_queries = nullptr;
PFNGLBEGINQUERYPROC p_begin_query = nullptr;
PFNGLENDQUERYPROC p_end_query = nullptr;
PFNGLGETQUERYOBJECTUI64VPROC p_query_u64 = nullptr;
PFNGLGETQUERYOBJECTIVPROC p_query_iv = nullptr;

// Runs its body until glFlush has been found and returns at once afterwards. A GL context should
// be current on the calling thread, since some platforms resolve entry points per context.
void load_entry_points() {
    if (p_flush) return;
    p_flush = (PFNGLFLUSHPROC)SDL_GL_GetProcAddress("glFlush");
    p_gen_queries = (PFNGLGENQUERIESPROC)SDL_GL_GetProcAddress("glGenQueries");
    p_begin_query = (PFNGLBEGINQUERYPROC)SDL_GL_GetProcAddress("glBeginQuery");
    p_end_query = (PFNGLENDQUERYPROC)SDL_GL_GetProcAddress("glEndQuery");
    p_query_u64 = (PFNGLGETQUERYOBJECTUI64VPROC)SDL_GL_GetProcAddress("glGetQueryObjectui64v");
    p_query_iv = (PFNGLGETQUERYOBJECTIVPROC)SDL_GL_GetProcAddress("glGetQueryObjectiv");
}

// An undefined weak symbol has a null address, so the address is tested before the value is read.
// Without the frontend the frame stays 0.
uint64_t host_frame() { return &s_frame_count ? s_frame_count : 0; }

// Sends the guest clock when the frame moved on since the last one sent,
// or (with_cycle) always, so that a present's notes carry its own cycle.
void clock_send(bool with_cycle) {
    // Clock records are sparse: any number of draws within one frame share one. When the record
    // cannot be begun, s_rthm_frame is left alone, so the next call tries again.
    const uint64_t f = host_frame();
    if (!with_cycle && f == s_rthm_frame) return;
    void* p = rt_cmd_begin(RTK_GUEST_CLOCK, 0, 16);
    if (!p) return;
    const uint64_t w[2] = {f, psx_get_cycle_count()};
    std::memcpy(p, w, 16);
    rt_cmd_commit();
    s_rthm_frame = f;
}

// Writes the render thread's notes into the timeline (emulation thread).
void notes_drain() {
    // The acquire load pairs with the release store in gl_rth_timeline_note, so each note below
    // the head is completely written. The tail moves after a note has been used; moving it earlier
    // would let the render thread overwrite the slot while it is being read.
    const uint64_t h = s_rthn_head.load(std::memory_order_acquire);
    for (uint64_t t = s_rthn_tail.load(std::memory_order_relaxed); t != h; ++t) {
        const RthNote& n = s_rthn[t % kRthNotes];
        gpu_timeline_note_at(n.kind, n.a, n.b, n.cycle, n.frame);
        s_rthn_tail.store(t + 1, std::memory_order_release);
    }
}

// True when the caller must record: the render thread is on, this is not that thread, and the
// context has not been taken back. While the context is held, the same calls go straight to
// GL_BACKEND.
inline bool emu_side() { return s_rth_on.load(std::memory_order_relaxed) && !rt_on_render_thread() && !rt_held(); }

// Moves the renderer, the software rasteriser and the texture module together. If one kept the old
// pointer it would read pixels of the copy the other thread is using or, after a stop, freed
// memory.
void rebind(uint16_t* v) {
    gl_rth_set_vram(v);
    sw_renderer_rebind_vram(v);
    // The copy holds the same pixels: texture replacement keeps its tracking.
    gpu_hd_textures_bind_vram(v);
}

// Reads the GL side directly, so it must run before rt_release or rt_start hands the context over.
// From then on the mirror is kept up to date by the recording functions themselves.
void mirror_init() {
    GlRthView g;
    gl_rth_view_drawing(&g);  // the caller holds the context
    s_rthm_scale = g.out_scale;
    s_rthm_alloc = g.alloc_scale;
    std::memcpy(s_rthm_area, g.area, sizeof s_rthm_area);
    gl_wide_mirror_source(s_rthm_base, &s_rthm_wide_w, &s_rthm_wide_off, &s_rthm_cur);
}

// Stores a rectangle of pixels into a 1024 x 512 copy, wrapping at the
// edges as the software rasteriser's upload does.
void store_rect(uint16_t* dst, int x, int y, int w, int h, const uint16_t* src) {
    // Both axes wrap. With x = 1020 and w = 8 the row test gives 1028 > 1024, so the pixels go to
    // columns 1020 to 1023 and then 0 to 3. With y = 510 and h = 4 the rows are 510, 511, 0 and 1.
    // Null pointers and empty rectangles store nothing.
    if (!dst || !src || w <= 0 || h <= 0) return;
    const int xp = x & 0x3FF;
    for (int i = 0; i < h; ++i) {
        uint16_t* row = dst + (size_t)((y + i) & 0x1FF) * 1024;
        const uint16_t* s = src + (size_t)i * w;
        if (xp + w <= 1024) {
            std::memcpy(row + xp, s, sizeof(uint16_t) * (size_t)w);
        } else {
            for (int j = 0; j < w; ++j) row[(xp + j) & 0x3FF] = s[j];
        }
    }
}

// ---------------------------------------------------------------- recording

uint16_t tag_flags() {
    // Samples the widescreen tag of the current primitive while recording, because by the time the
    // draw is replayed the emulation thread has moved on to other primitives. Without a wide
    // surface or stretching no tag is sent.
    if (s_rthm_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    return g_ws_bd_phase_mode ? rth_tag_flags(s_rthm_wide_w, 1, 1, 0, psx_ws_prim_in_backdrop())
                              : rth_tag_flags(s_rthm_wide_w, 1, 0, psx_ws_prim_is_tagged(), 0);
}

// Records a fixed list of 32-bit words. The clock goes first because it is a record of its own and
// must precede the work it dates. The executor unpacks 24 words, so a longer list would lose its
// tail; the longest one here, the shaded textured triangle, has 19.
template <size_t N>
bool rec(uint16_t kind, uint16_t flags, const int32_t (&w)[N]) {
    clock_send(false);
    void* p = rt_cmd_begin(kind, flags, (uint32_t)(N * 4));
    if (!p) return false;
    std::memcpy(p, w, N * 4);
    rt_cmd_commit();
    return true;
}

// Carries the bit pattern, not a rounded number, so that bitsf gives back exactly the same float
// on the other side.
int32_t fbits(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}
float bitsf(int32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

}  // namespace

// Bit 0 says the tag is valid, bit 1 tagged, bits 2 and 3 hold the backdrop value. In phase mode
// backdrop 2 gives 1 | (2 << 2) = 9; otherwise a tagged primitive gives 3 and an untagged one 1.
// gl_rth_set_record_tags is the inverse and must change with it.
uint16_t rth_tag_flags(int wide_w, int stretch_on, int phase_mode, int tagged, int backdrop) {
    if (wide_w <= 0 || !stretch_on) return 0;
    if (phase_mode) return (uint16_t)(1 | ((backdrop & 3) << 2));
    return tagged ? 3 : 1;
}

uint64_t gl_rth_guest_frame() { return s_rthx_frame; }
uint64_t gl_rth_guest_cycle() { return s_rthx_cycle; }

// Off the render thread the note goes straight into the timeline. On it the note is queued with
// the replay clock, since the timeline is written from the emulation thread.
void gl_rth_timeline_note(int kind, int a, uint32_t b) {
    if (!rt_on_render_thread()) {
        gpu_timeline_note(kind, a, b);
        return;
    }
    // A full ring drops the new note and counts it rather than waiting: head 300 with tail 44 is
    // 256 notes, so nothing more is stored until notes_drain moves the tail. The release store
    // publishes the slot after its contents.
    const uint64_t h = s_rthn_head.load(std::memory_order_relaxed);
    if (h - s_rthn_tail.load(std::memory_order_acquire) >= kRthNotes) {
        s_rthn_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    s_rthn[h % kRthNotes] = RthNote{s_rthx_cycle, (uint32_t)s_rthx_frame, a, b, kind};
    s_rthn_head.store(h + 1, std::memory_order_release);
}

uint64_t gl_rth_timeline_notes_dropped() { return s_rthn_dropped.load(std::memory_order_relaxed); }

// The recording gate and display-state sender.
static int rth_record_mode() {
    // A 24-bit display is not recorded. The context is taken back and 0 sends the caller down the
    // direct path, which is then allowed because this thread holds the context.
    if (gpu_display_is_depth24()) {
        if (emu_side()) gl_rth_take_back("depth24");
        return 0;
    }
    // Without a wide surface no display state is sent. With one, it is compared on each recorded
    // operation and sent ahead of that operation when a value has changed, so the replay sees the
    // change at the right place in the stream.
    if (s_rthm_wide_w <= 0) return 1;
    const int fb = gpu_ws_nw_flat_backdrop_enabled() != 0 ? 1 : 0;
    const int vp = gpu_ws_netplay_local_viewport_width();
    const int bg = gpu_ws_background_requires_full_composite() != 0 ? 1 : 0;
    if (fb == s_rthe_flat_bd && vp == s_rthe_vp_w && bg == s_rthe_bg_full) return 1;
    s_rthe_flat_bd = fb;
    s_rthe_vp_w = vp;
    s_rthe_bg_full = bg;
    const int32_t w[3] = {fb, vp, bg};
    rec(RTK_DISPLAY_STATE, 0, w);
    return 1;
}

// More than a query: it may record a display-state change or take the context back. Call it
// immediately before the operation it decides about, and act on its answer.
int gl_rth_recording() { return emu_side() && rth_record_mode(); }

int gl_rth_record_word(uint16_t kind, int32_t word) { return rec(kind, 0, {word}) ? 1 : 0; }

int gl_rth_main_side() { return emu_side() ? 1 : 0; }

int gl_rth_recorded_scale() { return s_rthm_scale; }

// Answers 1 when the level is recorded or already current, and -1 when nothing was recorded. On -1
// the caller is not on the recording side, or the context has just been taken back for it.
int gl_rth_record_scale(int level) {
    if (!emu_side()) return -1;
    if (gpu_display_is_depth24()) {
        gl_rth_take_back("depth24");
        return -1;
    }
    if (level == s_rthm_scale) return 1;
    // The display rectangle travels with the level because the replay happens later, when the live
    // display registers may describe another frame. The mirror takes the new level only once the
    // record is in.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (rec(RTK_DYNRES, 0,
            {level, (int32_t)info.display_disabled, (int32_t)info.vram_x, (int32_t)info.vram_y, (int32_t)info.width,
             (int32_t)info.lines})) {
        s_rthm_scale = level;
        return 1;
    }
    gl_rth_take_back("dyn_step");
    return -1;
}

// Does nothing unless the emulation thread is recording, so repeated calls within a frame are
// cheap. Afterwards rt_held() is set and operations run directly until a frame boundary releases
// the context again.
void gl_rth_take_back(const char* reason) {
    if (!emu_side()) return;
    // The acquire must come first: before it the render thread may still be writing notes and the
    // private copy. With HD authority that copy holds the true pixels and is carried over before
    // the pointers change; otherwise the GL surfaces hold them and the published copy is left for
    // the read paths to refresh.
    rt_acquire(reason);
    notes_drain();
    GlRthView g;
    gl_rth_view(&g);
    if (g.hd_authority && s_rth_vram_pub && s_rth_vram_priv)
        std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramWords * 2);
    rebind(s_rth_vram_pub);
}

// ---------------------------------------------------------------- GL_RT_BACKEND

#define RTB_DIRECT_OR_RECORD(direct) \
    if (!gl_rth_recording()) {       \
        direct;                      \
        return;                      \
    }

// May run on either thread. Off the render thread the context is taken back first, because
// GL_BACKEND.init needs it here, and the new buffer becomes the published copy. If the render
// thread still holds the context at the end, the modules are pointed at the private copy again.
static void rtb_init(uint16_t* vram) {
    const bool running = s_rth_on.load() != 0;
    if (running && !rt_on_render_thread()) gl_rth_take_back("init");
    if (running) s_rth_vram_pub = vram;
    GL_BACKEND.init(vram);
    s_rth_a0_open = 0;
    gpu_hd_textures_set_vram(vram);
    if (s_rth_on.load() && !rt_held() && s_rth_vram_priv) rebind(s_rth_vram_priv);
}

// Runs directly instead of being recorded. The scale mirror needs no update here, because the
// frame boundary reloads it with mirror_init before the context is released.
static void rtb_set_scale(int scale) {
    gl_rth_take_back("set_scale");
    GL_BACKEND.set_scale(scale);
}

static int rtb_scale() { return emu_side() ? s_rthm_scale : GL_BACKEND.scale(); }

static void rtb_set_texture_filter(int on) {
    gl_rth_take_back("texture_filter");
    GL_BACKEND.set_texture_filter(on);
}

static int rtb_texture_filter() { return GL_BACKEND.texture_filter(); }

// Shape of the recorded entries: the macro runs the direct call and returns when nothing is being
// recorded, otherwise the arguments become words of a record. Their order is a contract with the
// matching case in gl_rth_exec; change both together.
static void rtb_set_semi_transparency(int enabled, int mode) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.set_semi_transparency(enabled, mode));
    rec(RTK_SET_SEMI, 0, {enabled, mode});
}

static void rtb_set_mask_bits(int set, int check) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.set_mask_bits(set, check));
    rec(RTK_SET_MASK, 0, {set, check});
}

static void rtb_set_dither(int on) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.set_dither(on));
    rec(RTK_SET_DITHER, 0, {on});
}

static void rtb_set_texture_window(uint32_t window) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.set_texture_window(window));
    rec(RTK_SET_TEXWIN, 0, {(int32_t)window});
}

static void rtb_set_color_modulation(int r, int g, int b, int raw) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.set_color_modulation(r, g, b, raw));
    rec(RTK_SET_MODULATION, 0, {r, g, b, raw});
}

static void rtb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                     int32_t y2) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.set_precise_triangle(valid, x0, y0, x1, y1, x2, y2));
    rec(RTK_SET_PRECISE, 0, {valid, x0, y0, x1, y1, x2, y2});
}

static void rtb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.set_perspective_triangle(valid, q0, q1, q2));
    // The weights must arrive bit for bit, hence fbits here and bitsf in the executor. The valid
    // flag stays an ordinary integer in word 0.
    rec(RTK_SET_PERSPECTIVE, 0, {valid, fbits(q0), fbits(q1), fbits(q2)});
}

static void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.set_depth_triangle(valid, z0, z1, z2));
    rec(RTK_SET_DEPTH, 0, {valid, fbits(z0), fbits(z1), fbits(z2)});
}

static void rtb_fill_rect(int x, int y, int w, int h, uint16_t c) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.fill_rect(x, y, w, h, c));
    // State changes, fills and copies carry no tag. Only drawing records take tag_flags, since the
    // tag describes a primitive.
    rec(RTK_FILL, 0, {x, y, w, h, c});
}

static void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.copy_rect(sx, sy, dx, dy, w, h));
    rec(RTK_COPY, 0, {sx, sy, dx, dy, w, h});
}

static void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c));
    rec(RTK_FLAT_TRI, tag_flags(), {x0, y0, x1, y1, x2, y2, c});
}

static void rtb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                      uint32_t c2) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2));
    rec(RTK_GOURAUD_TRI, tag_flags(), {x0, y0, (int32_t)c0, x1, y1, (int32_t)c1, x2, y2, (int32_t)c2});
}

static void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                       int y2, int u2, int v2, uint16_t cx, uint16_t cy, uint16_t tp) {
    RTB_DIRECT_OR_RECORD(
        GL_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp));
    rec(RTK_TEX_TRI, tag_flags(), {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp});
}

static void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                              int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                              uint16_t cx, uint16_t cy, uint16_t tp, int raw) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2,
                                                                  u2, v2, c2, cx, cy, tp, raw));
    // Nineteen words: five per vertex, then the three 16-bit texture words and the raw flag.
    // Colours pass through int32_t unchanged and are cast back to uint32_t on replay.
    rec(RTK_SHADED_TEX_TRI, tag_flags(),
        {x0, y0, u0, v0, (int32_t)c0, x1, y1, u1, v1, (int32_t)c1, x2, y2, u2, v2, (int32_t)c2, cx, cy, tp, raw});
}

static void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.draw_flat_rect(x, y, w, h, c));
    rec(RTK_FLAT_RECT, tag_flags(), {x, y, w, h, c});
}

static void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy,
                                   uint16_t tp) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.draw_textured_rect(x, y, w, h, u, v, cx, cy, tp));
    rec(RTK_TEX_RECT, tag_flags(), {x, y, w, h, u, v, cx, cy, tp});
}

static void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                          uint16_t cx, uint16_t cy, uint16_t tp) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp));
    rec(RTK_TEX_RECT_SCALED, tag_flags(), {x, y, w, h, u0, v0, u1, v1, cx, cy, tp});
}

static void rtb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.draw_line(x0, y0, x1, y1, c));
    rec(RTK_LINE, tag_flags(), {x0, y0, x1, y1, c});
}

static void rtb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1));
    rec(RTK_SHADED_LINE, tag_flags(), {x0, y0, (int32_t)c0, x1, y1, (int32_t)c1});
}

static int rtb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    // Reading pixels needs all earlier records finished and the context on this thread. This is
    // the costly path: the rest of the frame then runs directly, until the boundary hands the
    // context back.
    gl_rth_take_back("render_display");
    return GL_BACKEND.render_display(dst, pitch, x, y, w, h);
}

static int rtb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    gl_rth_take_back("render_display_hires");
    return GL_BACKEND.render_display_hires(dst, pitch, x, y, w, h);
}

static void rtb_vram_write(int x, int y, uint16_t pixel) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.vram_write(x, y, pixel));
    // The published copy takes the pixel too (see the file comment).
    if (s_rth_vram_pub) s_rth_vram_pub[(size_t)(y & 0x1FF) * 1024 + (x & 0x3FF)] = pixel;
    rec(RTK_VRAM_WRITE, 0, {x, y, pixel});
}

static uint16_t rtb_vram_read(int x, int y) {
    gl_rth_take_back("vram_read");
    return GL_BACKEND.vram_read(x, y);
}

// The record is a 16-byte rectangle header followed by the pixels, 2 bytes each; a 64 x 32 upload
// takes 16 + 4096 = 4112 bytes. The pixels are copied into the ring, so the caller may reuse its
// buffer as soon as this returns.
static void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.vram_transfer_in(x, y, w, h, src));
    const uint64_t pixels = (w > 0 && h > 0) ? (uint64_t)w * (uint64_t)h : 0;
    const uint64_t len = 16 + 2 * pixels;
    // clock_send opens and commits a record of its own, so it has to run before this one is begun.
    clock_send(false);
    void* p = len <= 0x7FFFFFFFull ? rt_cmd_begin(RTK_VRAM_UPLOAD, 0, (uint32_t)len) : nullptr;
    // An upload too long for a record, or refused by the ring, is done directly after taking the
    // context back. The take-back also puts it after the records already queued, so the order of
    // VRAM writes is kept.
    if (!p) {
        gl_rth_take_back("oversize_upload");
        GL_BACKEND.vram_transfer_in(x, y, w, h, src);
        return;
    }
    store_rect(s_rth_vram_pub, x, y, w, h, src);
    const int32_t head[4] = {x, y, w, h};
    std::memcpy(p, head, 16);
    // A null source is recorded as zero pixels: the replay reads 2 * w * h bytes behind the header
    // whatever the source was, and must not find old ring contents there.
    if (pixels && src) std::memcpy(static_cast<uint8_t*>(p) + 16, src, 2 * pixels);
    else if (pixels) std::memset(static_cast<uint8_t*>(p) + 16, 0, 2 * pixels);
    rt_cmd_commit();
}

static void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    gl_rth_take_back("vram_transfer_out");
    GL_BACKEND.vram_transfer_out(x, y, w, h, dst);
}

static void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.set_draw_area(x1, y1, x2, y2));
    // Mirrored so that rtb_get_draw_area can answer at once with the newest area, although the
    // render thread may not have replayed the change yet.
    s_rthm_area[0] = x1;
    s_rthm_area[1] = y1;
    s_rthm_area[2] = x2;
    s_rthm_area[3] = y2;
    rec(RTK_SET_AREA, 0, {x1, y1, x2, y2});
}

static void rtb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (!emu_side()) {
        GL_BACKEND.get_draw_area(x1, y1, x2, y2);
        return;
    }
    *x1 = s_rthm_area[0];
    *y1 = s_rthm_area[1];
    *x2 = s_rthm_area[2];
    *y2 = s_rthm_area[3];
}

static void rtb_set_draw_offset(int x, int y) {
    RTB_DIRECT_OR_RECORD(GL_BACKEND.set_draw_offset(x, y));
    rec(RTK_SET_OFFSET, 0, {x, y});
}

// Native-wide surface slots as the GL side will have them.
static int mirror_claim(int x) {
    // Predicts which slot claims the GL side will accept. A known x answers 1 again without using
    // a second slot; a new x takes the first free slot, and 0 means all four are taken, no width
    // is configured or the surface would be too large.
    for (int i = 0; i < 4; ++i)
        if (s_rthm_base[i] == x) return 1;
    if (s_rthm_wide_w <= 0) return 0;
    GlRthView g;
    gl_rth_view(&g);
    if (g.max_dim > 0) {
        // The surface is width * S by 512 * S texels, with S the larger of the allocated and the
        // current scale. Width 640 at S = 8 is 5120 x 4096 and passes a limit of 8192; at S = 16
        // it is 10240 wide and is refused.
        const int S = std::max(s_rthm_alloc, s_rthm_scale);
        if ((int64_t)s_rthm_wide_w * S > g.max_dim || 512LL * S > g.max_dim) return 0;
    }
    for (int i = 0; i < 4; ++i)
        if (s_rthm_base[i] < 0) {
            s_rthm_base[i] = x;
            return 1;
        }
    return 0;
}

static int raster_ok() {
    GlRthView g;
    gl_rth_view(&g);
    return g.raster_ok;
}

static int ws_ablate() {
    GlRthView g;
    gl_rth_view(&g);
    return g.ws_ablate;
}

static void rtb_wide_configure(int width, int margin) {
    RTB_DIRECT_OR_RECORD(if (GL_BACKEND.wide_configure) GL_BACKEND.wide_configure(width, margin));
    // The mirror follows the same condition the executor tests before it replays
    // RTK_WIDE_CONFIGURE. A width of 0 or less drops all surfaces; a new width frees the four
    // claims and the current target; an unchanged width keeps them and only updates the margin.
    if (raster_ok()) {
        if (width <= 0) {
            s_rthm_cur = 0;
            s_rthm_wide_w = 0;
            for (int& b : s_rthm_base) b = -1;
            s_rthm_wide_off = 0;
        } else {
            if (width != s_rthm_wide_w) {
                s_rthm_cur = 0;
                s_rthm_wide_w = width;
                for (int& b : s_rthm_base) b = -1;
            }
            s_rthm_wide_off = margin;
        }
    }
    rec(RTK_WIDE_CONFIGURE, 0, {width, margin});
}

static void rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    RTB_DIRECT_OR_RECORD(if (GL_BACKEND.wide_set_view) GL_BACKEND.wide_set_view(enabled, shift, pad_left, pad_right));
    rec(RTK_WIDE_VIEW, 0, {enabled, shift, pad_left, pad_right});
}

static void rtb_wide_set_target(int x) {
    RTB_DIRECT_OR_RECORD(if (GL_BACKEND.wide_set_target) GL_BACKEND.wide_set_target(x));
    // The current flag becomes 1 only if the surface could be claimed. gl_rth_mirror_wide_current
    // relies on this to answer on the emulation thread before the record is replayed.
    s_rthm_cur = raster_ok() ? mirror_claim(x) : 0;
    rec(RTK_WIDE_TARGET, 0, {x});
}

static void rtb_wide_disable_target() {
    RTB_DIRECT_OR_RECORD(if (GL_BACKEND.wide_disable_target) GL_BACKEND.wide_disable_target());
    s_rthm_cur = 0;
    rec(RTK_WIDE_DISABLE, 0, {0});
}

static void rtb_wide_clear(int x, int y, int h, uint16_t c) {
    RTB_DIRECT_OR_RECORD(if (GL_BACKEND.wide_clear) GL_BACKEND.wide_clear(x, y, h, c));
    // A clear claims a surface for x but does not select it, so s_rthm_cur stays as it was. The
    // result is not needed: a refused claim leaves the mirror unchanged.
    if (raster_ok() && ws_ablate() != 1) mirror_claim(x);
    rec(RTK_WIDE_CLEAR, 0, {x, y, h, c});
}

static void rtb_wide_clear_margins(int x, int y, int h, uint16_t c, int sides) {
    RTB_DIRECT_OR_RECORD(if (GL_BACKEND.wide_clear_margins) GL_BACKEND.wide_clear_margins(x, y, h, c, sides));
    // With no margin there is nothing at the sides to clear, so no slot is claimed either.
    if (raster_ok() && ws_ablate() != 1 && s_rthm_wide_off > 0) mirror_claim(x);
    rec(RTK_WIDE_CLEAR_MARGINS, 0, {x, y, h, c, sides});
}

static int rtb_render_wide_display(uint32_t* dst, int pitch, int key, int y, int h) {
    gl_rth_take_back("render_wide_display");
    return GL_BACKEND.render_wide_display ? GL_BACKEND.render_wide_display(dst, pitch, key, y, h) : 0;
}

static int rtb_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int key) {
    gl_rth_take_back("wide_dump_full");
    return GL_BACKEND.wide_dump_full ? GL_BACKEND.wide_dump_full(dst, capacity, out_w, out_h, key) : 0;
}

// Shared by the direct path and the replay. For op 3 the arguments arrive as the rectangle in a to
// d and the other position in e and f, while gpu_hd_textures_begin_copy wants e and f first. Any
// op outside 1 to 4 invalidates the rectangle.
static void hd_note_direct(int op, int a, int b, int c, int d, int e, int f) {
    switch (op) {
        case 1: gpu_hd_textures_track_upload(a, b, c, d); break;
        case 2: gpu_hd_textures_begin_upload(a, b, c, d); break;
        case 3: gpu_hd_textures_begin_copy(e, f, a, b, c, d); break;
        case 4: gpu_hd_textures_end_copy(); break;
        default: gpu_hd_textures_invalidate(a, b, c, d); break;
    }
}

static void rtb_hd_texture_note(int op, int a, int b, int c, int d, int e, int f) {
    RTB_DIRECT_OR_RECORD(hd_note_direct(op, a, b, c, d, e, f));
    rec(RTK_HD_NOTE, 0, {op, a, b, c, d, e, f});
}

// With HD authority the whole upload runs directly, so the context is taken back as it opens. The
// flag is stored before the test because gl_rth_eligible needs it whichever thread is working.
static void rtb_vram_upload_open(int open) {
    s_rth_a0_open = open;
    GlRthView g;
    gl_rth_view(&g);
    if (open && g.hd_authority && emu_side()) gl_rth_take_back("hd_upload");
}

// The initialisers are positional and must follow the member order of gr_backend_table. The wide
// entries are filled even where GL_BACKEND has none, so their wrappers test the direct entry for
// null before calling it.
const gr_backend_table GL_RT_BACKEND = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
    rtb_set_dither,
};

// The answer changes when the render thread starts or stops. gr_refresh_backend is called after
// both, so that the cached table does not keep recording into a stopped thread or bypass a running
// one.
const gr_backend_table* gl_backend_get() { return s_rth_on.load() ? &GL_RT_BACKEND : &GL_BACKEND; }

// ---------------------------------------------------------------- eligibility and the binder

int gl_rth_eligible() {
    GlRthView g;
    gl_rth_view(&g);
    if (!g.raster_ok || !g.ctx) return 0;
    if (g.cpu_auth_dual || g.depth24_skip_up) return 0;
    if (g.hd_authority && s_rth_a0_open) return 0;
    if (gpu_display_is_depth24()) return 0;
    if (g.interp_enabled || g.pass_active) return 0;
    if (psx_netplay_active()) return 0;
    // No OpenXR session exists in this build.
    return gr_backend() == RENDERER_BACKEND_OPENGL ? 1 : 0;
}

static void rthf_taint_if_open() {
    if (s_rthf_open) s_rthf_taint = 1;
}

// Context callback for the render thread, also usable from the emulation side. Taking the context
// answers 1 on success, giving it up answers 1 in any case. After an exit request it reports
// success without touching GL.
int gl_rth_ctx(void*, int on) {
    if (s_rth_quit.load()) return 1;
    GlRthView g;
    gl_rth_view(&g);
    if (on) return SDL_GL_MakeCurrent(g.window, (SDL_GLContext)g.ctx) == 0 ? 1 : 0;
    if (rt_on_render_thread()) gl_fg_handover();
    // Queued commands are flushed before the context leaves the thread, so that they reach the GPU
    // even if the next owner issues nothing for a while.
    load_entry_points();
    if (p_flush) p_flush();
    SDL_GL_MakeCurrent(g.window, nullptr);
    // An open cost frame that loses the context here would include work and waiting that are not
    // its own, so it is marked void instead of being counted.
    if (rt_on_render_thread()) rthf_taint_if_open();
    return 1;
}

// ---------------------------------------------------------------- frame cost

static void rthf_open() {
    // The first measured frame looks for the query functions and creates the 32 query objects. If
    // one function is missing, or PSX_DYNRES_GPU_TIMER starts with 0, the cost is taken from CPU
    // time alone.
    if (s_rthf_qok < 0) {
        load_entry_points();
        const char* env = std::getenv("PSX_DYNRES_GPU_TIMER");
        const bool off = env && env[0] == '0';
        s_rthf_qok = (p_gen_queries && p_begin_query && p_end_query && p_query_u64 && p_query_iv && !off) ? 1 : 0;
        if (s_rthf_qok) p_gen_queries(kRthfSlots * kRthfSegs, s_rthf_q);
    }
    s_rthf_open = 1;
    s_rthf_taint = 0;
    s_rthf_paused = 0;
    s_rthf_excl = 0;
    // Baselines for the close. Idle and swap times are running totals, so the frame's share is the
    // difference between the total at the close and the value stored here.
    s_rthf_t0 = rt_now_ns();
    s_rthf_idle0 = rt_render_idle_ns();
    s_rthf_swap0 = s_rthf_swap_ns;
    s_rthf_has_q = 0;
    // Head minus tail is the number of frames still waiting for GPU results. With head 12 and tail
    // 5 there are 7, so slot 12 % 8 = 4 is free. At 8 the next slot would still be in use, and the
    // frame is measured without a query.
    if (s_rthf_qok == 1 && s_rthf_head - s_rthf_tail <= kRthfSlots - 1) {
        s_rthf_has_q = 1;
        const int slot = (int)(s_rthf_head % kRthfSlots);
        s_rthf_nseg[slot] = 1;
        p_begin_query(GL_TIME_ELAPSED, s_rthf_q[slot * kRthfSegs]);
    }
}

static uint64_t s_rth_swap_total_ns = 0;

// Two totals are kept: s_rthf_swap_ns is wound back after a pause, while s_rth_swap_total_ns keeps
// every swap made on the render thread.
void gl_rth_note_swap_ns(uint64_t ns) {
    if (!rt_on_render_thread()) return;
    s_rthf_swap_ns += ns;
    s_rth_swap_total_ns += ns;
}

uint64_t gl_rth_swap_total_ns() { return s_rth_swap_total_ns; }

// Work between this and rthf_resume is left out of the frame. The query is ended because GL allows
// one active GL_TIME_ELAPSED query at a time and the excluded drawing must not run inside it. A
// second pause has no effect.
void gl_rth_frame_cost_pause() {
    if (!rt_on_render_thread() || !s_rthf_open || s_rthf_paused) return;
    s_rthf_paused = 1;
    s_rthf_pause_t0 = rt_now_ns();
    s_rthf_pause_swap = s_rthf_swap_ns;
    if (s_rthf_has_q) p_end_query(GL_TIME_ELAPSED);
}

void rthf_resume() {
    if (!rt_on_render_thread() || !s_rthf_open || !s_rthf_paused) return;
    s_rthf_paused = 0;
    // A pause of 5 ms with 2 ms of swapping adds 5 to the excluded time. The swap counter then
    // returns to its value at the pause; otherwise the same 2 ms would be subtracted twice at the
    // close.
    s_rthf_excl += rt_now_ns() - s_rthf_pause_t0;
    s_rthf_swap_ns = s_rthf_pause_swap;  // the paused swaps are in the paused time already
    if (!s_rthf_has_q) return;
    const int slot = (int)(s_rthf_head % kRthfSlots);
    // Each resume opens the next segment of the slot: after the first pause segment 1, after the
    // third segment 3.
    if (s_rthf_nseg[slot] < kRthfSegs) {
        p_begin_query(GL_TIME_ELAPSED, s_rthf_q[slot * kRthfSegs + s_rthf_nseg[slot]++]);
    } else {
        // No fifth segment: the frame's numbers are void.
        s_rthf_taint = 1;
        // A query is begun even for a void frame, because the next pause or the close will end
        // one. Reusing the last segment loses its result, which no longer matters.
        p_begin_query(GL_TIME_ELAPSED, s_rthf_q[slot * kRthfSegs + kRthfSegs - 1]);
    }
}

// CPU and GPU work overlap, so a frame costs the larger of the two: 6 ms of CPU and 9 ms of GPU
// count as 9. An untimed frame counts its CPU time and leaves the GPU frame count alone, so GPU
// averages must divide by gpu_frames.
static void rthf_add(uint64_t cpu, uint64_t gpu, int timed) {
    s_cost_frames.fetch_add(1);
    if (timed) {
        s_cost_cpu.fetch_add(cpu);
        s_cost_gpu.fetch_add(gpu);
        s_cost_gpu_frames.fetch_add(1);
        s_cost_ns.fetch_add(std::max(cpu, gpu));
    } else {
        s_cost_cpu.fetch_add(cpu);
        s_cost_ns.fetch_add(cpu);
    }
}

// Collects finished frames oldest first and stops at the first one not ready, so the CPU does not
// wait for the GPU. Only the last segment is asked, since the earlier ones were ended before it.
static void rthf_retire() {
    while (s_rthf_qok == 1 && s_rthf_tail != s_rthf_head) {
        const int slot = (int)(s_rthf_tail % kRthfSlots);
        const int n = std::clamp(s_rthf_nseg[slot], 1, kRthfSegs);
        GLint avail = 0;
        p_query_iv(s_rthf_q[slot * kRthfSegs + n - 1], GL_QUERY_RESULT_AVAILABLE, &avail);
        if (!avail) return;
        uint64_t ns = 0;
        for (int k = 0; k < n; ++k) {
            GLuint64 seg = 0;
            p_query_u64(s_rthf_q[slot * kRthfSegs + k], GL_QUERY_RESULT, &seg);
            ns += seg;
        }
        rthf_add(s_rthf_slot_cpu[slot], ns, 1);
        ++s_rthf_tail;
    }
}

static void rthf_close() {
    // A paused frame is resumed first, so that a query is running for the p_end_query below and
    // the last pause is counted as excluded time.
    if (s_rthf_paused) rthf_resume();
    s_rthf_open = 0;
    if (s_rthf_taint) {
        // A void frame still ends its query to keep begin and end paired. Setting the tail to the
        // head empties the ring, so no slot with an overwritten query is read later.
        if (s_rthf_has_q) {
            p_end_query(GL_TIME_ELAPSED);
            ++s_rthf_head;
            s_rthf_tail = s_rthf_head;
        }
        s_cost_dropped.fetch_add(1);
        return;
    }
    const uint64_t now = rt_now_ns();
    // Wall time minus pauses, swaps and idle waiting. A frame of 16 ms with 3 ms paused, 5 ms
    // swapping and 2 ms idle costs 6 ms. The sum is signed because the parts are sampled at
    // slightly different moments and may exceed the whole; a negative result becomes 0.
    const int64_t cpu = (int64_t)(now - s_rthf_t0) -
                        (int64_t)(s_rthf_excl + (s_rthf_swap_ns - s_rthf_swap0) + (rt_render_idle_ns() - s_rthf_idle0));
    const uint64_t c = cpu < 0 ? 0 : (uint64_t)cpu;
    if (!s_rthf_has_q) {
        rthf_add(c, 0, 0);
    } else {
        // The GPU time is not known yet. The slot keeps the CPU time and the head moves on;
        // rthf_retire adds both once the query has finished.
        p_end_query(GL_TIME_ELAPSED);
        s_rthf_slot_cpu[s_rthf_head % kRthfSlots] = c;
        ++s_rthf_head;
    }
    rthf_retire();
}

// Lets other code on this context find out whether a GL_TIME_ELAPSED query is active before it
// begins one, since a second would be a GL error.
int gl_rth_time_query_running() { return s_rthf_open && s_rthf_has_q && !s_rthf_paused; }

// Returns the previous setting, so a caller can restore it. Switching on takes effect at the next
// ordinary record the render thread replays.
int gl_renderer_render_thread_measure(int on) { return s_rthf_want.exchange(on != 0 ? 1 : 0); }

void gl_renderer_render_thread_costs(GlRenderThreadCosts* o) {
    if (!o) return;
    // Each counter is loaded separately, so the values may belong to neighbouring frames. Use
    // differences over many frames rather than one reading.
    o->frames = s_cost_frames.load();
    o->cost_ns = s_cost_ns.load();
    o->cpu_ns = s_cost_cpu.load();
    o->gpu_ns = s_cost_gpu.load();
    o->gpu_frames = s_cost_gpu_frames.load();
    o->dropped_frames = s_cost_dropped.load();
}

// ---------------------------------------------------------------- the executor

void gl_rth_prim_tag(int* valid, int* tagged, int* backdrop) {
    // Each output may be null. The other two values mean something only while valid is 1, that is,
    // during the replay of a tagged record.
    if (valid) *valid = s_rthx_prim;
    if (tagged) *tagged = s_rthx_tagged;
    if (backdrop) *backdrop = s_rthx_backdrop;
}

void gl_rth_display_state(int* flat_backdrop, int* viewport_w, int* bg_full) {
    if (flat_backdrop) *flat_backdrop = s_rths_flat_bd;
    if (viewport_w) *viewport_w = s_rths_vp_w;
    if (bg_full) *bg_full = s_rths_bg_full;
}

// Undoes rth_tag_flags: 9 gives valid 1, tagged 0 and backdrop 2, and 3 gives valid 1, tagged 1
// and backdrop 0.
void gl_rth_set_record_tags(uint16_t flags) {
    s_rthx_prim = flags & 1;
    s_rthx_tagged = (flags >> 1) & 1;
    s_rthx_backdrop = (flags >> 2) & 3;
}

void gl_rth_set_display_state(int flat_backdrop, int viewport_w, int bg_full) {
    s_rths_flat_bd = flat_backdrop;
    s_rths_vp_w = viewport_w;
    s_rths_bg_full = bg_full;
}

static void replay_present(uint16_t kind, const void* payload) {
    // Drops a present when at least two frames are waiting, but never two in a row. If the render
    // thread stays behind, every second picture is still shown instead of the screen freezing
    // until it catches up.
    if (rt_frames_ahead() >= 2 && !s_skipped_last) {
        s_rth_presents_stale.fetch_add(1);
        s_skipped_last = 1;
        return;
    }
    s_skipped_last = 0;
    rth_present_payload(kind, payload);
}

// Replays one record on the render thread, in recording order. The clock, the tags and the cost
// mark are handled first, then frame generation may take the record, and what remains goes to the
// direct table.
void gl_rth_exec(void*, const RtRecordHeader* h, const void* payload) {
    if (s_rth_quit.load(std::memory_order_relaxed)) return;
    if (h->kind == RTK_GUEST_CLOCK) {
        if (h->payload_len >= 16) {
            uint64_t w[2];
            std::memcpy(w, payload, 16);
            s_rthx_frame = w[0];
            s_rthx_cycle = w[1];
        }
        return;
    }
    gl_rth_set_record_tags(h->flags);
    if (h->kind == RTK_FRAME_COST) {
        // The mark closes the measured frame, and the next ordinary record opens a new one. The
        // time between the mark and that record is therefore in neither frame.
        if (s_rthf_open) rthf_close();
        s_rthx_prim = 0;
        return;
    }
    if (!s_rthf_open && s_rthf_want.load(std::memory_order_relaxed)) rthf_open();
    if (gl_renderer_frame_generation()) {
        const bool present = h->kind == RTK_PRESENT_VRAM || h->kind == RTK_PRESENT_WIDE;
        const int stale = present && rt_frames_ahead() >= 2 && !s_skipped_last;
        // Frame generation sees the record before the ordinary replay, and a nonzero answer means
        // it has dealt with it. It is told whether a present is stale by the same rule
        // replay_present uses, without the skip being noted here.
        if (gl_fg_exec(h, payload, stale)) {
            if (present) s_skipped_last = 0;
            s_rthx_prim = 0;
            return;
        }
    }
    int32_t a[24];
    // Short payloads are padded with zeros, so a case may read words its record did not carry. Of
    // long ones, such as uploads and presents, only the first 96 bytes land here; their cases read
    // the rest from the payload.
    const size_t n = std::min<size_t>(h->payload_len, sizeof a);
    std::memcpy(a, payload, n);
    if (n < sizeof a) std::memset(reinterpret_cast<uint8_t*>(a) + n, 0, sizeof a - n);
    const gr_backend_table& B = GL_BACKEND;
    switch (h->kind) {
        case RTK_SET_SEMI: B.set_semi_transparency(a[0], a[1]); break;
        case RTK_SET_MASK: B.set_mask_bits(a[0], a[1]); break;
        case RTK_SET_DITHER: B.set_dither(a[0]); break;
        case RTK_SET_TEXWIN: B.set_texture_window((uint32_t)a[0]); break;
        case RTK_SET_MODULATION: B.set_color_modulation(a[0], a[1], a[2], a[3]); break;
        case RTK_SET_PRECISE: B.set_precise_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); break;
        case RTK_SET_PERSPECTIVE: B.set_perspective_triangle(a[0], bitsf(a[1]), bitsf(a[2]), bitsf(a[3])); break;
        case RTK_FILL: B.fill_rect(a[0], a[1], a[2], a[3], (uint16_t)a[4]); break;
        case RTK_COPY: B.copy_rect(a[0], a[1], a[2], a[3], a[4], a[5]); break;
        case RTK_FLAT_TRI: B.draw_flat_triangle(a[0], a[1], a[2], a[3], a[4], a[5], (uint16_t)a[6]); break;
        case RTK_GOURAUD_TRI:
            B.draw_gouraud_triangle(a[0], a[1], (uint32_t)a[2], a[3], a[4], (uint32_t)a[5], a[6], a[7],
                                    (uint32_t)a[8]);
            break;
        case RTK_TEX_TRI:
            B.draw_textured_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                                     (uint16_t)a[12], (uint16_t)a[13], (uint16_t)a[14]);
            break;
        case RTK_SHADED_TEX_TRI:
            B.draw_shaded_textured_triangle(a[0], a[1], a[2], a[3], (uint32_t)a[4], a[5], a[6], a[7], a[8],
                                            (uint32_t)a[9], a[10], a[11], a[12], a[13], (uint32_t)a[14],
                                            (uint16_t)a[15], (uint16_t)a[16], (uint16_t)a[17], a[18]);
            break;
        case RTK_FLAT_RECT: B.draw_flat_rect(a[0], a[1], a[2], a[3], (uint16_t)a[4]); break;
        case RTK_TEX_RECT:
            B.draw_textured_rect(a[0], a[1], a[2], a[3], a[4], a[5], (uint16_t)a[6], (uint16_t)a[7],
                                 (uint16_t)a[8]);
            break;
        case RTK_TEX_RECT_SCALED:
            B.draw_textured_rect_scaled(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], (uint16_t)a[8],
                                        (uint16_t)a[9], (uint16_t)a[10]);
            break;
        case RTK_LINE: B.draw_line(a[0], a[1], a[2], a[3], (uint16_t)a[4]); break;
        case RTK_SHADED_LINE:
            B.draw_shaded_line(a[0], a[1], (uint32_t)a[2], a[3], a[4], (uint32_t)a[5]);
            break;
        case RTK_VRAM_WRITE: B.vram_write(a[0], a[1], (uint16_t)a[2]); break;
        case RTK_VRAM_UPLOAD:
            // The pixels are read in place behind the 16-byte rectangle, without a second copy.
            // The pointer is good only during this call.
            B.vram_transfer_in(a[0], a[1], a[2], a[3],
                               reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(payload) + 16));
            break;
        case RTK_SET_AREA: B.set_draw_area(a[0], a[1], a[2], a[3]); break;
        case RTK_SET_OFFSET: B.set_draw_offset(a[0], a[1]); break;
        case RTK_WIDE_CONFIGURE:
            // The recorder updates its mirror under the same raster_ok condition. If one side
            // dropped the test, mirror and surfaces would disagree about the width.
            if (B.wide_configure && raster_ok()) B.wide_configure(a[0], a[1]);
            break;
        case RTK_WIDE_VIEW:
            if (B.wide_set_view) B.wide_set_view(a[0], a[1], a[2], a[3]);
            break;
        case RTK_WIDE_TARGET:
            if (B.wide_set_target) B.wide_set_target(a[0]);
            break;
        case RTK_WIDE_DISABLE:
            if (B.wide_disable_target) B.wide_disable_target();
            break;
        case RTK_WIDE_CLEAR:
            if (B.wide_clear) B.wide_clear(a[0], a[1], a[2], (uint16_t)a[3]);
            break;
        case RTK_WIDE_CLEAR_MARGINS:
            if (B.wide_clear_margins) B.wide_clear_margins(a[0], a[1], a[2], (uint16_t)a[3], a[4]);
            break;
        case RTK_PROJECTED_TRI:
            // 216 bytes are three vertices of eight doubles (192) and six integers (24). They are
            // copied out because the payload need not be aligned for doubles. A shorter record is
            // ignored.
            if (h->payload_len >= 216) {
                double v[3][8];
                int32_t g[6];
                std::memcpy(v, payload, 192);
                std::memcpy(g, static_cast<const uint8_t*>(payload) + 192, 24);
                gl_renderer_draw_projected_triangle(v, g[0], g[1], g[2], g[3], g[4], g[5]);
            }
            break;
        case RTK_WIDE_RECOVERY: gl_renderer_note_wide_triangle_recovery(a[0]); break;
        case RTK_INTERP_SUSPEND: gl_renderer_set_interpolation_suspended(a[0] != 0); break;
        case RTK_PRESENT_VRAM:
        case RTK_PRESENT_WIDE: replay_present(h->kind, payload); break;
        case RTK_DISPLAY_STATE: gl_rth_set_display_state(a[0], a[1], a[2]); break;
        case RTK_PEEK: {
            // Bytes 16 to 23 hold the address of the recorder's buffer. That buffer must stay
            // alive until this record has been replayed, so the recorder has to wait for it before
            // using or releasing the memory.
            uint64_t dst = 0;
            std::memcpy(&dst, static_cast<const uint8_t*>(payload) + 16, 8);
            gl_renderer_fbo_peek(a[0], a[1], a[2], a[3], reinterpret_cast<uint16_t*>(dst));
            break;
        }
        case RTK_DYNRES: gl_dyn_apply_recorded(a); break;
        case RTK_SET_DEPTH: B.set_depth_triangle(a[0], bitsf(a[1]), bitsf(a[2]), bitsf(a[3])); break;
        case RTK_HD_NOTE: hd_note_direct(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); break;
        default: break;
    }
    // Ends the validity of the tag, so that GL work done between records is not treated as part of
    // the last primitive.
    s_rthx_prim = 0;
}

// ---------------------------------------------------------------- start, stop, boundary

static void pt_begin();
static void pt_end();

// After an exit request the tick answers 0 without calling frame generation, which could issue GL
// commands.
static uint64_t rth_tick(void* ctx, uint64_t now) {
    return s_rth_quit.load(std::memory_order_relaxed) ? 0 : gl_fg_tick_cb(ctx, now);
}

int gl_renderer_render_thread_start(int frames) {
    // Starting twice is harmless and answers 1. Otherwise nothing is changed until the checks and
    // the allocation have succeeded, so an early 0 leaves the direct renderer as it was.
    if (s_rth_on.load()) return 1;
    GlRthView g;
    gl_rth_view(&g);
    if (!g.ctx || !g.raster_ok || !g.vram || !gl_rth_eligible()) return 0;
    uint16_t* priv = static_cast<uint16_t*>(std::malloc(kVramWords * 2));
    if (!priv) return 0;
    // On macOS SDL hands GL context updates to the main thread and by default waits for it. With 1
    // it does not wait, so the render thread cannot block on a main thread that is itself waiting
    // for the render thread.
    SDL_SetHint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
    // Pending CPU uploads are flushed while the context is still on this thread, then the private
    // copy is taken, so both threads start from the same pixels.
    gl_renderer_flush_cpu_uploads();
    std::memcpy(priv, g.vram, kVramWords * 2);
    mirror_init();
    s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = -1;
    s_rthm_frame = host_frame();  // the render thread starts with it
    s_rthx_frame = s_rthm_frame;
    s_rthx_cycle = psx_get_cycle_count();
    s_rth_vram_pub = g.vram;
    s_rth_vram_priv = priv;
    s_skipped_last = 0;
    s_rth_presents.store(0);
    s_rth_presents_stale.store(0);
    s_rthf_open = 0;
    s_rthf_paused = 0;
    rebind(priv);
    s_rth_on.store(1);
    // The present thread comes first because its shared context is created from the main context,
    // which is still current here. rt_start gives that context away.
    pt_begin();
    s_rth_quit.store(0);
    t_rth_owner = 1;
    // The number of frames the recorder may be ahead is limited to 1 to 8 whatever was asked for.
    // The tick callback lets frame generation work while the ring is idle.
    const RtConfig c{kRingBytes, std::clamp(frames, 1, 8), gl_rth_exec, gl_rth_ctx, nullptr, rth_tick};
    if (rt_start(&c)) {
        gr_refresh_backend();
        return gl_rth_eligible();
    }
    // The start failed: the present thread ends first, then the modules go back to the published
    // buffer, and only then is the private one freed.
    pt_end();
    s_rth_on.store(0);
    rebind(s_rth_vram_pub);
    std::free(s_rth_vram_priv);
    s_rth_vram_priv = nullptr;
    return 0;
}

void gl_renderer_render_thread_stop() {
    // An exit taken on the render thread itself (a fatal X error in one of
    // its calls runs the exit handlers there) cannot wait for that thread.
    if (!s_rth_on.load() || rt_on_render_thread()) return;
    // Read before rt_stop, because it decides which copy is newer. If the emulation thread held
    // the context, its published copy is current and copying the private one over it would lose
    // writes.
    const bool held = rt_held() != 0;
    rt_stop();
    notes_drain();
    pt_end();
    GlRthView g;
    gl_rth_view(&g);
    if (!held && g.hd_authority) std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramWords * 2);
    // The pointers leave the private copy before it is freed. The table is refreshed last, when
    // s_rth_on is already 0 and gl_backend_get returns the direct one.
    rebind(s_rth_vram_pub);
    s_rth_on.store(0);
    std::free(s_rth_vram_priv);
    s_rth_vram_priv = nullptr;
    gr_refresh_backend();
}

void gl_renderer_render_thread_quit_at_exit() {
    if (!s_rth_on.load() || rt_on_render_thread()) return;
    // The flag is set before waiting, so records, context callbacks and presents still to come
    // return without calling GL. Only the thread that started the render thread then acquires the
    // context; another thread just leaves the flag.
    s_rth_quit.store(1);
    if (t_rth_owner) rt_acquire("exit");
}

int gl_renderer_render_thread_active() { return s_rth_on.load(); }

void gl_renderer_render_thread_sync(const char* reason) { gl_rth_take_back(reason); }

// The one place where a taken-back context returns to the render thread. An ineligible frame keeps
// or takes the context instead, so a mode such as a 24-bit display runs directly for as long as it
// lasts.
void gl_renderer_render_thread_frame_boundary() {
    if (!s_rth_on.load()) return;
    notes_drain();
    if (rt_held()) {
        if (gl_rth_eligible() && s_rth_on.load() && rt_held()) {
            // Direct operations wrote to the published copy, so it is copied over the private one
            // first. The mirror is then read while the context is still here, and the release
            // comes last because the render thread may start at once.
            std::memcpy(s_rth_vram_priv, s_rth_vram_pub, kVramWords * 2);
            rebind(s_rth_vram_priv);
            mirror_init();
            rt_release();
        }
    } else if (!gl_rth_eligible() && !rt_on_render_thread()) {
        gl_rth_take_back("ineligible");
    }
    // The cost mark is recorded before rt_frame_end, so it belongs to the frame that is ending.
    // While the context is held nothing is recorded, and no frame is closed.
    if (!rt_held() && s_rthf_want.load()) rec(RTK_FRAME_COST, 0, {0});
    gl_fg_frame_boundary();
    rt_frame_end();
}

// ---------------------------------------------------------------- presents

int rth_record_present(uint16_t kind, int argc, const int32_t* args) {
    // The overlay images are collected and copied while recording, because their owners may redraw
    // them before the present is replayed. Slots 0 to 3 are the OSD, the volume display, the
    // rewind overlay and the savestate menu.
    struct Img {
        const uint32_t* px;
        int w, h;
    } img[4] = {};
    int mask = 0;
    const int needs = host_osd_needs_present() ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t* px = nullptr;
        int w = 0, h = 0, got = 0;
        switch (i) {
            case 0: got = host_osd_image(&px, &w, &h); break;
            case 1: got = host_osd_volume_image(&px, &w, &h); break;
            case 2: got = psx_rewind_overlay_image(&px, &w, &h); break;
            default: got = psx_savestate_menu_overlay_image(&px, &w, &h); break;
        }
        // A slot counts only with pixels and a nonempty size. Its bit in the mask tells the replay
        // that an image of w * h * 4 bytes follows.
        if (got && px && w >= 1 && h >= 1) {
            img[i] = {px, w, h};
            mask |= 1 << i;
        }
        if (i == 3 && !got) break;
    }
    // The header is 20 words: 0 needs-present, 1 mask, 2 to 5 widths, 6 to 9 heights, 10 the slide
    // as float bits, 11 to 18 the arguments and 19 their count. rth_overlay_set reads the same
    // layout.
    uint8_t head[80] = {};
    int32_t hw[20] = {};
    hw[0] = needs;
    hw[1] = mask;
    for (int i = 0; i < 4; ++i) {
        hw[2 + i] = img[i].w;
        hw[6 + i] = img[i].h;
    }
    hw[10] = fbits(psx_rewind_slide());
    argc = std::clamp(argc, 0, 8);
    for (int i = 0; i < argc; ++i) hw[11 + i] = args[i];
    hw[19] = argc;
    std::memcpy(head, hw, 80);
    // The total is the header plus four bytes per pixel: one 320 x 20 OSD image makes 80 + 25600 =
    // 25680 bytes. The sum is 64-bit so that large images reach the limit test instead of
    // wrapping.
    uint64_t len = 80;
    for (int i = 0; i < 4; ++i)
        if (mask & (1 << i)) len += (uint64_t)img[i].w * (uint64_t)img[i].h * 4;
    clock_send(true);
    void* p = len <= 0x7FFFFFFFull ? rt_cmd_begin(kind, 0, (uint32_t)len) : nullptr;
    // On 0 nothing was recorded. host_osd_present_done has not been called either, so the OSD
    // still asks for its present.
    if (!p) return 0;
    uint8_t* o = static_cast<uint8_t*>(p);
    std::memcpy(o, head, 80);
    o += 80;
    // Images are packed without gaps in slot order. The replay finds them by adding up the sizes,
    // so the order must stay the same on both sides.
    for (int i = 0; i < 4; ++i) {
        if (!(mask & (1 << i))) continue;
        const size_t bytes = (size_t)img[i].w * (size_t)img[i].h * 4;
        std::memcpy(o, img[i].px, bytes);
        o += bytes;
    }
    rt_cmd_commit();
    host_osd_present_done();
    s_rth_presents.fetch_add(1);
    return 1;
}

void rth_present_payload(uint16_t kind, const void* payload) {
    // The snapshot is valid for the length of the present only. It is cleared straight after,
    // because its pointers lead into a ring record that will be overwritten.
    const int32_t* a = rth_overlay_set(payload);
    if (kind == RTK_PRESENT_VRAM)
        gl_renderer_present_vram(a[0], a[1], a[2], a[3], a[4] != 0, a[5] != 0);
    else
        gl_renderer_present_wide_fbo(a[0], a[1], a[2], a[3] != 0);
    s_rth_ov.valid = 0;
}

void rth_overlay_clear() { s_rth_ov.valid = 0; }

const int32_t* rth_overlay_set(const void* payload) {
    // The header is copied to static storage, since the returned arguments point into it. They
    // last until the next call, and the function must stay on one thread.
    static int32_t hw[20];
    std::memcpy(hw, payload, 80);
    s_rth_ov = RthOverlay{};
    s_rth_ov.valid = 1;
    s_rth_ov.needs_present = hw[0];
    s_rth_ov.slide = bitsf(hw[10]);
    const uint8_t* p = static_cast<const uint8_t*>(payload) + 80;
    for (int i = 0; i < 4; ++i) {
        // Absent slots take no space. With mask 5, slots 0 and 2 are present, and image 2 starts
        // at 80 + w0 * h0 * 4.
        if (!(hw[1] & (1 << i))) continue;
        s_rth_ov.img[i] = reinterpret_cast<const uint32_t*>(p);
        s_rth_ov.w[i] = hw[2 + i];
        s_rth_ov.h[i] = hw[6 + i];
        p += (size_t)hw[2 + i] * (size_t)hw[6 + i] * 4;
    }
    return hw + 11;
}

int gl_rth_mirror_wide_current() { return s_rthm_cur && s_rthm_wide_w > 0 ? 1 : 0; }

int gl_rth_record_projected(const double v[3][8], const int32_t args[6]) {
    clock_send(false);
    // The doubles go in as raw bytes, 3 * 8 * 8 = 192, with the six integers behind them at offset
    // 192. The answer 0 means the triangle was not recorded and is still to be drawn.
    uint8_t* p = static_cast<uint8_t*>(rt_cmd_begin(RTK_PROJECTED_TRI, tag_flags(), 216));
    if (!p) return 0;
    std::memcpy(p, v, 192);
    std::memcpy(p + 192, args, 24);
    rt_cmd_commit();
    return 1;
}

int gl_rth_mirror_has_wide(int fb_x) {
    if (s_rthm_wide_w <= 0) return 0;
    // Free slots hold -1, so the test for b >= 0 keeps a negative fb_x from matching one of them.
    for (int b : s_rthm_base)
        if (b >= 0 && b == fb_x) return 1;
    return 0;
}

// Off the render thread the answer is 0 even while a replay is in progress, so the emulation
// thread does not read image pointers that belong to that replay.
int rth_snapshot_valid() { return rt_on_render_thread() && s_rth_ov.valid; }
int rth_snapshot_needs_present() { return s_rth_ov.needs_present; }
float rth_snapshot_slide() { return s_rth_ov.slide; }
int rth_snapshot_image(int i, const uint32_t** px, int* w, int* h) {
    // When the slot has no image the outputs are left untouched, so the caller must test the
    // result before using them.
    if (i < 0 || i > 3 || !s_rth_ov.img[i]) return 0;
    *px = s_rth_ov.img[i];
    *w = s_rth_ov.w[i];
    *h = s_rth_ov.h[i];
    return 1;
}

// ---------------------------------------------------------------- present thread (OpenGL side)

#define KV_PT_GL(X)                                                        \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                         \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                   \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                         \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)               \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)         \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)           \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                         \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                                 \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                           \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                                 \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                   \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                             \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                       \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                 \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                       \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                 \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                 \
    X(PFNGLGETERRORPROC, glGetError)                                       \
    X(PFNGLVIEWPORTPROC, glViewport)                                       \
    X(PFNGLCLEARCOLORPROC, glClearColor)                                   \
    X(PFNGLCLEARPROC, glClear)                                             \
    X(PFNGLDISABLEPROC, glDisable)                                         \
    X(PFNGLFINISHPROC, glFinish)                                           \
    X(PFNGLFENCESYNCPROC, glFenceSync)                                     \
    X(PFNGLWAITSYNCPROC, glWaitSync)                                       \
    X(PFNGLDELETESYNCPROC, glDeleteSync)                                   \
    X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, glGetFramebufferAttachmentParameteriv)

namespace pt_gl {
// The list is expanded twice, once to declare null pointers and once to load them by name.
// Functions that say using namespace pt_gl call through these pointers under the usual GL names.
#define KV_PT_DECLARE(type, name) type name = nullptr;
KV_PT_GL(KV_PT_DECLARE)
#undef KV_PT_DECLARE
void load() {
    // The first pointer stands for the whole set, so the lookup is done once. pt_begin calls this
    // with the main context current.
    if (glGenFramebuffers) return;
#define KV_PT_LOAD(type, name) name = (type)SDL_GL_GetProcAddress(#name);
    KV_PT_GL(KV_PT_LOAD)
#undef KV_PT_LOAD
}
}  // namespace pt_gl

// The window the present thread swaps, taken when it starts: the render
// and present threads read it instead of the renderer's state.
static SDL_Window* s_pt_window = nullptr;
static SDL_GLContext s_pt_ctx = nullptr;
static GLint s_pt_format = GL_RGBA8;
// Objects made in the render context. Textures are shared between the two contexts but framebuffer
// objects are not, so the present thread keeps its own framebuffers in s_ptp_fbo around the same
// textures.
static GLuint s_pts_fbo[4], s_pts_rb[4], s_pts_tex[4];
// s_pts_gen counts how often a slot's texture has been remade. The present thread compares it with
// s_ptp_gen to know when to attach the texture again.
static int s_pts_w[4], s_pts_h[4], s_pts_gen[4];
static GLuint s_ptp_fbo[4];
static int s_ptp_gen[4];
// -1000 stands for no interval applied yet, so the first present after taking the context sets
// one.
static int s_ptp_interval = -1000;

static void pt_window_size(int* w, int* h) {
    *w = *h = 0;
    if (s_pt_window) SDL_GL_GetDrawableSize(s_pt_window, w, h);
    *w = std::max(*w, 1);
    *h = std::max(*h, 1);
}

// The framebuffer of the slot being drawn, made or resized to the window.
unsigned gl_pt_target_fbo() {
    using namespace pt_gl;
    // Without a current slot the answer is 0, which is the window's own framebuffer. A slot whose
    // size still matches the window is reused; otherwise its objects are deleted and remade.
    const int slot = pt_current();
    if (slot < 0) return 0;
    int W, H;
    pt_window_size(&W, &H);
    if (s_pts_fbo[slot] && s_pts_w[slot] == W && s_pts_h[slot] == H) return s_pts_fbo[slot];
    // Only the texture and renderbuffer bindings are saved and put back. The framebuffer binding
    // is not: after a rebuild the new framebuffer remains bound.
    GLint tex = 0, rb = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb);
    if (s_pts_fbo[slot]) glDeleteFramebuffers(1, &s_pts_fbo[slot]);
    if (s_pts_rb[slot]) glDeleteRenderbuffers(1, &s_pts_rb[slot]);
    if (s_pts_tex[slot]) glDeleteTextures(1, &s_pts_tex[slot]);
    glGenTextures(1, &s_pts_tex[slot]);
    glBindTexture(GL_TEXTURE_2D, s_pts_tex[slot]);
    glTexImage2D(GL_TEXTURE_2D, 0, s_pt_format, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenRenderbuffers(1, &s_pts_rb[slot]);
    glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[slot]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    glGenFramebuffers(1, &s_pts_fbo[slot]);
    glBindFramebuffer(GL_FRAMEBUFFER, s_pts_fbo[slot]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[slot]);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("korvantel: present thread: slot FBO incomplete\n");
        std::fflush(stdout);
    }
    glBindTexture(GL_TEXTURE_2D, (GLuint)tex);
    glBindRenderbuffer(GL_RENDERBUFFER, (GLuint)rb);
    s_pts_w[slot] = W;
    s_pts_h[slot] = H;
    // GL may hand out the same texture name again after a delete, so the name alone would not show
    // the change. The counter does.
    ++s_pts_gen[slot];
    return s_pts_fbo[slot];
}

int gl_pt_on() { return s_pt_on; }

// The swap of a frame drawn into the current slot: fence it, queue it and
// make the render context wait on the GPU for the next slot's last present.
void gl_pt_swap() {
    using namespace pt_gl;
    gl_pt_target_fbo();
    // The fence marks the end of drawing into this slot. It must be flushed here, or the present
    // thread's context could wait for a fence that never reached the GPU.
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    load_entry_points();
    if (p_flush) p_flush();
    uint64_t old = 0;
    // The fence now belongs to the present thread, which deletes it after waiting. In return comes
    // the fence of the next slot's last present; glWaitSync holds back the GPU, not this thread,
    // until the old picture has been read.
    pt_submit((uint64_t)(uintptr_t)fence, &old, nullptr);
    if (old) {
        glWaitSync((GLsync)(uintptr_t)old, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync((GLsync)(uintptr_t)old);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

static int pt_cb_ctx(void*, int on) {
    using namespace pt_gl;
    if (s_rth_quit.load()) return 1;
    if (on) {
        if (SDL_GL_MakeCurrent(s_pt_window, s_pt_ctx) != 0) return 0;
        // The swap interval goes with the context, so it is forgotten here and applied again by
        // the first present.
        s_ptp_interval = -1000;
        return 1;
    }
    // The read framebuffers exist only in this context, so they are deleted while it is current.
    // glFinish then lets its last blits end before the textures they read can be freed.
    for (int i = 0; i < 4; ++i) {
        if (s_ptp_fbo[i]) glDeleteFramebuffers(1, &s_ptp_fbo[i]);
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
    glFinish();
    SDL_GL_MakeCurrent(s_pt_window, nullptr);
    return 1;
}

static uint64_t pt_cb_present(void*, int32_t slot, uint64_t payload) {
    using namespace pt_gl;
    if (s_rth_quit.load()) return 0;
    const int interval = gl_rth_swap_interval();
    if (interval != s_ptp_interval) {
        // A negative interval asks for adaptive sync, which a driver may refuse; ordinary sync is
        // used then. The requested value is remembered either way, so a refusal is not retried on
        // each present.
        if (SDL_GL_SetSwapInterval(interval) != 0 && interval < 0) SDL_GL_SetSwapInterval(1);
        s_ptp_interval = interval;
    }
    // Makes the GPU finish the slot's drawing before the blit reads it. This thread owns the fence
    // and deletes it; GL keeps the object alive until the wait is over.
    if (payload) {
        glWaitSync((GLsync)(uintptr_t)payload, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync((GLsync)(uintptr_t)payload);
    }
    const bool fresh = s_ptp_fbo[slot] == 0;
    if (fresh) glGenFramebuffers(1, &s_ptp_fbo[slot]);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    // Attaches the texture to a new framebuffer or after the render thread has remade it. Without
    // the counter a resized slot would go on showing its old texture.
    if (fresh || s_ptp_gen[slot] != s_pts_gen[slot]) {
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
        s_ptp_gen[slot] = s_pts_gen[slot];
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The scissor test also clips blits, so it must be off for the whole picture to reach the
    // window.
    glDisable(GL_SCISSOR_TEST);
    int W, H;
    pt_window_size(&W, &H);
    const int sw = s_pts_w[slot], sh = s_pts_h[slot];
    // Normally the picture is copied texel for texel. If the window was resized after the slot was
    // drawn, that one picture is stretched to the new size until the render thread draws at it.
    if (sw == W && sh == H) {
        glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // Placed after the blit, so it signals once the slot's texture is no longer being read. It is
    // returned to the render side, which waits on it in gl_pt_swap, or is deleted by
    // pt_cb_dispose.
    GLsync done = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    SDL_GL_SwapWindow(s_pt_window);
    return (uint64_t)(uintptr_t)done;
}

static void pt_cb_dispose(void*, uint64_t result) {
    if (result) pt_gl::glDeleteSync((GLsync)(uintptr_t)result);
}

// Starts the present thread beside the render thread (emulation thread,
// main context current).
static void pt_begin() {
    using namespace pt_gl;
    // Each failure below leaves s_pt_on at 0, which keeps the swaps on the render thread. None of
    // them makes the start of the render thread fail.
    GlRthView g;
    gl_rth_view(&g);
    if (!s_pt_want || s_pt_on || !g.window || !g.ctx) return;
    pt_gl::load();
    if (!glFenceSync || !glWaitSync || !glDeleteSync) {
        std::printf("korvantel: present thread: no sync objects; swaps stay on the render thread\n");
        std::fflush(stdout);
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Old errors are emptied first, so that the check after the alpha query reports that query
    // alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    s_pt_format = GL_RGBA8;
    if (glGetFramebufferAttachmentParameteriv) {
        GLint alpha = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE,
                                              &alpha);
        // A window without alpha bits gets slots without alpha too. If the query fails, the format
        // stays RGBA8.
        if (glGetError() == GL_NO_ERROR && alpha <= 0) s_pt_format = GL_RGB8;
    }
    s_pt_window = g.window;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    s_pt_ctx = SDL_GL_CreateContext(g.window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    // Creating a context makes it current, and sharing stays set for later contexts unless it is
    // reset. Both are undone before the result is tested, so the failure path also leaves the main
    // context current.
    SDL_GL_MakeCurrent(g.window, (SDL_GLContext)g.ctx);
    if (!s_pt_ctx) {
        std::printf("korvantel: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    SDL_GetError());
        std::fflush(stdout);
        return;
    }
    // Names from an earlier run were deleted with their context. They are zeroed here so that the
    // slots are built afresh and no old name is used.
    std::memset(s_pts_fbo, 0, sizeof s_pts_fbo);
    std::memset(s_pts_rb, 0, sizeof s_pts_rb);
    std::memset(s_pts_tex, 0, sizeof s_pts_tex);
    std::memset(s_pts_w, 0, sizeof s_pts_w);
    std::memset(s_pts_h, 0, sizeof s_pts_h);
    std::memset(s_ptp_fbo, 0, sizeof s_ptp_fbo);
    std::memset(s_ptp_gen, 0, sizeof s_ptp_gen);
    const PtConfig c{s_pt_slots, pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
    if (!pt_start(&c)) {
        std::printf("korvantel: present thread: start failed; swaps stay on the render thread\n");
        std::fflush(stdout);
        SDL_GL_DeleteContext(s_pt_ctx);
        s_pt_ctx = nullptr;
        return;
    }
    s_pt_on = 1;
    std::printf("korvantel: present thread on (%d slots)\n", s_pt_slots);
    std::fflush(stdout);
}

// Stops the present thread and frees its objects (emulation thread, the
// render thread stopped, main context current).
static void pt_end() {
    using namespace pt_gl;
    // Also called when the present thread was never started, and then does nothing. The test
    // covers the context as well, so one left without a running thread is still deleted.
    if (!s_pt_on && !s_pt_ctx) return;
    load_entry_points();
    if (p_flush) p_flush();
    // The thread must be stopped before its textures and its context go, since it could otherwise
    // still be swapping from them. The main context is made current again afterwards for the
    // direct renderer.
    pt_stop();
    s_pt_on = 0;
    for (int i = 0; i < 4; ++i) {
        if (s_pts_fbo[i]) glDeleteFramebuffers(1, &s_pts_fbo[i]);
        if (s_pts_rb[i]) glDeleteRenderbuffers(1, &s_pts_rb[i]);
        if (s_pts_tex[i]) glDeleteTextures(1, &s_pts_tex[i]);
        s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
        s_pts_w[i] = s_pts_h[i] = 0;
    }
    if (s_pt_ctx) SDL_GL_DeleteContext(s_pt_ctx);
    s_pt_ctx = nullptr;
    GlRthView g;
    gl_rth_view(&g);
    SDL_GL_MakeCurrent(g.window, (SDL_GLContext)g.ctx);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---------------------------------------------------------------- present thread settings

void gl_renderer_set_present_thread(int on, int slots) {
    // Only stores the request. pt_begin reads it when the render thread starts, so a change during
    // a run waits for the next start.
    s_pt_want = on != 0 ? 1 : 0;
    s_pt_slots = std::clamp(slots, 2, 4);
}

int gl_renderer_present_thread_active() { return s_pt_on; }

// ---------------------------------------------------------------- JSON

int gl_renderer_present_thread_json(char* buf, uint64_t size) {
    PtStats p;
    pt_get_stats(&p);
    // The mean in milliseconds: 120 presents taking 240000000 ns together give 2.0. With no
    // presents it is 0 instead of a division by zero.
    const double avg = p.presents ? (double)p.present_ns / (double)p.presents / 1000000.0 : 0.0;
    return std::snprintf(buf, (size_t)size,
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                         "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                         "\"queued_high\":%d}",
                         s_pt_on, p.slots, (unsigned long long)p.submits, (unsigned long long)p.presents,
                         (unsigned long long)p.waits, (double)p.wait_ns / 1000000.0, avg,
                         (double)p.present_ns_max / 1000000.0, p.queued_high);
}

// Writes a run of members without the enclosing braces, for the caller to place inside an object.
// A result of size or more means the text was cut and tells how large the buffer must be.
int gl_renderer_render_thread_json(char* buf, uint64_t size) {
    RtStats s;
    rt_get_stats(&s);
    RtAcquireEvent ev[16];
    const int n = rt_acquire_events(ev, 16);
    const auto ms = [](uint64_t ns) { return (double)ns / 1000000.0; };
    int len = std::snprintf(
        buf, (size_t)size,
        "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
        "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
        "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
        "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
        "\"ring_high_water\":%llu,\"recent_acquires\":[",
        s_rth_on.load(), s.held, s.frames_ahead, (unsigned long long)s.records, (unsigned long long)s.bytes,
        (unsigned long long)s.frames_produced, (unsigned long long)s.frames_consumed,
        (unsigned long long)s_rth_presents.load(), (unsigned long long)s_rth_presents_stale.load(),
        (unsigned long long)s.acquires, (unsigned long long)s.releases, (unsigned long long)s.oversize_refusals,
        (unsigned long long)s.backpressure_waits, ms(s.backpressure_ns), (unsigned long long)s.ring_full_waits,
        ms(s.ring_full_ns), ms(s.acquire_ns), ms(s.render_busy_ns), ms(s.render_idle_ns),
        (unsigned long long)s.ring_high_water);
    // Pieces that do not fit are counted, not written: the result is the
    // length of the whole text.
    const auto room = [&] { return len > 0 && (uint64_t)len < size; };
    // snprintf accepts a null buffer when the size is 0 and still returns the length it would have
    // written. With size 1000 and len already 1200, at() gives null and left() gives 0, so the
    // remaining pieces only add to len.
    const auto at = [&] { return room() ? buf + len : nullptr; };
    const auto left = [&] { return room() ? (size_t)(size - (uint64_t)len) : (size_t)0; };
    for (int i = 0; i < n; ++i)
        len += std::snprintf(at(), left(), "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "",
                             (unsigned long long)ev[i].frame, (double)ev[i].wait_ns / 1000.0, ev[i].reason);
    len += std::snprintf(at(), left(), "],");
    len += gl_renderer_present_thread_json(at(), left());
    return len;
}
