/* GP1(09h) lets textures be disabled, then the drawing mode leaves them on
 * (E1h bit 11 clear) for 40 VBlanks, long enough for a state to be saved
 * and loaded in between; then E1h 800h tries to disable them and GPUSTAT
 * bit 15 is printed. */
#include "calls.h"

int main(void)
{
    GP1 = 0x09000001u;
    GP0 = 0xE1000000u;
    bios_printf("texdis: allowed\n");
    for (int f = 0; f < 40; ++f) {
        I_STAT = ~IRQ_VBLANK;
        for (int i = 0; i < 2000000 && !(I_STAT & IRQ_VBLANK); ++i) {
        }
    }
    GP0 = 0xE1000800u;
    bios_printf("texdis: disabled %d\n", (int)((GP1 >> 15) & 1u));
    idle_forever();
    return 0;
}
