/* Loads two overlays, one after the other, to the same address by CD-ROM
 * DMA (its own drive commands: Setloc, ReadN, one DMA block per sector,
 * Pause) and calls each of them on a table of values, printing what they
 * answer. Overlay A's code is executed before B's transfer overwrites it. */
#include <stdint.h>

int bios_printf(const char *fmt, ...);
int cd_get_lbn(const char *name);

#define OVL_ADDR 0x80100000u
#define REG8(a) (*(volatile uint8_t *)(a))
#define REG32(a) (*(volatile uint32_t *)(a))
#define CD_INDEX REG8(0xBF801800)
#define CD_1 REG8(0xBF801801)
#define CD_2 REG8(0xBF801802)
#define CD_3 REG8(0xBF801803)
#define I_MASK REG32(0xBF801074)
#define DPCR REG32(0xBF8010F0)
#define D3_MADR REG32(0xBF8010B0)
#define D3_BCR REG32(0xBF8010B4)
#define D3_CHCR REG32(0xBF8010B8)

typedef uint32_t (*OverlayFn)(uint32_t *values, uint32_t count);

static uint8_t bcd(int v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

/* Waits for a drive interrupt, acknowledges it and drains the response;
 * returns its type (1 data ready, 2 complete, 3 acknowledge, 5 error). */
static int cd_wait_irq(void)
{
    int type;
    CD_INDEX = 1;
    while ((type = CD_3 & 7) == 0) {
    }
    CD_INDEX = 1;
    CD_3 = 0x07;
    while (REG8(0xBF801800) & 0x20)
        (void)CD_1;
    return type;
}

static void cd_command(uint8_t cmd, const uint8_t *params, int n)
{
    CD_INDEX = 1;
    CD_3 = 0x40; /* clear the parameter FIFO */
    CD_INDEX = 0;
    for (int i = 0; i < n; ++i)
        CD_2 = params[i];
    CD_INDEX = 0;
    CD_1 = cmd;
}

/* Reads `sectors` 2048-byte sectors from lbn to dst, each by one DMA block. */
static int cd_dma_read(int lbn, int sectors, uint32_t dst)
{
    const int a = lbn + 150;
    const uint8_t loc[3] = {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
    cd_command(0x02, loc, 3); /* Setloc */
    if (cd_wait_irq() != 3)
        return -1;
    cd_command(0x06, 0, 0); /* ReadN */
    if (cd_wait_irq() != 3)
        return -2;
    for (int s = 0; s < sectors; ++s) {
        if (cd_wait_irq() != 1)
            return -3;
        CD_INDEX = 0;
        CD_3 = 0x80; /* the sector to the data FIFO */
        D3_MADR = dst + 2048u * s;
        D3_BCR = (1u << 16) | 512u;
        D3_CHCR = 0x11000000u;
        while (D3_CHCR & 0x01000000u) {
        }
        CD_INDEX = 0;
        CD_3 = 0x00;
    }
    cd_command(0x09, 0, 0); /* Pause */
    if (cd_wait_irq() != 3 || cd_wait_irq() != 2)
        return -4;
    return 0;
}

static uint32_t s_values[8];

static void run_overlay(const char *name, const char *file)
{
    const int lbn = cd_get_lbn(file);
    const int r = cd_dma_read(lbn, 1, OVL_ADDR);
    bios_printf("ovl: %s loaded %d\n", name, r);
    if (r != 0)
        return;
    uint32_t sum = 0;
    for (uint32_t round = 0; round < 200; ++round) {
        for (uint32_t i = 0; i < 8; ++i)
            s_values[i] = round * 2654435761u + i * 40503u;
        sum += ((OverlayFn)OVL_ADDR)(s_values, 8);
    }
    bios_printf("ovl: %s answers %08x\n", name, sum);
}

int main(void)
{
    bios_printf("ovl: start\n");
    const uint32_t mask = I_MASK;
    I_MASK = mask & ~4u; /* the drive is polled here, not by the kernel */
    DPCR |= 0x8000u;     /* DMA channel 3 on */
    run_overlay("A", "\\OVLA.BIN;1");
    run_overlay("B", "\\OVLB.BIN;1");
    I_MASK = mask;
    bios_printf("ovl: done\n");
    for (;;) {
    }
    return 0;
}
