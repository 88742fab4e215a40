/* segmiss: calls the BIOS's putchar three times through the kernel
 * segment instead of the physical address its table gives, prints
 * "segmiss: <address called> <table address>" and a ready line, then
 * spins. */
#include <stdint.h>

void bios_putchar(int c);

/* The A-table: the kernel's physical function addresses. */
#define A_TABLE ((volatile uint32_t *)0x80000200)

volatile uint32_t g_spins;

static void put_text(const char *p)
{
    while (*p)
        bios_putchar(*p++);
}

static void put_hex(uint32_t v)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i)
        bios_putchar(hex[(v >> (i * 4)) & 15]);
}

int main(void)
{
    const uint32_t entry = A_TABLE[0x3C];
    void (*putchar_kseg0)(int) = (void (*)(int))(entry | 0x80000000u);
    for (const char *p = "abc"; *p; ++p)
        putchar_kseg0(*p);
    put_text("\nsegmiss: ");
    put_hex(entry | 0x80000000u);
    bios_putchar(' ');
    put_hex(entry);
    put_text("\nsegmiss: ready\n");
    for (;;)
        ++g_spins;
    return 0;
}
