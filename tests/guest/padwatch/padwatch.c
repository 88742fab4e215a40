/* padwatch: the pad on port 1 as the game sees it, every change of it.
 *
 * Polls the pad (01h 42h) over the serial port's registers as fast as it
 * can and prints "padwatch: ready" after the first answer, then
 * "padwatch: XXXX" (the active-low button word in hex, select in bit 0,
 * start in bit 3) each time the word differs from the last one printed.
 * A poll that gets no full answer is skipped. Never returns. */

#include <stdint.h>

void bios_putchar(int c);

#define JOY_DATA (*(volatile uint8_t *)0x1F801040)
#define JOY_STAT (*(volatile uint16_t *)0x1F801044)
#define JOY_MODE (*(volatile uint16_t *)0x1F801048)
#define JOY_CTRL (*(volatile uint16_t *)0x1F80104A)
#define JOY_BAUD (*(volatile uint16_t *)0x1F80104E)

static void put_str(const char *s)
{
    while (*s)
        bios_putchar(*s++);
}

static void put_hex4(unsigned v)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4)
        bios_putchar(hex[(v >> shift) & 15]);
}

static int exchange(uint8_t out)
{
    JOY_DATA = out;
    for (int n = 0; n < 20000; ++n)
        if (JOY_STAT & 2)
            return JOY_DATA;
    return -1;
}

static int wait_ack(void)
{
    for (int n = 0; n < 20000; ++n)
        if (JOY_STAT & 0x80) {
            JOY_CTRL = JOY_CTRL | 0x10;
            return 1;
        }
    return 0;
}

/* The button word of one poll, or -1 when the pad did not answer in full. */
static int poll_buttons(void)
{
    static const uint8_t cmd[5] = {0x01, 0x42, 0, 0, 0};
    int got[5];
    JOY_CTRL = 0x1003;
    for (volatile int d = 0; d < 200; ++d)
        ;
    int ok = 1;
    for (int i = 0; i < 5 && ok; ++i) {
        got[i] = exchange(cmd[i]);
        if (got[i] < 0 || (i + 1 < 5 && !wait_ack()))
            ok = 0;
    }
    JOY_CTRL = 0;
    for (volatile int d = 0; d < 200; ++d)
        ;
    return ok ? (got[3] | (got[4] << 8)) : -1;
}

int main(void)
{
    JOY_MODE = 0x000D;
    JOY_BAUD = 0x0088;
    JOY_CTRL = 0x0040;
    int last = -1;
    while (last < 0)
        last = poll_buttons();
    put_str("padwatch: ready\n");
    put_str("padwatch: ");
    put_hex4((unsigned)last);
    bios_putchar('\n');
    for (;;) {
        /* Plain register work between polls: cheap for the runtime to run,
         * so that a frame of the guest leaves the host time to spare. */
        for (unsigned spin = 0; spin < 4000; ++spin)
            __asm__ volatile("" ::: "memory");
        const int b = poll_buttons();
        if (b < 0 || b == last)
            continue;
        last = b;
        put_str("padwatch: ");
        put_hex4((unsigned)b);
        bios_putchar('\n');
    }
}
