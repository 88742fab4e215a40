// Inert stand-ins while rewind and the self-check are not built: nothing
// is polled, captured or presented. Each is weak; the real
// definition replaces it at link time and deletes its line here.
#include "state/rewind.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void psx_rewind_poll(CPUState *, uint32_t) {}
KV_WEAK void psx_selfcheck_poll(CPUState *, uint32_t) {}
KV_WEAK int psx_selfcheck_enabled() { return 0; }

KV_WEAK void psx_rewind_set_enabled(int) {}
KV_WEAK void psx_rewind_set_depth(int) {}
KV_WEAK void psx_rewind_set_interval(int) {}
KV_WEAK void psx_rewind_configure(uint32_t, uint32_t) {}
KV_WEAK void psx_rewind_shutdown() {}
KV_WEAK void psx_selfcheck_init(CPUState *, uint32_t, uint32_t) {}
KV_WEAK int psx_rewind_needs_present() { return 0; }
KV_WEAK int psx_rewind_overlay_image(uint32_t **pixels, int *w, int *h)
{
    if (pixels) *pixels = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return 0;
}
KV_WEAK float psx_rewind_slide() { return 0.0f; }
KV_WEAK void psx_rewind_toggle() {}
KV_WEAK int psx_rewind_is_open() { return 0; }
KV_WEAK int psx_rewind_title_blocked() { return 0; }
KV_WEAK int psx_rewind_set_title_blocked(int) { return 0; }
KV_WEAK int psx_selfcheck_mash_override(uint16_t *) { return 0; }
KV_WEAK void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
KV_WEAK int psx_selfcheck_input_locked() { return 0; }
KV_WEAK int psx_selfcheck_resim_active() { return 0; }
KV_WEAK int psx_selfcheck_replay_input() { return 0; }

KV_WEAK void psx_rewind_nav_held(bool, bool, bool, bool, uint32_t) {}
KV_WEAK void psx_rewind_present_tick(uint32_t) {}
