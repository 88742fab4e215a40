// BIOS high-level emulation: a dispatcher hook that answers the kernel's
// event-control-block calls (B0 table, functions 7..13) directly on the
// kernel's own tables in guest RAM, skips the BIOS start-up shell once, and
// records every kernel call it sees in a diagnostic ring. Anything it does
// not answer runs as BIOS code.
#pragma once

#include <cstdint>

struct CPUState;

// Guest kernel event control block (28 bytes, little-endian words).
struct PsxGuestEvcb {
    uint32_t cls;
    uint32_t status;   // 0 free, 0x1000 disabled, 0x2000 enabled, 0x4000 delivered
    uint32_t spec;
    uint32_t mode;     // 0x1000 call the handler, 0x2000 mark ready
    uint32_t handler;
    uint32_t unused[2];
};
static_assert(sizeof(PsxGuestEvcb) == 28, "guest event control block layout");

constexpr uint32_t PSX_EVCB_SIZE = 28;
constexpr uint32_t PSX_EVCB_FREE = 0;
constexpr uint32_t PSX_EVCB_DISABLED = 0x1000;
constexpr uint32_t PSX_EVCB_ENABLED = 0x2000;
constexpr uint32_t PSX_EVCB_READY = 0x4000;
constexpr uint32_t PSX_EVCB_MODE_CALL = 0x1000;
constexpr uint32_t PSX_EVCB_MODE_READY = 0x2000;
// Kernel words (read at their uncached alias): the control block array and
// its size in bytes.
constexpr uint32_t PSX_KERNEL_EVCB_ARRAY = 0xA0000120u;
constexpr uint32_t PSX_KERNEL_EVCB_ARRAY_SIZE = 0xA0000124u;
constexpr uint32_t PSX_EVCB_MAX_BLOCKS = 4096;

// One entry of the kernel-call ring.
struct PsxHleRingEntry {
    uint64_t seq;
    uint64_t first_cycle;
    uint64_t last_cycle;
    uint32_t table;  // 0xA0, 0xB0, 0xC0, or the shell entry for a boot skip
    uint32_t function;
    uint32_t a0, a1, a2, a3;
    uint32_t ra;
    uint32_t result;
    uint32_t repeat;
    uint32_t tcb;
    uint8_t handled;  // 0 not answered, 1 answered, 2 boot skip
    uint8_t in_exception;
};
constexpr uint32_t PSX_HLE_RING_SIZE = 16384;

// The hook (installed into g_psx_bios_hle_hook while either tier is on).
int bios_hle_dispatch(CPUState *ctx, uint32_t target);

void psx_bios_hle_configure(int call_hle, int boot_skip);
int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();
int psx_bios_hle_boot_turbo_active();
const char *psx_bios_hle_backend_name();

uint64_t psx_hle_ring_seq();
const PsxHleRingEntry *psx_hle_ring_entry(uint64_t seq);
