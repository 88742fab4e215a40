// The real services.
#include <cstdint>

// Both halves are zero-extended: 0xFFFF0005 gives x = 5 and y = 65535, not -1.
int planted_lookup(uint32_t word, int32_t *x, int32_t *y)
{
    *x = static_cast<int32_t>(word & 0xFFFF);
    *y = static_cast<int32_t>(word >> 16);
    return 1;
}

int planted_matching(uint32_t word, int32_t *x)
{
    *x = static_cast<int32_t>(word);
    return 1;
}

// Words from 0x80000000 up come out negative in x.
int planted_probe(uint32_t word, int32_t *x)
{
    *x = static_cast<int32_t>(word);
    return 1;
}
