/* CD-ROM calls: DATA.BIN found by CdGetLbn, read blocking (CdReadSector),
 * read asynchronously (CdAsyncSeekL, CdAsyncReadSector, completion through
 * the CD-ROM event), through the "cdrom:" device and blocking again with
 * the CPU's interrupts off; the copies must agree. Prints a checksum of the
 * data for the host to compare. */
#include "services.h"

#define SECTORS 3
static uint8_t s_block[SECTORS * 2048], s_async[SECTORS * 2048], s_file[SECTORS * 2048], s_quiet[SECTORS * 2048];

static uint32_t fnv(const uint8_t *p, int n)
{
    uint32_t h = 2166136261u;
    for (int i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

static int same(const uint8_t *a, const uint8_t *b, int n)
{
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i])
            return 0;
    return 1;
}

static uint8_t bcd(int v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

int main(void)
{
    bios_printf("kcd: start\n");
    int lbn = cd_get_lbn("\\DATA.BIN;1");
    int got = cd_read_sector(SECTORS, lbn, s_block);

    uint32_t done = open_event(0xF0000003u, 0x20, 0x2000, 0);
    uint32_t err = open_event(0xF0000003u, 0x8000, 0x2000, 0);
    enable_event(done);
    enable_event(err);
    int a = lbn + 150;
    uint8_t msf[3] = {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
    int seek = cd_async_seek(msf);
    int seek_done = test_event(done);
    int read = cd_async_read(SECTORS, s_async, 0x80);
    /* the call returned before the sectors came in */
    int early = test_event(done);
    int completed = wait_event(done);
    uint8_t st = 0xEE;
    int status = cd_async_get_status(&st);
    bios_printf("kcd: lbn %d blocking %d seek %d %d async %d early %d done %d errors %d status %d %d\n",
                lbn > 16, got, seek, seek_done, read, early, completed, test_event(err), status,
                (st & 0x02) != 0);

    int fd = bios_open("cdrom:\\DATA.BIN;1", 1);
    int n = bios_read(fd, s_file, sizeof s_file);
    bios_close(fd);
    bios_printf("kcd: same %d %d file %d sum %08x\n", same(s_block, s_async, sizeof s_block),
                same(s_block, s_file, sizeof s_block), n, fnv(s_async, sizeof s_async));
    /* The blocking read again with the CPU's interrupts off, as from a
     * critical section: the drive's answers cannot come as interrupts. */
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12" : : "r"(sr & ~1u));
    int quiet = cd_read_sector(SECTORS, lbn, s_quiet);
    __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
    bios_printf("kcd: interrupts off %d same %d\n", quiet, same(s_block, s_quiet, sizeof s_block));
    bios_printf("kcd: missing %d\n", cd_get_lbn("\\NOPE.BIN;1"));
    bios_printf("kcd: done\n");
    idle_forever();
    return 0;
}
