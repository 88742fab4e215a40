/* The test programs' interrupt dispatcher, entered through the kernel's
 * exit hook: it counts and acknowledges VBLANK and root counter 2 (and
 * counts calls that found neither) and leaves through ReturnFromException. */
#include "calls.h"

volatile uint32_t g_hook_calls, g_hook_vblanks, g_hook_timer2, g_hook_nothing;

void hook_dispatcher(void)
{
    ++g_hook_calls;
    const uint32_t pend = I_STAT & I_MASK;
    if (pend & IRQ_VBLANK) {
        ++g_hook_vblanks;
        I_STAT = ~IRQ_VBLANK;
    }
    if (pend & IRQ_TIMER2) {
        ++g_hook_timer2;
        I_STAT = ~IRQ_TIMER2;
    }
    if (!(pend & (IRQ_VBLANK | IRQ_TIMER2)))
        ++g_hook_nothing;
    return_from_exception();
}
