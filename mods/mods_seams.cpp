// Inert stand-ins while the mod runtime is not built: no mods run, no hooks
// fire, and the disc is the stock disc (no added extents, CD audio layout or
// sector patches). Each is weak; the real definition replaces it at link
// time and deletes its line here.
#include "mods/mod_packages.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK int psx_mod_dispatch_guest_function(CPUState *, uint32_t) { return 0; }
KV_WEAK void mod_runtime_on_dispatch(uint32_t) {}
KV_WEAK void mod_runtime_on_vblank() {}

KV_WEAK int g_psx_mod_instruction_hooks = 0;
KV_WEAK void psx_mod_instruction(CPUState *, uint32_t, uint32_t) {}
KV_WEAK int g_psx_mod_function_entry_hooks = 0;
KV_WEAK int psx_mod_function_entry(CPUState *, uint32_t) { return 0; }
KV_WEAK int psx_mod_function_entry_active() { return 0; }
KV_WEAK void mod_runtime_function_entry_context_save(ModFunctionEntryContext *out) { *out = ModFunctionEntryContext{}; }
KV_WEAK void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext *) {}

KV_WEAK uint32_t mod_runtime_disc_extent_start() { return 0; }
KV_WEAK uint32_t mod_runtime_disc_sector_count(uint32_t stock_count) { return stock_count; }
KV_WEAK int mod_runtime_read_disc_extent(uint32_t, int, char *, uint32_t) { return 0; }
KV_WEAK int mod_runtime_patch_disc_sector(int, int, char *, int) { return 0; }
KV_WEAK int mod_runtime_cdda_track_count() { return 0; }
KV_WEAK uint32_t mod_runtime_cdda_track_start(int) { return 0; }
KV_WEAK int mod_runtime_read_cdda_sector(uint32_t, char *, uint32_t, int *) { return 0; }

// No plug-in hooks to clear.
namespace KorvantelV4 {
KV_WEAK void clear_function_entry_hooks() {}
} // namespace KorvantelV4
KV_WEAK void mod_runtime_activate_plugins() {}
KV_WEAK void mod_runtime_enable_disc_patches() {}
KV_WEAK void mod_runtime_on_savestate_loaded() {}
KV_WEAK int psx_mod_internal_resolution_request() { return 0; }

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
