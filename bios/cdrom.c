/* CD-ROM driver (the drive's answers waited for through its interrupt, or
 * polled where the CPU takes no interrupts), the kernel's
 * CD calls of the A0 table, the ISO 9660 look-up and the file calls on the
 * "cdrom:" device (and, through card.c, on "bu00:" and "bu10:"). */
#include "kernel.h"

#define CD_INDEX REG8(0xBF801800)
#define CD_REG1 REG8(0xBF801801)
#define CD_REG2 REG8(0xBF801802)
#define CD_REG3 REG8(0xBF801803)

static int s_cd_ok;
static uint8_t s_cd_mode;
static uint8_t s_sector[2048];
static uint8_t s_resp[16];

/* Takes the drive's answer (index 1 selected, its flag read): the
 * responses into s_resp, then the flag and the CD-ROM line acknowledged.
 * Returns the number of responses. */
static int cd_take_answer(void)
{
    int n = 0;
    while ((CD_INDEX & 0x20) && n < 16)
        s_resp[n++] = CD_REG1;
    CD_INDEX = 1;
    CD_REG3 = 7;
    I_STAT = ~(1u << 2);
    return n;
}

/* Waits on the drive (polled) for its interrupt flag; returns its type
 * (1..5) or 0 on a time-out. Responses are kept in s_resp; the flag is
 * acknowledged. The form used where the CPU takes no interrupts. */
static int cd_poll_wait(void)
{
    for (uint32_t spin = 0; spin < 4000000u; ++spin) {
        CD_INDEX = 1;
        int f = CD_REG3 & 7;
        if (f) {
            cd_take_answer();
            return f;
        }
    }
    return 0;
}

/* Where the CPU takes interrupts, the drive's answers of the blocking calls
 * come through the CD-ROM interrupt instead: the exception handler
 * (cd_irq) reads the answer into s_resp, acknowledges it and leaves its
 * type in s_sync_flag, and the waiter watches only that word, which costs
 * the bus nothing while the drive works. The CD-ROM line is unmasked only
 * while a waiter watches, so an answer that comes in between is held at
 * the interrupt controller until the next wait; an answer that comes while
 * the last one is still untaken is held the same way (line masked, drive
 * flag left set). */
enum { ASYNC_IDLE = 0, ASYNC_READING = 1, ASYNC_PAUSING = 2 };
static volatile int s_async;
static volatile int s_sync_flag;
static volatile int s_sync_watch;

static int cpu_takes_interrupts(void)
{
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    return (sr & 0x401u) == 0x401u;
}

/* Watches a word for up to count passes; answers its value (0 when the
 * passes ran out). One pass loads the word, waits out a division (37
 * cycles on this CPU), counts down by one and branches back once: a loop
 * that only waits (the compiler would split the two tests into two
 * branches), and one an emulator runs as a few steps per pass. */
static int watch_flag(volatile int *flag, uint32_t count)
{
    int f, more, left;
    __asm__ volatile(".set push\n\t.set noreorder\n"
                     "1:\tlw\t%0, 0(%4)\n\t"
                     "div\t$0, %5, %5\n\t"
                     "mflo\t%3\n\t"
                     "addiu\t%1, %1, -1\n\t"
                     "sltiu\t%2, %0, 1\n\t"
                     "sltu\t%3, $0, %1\n\t"
                     "and\t%2, %2, %3\n\t"
                     "bnez\t%2, 1b\n\t"
                     "nop\n\t"
                     ".set pop"
                     : "=&r"(f), "+r"(count), "=&r"(more), "=&r"(left)
                     : "r"(flag), "r"(1u)
                     : "memory", "hi", "lo");
    return f;
}

/* Waits for the drive's interrupt; returns its type (1..5) or 0 on a
 * time-out. Responses are kept in s_resp; the flag is acknowledged. */
