/* A program's own exception handler in the kernel's A0h 40h entry (the
 * word at 0x80000300): it reads the context the kernel saved in the current
 * thread's control block, edits the saved v1 and the resume address, and
 * the program goes on where it said. Coprocessor unusable for MTC2 with
 * SR.CU2 clear (none with it set), SWC0 with CU0 clear and set, and the
 * kernel's own entry's note once the handler is taken out again. */
#include "sdk.h"

static volatile uint32_t s_calls, s_cause, s_epc;
static uint32_t s_resume;

static void handler(void)
{
    uint32_t *tcb = *(uint32_t **)(*(volatile uint32_t *)0x80000108);
    ++s_calls;
    s_cause = tcb[0x98 / 4];
    s_epc = tcb[0x88 / 4];
    tcb[(8 + 4 * 3) / 4] = 0x1234; /* v1 */
    tcb[0x88 / 4] = s_resume ? s_resume : s_epc + 4;
}

static unsigned code(void) { return (s_cause >> 2) & 31; }
static unsigned ce(void) { return (s_cause >> 28) & 3; }
static int at(void *fn, unsigned word) { return (s_epc & 0x1FFFFFFFu) == (((uint32_t)fn + 4 * word) & 0x1FFFFFFFu); }

int main(void)
{
    static uint32_t word = 0x11111111;
    bios_printf("kexc: start\n");
    volatile uint32_t *a0_40 = (volatile uint32_t *)0x80000300;
    const uint32_t kernel_entry = *a0_40;
    *a0_40 = (uint32_t)handler;
    const uint32_t sr = read_sr();

    write_sr(sr & ~0x40000000u);
    s_resume = (uint32_t)try_mtc2_resume;
    uint32_t r = try_mtc2(0x00050007);
    bios_printf("kexc: cu2 clear: %x calls %d code %d ce %d at mtc2 %d\n", r, s_calls, code(), ce(), at(try_mtc2, 2));

    write_sr(sr | 0x40000000u);
    s_resume = 0;
    r = try_mtc2(0x00050007);
    bios_printf("kexc: cu2 set: %d calls %d gte %08x\n", r, s_calls, try_mfc2());

    s_calls = 0;
    write_sr(sr & ~0x10000000u);
    r = try_swc0(&word);
    bios_printf("kexc: swc0 cu0 clear: %x calls %d code %d ce %d at swc0 %d word %08x\n", r, s_calls, code(), ce(),
                at(try_swc0, 2), word);
    write_sr(sr | 0x10000000u);
    r = try_swc0(&word);
    bios_printf("kexc: swc0 cu0 set: %d calls %d word %08x\n", r, s_calls, word);

    *a0_40 = kernel_entry;
    write_sr(sr);
    r = try_cop1();
    bios_printf("kexc: after the kernel's note: %d calls %d\n", r, s_calls);
    bios_printf("kexc: done\n");
    return 0;
}
