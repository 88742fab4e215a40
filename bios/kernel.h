/* Shared declarations of the built-in BIOS: hardware ports, kernel RAM
 * layout and the services its parts call in each other. */
#ifndef OPENBIOS_KERNEL_H
#define OPENBIOS_KERNEL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define REG8(a) (*(volatile uint8_t *)(a))
#define REG16(a) (*(volatile uint16_t *)(a))
#define REG32(a) (*(volatile uint32_t *)(a))

/* Interrupt controller, GPU, timers, serial port 0. */
#define I_STAT REG32(0xBF801070)
#define I_MASK REG32(0xBF801074)
#define GP0 REG32(0xBF801810)
#define GP1 REG32(0xBF801814)
#define GPUSTAT REG32(0xBF801814)
#define TTY_DATA REG8(0xBF802023)
#define JOY_DATA REG8(0xBF801040)
#define JOY_STAT REG16(0xBF801044)
#define JOY_MODE REG16(0xBF801048)
#define JOY_CTRL REG16(0xBF80104A)
#define JOY_BAUD REG16(0xBF80104E)

/* Kernel words in low RAM. */
#define K_A0_TABLE 0x80000200u
#define K_C0_TABLE 0x80000674u
#define K_B0_TABLE 0x80000874u
#define K_PCB_PTR 0x80000108u
#define K_TCB_ARRAY 0x80000110u
#define K_TCB_SIZE 0x80000114u
#define K_EVCB_ARRAY 0x80000120u
#define K_EVCB_SIZE 0x80000124u

#define A0_COUNT 0xC0
#define B0_COUNT 0x60
#define C0_COUNT 0x20

/* Table room; SYSTEM.CNF's EVENT and TCB choose how much of it is used. */
#define NUM_EVENTS 64
#define NUM_THREADS 16

/* Event control block (28 bytes). */
struct evcb {
    uint32_t cls, status, spec, mode, func, pad0, pad1;
};
/* Thread control block (192 bytes). */
struct tcb {
    uint32_t status, unused;
    uint32_t regs[32];
    uint32_t epc, hi, lo, sr, cause;
    uint32_t reserved[9];
};

/* Waits out one division (37 cycles on this CPU): a pause between two
 * looks at a port that an emulator runs as one step. */
static inline void k_pause(void)
{
    uint32_t q;
    __asm__ volatile("div\t$0, %1, %1\n\tmflo\t%0" : "=r"(q) : "r"(1u) : "hi", "lo");
}

/* Waits until *word holds want. One pass loads the word, waits out a
 * division (37 cycles on this CPU) and branches back once while the word
 * differs: a loop that only waits, which an emulator runs as a few steps
 * per pass however long the wait. The answer comes at most a pass late. */
static inline void wait_word(volatile uint32_t *word, uint32_t want)
{
    uint32_t w, q;
    __asm__ volatile(".set push\n\t.set noreorder\n"
                     "1:\tlw\t%0, 0(%3)\n\t"
                     "div\t$0, %2, %2\n\t"
                     "mflo\t%1\n\t"
                     "bne\t%0, %2, 1b\n\t"
                     "nop\n\t"
                     ".set pop"
                     : "=&r"(w), "=&r"(q)
                     : "r"(want), "r"(word)
                     : "memory", "hi", "lo");
}

/* asm.S */
void k_a0_entry(void);
void k_b0_entry(void);
void k_c0_entry(void);
void k_exception_entry(void);
void k_unknown_a0(void);
void k_unknown_b0(void);
void k_unknown_c0(void);
void k_flush_cache(void);
struct exec_rec;
int k_exec(struct exec_rec *rec, uint32_t param1, uint32_t param2);

/* exec.c */
uint32_t k_load_test(const char *path, struct exec_rec *rec);
int k_load(const char *path, struct exec_rec *rec);
int k_load_exec(const char *path, uint32_t stack_base, uint32_t stack_offset);
int k_getchar(void);
char *k_gets(char *buf);
int k_ioctl(int fd, int cmd, int arg);
void k_return_from_exception(void);
extern uint8_t k_exc_stack_top[];
int k_syscall_change_thread(uint32_t tcb);

