/* Pads through each kernel call form: InitPad/StartPad buffers filled at
 * VBLANK, the old combined init-and-start (B0 15h) whose word a program
 * polls, and the old get-buttons (B0 16h); then StopPad. */
#include "services.h"

static uint8_t s_pad1[34], s_pad2[34];
static volatile uint32_t s_word;

int main(void)
{
    bios_printf("kpad: start\n");
    uint32_t vb = vblank_event();
    init_pad(s_pad1, 34, s_pad2, 34);
    int before = s_pad1[0];
    start_pad();
    for (int i = 0; i < 3; ++i)
        wait_event(vb);
    bios_printf("kpad: buffers %02x %02x %02x %02x | %02x before %02x\n", s_pad1[0], s_pad1[1], s_pad1[2], s_pad1[3],
                s_pad2[0], before);
    stop_pad();

    /* The old form: the word is written at each VBLANK (not at the call); a
     * program waits for VSync by putting a marker there and polling until
     * the kernel writes it again. */
    s_word = 0xDEADBEEFu;
    int r = old_pad_init(0x20000001u, &s_word);
    int cleared = s_word == 0;
    int polls = 0;
    s_word = 0x55555555u;
    while (s_word == 0x55555555u && polls < 50000000)
        ++polls;
    bios_printf("kpad: old init %d cleared %d word %08x\n", r, cleared, s_word);
    bios_printf("kpad: old get %08x\n", old_pad_buttons());
    stop_pad();
    s_word = 0x12345678u;
    for (int i = 0; i < 2; ++i)
        wait_event(vb);
    bios_printf("kpad: stopped %08x\n", s_word);
    bios_printf("kpad: done\n");
    idle_forever();
    return 0;
}
