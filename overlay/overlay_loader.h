// The overlay loader as the runtime sees it: native shards compiled from
// captured RAM code, loaded from the shard cache, validated against live
// RAM and tried before the interpreter; the shadow diff, the fingerprint
// log and the loader's diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

// ---- Set-up, loading and publication (main thread unless noted) ----
// Sets the build identifier naming the cache directories (before init).
void overlay_loader_set_build_id(uint32_t build_id);
// Indexes the cache of game_id under cache_root, loads the BIOS-resident
// shards, starts the warm-up and reads the loader's switches. Called once.
void overlay_loader_init(const char *cache_root, const char *game_id, uint32_t config_hash);
void overlay_loader_rescan();
// Waits for the shard warm-up thread, when one was started (shutdown).
void overlay_loader_join_warm();
// Loads one library by path: functions registered, -1 for a recognised
// duplicate pair, 0 on failure (the last message says why).
int overlay_loader_load_one(const char *path);
struct OverlayPrepared;
// Publish thread: maps a freshly published shard through its open file.
OverlayPrepared *overlay_loader_prepare_published(const char *path);
// Main thread: registers a prepared shard; always consumes the record.
int overlay_loader_commit_published(OverlayPrepared *prepared);
void overlay_loader_discard_prepared(OverlayPrepared *prepared);
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen();
// Forgets which addresses had no shard (advances the loader generation).
void overlay_loader_clear_lazy_miss();
void overlay_loader_check_cache(uint32_t addr, uint32_t len, const void *data);
// Valid candidates now; all registered candidates.
int overlay_loader_registered_count();
int overlay_loader_candidate_count();

// ---- Dispatch ----
void overlay_loader_note_code_write();
void overlay_loader_active_write_check(uint32_t pos, uint32_t width);
void overlay_loader_resync_validation_after_restore();
int overlay_loader_is_candidate(uint32_t phys);
// 1 once shards are loaded (overlay_loader_dispatch may then take an address).
int overlay_loader_is_active();
// Guest address of the native overlay block being executed, 0 when none
// (read racily by the phase sampler).
uint32_t overlay_loader_native_inprogress();
uint32_t overlay_loader_get_inprogress();
int overlay_loader_dispatch(CPUState *ctx, uint32_t target);
int overlay_loader_call_native(CPUState *ctx, uint32_t target);
// Candidate index found by range for (segment, physical address), or -1.
int overlay_find_by_range(uint32_t seg, uint32_t phys);
void overlay_loader_native_nesting(int *depth, uint32_t *entry);
void overlay_loader_set_native_nesting(int depth, uint32_t entry);
int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec();
int overlay_loader_native_block_add(uint32_t addr);
void overlay_loader_native_block_clear();
int overlay_loader_native_block_list(uint32_t *out, int n);
uint64_t overlay_loader_native_block_hits();
void overlay_loader_cps_probe_set(uint32_t addr);
// Probe results: address, hits, entry found, candidate (-2 before a hit),
// its ranges, matched (-1 unknown), outcome (-1 pending, 0 none, 1 CRC
// mismatch, 2 native, 3 device-touching, 4 blocked or off, 5 diff-held),
// live candidates containing the address. Null pointers are skipped.
void overlay_loader_cps_probe_get(uint32_t *addr, uint64_t *hits, uint32_t *entry, int *cand, int *nranges,
                                  int *matched, int *outcome, int *live_containing);
int overlay_loader_call_unit_depth();
int overlay_unit_defer_enabled();

// ---- Shadow diff and escapes ----
int overlay_loader_set_diff_mode(int on);
int overlay_loader_shadow_native_thread_switch_bail();
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void overlay_loader_shadow_scheduler_escape_fixup();
uint32_t psx_overlay_resident_crc_at(uint32_t phys, int *known);
// Non-zero while a shard is compared with the interpreter beside it.
int psx_overlay_shadow_diff_active();

// The shard callback table (handed to BIOS modules at init as well), the
// architecture tag of cache paths, and whether the auto-compile tool chain
// is usable.
const void *overlay_loader_callbacks();
const char *overlay_loader_arch_abi();
int autocompile_toolchain_available();
void overlay_loader_bad_entry_stats(uint32_t *owner, uint32_t *pc, uint64_t *count);

// Fingerprint log of shard entries.
int overlay_fp_enabled();
void overlay_regs_snap(uint32_t *regs, const CPUState *ctx);
void overlay_fp_log(uint32_t target, const uint32_t *regs, CPUState *ctx, int ran);
uint32_t overlay_regs_crc(const CPUState *ctx);
// Writes the last fingerprints (at most 65,536), oldest first, as JSON;
// the count, or -1 when the file cannot be opened.
int overlay_loader_write_fp_file(const char *path);

