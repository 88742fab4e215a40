/* A program that patches the BIOS kernel in RAM, as console programs do:
 * it hooks an entry of the B0 call table (bytes the kernel itself fills at
 * start-up) and rewrites one instruction of a kernel function (the
 * "addiu v0, zero, 1" of the A0 call that answers 1). The kernel's
 * translation must not run the rewritten function: the call has to answer
 * 2. One "kp:" TTY line reports both. */
#include <stdint.h>

int bios_printf(const char *fmt, ...);
uint32_t bios_get_b0_table(void);
int bios_b0_5b(void);
int bios_a0_72(void);
uint32_t bios_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func);
int bios_enable_event(uint32_t ev);
int bios_wait_event(uint32_t ev);

static int hook(void) { return 0x1234; }

int main(void)
{
    volatile uint32_t *b0 = (volatile uint32_t *)(bios_get_b0_table() | 0x80000000u);
    const uint32_t saved = b0[0x5B];
    b0[0x5B] = (uint32_t)hook;
    const int hooked = bios_b0_5b();
    b0[0x5B] = saved;
    const int restored = bios_b0_5b();

    const int before = bios_a0_72();
    volatile uint32_t *fn = (volatile uint32_t *)(((volatile uint32_t *)0x80000200u)[0x72] | 0x80000000u);
    int found = 0;
    for (int i = 0; i < 8 && !found; ++i)
        if (fn[i] == 0x24020001u) {  /* addiu v0, zero, 1 */
            fn[i] = 0x24020002u;
            found = 1;
        }
    const int after = bios_a0_72();
    bios_printf("kp: hook %x restored %d one %d found %d patched %d\n", hooked, restored, before, found, after);
    /* Stay here, waiting in the kernel: the run ends at its frame count. */
    *(volatile uint32_t *)0xBF801074 |= 1;
    const uint32_t idle = bios_open_event(0xF2000003u, 2, 0x2000, 0);
    bios_enable_event(idle);
    for (;;)
        bios_wait_event(idle);
}
