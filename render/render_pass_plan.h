// Render-pass planning: pure helpers that the pass code and the presenter
// lean on. None touches global state; each works on the records its caller
// passes (one thread at a time per record).
//  - the phase planner picks the fractions of a guest frame at which extra
//    frames are rendered so that each lands on a display refresh;
//  - generation helpers choose the slot to write and the captured images
//    that bracket a present time;
//  - the cost model and the budget say how long a pass takes and how much
//    time there is;
//  - the VRAM journal saves pixels a pass is about to overwrite outside its
//    own rectangle so that a rollback can put them back.
#pragma once

#include <cstdint>

struct RenderPassPlanRequest {
    double next_display_time;
    double display_period;      // > 0
    double guest_frame_start;
    double guest_frame_period;  // > 0
    double cost_per_pass;
    double budget;              // < 0: unlimited
    uint32_t max_passes;        // 0 plans nothing
};

struct RenderPassCostModel {
    double estimate;
    double warmup[3];
    uint32_t sample_count;       // the estimate is valid from 3
    uint32_t outlier_skips;
    uint32_t plans_since_anchor;
    uint32_t reanchor_interval;  // 0 = 30
    double anchor;               // 0 = no re-anchor pending
};

inline constexpr int kRenderPassJournalEntries = 64;

struct RenderPassJournal {
    int32_t count;
    int32_t x[kRenderPassJournalEntries];
    int32_t y[kRenderPassJournalEntries];
    int32_t w[kRenderPassJournalEntries];
    int32_t h[kRenderPassJournalEntries];
    uint16_t *buffer[kRenderPassJournalEntries];
    uint64_t capacity[kRenderPassJournalEntries];  // pixels each buffer holds
};

// Phases are 16.16 fractions of the guest frame in 1..65,535. Returns the
// number written (0..16); *candidates (may be null) gets the number of
// refreshes inside the frame before the limits.
uint32_t render_pass_plan_phases(const RenderPassPlanRequest *req, int32_t phases[16], uint32_t *candidates);

// Image selection: x is the present time in guest frames since the base
// image phases[0]. 1 when lo/hi/t were set, 0 for no phases (the _gen forms
// also refuse x above 4 or NaN; hold makes hi = lo, t = 0).
int32_t render_pass_select(const uint32_t *phases, uint32_t count, double x, uint32_t *lo, uint32_t *hi, float *t);
int32_t render_pass_gen_select(const uint32_t *phases, uint32_t count, double x, uint32_t *lo, uint32_t *hi, float *t);
int32_t render_pass_gen_select_mode(const uint32_t *phases, uint32_t count, double x, int32_t hold, uint32_t *lo,
                                    uint32_t *hi, float *t);

// Slot choice over at most 32 slots; -1 when there is none.
int32_t render_pass_generation_write(int32_t current, uint32_t in_use, const uint64_t *order, uint32_t count);
int32_t render_pass_generation_oldest(uint32_t mask, const uint64_t *order, uint32_t count);

// Descriptors are (x, y, wide flag, width, height).
int32_t render_pass_gen_flip_matches(int32_t flip_shown, const int32_t a[5], const int32_t b[5]);

double render_pass_ema(double avg, double sample);

void render_pass_cost_add(RenderPassCostModel *m, double sample, int32_t flagged);
double render_pass_cost_estimate(const RenderPassCostModel *m);
int32_t render_pass_cost_note_plan(RenderPassCostModel *m);

double render_pass_budget(double idle, double slack, double cap, double share);

// 0 allow, 1 journal (x, y, w, h) first, 2 refuse. The rectangle is clipped
// (and widened to all of VRAM for the last journal entry) in place.
int32_t render_pass_vram_policy(RenderPassJournal *j, int32_t px, int32_t py, int32_t pw, int32_t ph, int32_t vram_w,
                                int32_t vram_h, int32_t journaling, int32_t *x, int32_t *y, int32_t *w, int32_t *h);
// Index of the new entry, or -1 (empty rectangle, full journal, no memory).
int32_t render_pass_journal_add(RenderPassJournal *j, const uint16_t *vram, int32_t stride, int32_t x, int32_t y,
                                int32_t w, int32_t h);
// Newest first, so the first-saved pixels of a spot win; empties the journal
// but keeps its buffers for the next pass.
void render_pass_journal_rollback(RenderPassJournal *j, uint16_t *vram, int32_t stride);
void render_pass_journal_free(RenderPassJournal *j);

int32_t render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint32_t frame_cycles);
