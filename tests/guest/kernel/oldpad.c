/* A bare-metal frame loop paced by the old pad interface (B0 15h): the
 * kernel stores the buttons word at every VBLANK, the program puts a
 * marker there and spins until the kernel has written it again, then draws
 * the next frame (a background and a triangle that move every frame). */
#include "calls.h"

#define T1_VALUE (*(volatile uint32_t *)0x1F801110)
#define T1_MODE (*(volatile uint32_t *)0x1F801114)

static volatile uint32_t s_word;

static void draw(uint32_t frame)
{
    const uint32_t shade = (frame * 5u) & 0x7Fu;
    GP0 = 0xE1000400u;                                  /* draw to the display area */
    GP0 = 0xE3000000u;                                  /* clip from 0,0 */
    GP0 = 0xE4000000u | (239u << 10) | 319u;            /* to 319,239 */
    GP0 = 0xE5000000u;                                  /* no offset */
    GP0 = 0x02000000u | shade << 16 | 0x20u;            /* fill the background */
    GP0 = 0x00000000u;
    GP0 = 0x00F00140u;
    const uint32_t x = 20u + (frame * 3u) % 200u, y = 30u + (frame * 2u) % 120u;
    GP0 = 0x2000C0FFu;                                  /* flat triangle */
    GP0 = y << 16 | x;
    GP0 = (y + 80u) << 16 | (x + 40u);
    GP0 = (y + 20u) << 16 | (x + 100u);
}

int main(void)
{
    bios_printf("koldpad: start\n");
    GP1 = 0x00000000u;
    GP1 = 0x08000001u;  /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x05000000u;
    GP1 = 0x06C60260u;
    GP1 = 0x07040010u;
    GP1 = 0x03000000u;  /* display on */
    const int refused = old_pad_init(0x12345678u, &s_word, 0, 0);
    /* The call itself leaves the word alone (a VBLANK pending from before
     * would write it as soon as the line is unmasked). */
    enter_critical_section();
    s_word = 0x55555555u;
    const int r = old_pad_init(0x20000001u, &s_word, 0, 0);
    const int untouched = s_word == 0x55555555u;
    exit_critical_section();
    /* Root counter 1 counts scanlines: the guest time of 120 frames. */
    T1_MODE = 0x0100u;
    for (uint32_t frame = 0;; ++frame) {
        s_word = 0x55555555u;
        while (s_word == 0x55555555u) {
        }
        if (frame == 0)
            T1_VALUE = 0;
        if (frame == 3)
            bios_printf("koldpad: init %d refused %d untouched %d word %08x\n", r, refused, untouched, s_word);
        if (frame == 120)
            bios_printf("koldpad: 120 frames in %u scanlines\n", T1_VALUE & 0xFFFFu);
        draw(frame);
    }
    return 0;
}
