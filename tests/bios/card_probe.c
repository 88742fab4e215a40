/* Card files on "bu00:". A first run on a blank card creates a file,
 * writes a block, lists it, reads it back, renames it, makes and erases a
 * second file and lists again; a second run on the same card finds the
 * renamed file and reads the same bytes. On a damaged card every call
 * fails and the card's error event is delivered. */
#include "services.h"

static uint8_t s_out[8192], s_in[8192];

static int same(void)
{
    for (int i = 0; i < 8192; ++i)
        if (s_in[i] != s_out[i])
            return 0;
    return 1;
}

static void list(const char *tag)
{
    static struct direntry d;
    bios_printf("kcard: %s", tag);
    for (struct direntry *e = firstfile("bu00:*", &d); e; e = nextfile(&d))
        bios_printf(" %s/%d", e->name, e->size);
    bios_printf("\n");
}

int main(void)
{
    bios_printf("kcard: start\n");
    for (int i = 0; i < 8192; ++i)
        s_out[i] = (uint8_t)(i * 31 + 7);
    init_card(1);
    start_card();
    uint32_t ioe = open_event(0xF4000001u, 0x0004, 0x2000, 0);
    uint32_t bad = open_event(0xF4000001u, 0x8000, 0x2000, 0);
    enable_event(ioe);
    enable_event(bad);

    int fd = bios_open("bu00:KVSAVE", 1);
    if (fd >= 0) {
        int n = bios_read(fd, s_in, 8192);
        bios_printf("kcard: second run read %d same %d close %d\n", n, same(), bios_close(fd) == fd);
        list("list");
        bios_printf("kcard: done\n");
        idle_forever();
    }
    test_event(ioe);
    int damaged = test_event(bad);

    fd = bios_open("bu00:KVTEST", 0x200 | (1 << 16));
    int again = bios_open("bu00:KVTEST", 0x200 | (1 << 16));
    int w = bios_write(fd, s_out, 8192);
    int w_ioe = test_event(ioe);
    int beyond = bios_write(fd, s_out, 128);
    int odd = bios_lseek(fd, 0, 0) == 0 ? bios_read(fd, s_in, 100) : -2;
    bios_close(fd);
    bios_printf("kcard: create %d again %d write %d %d beyond %d odd %d errors %d\n", fd >= 0, again, w, w_ioe,
                beyond, odd, damaged + test_event(bad));
    list("list");
    fd = bios_open("bu00:KVTEST", 1);
    int n = bios_read(fd, s_in, 8192);
    bios_close(fd);
    bios_printf("kcard: read %d same %d\n", n, same());
    int ren = bu_rename("bu00:KVTEST", "bu00:KVSAVE");
    int ren_missing = bu_rename("bu00:KVTEST", "bu00:OTHER");
    int gone = bios_open("bu00:KVGONE", 0x200 | (2 << 16));
    bios_close(gone);
    list("list");
    int er = bu_erase("bu00:KVGONE");
    int er_missing = bu_erase("bu00:KVGONE");
    bios_printf("kcard: rename %d %d two-block %d erase %d %d\n", ren, ren_missing, gone >= 0, er, er_missing);
    list("list");
    bios_printf("kcard: errors %d\n", test_event(bad));
    bios_printf("kcard: done\n");
    idle_forever();
    return 0;
}
