/* Which code acknowledges VBLANK and root counter 2 under each setting of
 * ChangeClearPad and ChangeClearRCnt, with pads started and an exit hook
 * installed that counts the lines still pending when it runs (and
 * acknowledges them). The kernel's VBLANK event paces the frames; the pad
 * buffer's status byte shows whether the pad handler ran. */
#include "calls.h"

static uint32_t s_exit[12];
static uint32_t s_stack[512];
static volatile uint8_t s_pad1[34], s_pad2[34];

struct setting {
    int pad, rc3, rc2;
};

int main(void)
{
    static const struct setting settings[] = {{1, 0, 1}, {0, 0, 0}, {0, 1, 0}, {1, 1, 1}};
    bios_printf("kclear: start\n");
    enter_critical_section();
    make_exit(s_exit, hook_dispatcher, s_stack + 512);
    hook_entry_int(s_exit);
    init_pad((void *)s_pad1, 34, (void *)s_pad2, 34);
    const int before = change_clear_rcnt(3, 1);
    start_pad();
    const int after = change_clear_rcnt(3, 0);
    T2_TARGET = 0x8000;
    T2_MODE = 0x0258;
    I_MASK |= IRQ_VBLANK | IRQ_TIMER2;
    const uint32_t ev = vblank_event();
    exit_critical_section();
    bios_printf("kclear: start pad %d %d\n", before, after);

    for (unsigned k = 0; k < sizeof settings / sizeof settings[0]; ++k) {
        const struct setting *s = &settings[k];
        enter_critical_section();
        change_clear_pad(s->pad);
        change_clear_rcnt(3, s->rc3);
        change_clear_rcnt(2, s->rc2);
        exit_critical_section();
        wait_event(ev);
        const uint32_t v0 = g_hook_vblanks, t0 = g_hook_timer2;
        uint32_t pads = 0;
        s_pad1[0] = 0x55;
        for (int f = 0; f < 10; ++f) {
            wait_event(ev);
            if (s_pad1[0] != 0x55)
                ++pads;
            s_pad1[0] = 0x55;
        }
        const uint32_t timer = g_hook_timer2 - t0;
        bios_printf("kclear: pad %d rc3 %d rc2 %d: hook vblank %u timer %s pads %u\n", s->pad, s->rc3, s->rc2,
                    g_hook_vblanks - v0, timer == 0 ? "0" : timer >= 20 && timer <= 23 ? "21" : "?", pads);
    }
    enter_critical_section();
    stop_pad();
    const int stopped = change_clear_rcnt(3, 1);
    bios_printf("kclear: stop pad %d\n", stopped);
    bios_printf("kclear: done\n");
    exit_critical_section();
    idle_forever();
    return 0;
}
