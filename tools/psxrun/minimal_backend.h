// A hand-written minimal BIOS backend in the translated-code form. It stands
// in for a translated BIOS when the ROM has none: its reset function sets
// SR, copies the side-loaded program to its load address (the point where a
// BIOS would load a disc's boot file) and jumps to it; its A0/B0/C0 vectors
// serve the console-output calls (putchar, puts) and return; its exception
// vector ends the guest flow with a note. It is also a test fixture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PsxBiosBackend;

struct MinimalBootImage {
    uint32_t load_address = 0;
    uint32_t entry = 0;
    uint32_t gp = 0;
    uint32_t sp = 0;  // 0: 0x801FFF00
    uint32_t bss_address = 0;
    uint32_t bss_size = 0;
    std::vector<uint8_t> payload;
};

// The backend; activate it with psx_bios_activate.
const PsxBiosBackend *minimal_backend();
// The program its reset function side-loads (kept by reference).
void minimal_backend_set_boot(const MinimalBootImage *image);
// Set when the guest took an exception the minimal backend cannot serve.
extern std::string g_minimal_backend_stop_reason;
