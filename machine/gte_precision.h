// GTE precision: the geometry correction cache (sub-pixel screen positions
// of projected vertices, looked up by their packed SXY word), the precision
// timeline (generations, speculative regions, render-pass checkpoints and
// the replay sandbox), exact NCLIP signs and the frame-generation source
// map. Emulation thread only.
#pragma once

#include <cstdint>

// ---- Geometry correction cache ----------------------------------------------------
void gte_geometry_correction_set(int32_t on);
int32_t gte_geometry_correction_enabled();
int32_t gte_geometry_correction_hits();
void gte_geometry_correction_stats(int32_t *lookups, int32_t *hits, int32_t *unrecoverable, int32_t *ambiguous);
// 1 with x and y (16.16) written when sxy has a usable entry; the lookup
// counts, the probe is the same test without counting.
int32_t gte_geometry_correction_lookup(uint32_t sxy, int32_t *x, int32_t *y);
int32_t gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t *x, int32_t *y);
// Tests: the current generation, and setting it (to reach the wrap).
uint32_t gte_geometry_generation();
void gte_geometry_generation_set_for_tests(uint32_t generation);

// ---- Precision timeline -----------------------------------------------------------
// Everything precise known so far is stale (after a save state was loaded).
void gte_precision_timeline_invalidate();
// Regions in which nothing precise may be used.
void gte_precision_speculative_begin();
void gte_precision_speculative_end();
void gte_precision_tracking_set(int32_t on);
// A guest SWC2 of GTE data register gte_register to address.
void gte_precision_store_word(uint32_t address, uint8_t gte_register);
void gte_precision_invalidate_word();
// The precise value of the word at address (0 inside a speculative region).
int32_t gte_precision_load_word(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint32_t *z);
// Around a render pass that re-executes guest code: the cache is rolled
// back to its state at the outermost begin.
void gte_precision_checkpoint_begin();
void gte_precision_checkpoint_rollback();
// Shadow re-execution: GTE arithmetic without side effects. Begin returns 0
// when a sandbox is already open.
int32_t gte_replay_side_effects_begin();
void gte_replay_side_effects_end();
int32_t gte_replay_sandbox_active();

// Diagnostic counters (empty in this build).
int32_t gte_get_exec_count();
int32_t gte_rtp_ring_total();
int32_t gte_latch_total();
int32_t gte_intpl_ring_total();
int32_t gte_rtp_ring_dump_json(char *buf, int32_t size);
int32_t gte_latch_dump_json(char *buf, int32_t size);
int32_t gte_intpl_ring_dump_json(char *buf, int32_t size);
int32_t gte_fstat_dump_json(char *buf, int32_t size);

// ---- Exact NCLIP signs --------------------------------------------------------------
// One slot of the per-function (keyed by the last store pc) or per-site
// statistics: extra is "saturated" for functions, "fallbacks" for sites.
struct GteNclipStat {
    uint32_t key;
    uint32_t count;
    uint32_t disagreements;
    uint32_t extra;
    uint32_t last_frame;
};
void gte_nclip_exact_set_enabled(int32_t on);
int32_t gte_nclip_exact_enabled();
// The sign the guest should see for NCLIP result value at call site site.
int32_t gte_nclip_exact_sign(int32_t value, uint32_t site);
// 1 with the precise sign of the last (previous) NCLIP when it clamped a
// vertex at the screen's horizontal edge and value is its result.
int32_t gte_nclip_native_wide_sign(int32_t value, int32_t *sign);
int32_t gte_nclip_native_wide_previous_sign(int32_t value, int32_t *sign);
void gte_nclip_precise_stats(uint64_t *hits, uint64_t *fallbacks, uint64_t *disagreements);
int32_t gte_nclip_func_stats(GteNclipStat *out, int32_t max);
int32_t gte_nclip_site_stats(GteNclipStat *out, int32_t max);
void gte_nclip_stats_reset();

// ---- Frame-generation sources -------------------------------------------------------
// The camera-space point a screen pixel was projected from.
struct GteFgSource {
    uint32_t hash;
    uint32_t site;
    int32_t view_x, view_y, view_z;
    int32_t h;
};
static_assert(sizeof(GteFgSource) == 24);
void gte_fg_source_set(int32_t on);
int32_t gte_fg_source_enabled();
// Sources of the pixel sxy noted in the last four frames (0 to 2 written).
int32_t gte_fg_source_lookup(uint32_t sxy, GteFgSource out[2]);

// ---- Called by the GTE's commands -----------------------------------------------------
// A vertex RTPS/RTPT projected: its clamped screen word and unclamped
// 16.16 position.
void gte_geometry_cache_note(uint32_t sxy2, int64_t x, int64_t y);
// After NCLIP's native MAC0: the culling replacement, the record shift and
// the precise sign. sz holds SZ1..SZ3 (the depths of SXY0..SXY2), h the
// scaled projection distance. Returns the MAC0 to store.
int32_t gte_nclip_exact_process(const uint32_t sxy[3], const uint16_t sz[3], uint32_t h, int32_t mac0);
// One projected vertex for the source map (nothing while it is off).
void gte_fg_source_note(uint32_t sxy, uint32_t site, const int16_t v[3], const int16_t rt[9], const int32_t tr[3],
                        uint32_t h);
