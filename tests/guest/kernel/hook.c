/* The test programs' interrupt dispatcher (dispatch.c), installed as the kernel's
 * exit hook (HookEntryInt) the way the common SDKs install theirs: the
 * kernel leaves VBLANK and root counter 2 to it (ChangeClearRCnt(n, 0)), it
 * acknowledges them itself and leaves each interrupt through
 * ReturnFromException. Main counts 120 of its VBLANKs while it keeps every
 * register busy (an interrupt that did not put the interrupted context back
 * would change the result), then checks the critical sections and puts the
 * kernel's default exit back. */
#include "calls.h"

static uint32_t s_exit[12];
static uint32_t s_stack[512];

int main(void)
{
    bios_printf("khook: start\n");
    const int e1 = enter_critical_section();
    const int e2 = enter_critical_section();
    const uint32_t ref = churn(0x1234u);
    const int o3 = change_clear_rcnt(3, 0);
    const int o2 = change_clear_rcnt(2, 0);
    const int n3 = change_clear_rcnt(3, 0);
    make_exit(s_exit, hook_dispatcher, s_stack + 512);
    hook_entry_int(s_exit);
    /* Root counter 2 at the system clock / 8, interrupting at 0x8000 and
     * starting again. */
    T2_TARGET = 0x8000;
    T2_MODE = 0x0258;
    I_MASK = IRQ_VBLANK | IRQ_TIMER2;
    exit_critical_section();

    const uint32_t v0 = g_hook_vblanks;
    while (g_hook_vblanks == v0) {
    }
    const uint32_t t0 = g_hook_timer2, c0 = g_hook_calls, start = g_hook_vblanks;
    uint32_t bad = 0, churns = 0;
    while (g_hook_vblanks - start < 120) {
        if (churn(0x1234u) != ref)
            ++bad;
        ++churns;
    }
    const uint32_t timer = g_hook_timer2 - t0, calls = g_hook_calls - c0;

    /* Inside a critical section nothing is delivered: VBLANK stays pending
     * until ExitCriticalSection. */
    const int e3 = enter_critical_section();
    const uint32_t held = g_hook_calls;
    while (!(I_STAT & IRQ_VBLANK)) {
    }
    for (volatile int i = 0; i < 20000; ++i) {
    }
    const uint32_t during = g_hook_calls - held;
    const uint32_t pending = I_STAT & IRQ_VBLANK;
    exit_critical_section();
    for (volatile int i = 0; i < 100; ++i) {
    }
    const uint32_t released = g_hook_calls != held ? 1u : 0u;
    bios_printf("khook: enter %d %d %d clear %d %d %d\n", e1, e2, e3, o3, o2, n3);
    bios_printf("khook: vblank 120 timer %u calls %u nothing %u\n", timer, calls, g_hook_nothing);
    bios_printf("khook: churn %u bad %u\n", churns > 100 ? 1u : 0u, bad);
    bios_printf("khook: critical %u pending %u released %u\n", during, pending, released);

    /* The default exit again, with the kernel acknowledging its lines. */
    change_clear_rcnt(3, 1);
    change_clear_rcnt(2, 1);
    const uint32_t *def = reset_entry_int();
    const uint32_t after = g_hook_calls;
    const uint32_t ev = vblank_event();
    for (int i = 0; i < 3; ++i)
        wait_event(ev);
    bios_printf("khook: reset %u calls %u\n", def != 0 && def != s_exit ? 1u : 0u, g_hook_calls - after);
    bios_printf("khook: done\n");
    idle_forever();
    return 0;
}
