/* Root counters: B0 02h..06h (set, get, start, stop, reset) over the three
 * hardware counters. Counter n is class 0xF2000000 + n; class 0xF2000003 is
 * the VBLANK line (started and stopped only). The interrupt of a counter
 * delivers the event (class, spec 2) from the exception handler (kernel.c). */
#include "kernel.h"

#define RC_VALUE(n) REG32(0xBF801100u + 0x10u * (n))
#define RC_MODE(n) REG32(0xBF801104u + 0x10u * (n))
#define RC_TARGET(n) REG32(0xBF801108u + 0x10u * (n))

/* Flags of SetRCnt as the libraries pass them. */
#define RCNT_SC 0x0001u     /* counter 0: dot clock, 1: horizontal retrace, 2: system clock / 8 */
#define RCNT_GATE 0x0010u   /* synchronisation on */
#define RCNT_INTR 0x1000u   /* interrupt at the target */

static int rc_index(uint32_t cls)
{
    if ((cls & 0xFFFFFF00u) != 0xF2000000u || (cls & 0xFF) > 3)
        return -1;
    return (int)(cls & 0xFF);
}

static uint32_t rc_line(int n) { return n == 3 ? 1u : 1u << (4 + n); }

/* SetRCnt(class, target, flags): the counter counts up to the target and
 * starts again (repeating), interrupting there when asked; the counter's
 * interrupt line stays off until StartRCnt. */
int k_set_rcnt(uint32_t cls, uint32_t target, uint32_t flags)
{
    int n = rc_index(cls);
    if (n < 0 || n == 3)
        return 0;
    I_MASK &= ~rc_line(n);
    uint32_t mode = 0x0048u;  /* reset at the target, repeated interrupts */
    if (flags & RCNT_GATE)
        mode |= 0x0001u;
    if (flags & RCNT_SC)
        mode |= n == 2 ? 0x0200u : 0x0100u;
    if (flags & RCNT_INTR)
        mode |= 0x0010u;
    RC_TARGET(n) = target & 0xFFFFu;
    RC_MODE(n) = mode;  /* writing the mode restarts the count at 0 */
    return 1;
}

int k_get_rcnt(uint32_t cls)
{
    int n = rc_index(cls);
    if (n < 0 || n == 3)
        return 0;
    return (int)(RC_VALUE(n) & 0xFFFFu);
}

int k_start_rcnt(uint32_t cls)
{
    int n = rc_index(cls);
    if (n < 0)
        return 0;
    I_MASK |= rc_line(n);
    return 1;
}

int k_stop_rcnt(uint32_t cls)
{
    int n = rc_index(cls);
    if (n < 0)
        return 0;
    I_MASK &= ~rc_line(n);
    return 1;
}

int k_reset_rcnt(uint32_t cls)
{
    int n = rc_index(cls);
    if (n < 0 || n == 3)
        return 0;
    RC_VALUE(n) = 0;
    return 1;
}
