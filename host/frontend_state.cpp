/*
 * Defines the presenter flags and frame counter, which start cleared.
 */
#include "host/frontend_state.h"

bool g_gl_active = false;
bool g_vk_active = false;

uint64_t s_frame_count = 0;

uint64_t host_frame_count() { return s_frame_count; }
