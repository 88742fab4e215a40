// The one way the emulation core stops on an unrecoverable error.
#pragma once

// Does not return. The first call latches the message ("(fatal)" for null);
// the installed handler then runs. The default handler prints
// "FATAL: <message>" on stderr and exits with status 1.
[[noreturn]] void psx_fatal_halt(const char *message);

// The message latched by the first fatal stop, or null before any.
const char *psx_fatal_message();

// Replaces the stop action (tests install one that throws). Passing null
// restores the default. The handler must not return; if it does, the
// process exits with status 1. Clearing the latch lets a test stop again.
using PsxFatalHandler = void (*)(const char *message);
void psx_fatal_set_handler(PsxFatalHandler handler);
void psx_fatal_reset_latch();
