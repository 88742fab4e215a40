// The guest run and the shut-down.
#pragma once

#include "host/startup.h"

// Runs the guest on this thread until its top-level dispatch returns, then
// writes the exit trace, prints the summary lines and shuts down. Returns 0.
int startup_run_guest(StartupRun &run);

// The first stage of every shut-down: netplay, memory cards, the audio
// stream and gamepads, the debug server.
void shutdown_runtime();

// Writes the exit trace of cpu (where execution ended, the last traced
// calls, the stack) to path. False when the file cannot be written.
bool startup_write_exit_trace(CPUState &cpu, const char *path);
