/* draw: sets a display area through GP1, then waits until a debugger sets
 * a RAM byte and sends its own GP0 command list once: three fills, five
 * flat triangles and the drawing-area commands. It prints a line before
 * and after the list and spins. */
#include <stdint.h>

void bios_putchar(int c);

#define GP0 (*(volatile uint32_t *)0x1F801810)
#define GP1 (*(volatile uint32_t *)0x1F801814)
/* A byte in RAM that neither the program nor its stack uses. */
#define GO (*(volatile uint8_t *)0x80180000)

volatile uint32_t g_spins;

static void put_text(const char *p)
{
    while (*p)
        bios_putchar(*p++);
}

int main(void)
{
    GP1 = 0x05000000u | (32u << 10) | 64u;          /* display start x 64, y 32 */
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u;    /* horizontal range */
    GP1 = 0x07000000u | (256u << 10) | 16u;         /* vertical range */
    GP1 = 0x08000001u;                              /* 320 pixels, NTSC, 15-bit */
    GP1 = 0x03000000u;                              /* display on */
    put_text("draw: ready\n");
    while (GO == 0)
        ++g_spins;
    GP0 = 0xE3000000u;                              /* drawing area top-left 0,0 */
    GP0 = 0xE4000000u | (239u << 10) | 319u;        /* bottom-right 319,239 */
    GP0 = 0xE5000000u;                              /* offset 0,0 */
    for (int i = 0; i < 3; ++i) {
        GP0 = 0x02000000u | (0x10u << (8 * i));     /* fill */
        GP0 = (uint32_t)(16 * i) << 16 | 16u;
        GP0 = (16u << 16) | 32u;
    }
    for (int i = 0; i < 5; ++i) {
        GP0 = 0x2000FF00u;                          /* flat triangle */
        GP0 = ((uint32_t)(10 + i) << 16) | 10u;
        GP0 = ((uint32_t)(10 + i) << 16) | 60u;
        GP0 = ((uint32_t)(50 + i) << 16) | 30u;
    }
    put_text("draw: done\n");
    for (;;)
        ++g_spins;
    return 0;
}
