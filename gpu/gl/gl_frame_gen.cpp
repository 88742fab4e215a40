// Frame generation switches, holds, counters and report.
#include "gpu/gl/gl_frame_gen.h"

#include <SDL.h>
#include <GL/glcorearb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gl/gl_dynres.h"
#include "gpu/gl/gl_frame_gen_rt.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "render/render_thread.h"

namespace {

// Atomics, because the hold, share and report functions read the switches without taking the
// render thread back.
std::atomic<int> s_fg_on{0};
std::atomic<int> s_fg_reproject{0};
std::atomic<int> s_fg_force{0};

// flip_vb = 1 makes gl_renderer_frame_gen_real_share answer 1 until a longer flip is recorded. A
// zero rotation[0] would be reported as a camera turn of 180 degrees, so it starts at 1, which
// gives 0.
GlFrameGenState initial_state() {
    GlFrameGenState s{};
    s.cur = 2;
    s.cur_buf = -1;
    s.flip_vb = 1;
    for (FgViewFit& v : s.fit.view) v.rotation[0] = 1.0;  // no turn before the first fit
    return s;
}
GlFrameGenState s_st = initial_state();

std::atomic<uint64_t> s_counters[FGC_COUNT];

// Cadence figures the render thread publishes.
std::atomic<double> s_fg_refresh_hz{0.0};
std::atomic<double> s_fg_guest_hz{59.94};

// Holds: the deadline only moves later; the reason waits for the next plan.
std::atomic<uint64_t> s_fg_hold_until{0};
// Points at string literals, so the reader may keep the pointer as long as it likes.
std::atomic<const char*> s_fg_hold_reason{nullptr};

// Measured generated frames under a sequence counter.
std::atomic<uint32_t> s_fg_gen_cost_seq{0};
// The sum and the count must match each other, so both change only while the sequence is odd.
std::atomic<uint64_t> s_fg_gen_cost_ns{0};
std::atomic<uint64_t> s_fg_gen_measured{0};

std::atomic<uint32_t> s_fg_trip_late{0}, s_fg_trip_bp{0};

FgBreaker s_fg_brk;
// 0 means not made yet, 1 made for the replay, 2 for reprojection.
int s_fg_brk_init = 0;  // method + 1 it was made for
FgCeiling s_fg_ceil;
bool s_fg_ceil_made = false;
FgCostModel s_fg_cost;
bool s_fg_cost_made = false;

// The breaker and the ceiling get their times from this clock, in seconds; deadlines of holds stay
// in nanoseconds.
double now_s() { return (double)rt_now_ns() * 1e-9; }

// A value another thread may be writing, read as one word.
template <typename T>
T rd(const T& v) {
    // Each value is whole, but two reads may come from different frames, so figures read one after
    // another need not belong together.
    T out;
    __atomic_load(&v, &out, __ATOMIC_RELAXED);
    return out;
}

// Called before the switches change the shared state or delete GL objects. There is nothing to
// take back when no render thread runs, when the caller is that thread, or when it is already
// held.
void take_render_thread(const char* reason) {
    if (rt_running() && !rt_on_render_thread() && !rt_held()) gl_rth_take_back(reason);
}

// The generation surfaces and the held real frame go with the context
// that made them.
void release_surfaces() {
    GlFrameGenState& s = s_st;
    // Without a current context no GL call is made and the names are only forgotten.
    if (SDL_GL_GetCurrentContext()) {
        auto fbos = (PFNGLDELETEFRAMEBUFFERSPROC)SDL_GL_GetProcAddress("glDeleteFramebuffers");
        auto texs = (PFNGLDELETETEXTURESPROC)SDL_GL_GetProcAddress("glDeleteTextures");
        auto rbs = (PFNGLDELETERENDERBUFFERSPROC)SDL_GL_GetProcAddress("glDeleteRenderbuffers");
        for (GLuint* f : {&s.hr_fbo, &s.w_fbo, &s.real_fbo})
            if (*f && fbos) fbos(1, f);
        for (GLuint* t : {&s.hr_tex, &s.w_tex, &s.real_tex})
            if (*t && texs) texs(1, t);
        for (GLuint* r : {&s.hr_rb, &s.w_rb})
            if (*r && rbs) rbs(1, r);
    }
    // Cleared even when nothing was deleted: a zero hr_fbo makes gl_fg_target_begin refuse, and
    // gl_fg_surfaces then builds new surfaces.
    s.hr_fbo = s.hr_tex = s.hr_rb = 0;
    s.w_fbo = s.w_tex = s.w_rb = 0;
    s.real_fbo = s.real_tex = 0;
    s.hr_scale = s.w_scale = s.w_width = 0;
    s.real_w = s.real_h = s.real_kept = 0;
}

// Both switches end here: no list may be generated from, the current one
// starts again.
void reset_lists() {
    // The index cur is kept; only its buffer and the flags are cleared. gl_fg_list_open comes last
    // so that the list opens on the cleared state.
    GlFrameGenState& s = s_st;
    for (int& v : s.list_valid) v = 0;
    s.have_last = s.partial = s.broken = 0;
    s.cur_buf = -1;
    gl_fg_list_open();
}

bool force_from_env() {
    const char* v = std::getenv("PSX_FRAME_GEN_FORCE");
    // Looks at the first character only: "1" and "10" count, while "true", an empty value and an
    // unset variable do not.
    return v && v[0] == '1';
}

// Appends printf output at *len, counting what did not fit.
struct Writer {
    char* buf;
    int size;
    // Length of the whole text, as snprintf would return it, so it may grow past size.
    int len = 0;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char tmp[256];
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        if (n <= 0) return;
        if (buf && size > 0 && len < size - 1) {
            // One byte is kept for the NUL. With size 10 and len 7 the room is 2: a piece of five
            // characters leaves two, the NUL goes to index 9 and len becomes 12, after which
            // nothing more is copied.
            const int room = size - 1 - len;
            std::memcpy(buf + len, tmp, (size_t)(n < room ? n : room));
            buf[len + (n < room ? n : room)] = '\0';
        }
        len += n;
    }
};

}  // namespace

