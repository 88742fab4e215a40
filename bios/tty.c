/* Console output: characters go to the TTY data port of expansion region 2. */
#include "kernel.h"

void tty_putc(int c) { TTY_DATA = (uint8_t)c; }

int k_putchar(int c)
{
    tty_putc(c & 0xFF);
    return c & 0xFF;
}

int k_puts(const char *s)
{
    if (!s)
        return 0;
    while (*s)
        tty_putc(*s++);
    tty_putc('\n');
    return 1;
}

struct sink {
    char *buf;
    size_t size, len;
};

static void out(struct sink *k, char c)
{
    if (k->buf) {
        if (k->len + 1 < k->size)
            k->buf[k->len] = c;
    } else {
        tty_putc(c);
    }
    ++k->len;
}

static void format(struct sink *k, const char *f, va_list ap)
{
    for (; *f; ++f) {
        if (*f != '%') {
            out(k, *f);
            continue;
        }
        ++f;
        int left = 0, zero = 0, width = 0, prec = -1;
        for (;; ++f) {
            if (*f == '-')
                left = 1;
            else if (*f == '0')
                zero = 1;
            else if (*f != '+' && *f != ' ' && *f != '#')
                break;
        }
        if (*f == '*') {
            width = va_arg(ap, int);
            ++f;
        }
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (*f++ - '0');
        if (*f == '.') {
            ++f;
            prec = 0;
            while (*f >= '0' && *f <= '9')
                prec = prec * 10 + (*f++ - '0');
        }
        while (*f == 'l' || *f == 'h')
            ++f;
        char tmp[16];
        const char *s = tmp;
        int n = 0, neg = 0;
        uint32_t v;
        switch (*f) {
        case 0:
            return;
        case 'c':
            tmp[0] = (char)va_arg(ap, int);
            n = 1;
            break;
        case 's':
            s = va_arg(ap, const char *);
            if (!s)
                s = "(null)";
            while (s[n] && (prec < 0 || n < prec))
                ++n;
            break;
        case 'd':
        case 'i': {
            int x = va_arg(ap, int);
            neg = x < 0;
            v = neg ? 0u - (uint32_t)x : (uint32_t)x;
            goto dec;
        }
        case 'u':
            v = va_arg(ap, uint32_t);
        dec:
            n = 16;
            do {
                tmp[--n] = (char)('0' + v % 10);
                v /= 10;
            } while (v);
            s = tmp + n;
            n = 16 - n;
            break;
        case 'p':
        case 'x':
        case 'X': {
            const char *hex = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            v = va_arg(ap, uint32_t);
            n = 16;
            do {
                tmp[--n] = hex[v & 15];
                v >>= 4;
            } while (v);
            s = tmp + n;
            n = 16 - n;
            break;
        }
        default:
            tmp[0] = *f;
            n = 1;
            break;
        }
        int pad = width - n - neg;
        if (!left && !zero)
            for (; pad > 0; --pad)
                out(k, ' ');
        if (neg)
            out(k, '-');
        if (!left && zero)
            for (; pad > 0; --pad)
                out(k, '0');
        for (int i = 0; i < n; ++i)
            out(k, s[i]);
        for (; pad > 0; --pad)
            out(k, ' ');
    }
}

int k_printf(const char *fmt, ...)
{
    struct sink k = {0, 0, 0};
    va_list ap;
    va_start(ap, fmt);
    format(&k, fmt, ap);
    va_end(ap);
    return (int)k.len;
}

int k_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
    struct sink k = {buf, size, 0};
    format(&k, fmt, ap);
    if (size)
        buf[k.len < size ? k.len : size - 1] = 0;
    return (int)k.len;
}

int k_sprintf(char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = k_vsnprintf(buf, 0x7FFFFFFF, fmt, ap);
    va_end(ap);
    return n;
}
