// Audio trace (flight recorder of the sound path): one event, and n
// interleaved stereo frames accounted on a tap (0 SPU out, 1 CD in, 3 dry
// voices).
#pragma once

#include <cstdint>

void audio_trace_event(uint16_t type, int32_t value, int32_t extra);
void audio_trace_pcm(uint32_t tap, const int16_t* frames, int32_t n);
