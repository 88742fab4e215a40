// The guest run and the shut-down.
#pragma once

#include "host/startup.h"

// Runs the guest on this thread until its top-level dispatch returns, then
// writes the exit trace, prints the summary lines and shuts down. Returns 0
// (128 + the signal when an interrupt or termination signal came meanwhile).
int startup_run_guest(StartupRun &run);

// The first stage of every shut-down: netplay, memory cards, overlay
// compilation and the capture store, the audio stream and gamepads, the
// debug server.
void shutdown_runtime();
// The second: the render and present threads, the renderers' contexts,
// the game window with its present objects, the hidden window, SDL.
void startup_close_host();

// Ends the process from the main thread in the shut-down order of a
// finished run (both stages above, then exit(status): the exit handlers
// flush the memory cards, save the game options and write the report).
// The window's close and the soft exit of a signal come here.
[[noreturn]] void startup_end_process(int status);
// Ends the process with 128 + signal when an interrupt or termination
// signal asked for it (main thread; the per-frame work and the host's own
// loops poll this).
void startup_end_process_on_signal();

// Writes the exit trace of cpu (where execution ended, the last traced
// calls, the stack) to path. False when the file cannot be written.
bool startup_write_exit_trace(CPUState &cpu, const char *path);
