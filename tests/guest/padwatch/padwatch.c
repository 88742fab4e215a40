/* padwatch: the pad on port 1 as the game sees it, every change of it.
 *
 * Polls the pad (01h 42h) over the serial port's registers as fast as it
 * can and prints "padwatch: ready" after the first answer, then
 * "padwatch: XXXX" (the active-low button word in hex, select in bit 0,
 * start in bit 3) each time the word differs from the last one printed.
 * A poll that gets no full answer is skipped. Never returns. */

#include "../padcfg/pad_sio.h"

static void put_hex4(unsigned v)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4)
        bios_putchar(hex[(v >> shift) & 15]);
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
