#include "render/frame_pacer.h"

#include "platform/clock.h"

namespace {

uint64_t host_counter() { return platform_clock_ns(); }
uint64_t host_frequency() { return 1000000000ull; }

const FramePacerClock k_host_clock = {host_counter, host_frequency, psx_host_sleep_ms};
const FramePacerClock *s_clock = &k_host_clock;

}  // namespace

int64_t psx_host_mono_ms()
{
    // Straight from the nanosecond clock: no counter x 1000 product that
    // could wrap after months of uptime.
    return (int64_t)(platform_clock_ns() / 1000000ull);
}

void psx_host_sleep_micros(uint32_t micros)
{
    if (micros == 0)
        return;
    platform_sleep_ns((uint64_t)micros * 1000ull);
}

void psx_host_sleep_ms(uint32_t ms)
{
    if (ms == 0)
        return;
    if (ms > 1000000u)
        ms = 1000000u;
    platform_sleep_ns((uint64_t)ms * 1000000ull);
}

void frame_pacer_set_clock(const FramePacerClock *clock) { s_clock = clock ? clock : &k_host_clock; }

uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t freq, uint64_t cap)
{
    if (now >= deadline || freq == 0)
        return 0;
    uint64_t r = deadline - now;
    if (r > cap)
        r = cap;
    const uint64_t ms = r * 1000ull / freq;
    return ms > 1 ? (uint32_t)(ms - 1) : 0;
}

void frame_pacer_wait(FramePacer *p, double period_ms)
{
    const uint64_t freq = s_clock->frequency();
    const uint64_t period = (uint64_t)(period_ms / 1000.0 * (double)freq);
    uint64_t now = s_clock->counter();
    const uint64_t d = p->next_deadline;

    // Unset, or twelve or more periods behind: re-arm from now.
    if (d == 0 || now >= d + 12 * period) {
        p->next_deadline = now + period;
        return;
    }
    // Behind by less: keep the phase; the next frames run back to back.
    if (now >= d) {
        p->next_deadline = d + period;
        return;
    }
    if (freq != 0) {
        while (now < d) {
            const uint64_t r = (d - now) < period ? (d - now) : period;
            const uint64_t ms = r * 1000ull / freq;
            if (ms < 2)
                break;
            s_clock->sleep_ms((uint32_t)(ms - 1));
            now = s_clock->counter();
        }
    }
    while (s_clock->counter() < d) {
    }
    p->next_deadline = d + period;
}
