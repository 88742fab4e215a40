// The overlay loader as the runtime sees it: native shards compiled from
// captured RAM code, tried before the interpreter, and the fingerprint log.
#pragma once

#include <cstdint>

struct CPUState;

void overlay_loader_note_code_write();
void overlay_loader_active_write_check(uint32_t pos, uint32_t width);
void overlay_loader_resync_validation_after_restore();
int overlay_loader_is_candidate(uint32_t phys);
// Guest address of the native overlay block being executed, 0 when none
// (read racily by the phase sampler).
uint32_t overlay_loader_native_inprogress();
int overlay_loader_dispatch(CPUState *ctx, uint32_t target);
int overlay_loader_call_native(CPUState *ctx, uint32_t target);
int overlay_loader_shadow_native_thread_switch_bail();
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
uint32_t psx_overlay_resident_crc_at(uint32_t phys, int *known);
// Non-zero while a shard is compared with the interpreter beside it.
int psx_overlay_shadow_diff_active();

// The shard callback table (handed to BIOS modules at init as well), the
// architecture tag of cache paths, and whether the auto-compile tool chain
// is usable.
const void *overlay_loader_callbacks();
const char *overlay_loader_arch_abi();
int autocompile_toolchain_available();

// Fingerprint log of shard entries.
int overlay_fp_enabled();
void overlay_regs_snap(uint32_t *regs, const CPUState *ctx);
void overlay_fp_log(uint32_t target, const uint32_t *regs, CPUState *ctx, int ran);

// Depth of native shard calls.
extern int g_call_unit_depth;
// Null unless a shard runs; every CPU and host store calls it first when set.
extern void (*g_overlay_flush_pending_cycles)();

// The interrupt-check wrapper's counters: entries, then skips by reason
// (delivered, status register, none pending, suppressed, inside a call
// unit). Null pointers are skipped.
void overlay_loader_get_ci_skip_diag(uint64_t *entries, uint64_t *delivered, uint64_t *status_reg, uint64_t *none,
                                     uint64_t *suppressed, uint64_t *in_unit);

// Counters for diagnostics (null pointers are skipped): libraries loaded,
// invalidations, shards without a manifest, native and interpreted
// dispatches, stale blocks refused, the last code write (pc, address,
// size), the library count again and revalidations.
void overlay_loader_get_counters(uint32_t *ndlls, uint32_t *invalidations, uint32_t *no_manifest,
                                 uint64_t *disp_native, uint64_t *disp_interp, uint64_t *stale_blocked,
                                 uint32_t *write_pc, uint32_t *write_addr, uint32_t *write_size, uint32_t *ndlls_again,
                                 uint32_t *revalidations);
// Shard load times in microseconds: total, maximum and last.
void overlay_loader_get_load_timing(uint64_t *total_us, uint64_t *max_us, uint64_t *last_us);
// The hottest native entry and its call count since the last call; the
// per-entry counts restart.
void overlay_loader_take_hot_native(uint32_t *entry, uint64_t *count);
// Shadow-diff totals: calls compared, divergences, and the address of the
// captured divergence (0 when none).
void overlay_loader_get_shadow_summary(uint64_t *calls, uint64_t *divergences, uint32_t *addr);

// Shard loading frozen (1) or free (0): while frozen no shard is loaded or
// published, so code layout cannot change under a state comparison.
void overlay_loader_set_load_freeze(int frozen);
// Forgets the addresses whose lazy shard load missed (after a state load).
void overlay_loader_clear_lazy_miss();
// Number of shard functions registered as candidates.
int overlay_loader_registered_count();
