// Root counters, emulated arithmetically: the scheduler advances them by
// whole cycle counts and asks how far away their next interrupt is.
#include "machine/timers.h"

#include "machine/interrupts.h"
#include "machine/psx_video_timing.h"

namespace {
// Models three 16-bit counters that advance when timers_advance is handed a number of system
// cycles. A divided clock source turns those cycles into ticks and leaves the remainder in
// timer_frac. timer_step then adds the ticks at once or, when a target or wrap is reached, passes
// them to a walk that goes from event to event and calls timer_fire. timers_cycles_to_irq solves
// the same arithmetic the other way round, from a future event back to cycles. A mode write
// restarts its counter, so a count written before it is lost, while the target stays.
struct RootCounter {
    uint16_t count;
    uint32_t mode;
    uint16_t target;
    uint32_t toggle;
};
}  // namespace

enum : uint32_t {
    TM_RESET_AT_TARGET = 0x008,
    TM_IRQ_TARGET = 0x010,
    TM_IRQ_WRAP = 0x020,
    TM_REPEAT = 0x040,
    TM_TOGGLE = 0x080,
    // Counters 0 and 1 look at this bit alone to choose their divided clock; counter 2 looks at
    // TM_CLOCK_SRC1 instead.
    TM_CLOCK_SRC0 = 0x100,
    TM_CLOCK_SRC1 = 0x200,
    // Inverted sense: the bit is set while no request is active, and timer_fire clears it to
    // signal one.
    TM_NO_REQUEST = 0x400,
    TM_REACHED_TARGET = 0x800,
    TM_REACHED_WRAP = 0x1000,
};

static RootCounter timers[3];
// System cycles already counted toward the next tick of a divided clock. Without this carry, many
// short advances would lose time.
static uint32_t timer_frac[3];
static const int timer_irq[3] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};
// Counts calls of timer_fire, including toggle-mode events that raise no interrupt; timers_init
// leaves the totals alone.
uint64_t g_timer_irq_fired[3] = {0, 0, 0};

void timers_init() {
    for (int i = 0; i < 3; ++i) {
        timers[i] = RootCounter{};
        timer_frac[i] = 0;
    }
}

uint32_t timers_read(uint32_t addr) {
    if (addr < 0x1F801100u || addr > 0x1F80112Fu) return 0;
    const uint32_t i = (addr - 0x1F801100u) >> 4;
    switch (addr & 0xFu) {
    case 0:
        return timers[i].count;
    case 4: {
        const uint32_t m = timers[i].mode;
        // Reading the mode consumes both reached flags, so the caller gets the copy taken before.
        // Use timers_get_debug or timers_get_snapshot to look without side effects.
        timers[i].mode &= ~(TM_REACHED_TARGET | TM_REACHED_WRAP);
        return m;
    }
    case 8:
        return timers[i].target;
    default:
        return 0;
    }
}

void timers_write(uint32_t addr, uint32_t value) {
    if (addr < 0x1F801100u || addr > 0x1F80112Fu) return;
    const uint32_t i = (addr - 0x1F801100u) >> 4;
    switch (addr & 0xFu) {
    case 0:
        timers[i].count = static_cast<uint16_t>(value);
        break;
    case 4:
        // Only the low ten bits are writable. The reached flags drop to 0, and the interrupt
        // enables that a one-shot event had cleared can be set again here.
        timers[i].mode = (value & 0x3FFu) | TM_NO_REQUEST;
        timers[i].count = 0;
        timers[i].toggle = 0;
        timer_frac[i] = 0;
        break;
    case 8:
        timers[i].target = static_cast<uint16_t>(value);
        break;
    default:
        break;
    }
}

