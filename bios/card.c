/* Memory cards on serial port 0: raw sectors (B0 4Eh/4Fh) and the card
 * file system behind the "bu00:" (port 1) and "bu10:" (port 2) devices.
 *
 * Card layout (128 KiB, 1024 sectors of 128 bytes, 16 blocks of 64 sectors):
 * block 0 holds the header sector ("MC"), fifteen directory sectors (one
 * per data block 1..15), the broken-sector list and a copy of the header in
 * sector 63. A directory sector: state (0x51 first block of a file, 0x52 a
 * middle one, 0x53 the last, 0xA0 free, 0xA1..0xA3 deleted), the file size
 * (first block), the next block's index (0..14, 0xFFFF at the end), the
 * name (up to 20 characters) and an XOR check byte at 0x7F.
 *
 * A card whose header or directory fails these checks is damaged: every
 * call that would write to it fails and reports the error event; only an
 * explicit format rewrites it.
 *
 * Transfers are made while the call runs; the completion (or error) event
 * is delivered before the call returns. */
#include "kernel.h"

#define SEC 128u
#define BLOCK_BYTES 8192u
#define SECTORS_PER_BLOCK 64u

/* Events of the card calls: SwCARD (the kernel's calls) and HwCARD. */
#define EV_SWCARD 0xF4000001u
#define EV_HWCARD 0xF0000011u
#define SP_IOE 0x0004u
#define SP_TIMEOUT 0x0100u
#define SP_NEW 0x2000u
#define SP_ERROR 0x8000u

struct direntry {
    char name[20];
    uint32_t attr;
    uint32_t size;
    struct direntry *next;
    uint32_t head;
    char system[4];
};

static int s_card_on;

static void card_event(uint32_t spec)
{
    k_deliver_event(EV_SWCARD, spec);
    k_deliver_event(EV_HWCARD, spec);
}

/* One sector over the serial port; 1 when the card answered correctly. */
static int card_xfer(int port, uint32_t sector, uint8_t *buf, int write)
{
    int ok = 0;
    sio_claim();
    sio_select(port);
    if (sio_xchg(0x81) >= 0 && sio_xchg(write ? 0x57 : 0x52) >= 0 && sio_xchg(0) == 0x5A && sio_xchg(0) == 0x5D) {
        uint8_t m = (uint8_t)(sector >> 8), l = (uint8_t)sector;
        if (write) {
            uint8_t sum = m ^ l;
            sio_xchg(m);
            sio_xchg(l);
            for (uint32_t i = 0; i < SEC; ++i) {
                sio_xchg(buf[i]);
                sum ^= buf[i];
            }
            sio_xchg(sum);
            int a = sio_xchg(0), b = sio_xchg(0), end = sio_xchg(0);
            ok = a == 0x5C && b == 0x5D && end == 0x47;
        } else {
            sio_xchg(m);
            sio_xchg(l);
            if (sio_xchg(0) == 0x5C && sio_xchg(0) == 0x5D) {
                int rm = sio_xchg(0), rl = sio_xchg(0);
                if (rm == m && rl == l) {
                    uint8_t sum = m ^ l;
                    uint32_t i;
                    for (i = 0; i < SEC; ++i) {
                        int v = sio_xchg(0);
                        if (v < 0)
                            break;
                        buf[i] = (uint8_t)v;
                        sum ^= (uint8_t)v;
                    }
                    int c = sio_xchg(0);
                    int end = sio_xchg(0);
                    ok = i == SEC && c == sum && end == 0x47;
                }
            }
        }
    }
    sio_deselect();
    sio_release();
    return ok;
}

static int card_port(int port) { return (port & 0x10) ? 1 : 0; }

int k_init_card(int pad_enable)
{
    (void)pad_enable;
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

int k_new_card(void) { return 1; }
int k_card_status(int slot)
{
    (void)slot;
    return 1;  /* ready: transfers finish inside their calls */
}
int k_card_wait(int slot)
{
    (void)slot;
    return 1;
}

int k_read_card_sector(int port, int sector, void *buf)
{
    if (sector < 0 || sector > 1023 || !buf)
        return 0;
    int ok = card_xfer(card_port(port), (uint32_t)sector, buf, 0);
    card_event(ok ? SP_IOE : SP_ERROR);
    return ok;
}

int k_write_card_sector(int port, int sector, const void *buf)
{
    if (sector < 0 || sector > 1023 || !buf)
        return 0;
    int ok = card_xfer(card_port(port), (uint32_t)sector, (uint8_t *)buf, 1);
    card_event(ok ? SP_IOE : SP_ERROR);
    return ok;
}

/* ---- Directory -------------------------------------------------------------- */

static uint8_t s_dir[16][SEC];  /* header and directory sectors of the card last read */

static uint8_t xor127(const uint8_t *p)
{
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i)
        x ^= p[i];
    return x;
}

