// Inert stand-ins for frontend modules not built yet (input, audio stream,
// on-screen display, diagnostics, probes): each answers as the system does
// with that service absent or idle. Weak: the real definition replaces it.
#include "host/audio_stream.h"
#include "host/frame_diag.h"
#include "host/frame_present.h"
#include "host/osd.h"

#define KV_WEAK __attribute__((weak))

// Netplay never holds a frame in this build.
KV_WEAK void netplay_hold_last_present_tick() {}
