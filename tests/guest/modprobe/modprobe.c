/* modprobe: what a mod plan changed in a booted program.
 *
 * Prints "modprobe: text <t>" with a text of its data, then
 * "modprobe: word <hex>" for g_probe_word as it finds it, puts the word
 * back to its stock value 11111111 (printing it again when that changed
 * it), and then prints the word again every time something else changes
 * it, forever. */

#include <stdint.h>

void bios_putchar(int c);

volatile uint32_t g_probe_word = 0x11111111u;
char g_probe_text[] = "stock"; /* not const: read from memory, never folded */

static void put_str(const char *s)
{
    while (*s)
        bios_putchar(*s++);
}

static void put_word(uint32_t v)
{
    static const char hex[] = "0123456789ABCDEF";
    put_str("modprobe: word ");
    for (int i = 7; i >= 0; --i)
        bios_putchar(hex[(v >> (i * 4)) & 15]);
    bios_putchar('\n');
}

int main(void)
{
    put_str("modprobe: text ");
    put_str(g_probe_text);
    bios_putchar('\n');
    uint32_t seen = g_probe_word;
    put_word(seen);
    if (seen != 0x11111111u) {
        g_probe_word = 0x11111111u;
        seen = 0x11111111u;
        put_word(seen);
    }
    for (;;) {
        const uint32_t now = g_probe_word;
        if (now != seen) {
            seen = now;
            put_word(now);
        }
    }
    return 0;
}