static uint32_t rd32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static void wr32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
static uint32_t next_of(const uint8_t *f) { return f[8] | f[9] << 8; }

enum { CARD_OK = 0, CARD_ABSENT = -1, CARD_DAMAGED = -2 };

/* Reads the header and the directory of a card and checks them. */
static int dir_load(int port)
{
    for (uint32_t s = 0; s < 16; ++s)
        if (!card_xfer(port, s, s_dir[s], 0))
            return s == 0 ? CARD_ABSENT : CARD_DAMAGED;
    if (s_dir[0][0] != 'M' || s_dir[0][1] != 'C' || xor127(s_dir[0]) != s_dir[0][127])
        return CARD_DAMAGED;
    for (uint32_t s = 1; s < 16; ++s) {
        const uint8_t *f = s_dir[s];
        uint32_t st = rd32(f), nx = next_of(f);
        if (xor127(f) != f[127])
            return CARD_DAMAGED;
        if ((st & 0xF0) != 0x50 && (st & 0xF0) != 0xA0)
            return CARD_DAMAGED;
        if (nx != 0xFFFF && nx > 14)
            return CARD_DAMAGED;
    }
    return CARD_OK;
}

/* A failed directory load as the calls report it. */
static int dir_fail(int r)
{
    card_event(r == CARD_ABSENT ? SP_TIMEOUT : SP_ERROR);
    return 0;
}

static int dir_store(int port, uint32_t s)
{
    s_dir[s][127] = xor127(s_dir[s]);
    return card_xfer(port, s, s_dir[s], 1);
}

/* "bu00:" / "bu10:" → port 0 / 1, -1 for any other device. */
int bu_device(const char *name)
{
    if (!name || (name[0] != 'b' && name[0] != 'B') || (name[1] != 'u' && name[1] != 'U') ||
        (name[2] != '0' && name[2] != '1') || name[3] != '0' || name[4] != ':')
        return -1;
    return name[2] - '0';
}

static int name_ok(const char *n)
{
    size_t len = k_strlen(n);
    if (len == 0 || len > 20)
        return 0;
    for (size_t i = 0; i < len; ++i)
        if ((uint8_t)n[i] < 0x20 || n[i] == '*' || n[i] == '?')
            return 0;
    return 1;
}

static int same_name(const uint8_t *f, const char *n)
{
    return !k_strncmp((const char *)f + 0x0A, n, 20) && (k_strlen(n) == 20 || f[0x0A + k_strlen(n)] == 0);
}

/* Directory index (1..15) of the file's first block, 0 when absent. */
static uint32_t dir_find(const char *n)
{
    for (uint32_t s = 1; s < 16; ++s)
        if (rd32(s_dir[s]) == 0x51 && same_name(s_dir[s], n))
            return s;
    return 0;
}

/* The blocks of a file in order; their count. */
static uint32_t dir_chain(uint32_t first, uint8_t *blocks)
{
    uint32_t n = 0;
    for (uint32_t s = first; s >= 1 && s <= 15 && n < 15;) {
        blocks[n++] = (uint8_t)s;
        uint32_t nx = next_of(s_dir[s]);
        if (nx == 0xFFFF)
            break;
        s = nx + 1;
    }
    return n;
}

/* ---- Files ------------------------------------------------------------------ */

#define BU_FILES 4
#define BU_FD0 8

struct bu_file {
    uint32_t used, port, pos, size, count;
    uint8_t blocks[15];
};
static struct bu_file s_bu[BU_FILES];

static struct bu_file *bu_of(int fd)
{
    fd -= BU_FD0;
    if (fd < 0 || fd >= BU_FILES || !s_bu[fd].used)
        return 0;
    return &s_bu[fd];
}

/* open(name, mode): mode 0x200 creates the file with (mode >> 16) blocks
 * (at least one); an existing name is not created again. */
