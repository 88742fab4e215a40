/* The GP0 words no command uses, F0h-FEh (and E7h-EFh, FFh): each is one
 * word that does nothing. After each one GPUSTAT is unchanged, and the
 * GP0(E1h) sent right after it is taken as a command of its own (its
 * texture page shows in GPUSTAT). The run goes on to the last line. */
#include "calls.h"

/* GPUSTAT without the bits that move by themselves (13 and 31: the field). */
static uint32_t stat(void) { return GP1 & 0x7FFFDFFFu; }

int main(void)
{
    bios_printf("unused: start\n");
    int sent = 0, changed = 0, missed = 0;
    for (uint32_t op = 0xE7u; op <= 0xFFu; ++op) {
        const uint32_t page = (op + 3u) & 0xFu;
        GP0 = 0xE1000000u | ((op - 1u) & 0xFu);
        const uint32_t before = stat();
        /* Low bits that would read as a length or parameters. */
        GP0 = op << 24 | 0x00A5C3u;
        ++sent;
        if (stat() != before)
            ++changed;
        GP0 = 0xE1000000u | page;
        if ((GP1 & 0xFu) != page)
            ++missed;
    }
    bios_printf("unused: words %d changed %d next missed %d\n", sent, changed, missed);
    bios_printf("unused: done\n");
    idle_forever();
    return 0;
}