static void timer_fire(uint32_t i) {
    RootCounter &t = timers[i];
    ++g_timer_irq_fired[i];
    if (t.mode & TM_TOGGLE) {
        const uint32_t was = t.toggle;
        t.toggle ^= 1u;
        // Toggle mode raises on every second event: the first after a mode write finds toggle at 0
        // and raises, the next only sets the bit back.
        if (was) {
            t.mode |= TM_NO_REQUEST;
        } else {
            t.mode &= ~TM_NO_REQUEST;
            psx_irq_raise(timer_irq[i], static_cast<int>(i));
        }
    } else {
        // Pulse: the request goes active for an instant.
        t.mode &= ~TM_NO_REQUEST;
        psx_irq_raise(timer_irq[i], static_cast<int>(i));
        t.mode |= TM_NO_REQUEST;
    }
    // One-shot mode drops both enables after its first event, so later matches stay silent and
    // timers_cycles_to_irq skips the counter until the mode is set again.
    if (!(t.mode & TM_REPEAT)) t.mode &= ~(TM_IRQ_TARGET | TM_IRQ_WRAP);
}

static inline uint32_t ticks_to_target(const RootCounter &t) {
    // A count already on the target needs a full lap of 0x10000 ticks, not 0, which also keeps the
    // walk in timer_step_full moving. From 0xFFF0 to a target of 0x0010 the mask gives 0x20.
    return t.count == t.target ? 0x10000u : ((static_cast<uint32_t>(t.target) - t.count) & 0xFFFFu);
}

static void timer_step_full(uint32_t i, uint64_t k) {
    RootCounter &t = timers[i];
    while (k > 0) {
        const uint32_t c = t.count;
        const uint32_t g = ticks_to_target(t);
        const uint32_t f = 0x10000u - c;
        // Free-running below a resetting target with no target interrupt:
        // the count cycles through 0..target-1 and never wraps.
        if ((t.mode & TM_RESET_AT_TARGET) && !(t.mode & TM_IRQ_TARGET) && t.target != 0 && c < t.target &&
            k >= g) {
            t.mode |= TM_REACHED_TARGET;
            // With target 100, count 90 and k 250, 10 ticks reach the target and the other 240
            // leave 240 % 100 = 40.
            t.count = static_cast<uint16_t>((k - g) % t.target);
            return;
        }
        // Go no further than the nearest event, so that flags and interrupts happen in order even
        // when k spans several of them.
        uint64_t s = k;
        if (g < s) s = g;
        if (f < s) s = f;
        t.count = static_cast<uint16_t>((c + s) & 0xFFFFu);
        k -= s;
        if (s == g) {
            t.mode |= TM_REACHED_TARGET;
            if (t.mode & TM_IRQ_TARGET) timer_fire(i);
            if (t.mode & TM_RESET_AT_TARGET) t.count = 0;
        }
        // Tests the sum and not t.count, which has been truncated and may have been reset. A
        // target of 0 is met exactly at the wrap, so both blocks run in that step.
        if (c + s > 0xFFFFu) {
            t.mode |= TM_REACHED_WRAP;
            if (t.mode & TM_IRQ_WRAP) timer_fire(i);
        }
    }
}

// k ticks of counter i. Short of the target and of the wrap (the common
// case) the count just moves on; the full walk does the same there.
static inline void timer_step(uint32_t i, uint64_t k) {
    RootCounter &t = timers[i];
    // Both comparisons are strict because landing exactly on the target or on 0x10000 has to set
    // flags.
    if (__builtin_expect(k < ticks_to_target(t) && k < 0x10000u - t.count, 1)) {
        t.count = static_cast<uint16_t>(t.count + k);
        return;
    }
    timer_step_full(i, k);
}

