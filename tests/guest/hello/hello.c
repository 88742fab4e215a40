/* hello: a small self-checking guest program.
 *
 * It computes a CRC-32 of a generated table, quicksorts pseudo-random
 * numbers and does 64-bit multiply, divide and shift work (which goes through
 * the runtime's 64-bit helpers), compares every result with the value
 * computed on the host, and prints a report through the BIOS putchar call.
 * main returns 0 when every check passed, 1 otherwise. The results also
 * stay in g_hello_result for tests that inspect guest memory. */

#include <stdint.h>

void bios_putchar(int c);

struct hello_result {
    uint32_t magic;  /* 'HELO' once main has run */
    uint32_t crc;
    uint32_t sort_check;
    uint32_t failures;
    uint64_t quotient;
    uint64_t remainder;
};

struct hello_result g_hello_result;

static void put_str(const char *s)
{
    while (*s)
        bios_putchar(*s++);
}

static void put_hex(uint32_t v, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i)
        bios_putchar(hex[(v >> (i * 4)) & 15]);
}

static void put_hex64(uint64_t v)
{
    put_hex((uint32_t)(v >> 32), 8);
    put_hex((uint32_t)v, 8);
}

static uint32_t crc32(const uint8_t *p, uint32_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static void quicksort(uint32_t *a, int lo, int hi)
{
    while (lo < hi) {
        uint32_t pivot = a[(lo + hi) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (a[i] < pivot)
                ++i;
            while (a[j] > pivot)
                --j;
            if (i <= j) {
                uint32_t t = a[i];
                a[i] = a[j];
                a[j] = t;
                ++i;
                --j;
            }
        }
        /* Recurse into the smaller half, loop on the larger one. */
        if (j - lo < hi - i) {
            quicksort(a, lo, j);
            lo = i;
        } else {
            quicksort(a, i, hi);
            hi = j;
        }
    }
}

static uint8_t s_table[256];
static uint32_t s_values[64];

/* Keep the compiler from folding the 64-bit arithmetic at build time. */
static volatile uint64_t s_inputs[] = {
    0x123456789ABCDEF0ull, 12345,
    0xFEDCBA9876543210ull, 0x1F2E3D4C5ull,
    0x123456789ull, 0xABCDEF01ull,
};
static volatile int64_t s_signed_inputs[] = { -1000000000000ll, 7 };
static volatile int s_shifts[] = { 13, 37, 41 };

static uint32_t s_failures;

static void check(const char *what, uint64_t got, uint64_t want)
{
    put_str(what);
    put_str(" = ");
    put_hex64(got);
    if (got == want) {
        put_str(" ok\n");
    } else {
        put_str(" FAIL (want ");
        put_hex64(want);
        put_str(")\n");
        ++s_failures;
    }
}

int main(void)
{
    put_str("hello from korvantel\n");

    for (int i = 0; i < 256; ++i)
        s_table[i] = (uint8_t)((i * 7 + 3) ^ (i >> 3));
    uint32_t crc = crc32(s_table, sizeof s_table);
    check("crc32", crc, 0x05C4A171u);

    uint32_t x = 12345;
    for (int i = 0; i < 64; ++i) {
        x = x * 1103515245u + 12345u;
        s_values[i] = x;
    }
    quicksort(s_values, 0, 63);
    uint32_t sorted = 1, sum = 0;
    for (int i = 0; i < 64; ++i) {
        if (i > 0 && s_values[i - 1] > s_values[i])
            sorted = 0;
        sum = sum * 31u + s_values[i];
    }
    check("sorted", sorted, 1);
    check("sort checksum", sum, 0x98AA32AEu);

    uint64_t q = s_inputs[0] / s_inputs[1];
    uint64_t r = s_inputs[0] % s_inputs[1];
    check("udiv small", q, 0x60A45F5207DBull);
    check("umod small", r, 0xF2Dull);
    q = s_inputs[2] / s_inputs[3];
    r = s_inputs[2] % s_inputs[3];
    check("udiv wide", q, 0x82C7A0D7ull);
    check("umod wide", r, 0xA4DE609Dull);
    int64_t sq = s_signed_inputs[0] / s_signed_inputs[1];
    int64_t sr = s_signed_inputs[0] % s_signed_inputs[1];
    check("sdiv", (uint64_t)sq, (uint64_t)-142857142857ll);
    check("smod", (uint64_t)sr, (uint64_t)-1ll);
    check("mul", s_inputs[4] * s_inputs[5], 0xC379AAAB5AA34E89ull);
    check("shl", s_inputs[2] << s_shifts[0], 0x97530ECA86420000ull);
    check("lshr", s_inputs[2] >> s_shifts[1], 0x7F6E5D4ull);
    check("ashr", (uint64_t)((int64_t)s_inputs[2] >> s_shifts[2]), 0xFFFFFFFFFFFF6E5Dull);

    g_hello_result.crc = crc;
    g_hello_result.sort_check = sum;
    g_hello_result.quotient = q;
    g_hello_result.remainder = r;
    g_hello_result.failures = s_failures;
    g_hello_result.magic = 0x4F4C4548u; /* "HELO" */

    put_str(s_failures == 0 ? "hello: all checks passed\n" : "hello: checks FAILED\n");
    return s_failures == 0 ? 0 : 1;
}
