/* Root counters: counter 2 on the system clock with an interrupt at its
 * target, counted by an event handler and by WaitEvent on a second event;
 * read, reset and stopped. */
#include "services.h"

#define RC2 0xF2000002u

static volatile int s_hits;
static void on_target(void) { ++s_hits; }

int main(void)
{
    bios_printf("krc: start\n");
    uint32_t vb = vblank_event();
    /* 0x8000 system-clock cycles: about 17 targets a frame. */
    int set = set_rcnt(RC2, 0x8000, 0x1000);
    uint32_t counted = open_event(RC2, 2, 0x1000, on_target);
    enable_event(counted);
    uint32_t ready = open_event(RC2, 2, 0x2000, 0);
    enable_event(ready);
    int started = start_rcnt(RC2);
    int waits = 0;
    for (int i = 0; i < 5; ++i)
        waits += wait_event(ready);
    /* (a VBLANK may already be pending: start counting at the next one) */
    wait_event(vb);
    wait_event(vb);
    s_hits = 0;
    for (int i = 0; i < 10; ++i)
        wait_event(vb);
    int hits = s_hits;
    int below = get_rcnt(RC2) < 0x8000;
    reset_rcnt(RC2);
    int after_reset = get_rcnt(RC2);
    int stopped = stop_rcnt(RC2);
    int h0 = s_hits;
    for (int i = 0; i < 3; ++i)
        wait_event(vb);
    bios_printf("krc: set %d start %d waits %d hits %d below %d reset %d stop %d still %d bad %d\n", set, started,
                waits, hits, below, after_reset < 0x4000, stopped, s_hits == h0, set_rcnt(0xF2000007u, 1, 0));
    bios_printf("krc: done\n");
    idle_forever();
    return 0;
}
