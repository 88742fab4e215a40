/* GetID (CD-ROM command 1Ah) through the drive's ports, polled: the first
 * response (INT3), then the second with the disc's licence bytes (INT2). */
#include "calls.h"

#define CD_STATUS (*(volatile uint8_t *)0x1F801800)
#define CD_REG1 (*(volatile uint8_t *)0x1F801801)
#define CD_REG3 (*(volatile uint8_t *)0x1F801803)

/* Waits for an interrupt of the drive; answers its number (0 on time-out)
 * and reads the response into r. */
static int response(uint8_t *r, int *n)
{
    int flag = 0;
    CD_STATUS = 1;
    for (int spin = 0; spin < 20000000 && !(flag = CD_REG3 & 7); ++spin) {
    }
    *n = 0;
    while ((CD_STATUS & 0x20) && *n < 16)
        r[(*n)++] = CD_REG1;
    CD_STATUS = 1;
    CD_REG3 = 0x1F;
    return flag;
}

int main(void)
{
    uint8_t first[16], second[16];
    int n1, n2;
    bios_printf("kgetid: start\n");
    CD_STATUS = 1;
    CD_REG3 = 0x1F;
    while (CD_STATUS & 0x80) {
    }
    CD_STATUS = 0;
    CD_REG1 = 0x1A;
    const int f1 = response(first, &n1);
    const int f2 = response(second, &n2);
    bios_printf("kgetid: int %d %d bytes %d %d: %02x %02x %02x %c%c%c%c\n", f1, f2, n1, n2, second[1], second[2],
                second[3], second[4], second[5], second[6], second[7]);
    bios_printf("kgetid: done\n");
    idle_forever();
    return 0;
}
