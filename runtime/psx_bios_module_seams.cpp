// Inert stand-ins for the BIOS module builder, which is not part of this
// build yet (declared in runtime/psx_bios_module.h). Every definition is weak:
// the real module's definition replaces it at link time. Each answers as a
// build without a usable module tool chain does.
#include <cstdio>

#include "runtime/psx_bios_module.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK const PsxBiosBackend *psx_bios_module_acquire(const char *, const char *, int, char *err, size_t err_len)
{
    if (err && err_len)
        std::snprintf(err, err_len, "%s", "this build cannot build BIOS modules");
    return nullptr;
}

KV_WEAK int psx_bios_module_is_cached(const char *, const char *) { return 0; }

KV_WEAK int psx_bios_module_supported(const char *) { return 0; }
