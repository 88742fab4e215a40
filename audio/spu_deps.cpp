// Weak stand-ins for the neighbour services of spu_deps.h.
#include "audio/spu_deps.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void audio_trace_event(uint16_t, int32_t, int32_t) {}
KV_WEAK void audio_trace_pcm(uint32_t, const int16_t*, int32_t) {}
