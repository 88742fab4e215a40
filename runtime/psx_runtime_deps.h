// Services of neighbouring modules that the runtime core calls. Those whose
// modules are not built yet are declared in their owners' headers (included
// here) and stand in as inert weak definitions in those modules' *_seams.cpp
// files; the real definition replaces a stand-in at link time.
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
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/trace_rings.h"
#include "mods/mod_runtime.h"
#include "overlay/overlay_loader.h"
#include "runtime/lockstep.h"
#include "runtime/vsync_query.h"
#include "state/rewind.h"
#include "state/rollback.h"
#include "state/savestate.h"
#include "widescreen/text_xlate.h"

struct PsxGameCodeRange;

// Interpreter: pending asynchronous RFE resume pc.
extern uint32_t g_async_rfe_resume_pc;

// ---- Services the interrupt module, the traps and the function trace use ----
struct PlatformFiber;

// Netplay: snapshots polled at the check point (rollback recovery of a null
// pc: state/rollback.h; whether a session runs: machine/psx_cycle_scale.h).
void psx_netplay_poll_snap(CPUState *ctx, uint32_t pc);

// Host frontend frame counter (host/frontend_state.h).
extern uint64_t s_frame_count;