/* tty.c */
void tty_putc(int c);
int k_putchar(int c);
int k_puts(const char *s);
int k_printf(const char *fmt, ...);
int k_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
int k_sprintf(char *buf, const char *fmt, ...);

/* kernel.c */
void kernel_install(void);
void kernel_configure(uint32_t tcbs, uint32_t events);
int k_deliver_event(uint32_t cls, uint32_t spec);
int k_unknown_call(uint32_t table, uint32_t fn);
int k_change_clear_rcnt(uint32_t n, uint32_t flag);
extern volatile uint32_t g_vblank_count;

/* libc.c */
void *k_memcpy(void *d, const void *s, size_t n);
void *k_memset(void *d, int c, size_t n);
size_t k_strlen(const char *s);
int k_strncmp(const char *a, const char *b, size_t n);
int k_toupper(int c);
int k_tolower(int c);

/* cdrom.c */
int cd_init(void);
int cd_read_sectors(uint32_t lba, uint32_t count, void *buf);
int iso_find(const char *path, uint32_t *lba, uint32_t *size);
int cd_fs_ready(void);
int k_open(const char *name, int mode);
int k_read(int fd, void *buf, int n);
int k_lseek(int fd, int off, int whence);
int k_close(int fd);
int k_write(int fd, const void *buf, int n);
void cd_irq(void);
int k_cd_async_seek(const uint8_t *loc);
int k_cd_async_read(uint32_t count, void *dst, uint32_t mode);
int k_cd_async_set_mode(uint32_t mode);
int k_cd_async_get_status(uint8_t *dst);
int k_cd_get_status(void);
int k_cd_read_sector(uint32_t count, uint32_t lba, void *buf);
int k_cd_get_lbn(const char *name);

/* boot.c */
int boot_disc(void);

/* shell.c */
#define SHELL_SIDELOADED 1
int shell_entry(uint8_t *sideload_header);
void gpu_init_display(void);
void gpu_fill(int x, int y, int w, int h, uint32_t rgb);
void gpu_text(int x, int y, const char *s, uint32_t rgb);

/* pad.c */
void sio_select(int port);
void sio_deselect(void);
int sio_xchg(uint8_t out);
void sio_claim(void);
void sio_release(void);
void pad_irq(uint32_t lines);
int k_change_clear_pad(int flag);
int k_init_pad(void *b1, int s1, void *b2, int s2);
int k_start_pad(void);
int k_stop_pad(void);
int k_old_pad_init(uint32_t type, uint32_t *dest);
uint32_t k_old_pad_buttons(void);

/* rcnt.c */
int k_set_rcnt(uint32_t cls, uint32_t target, uint32_t flags);
int k_get_rcnt(uint32_t cls);
int k_start_rcnt(uint32_t cls);
int k_stop_rcnt(uint32_t cls);
int k_reset_rcnt(uint32_t cls);

/* card.c */
int k_init_card(int pad_enable);
int k_start_card(void);
int k_stop_card(void);
int k_card_info(int port);
int k_write_card_sector(int port, int sector, const void *buf);
int k_read_card_sector(int port, int sector, void *buf);
int k_new_card(void);
int k_card_status(int slot);
int k_card_wait(int slot);
int bu_device(const char *name);
int bu_open(int port, const char *name, int mode);
int bu_read(int fd, void *buf, int n);
int bu_write(int fd, const void *buf, int n);
int bu_lseek(int fd, int off, int whence);
int bu_close(int fd);
struct direntry;
struct direntry *k_firstfile(const char *pattern, struct direntry *d);
struct direntry *k_nextfile(struct direntry *d);
int k_rename(const char *from, const char *to);
int k_erase(const char *name);
int k_format(const char *dev);

#endif
