/* Overlay A: a weighted sum of the values with a helper call (kept a call,
   so the overlay's entry is a function that calls another). */
#include <stdint.h>

__attribute__((noinline)) static uint32_t mix(uint32_t v, uint32_t k) { return (v ^ (v >> 7)) * (k | 1u); }

__attribute__((section(".text.start"))) uint32_t ovl_entry(uint32_t *values, uint32_t count)
{
    uint32_t acc = 0x1234u;
    for (uint32_t i = 0; i < count; ++i) {
        acc += mix(values[i], i + 3);
        values[i] = acc;
    }
    return acc;
}
