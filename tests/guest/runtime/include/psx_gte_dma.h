/* Ports, GTE access and waits shared by the guest programs that project
 * vertices with the GTE and send display lists by linked-list DMA. */
#pragma once

#include <stdint.h>

#define REG32(a) (*(volatile uint32_t *)(a))
#define GP0 REG32(0x1F801810)
#define GP1 REG32(0x1F801814)
#define I_STAT REG32(0x1F801070)
#define DPCR REG32(0x1F8010F0)
#define D2_MADR REG32(0x1F8010A0)
#define D2_BCR REG32(0x1F8010A4)
#define D2_CHCR REG32(0x1F8010A8)

#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r : : "r"(v))
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r : : "r"(v))

/* RTPT: perspective transform of V0..V2 into SXY0..SXY2 ($12..$14). */
static inline void gte_rtpt(void) { __asm__ volatile("nop\n\tnop\n\tcop2 0x0280030"); }

/* Until the GPU is ready for a command word (bounded). */
static inline void gpu_wait(void)
{
    for (int i = 0; i < 100000 && !(GP1 & 0x04000000u); ++i) {
    }
}

/* A 320 x 240 NTSC 15-bit display at VRAM 0,0 with drawing into it
 * (area 0,0 .. 319,239, offset 0,0), shown, and DMA channel 2 on for
 * CPU-to-GP0 transfers. */
static inline void gpu_start_320x240(void)
{
    GP1 = 0x00000000u;                      /* reset */
    GP1 = 0x08000001u;                      /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06000000u | 3168u << 12 | 608u; /* horizontal range */
    GP1 = 0x07000000u | 256u << 10 | 16u;   /* vertical range */
    GP1 = 0x05000000u;                      /* display area at 0,0 */
    gpu_wait();
    GP0 = 0xE1000400u;                      /* drawing to the display allowed */
    GP0 = 0xE3000000u;                      /* drawing area 0,0 .. */
    GP0 = 0xE4000000u | 239u << 10 | 319u;  /* .. 319,239 */
    GP0 = 0xE5000000u;                      /* offset 0,0 */
    GP1 = 0x03000000u;                      /* display on */
    GP1 = 0x04000002u;                      /* DMA: CPU to GP0 */
    DPCR = DPCR | 0x800u;                   /* channel 2 on */
}

/* The GTE's view: identity rotation, no translation, the screen centre at
 * 160,120 and projection-plane distance h. */
static inline void gte_identity_view(uint32_t h)
{
    CTC2(0x1000u, 0);
    CTC2(0u, 1);
    CTC2(0x1000u, 2);
    CTC2(0u, 3);
    CTC2(0x1000u, 4);
    CTC2(0u, 5);
    CTC2(0u, 6);
    CTC2(0u, 7);
    CTC2(160u << 16, 24);
    CTC2(120u << 16, 25);
    CTC2(h, 26);
}

/* Sends the linked list at list by DMA channel 2, waits (bounded) for the
 * end of the transfer, then for the next VBlank interrupt flag. */
static inline void send_list_and_wait_vblank(const void *list)
{
    D2_MADR = (uint32_t)(uintptr_t)list & 0xFFFFFFu;
    D2_BCR = 0;
    D2_CHCR = 0x01000401u; /* linked list, from RAM, start */
    for (int i = 0; i < 200000 && (D2_CHCR & 0x01000000u); ++i) {
    }
    I_STAT = ~1u;
    for (int i = 0; i < 2000000 && !(I_STAT & 1u); ++i) {
    }
}
