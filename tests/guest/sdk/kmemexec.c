/* A parent that carries a second program inside itself, as SDK examples
 * do: it copies the child's PS-X EXE image (kchild.c linked at 0x80060000,
 * embedded at build time) to the child's text address with memcpy,
 * flushes the cache and starts it with Exec. The child prints its lines and returns to the
 * parent, which prints what Exec answered. */
#include <string.h>

#include "sdk.h"

extern const uint8_t kchild_image[];

int main(void)
{
    bios_printf("kmemexec: start\n");
    struct exec_rec rec;
    memcpy(&rec, kchild_image + 0x10, sizeof rec);
    memcpy((void *)rec.t_addr, kchild_image + 0x800, rec.t_size);
    flush_cache();
    rec.s_addr = 0x801C0000u;
    rec.s_size = 0x100u;
    const int r = exec(&rec, 0, 0);
    bios_printf("kmemexec: exec returned %d, text %x\n", r, rec.t_addr);
    bios_printf("kmemexec: done\n");
    return 0;
}
