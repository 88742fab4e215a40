/* An MDEC decode at 4 bits a pixel of one 8x8 block whose coefficients are
 * all zero (every pixel the unsigned value 128, so each nibble is 8), read
 * by DMA into an 8-word buffer: the words after it stay as they were and
 * nothing is left in the MDEC. Then a block-mode read of 16 words started
 * before a one-block decode takes its 8 words and waits for the next
 * block's, which the next decode brings. */
#include "sdk.h"

#define REG32(a) (*(volatile uint32_t *)(a))
#define MDEC0 REG32(0x1F801820)
#define MDEC1 REG32(0x1F801824)
#define DPCR REG32(0x1F8010F0)
#define D1_MADR REG32(0x1F801090)
#define D1_BCR REG32(0x1F801094)
#define D1_CHCR REG32(0x1F801098)

static uint32_t s_buf[12], s_buf2[20];

static void decode_one_block(void)
{
    MDEC0 = 0x20000001u; /* decode, 4 bits, unsigned, one parameter word */
    MDEC0 = 0xFE000000u; /* DC 0 (scale 0), end of block */
}

static int wait_dma(int limit)
{
    int spins = 0;
    while ((D1_CHCR & 0x01000000u) && spins < limit)
        ++spins;
    return !(D1_CHCR & 0x01000000u);
}

int main(void)
{
    for (int i = 0; i < 12; ++i)
        s_buf[i] = 0xDEADBEEFu;
    MDEC1 = 0x80000000u; /* reset */
    MDEC1 = 0x20000000u; /* data-out requests on */
    DPCR = DPCR | 0x80u;  /* channel 1 on */
    decode_one_block();
    D1_MADR = (uint32_t)s_buf;
    D1_BCR = (1u << 16) | 8u; /* one block of 8 words */
    D1_CHCR = 0x01000200u;    /* to RAM, block mode, start */
    const int done = wait_dma(100000);
    bios_printf("kmdec: done %d out empty %d\n", done, (MDEC1 >> 31) & 1);
    for (int i = 0; i < 12; ++i)
        bios_printf("kmdec: %d %08x\n", i, s_buf[i]);

    for (int i = 0; i < 20; ++i)
        s_buf2[i] = 0xDEADBEEFu;
    D1_MADR = (uint32_t)s_buf2;
    D1_BCR = (1u << 16) | 16u; /* one block of 16 words */
    D1_CHCR = 0x01000200u;
    decode_one_block();
    const int early = wait_dma(20000);
    decode_one_block();
    const int late = wait_dma(100000);
    int eights = 0, kept = 0;
    for (int i = 0; i < 16; ++i)
        eights += s_buf2[i] == 0x88888888u;
    for (int i = 16; i < 20; ++i)
        kept += s_buf2[i] == 0xDEADBEEFu;
    bios_printf("kmdec: 16 words: done after one block %d, after two %d, words %d kept %d\n", early, late, eights,
                kept);
    return 0;
}