GlFrameGenState* gl_frame_gen_state() { return &s_st; }

void gl_frame_gen_count(GlFgCounter which, uint64_t n) {
    // Relaxed is enough because no other data is published through a counter. Values outside the
    // enum are ignored.
    if (which >= 0 && which < FGC_COUNT) s_counters[which].fetch_add(n, std::memory_order_relaxed);
}

void gl_frame_gen_measured(uint64_t cost_ns) {
    // Makes the sequence odd, which sends readers round again; the last line makes it even. This
    // needs a single writer at a time, since two overlapping ones could show an even number
    // halfway through.
    s_fg_gen_cost_seq.fetch_add(1, std::memory_order_acq_rel);
    s_fg_gen_cost_ns.fetch_add(cost_ns, std::memory_order_relaxed);
    s_fg_gen_measured.fetch_add(1, std::memory_order_relaxed);
    s_fg_gen_cost_seq.fetch_add(1, std::memory_order_acq_rel);
}

FgBreaker* gl_frame_gen_breaker() {
    // Matches the coding of s_fg_brk_init: replay gives 1, reprojection 2. A mismatch starts the
    // breaker afresh with the other method's limits, and its earlier trips and waiting time are
    // gone.
    const int method = s_fg_reproject.load() + 1;
    if (s_fg_brk_init != method) {
        if (method == 2)
            fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
        else
            fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
        s_fg_brk_init = method;
    }
    return &s_fg_brk;
}

FgCeiling* gl_frame_gen_ceiling() {
    // Made on first use; the test reset clears just this flag, and the next call initialises the
    // ceiling again.
    if (!s_fg_ceil_made) {
        fg_ceiling_init(&s_fg_ceil, 15, 2.0);
        s_fg_ceil_made = true;
    }
    return &s_fg_ceil;
}

FgCostModel* gl_frame_gen_cost() {
    if (!s_fg_cost_made) {
        fg_cost_init(&s_fg_cost, 2.0, 16.0);
        s_fg_cost_made = true;
    }
    return &s_fg_cost;
}

