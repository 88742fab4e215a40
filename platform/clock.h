// Monotonic clock and precise sleeping.
#pragma once

#include <cstdint>

// Nanoseconds on a monotonic clock with an arbitrary origin (never jumps
// with wall-clock changes). Ticks per second: 1,000,000,000.
uint64_t platform_clock_ns();

// Sleeps for `ns` nanoseconds; resumes after interruption by signals until
// the full time has passed. 0 returns at once.
void platform_sleep_ns(uint64_t ns);

// Sleeps until platform_clock_ns() has reached `deadline_ns` (returns at once
// when it already has). Used for frame pacing: sleeping to an absolute time
// does not accumulate drift the way repeated relative sleeps do.
void platform_sleep_until_ns(uint64_t deadline_ns);
