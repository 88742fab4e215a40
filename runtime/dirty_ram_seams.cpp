// Inert stand-ins for the neighbour services declared in
// runtime/dirty_ram_deps.h. Every definition is weak and answers as the system
// does with that service absent or idle; the real module replaces it (and
// deletes the line here).
#include "runtime/dirty_ram_deps.h"

#define KV_WEAK __attribute__((weak))

// No overlay shards, no capture fingerprints.
KV_WEAK void overlay_loader_note_code_write() {}
KV_WEAK void overlay_loader_active_write_check(uint32_t, uint32_t) {}
KV_WEAK void overlay_loader_resync_validation_after_restore() {}
KV_WEAK int overlay_loader_is_candidate(uint32_t) { return 0; }
KV_WEAK int overlay_loader_dispatch(CPUState *, uint32_t) { return 0; }
KV_WEAK int overlay_loader_call_native(CPUState *, uint32_t) { return 0; }
KV_WEAK int overlay_fp_enabled() { return 0; }
KV_WEAK void overlay_regs_snap(uint32_t *, const CPUState *) {}
KV_WEAK void overlay_fp_log(uint32_t, const uint32_t *, CPUState *, int) {}
KV_WEAK uint32_t psx_overlay_resident_crc_at(uint32_t, int *known)
{
    if (known)
        *known = 0;
    return 0;
}
KV_WEAK uint32_t g_insn_freeze_addr = 0;
KV_WEAK uint32_t g_insn_freeze_count = 0;
KV_WEAK uint32_t g_insn_freeze_nth = 0;

// No lockstep shadow, no precise slices.
KV_WEAK void ls_func_enter(uint32_t, CPUState *) {}
KV_WEAK void ls_func_exit(uint32_t, CPUState *, int) {}
KV_WEAK int g_precise_mode = 0;

// No mod hooks.
KV_WEAK int g_psx_mod_instruction_hooks = 0;
KV_WEAK void psx_mod_instruction(CPUState *, uint32_t, uint32_t) {}
KV_WEAK int g_psx_mod_function_entry_hooks = 0;
KV_WEAK int psx_mod_function_entry(CPUState *, uint32_t) { return 0; }

// No draw-distance clamps.
KV_WEAK int g_psx_draw_distance_clamp_live = 0;
KV_WEAK const PsxDrawDistanceSite *psx_draw_distance_clamp_find(uint32_t, uint32_t) { return nullptr; }

KV_WEAK void gte_precision_store_word(uint32_t, uint32_t) {}

// Diagnostics idle.
KV_WEAK void psx_segment_miss_note(uint32_t, int (*)(uint32_t), uint32_t, uint32_t, uint64_t) {}
KV_WEAK void debug_server_wait_if_paused() {}