void gl_frame_gen_trip(const char* reason, int frames) {
    // Fetched first because this may remake the breaker after a change of method. The counter is
    // chosen by the first letter alone: "guest late" counts as late, any other reason and null as
    // backed up. The breaker and the ceiling then get the same time.
    FgBreaker* b = gl_frame_gen_breaker();
    ((reason && reason[0] == 'g') ? s_fg_trip_late : s_fg_trip_bp).fetch_add(1, std::memory_order_relaxed);
    const double now = now_s();
    fg_breaker_trip(b, now, reason);
    fg_ceiling_trip(gl_frame_gen_ceiling(), frames, now);
}

void gl_frame_gen_reset_for_tests() {
    // The surfaces' names are forgotten too: the test brings a new context
    // up next, and the old names would stand for its objects.
    s_st = initial_state();
    for (std::atomic<uint64_t>& c : s_counters) c.store(0);
    s_fg_refresh_hz.store(0.0);
    s_fg_guest_hz.store(59.94);
    s_fg_hold_until.store(0);
    s_fg_hold_reason.store(nullptr);
    s_fg_gen_cost_seq.store(0);
    s_fg_gen_cost_ns.store(0);
    s_fg_gen_measured.store(0);
    s_fg_trip_late.store(0);
    s_fg_trip_bp.store(0);
    // Clearing the three markers is enough, as the getters initialise their objects again on the
    // next call.
    s_fg_brk_init = 0;
    s_fg_ceil_made = false;
    s_fg_cost_made = false;
    gl_fg_reset_cadence_for_tests();
}

uint64_t gl_frame_gen_hold_until() { return s_fg_hold_until.load(std::memory_order_acquire); }

// Taking the reason clears it, so each is handed out once; null means no hold was asked for since.
const char* gl_frame_gen_take_hold_reason() { return s_fg_hold_reason.exchange(nullptr); }

double gl_frame_gen_guest_hz() { return s_fg_guest_hz.load(); }
double gl_frame_gen_refresh_hz() { return s_fg_refresh_hz.load(); }
int gl_frame_gen_forced() { return s_fg_force.load(); }

void gl_renderer_frame_gen_hold(int kind, double seconds) {
    if (!s_fg_on.load()) return;
    // Zero, negative and NaN lengths become 0.1 s.
    double len = seconds > 0.0 ? seconds : 0.1;
    const bool reproject = s_fg_reproject.load() != 0;
    if (kind == 1) {
        // Reprojection goes on when dynamic resolution is over budget, and pauses for at most 0.05
        // s after a step down. A request of 0.5 s of that second kind is cut to 0.05 s, while the
        // replay waits the full 0.5 s.
        if (reproject) return;
    } else if (reproject && len > 0.05) {
        len = 0.05;
    }
    // Stored before the deadline, so a plan that sees the new deadline also finds a reason. A
    // shorter hold replaces the reason even though the deadline stays.
    s_fg_hold_reason.store(kind == 1 ? "dynres over budget" : "dynres stepped down");
    const uint64_t until = rt_now_ns() + (uint64_t)(len * 1e9);
    uint64_t cur = s_fg_hold_until.load();
    // A failed exchange reloads cur, and the loop ends once another thread has set a deadline at
    // least as late. With 300 ms left, a request for 100 ms changes nothing.
    while (until > cur && !s_fg_hold_until.compare_exchange_weak(cur, until)) {
    }
}

void gl_renderer_set_frame_generation(int on) {
    // First, because the lists and surfaces changed below are shared with the render thread.
    take_render_thread("frame_generation");
    s_fg_on.store(on != 0);
    s_fg_force.store(force_from_env() ? 1 : 0);
    if (!on) {
        release_surfaces();
        gl_fg_rp_free();
    }
    reset_lists();
}

int gl_renderer_frame_generation() { return s_fg_on.load(); }

void gl_renderer_set_frame_generation_method(int method) {
    const int m = method == 1 ? 1 : 0;
    // Returns before the render thread is disturbed, so the recorded lists survive a repeated
    // setting.
    if (m == s_fg_reproject.load()) return;
    take_render_thread("frame_generation_method");
    // Only leaving reprojection has something to free.
    if (!m) gl_fg_rp_free();
    s_fg_reproject.store(m);
    // Lists recorded under the old method are not used with the new one.
    reset_lists();
}

