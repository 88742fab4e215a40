// Inert stand-ins while the audio trace is not built: nothing is recorded.
// Each is weak; the real definition replaces it at link time and deletes its
// line here.
#include "audio/audio_trace.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void audio_trace_event(uint16_t, int32_t, int32_t) {}
KV_WEAK void audio_trace_pcm(uint32_t, const int16_t*, int32_t) {}
