// Inert stand-ins while overlay capture and native shards are not built:
// no shard is a candidate, nothing is captured or logged. Each is weak; the
// real definition replaces it at link time and deletes its line here.
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/dynlib.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void overlay_loader_note_code_write() {}
KV_WEAK void overlay_loader_active_write_check(uint32_t, uint32_t) {}
KV_WEAK void overlay_loader_resync_validation_after_restore() {}
KV_WEAK int overlay_loader_is_candidate(uint32_t) { return 0; }
KV_WEAK uint32_t overlay_loader_native_inprogress() { return 0; }
KV_WEAK int overlay_loader_dispatch(CPUState *, uint32_t) { return 0; }
KV_WEAK int overlay_loader_call_native(CPUState *, uint32_t) { return 0; }
KV_WEAK int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
KV_WEAK void overlay_loader_shadow_escape_fixup(uint64_t) {}
KV_WEAK uint32_t psx_overlay_resident_crc_at(uint32_t, int *known)
{
    if (known)
        *known = 0;
    return 0;
}
KV_WEAK int psx_overlay_shadow_diff_active() { return 0; }
KV_WEAK void overlay_loader_set_load_freeze(int) {}
KV_WEAK void overlay_loader_clear_lazy_miss() {}
KV_WEAK int overlay_loader_registered_count() { return 0; }
KV_WEAK const void *overlay_loader_callbacks() { return nullptr; }
KV_WEAK const char *overlay_loader_arch_abi() { return PLATFORM_TAG; }
KV_WEAK int autocompile_toolchain_available() { return 0; }
KV_WEAK int overlay_fp_enabled() { return 0; }
KV_WEAK void overlay_regs_snap(uint32_t *, const CPUState *) {}
KV_WEAK void overlay_fp_log(uint32_t, const uint32_t *, CPUState *, int) {}
KV_WEAK int g_call_unit_depth = 0;
KV_WEAK void (*g_overlay_flush_pending_cycles)() = nullptr;

KV_WEAK void overlay_capture_before_dma(uint32_t, uint32_t) {}
KV_WEAK void overlay_capture_on_dma(uint32_t, uint32_t, const void *) {}

// Nothing compiles or captures in the background.
KV_WEAK void autocompile_shutdown() {}
KV_WEAK void overlay_autocapture_shutdown() {}
KV_WEAK void overlay_capture_wait_pending() {}
KV_WEAK void overlay_capture_write_json() {}

// No interrupt-check wrapper counts anything.
KV_WEAK void overlay_loader_get_ci_skip_diag(uint64_t *entries, uint64_t *delivered, uint64_t *status_reg,
                                             uint64_t *none, uint64_t *suppressed, uint64_t *in_unit)
{
    for (uint64_t *p : {entries, delivered, status_reg, none, suppressed, in_unit})
        if (p)
            *p = 0;
}

// Nothing is loaded, dispatched, compared or captured.
KV_WEAK void overlay_loader_get_counters(uint32_t *ndlls, uint32_t *invalidations, uint32_t *no_manifest,
                                         uint64_t *disp_native, uint64_t *disp_interp, uint64_t *stale_blocked,
                                         uint32_t *write_pc, uint32_t *write_addr, uint32_t *write_size,
                                         uint32_t *ndlls_again, uint32_t *revalidations)
{
    for (uint32_t *p : {ndlls, invalidations, no_manifest, write_pc, write_addr, write_size, ndlls_again, revalidations})
        if (p)
            *p = 0;
    for (uint64_t *p : {disp_native, disp_interp, stale_blocked})
        if (p)
            *p = 0;
}
KV_WEAK void overlay_loader_get_load_timing(uint64_t *total_us, uint64_t *max_us, uint64_t *last_us)
{
    for (uint64_t *p : {total_us, max_us, last_us})
        if (p)
            *p = 0;
}
KV_WEAK void overlay_loader_take_hot_native(uint32_t *entry, uint64_t *count)
{
    if (entry)
        *entry = 0;
    if (count)
        *count = 0;
}
KV_WEAK void overlay_loader_get_shadow_summary(uint64_t *calls, uint64_t *divergences, uint32_t *addr)
{
    if (calls)
        *calls = 0;
    if (divergences)
        *divergences = 0;
    if (addr)
        *addr = 0;
}
KV_WEAK void overlay_autocapture_tick() {}
KV_WEAK void overlay_autocapture_get_status(int *enabled, uint32_t *triggers, uint64_t *last_delta)
{
    if (enabled)
        *enabled = 0;
    if (triggers)
        *triggers = 0;
    if (last_delta)
        *last_delta = 0;
}
KV_WEAK uint32_t overlay_capture_count() { return 0; }
KV_WEAK int autocompile_busy() { return 0; }
