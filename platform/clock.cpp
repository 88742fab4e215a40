#include "platform/clock.h"

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace {

// The kernel may delay a timer wake-up by the thread's timer slack (50 us by
// default) to batch wake-ups. Frame pacing wants the exact time, so a
// sleeping thread asks for the smallest slack once.
thread_local bool t_slack_set = false;

void tighten_timer_slack() {
    if (!t_slack_set) {
        t_slack_set = true;
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
}

timespec to_timespec(uint64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000ull);
    ts.tv_nsec = static_cast<long>(ns % 1000000000ull);
    return ts;
}

}  // namespace

uint64_t platform_clock_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void platform_sleep_until_ns(uint64_t deadline_ns) {
    tighten_timer_slack();
    timespec ts = to_timespec(deadline_ns);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void platform_sleep_ns(uint64_t ns) {
    if (ns == 0) return;
    uint64_t now = platform_clock_ns();
    // Saturate instead of wrapping for absurd durations.
    uint64_t deadline = (ns > UINT64_MAX - now) ? UINT64_MAX : now + ns;
    platform_sleep_until_ns(deadline);
}
