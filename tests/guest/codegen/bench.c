/* CPU-bound guest program for the translated-versus-interpreted benchmark:
 * a sieve, a CRC-32 and an insertion sort over pseudo-random numbers,
 * repeated. Result in g_bench_result. */
#include <stdint.h>

#ifndef BENCH_ROUNDS
#define BENCH_ROUNDS 40
#endif

static uint8_t sieve[8192];
static uint32_t nums[256];
volatile uint32_t g_bench_result;

static uint32_t count_primes(void)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < sizeof sieve; i++)
        sieve[i] = 1;
    /* Flags 0 and 1 stay set but are never counted, as the scan starts at 2. */
    for (uint32_t i = 2; i < sizeof sieve; i++) {
        if (!sieve[i])
            continue;
        n++;
        for (uint32_t j = i * 2; j < sizeof sieve; j += i)
            sieve[j] = 0;
    }
    return n;
}

static uint32_t crc32(const uint8_t *p, uint32_t len)
{
    uint32_t c = 0xFFFFFFFFu;
    while (len--) {
        c ^= *p++;
        /* 0 - (c & 1) is all ones when the low bit is set and 0 otherwise, selecting the
           polynomial without a branch. */
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

static void sort(uint32_t *a, int n)
{
    for (int i = 1; i < n; i++) {
        uint32_t v = a[i];
        int j = i - 1;
        /* j is signed: a new smallest value takes it to -1, and v lands in a[0]. */
        while (j >= 0 && a[j] > v) {
            a[j + 1] = a[j];
            j--;
        }
        a[j + 1] = v;
    }
}

int main(void)
{
    uint32_t acc = 0, seed = 12345;
    for (int r = 0; r < BENCH_ROUNDS; r++) {
        acc += count_primes();
        /* Reads the flags count_primes just left, so it must follow that call. */
        acc ^= crc32(sieve, 2048);
        for (int i = 0; i < 256; i++) {
            /* Wraps modulo 2^32; seed carries over between rounds. */
            seed = seed * 1103515245u + 12345u;
            nums[i] = seed >> 8;
        }
        sort(nums, 256);
        acc += nums[0] + nums[255] + nums[128] / 3u;
    }
    /* The volatile store keeps the computation from being optimised away. */
    g_bench_result = acc;
    return 0;
}
