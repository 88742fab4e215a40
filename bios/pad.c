/* Controllers on serial port 0. Once StartPad (or the old combined call)
 * ran, both ports are read at every VBLANK into the buffers the program
 * gave: byte 0 is 0x00 when a controller answered (0xFF when none did),
 * byte 1 its id (0x41 digital, 0x73 analog...), then its data (buttons
 * first, low active). Memory-card sectors go over the same port (card.c). */
#include "kernel.h"

static uint8_t *s_pad_buf[2];
static int s_pad_size[2];
static int s_pad_on;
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

/* One byte each way; -1 when nothing answered. */
int sio_xchg(uint8_t out)
{
    JOY_DATA = out;
    for (int spin = 0; spin < 20000; ++spin)
        if (JOY_STAT & 2)
            return JOY_DATA;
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

/* Pressed buttons (1 = pressed) of a pad buffer, 0 without a controller. */
static uint32_t pad_pressed(const uint8_t *b)
{
    if (b[0] != 0x00)
        return 0;
    return ~(uint32_t)(b[2] | b[3] << 8) & 0xFFFFu;
}

static uint32_t old_buttons(void)
{
    return pad_pressed(s_old_buf[0]) | pad_pressed(s_old_buf[1]) << 16;
}

void pad_vblank(void)
{
    if (!s_pad_on || s_sio_busy)
        return;
    read_pad(s_pad_buf[0], s_pad_size[0], 0);
    read_pad(s_pad_buf[1], s_pad_size[1], 1);
    if (s_old_dest)
        *s_old_dest = old_buttons();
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
    s_pad_on = 1;
    I_MASK |= 1;
    return 1;
}

int k_stop_pad(void)
{
    s_pad_on = 0;
    return 1;
}

/* B0 15h (type 0x20000000/0x20000001, dest): pads read into the kernel's
 * own buffers and started; every VBLANK the pressed buttons of pad 1 (bits
 * 0..15) and pad 2 (bits 16..31) are stored at dest. Answers 2. */
int k_old_pad_init(uint32_t type, uint32_t *dest)
{
    (void)type;
    k_init_pad(s_old_buf[0], sizeof s_old_buf[0], s_old_buf[1], sizeof s_old_buf[1]);
    s_old_dest = dest;
    if (dest)
        *dest = 0;
    k_start_pad();
    return 2;
}

/* B0 16h: the buttons B0 15h stores, from the last VBLANK's reads. */
uint32_t k_old_pad_buttons(void) { return old_buttons(); }
