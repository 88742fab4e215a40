// Inert stand-ins for the services declared in host/startup_neighbours.h:
// no BIOS and no disc are found. Each is weak; the real definition replaces
// it at link time and deletes its line here.
#include "host/startup_neighbours.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK std::filesystem::path resolve_bios_for_runtime(const char *, const char *, bool) { return {}; }
KV_WEAK bool validate_bios_for_launch(const std::filesystem::path &) { return false; }
KV_WEAK std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path &, const char *,
                                                       const std::string &, const char *)
{
    return {};
}
