/* spin: prints a line, fills the display with red through the GPU ports and
 * then spins forever, so that a run ends only by its frame count. */
#include <stdint.h>

void bios_putchar(int c);

#define GP0 (*(volatile uint32_t *)0x1F801810)
#define GP1 (*(volatile uint32_t *)0x1F801814)

volatile uint32_t g_spin_count;

int main(void)
{
    static const char msg[] = "spin: display filled\n";
    GP1 = 0x00000000;  /* reset */
    GP1 = 0x08000001;  /* 320 wide, 240 lines, NTSC, 15-bit */
    GP1 = 0x05000000;  /* display area at VRAM 0,0 */
    GP1 = 0x06C60260;  /* horizontal range */
    GP1 = 0x07040010;  /* vertical range: 240 lines */
    GP1 = 0x03000000;  /* display on */
    GP0 = 0x020000FF;  /* fill rectangle, red */
    GP0 = 0x00000000;
    GP0 = 0x00F00140;  /* 320 x 240 */
    for (const char *p = msg; *p; ++p)
        bios_putchar(*p);
    for (;;)
        ++g_spin_count;
    return 0;
}