static int cd_wait(void)
{
    if (s_async != ASYNC_IDLE || !cpu_takes_interrupts())
        return cd_poll_wait();
    CD_INDEX = 1;
    CD_REG2 = 0x1F;  /* drive interrupts on */
    const uint32_t had_line = I_MASK & (1u << 2);
    s_sync_watch = 1;
    I_MASK |= 1u << 2;
    int f = watch_flag(&s_sync_flag, 2000000u);
    s_sync_flag = 0;
    s_sync_watch = 0;
    if (had_line)
        I_MASK |= 1u << 2;
    else
        I_MASK &= ~(1u << 2);
    /* No interrupt came (a program's own handler may have taken it): ask
     * the drive itself. */
    return f ? f : cd_poll_wait();
}

/* The CD-ROM interrupt while a blocking call waits (exception handler). */
static void cd_sync_irq(void)
{
    if (s_sync_flag) {
        I_MASK &= ~(1u << 2);
        return;
    }
    const uint8_t index = CD_INDEX & 3;
    CD_INDEX = 1;
    int f = CD_REG3 & 7;
    cd_take_answer();
    CD_INDEX = index;
    s_sync_flag = f;
}

static int cd_command(uint8_t cmd, const uint8_t *param, int n)
{
    CD_INDEX = 0;
    for (int i = 0; i < n; ++i)
        CD_REG2 = param[i];
    CD_INDEX = 0;
    CD_REG1 = cmd;
    return cd_wait();
}

static uint8_t bcd(uint32_t v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }

static void cd_async_settle(void);

int cd_init(void)
{
    cd_async_settle();
    CD_INDEX = 1;
    CD_REG3 = 0x1F;   /* acknowledge everything */
    CD_REG2 = 0x00;   /* drive interrupts stay off at the controller */
    s_cd_ok = 0;
    if (cd_command(0x0A, 0, 0) != 3)  /* Init */
        return 0;
    if (cd_wait() != 2)
        return 0;
    cd_command(0x01, 0, 0);  /* Getstat */
    if (s_resp[0] & 0x10)    /* shell open */
        return 0;
    uint8_t mode = 0x80;     /* double speed, 2048-byte data */
    if (cd_command(0x0E, &mode, 1) != 3)
        return 0;
    s_cd_mode = mode;
    s_cd_ok = 1;
    return 1;
}

static int cd_set_mode(uint8_t mode)
{
    if (mode == s_cd_mode)
        return 1;
    if (cd_command(0x0E, &mode, 1) != 3)
        return 0;
    s_cd_mode = mode;
    return 1;
}

/* Reads count sectors from lba: 2048 bytes each (data), or 2340 (the whole
 * sector after the sync bytes) when the mode asks for them (bit 5). */
