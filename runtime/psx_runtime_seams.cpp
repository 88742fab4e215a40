// Inert stand-ins for services of modules that are not part of this build
// yet and belong with the runtime or its start-up: the asynchronous RFE
// resume point and the interpreter's one-record logs. Every definition is
// weak: the real module's definition replaces it at link time (and deletes
// its line here). Each
// answers as the system does with that service absent or idle.
#include "runtime/psx_runtime_deps.h"
#include "runtime/traps.h"

#define KV_WEAK __attribute__((weak))

// No asynchronous RFE pending.
KV_WEAK uint32_t g_async_rfe_resume_pc = 0;
KV_WEAK uint64_t g_async_rfe_set_count = 0;

// The interpreter's one-record logs: nothing logged.
KV_WEAK DirtyRamInsnLogRecord g_dirty_ram_insn_log = {};
KV_WEAK DirtyRamFlowLogRecord g_dirty_ram_flow_log = {};
KV_WEAK DirtyRamBlockLogRecord g_dirty_ram_block_log = {};
KV_WEAK uint64_t g_dirty_ram_insn_log_seq = 0;
KV_WEAK uint64_t g_dirty_ram_flow_log_seq = 0;
KV_WEAK uint64_t g_dirty_ram_block_log_seq = 0;
