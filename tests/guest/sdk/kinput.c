/* Console input with no terminal attached: ioctl answers as for a device
 * with nothing pending, an unserved call is noted once however often it is
 * made, and getchar waits for a character that does not come while the
 * interrupts are still served (a VBLANK event's handler keeps counting and
 * prints once it has seen 20 frames of the wait). */
#include "sdk.h"

static volatile uint32_t s_frames;

static void on_vblank(void)
{
    if (++s_frames == 20)
        bios_printf("kinput: 20 frames while getchar waits\n");
}

int main(void)
{
    bios_printf("kinput: ioctl %d\n", bios_ioctl(0, ('f' << 8) | 1, 0));
    for (int i = 0; i < 3; ++i)
        bios_unserved_9e();
    bios_printf("kinput: unserved three times\n");
    const uint32_t ev = open_event(0xF2000003u, 2, 0x1000, on_vblank);
    enable_event(ev);
    I_MASK = I_MASK | 1u;
    bios_printf("kinput: getchar\n");
    const int c = bios_getchar();
    bios_printf("kinput: getchar returned %d\n", c);
    return 0;
}
