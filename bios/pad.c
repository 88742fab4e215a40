/* Controllers and memory cards on serial port 0. Pads are read at every
 * VBLANK once StartPad ran; card sectors are transferred synchronously and
 * the completion event is delivered at once. */
#include "kernel.h"

#define JOY_DATA REG8(0xBF801040)
#define JOY_STAT REG16(0xBF801044)
#define JOY_MODE REG16(0xBF801048)
#define JOY_CTRL REG16(0xBF80104A)
#define JOY_BAUD REG16(0xBF80104E)

static uint8_t *s_pad_buf[2];
static int s_pad_size[2];
static int s_pad_on;
static int s_card_on;

static void sio_select(int port)
{
    JOY_MODE = 0x000D;
    JOY_BAUD = 0x0088;
    JOY_CTRL = (uint16_t)(0x1003 | (port ? 0x2000 : 0));
    for (volatile int i = 0; i < 100; ++i) {
    }
}

static void sio_deselect(void) { JOY_CTRL = 0; }

/* One byte each way; -1 when nothing answered. */
static int sio_xchg(uint8_t out)
{
    JOY_DATA = out;
    for (int spin = 0; spin < 20000; ++spin)
        if (JOY_STAT & 2)
            return JOY_DATA;
    return -1;
}

static void read_pad(int port)
{
    uint8_t *b = s_pad_buf[port];
    if (!b || s_pad_size[port] < 2)
        return;
    uint8_t r[8];
    int n = 0;
    sio_select(port);
    if (sio_xchg(0x01) >= 0) {
        static const uint8_t cmd[4] = {0x42, 0, 0, 0};
        for (n = 0; n < 4; ++n) {
            int v = sio_xchg(cmd[n]);
            if (v < 0)
                break;
            r[n] = (uint8_t)v;
        }
    }
    sio_deselect();
    if (n == 4 && r[1] == 0x5A) {
        b[0] = 0x00;
        b[1] = r[0];
        if (s_pad_size[port] >= 4) {
            b[2] = r[2];
            b[3] = r[3];
        }
    } else {
        b[0] = 0xFF;
    }
}

void pad_vblank(void)
{
    if (!s_pad_on)
        return;
    read_pad(0);
    read_pad(1);
}

int k_init_pad(void *b1, int s1, void *b2, int s2)
{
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

int k_init_card(int x)
{
    (void)x;
    return 1;
}
int k_start_card(void)
{
    s_card_on = 1;
    return 1;
}
int k_stop_card(void)
{
    s_card_on = 0;
    return 1;
}

/* Card events: class 0xF4000001 (port 1) / 0xF4000002, spec 4 done,
 * 0x8000 error. */
static int card_done(int port, int ok)
{
    k_deliver_event(0xF4000001u + (uint32_t)(port & 1), ok ? 0x0004u : 0x8000u);
    return ok;
}

static int card_port(int port) { return (port & 0x10) ? 1 : 0; }

int k_read_card_sector(int port, int sector, void *buf)
{
    int p = card_port(port);
    uint8_t *out = buf;
    if (sector < 0 || sector > 1023 || !buf)
        return 0;
    int ok = 0;
    sio_select(p);
    if (sio_xchg(0x81) >= 0 && sio_xchg(0x52) >= 0 && sio_xchg(0) == 0x5A && sio_xchg(0) == 0x5D) {
        sio_xchg((uint8_t)(sector >> 8));
        sio_xchg((uint8_t)sector);
        if (sio_xchg(0) == 0x5C && sio_xchg(0) == 0x5D) {
            int m = sio_xchg(0), l = sio_xchg(0);
            if (m == (sector >> 8) && l == (sector & 0xFF)) {
                uint8_t sum = (uint8_t)(m ^ l);
                int i;
                for (i = 0; i < 128; ++i) {
                    int v = sio_xchg(0);
                    if (v < 0)
                        break;
                    out[i] = (uint8_t)v;
                    sum ^= (uint8_t)v;
                }
                int c = sio_xchg(0);
                int end = sio_xchg(0);
                ok = i == 128 && c == sum && end == 0x47;
            }
        }
    }
    sio_deselect();
    return card_done(p, ok);
}

int k_write_card_sector(int port, int sector, const void *buf)
{
    int p = card_port(port);
    const uint8_t *in = buf;
    if (sector < 0 || sector > 1023 || !buf)
        return 0;
    int ok = 0;
    sio_select(p);
    if (sio_xchg(0x81) >= 0 && sio_xchg(0x57) >= 0 && sio_xchg(0) == 0x5A && sio_xchg(0) == 0x5D) {
        uint8_t m = (uint8_t)(sector >> 8), l = (uint8_t)sector;
        uint8_t sum = m ^ l;
        sio_xchg(m);
        sio_xchg(l);
        for (int i = 0; i < 128; ++i) {
            sio_xchg(in[i]);
            sum ^= in[i];
        }
        sio_xchg(sum);
        int a = sio_xchg(0), b = sio_xchg(0), end = sio_xchg(0);
        ok = a == 0x5C && b == 0x5D && end == 0x47;
    }
    sio_deselect();
    return card_done(p, ok);
}
