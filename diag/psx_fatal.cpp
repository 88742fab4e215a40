/*
 * Latches the first fatal message, then either hands control to the installed handler or writes
 * the reports, prints the error and keeps polling a listening debug server before the process
 * exits.
 */
#include "diag/psx_fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "platform/clock.h"

namespace {
PsxFatalHandler s_handler = nullptr;
char s_message[512];
bool s_latched = false;
}  // namespace

const char *psx_fatal_message() { return s_latched ? s_message : nullptr; }

void psx_fatal_set_handler(PsxFatalHandler handler) { s_handler = handler; }

void psx_fatal_reset_latch()
{
    s_latched = false;
    s_message[0] = '\0';
}

void psx_fatal_write_reports(const char *message)
{
    psx_crash_trace_dump("fatal", message);
    psx_freeze_dump_write("fatal", 0, nullptr, 0);
}

void psx_fatal_halt(const char *message)
{
    const char *text = message ? message : "(fatal)";
    // Text from a later call still reaches the handler, the reports and stderr, but
    // psx_fatal_message() keeps the first one.
    if (!s_latched) {
        s_latched = true;
        std::snprintf(s_message, sizeof s_message, "%s", text);
    }
    if (s_handler) {
        s_handler(text);
        std::exit(1);
    }
    psx_fatal_write_reports(text);
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    if (listening) {
        std::fprintf(stderr,
                     "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                     "ring queries.\n",
                     text, port);
        std::fflush(stderr);
        // Serve until a "quit" stops the server.
        while (listening) {
            // Polling happens on this halted thread; the 1 ms sleep keeps the wait from spinning,
            // and the status read after it ends the loop.
            debug_server_poll();
            platform_sleep_ns(1000000);
            debug_server_get_status(&listening, nullptr, nullptr);
        }
    } else {
        std::fprintf(stderr, "FATAL: %s\n", text);
        std::fflush(stderr);
    }
    std::exit(1);
}
