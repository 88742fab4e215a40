// Inert stand-ins while overlay capture and background compilation are not
// built: nothing is captured or compiled. Each is weak; the
// real definition replaces it at link time and deletes its line here.
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/dynlib.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK int autocompile_toolchain_available() { return 0; }
KV_WEAK void overlay_capture_before_dma(uint32_t, uint32_t) {}
KV_WEAK void overlay_capture_on_dma(uint32_t, uint32_t, const void *) {}

// Nothing compiles or captures in the background.
KV_WEAK void autocompile_shutdown() {}
KV_WEAK void overlay_autocapture_shutdown() {}
KV_WEAK void overlay_capture_wait_pending() {}
KV_WEAK void overlay_capture_write_json() {}

KV_WEAK void overlay_autocapture_tick() {}
KV_WEAK void overlay_autocapture_get_status(int *enabled, uint32_t *triggers, uint64_t *last_delta)
{
    if (enabled)
        *enabled = 0;
    if (triggers)
        *triggers = 0;
    if (last_delta)
        *last_delta = 0;
}
KV_WEAK uint32_t overlay_capture_count() { return 0; }
KV_WEAK int autocompile_busy() { return 0; }
KV_WEAK int autocompile_configured() { return 0; }
KV_WEAK int autocompile_request() { return 0; }
KV_WEAK void autocompile_poll_main() {}
