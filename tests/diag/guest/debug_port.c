/* debug_port: prints a ready line, then watches one RAM byte and prints its
 * new value each time a debugger changes it, spinning in between. */
#include <stdint.h>

void bios_putchar(int c);

/* A byte in RAM that neither the program nor its stack uses. */
#define FLAG (*(volatile uint8_t *)0x80180000)

volatile uint32_t g_spins;

static void put_text(const char *p)
{
    while (*p)
        bios_putchar(*p++);
}

int main(void)
{
    static const char hex[] = "0123456789abcdef";
    uint8_t seen = FLAG;
    put_text("debug_port: ready\n");
    for (;;) {
        const uint8_t now = FLAG;
        if (now != seen) {
            seen = now;
            put_text("flag=");
            bios_putchar(hex[now >> 4]);
            bios_putchar(hex[now & 15]);
            bios_putchar('\n');
        }
        ++g_spins;
    }
    return 0;
}
