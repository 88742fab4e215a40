// Render-pass planning helpers: phase planner, image and slot selection,
// cost model, budget, VRAM write policy and journal.
#include "render/render_pass_plan.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Only this many refreshes of a guest frame are considered; later ones are ignored.
constexpr uint32_t kMaxCandidates = 64;
constexpr uint32_t kMaxPhases = 16;
constexpr uint32_t kMaxSlots = 32;
// After this many flagged samples in a row the next one is accepted, so a lasting rise in cost
// still reaches the estimate.
constexpr uint32_t kOutlierSkipLimit = 8;
constexpr uint32_t kDefaultReanchor = 30;
constexpr uint32_t kMaxReanchor = 960;



// A measurement or a time span that may feed an average.
bool usable_sample(double v) { return std::isfinite(v) && v >= 0.0; }

}  // namespace

uint32_t render_pass_plan_phases(const RenderPassPlanRequest *req, int32_t phases[16], uint32_t *candidates) {
    if (candidates) *candidates = 0;
    if (!req || !phases || req->max_passes == 0) return 0;
    const double dperiod = req->display_period;
    const double gperiod = req->guest_frame_period;
    // Written as negated comparisons so that NaN is refused along with zero and negative periods.
    if (!(dperiod > 0.0) || !(gperiod > 0.0)) return 0;
    if (!std::isfinite(req->next_display_time) || !std::isfinite(dperiod) || !std::isfinite(req->guest_frame_start) || !std::isfinite(gperiod))
        return 0;

    const double start = req->guest_frame_start;
    const double end = start + gperiod;
    double t0 = req->next_display_time;
    // The added 1.0 moves a refresh that falls exactly on the frame start to the next one, since
    // phase 0 is not a valid pass.
    if (!(t0 > start)) t0 += (std::floor((start - t0) / dperiod) + 1.0) * dperiod;
    if (!(t0 < end)) return 0;

    // Refreshes closer than 1/64 of a frame to its start are skipped; jump
    // over them in one step so that a tiny display period cannot make the
    // walk long.
    constexpr double kMinFraction = 1.0 / 64.0;
    double first = 0.0;
    const double skip_span = start + gperiod * kMinFraction - t0;
    if (skip_span > 0.0) first = std::floor(skip_span / dperiod);
    if (first > 0.0) first -= 1.0;  // step back one: the exact test below decides

    double found[kMaxCandidates];
    uint32_t n = 0;
    for (double i = first; n < kMaxCandidates; i += 1.0) {
        const double t = t0 + i * dperiod;
        if (!(t < end)) break;
        const double f = (t - start) / gperiod;
        if (f >= 1.0) break;
        if (f < kMinFraction) continue;
        found[n++] = f;
    }
    if (n == 0) return 0;
    // Reported before the budget is applied, so the caller sees the candidate count even when no
    // pass is affordable.
    if (candidates) *candidates = n;

    uint32_t u = req->max_passes < n ? req->max_passes : n;
    if (u > kMaxPhases) u = kMaxPhases;
    const double budget = req->budget;
    const double cost = req->cost_per_pass;
    // A negative budget lifts the limit. A cost of 0 means it is not known, and then any positive
    // budget allows a single pass. Otherwise whole passes are counted: budget 5 at cost 2 allows
    // two.
    if (budget >= 0.0) {
        if (cost > 0.0) {
            const double fit = std::floor(budget / cost);
            if (!(fit >= 0.0)) u = 0;
            else if (fit < static_cast<double>(u)) u = static_cast<uint32_t>(fit);
        } else {
            u = budget > 0.0 ? (u < 1 ? u : 1) : 0;
        }
    }
    if (u == 0) return 0;

    uint32_t out = 0;
    int64_t prev = -1;
    for (uint32_t k = 0; k < u; ++k) {
        int64_t i = k;
        if (u != n) {
            // Takes the middle of u equal shares of the candidates, which spreads the passes over
            // the frame. With n = 5 and u = 2 the products 1.25 and 3.75 pick indices 1 and 3.
            i = static_cast<int64_t>((k + 0.5) * n / u);
            if (i > static_cast<int64_t>(n) - 1) i = n - 1;
            if (i == prev) continue;
        }
        prev = i;
        double v = std::floor(65536.0 * found[i] + 0.5);
        if (v < 1.0) v = 1.0;
        if (v > 65535.0) v = 65535.0;
        phases[out++] = static_cast<int32_t>(v);
    }
    return out;
}

