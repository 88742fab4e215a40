/* Programs and console input of the built-in BIOS, run from ROM: Load,
 * LoadTest and LoadExec (Exec itself is in asm.S), and getchar, gets and
 * ioctl with no terminal attached. */
#include "kernel.h"

/* ---- Programs: Load, LoadTest, Exec, LoadExec ---------------------------------- */

/* An executable's record: the 0x3C bytes from offset 0x10 of its PS-X EXE
 * header, whose last five words Exec fills with the caller's registers. */
struct exec_rec {
    uint32_t pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    uint32_t sp, fp, gp, ret, base;
};

static uint8_t s_load_head[2048];
static struct exec_rec s_load_exec_rec;

static int k_ram_range(uint32_t addr, uint32_t size)
{
    const uint32_t phys = addr & 0x1FFFFFFFu;
    return phys >= 0x10000u && phys < 0x200000u && size <= 0x200000u - phys;
}

/* Exec's first step (asm.S): clears the BSS and answers the entry. */
uint32_t k_exec_prepare(struct exec_rec *h)
{
    if (h->b_size && k_ram_range(h->b_addr, h->b_size))
        k_memset((void *)((h->b_addr & 0x1FFFFFFFu) | 0x80000000u), 0, h->b_size);
    k_flush_cache();
    return h->pc0;
}

/* Opens path and reads its PS-X EXE header; the record goes to rec.
 * Answers the open file, or -1. */
static int open_exe(const char *path, struct exec_rec *rec)
{
    const int fd = k_open(path, 1);
    if (fd < 0)
        return -1;
    if (k_read(fd, s_load_head, 2048) != 2048 || k_strncmp((const char *)s_load_head, "PS-X EXE", 8)) {
        k_close(fd);
        return -1;
    }
    k_memcpy(rec, s_load_head + 0x10, sizeof *rec);
    return fd;
}

/* A0h 41h LoadTest(path, record): the header only; answers pc0, or 0. */
uint32_t k_load_test(const char *path, struct exec_rec *rec)
{
    const int fd = open_exe(path, rec);
    if (fd < 0)
        return 0;
    k_close(fd);
    return rec->pc0;
}

/* A0h 42h Load(path, record): the header to record and the text to its
 * load address, through the kernel's file calls; answers 1, or 0. */
int k_load(const char *path, struct exec_rec *rec)
{
    const int fd = open_exe(path, rec);
    if (fd < 0)
        return 0;
    int ok = k_ram_range(rec->t_addr, rec->t_size);
    if (ok)
        ok = k_read(fd, (void *)((rec->t_addr & 0x1FFFFFFFu) | 0x80000000u), (int)rec->t_size) == (int)rec->t_size;
    k_close(fd);
    k_flush_cache();
    return ok;
}

/* A0h 51h LoadExec(path, stack base, stack offset): Load, then Exec with
 * the stack given and the parameters 1 and 0. */
int k_load_exec(const char *path, uint32_t stack_base, uint32_t stack_offset)
{
    if (!k_load(path, &s_load_exec_rec))
        return 0;
    s_load_exec_rec.s_addr = stack_base;
    s_load_exec_rec.s_size = stack_offset;
    return k_exec(&s_load_exec_rec, 1, 0);
}

/* ---- Console input ---------------------------------------------------------------- */
/* No terminal is attached: a character never comes. getchar and gets wait
 * for one with interrupts still served, and ioctl answers as for a device
 * with nothing pending. */
static volatile uint32_t s_tty_input;

int k_getchar(void)
{
    wait_word(&s_tty_input, 1);
    return 0;
}

char *k_gets(char *buf)
{
    wait_word(&s_tty_input, 1);
    return buf;
}

int k_ioctl(int fd, int cmd, int arg)
{
    (void)fd;
    (void)cmd;
    (void)arg;
    return 0;
}
