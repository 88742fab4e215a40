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
