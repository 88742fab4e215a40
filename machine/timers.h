// Root counters 0..2 (ports 0x1F801100..0x1F80112F), stepped arithmetically
// by the device scheduler.
#pragma once

#include <cstdint>

// Offers the counters to three kinds of caller: port accesses, the scheduler that steps them, and
// snapshot or debug code that reads them without side effects.
extern uint64_t g_timer_irq_fired[3];

void timers_init();
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
void timers_advance(uint32_t n);
// Returns 0xFFFFFFFF when no selected counter has an interrupt within 32-bit range.
uint32_t timers_cycles_to_irq(uint32_t mask);
void timers_get_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t fracs[3]);
void timers_set_snapshot(const uint16_t counts[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t fracs[3]);
void timers_get_debug(uint32_t i, uint32_t *count, uint32_t *target, uint32_t *mode, uint64_t *fired);