int bu_open(int port, const char *name, int mode)
{
    const char *n = name + 5;
    if (!name_ok(n))
        return -1;
    int slot = -1;
    for (int i = 0; i < BU_FILES; ++i)
        if (!s_bu[i].used) {
            slot = i;
            break;
        }
    if (slot < 0)
        return -1;
    int r = dir_load(port);
    if (r != CARD_OK)
        return dir_fail(r) - 1;
    uint32_t first = dir_find(n);
    if ((uint32_t)mode & 0x200u) {
        if (first)
            return -1;
        uint32_t want = ((uint32_t)mode >> 16) & 0xFFFF;
        if (want == 0)
            want = 1;
        uint8_t pick[15];
        uint32_t got = 0;
        for (uint32_t s = 1; s < 16 && got < want; ++s)
            if ((rd32(s_dir[s]) & 0xF0) == 0xA0)
                pick[got++] = (uint8_t)s;
        if (got < want || want > 15)
            return -1;
        for (uint32_t k = 0; k < want; ++k) {
            uint8_t *f = s_dir[pick[k]];
            k_memset(f, 0, SEC);
            wr32(f, want == 1 || k == 0 ? 0x51 : k + 1 == want ? 0x53 : 0x52);
            if (k == 0) {
                wr32(f + 4, want * BLOCK_BYTES);
                k_memcpy(f + 0x0A, n, k_strlen(n));
            }
            uint32_t nx = k + 1 < want ? (uint32_t)pick[k + 1] - 1 : 0xFFFF;
            f[8] = (uint8_t)nx;
            f[9] = (uint8_t)(nx >> 8);
        }
        /* the first block last: the file exists only once its chain does */
        for (uint32_t k = want; k-- > 0;)
            if (!dir_store(port, pick[k])) {
                card_event(SP_ERROR);
                return -1;
            }
        first = pick[0];
    } else if (!first) {
        return -1;
    }
    struct bu_file *f = &s_bu[slot];
    f->port = (uint32_t)port;
    f->pos = 0;
    f->size = rd32(s_dir[first] + 4);
    f->count = dir_chain(first, f->blocks);
    if (f->size > f->count * BLOCK_BYTES)
        f->size = f->count * BLOCK_BYTES;
    f->used = 1;
    return BU_FD0 + slot;
}

/* Reads and writes move whole sectors: the position and the length are
 * multiples of 128. */
static int bu_rw(int fd, uint8_t *buf, int n, int write)
{
    struct bu_file *f = bu_of(fd);
    if (!f || !buf || n < 0 || (n % SEC) || (f->pos % SEC))
        return -1;
    uint32_t left = f->size > f->pos ? f->size - f->pos : 0;
    if ((uint32_t)n > left)
        n = (int)left;
    if (write && n) {
        /* never write into a card that no longer checks out */
        int r = dir_load((int)f->port);
        if (r != CARD_OK)
            return dir_fail(r) - 1;
    }
    int done = 0;
    while (done < n) {
        uint32_t b = f->pos / BLOCK_BYTES, in = (f->pos % BLOCK_BYTES) / SEC;
        uint32_t sector = f->blocks[b] * SECTORS_PER_BLOCK + in;
        if (!card_xfer((int)f->port, sector, buf + done, write)) {
            card_event(SP_ERROR);
            return done ? done : -1;
        }
        done += SEC;
        f->pos += SEC;
    }
    card_event(SP_IOE);
    return done;
}

int bu_read(int fd, void *buf, int n) { return bu_rw(fd, buf, n, 0); }
int bu_write(int fd, const void *buf, int n) { return bu_rw(fd, (uint8_t *)buf, n, 1); }

int bu_lseek(int fd, int off, int whence)
{
    struct bu_file *f = bu_of(fd);
    if (!f)
        return -1;
    int64_t base = whence == 1 ? (int64_t)f->pos : whence == 2 ? (int64_t)f->size : 0;
    int64_t np = base + off;
    if (np < 0 || np > (int64_t)f->size)
        return -1;
    f->pos = (uint32_t)np;
    return (int)f->pos;
}

int bu_close(int fd)
{
    struct bu_file *f = bu_of(fd);
    if (!f)
        return -1;
    f->used = 0;
    return fd;
}

/* ---- Directory calls ------------------------------------------------------------ */

/* '?' matches one character, '*' any run of them. */
static int glob(const char *p, const char *s)
{
    if (!*p)
        return !*s;
    if (*p == '*') {
        for (;; ++s) {
            if (glob(p + 1, s))
                return 1;
            if (!*s)
                return 0;
        }
    }
    if (!*s || (*p != '?' && *p != *s))
        return 0;
    return glob(p + 1, s + 1);
}

