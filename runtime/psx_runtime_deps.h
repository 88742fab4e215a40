// Services of neighbouring modules that the runtime core calls but that are
// not part of this build yet. Each is declared under its final name; until
// its module lands, an inert weak definition in runtime/psx_runtime_seams.cpp
// stands in (a module that defines the name replaces it at link time).
// When a module lands, its own header should be included instead and the
// matching lines here and in the seams file removed.
#pragma once

#include <cstdint>

#include "machine/memory.h"
#include "runtime/psx_cpu_state.h"
#include "machine/psx_icache.h"
#include "runtime/fntrace.h"
#include "machine/interrupts.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "machine/psx_cycle_scale.h"
#include "runtime/psx_fiber.h"

struct PsxGameCodeRange;

// Mod runtime: replacement guest functions (pc set to r31 when one ran).
int psx_mod_dispatch_guest_function(CPUState *ctx, uint32_t addr);


// Vsync-query high-level emulation.
int psx_vsync_query_hle_try(CPUState *ctx, uint32_t pc);

// Netplay rollback recovery.
int psx_netplay_rb_recover_null_pc(CPUState *ctx, uint32_t *pc);


// Interpreter: pending asynchronous RFE resume pc.
extern uint32_t g_async_rfe_resume_pc;

// ---- Services the interrupt module, the traps and the function trace use ----
struct PlatformFiber;

// Diagnostics: trace rings, crash reports and the (dormant) debug server.
int device_trace_note(int line, int detail);
void event_ring_record(int kind, int arg);
void event_ring_record_aux(int kind, int arg, uint32_t value);
void psx_unknown_dispatch_record(uint32_t addr, uint32_t key, uint32_t ra, uint32_t a0, uint32_t a1);
void psx_crash_trace_dump(const char *reason, const char *extra);
void debug_server_poll();
void debug_server_log_thread_event(uint32_t code, uint32_t from_tcb, uint32_t to_tcb);
void debug_server_log_restore_event();
int parity_trace_is_armed();
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*read_word)(void *user, uint32_t addr), void *user);

// Save states, rewind and the state self-check (polls of the check point).
void savestate_poll(CPUState *ctx, uint32_t pc);
void psx_netplay_poll_snap(CPUState *ctx, uint32_t pc);
void psx_selfcheck_poll(CPUState *ctx, uint32_t pc);
void psx_rewind_poll(CPUState *ctx, uint32_t pc);
int psx_selfcheck_enabled();
void boot_state_trigger_capture(CPUState *ctx);

// Instruction-log freeze of the interpreter probes.
extern int g_insn_log_frozen;

// Lockstep recorder.
extern int g_ls_suppress_record;
void ls_note_exception_entry();


// Overlay loader.
extern int g_call_unit_depth;
int overlay_loader_shadow_native_thread_switch_bail();
void overlay_loader_shadow_escape_fixup(uint64_t epoch);

// Mod runtime: the function-entry context kept across exception frames.
struct ModFunctionEntryContext {
    int entry_depth;
    void *plugin;
    CPUState *ctx;
    int finish;
};
void mod_runtime_function_entry_context_save(ModFunctionEntryContext *out);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext *in);
int psx_mod_function_entry_active();
void mod_runtime_on_dispatch(uint32_t addr);

// Text translation dispatch hook.
void text_xlate_on_dispatch(CPUState *ctx, uint32_t addr);

// Host frontend frame counter.
extern uint64_t s_frame_count;


// GPU: drop a present deferred across a state restore.
void gpu_vblank_clear_deferred_present();
