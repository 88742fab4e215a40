// BIOS backends: a translated BIOS package (dispatcher entries, the image it
// was made from, and the kernel tables that say which RAM copies of kernel
// code may still run translated). Up to eight are registered; one is active.
#pragma once

#include <cstdint>

#include "runtime/psx_cpu_state.h"

// Description of the BIOS image a backend was generated from.
struct PsxBiosImage {
    uint32_t kernel_window_start;  // first RAM address of the kernel copy
    uint32_t kernel_window_end;    // end of the kernel copy, exclusive
    uint32_t kernel_rom_offset;    // offset of the kernel copy inside the ROM
    uint32_t shell_anchor;         // boot-skip anchor; 0 = no boot skip
    uint32_t deliver_event_anchor; // call-HLE anchor; 0 = none
    uint32_t rom_size;             // image size in bytes
    uint64_t fingerprint;
    const char *digest;  // SHA-256, 64 lower-case hex digits
    const char *model;   // model token ("OPENBIOS" for the built-in one)
    uint32_t built_in;   // 1 compiled in, 0 loaded from a module
};

// A kernel function copied from ROM to RAM: its entry and the body range.
struct PsxKernelBody {
    uint32_t entry;
    uint32_t body_start;
    uint32_t body_end;
};

// Kernel bytes [lo, hi) that may differ between the RAM copy and the ROM.
struct PsxKernelPatchRange {
    uint32_t lo;
    uint32_t hi;
};

struct PsxBiosBackend {
    const PsxBiosImage *image;
    void (*dispatch)(CPUState *ctx, uint32_t addr);
    void (*dispatch_call)(CPUState *ctx, uint32_t addr, uint32_t ret);
    const PsxKernelBody *kernel_bodies;
    uint32_t kernel_body_count;
    const PsxKernelPatchRange *patch_ranges;
    uint32_t patch_range_count;
};

constexpr uint32_t PSX_BIOS_REGISTRY_MAX = 8;

// Registry (grows only).
extern const PsxBiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_registry_count;

// Active backend, written only by psx_bios_activate.
extern const PsxBiosBackend *psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const PsxKernelBody *psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxKernelPatchRange *psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

// The generated list of backends compiled into the program
// (<build>/generated/psx_builtin_backends.cpp, written by the build from the
// BIOS backends it translates).
extern const PsxBiosBackend *const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;
// Their dispatch tables, in the same order (what a running backend hands
// the dispatcher on its first call).
struct PsxBiosDispatchTable;
extern const PsxBiosDispatchTable *const psx_bios_builtin_tables[];
// The dispatch table of a backend compiled into the program; null for
// another (a module's table is known only once it runs).
const PsxBiosDispatchTable *psx_bios_builtin_table(const PsxBiosBackend *b);

int psx_bios_register(const PsxBiosBackend *b);
uint32_t psx_bios_registry_seeded_count();
// Test seam: the registry as before seeding, no backend active.
void psx_bios_registry_reset_for_tests();
const PsxBiosBackend *psx_bios_find(const char *model);
const PsxBiosBackend *psx_bios_bundled();
int psx_bios_has_selectable();
int psx_bios_activate(const PsxBiosBackend *b);

// The model id ("SCPH-1001", "SCPH-5500", "SCPH-5501", "SCPH-5552") of an
// accepted retail BIOS image, by its CRC-32 and size; null for any other.
const char *psx_bios_module_known_id(uint32_t crc, uint32_t size);

// BIOS high-level emulation switches (owned by the HLE module).
void psx_bios_hle_configure(int call_hle, int boot_skip);