// Finds the two images around position x and the weight of the later one; phases must be
// ascending. Phases 16384 and 49152 with x = 0.5 give lo 0, hi 1 and t 0.5. Before the first or
// after the last phase both indices name that end image and the weight is 0.
int32_t render_pass_select(const uint32_t *phases, uint32_t count, double x, uint32_t *lo, uint32_t *hi, float *t) {
    if (!phases || count == 0) return 0;
    uint32_t l = 0, h = 0;
    float w = 0.0f;
    const double p = 65536.0 * x;
    if (p > static_cast<double>(phases[0])) {
        uint32_t n = 0;
        while (n + 1 < count && static_cast<double>(phases[n + 1]) <= p) ++n;
        if (n + 1 == count) {
            l = h = count - 1;
        } else {
            const double a = phases[n], b = phases[n + 1];
            l = h = n;
            if (a < b) {
                const double f = (p - a) / (b - a);
                // Within 1/256 of either image the blend collapses to that image alone, so lo
                // equals hi and t is 0.
                if (f >= 255.0 / 256.0) {
                    l = h = n + 1;
                } else if (f > 1.0 / 256.0) {
                    h = n + 1;
                    w = static_cast<float>(f);
                }
            }
        }
    }
    if (lo) *lo = l;
    if (hi) *hi = h;
    if (t) *t = w;
    return 1;
}

int32_t render_pass_gen_select(const uint32_t *phases, uint32_t count, double x, uint32_t *lo, uint32_t *hi, float *t) {
    return render_pass_gen_select_mode(phases, count, x, 0, lo, hi, t);
}

int32_t render_pass_gen_select_mode(const uint32_t *phases, uint32_t count, double x, int32_t hold, uint32_t *lo,
                                    uint32_t *hi, float *t) {
    // Refuses NaN as well as positions beyond four frames; the outputs stay untouched.
    if (!(x <= 4.0)) return 0;
    uint32_t l = 0, h = 0;
    float w = 0.0f;
    if (!render_pass_select(phases, count, x, &l, &h, &w)) return 0;
    // Hold shows one image without blending. That is the earlier one, except in the last 1/256
    // before the next, where the selection has already moved on.
    if (hold) {
        h = l;
        w = 0.0f;
    }
    if (lo) *lo = l;
    if (hi) *hi = h;
    if (t) *t = w;
    return 1;
}

namespace {

// The slot in mask with the smallest order value; ties go to the lower index. Returns -1 for an
// empty mask or a null order.
int32_t oldest_slot(uint32_t mask, const uint64_t *order, uint32_t count) {
    if (!order) return -1;
    const uint32_t n = count < kMaxSlots ? count : kMaxSlots;
    int32_t best = -1;
    for (uint32_t i = 0; i < n; ++i) {
        if (!(mask & (1u << i))) continue;
        if (best < 0 || order[i] < order[best]) best = static_cast<int32_t>(i);
    }
    return best;
}

}  // namespace

// Picks a slot to overwrite but never the current one: the first free slot, else the oldest of the
// others although it is in use. With three busy slots, current 0 and order 9, 4, 7, the answer is
// 1. Returns -1 when no other slot exists.
int32_t render_pass_generation_write(int32_t current, uint32_t in_use, const uint64_t *order, uint32_t count) {
    const uint32_t n = count < kMaxSlots ? count : kMaxSlots;
    uint32_t others = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (static_cast<int32_t>(i) == current) continue;
        if (!(in_use & (1u << i))) return static_cast<int32_t>(i);
        others |= 1u << i;
    }
    return oldest_slot(others, order, n);
}

int32_t render_pass_generation_oldest(uint32_t mask, const uint64_t *order, uint32_t count) {
    return oldest_slot(mask, order, count);
}

// Elements 2 to 4 must match in both modes. The first two must be equal when flip_shown is 0 and
// must differ as a pair when it is set.
int32_t render_pass_gen_flip_matches(int32_t flip_shown, const int32_t a[5], const int32_t b[5]) {
    if (!a || !b) return 0;
    if (a[2] != b[2] || a[3] != b[3] || a[4] != b[4]) return 0;
    const bool same = a[0] == b[0] && a[1] == b[1];
    return (flip_shown ? !same : same) ? 1 : 0;
}