void timers_advance(uint32_t n) {
    if (n == 0) return;
    // Counter 0: dot clock (system clock / 5) or system clock.
    if (timers[0].mode & TM_CLOCK_SRC0) {
        // With 3 cycles carried over and n = 9, t is 12: two ticks are stepped and 2 cycles stay
        // for the next call.
        const uint64_t t = static_cast<uint64_t>(n) + timer_frac[0];
        timer_frac[0] = static_cast<uint32_t>(t % 5);
        if (t >= 5) timer_step(0, t / 5);
    } else {
        timer_step(0, n);
    }
    // Counter 1: HBLANK or system clock.
    if (timers[1].mode & TM_CLOCK_SRC0) {
        // The fallback of 1 keeps the division defined while no line length is set.
        const uint32_t p = g_psx_hblank_cycles ? g_psx_hblank_cycles : 1u;
        const uint64_t t = static_cast<uint64_t>(n) + timer_frac[1];
        timer_frac[1] = static_cast<uint32_t>(t % p);
        if (t >= p) timer_step(1, t / p);
    } else {
        timer_step(1, n);
    }
    // Counter 2: system clock / 8 or system clock.
    if (timers[2].mode & TM_CLOCK_SRC1) {
        const uint64_t t = static_cast<uint64_t>(n) + timer_frac[2];
        timer_frac[2] = static_cast<uint32_t>(t & 7u);
        if (t > 7) timer_step(2, t >> 3);
    } else {
        timer_step(2, n);
    }
}

uint32_t timers_cycles_to_irq(uint32_t mask) {
    uint32_t result = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < 3; ++i) {
        const RootCounter &t = timers[i];
        // Mask bits 4 to 6 select counters 0 to 2.
        if (!(mask & (0x10u << i)) || !(t.mode & (TM_IRQ_TARGET | TM_IRQ_WRAP))) continue;
        const uint64_t to_wrap = 0x10000u - t.count;
        uint64_t ticks;
        if (t.mode & TM_IRQ_TARGET) {
            ticks = ticks_to_target(t);
            if ((t.mode & TM_IRQ_WRAP) && to_wrap <= ticks) ticks = to_wrap;
        } else {
            ticks = to_wrap;
        }
        uint64_t mult = 1;
        if (i == 0 && (t.mode & TM_CLOCK_SRC0)) mult = 5;
        if (i == 1 && (t.mode & TM_CLOCK_SRC0)) mult = g_psx_hblank_cycles;
        if (i == 2 && (t.mode & TM_CLOCK_SRC1)) mult = 8;
        uint64_t cycles = ticks * mult;
        // Cycles already carried shorten the wait: counter 2 on its divided clock, 10 ticks from
        // the target with 3 carried, gives 10 * 8 - 3 = 77.
        cycles = cycles > timer_frac[i] ? cycles - timer_frac[i] : 0;
        if (cycles > 0xFFFFFFFFull) continue;
        if (cycles < result) result = static_cast<uint32_t>(cycles);
    }
    return result;
}

void timers_get_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t fracs[3]) {
    for (int i = 0; i < 3; ++i) {
        if (counts) counts[i] = timers[i].count;
        if (modes) modes[i] = timers[i].mode;
        if (targets) targets[i] = timers[i].target;
        if (toggles) toggles[i] = timers[i].toggle;
        if (fracs) fracs[i] = timer_frac[i];
    }
}

void timers_set_snapshot(const uint16_t counts[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t fracs[3]) {
    // Fields are stored directly because going through timers_write would zero the count with the
    // mode. A null array leaves its field unchanged.
    for (int i = 0; i < 3; ++i) {
        if (counts) timers[i].count = counts[i];
        if (modes) timers[i].mode = modes[i];
        if (targets) timers[i].target = targets[i];
        if (toggles) timers[i].toggle = toggles[i] & 1u;
        if (fracs) timer_frac[i] = fracs[i];
    }
}

void timers_get_debug(uint32_t i, uint32_t *count, uint32_t *target, uint32_t *mode, uint64_t *fired) {
    if (i > 2) return;
    if (count) *count = timers[i].count;
    if (target) *target = timers[i].target;
    if (mode) *mode = timers[i].mode;
    if (fired) *fired = g_timer_irq_fired[i];
}
