/*
 * Inert timers: reads return 0, writes are dropped, the interrupt distance stays maximal.
 */
#include "core/timers.h"

uint64_t g_timer_irq_fired[3] = {0, 0, 0};

void timers_init() {}
uint32_t timers_read(uint32_t) { return 0; }
void timers_write(uint32_t, uint32_t) {}
void timers_advance(uint32_t) {}
uint32_t timers_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