double render_pass_ema(double avg, double sample) {
    if (!usable_sample(sample)) return avg;
    return avg > 0.0 ? 0.75 * avg + 0.25 * sample : sample;
}

// The first three accepted samples form a warm-up whose median becomes the estimate; later ones
// are blended in at a quarter weight.
void render_pass_cost_add(RenderPassCostModel *m, double sample, int32_t flagged) {
    if (!m || !usable_sample(sample)) return;
    if (flagged && m->outlier_skips < kOutlierSkipLimit) {
        ++m->outlier_skips;
        return;
    }
    m->outlier_skips = 0;
    // Each accepted sample restarts the count, so render_pass_cost_note_plan re-anchors only after
    // a full interval of plans without one.
    m->plans_since_anchor = 0;
    if (m->sample_count >= 3) {
        m->estimate = m->estimate > 0.0 ? 0.75 * m->estimate + 0.25 * sample : sample;
        return;
    }
    m->warmup[m->sample_count++] = sample;
    if (m->sample_count < 3) return;

    // Sorts the three so that b is the median, which one extreme sample cannot drag away: 9, 2, 4
    // gives 4.
    double a = m->warmup[0], b = m->warmup[1], c = m->warmup[2];
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    m->estimate = b;
    if (m->anchor > 0.0) {
        // The cost has not dropped by more than a quarter since the last
        // re-anchor: measure again less often.
        if (b > 0.75 * m->anchor) {
            // An interval of 0 stands for the default of 30, so repeated re-anchors without a
            // large drop wait 60, 120, 240, 480 and then 960 plans.
            const uint32_t iv = m->reanchor_interval;
            m->reanchor_interval = iv == 0 ? 60 : (iv >= kMaxReanchor / 2 ? kMaxReanchor : iv * 2);
        } else {
            m->reanchor_interval = 0;
        }
        m->anchor = 0.0;
    }
}

// Returns 0 until the warm-up is complete, also after a re-anchor; render_pass_plan_phases reads a
// cost of 0 as unknown.
double render_pass_cost_estimate(const RenderPassCostModel *m) {
    return (m && m->sample_count >= 3) ? m->estimate : 0.0;
}

int32_t render_pass_cost_note_plan(RenderPassCostModel *m) {
    if (!m || m->sample_count < 3) return 0;
    ++m->plans_since_anchor;
    const uint32_t iv = m->reanchor_interval ? m->reanchor_interval : kDefaultReanchor;
    if (m->plans_since_anchor < iv) return 0;
    // Keeps the old estimate for comparison with the next median, then restarts the warm-up.
    m->anchor = m->estimate;
    m->sample_count = 0;
    m->outlier_skips = 0;
    m->plans_since_anchor = 0;
    return 1;
}

// Negative or NaN idle and slack count as zero, and share is limited to 1. Idle 4, slack 2, share
// 0.5 and cap 10 give 3.
double render_pass_budget(double idle, double slack, double cap, double share) {
    if (!(cap > 0.0) || !(share > 0.0)) return 0.0;
    const double avail = (idle > 0.0 ? idle : 0.0) + (slack > 0.0 ? slack : 0.0);
    const double b = avail * (share < 1.0 ? share : 1.0);
    return b < cap ? b : cap;
}

