/* The child of kexec.c, entered by Exec at main itself (no start code):
 * prints its parameters, where its stack is and that its BSS was cleared,
 * and returns to the parent. */
#include "sdk.h"

static uint32_t s_bss[4];

int main(int argc, char **argv)
{
    const uint32_t sp = read_sp();
    bios_printf("kchild: argc %d argv %s\n", argc, argv ? "set" : "null");
    for (int i = 0; argv && i < argc; ++i)
        bios_printf("kchild: arg %d %s\n", i, argv[i]);
    bios_printf("kchild: stack below %x: %d, bss %x\n", 0x801C0100u, sp < 0x801C0100u && sp > 0x801BF000u,
                s_bss[0] | s_bss[3]);
    s_bss[0] = s_bss[3] = 0xFFFFFFFFu;
    return 7;
}
