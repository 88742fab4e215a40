#include "diag/psx_fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
PsxFatalHandler s_handler = nullptr;
char s_message[512];
bool s_latched = false;
}  // namespace

const char *psx_fatal_message() { return s_latched ? s_message : nullptr; }

void psx_fatal_set_handler(PsxFatalHandler handler) { s_handler = handler; }

void psx_fatal_reset_latch() {
    s_latched = false;
    s_message[0] = '\0';
}

void psx_fatal_halt(const char *message) {
    const char *text = message ? message : "(fatal)";
    if (!s_latched) {
        s_latched = true;
        std::snprintf(s_message, sizeof s_message, "%s", text);
    }
    if (s_handler) {
        s_handler(text);
    } else {
        std::fprintf(stderr, "FATAL: %s\n", text);
        std::fflush(stderr);
    }
    std::exit(1);
}
