/* String and memory routines served through the A0 table. */
#include "kernel.h"

void *k_memcpy(void *d, const void *s, size_t n)
{
    uint8_t *a = d;
    const uint8_t *b = s;
    while (n--)
        *a++ = *b++;
    return d;
}

/* Overlapping ranges are allowed. A forward copy loses nothing when d lies below s or at or past
   its end; otherwise it would overwrite source bytes not yet read, so the bytes go from the last
   down. With d = s + 1 and n = 3 the order is 2, 1, 0. */
void *k_memmove(void *d, const void *s, size_t n)
{
    uint8_t *a = d;
    const uint8_t *b = s;
    if (a < b || a >= b + n)
        return k_memcpy(d, s, n);
    while (n--)
        a[n] = b[n];
    return d;
}

void *k_memset(void *d, int c, size_t n)
{
    uint8_t *a = d;
    while (n--)
        *a++ = (uint8_t)c;
    return d;
}

void k_bzero(void *d, size_t n) { k_memset(d, 0, n); }

int k_memcmp(const void *x, const void *y, size_t n)
{
    const uint8_t *a = x, *b = y;
    for (; n; --n, ++a, ++b)
        if (*a != *b)
            return *a - *b;
    return 0;
}

void *k_memchr(const void *s, int c, size_t n)
{
    const uint8_t *a = s;
    for (; n; --n, ++a)
        if (*a == (uint8_t)c)
            return (void *)a;
    return 0;
}

size_t k_strlen(const char *s)
{
    size_t n = 0;
    if (!s)
        return 0;
    while (s[n])
        ++n;
    return n;
}

/* Bytes are compared as unsigned, so 0x80 sorts after 0x7F even where char is signed. */
int k_strcmp(const char *a, const char *b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return (uint8_t)*a - (uint8_t)*b;
}

int k_strncmp(const char *a, const char *b, size_t n)
{
    for (; n; --n, ++a, ++b) {
        if (*a != *b)
            return (uint8_t)*a - (uint8_t)*b;
        /* Both strings ended together; bytes past the terminator must not be compared. */
        if (!*a)
            break;
    }
    return 0;
}

char *k_strcpy(char *d, const char *s)
{
    char *r = d;
    while ((*d++ = *s++))
        ;
    return r;
}

char *k_strncpy(char *d, const char *s, size_t n)
{
    char *r = d;
    for (; n && *s; --n)
        *d++ = *s++;
    /* The rest of the n bytes is zeroed. A source of n or more characters leaves no terminator in
       d. */
    for (; n; --n)
        *d++ = 0;
    return r;
}

char *k_strcat(char *d, const char *s)
{
    k_strcpy(d + k_strlen(d), s);
    return d;
}

char *k_strncat(char *d, const char *s, size_t n)
{
    char *e = d + k_strlen(d);
    /* At most n characters are added, then a terminator, so up to n + 1 bytes are written. */
    while (n-- && *s)
        *e++ = *s++;
    *e = 0;
    return d;
}

char *k_strchr(const char *s, int c)
{
    for (;; ++s) {
        /* Tested before the end check, so searching for 0 finds the terminator. */
        if (*s == (char)c)
            return (char *)s;
        if (!*s)
            return 0;
    }
}

char *k_strrchr(const char *s, int c)
{
    const char *r = 0;
    for (;; ++s) {
        if (*s == (char)c)
            r = s;
        if (!*s)
            return (char *)r;
    }
}

int k_toupper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
int k_tolower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
int k_abs(int v) { return v < 0 ? -v : v; }

int k_atoi(const char *s)
{
    int neg = 0, v = 0;
    while (*s == ' ' || *s == '\t')
        ++s;
    if (*s == '-' || *s == '+')
        neg = *s++ == '-';
    while (*s >= '0' && *s <= '9')
        v = v * 10 + (*s++ - '0');
    return neg ? -v : v;
}

static uint32_t s_rand = 0x24040001u;
void k_srand(uint32_t seed) { s_rand = seed; }
int k_rand(void)
{
    s_rand = s_rand * 1103515245u + 12345u;
    /* Bits 16 to 30 give 0..32767: after k_srand(1) the state becomes 1103527590 and the answer is
       16838. */
    return (int)((s_rand >> 16) & 0x7FFF);
}
