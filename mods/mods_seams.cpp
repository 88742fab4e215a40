// Inert stand-ins for the part of the mod runtime not built yet: the
// resident packs. Each is weak; the real definition replaces it at link
// time and deletes its line here.
#include "mods/mod_packages.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

#define KV_WEAK __attribute__((weak))

// No resident packs and no resident-pack events.
namespace {
int copy_report(char *buffer, uint32_t size, const char *text) {
    const size_t n = __builtin_strlen(text) + 1;
    if (!buffer || n > size) return 0;
    __builtin_memcpy(buffer, text, n);
    return 1;
}
}  // namespace
KV_WEAK int psx_resident_status_json(char *buffer, uint32_t size) { return copy_report(buffer, size, "[]"); }
KV_WEAK int psx_resident_events_json(char *buffer, uint32_t size, uint64_t, uint64_t, uint32_t) {
    return copy_report(buffer, size, "{\"total\":0,\"capacity\":8192,\"entries\":[]}");
}
