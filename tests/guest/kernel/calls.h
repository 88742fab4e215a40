/* Kernel calls and hardware ports of the interrupt and printf test programs
 * (calls.S). */
#include <stdint.h>

#define I_STAT (*(volatile uint32_t *)0x1F801070)
#define I_MASK (*(volatile uint32_t *)0x1F801074)
#define GP0 (*(volatile uint32_t *)0x1F801810)
#define GP1 (*(volatile uint32_t *)0x1F801814)
#define T2_MODE (*(volatile uint32_t *)0x1F801124)
#define T2_TARGET (*(volatile uint32_t *)0x1F801128)

#define IRQ_VBLANK 0x01u
#define IRQ_TIMER2 0x40u
#define RCNT2 0xF2000002u
#define RCNT_VBLANK 0xF2000003u

int bios_printf(const char *fmt, ...);
int set_rcnt(uint32_t cls, uint32_t target, uint32_t flags);
int start_rcnt(uint32_t cls);
int stop_rcnt(uint32_t cls);
uint32_t open_event(uint32_t cls, uint32_t spec, uint32_t mode, void (*func)(void));
int close_event(uint32_t ev);
int wait_event(uint32_t ev);
int enable_event(uint32_t ev);
uint32_t open_thread(uint32_t pc, uint32_t sp, uint32_t gp);
int change_thread(uint32_t handle);
int init_pad(void *b1, int s1, void *b2, int s2);
int start_pad(void);
int stop_pad(void);
int old_pad_init(uint32_t type, volatile uint32_t *dest, uint32_t unused1, uint32_t unused2);
void return_from_exception(void) __attribute__((noreturn));
uint32_t *reset_entry_int(void);
void hook_entry_int(uint32_t *exit);
int change_clear_pad(int flag);
int change_clear_rcnt(uint32_t n, int flag);
int enter_critical_section(void);
void exit_critical_section(void);
uint32_t read_gp(void);
uint32_t churn(uint32_t seed);

/* dispatch.c */
extern volatile uint32_t g_hook_calls, g_hook_vblanks, g_hook_timer2, g_hook_nothing;
void hook_dispatcher(void);

/* An exit structure {ra, sp, fp, s0..s7, gp} that resumes at handler on
 * its own stack. */
static inline void make_exit(uint32_t *exit, void (*handler)(void), uint32_t *stack_top)
{
    for (int i = 0; i < 12; ++i)
        exit[i] = 0;
    exit[0] = (uint32_t)handler;
    exit[1] = (uint32_t)stack_top;
    exit[2] = (uint32_t)stack_top;
    exit[11] = read_gp();
}

/* The VBLANK event of the kernel's own handler (class 0xF2000003, spec 2). */
static inline uint32_t vblank_event(void)
{
    uint32_t ev = open_event(RCNT_VBLANK, 2, 0x2000, 0);
    enable_event(ev);
    return ev;
}

static inline void idle_forever(void)
{
    for (;;) {
    }
}
