/* The shell: the BIOS calls it before booting. With a bootable disc in the
 * drive it returns 0 at once; otherwise it shows a short message on screen
 * and on the TTY and waits until a disc can be booted.
 *
 * The call is also the BIOS's side-loading point: a host that side-loads a
 * program answers it in place of the shell. It places the program's 2048-byte
 * PS-X EXE header in the buffer passed in, its text at its load address, and
 * returns SHELL_SIDELOADED; the BIOS then starts that program the way it
 * starts a disc's boot file. The shell itself never returns that value. */
#include "kernel.h"

int boot_disc_ready(void);

void gpu_init_display(void)
{
    GP1 = 0x00000000;  /* reset */
    GP1 = 0x08000001;  /* 320x240, NTSC, 15-bit */
    GP1 = 0x05000000;  /* display start 0,0 */
    GP1 = 0x06C60260;  /* horizontal range */
    GP1 = 0x07040010;  /* vertical range 16..256 */
    GP0 = 0xE1000400;  /* drawing to the displayed area allowed */
    GP0 = 0xE3000000;  /* drawing area 0,0 .. 1023,511 */
    GP0 = 0xE407FFFF;
    GP0 = 0xE5000000;  /* offset 0,0 */
    GP1 = 0x03000000;  /* display on */
}

static uint32_t bgr(uint32_t rgb)
{
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

void gpu_fill(int x, int y, int w, int h, uint32_t rgb)
{
    GP0 = 0x60000000u | bgr(rgb);
    GP0 = ((uint32_t)y << 16) | (uint32_t)x;
    GP0 = ((uint32_t)h << 16) | (uint32_t)w;
}

/* 3x5 glyphs, rows top to bottom, 3 bits a row (left = high bit). */
static const uint16_t s_font_az[26] = {
    0x2BED, 0x6BAE, 0x3923, 0x6B6E, 0x79A7, 0x79A4, 0x396B, 0x5BED, 0x7497, 0x126A,
    0x5BAD, 0x4927, 0x5FED, 0x6B6D, 0x2B6A, 0x6BA4, 0x2B73, 0x6BAD, 0x388E, 0x7492,
    0x5B6F, 0x5B6A, 0x5BFD, 0x5AAD, 0x5A92, 0x72A7,
};
static const uint16_t s_font_09[10] = {
    0x7B6F, 0x2C97, 0x62A7, 0x628E, 0x5BC9, 0x798E, 0x39EF, 0x7292, 0x7BEF, 0x7BCE,
};

void gpu_text(int x, int y, const char *s, uint32_t rgb)
{
    const int px = 3;
    for (; *s; ++s, x += 4 * px) {
        int c = k_toupper(*s);
        uint16_t g = 0;
        if (c >= 'A' && c <= 'Z')
            g = s_font_az[c - 'A'];
        else if (c >= '0' && c <= '9')
            g = s_font_09[c - '0'];
        else if (c == '-')
            g = 0x01C0;
        else if (c == '.')
            g = 0x0002;
        for (int r = 0; r < 5; ++r)
            for (int b = 0; b < 3; ++b)
                if (g & (1u << (14 - (r * 3 + b))))
                    gpu_fill(x + b * px, y + r * px, px, px, rgb);
    }
}

int shell_entry(uint8_t *sideload_header)
{
    (void)sideload_header;
    if (boot_disc_ready())
        return 0;
    k_printf("openbios: no bootable disc - insert a disc\n");
    gpu_fill(0, 0, 320, 240, 0x102040);
    gpu_fill(20, 90, 280, 60, 0x203870);
    gpu_text(36, 100, "OPENBIOS", 0xFFFFFF);
    gpu_text(36, 124, "INSERT A DISC", 0xFFD040);
    for (;;) {
        for (volatile uint32_t d = 0; d < 2000000u; ++d) {
        }
        if (boot_disc_ready())
            return 0;
    }
}
