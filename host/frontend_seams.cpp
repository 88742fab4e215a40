// Inert stand-ins for frontend modules not built yet (input, audio stream,
// on-screen display, diagnostics, probes): each answers as the system does
// with that service absent or idle. Weak: the real definition replaces it.
#include "host/audio_stream.h"
#include "host/dynres.h"
#include "host/frame_diag.h"
#include "host/host_input.h"
#include "host/osd.h"
#include "host/post_load_probe.h"

#define KV_WEAK __attribute__((weak))

// No host input: no events (the run goes on), pads released, no hotkeys.
KV_WEAK bool drain_host_events() { return true; }
KV_WEAK void sample_pad_into_sio() {}
KV_WEAK void env_pad_hold_apply() {}
KV_WEAK void mod_controller_source_begin_frame() {}
KV_WEAK void psx_keybinds_host_keys(const uint8_t *, int *) {}
KV_WEAK int hotkey_shortcut_down(int, int) { return 0; }
KV_WEAK int host_keymap_down(int, const int *, uint32_t) { return 0; }
KV_WEAK void fast_forward_toggle_flip() {}

// No audio device.
KV_WEAK void sdl_audio_update(int, int) {}

// No on-screen display.
KV_WEAK void host_osd_push(const char *, int) {}
KV_WEAK void host_osd_draw_sdl(SDL_Renderer *) {}
KV_WEAK int host_osd_needs_present() { return 0; }
KV_WEAK int host_osd_image(uint32_t **pixels, int *w, int *h) {
    if (pixels) *pixels = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return 0;
}
KV_WEAK int host_osd_volume_image(uint32_t **pixels, int *w, int *h) {
    if (pixels) *pixels = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return 0;
}
KV_WEAK int host_osd_present_done() { return 0; }

// Present ring, probe and dynamic resolution idle.
KV_WEAK void present_ring_commit(int, uint32_t, uint32_t, uint32_t) {}
KV_WEAK void present_ring_mark_fallback(uint32_t) {}
KV_WEAK void post_load_probe_on_vblank(int, int) {}
KV_WEAK void dynres_tick() {}