// Depth of native shard calls.
extern int g_call_unit_depth;
// Null unless a shard runs; every CPU and host store calls it first when set.
extern void (*g_overlay_flush_pending_cycles)();

// The interrupt-check wrapper's counters: entries, then skips by reason
// (delivered, status register, none pending, suppressed, inside a call
// unit). Null pointers are skipped.
void overlay_loader_get_ci_skip_diag(uint64_t *entries, uint64_t *delivered, uint64_t *status_reg, uint64_t *none,
                                     uint64_t *suppressed, uint64_t *in_unit);
void overlay_loader_get_irq_suppress(int *on, uint32_t *ratelimit, uint64_t *suppressed);
int overlay_loader_set_irq_suppress(int on, uint32_t ratelimit);

// Counters for diagnostics (null pointers are skipped): libraries loaded,
// invalidations, shards without a manifest, native and interpreted
// dispatches, stale blocks refused, the last self-modifying write (pc,
// address, size), the library count again and revalidations.
void overlay_loader_get_counters(uint32_t *ndlls, uint32_t *invalidations, uint32_t *no_manifest,
                                 uint64_t *disp_native, uint64_t *disp_interp, uint64_t *stale_blocked,
                                 uint32_t *write_pc, uint32_t *write_addr, uint32_t *write_size, uint32_t *ndlls_again,
                                 uint32_t *revalidations);
void overlay_loader_get_reload_debug(uint32_t *valid, uint32_t *selfmod, int *candidates, int *ndlls,
                                     uint32_t *last_crc, uint32_t *rehashes, uint32_t *rehash_miss,
                                     uint32_t *last_crc_again);
void overlay_loader_get_status(int *active, uint32_t *valid, int *nchecked, char *root, size_t root_size, char *game,
                               size_t game_size, uint32_t *regions, int regions_max, int *regions_n,
                               uint32_t *last_crc, int *lazy_tried);
// Shard load times in microseconds: total, maximum and last.
void overlay_loader_get_load_timing(uint64_t *total_us, uint64_t *max_us, uint64_t *last_us);
// The hottest native entry and its call count since the last call; the
// per-entry counts restart.
void overlay_loader_take_hot_native(uint32_t *entry, uint64_t *count);
// Shadow-diff totals: calls compared, divergences, and the address of the
// captured divergence (0 when none).
void overlay_loader_get_shadow_summary(uint64_t *calls, uint64_t *divergences, uint32_t *addr);
uint64_t overlay_loader_gen_fastpath();
int overlay_loader_range_link_count();
int overlay_loader_range_index_overflow();
int overlay_loader_lazy_manifest_count();
int overlay_loader_lazy_manifest_overflow();
uint64_t overlay_loader_candidate_overflow();
uint64_t overlay_loader_pair_aliases();
uint64_t overlay_loader_segment_alias_interp();
uint64_t overlay_loader_segment_native();
uint64_t overlay_loader_native_calls_total();

// JSON dumps into a caller buffer; each returns the length written.
int overlay_loader_dump_shadow(char *buf, size_t size);
int overlay_loader_dump_shadow_detail(char *buf, size_t size);
int overlay_loader_dump_native_ring(char *buf, size_t size);
int overlay_loader_dump_candidates(char *buf, size_t size);
int overlay_loader_dump_candidates_at(uint32_t addr, char *buf, size_t size);
int overlay_loader_dump_lazy_at(uint32_t addr, char *buf, size_t size);

// ---- The compile provider ----
struct CodeProvider {
    const char *name;
    int (*configured)();
    int (*request)();
    int (*busy)();
    void (*poll_main)();
};
// Resolves the compile back end and makes the "gcc" provider active.
void code_provider_init(const char *backend, int gcc_toolchain);
// The active provider; never null.
const CodeProvider *code_provider_active();
// Test seam: makes `provider` active in place of "gcc" (null restores it).
void code_provider_set_for_test(const CodeProvider *provider);
int autocompile_configured();
int autocompile_request();
void autocompile_poll_main();

// Test seams: make the warm-up thread's start fail; a warm-up slot's state.
void overlay_loader_warm_fail_start_for_test(int on);
int overlay_loader_warm_state_for_test(int cache_index);
// Test seam: forgets everything overlay_loader_init and the loads since set up.
void overlay_loader_reset_for_test();
