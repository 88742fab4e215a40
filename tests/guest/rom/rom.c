/* rom: a minimal ROM image. The runtime's reset code copies .data to RAM,
 * clears .bss and calls main, which writes a result word into RAM and
 * prints through the expansion-region debug port. */
#include <stdint.h>

static uint32_t s_seed = 0x1234567u;  /* initialised data, copied from ROM */
static uint32_t s_count;              /* .bss, cleared by the reset code */
volatile uint32_t g_rom_result;

int main(void)
{
    for (s_count = 0; s_count < 16; ++s_count)
        s_seed = s_seed * 1664525u + 1013904223u;
    g_rom_result = s_seed;
    return 0;
}
