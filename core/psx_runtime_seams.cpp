// Inert stand-ins for services of modules that are not part of this build
// yet (declared in core/psx_runtime_deps.h). Every definition is weak: the
// real module's definition replaces it at link time. Each answers as the
// system does with that service absent or idle.
#include "core/psx_bios_backend.h"
#include "core/psx_dispatch.h"
#include "core/psx_runtime_deps.h"
#include "core/traps.h"

#define KV_WEAK __attribute__((weak))

// Function trace: nothing recorded; the game never reported as started.
KV_WEAK void fntrace_record(CPUState *, uint32_t) {}
KV_WEAK int fntrace_is_game_started() { return 0; }

// No mod replacement functions.
KV_WEAK int psx_mod_dispatch_guest_function(CPUState *, uint32_t) { return 0; }

// No rewritten-RAM tracking: translated text counts as intact and nothing is
// dirty. Without the interpreter, RAM dispatch runs translated game code
// only and declines everything else.
KV_WEAK int dirty_ram_dispatch(CPUState *ctx, uint32_t addr, uint32_t) { return psx_dispatch_game_compiled(ctx, addr); }
KV_WEAK int dirty_ram_is_dirty(uint32_t) { return 0; }
KV_WEAK int dirty_ram_text_native_ok(uint32_t) { return 0; }
KV_WEAK int dirty_ram_text_native_ok_ranges(const PsxGameCodeRange *, uint32_t) { return 1; }
KV_WEAK int dirty_ram_text_native_ok_ranges_from(const PsxGameCodeRange *, uint32_t, uint32_t) { return 1; }
KV_WEAK int psx_kernel_bless_dispatchable(uint32_t) { return 1; }

// No exception frames yet.
KV_WEAK int g_exc_escape_reason = 0;
KV_WEAK int g_rfe_escape_pending = 0;
KV_WEAK void psx_rfe_escape_check(CPUState *) {}
KV_WEAK void psx_exception_longjmp() { trap_crash("exception frame exit with no exception frame open"); }
KV_WEAK void psx_irq_arm_compiled_resume_pc(uint32_t) {}
KV_WEAK void psx_check_interrupts_dispatch_entry(CPUState *, uint32_t) {}

KV_WEAK int psx_vsync_query_hle_try(CPUState *, uint32_t) { return 0; }
KV_WEAK void psx_snapshot_host_call_reset() {}
KV_WEAK int psx_netplay_rb_recover_null_pc(CPUState *, uint32_t *) { return 0; }

// BIOS high-level emulation off: no hook.
KV_WEAK void psx_bios_hle_configure(int, int) { g_psx_bios_hle_hook = nullptr; }

// No asynchronous RFE pending.
KV_WEAK uint32_t g_async_rfe_resume_pc = 0;
