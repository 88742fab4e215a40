// Services of neighbouring modules that the runtime core calls but that are
// not part of this build yet. Each is declared under its final name; until
// its module lands, an inert weak definition in core/psx_runtime_seams.cpp
// stands in (a module that defines the name replaces it at link time).
// When a module lands, its own header should be included instead and the
// matching lines here and in the seams file removed.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "core/psx_cpu_state.h"
#include "core/psx_icache.h"

struct PsxGameCodeRange;

// Function trace and game-start detection.
void fntrace_record(CPUState *ctx, uint32_t addr);
int fntrace_is_game_started();

// Mod runtime: replacement guest functions (pc set to r31 when one ran).
int psx_mod_dispatch_guest_function(CPUState *ctx, uint32_t addr);

// Dirty RAM tracking and the RAM-code dispatcher.
int dirty_ram_dispatch(CPUState *ctx, uint32_t addr, uint32_t ret);
int dirty_ram_is_dirty(uint32_t phys);
int dirty_ram_text_native_ok(uint32_t phys);
int dirty_ram_text_native_ok_ranges(const PsxGameCodeRange *ranges, uint32_t count);
int dirty_ram_text_native_ok_ranges_from(const PsxGameCodeRange *ranges, uint32_t count, uint32_t caller);
int psx_kernel_bless_dispatchable(uint32_t key);

// Exception delivery pieces beyond the minimal interrupt controller.
void psx_rfe_escape_check(CPUState *ctx);
[[noreturn]] void psx_exception_longjmp();
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_check_interrupts_dispatch_entry(CPUState *ctx, uint32_t pc);
extern int g_exc_escape_reason;
extern int g_rfe_escape_pending;

// Vsync-query high-level emulation.
int psx_vsync_query_hle_try(CPUState *ctx, uint32_t pc);

// Snapshot host-call depth (periodic polls) and netplay rollback recovery.
void psx_snapshot_host_call_reset();
int psx_netplay_rb_recover_null_pc(CPUState *ctx, uint32_t *pc);


// Interpreter: pending asynchronous RFE resume pc.
extern uint32_t g_async_rfe_resume_pc;