static int cd_read_mode(uint32_t lba, uint32_t count, void *buf, uint8_t mode)
{
    cd_async_settle();
    if (!s_cd_ok || !cd_set_mode(mode))
        return 0;
    const uint32_t bytes = (mode & 0x20) ? 2340 : 2048;
    uint32_t a = lba + 150;
    uint8_t loc[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
    if (cd_command(0x02, loc, 3) != 3)
        return 0;
    if (cd_command(0x06, 0, 0) != 3)  /* ReadN */
        return 0;
    uint8_t *out = buf;
    for (uint32_t s = 0; s < count; ++s) {
        int f = cd_wait();
        if (f != 1) {
            cd_command(0x09, 0, 0);
            cd_wait();
            return 0;
        }
        CD_INDEX = 0;
        CD_REG3 = 0x80;  /* want data */
        for (uint32_t i = 0; i < bytes; ++i)
            out[i] = CD_REG2;
        CD_INDEX = 0;
        CD_REG3 = 0x00;
        out += bytes;
    }
    if (cd_command(0x09, 0, 0) == 3)  /* Pause */
        cd_wait();
    return 1;
}

int cd_read_sectors(uint32_t lba, uint32_t count, void *buf) { return cd_read_mode(lba, count, buf, 0x80); }

/* ---- The kernel's CD calls -------------------------------------------------------- */
/* CdAsyncReadSector returns once the drive has the read command; the
 * sectors arrive with the drive's interrupts, which the exception handler
 * passes to cd_irq while the transfer runs (drive interrupts and the CD-ROM
 * line of I_MASK are on only then). The end is reported through the
 * CD-ROM event, class 0xF0000003: spec 0x20 complete (after the drive has
 * paused), 0x8000 error. A seek only records the position; its completion
 * event is delivered at once. The blocking calls wait for a running
 * transfer to end first. */
#define EV_CDROM 0xF0000003u
#define SP_COMPLETE 0x0020u
#define SP_CD_ERROR 0x8000u

static uint8_t *s_async_dst;
static uint32_t s_async_left, s_async_bytes;
static uint8_t s_async_stat;
static uint32_t s_cd_lba;

static uint32_t unbcd(uint8_t v) { return (v >> 4) * 10u + (v & 15u); }

static int cd_ready(void) { return s_cd_ok || cd_init(); }

static void async_finish(uint32_t spec)
{
    s_async = ASYNC_IDLE;
    CD_INDEX = 1;
    CD_REG2 = 0x00;  /* drive interrupts off again */
    I_MASK &= ~(1u << 2);
    k_deliver_event(EV_CDROM, spec);
}

/* The CD-ROM interrupt while a transfer runs (exception handler). */
void cd_irq(void)
{
    if (!(I_STAT & I_MASK & (1u << 2)))
        return;
    if (s_async == ASYNC_IDLE) {
        if (s_sync_watch)
            cd_sync_irq();
        return;
    }
    CD_INDEX = 1;
    int f = CD_REG3 & 7;
    if (cd_take_answer())
        s_async_stat = s_resp[0];
    if (f == 5) {
        async_finish(SP_CD_ERROR);
        return;
    }
    if (s_async == ASYNC_READING && f == 1) {
        if (s_async_left) {
            CD_INDEX = 0;
            CD_REG3 = 0x80;  /* want data */
            for (uint32_t i = 0; i < s_async_bytes; ++i)
                s_async_dst[i] = CD_REG2;
            CD_INDEX = 0;
            CD_REG3 = 0x00;
            s_async_dst += s_async_bytes;
            --s_async_left;
        }
        if (!s_async_left) {
            CD_INDEX = 0;
            CD_REG1 = 0x09;  /* Pause; its second answer ends the transfer */
            s_async = ASYNC_PAUSING;
        }
    } else if (s_async == ASYNC_PAUSING && f == 2) {
        async_finish(SP_COMPLETE);
    }
}

/* Waits for a running transfer to end; a transfer whose interrupts do not
 * come (interrupts left off by the program) is abandoned after a while. */
static void cd_async_settle(void)
{
    uint32_t spin = 40000000u;
    while (s_async != ASYNC_IDLE && --spin) {
    }
    if (s_async != ASYNC_IDLE) {
        CD_INDEX = 0;
        CD_REG1 = 0x09;
        cd_wait();
        cd_wait();
        async_finish(SP_CD_ERROR);
    }
}

/* A0 78h CdAsyncSeekL(minute, second, frame in BCD) */
int k_cd_async_seek(const uint8_t *loc)
{
    if (!loc || !cd_ready()) {
        k_deliver_event(EV_CDROM, SP_CD_ERROR);
        return 0;
    }
    uint32_t a = unbcd(loc[0]) * 4500u + unbcd(loc[1]) * 75u + unbcd(loc[2]);
    s_cd_lba = a >= 150 ? a - 150 : 0;
    k_deliver_event(EV_CDROM, SP_COMPLETE);
    return 1;
}

/* A0 7Eh CdAsyncReadSector(count, dst, mode): from the last seek position;
 * 1 once the drive reads, 0 when it refused. */
int k_cd_async_read(uint32_t count, void *dst, uint32_t mode)
{
    if (!dst || !cd_ready()) {
        k_deliver_event(EV_CDROM, SP_CD_ERROR);
        return 0;
    }
    cd_async_settle();
    uint8_t m = (uint8_t)((mode & 0xFF) | 0x80);
    uint32_t a = s_cd_lba + 150;
    uint8_t loc[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
    if (!cd_set_mode(m) || cd_command(0x02, loc, 3) != 3) {
        k_deliver_event(EV_CDROM, SP_CD_ERROR);
        return 0;
    }
    if (count == 0) {
        k_deliver_event(EV_CDROM, SP_COMPLETE);
        return 1;
    }
    s_async_stat = s_resp[0];
    s_async_dst = dst;
    s_async_left = count;
    s_async_bytes = (m & 0x20) ? 2340 : 2048;
    s_cd_lba += count;
    CD_INDEX = 1;
    CD_REG3 = 0x1F;  /* acknowledge everything, then drive interrupts on */
    CD_REG2 = 0x1F;
    I_STAT = ~(1u << 2);
    s_async = ASYNC_READING;
    CD_INDEX = 0;
    CD_REG1 = 0x06;  /* ReadN */
    I_MASK |= 1u << 2;
    return 1;
}

/* A0 81h CdAsyncSetMode(mode) */
int k_cd_async_set_mode(uint32_t mode)
{
    if (!cd_ready())
        return 0;
    return cd_set_mode((uint8_t)mode);
}

/* A0 A6h CdGetStatus(): the drive's status byte (-1 when it does not answer). */
int k_cd_get_status(void)
{
    cd_async_settle();
    if (cd_command(0x01, 0, 0) != 3)
        return -1;
    return s_resp[0];
}

/* A0 7Ch CdAsyncGetStatus(dst) */
int k_cd_async_get_status(uint8_t *dst)
{
    if (s_async != ASYNC_IDLE) {
        if (dst)
            *dst = s_async_stat;
        return 1;
    }
    int st = k_cd_get_status();
    if (st < 0)
        return 0;
    if (dst)
        *dst = (uint8_t)st;
    return 1;
}

/* A0 A5h CdReadSector(count, lba, buffer): blocking; count or -1. */
int k_cd_read_sector(uint32_t count, uint32_t lba, void *buf)
{
    if (!buf || !cd_ready() || !cd_read_mode(lba, count, buf, 0x80))
        return -1;
    return (int)count;
}

/* A0 A4h CdGetLbn(name): the first sector of a file, or -1. */
int k_cd_get_lbn(const char *name)
{
    uint32_t lba, size;
    if (!name || !cd_ready())
        return -1;
    if (!k_strncmp(name, "cdrom:", 6) || !k_strncmp(name, "CDROM:", 6))
        name += 6;
    if (!iso_find(name, &lba, &size))
        return -1;
    return (int)lba;
}

static uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

/* Compares a directory record's name (up to ';') with a path part,
 * ignoring case. */
static int name_match(const uint8_t *rec, const char *part, int plen)
{
    int n = rec[32];
    const char *nm = (const char *)rec + 33;
    int k = 0;
    while (k < n && nm[k] != ';')
        ++k;
    if (k > 0 && nm[k - 1] == '.' && (k == n || nm[k] == ';'))
        --k;
    if (k != plen)
        return 0;
    for (int i = 0; i < k; ++i)
        if (k_toupper(nm[i]) != k_toupper(part[i]))
            return 0;
    return 1;
}

/* Path look-up from the root; separators '\\' or '/', ";1" ignored. */
int iso_find(const char *path, uint32_t *lba_out, uint32_t *size_out)
{
    if (!cd_read_sectors(16, 1, s_sector))
        return 0;
    if (s_sector[0] != 1 || k_strncmp((const char *)s_sector + 1, "CD001", 5))
        return 0;
    uint32_t dir_lba = le32(s_sector + 156 + 2);
    uint32_t dir_size = le32(s_sector + 156 + 10);
    const char *p = path;
    for (;;) {
        while (*p == '\\' || *p == '/')
            ++p;
        const char *e = p;
        while (*e && *e != '\\' && *e != '/' && *e != ';')
            ++e;
        int plen = (int)(e - p);
        if (plen == 0)
            return 0;
        int found = 0;
        /* whole sectors, without wrapping for a size near 4 GiB */
        uint32_t sectors = dir_size / 2048 + (dir_size % 2048 != 0);
        if (sectors > 64)
            sectors = 64;
        for (uint32_t s = 0; s < sectors && !found; ++s) {
            if (!cd_read_sectors(dir_lba + s, 1, s_sector))
                return 0;
            for (uint32_t off = 0; off < 2048;) {
                const uint8_t *rec = s_sector + off;
                if (rec[0] == 0)
                    break;
                if (rec[0] < 34 || off + rec[0] > 2048)
                    break;
                if (33 + rec[32] <= rec[0] && name_match(rec, p, plen)) {
                    dir_lba = le32(rec + 2);
                    dir_size = le32(rec + 10);
                    found = 1;
                    break;
                }
                off += rec[0];
            }
        }
        if (!found)
            return 0;
        if (*e == ';') {
            /* the version: ';' and its digits */
            ++e;
            while (*e >= '0' && *e <= '9')
                ++e;
        }
        if (!*e) {
            *lba_out = dir_lba;
            *size_out = dir_size;
            return 1;
        }
        p = e;
    }
}

int cd_fs_ready(void) { return s_cd_ok; }

/* ---- Files on "cdrom:" ---------------------------------------------------- */

struct cd_file {
    uint32_t used, lba, size, pos;
};
static struct cd_file s_files[4];

int k_open(const char *name, int mode)
{
    (void)mode;
    if (!name)
        return -1;
    const char *p = name;
    const int bu = bu_device(name);
    if (bu >= 0)
        return bu_open(bu, name, mode);
    if (k_strncmp(p, "cdrom:", 6) && k_strncmp(p, "CDROM:", 6))
        return -1;
    p += 6;
    if (!s_cd_ok && !cd_init())
        return -1;
    for (int i = 0; i < 4; ++i)
        if (!s_files[i].used) {
            uint32_t lba, size;
            if (!iso_find(p, &lba, &size))
                return -1;
            s_files[i].used = 1;
            s_files[i].lba = lba;
            s_files[i].size = size;
            s_files[i].pos = 0;
            return i + 2;
        }
    return -1;
}

static struct cd_file *file_of(int fd)
{
    fd -= 2;
    if (fd < 0 || fd >= 4 || !s_files[fd].used)
        return 0;
    return &s_files[fd];
}

int k_read(int fd, void *buf, int n)
{
    if (fd >= 8)
        return bu_read(fd, buf, n);
    struct cd_file *f = file_of(fd);
    if (!f || n < 0)
        return -1;
    uint32_t left = f->size > f->pos ? f->size - f->pos : 0;
    if ((uint32_t)n > left)
        n = (int)left;
    uint8_t *out = buf;
    int done = 0;
    while (done < n) {
        uint32_t sec = f->pos / 2048, off = f->pos % 2048;
        uint32_t chunk = 2048 - off;
        if (chunk > (uint32_t)(n - done))
            chunk = (uint32_t)(n - done);
        if (off == 0 && chunk == 2048) {
            uint32_t whole = (uint32_t)(n - done) / 2048;
            if (!cd_read_sectors(f->lba + sec, whole, out + done))
                return done;
            chunk = whole * 2048;
        } else {
            if (!cd_read_sectors(f->lba + sec, 1, s_sector))
                return done;
            k_memcpy(out + done, s_sector + off, chunk);
        }
        done += (int)chunk;
        f->pos += chunk;
    }
    return done;
}

int k_lseek(int fd, int off, int whence)
{
    if (fd >= 8)
        return bu_lseek(fd, off, whence);
    struct cd_file *f = file_of(fd);
    if (!f)
        return -1;
    int64_t base = whence == 1 ? (int64_t)f->pos : whence == 2 ? (int64_t)f->size : 0;
    int64_t np = base + off;
    if (np < 0)
        return -1;
    f->pos = (uint32_t)np;
    return (int)f->pos;
}

int k_close(int fd)
{
    if (fd >= 8)
        return bu_close(fd);
    struct cd_file *f = file_of(fd);
    if (!f)
        return -1;
    f->used = 0;
    return fd;
}

int k_write(int fd, const void *buf, int n)
{
    /* Descriptor 1 is the console; the CD is read-only. */
    if (fd >= 8)
        return bu_write(fd, buf, n);
    if (fd == 1 && buf && n > 0) {
        const char *s = buf;
        for (int i = 0; i < n; ++i)
            tty_putc(s[i]);
        return n;
    }
    return -1;
}
