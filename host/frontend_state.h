// State of the host frontend that other modules read: which presenter is
// active, whether the run has a window, and the host frame counter.
#pragma once

#include <cstdint>

// g_headless (no window: the present stage and host input are skipped)
// comes with the start-up options.
#include "host/startup_options.h"
// The OpenGL or Vulkan renderer presents; both clear means the software
// SDL present.
extern bool g_gl_active;
extern bool g_vk_active;

// Host frame counter, incremented once at the start of every VBlank; read
// across the program as the current frame number.
extern uint64_t s_frame_count;
uint64_t host_frame_count();
