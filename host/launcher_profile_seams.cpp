// Inert stand-in for the warning dialog, which is not part of this build yet
// (declared in host/launcher_profile.h). The definition is weak: the real
// one replaces it at link time. It gives the stderr line that every run
// gets and shows no box, as a headless run does.
#include <cstdio>

#include "host/launcher_profile.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void launcher_warning(const char *title, const char *text)
{
    std::fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
}
