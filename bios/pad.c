/* Controllers on serial port 0. Once StartPad (or the old combined call)
 * ran, the pad handler (priority 2 of the interrupt chains) reads both
 * ports at every VBLANK into the buffers the program gave: byte 0 is 0x00
 * when a controller answered (0xFF when none did), byte 1 its id (0x41
 * digital, 0x73 analog...), then its data (buttons first, low active).
 * StartPad stops the VBLANK handler of priority 1 from acknowledging the
 * line (ChangeClearRCnt(3, 0)) so that the pad handler sees it; the pad
 * handler acknowledges it unless ChangeClearPad(0) asked it not to, for a
 * program whose own handler (HookEntryInt) does. Memory-card sectors go
 * over the same port (card.c). */
#include "kernel.h"

static uint8_t *s_pad_buf[2];
static int s_pad_size[2];
static int s_pad_on;
static int s_pad_clear = 1;
static int s_rcnt3_before;
/* The old interface (B0 15h/16h): its own two buffers and the caller's
 * word that receives the pressed buttons of both pads each VBLANK. */
static uint8_t s_old_buf[2][34];
static volatile uint32_t *s_old_dest;
static int s_sio_busy;

void sio_select(int port)
{
    JOY_MODE = 0x000D;
    JOY_BAUD = 0x0088;
    JOY_CTRL = (uint16_t)(0x1003 | (port ? 0x2000 : 0));
    for (volatile int i = 0; i < 100; ++i) {
    }
}

void sio_deselect(void) { JOY_CTRL = 0; }

/* One byte each way; -1 when nothing answered. A byte takes about a
 * thousand cycles at this rate, so between two looks at the port the CPU
 * waits out a division: a few looks per byte instead of dozens, each of
 * which brings the emulated devices up to date. */
int sio_xchg(uint8_t out)
{
    JOY_DATA = out;
    for (int spin = 0; spin < 5000; ++spin) {
        if (JOY_STAT & 2)
            return JOY_DATA;
        k_pause();
    }
    return -1;
}

/* A card transfer owns the port: the VBLANK pad read waits a frame. */
void sio_claim(void) { ++s_sio_busy; }
void sio_release(void) { --s_sio_busy; }

static void read_pad(uint8_t *b, int size, int port)
{
    if (!b || size < 2)
        return;
    uint8_t r[34];
    int n = 0, want = 4;
    sio_select(port);
    if (sio_xchg(0x01) >= 0) {
        for (n = 0; n < want && n < 34; ++n) {
            int v = sio_xchg(n == 0 ? 0x42 : 0x00);
            if (v < 0)
                break;
            r[n] = (uint8_t)v;
            if (n == 1 && v != 0x5A)
                break;
            if (n == 0) {
                int half = v & 0x0F;  /* data length in halfwords (0: 16) */
                want = 2 + 2 * (half ? half : 16);
            }
        }
    }
    sio_deselect();
    if (n == want && r[1] == 0x5A) {
        b[0] = 0x00;
        b[1] = r[0];
        for (int i = 2; i < n && i < size; ++i)
            b[i] = r[i];
    } else {
        b[0] = 0xFF;
    }
}

/* The old interface's word for one pad as the console's kernel forms it:
 * the two button bytes as received, the first in the upper half (low
 * active, so 0xFFFF is "nothing pressed"); anything but a digital pad (id
 * 0x41) that answered gives 0xFFFF. */
static uint32_t old_half(const uint8_t *b)
{
    if (b[0] != 0x00 || b[1] != 0x41)
        return 0xFFFFu;
    return (uint32_t)b[2] << 8 | b[3];
}

static uint32_t old_buttons(void)
{
    return old_half(s_old_buf[0]) | old_half(s_old_buf[1]) << 16;
}

/* The pad handler (priority 2): at a pending VBLANK (one of lines) it
 * reads both pads and, unless ChangeClearPad(0) asked otherwise,
 * acknowledges VBLANK. */
void pad_irq(uint32_t lines)
{
    if (!s_pad_on || !(lines & I_STAT & I_MASK & 1u))
        return;
    if (!s_sio_busy) {
        read_pad(s_pad_buf[0], s_pad_size[0], 0);
        read_pad(s_pad_buf[1], s_pad_size[1], 1);
        if (s_old_dest)
            *s_old_dest = old_buttons();
    }
    if (s_pad_clear)
        I_STAT = ~1u;
}

/* B0 5Bh: whether the pad handler acknowledges VBLANK. Answers nothing on
 * the console; 0 here. */
int k_change_clear_pad(int flag)
{
    s_pad_clear = flag ? 1 : 0;
    return 0;
}

int k_init_pad(void *b1, int s1, void *b2, int s2)
{
    s_old_dest = 0;
    s_pad_buf[0] = b1;
    s_pad_size[0] = s1;
    s_pad_buf[1] = b2;
    s_pad_size[1] = s2;
    if (b1 && s1 > 0)
        ((uint8_t *)b1)[0] = 0xFF;
    if (b2 && s2 > 0)
        ((uint8_t *)b2)[0] = 0xFF;
    return 1;
}

int k_start_pad(void)
{
    if (!s_pad_on)
        s_rcnt3_before = k_change_clear_rcnt(3, 0);
    s_pad_on = 1;
    I_MASK |= 1;
    return 1;
}

/* The VBLANK handler gets back the acknowledgement it had before StartPad,
 * so that VBLANK does not stay pending with no handler to clear it. */
int k_stop_pad(void)
{
    if (s_pad_on)
        k_change_clear_rcnt(3, (uint32_t)s_rcnt3_before);
    s_pad_on = 0;
    return 1;
}

/* B0 15h (type 0x20000000 or 0x20000001, dest): pads read into the
 * kernel's own buffers and started; from then on every VBLANK stores the
 * buttons word (B0 16h's value: pad 1 in bits 0..15, pad 2 in 16..31) at
 * dest. Answers 2, or 0 for another type. */
int k_old_pad_init(uint32_t type, uint32_t *dest)
{
    if ((type & ~1u) != 0x20000000u)
        return 0;
    k_memset(s_old_buf, 0xFF, sizeof s_old_buf);
    k_init_pad(s_old_buf[0], sizeof s_old_buf[0], s_old_buf[1], sizeof s_old_buf[1]);
    s_old_dest = dest;
    k_start_pad();
    return 2;
}

/* B0 16h: the buttons word from the last VBLANK's reads, also stored at
 * the old interface's word when there is one. */
uint32_t k_old_pad_buttons(void)
{
    const uint32_t w = old_buttons();
    if (s_old_dest)
        *s_old_dest = w;
    return w;
}