// Clips the write rectangle in place and classifies it: 0 needs no saving, 1 means the returned
// rectangle must be saved before the write, 2 means it cannot be journaled.
int32_t render_pass_vram_policy(RenderPassJournal *j, int32_t px, int32_t py, int32_t pw, int32_t ph, int32_t vram_w,
                                int32_t vram_h, int32_t journaling, int32_t *x, int32_t *y, int32_t *w, int32_t *h) {
    if (!x || !y || !w || !h) return 0;
    if (*w <= 0 || *h <= 0) return 0;
    // 64-bit sums keep the clipping and containment tests from overflowing on extreme coordinates.
    int64_t rx = *x, ry = *y, rw = *w, rh = *h;
    if (rx < 0) { rw += rx; rx = 0; }
    if (ry < 0) { rh += ry; ry = 0; }
    if (rx + rw > vram_w) rw = static_cast<int64_t>(vram_w) - rx;
    if (ry + rh > vram_h) rh = static_cast<int64_t>(vram_h) - ry;
    if (rw <= 0 || rh <= 0) {
        *w = rw > 0 ? static_cast<int32_t>(rw) : 0;
        *h = rh > 0 ? static_cast<int32_t>(rh) : 0;
        return 0;
    }
    *x = static_cast<int32_t>(rx);
    *y = static_cast<int32_t>(ry);
    *w = static_cast<int32_t>(rw);
    *h = static_cast<int32_t>(rh);

    // Only full containment in a single rectangle counts; a write covered by two entries together
    // still gets its own.
    auto inside = [&](int64_t ox, int64_t oy, int64_t ow, int64_t oh) {
        return rx >= ox && ry >= oy && rx + rw <= ox + ow && ry + rh <= oy + oh;
    };
    if (inside(px, py, pw, ph)) return 0;
    if (!journaling || !j) return 2;
    for (int32_t i = 0; i < j->count && i < kRenderPassJournalEntries; ++i)
        if (inside(j->x[i], j->y[i], j->w[i], j->h[i])) return 0;
    if (j->count >= kRenderPassJournalEntries) return 2;
    if (j->count == kRenderPassJournalEntries - 1) {
        // The last entry saves everything, so nothing later can need one.
        *x = 0;
        *y = 0;
        *w = vram_w;
        *h = vram_h;
    }
    return 1;
}

// Copies the pixels into the next entry and returns its index, or -1. The bottom edge is not
// checked, so the rectangle must already be clipped to VRAM. Stride counts pixels, not bytes.
int32_t render_pass_journal_add(RenderPassJournal *j, const uint16_t *vram, int32_t stride, int32_t x, int32_t y,
                                int32_t w, int32_t h) {
    if (!j || !vram || w <= 0 || h <= 0 || x < 0 || y < 0 || stride < x + w) return -1;
    if (j->count < 0 || j->count >= kRenderPassJournalEntries) return -1;
    const int32_t i = j->count;
    const uint64_t need = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (j->capacity[i] < need) {
        // The result goes to a separate pointer because a failed realloc leaves the old buffer
        // allocated and still owned by the entry.
        void *grown = std::realloc(j->buffer[i], need * sizeof(uint16_t));
        if (!grown) return -1;
        j->buffer[i] = static_cast<uint16_t *>(grown);
        j->capacity[i] = need;
    }
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(j->buffer[i] + static_cast<size_t>(r) * w,
                    vram + (static_cast<size_t>(y) + r) * stride + x, static_cast<size_t>(w) * sizeof(uint16_t));
    j->x[i] = x;
    j->y[i] = y;
    j->w[i] = w;
    j->h[i] = h;
    // Raised last, so a failed add leaves the journal's entries as they were.
    j->count = i + 1;
    return i;
}

void render_pass_journal_rollback(RenderPassJournal *j, uint16_t *vram, int32_t stride) {
    if (!j) return;
    if (vram) {
        // Undoes the newest entry first. Where entries overlap, the later one may hold pixels the
        // pass had already changed, and the older copy must land last.
        for (int32_t i = (j->count < kRenderPassJournalEntries ? j->count : kRenderPassJournalEntries) - 1; i >= 0;
             --i) {
            for (int32_t r = 0; r < j->h[i]; ++r)
                std::memcpy(vram + (static_cast<size_t>(j->y[i]) + r) * stride + j->x[i],
                            j->buffer[i] + static_cast<size_t>(r) * j->w[i],
                            static_cast<size_t>(j->w[i]) * sizeof(uint16_t));
        }
    }
    // Buffers and capacities are kept for the next pass; only render_pass_journal_free releases
    // them.
    j->count = 0;
}

void render_pass_journal_free(RenderPassJournal *j) {
    if (!j) return;
    for (int i = 0; i < kRenderPassJournalEntries; ++i) {
        std::free(j->buffer[i]);
        j->buffer[i] = nullptr;
        j->capacity[i] = 0;
    }
    j->count = 0;
}

int32_t render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint32_t frame_cycles) {
    // An earlier current cycle must be refused first, because the unsigned subtraction below would
    // wrap.
    if (now_cycle < pair_cycle) return 0;
    // Fresh up to and including 24 frames: with 100 cycles per frame an age of 2400 passes and
    // 2401 does not.
    return (now_cycle - pair_cycle) <= 24ull * frame_cycles ? 1 : 0;
}
