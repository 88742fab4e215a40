/* The serial port's pad registers and the byte exchange the pad guests
 * share: one byte out and its answer back, the pad's acknowledge after it,
 * both polled with a bound, and the BIOS putchar they print with. */
#pragma once

#include <stdint.h>

void bios_putchar(int c);

#define JOY_DATA (*(volatile uint8_t *)0x1F801040)
#define JOY_STAT (*(volatile uint16_t *)0x1F801044)
#define JOY_MODE (*(volatile uint16_t *)0x1F801048)
#define JOY_CTRL (*(volatile uint16_t *)0x1F80104A)
#define JOY_BAUD (*(volatile uint16_t *)0x1F80104E)

static inline void put_str(const char *s)
{
    while (*s)
        bios_putchar(*s++);
}

/* One byte out, its answer back; -1 when none arrives. */
static inline int exchange(uint8_t out)
{
    JOY_DATA = out;
    for (int n = 0; n < 20000; ++n)
        if (JOY_STAT & 2)
            return JOY_DATA;
    return -1;
}

/* The pad's acknowledge after a byte; 0 when it never came. */
static inline int wait_ack(void)
{
    for (int n = 0; n < 20000; ++n)
        if (JOY_STAT & 0x80) {
            JOY_CTRL = JOY_CTRL | 0x10;
            return 1;
        }
    return 0;
}
