/* Console output: characters go to the TTY data port of expansion region 2. */
#include "kernel.h"

void tty_putc(int c) { TTY_DATA = (uint8_t)c; }

/* Answers the byte sent, not the argument: -1 sends 0xFF and returns 255. */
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

/* Destination of formatted characters. A null buf sends them to the TTY; otherwise up to size - 1
   are stored. len counts every character produced, including those that did not fit. */
struct sink {
    char *buf;
    size_t size, len;
};

static void out(struct sink *k, char c)
{
    if (k->buf) {
        /* Keeps the last byte free for the terminator: size 4 stores at 0, 1 and 2. Adding to len
           instead of subtracting from size makes size 0 store nothing. */
        if (k->len + 1 < k->size)
            k->buf[k->len] = c;
    } else {
        tty_putc(c);
    }
    ++k->len;
}

static void pad_out(struct sink *k, char c, int n)
{
    for (; n > 0; --n)
        out(k, c);
}

/* The console kernel's printf conversions: c s d i D u U o O x X p n %,
 * flags "-", "+", " ", "#" and "0", a width and a precision (each also
 * "*" from the arguments; a negative width pads on the right), and the
 * sizes h (16 bits, sign-extended as the console does even for unsigned
 * conversions), l and L (no effect: everything is 32 bits). */
static void format(struct sink *k, const char *f, va_list ap)
{
    for (; *f; ++f) {
        if (*f != '%') {
            out(k, *f);
            continue;
        }
        ++f;
        /* A prec of -1 means none was given; from 0 up, later digits or "*" belong to the
           precision, not the width. */
        int left = 0, zero = 0, plus = 0, space = 0, alt = 0, width = 0, prec = -1, half = 0;
        /* The console kernel reads flags, width, precision and sizes in
         * any order up to the conversion character: "%2-d" is a two-column
         * number set on the left. */
        for (;; ++f) {
            if (*f == '-') {
                left = 1;
            } else if (*f == '+') {
                plus = 1;
            } else if (*f == ' ') {
                space = 1;
            } else if (*f == '#') {
                alt = 1;
            } else if (*f == '0' && prec < 0) {
                zero = 1;
            } else if (*f >= '0' && *f <= '9') {
                int v = 0;
                /* Stops on the last digit, because the outer loop steps over it: "%12d" makes v 1,
                   then 12 with f on the '2'. */
                while (f[1] >= '0' && f[1] <= '9')
                    v = v * 10 + (*f++ - '0');
                v = v * 10 + (*f - '0');
                if (prec >= 0)
                    prec = v;
                else
                    width = v;
            } else if (*f == '*') {
                const int v = va_arg(ap, int);
                if (prec >= 0) {
                    /* A negative precision from the arguments counts as none given. */
                    prec = v < 0 ? -1 : v;
                } else if (v < 0) {
                    left = 1;
                    width = -v;
                } else {
                    width = v;
                }
            } else if (*f == '.') {
                /* A "." with no digits after it leaves the precision at 0. */
                prec = 0;
            } else if (*f == 'h') {
                half = 1;
            } else if (*f != 'l' && *f != 'L') {
                break;
            }
        }
        char tmp[16];
        const char *s = tmp;
        const char *prefix = "";
        int n = 0, digits_min = 0;
        uint32_t v;
        unsigned base = 10;
        const char *hex = "0123456789abcdef";
        switch (*f) {
        case 0:
            /* A lone "%" ends the text here; going on would step past the terminator. */
            return;
        case 'c':
            tmp[0] = (char)va_arg(ap, int);
            n = 1;
            break;
        case 's':
            s = va_arg(ap, const char *);
            if (!s)
                s = "(null)";
            /* The precision caps the length: "%.3s" of "abcdef" takes 3 characters. */
            while (s[n] && (prec < 0 || n < prec))
                ++n;
            break;
        case 'n': {
            void *p = va_arg(ap, void *);
            /* The argument is consumed even when null. The count includes characters that a full
               buffer dropped. */
            if (p) {
                if (half)
                    *(uint16_t *)p = (uint16_t)k->len;
                else
                    *(uint32_t *)p = (uint32_t)k->len;
            }
            continue;
        }
        case 'd':
        case 'i':
        case 'D': {
            int32_t x = va_arg(ap, int32_t);
            if (half)
                x = (int16_t)x;
            /* Negating as unsigned also handles the lowest value, whose magnitude 0x80000000 does
               not fit an int32_t. */
            v = x < 0 ? 0u - (uint32_t)x : (uint32_t)x;
            prefix = x < 0 ? "-" : plus ? "+" : space ? " " : "";
            goto number;
        }
        case 'o':
        case 'O':
            base = 8;
            goto unsigned_number;
        case 'X':
            hex = "0123456789ABCDEF";
            base = 16;
            goto unsigned_number;
        case 'x':
        case 'p':
            base = 16;
            goto unsigned_number;
        case 'u':
        case 'U':
        unsigned_number:
            v = va_arg(ap, uint32_t);
            if (half)
                v = (uint32_t)(int32_t)(int16_t)v;
            /* Zero gets no prefix, and "%p" shows one only with "#". */
            if (alt && base == 16 && v)
                prefix = *f == 'X' ? "0X" : "0x";
        number:
            /* Digits are written backwards from the end of tmp. A 32-bit value needs at most 11
               octal digits, plus one for "#", so 16 places are enough. */
            n = 16;
            while (v) {
                tmp[--n] = hex[v % base];
                v /= base;
            }
            /* The loop above makes no digit for zero, so one is added here unless a precision was
               given: "%.0d" of 0 prints no digit. */
            if (prec < 0 && n == 16)
                tmp[--n] = '0';
            /* "#" makes octal start with 0, so 8 gives "010". A precision above the digit count
               already brings that zero. */
            if (alt && base == 8 && (n == 16 || tmp[n] != '0') && prec <= 16 - n)
                tmp[--n] = '0';
            s = tmp + n;
            n = 16 - n;
            digits_min = prec > n ? prec : n;
            if (prec < 0 && zero && !left) {
                /* "0" pads the digits up to the width, after the sign */
                int room = width - (int)k_strlen(prefix);
                /* "%05d" of -42 has room 5 - 1 = 4, so two zeros follow the sign: "-0042". */
                if (room > digits_min)
                    digits_min = room;
            }
            {
                const int plen = (int)k_strlen(prefix);
                const int pad = width - plen - digits_min;
                if (!left)
                    pad_out(k, ' ', pad);
                for (const char *q = prefix; *q; ++q)
                    out(k, *q);
                pad_out(k, '0', digits_min - n);
                for (int i = 0; i < n; ++i)
                    out(k, s[i]);
                if (left)
                    pad_out(k, ' ', pad);
            }
            continue;
        /* Covers "%%" and unknown letters: the character itself is printed and no argument is
           consumed. */
        default:
            tmp[0] = *f;
            n = 1;
            break;
        }
        const int pad = width - n;
        if (!left)
            pad_out(k, zero ? '0' : ' ', pad);
        for (int i = 0; i < n; ++i)
            out(k, s[i]);
        if (left)
            pad_out(k, ' ', pad);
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
    /* The terminator follows the last stored character: with size 4, "hi" ends at index 2 and
       "hello" is cut at index 3, while the answer is still the full length 5. */
    if (size)
        buf[k.len < size ? k.len : size - 1] = 0;
    return (int)k.len;
}

int k_sprintf(char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    /* The size is only a nominal limit; the caller's buffer must hold the whole text and its
       terminator. */
    int n = k_vsnprintf(buf, 0x7FFFFFFF, fmt, ap);
    va_end(ap);
    return n;
}
