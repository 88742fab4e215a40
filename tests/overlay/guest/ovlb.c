/* Overlay B: bytes and halfwords of the values, a divide and a shift. */
#include <stdint.h>

__attribute__((section(".text.start"))) uint32_t ovl_entry(uint32_t *values, uint32_t count)
{
    const uint8_t *b = (const uint8_t *)values;
    const uint16_t *h = (const uint16_t *)values;
    uint32_t acc = 7;
    for (uint32_t i = 0; i < count * 2; ++i)
        acc = (acc << 3) - acc + h[i] + b[2 * i + 1];
    return acc / (count + 2) + (acc >> 29);
}
