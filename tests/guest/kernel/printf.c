/* The kernel's printf (A0 3Fh) over a table of formats and arguments; each
 * result is printed between "pf[" and "]" on a line of its own, in order
 * (the test holds the expected texts). */
#include "calls.h"

#define ROW(...)                   \
    do {                           \
        bios_printf("pf[");        \
        bios_printf(__VA_ARGS__);  \
        bios_printf("]\n");        \
    } while (0)

int main(void)
{
    static const char word[] = "kernel";
    bios_printf("kprintf: start\n");
    ROW("%d|%i|%u", -42, 17, 4000000000u);
    ROW("%x|%X|%o|%p", 0xBEEFu, 0xBEEFu, 8u, 0x1234u);
    ROW("%#x|%#X|%#o|%#x", 255u, 255u, 8u, 0u);
    ROW("%5d|%-5d|%05d", 42, 42, 42);
    ROW("%+d|% d|%+d|% d", 7, 7, -7, -7);
    ROW("%.3d|%8.3d|%-8.3d|", 5, 5, 5);
    ROW("%08X|%-8x|%#010x", 0xABCu, 0xABCu, 0xABCu);
    ROW("%c%c%c|%3c|%-3c|", 'a', 'b', 'c', 'x', 'y');
    ROW("%s|%.2s|%6s|%-6s|", word, word, "ab", "ab");
    ROW("%*d|%-*d|%.*d", 6, 42, 6, 42, 4, 42);
    ROW("%*d|%.*d", -6, 42, -1, 42);
    ROW("100%%|%%d");
    ROW("%hd|%hx|%ld|%lx", 0x1FFFFu, 0x18000u, -1, 0xDEADBEEFu);
    ROW("%.0d|%.0x|%#.0o", 0, 0u, 0u);
    ROW("%x|%#x|%o|%#o", 0u, 0u, 0u, 0u);
    ROW("%-+6d|%+06d|% 06d", 12, 12, 12);
    ROW("%u|%d", 0x80000000u, 0x80000000u);
    ROW("%.5s|%.0s|%s", word, word, (const char *)0);
    ROW("%-4s|%4d|%-4u|%4x", "", -1, 0u, 0xFu);
    ROW("[%2-d.%d]", 5, 21);
    int n = 0;
    const int len = bios_printf("count%n\n", &n);
    bios_printf("kprintf: n %d len %d\n", n, len);
    bios_printf("kprintf: done\n");
    idle_forever();
    return 0;
}
