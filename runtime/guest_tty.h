// Guest TTY line printer: a 64 KiB ring of every byte printed and a line
// buffer that prints completed lines as "tty: <line>" on standard error.
#pragma once

#include <cstddef>
#include <cstdint>

void psx_guest_tty_putchar(int ch);
// Copies the last min(size, 65536, total) bytes, oldest first; buf may be
// null to only learn the count. total (optional) receives the bytes printed.
size_t psx_guest_tty_snapshot(char *buf, size_t size, uint64_t *total);
void psx_guest_tty_reset();
