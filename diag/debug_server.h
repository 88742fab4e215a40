// The loopback debug server (dormant until started) as the emulation sees it.
#pragma once

#include <cstdint>

struct CPUState;

void debug_server_poll();
void debug_server_log_thread_event(uint32_t code, uint32_t from_tcb, uint32_t to_tcb);
void debug_server_log_restore_event();
void debug_server_wait_if_paused();
// Dispatch trace and probe hooks (empty while the server is dormant); a BIOS
// module gets them through its callback table.
void debug_server_trace_dispatch(uint32_t target);
void debug_server_log_probe();
// The CPU state registered with the server (null until one is registered).
extern CPUState *debug_cpu_ptr;

// Registers the CPU state with the server; stops the server (nothing to
// stop while it is dormant).
void debug_server_set_cpu(CPUState *cpu);
void debug_server_shutdown();
