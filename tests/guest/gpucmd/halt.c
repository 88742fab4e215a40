/* Fills the screen in a new colour every VBlank for 60 VBlanks, then
 * runs a BREAK instruction: the run stops there with a fatal error. */
#include "psx_gte_dma.h"

int main(void)
{
    gpu_start_320x240();
    for (uint32_t f = 0; f < 60; ++f) {
        gpu_wait();
        GP0 = 0x02000000u | (f * 0x020408u & 0xFFFFFFu);
        GP0 = 0u;
        GP0 = 240u << 16 | 320u;
        I_STAT = ~1u;
        for (int i = 0; i < 2000000 && !(I_STAT & 1u); ++i) {
        }
    }
    __asm__ volatile("break 0x1F0");
    for (;;) {
    }
    return 0;
}
