/* padcfg: a pad transcript over the serial port.
 *
 * Selects the pad on port 1 and sends four commands byte by byte, polling
 * the status register for each answer byte: a poll (42h), configuration
 * mode on (43h 01), configuration mode off (43h 00) and a model query
 * (45h), which a pad answers only inside configuration mode. Each exchange
 * prints one line "padcfg: <command> <answer bytes in hex>", a byte that
 * never came as "--" (the pad stopped answering). */

#include "pad_sio.h"

static void put_hex2(unsigned v)
{
    static const char hex[] = "0123456789ABCDEF";
    bios_putchar(hex[(v >> 4) & 15]);
    bios_putchar(hex[v & 15]);
}

static void transfer(const char *name, const uint8_t *cmd, int len)
{
    JOY_CTRL = 0x1003; /* port 1 selected, TX on, ACK interrupt on */
    for (volatile int d = 0; d < 200; ++d)
        ;
    put_str("padcfg: ");
    put_str(name);
    int going = 1;
    for (int i = 0; i < len; ++i) {
        bios_putchar(' ');
        const int b = going ? exchange(cmd[i]) : -1;
        if (b < 0) {
            put_str("--");
            going = 0;
            continue;
        }
        put_hex2((unsigned)b);
        if (i + 1 < len && !wait_ack())
            going = 0;
    }
    bios_putchar('\n');
    JOY_CTRL = 0;
    for (volatile int d = 0; d < 2000; ++d)
        ;
}

int main(void)
{
    static const uint8_t poll[] = {0x01, 0x42, 0, 0, 0};
    static const uint8_t enter[] = {0x01, 0x43, 0, 1, 0, 0, 0, 0, 0};
    static const uint8_t leave[] = {0x01, 0x43, 0, 0, 0, 0, 0, 0, 0};
    static const uint8_t model[] = {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0};
    JOY_MODE = 0x000D;
    JOY_BAUD = 0x0088;
    JOY_CTRL = 0x0040; /* reset */
    transfer("poll", poll, sizeof poll);
    transfer("enter", enter, sizeof enter);
    transfer("leave", leave, sizeof leave);
    transfer("model", model, sizeof model);
    put_str("padcfg: done\n");
    return 0;
}