static char s_find_pat[24];
static int s_find_port = -1;
static uint32_t s_find_next;

static struct direntry *find_from(struct direntry *d)
{
    for (; s_find_next < 16; ++s_find_next) {
        const uint8_t *f = s_dir[s_find_next];
        if (rd32(f) != 0x51)
            continue;
        char nm[21];
        k_memcpy(nm, f + 0x0A, 20);
        nm[20] = 0;
        if (!glob(s_find_pat, nm))
            continue;
        k_memset(d, 0, sizeof *d);
        k_memcpy(d->name, nm, 20);
        d->attr = 0x51;
        d->size = rd32(f + 4);
        d->head = s_find_next;
        ++s_find_next;
        return d;
    }
    return 0;
}

struct direntry *k_firstfile(const char *pattern, struct direntry *d)
{
    s_find_port = -1;
    int port = bu_device(pattern);
    if (port < 0 || !d)
        return 0;
    const char *p = pattern + 5;
    if (!*p)
        p = "*";
    if (k_strlen(p) >= sizeof s_find_pat)
        return 0;
    int r = dir_load(port);
    if (r != CARD_OK) {
        dir_fail(r);
        return 0;
    }
    k_memcpy(s_find_pat, p, k_strlen(p) + 1);
    s_find_port = port;
    s_find_next = 1;
    return find_from(d);
}

struct direntry *k_nextfile(struct direntry *d)
{
    if (s_find_port < 0 || !d)
        return 0;
    return find_from(d);
}

int k_rename(const char *from, const char *to)
{
    int port = bu_device(from);
    if (port < 0 || bu_device(to) != port || !name_ok(from + 5) || !name_ok(to + 5))
        return 0;
    int r = dir_load(port);
    if (r != CARD_OK)
        return dir_fail(r);
    uint32_t s = dir_find(from + 5);
    if (!s || dir_find(to + 5))
        return 0;
    k_memset(s_dir[s] + 0x0A, 0, 20);
    k_memcpy(s_dir[s] + 0x0A, to + 5, k_strlen(to + 5));
    if (!dir_store(port, s)) {
        card_event(SP_ERROR);
        return 0;
    }
    return 1;
}

int k_erase(const char *name)
{
    int port = bu_device(name);
    if (port < 0 || !name_ok(name + 5))
        return 0;
    int r = dir_load(port);
    if (r != CARD_OK)
        return dir_fail(r);
    uint32_t s = dir_find(name + 5);
    if (!s)
        return 0;
    uint8_t blocks[15];
    uint32_t n = dir_chain(s, blocks);
    for (uint32_t k = 0; k < n; ++k) {
        uint8_t *f = s_dir[blocks[k]];
        wr32(f, 0xA0 | (rd32(f) & 0x0F));
        if (!dir_store(port, blocks[k])) {
            card_event(SP_ERROR);
            return 0;
        }
    }
    return 1;
}

/* format("bu00:"): a blank card, the only call that writes over a damaged one. */
int k_format(const char *dev)
{
    int port = bu_device(dev);
    if (port < 0)
        return 0;
    static uint8_t f[SEC];
    for (uint32_t s = 0; s < 64; ++s) {
        k_memset(f, 0, SEC);
        if (s == 0 || s == 63) {
            f[0] = 'M';
            f[1] = 'C';
        } else if (s < 16) {
            f[0] = 0xA0;
            f[8] = f[9] = 0xFF;
        } else if (s < 36) {
            k_memset(f, 0xFF, 4);
            f[8] = f[9] = 0xFF;
        }
        if (s < 36 || s == 63)
            f[127] = xor127(f);
        if (!card_xfer(port, s, f, 1)) {
            card_event(SP_ERROR);
            return 0;
        }
    }
    for (int i = 0; i < BU_FILES; ++i)
        if (s_bu[i].used && (int)s_bu[i].port == port)
            s_bu[i].used = 0;
    return 1;
}

/* _card_info(port): whether a card answers, as an event. */
int k_card_info(int port)
{
    static uint8_t head[SEC];
    int p = card_port(port);
    if (!card_xfer(p, 0, head, 0))
        card_event(SP_TIMEOUT);
    else if (head[0] != 'M' || head[1] != 'C')
        card_event(SP_NEW);
    else
        card_event(SP_IOE);
    return 1;
}
