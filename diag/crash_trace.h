// Crash reports: a dump of the run's trace state with a reason line.
#pragma once

void psx_crash_trace_dump(const char *reason, const char *extra);

// Installs the interrupt/termination soft-exit and abort handlers, the
// fatal-signal handlers and an exit-time report hook.
void psx_crash_trace_install_handlers();

// Starts the freeze heartbeat thread (name: the process's role).
void freeze_heartbeat_start(const char *name);

// The exit origin the next crash or last-run report names (null ignored;
// "unknown" until set).
void psx_crash_trace_set_exit_origin(const char *text);

// The freeze watchdog is told that emulation waits in a host loop (1) or
// runs again (0); the starvation watchdog's heartbeat from host wait loops.
void freeze_heartbeat_set_paused(int paused);
void starvation_watchdog_heartbeat();
