// Inert stand-ins for services of modules that are not part of this build
// yet (declared in runtime/psx_runtime_deps.h). Every definition is weak: the
// real module's definition replaces it at link time. Each answers as the
// system does with that service absent or idle.
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runtime_deps.h"
#include "runtime/traps.h"
#include "platform/fiber.h"

#define KV_WEAK __attribute__((weak))

// No mod replacement functions.
KV_WEAK int psx_mod_dispatch_guest_function(CPUState *, uint32_t) { return 0; }

KV_WEAK int psx_vsync_query_hle_try(CPUState *, uint32_t) { return 0; }
KV_WEAK int psx_netplay_rb_recover_null_pc(CPUState *, uint32_t *) { return 0; }

// No asynchronous RFE pending.
KV_WEAK uint32_t g_async_rfe_resume_pc = 0;

// Diagnostics idle: no rings recorded, no debug server running.
KV_WEAK int device_trace_note(int, int) { return 0; }
KV_WEAK void event_ring_record(int, int) {}
KV_WEAK void event_ring_record_aux(int, int, uint32_t) {}
KV_WEAK void psx_unknown_dispatch_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
KV_WEAK void psx_crash_trace_dump(const char *, const char *) {}
KV_WEAK void debug_server_poll() {}
KV_WEAK void debug_server_log_thread_event(uint32_t, uint32_t, uint32_t) {}
KV_WEAK void debug_server_log_restore_event() {}
KV_WEAK int parity_trace_is_armed() { return 0; }
KV_WEAK void parity_trace_record(int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t (*)(void *, uint32_t), void *) {}

// No save states, rewind or self-check.
KV_WEAK void savestate_poll(CPUState *, uint32_t) {}
KV_WEAK void psx_netplay_poll_snap(CPUState *, uint32_t) {}
KV_WEAK void psx_selfcheck_poll(CPUState *, uint32_t) {}
KV_WEAK void psx_rewind_poll(CPUState *, uint32_t) {}
KV_WEAK int psx_selfcheck_enabled() { return 0; }
KV_WEAK void boot_state_trigger_capture(CPUState *) {}

// Instruction log not frozen.
KV_WEAK int g_insn_log_frozen = 0;

KV_WEAK void ls_note_exception_entry() {}

// No overlay shards.
KV_WEAK int g_call_unit_depth = 0;
KV_WEAK int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
KV_WEAK void overlay_loader_shadow_escape_fixup(uint64_t) {}

// No mods running.
KV_WEAK void mod_runtime_function_entry_context_save(ModFunctionEntryContext *out) { *out = ModFunctionEntryContext{}; }
KV_WEAK void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext *) {}
KV_WEAK int psx_mod_function_entry_active() { return 0; }
KV_WEAK void mod_runtime_on_dispatch(uint32_t) {}

KV_WEAK void text_xlate_on_dispatch(CPUState *, uint32_t) {}

// No host frames counted.
KV_WEAK uint64_t s_frame_count = 0;

KV_WEAK void gpu_vblank_clear_deferred_present() {}
