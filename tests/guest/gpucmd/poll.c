/* Busy-waits on GPUSTAT the way a game waits for the field bit: 2,500
 * reads a round, then a VBlank, forever. */
#include "psx_gte_dma.h"

int main(void)
{
    gpu_start_320x240();
    for (;;) {
        uint32_t s = 0;
        for (int i = 0; i < 2500; ++i)
            s ^= GP1;
        (void)s;
        I_STAT = ~1u;
        for (int i = 0; i < 2000000 && !(I_STAT & 1u); ++i) {
        }
    }
    return 0;
}
