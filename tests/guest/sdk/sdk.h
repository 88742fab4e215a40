/* Kernel calls and helpers of the programs in this folder (sdkcalls.S):
 * the calls a program built with a console SDK makes, in the table forms
 * the console's kernel serves them. */
#include <stdint.h>

/* An executable's record as Load fills it and Exec takes it. */
struct exec_rec {
    uint32_t pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    uint32_t sp, fp, gp, ret, base;
};

int bios_printf(const char *fmt, ...);
uint32_t load_test(const char *path, struct exec_rec *rec);
int load(const char *path, struct exec_rec *rec);
int exec(struct exec_rec *rec, uint32_t param1, uint32_t param2);
void flush_cache(void);
int load_exec(const char *path, uint32_t stack_base, uint32_t stack_offset);
int bios_getchar(void);
int bios_ioctl(int fd, int cmd, int arg);
int bios_unserved_9e(void);
uint32_t open_event(uint32_t cls, uint32_t spec, uint32_t mode, void (*func)(void));
int enable_event(uint32_t ev);
uint32_t read_sp(void);
uint32_t read_sr(void);
void write_sr(uint32_t sr);

/* sdkasm.S: words that may raise coprocessor unusable. Each answers v0 + v1
 * after it, v0 = 0 and v1 = 0 before; the word is followed by v0 = 99, so
 * a handler that resumes at the routine's resume label skips that. */
uint32_t try_mtc2(uint32_t v);
uint32_t try_mfc2(void);
uint32_t try_swc0(uint32_t *at);
uint32_t try_cop1(void);
extern char try_mtc2_resume[];

#define I_MASK (*(volatile uint32_t *)0x1F801074)
