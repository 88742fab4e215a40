// Crash and last-run reports, crash handlers, the freeze heartbeat and
// freeze dumps. Files go to the working folder:
//   psx_last_run_report.json            the run's last report (one JSON object)
//   psx_freeze_heartbeat.json           the heartbeat's newest sample
//   psx_freeze_dump_wedge_<pid>_<n>.json, psx_freeze_dump_fatal_<pid>.json
// Each is written under a temporary of its own and renamed over the old file.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the report with the given reason (extra: an optional note). Safe
// in a signal handler: no allocation, only plain system calls.
void psx_crash_trace_dump(const char *reason, const char *extra);

// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT write the report on an
// alternate stack and then take their default action; an uncaught C++
// exception likewise; SIGINT, SIGTERM and SIGHUP (and the other signals
// whose default ends the process and that no fault raises: SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGIO, SIGPWR, SIGSTKFLT, SIGQUIT, SIGXCPU,
// and SIGPROF unless a profiler holds it) are taken by a thread that
// records the origin (the signal's name) and exits with 128 + signal so
// exit handlers run (see psx_crash_trace_soft_exit_to_main); SIGTRAP and
// SIGSYS are a fault's report when an instruction raised them and are
// taken as SIGTERM is when a process sent them; SIGPIPE and SIGXFSZ are
// ignored, so a write to a pipe without a reader or past the file-size
// limit fails instead; a normal exit writes an "exit"
// report unless a report was already written, and so does quick_exit,
// once the machine has started (psx_crash_trace_machine_started) or when a
// signal ended the process. Call once, before other threads start (the
// signal mask is inherited).
void psx_crash_trace_install_handlers();

// The machine has started (its BIOS is loaded): from now on a normal exit
// writes its report. A run that ends before (--help, a refused option, a
// closed launcher, a refused disc or mod plan) leaves the last run's
// report as it was; a crash, a fatal stop, a dump and a signal write
// theirs whenever they come.
void psx_crash_trace_machine_started();

// From now on the main thread ends the process on those signals: the
// signal is only noted, for the main thread to see with
// psx_crash_trace_soft_exit_signal and shut down in its normal order,
// ending with exit(128 + signal). When it has not begun within 1.5 s (it
// is stuck, or in a loop that does not poll), or on a second signal, the
// handler thread ends the process with quick_exit(128 + signal) instead:
// the at_quick_exit handlers run (the report among them), static objects
// are left alone. A main thread that has begun
// (psx_crash_trace_soft_exit_began) has until 1.9 s to finish.
void psx_crash_trace_soft_exit_to_main();
// The signal that asked the process to end, 0 while none did. Any thread.
int psx_crash_trace_soft_exit_signal();
// The main thread has begun ending the process (its shut-down runs).
void psx_crash_trace_soft_exit_began();
// A loop of the main thread that waits for events rather than polling
// (the launcher's window) is woken: once a signal has been noted, `wake`
// (null: none) is called on the handler thread. It must be safe there.
void psx_crash_trace_set_soft_exit_wake(void (*wake)());

// The exit origin the next report names (null ignored; "unknown" until set).
// Any thread; the getter returns the calling thread's own copy.
void psx_crash_trace_set_exit_origin(const char *text);
const char *psx_crash_trace_exit_origin();

// Starts the freeze heartbeat thread once (name: the process's role).
void freeze_heartbeat_start(const char *name);
// Emulation waits in a host loop (1) or runs again (0): no wedge is judged
// while paused.
void freeze_heartbeat_set_paused(int paused);
// Emulation thread: publishes the counters the heartbeat samples (the
// interrupt and serial diagnostics, timers, MDEC activity, cycle and frame
// counts, the last function entry). Called where the thread already passes
// rarely: each VBlank and every 16,384 interrupt checks.
void freeze_heartbeat_publish();
void starvation_watchdog_heartbeat();

// One heartbeat step at the given millisecond time (the thread's body;
// tests drive it with their own clock). Returns the state: 0 running,
// 1 paused, 2 wedged.
int freeze_heartbeat_step(uint64_t now_ms);
// Forgets the heartbeat's history (tests).
void freeze_heartbeat_reset();
// Writes a freeze dump ("wedge" or "fatal") and stores its file name in
// path (when given); 1 on success.
int psx_freeze_dump_write(const char *kind, uint64_t stall_ms, char *path, size_t path_size);

// Tests: makes the next report fault part-way through (a fault while
// reporting must fall through to the default action).
void psx_crash_trace_test_fault_in_writer(int on);
