/* 64-bit integer helpers that the compiler calls on a 32-bit MIPS I target.
 *
 * Debian's cross libgcc is built for MIPS32r2 (it uses mul, clz and teq,
 * which the R3000 lacks), so guest programs link these instead. Everything
 * here works on 32-bit halves or on 64-bit operations the compiler expands
 * inline (add, subtract, compare, shift by a constant, 32x32->64 multu), so
 * no helper ends up calling itself. */

typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;

typedef union {
    u64 v;
    struct {
        u32 lo, hi; /* little-endian word order */
    } w;
} dword;

u64 __ashldi3(u64 a, int b);
u64 __lshrdi3(u64 a, int b);
s64 __ashrdi3(s64 a, int b);
u64 __muldi3(u64 a, u64 b);
u64 __udivmoddi4(u64 n, u64 d, u64 *rem);
u64 __udivdi3(u64 n, u64 d);
u64 __umoddi3(u64 n, u64 d);
s64 __divdi3(s64 n, s64 d);
s64 __moddi3(s64 n, s64 d);

u64 __ashldi3(u64 a, int b)
{
    dword x, r;
    x.v = a;
    b &= 63;
    if (b == 0)
        return a;
    if (b >= 32) {
        r.w.hi = x.w.lo << (b - 32);
        r.w.lo = 0;
    } else {
        r.w.hi = (x.w.hi << b) | (x.w.lo >> (32 - b));
        r.w.lo = x.w.lo << b;
    }
    return r.v;
}

u64 __lshrdi3(u64 a, int b)
{
    dword x, r;
    x.v = a;
    b &= 63;
    if (b == 0)
        return a;
    if (b >= 32) {
        r.w.lo = x.w.hi >> (b - 32);
        r.w.hi = 0;
    } else {
        r.w.lo = (x.w.lo >> b) | (x.w.hi << (32 - b));
        r.w.hi = x.w.hi >> b;
    }
    return r.v;
}

s64 __ashrdi3(s64 a, int b)
{
    dword x, r;
    x.v = (u64)a;
    b &= 63;
    if (b == 0)
        return a;
    if (b >= 32) {
        r.w.lo = (u32)((s32)x.w.hi >> (b - 32));
        r.w.hi = (u32)((s32)x.w.hi >> 31);
    } else {
        r.w.lo = (x.w.lo >> b) | (x.w.hi << (32 - b));
        r.w.hi = (u32)((s32)x.w.hi >> b);
    }
    return (s64)r.v;
}

u64 __muldi3(u64 a, u64 b)
{
    dword x, y, r;
    x.v = a;
    y.v = b;
    r.v = (u64)x.w.lo * y.w.lo; /* multu */
    r.w.hi += x.w.lo * y.w.hi + x.w.hi * y.w.lo;
    return r.v;
}

/* Raise the same divide-by-zero break that 32-bit division raises. */
static u32 divide_by_zero(void)
{
    volatile u32 zero = 0;
    return 1u / zero;
}

u64 __udivmoddi4(u64 n, u64 d, u64 *rem)
{
    dword nn, dd;
    nn.v = n;
    dd.v = d;
    if (d == 0) {
        u32 q = divide_by_zero();
        if (rem)
            *rem = n;
        return q;
    }
    if (nn.w.hi == 0 && dd.w.hi == 0) {
        if (rem)
            *rem = nn.w.lo % dd.w.lo;
        return nn.w.lo / dd.w.lo;
    }
    if (d > n) {
        if (rem)
            *rem = n;
        return 0;
    }
    /* Shift-subtract: align the divisor's top bit below the dividend's. */
    int shift = 0;
    while (!(d >> 63) && (d << 1) <= n) {
        d <<= 1;
        ++shift;
    }
    u64 q = 0;
    for (;;) {
        q <<= 1;
        if (n >= d) {
            n -= d;
            q |= 1;
        }
        if (shift-- == 0)
            break;
        d >>= 1;
    }
    if (rem)
        *rem = n;
    return q;
}

u64 __udivdi3(u64 n, u64 d)
{
    return __udivmoddi4(n, d, 0);
}

u64 __umoddi3(u64 n, u64 d)
{
    u64 r;
    __udivmoddi4(n, d, &r);
    return r;
}

s64 __divdi3(s64 n, s64 d)
{
    int neg = 0;
    u64 un = (u64)n, ud = (u64)d;
    if (n < 0) {
        un = 0 - un;
        neg = !neg;
    }
    if (d < 0) {
        ud = 0 - ud;
        neg = !neg;
    }
    u64 q = __udivmoddi4(un, ud, 0);
    return (s64)(neg ? 0 - q : q);
}

s64 __moddi3(s64 n, s64 d)
{
    u64 un = (u64)n, ud = (u64)d, r;
    if (n < 0)
        un = 0 - un;
    if (d < 0)
        ud = 0 - ud;
    __udivmoddi4(un, ud, &r);
    return (s64)(n < 0 ? 0 - r : r);
}
