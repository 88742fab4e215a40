// The one way the emulation core stops on an unrecoverable error.
#pragma once

// Does not return. The first call latches the message ("(fatal)" for null).
// With a handler installed, the handler is the whole stop. Otherwise the
// crash report and a fatal freeze dump are written; while the debug server
// runs, "FATAL: <message> — emulation halted; TCP debug server stays live
// on port <port> for post-mortem ring queries." goes to stderr and the
// server is served until it stops ("quit"); otherwise "FATAL: <message>".
// The process then exits with status 1.
[[noreturn]] void psx_fatal_halt(const char *message);

// The message latched by the first fatal stop, or null before any.
const char *psx_fatal_message();

// The crash report ("fatal") and the fatal freeze dump; for handlers that
// replace the stop but keep its files.
void psx_fatal_write_reports(const char *message);

// Replaces the stop action (tests install one that throws). Passing null
// restores the default. The handler must not return; if it does, the
// process exits with status 1. Clearing the latch lets a test stop again.
using PsxFatalHandler = void (*)(const char *message);
void psx_fatal_set_handler(PsxFatalHandler handler);
void psx_fatal_reset_latch();
