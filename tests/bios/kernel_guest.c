/* Kernel behaviour probe booted from a disc by the built-in BIOS: critical
 * sections (SYSCALL 1/2), VBLANK events, a second thread entered and left
 * through ChangeThread, the heap, raw card sectors and an unserved call.
 * Each result is one "kt:" TTY line the host test compares. */
#include <stdint.h>

int bios_printf(const char *fmt, ...);
uint32_t bios_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func);
int bios_wait_event(uint32_t ev);
int bios_test_event(uint32_t ev);
int bios_enable_event(uint32_t ev);
int bios_close_event(uint32_t ev);
uint32_t bios_open_thread(uint32_t pc, uint32_t sp, uint32_t gp);
int bios_change_thread(uint32_t h);
int bios_close_thread(uint32_t h);
void bios_init_heap(void *base, uint32_t size);
void *bios_malloc(uint32_t n);
void bios_free(void *p);
int bios_strcmp(const char *a, const char *b);
int bios_write_card_sector(int port, int sector, const void *buf);
int bios_read_card_sector(int port, int sector, void *buf);
int bios_open(const char *name, int mode);
int bios_lseek(int fd, int off, int whence);
int bios_read(int fd, void *buf, int n);
int bios_close(int fd);
int bios_start_card(void);
int bios_unserved(void);
int enter_critical(void);
void exit_critical(void);

static volatile int s_thread_steps;
static uint32_t s_thread_stack[256];

static void thread_main(void)
{
    for (;;) {
        ++s_thread_steps;
        bios_change_thread(0xFF000000u);
    }
}

int main(void)
{
    bios_printf("kt: start\n");
    /* Thread and event table sizes as SYSTEM.CNF (TCB 4, EVENT 10h) asked. */
    bios_printf("kt: tables %x %x\n", *(volatile uint32_t *)0xA0000114, *(volatile uint32_t *)0xA0000124);
    int c1 = enter_critical();
    int c2 = enter_critical();
    exit_critical();
    bios_printf("kt: critical %d %d\n", c1, c2);

    /* VBLANK on at the interrupt controller, as a root-counter start does. */
    *(volatile uint32_t *)0xBF801074 |= 1;
    uint32_t ev = bios_open_event(0xF2000003u, 2, 0x2000, 0);
    bios_enable_event(ev);
    int waits = 0;
    for (int i = 0; i < 3; ++i)
        waits += bios_wait_event(ev);
    int immediate = bios_test_event(ev);
    bios_printf("kt: event %08x waits %d test %d close %d\n", ev, waits, immediate, bios_close_event(ev));

    extern char _gp[];
    uint32_t th = bios_open_thread((uint32_t)thread_main, (uint32_t)&s_thread_stack[252], (uint32_t)_gp);
    int r1 = bios_change_thread(th);
    int after1 = s_thread_steps;
    bios_change_thread(th);
    int after2 = s_thread_steps;
    bios_printf("kt: thread %08x change %d steps %d %d close %d\n", th, r1, after1, after2, bios_close_thread(th));

    bios_init_heap((void *)0x80100000, 0x8000);
    char *a = bios_malloc(100), *b = bios_malloc(200);
    bios_free(a);
    char *c = bios_malloc(64);
    bios_printf("kt: heap %d %d %d\n", a != 0 && b > a, c == a, bios_malloc(0x10000) == 0);
    bios_printf("kt: strcmp %d %d\n", bios_strcmp("abc", "abc") == 0, bios_strcmp("abc", "abd") < 0);

    static uint8_t out[128], in[128];
    for (int i = 0; i < 128; ++i)
        out[i] = (uint8_t)(i * 7 + 1);
    bios_start_card();
    int w = bios_write_card_sector(0, 5, out);
    int r = bios_read_card_sector(0, 5, in);
    int same = 1;
    for (int i = 0; i < 128; ++i)
        same &= in[i] == out[i];
    bios_printf("kt: card %d %d %d\n", w, r, same);

    /* Files on the disc: this program's own PSX.EXE. A whole-sector read
     * gives the header; a read across the sector boundary gives the first
     * words of the text, which are in RAM at the header's load address. */
    static uint8_t hdr[2048], span[32];
    int fd = bios_open("cdrom:\\PSX.EXE;1", 1);
    int got = bios_read(fd, hdr, 2048);
    const uint8_t *text = (const uint8_t *)(hdr[0x18] | hdr[0x19] << 8 | hdr[0x1A] << 16 | (uint32_t)hdr[0x1B] << 24);
    int magic = hdr[0] == 'P' && hdr[1] == 'S' && hdr[2] == '-' && hdr[3] == 'X' && hdr[4] == ' ';
    int pos = bios_lseek(fd, 2040, 0);
    int got2 = bios_read(fd, span, 32);
    int match = 1;
    for (int i = 0; i < 24; ++i)
        match &= span[8 + i] == text[i];
    bios_lseek(fd, 0, 2);
    int at_end = bios_read(fd, span, 32);
    bios_printf("kt: file %d %d %d %d %d %d close %d missing %d\n", fd >= 0, got, magic, pos, got2 == 32 && match,
                at_end, bios_close(fd), bios_open("cdrom:\\NOPE.BIN;1", 1));

    bios_printf("kt: unserved %d\n", bios_unserved());
    bios_printf("kt: done\n");
    /* Stay here, waiting in the kernel: the run ends at its frame count. */
    uint32_t idle = bios_open_event(0xF2000003u, 2, 0x2000, 0);
    bios_enable_event(idle);
    for (;;)
        bios_wait_event(idle);
}
