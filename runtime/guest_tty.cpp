/*
 * Stores each guest character in the ring first and then builds the current line, so the snapshot
 * keeps carriage returns and newlines that the printed lines leave out.
 */
#include "runtime/guest_tty.h"

#include <cstdio>

static constexpr uint32_t TTY_RING_BYTES = 65536;
static constexpr uint32_t TTY_LINE_MAX = 256;

static char s_guest_tty_ring[TTY_RING_BYTES];
static uint64_t s_guest_tty_total = 0;
// Holds 256 characters plus the terminator that tty_flush_line writes.
static char s_guest_tty_line[264];
static uint32_t s_guest_tty_line_len = 0;

static void tty_flush_line() {
    s_guest_tty_line[s_guest_tty_line_len] = '\0';
    std::fprintf(stderr, "tty: %s\n", s_guest_tty_line);
    s_guest_tty_line_len = 0;
}

void psx_guest_tty_putchar(int ch) {
    const char c = static_cast<char>(ch);
    s_guest_tty_ring[s_guest_tty_total % TTY_RING_BYTES] = c;
    ++s_guest_tty_total;
    if (c == '\n') {
        tty_flush_line();
        return;
    }
    // A 257th character prints the full line first and then starts the next one.
    if (s_guest_tty_line_len >= TTY_LINE_MAX) {
        tty_flush_line();
        if (c == '\r') return;
        s_guest_tty_line[s_guest_tty_line_len++] = c;
        return;
    }
    if (c == '\r') return;
    s_guest_tty_line[s_guest_tty_line_len++] = c;
}

size_t psx_guest_tty_snapshot(char *buf, size_t size, uint64_t *total) {
    if (total) *total = s_guest_tty_total;
    uint64_t n = size;
    if (n > TTY_RING_BYTES) n = TTY_RING_BYTES;
    // Bytes never written are not reported, which is why a reset need not wipe the ring.
    if (n > s_guest_tty_total) n = s_guest_tty_total;
    if (buf) {
        uint64_t start = s_guest_tty_total - n;
        for (uint64_t k = 0; k < n; ++k) buf[k] = s_guest_tty_ring[(start + k) % TTY_RING_BYTES];
    }
    return static_cast<size_t>(n);
}

void psx_guest_tty_reset() {
    s_guest_tty_total = 0;
    s_guest_tty_line_len = 0;
}
