// Inert stand-ins while the launcher window is not built: no window can be
// shown. Each is weak; the real definition replaces it at link time and
// deletes its line here.
#include "launcher/launcher.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK int recomp_launcher_run_window(const char *, RecompLauncherCSettings *, RecompLauncherCGameInfo *,
                                       const char *, const char *, char *, size_t)
{
    return 2;
}
KV_WEAK void recomp_launcher_set_preserve_sdl(int) {}
