/*
 * Prints start-up marks to stderr when either switch is on, measuring each from the first mark
 * printed, with a mutex guarding that shared start time.
 */
#include "launcher/launcher_boot_timing.h"

#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/env.h"

namespace {
int s_psx_switch = -1;
int s_lng_switch = -1;
std::mutex s_mutex;
bool s_started = false;
double s_first_ms = 0.0;
} // namespace

void launcher_boot_timing_mark(const char *name)
{
    if (!env_flag("PSX_LAUNCHER_BOOT_TIMING", &s_psx_switch) && !env_flag("LNG_BOOT_TIMING", &s_lng_switch))
        return;
    // Read before locking, so waiting for the mutex adds nothing; 2500000 ns gives 2.5.
    const double now = (double)platform_clock_ns() / 1e6;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_started) {
        s_started = true;
        s_first_ms = now;
    }
    std::fprintf(stderr, "[boot-timing] %s +%.3f ms\n", name ? name : "?", now - s_first_ms);
    std::fflush(stderr);
}