int gl_renderer_frame_generation_method() { return s_fg_reproject.load(); }

double gl_renderer_frame_gen_real_share() {
    const GlFrameGenState& s = s_st;
    const int flip_vb = rd(s.flip_vb);
    if (!s_fg_on.load() || !gl_renderer_render_thread_active() || !gl_rth_recording() || flip_vb <= 1) return 1.0;
    double guest = s_fg_guest_hz.load();
    // The same fallback as the initial rate; it also keeps the division below away from zero.
    if (guest <= 1.0) guest = 59.94;
    const double a = flip_vb / guest;
    const int d = fg_slots(a, s_fg_refresh_hz.load());
    const double e = rd(s_fg_cost.ema);
    // The average is 0 until a generated frame was measured, and the negated test catches NaN as
    // well.
    if (d <= 1 || !(e > 0.0)) return 1.0;
    // With flips of 2 vblanks at 60 Hz, a is 33.3 ms; on four refreshes, with e = 2 ms and a swap
    // of 0.5 ms, three generated frames take 7.5 ms. That leaves (28.3 - 7.5) / 33.3 = 0.625. At
    // 6.5 ms per generated frame the result would be 0.27, which is raised to 0.35.
    const double share = (0.85 * a - (e + rd(s.swap_ema)) * (double)(d - 1)) / a;
    return std::clamp(share, 0.35, 1.0);
}

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
    // Two separate loads: a frame presented in between may show in one and not in the other.
    if (generated) *generated = s_counters[FGC_GENERATED].load();
    if (real) *real = s_counters[FGC_REAL].load();
}

void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* sum_ns) {
    if (generated) *generated = s_counters[FGC_GENERATED].load();
    uint64_t m = 0, ns = 0;
    // Retries while a writer is inside (odd) or when the number changed during the reads. The
    // fence keeps both reads ahead of the second look at the sequence; without it a torn pair
    // could pass.
    for (;;) {
        const uint32_t a = s_fg_gen_cost_seq.load(std::memory_order_acquire);
        if (a & 1u) continue;
        m = s_fg_gen_measured.load(std::memory_order_relaxed);
        ns = s_fg_gen_cost_ns.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s_fg_gen_cost_seq.load(std::memory_order_relaxed) == a) break;
    }
    if (measured) *measured = m;
    if (sum_ns) *sum_ns = ns;
}

double gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
    const double prev_refresh = s_fg_refresh_hz.exchange(refresh_hz);
    // A guest rate of 1 or less is not stored, so passing 0 changes the refresh rate alone and
    // returns its old value.
    if (guest_hz > 1.0) return s_fg_guest_hz.exchange(guest_hz);
    return prev_refresh;
}

