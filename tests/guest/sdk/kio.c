/* I/O widths: byte and halfword accesses to the SIO0 control register
 * (0x1F80104A) reach that register, not the mode register beside it, and a
 * word access to the SPU reaches two registers (voice 0's pitch and start
 * address). */
#include "sdk.h"

#define REG8(a) (*(volatile uint8_t *)(a))
#define REG16(a) (*(volatile uint16_t *)(a))
#define REG32(a) (*(volatile uint32_t *)(a))

int main(void)
{
    REG16(0x1F801048) = 0x000D;
    REG8(0x1F80104A) = 0x02;
    bios_printf("kio: sio byte: mode %04x ctrl %04x ctrl low %02x\n", REG16(0x1F801048), REG16(0x1F80104A),
                REG8(0x1F80104A));
    REG16(0x1F80104A) = 0x0000;
    bios_printf("kio: sio half: mode %04x ctrl %04x\n", REG16(0x1F801048), REG16(0x1F80104A));
    REG32(0x1F801C04) = 0x0ABC1000u;
    bios_printf("kio: spu word: pitch %04x start %04x word %08x\n", REG16(0x1F801C04), REG16(0x1F801C06),
                REG32(0x1F801C04));
    return 0;
}
