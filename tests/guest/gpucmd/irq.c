/* GP0(1Fh), the GPU's interrupt request: GPUSTAT bit 24 and I_STAT bit 1
 * rise, GP1(02h) takes bit 24 back, and the next request raises the line
 * again. The interrupt stays masked, so only the status bits tell. Each
 * step prints one line. */
#include "calls.h"

#define IRQ_GPU 0x02u

static int stat_irq(void) { return (int)((GP1 >> 24) & 1u); }
static int line_irq(void) { return (I_STAT & IRQ_GPU) ? 1 : 0; }

int main(void)
{
    I_MASK = I_MASK & ~IRQ_GPU;
    GP1 = 0x02000000u;
    I_STAT = ~IRQ_GPU;
    bios_printf("irq: before stat %d line %d\n", stat_irq(), line_irq());
    GP0 = 0x1F000000u;
    bios_printf("irq: requested stat %d line %d\n", stat_irq(), line_irq());
    GP1 = 0x02000000u;
    I_STAT = ~IRQ_GPU;
    bios_printf("irq: acknowledged stat %d line %d\n", stat_irq(), line_irq());
    GP0 = 0x1FABCDEFu;
    bios_printf("irq: again stat %d line %d\n", stat_irq(), line_irq());
    GP1 = 0x02000000u;
    I_STAT = ~IRQ_GPU;
    bios_printf("irq: done\n");
    idle_forever();
    return 0;
}