int gl_renderer_frame_gen_json(char* buf, int size) {
    const GlFrameGenState& s = s_st;
    const FgCamFit& fit = s.fit;
    const double now = now_s();
    // Makes sure the ceiling exists before its value is read, and the next line does the same for
    // the cost model. The breaker is only looked at, since gl_frame_gen_breaker would restart it
    // after a change of method.
    const FgCeiling* ceil = gl_frame_gen_ceiling();
    (void)gl_frame_gen_cost();
    const bool brk_made = s_fg_brk_init != 0;
    const double until = brk_made ? rd(s_fg_brk.until) : -1e30;
    // True when the breaker lets frames through, which includes one not made yet.
    const bool open = !brk_made || now >= until;
    const int on = s_fg_on.load();
    auto n = [](GlFgCounter c) { return (unsigned long long)s_counters[c].load(); };
    const uint64_t hold = s_fg_hold_until.load();
    const double held = hold > rt_now_ns() ? (double)(hold - rt_now_ns()) * 1e-9 : 0.0;
    // The absolute value, because a quaternion and its negative are the same turn.
    const double w = std::fabs(rd(fit.view[0].rotation[0]));
    const double* t = fit.view[0].translation;
    const double shift = std::sqrt(rd(t[0]) * rd(t[0]) + rd(t[1]) * rd(t[1]) + rd(t[2]) * rd(t[2]));
    const char* trip = brk_made ? rd(s_fg_brk.reason) : nullptr;
    const char* reject = rd(s.reject_why);
    const double gen_ms = rd(s_fg_cost.ema) * 1000.0;
    Writer out{buf, size};
    // Leaves a valid empty string even if nothing is appended.
    if (buf && size > 0) buf[0] = '\0';
    // Active needs the switch, a breaker that is not waiting and a running render thread.
    out.put("\"enabled\":%d,\"active\":%d,\"forced\":%d", on, on && open && rt_running(), s_fg_force.load());
    out.put(",\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,\"flushed\":%llu,\"not_planned\":%llu",
            n(FGC_GENERATED), n(FGC_REAL), n(FGC_FLIPS), n(FGC_DUPS), n(FGC_FLUSHED), n(FGC_NOT_PLANNED));
    out.put(",\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f", rd(s.last_n), rd(s.last_slots),
            rd(s.flip_vb), s_fg_refresh_hz.load());
    out.put(",\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f",
            rd(s.real_ema) * 1000.0, gen_ms, rd(s.gen_cpu_ms), rd(s.gen_gpu_ms), rd(s.swap_ema) * 1000.0,
            rd(s.match_ms));
    out.put(",\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u", (unsigned)rd(fit.prims),
            (unsigned)rd(fit.views), (unsigned)rd(s.fit_pairs_view0), (unsigned)rd(fit.view[0].inliers), rd(s.src_seen));
    out.put(",\"breaker_s\":%.2f,\"trips\":%u,\"last_trip\":\"%s\"", open ? 0.0 : until - now,
            brk_made ? (unsigned)rd(s_fg_brk.trips) : 0u, trip ? trip : "");
    const char* hold_why = rd(s.hold_why);
    out.put(",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu", held, hold_why ? hold_why : "",
            (unsigned long long)gl_renderer_swaps_total());
    out.put(",\"gen_samples\":%u,\"gen_cold\":%u,\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu",
            (unsigned)rd(s_fg_cost.samples), (unsigned)rd(s_fg_cost.cold_skipped), (unsigned)rd(s_fg_cost.probes),
            n(FGC_IGNORED_LATE), n(FGC_IGNORED_BP));
    // real_cpu_ms carries the same average as real_ms above.
    out.put(",\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,\"ceiling\":%d", rd(s.real_ema) * 1000.0,
            rd(s.real_gpu_ema) * 1000.0, (int)rd(ceil->value));
    out.put(",\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u", s_fg_trip_late.load(),
            s_fg_trip_bp.load(), rd(s.trip_behind));
    out.put(",\"place_camera\":%u,\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u",
            (unsigned)rd(fit.place_camera), (unsigned)rd(fit.place_object), (unsigned)rd(fit.place_neighbour),
            (unsigned)rd(fit.place_unchanged));
    // The angle is twice the arc cosine, in degrees: w = 0.9998 gives about 2.3. Rounding can lift
    // w just above 1, where acos would return NaN, so it is cut to 1.
    out.put(",\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d",
            2.0 * std::acos(w < 1.0 ? w : 1.0) * 57.29578, shift, (unsigned)rd(fit.near_clamped),
            (unsigned)rd(fit.guessed), (int)rd(fit.ok));
    const char* noplan = rd(s.noplan_why);
    out.put(",\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\"", n(FGC_REJECTED), reject ? reject : "",
            noplan ? noplan : "");
    // The first of the three times is a constant 0, which keeps the array at three elements.
    out.put(",\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,\"reprojected\":%llu,\"reproject_fallback\":%llu", 0.0,
            rd(s.rp_t_z), rd(s.rp_t_w), rd(s.rp_zn), n(FGC_REPROJECTED), n(FGC_REPROJECT_FALLBACK));
    out.put(",\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu]", s_fg_reproject.load(), n(FGC_NP_BREAKER),
            n(FGC_NP_STALE), n(FGC_NP_HELD), n(FGC_NP_ROOM));
    out.put(",\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu", n(FGC_END_AHEAD), n(FGC_END_BP),
            n(FGC_END_PHASE));
    // A result of size or more means the text in buf was cut.
    return out.len;
}
