// BIOS modules: native backends made from the known retail BIOS images,
// built once by an external builder run from the overlay tool chain beside
// the program, kept in a cache there and loaded as shared libraries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/psx_bios_backend.h"

// One known retail image: its file stem, model name, CRC-32 and size.
struct PsxKnownBiosImage {
    const char *stem;   // "SCPH1001"
    const char *model;  // "SCPH-1001"
    uint32_t crc32;     // CRC-32 of the one accepted image of the model
    uint32_t size;      // bytes
};

constexpr uint32_t PSX_KNOWN_BIOS_IMAGE_COUNT = 4;
extern const PsxKnownBiosImage psx_known_bios_images[PSX_KNOWN_BIOS_IMAGE_COUNT];

// Module tags: a module must report the same ABI version and code-generator
// hash; it is built for the flavor below.
constexpr uint32_t PSX_BIOS_MODULE_ABI = 1;
constexpr int PSX_BIOS_MODULE_FLAVOR = 0;
uint32_t psx_bios_module_codegen_hash_host();

// The runtime table handed to a module's init export (176 bytes).
struct PsxBiosModuleCallbacks {
    uint32_t size;  // 176
    uint32_t reserved;
    void (*arith_overflow)(CPUState *ctx, uint32_t pc);
    void (*break_trap)(CPUState *ctx, uint32_t code, uint32_t pc);
    void (*unaligned_access)(CPUState *ctx, uint32_t addr, uint32_t pc);
    void (*rfe_escape_check)(CPUState *ctx);
    int (*dirty_ram_dispatch)(CPUState *ctx, uint32_t target, uint32_t stop);
    int (*dirty_ram_is_dirty)(uint32_t addr);
    int (*dirty_ram_text_native_ok)(uint32_t addr);
    int (*kernel_bless_dispatchable)(uint32_t addr);
    int (*game_address_in_text)(uint32_t addr);
    int (*fntrace_is_game_started)();
    void (*fntrace_record)(CPUState *ctx, uint32_t addr);
    void (*debug_server_trace_dispatch)(uint32_t target);
    void (*debug_server_log_probe)();
    void (*segment_miss_record_kind)(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint64_t frame, int kind);
    int (**bios_hle_hook)(CPUState *ctx, uint32_t phys);
    int *dispatch_depth;
    uint64_t *dispatch_static_hits;
    uint32_t *debug_current_func_addr;
    uint64_t *bail_flattened;
    uint32_t *ram_mask;
    uint64_t *frame_count;
};
static_assert(sizeof(PsxBiosModuleCallbacks) == 176);

// A module's exports.
using PsxBiosModuleAbiFn = uint32_t (*)();
using PsxBiosModuleCodegenHashFn = uint32_t (*)();
using PsxBiosModuleInitFn = int (*)(const void *overlay_callbacks, const PsxBiosModuleCallbacks *callbacks);
using PsxBiosModuleBackendFn = const PsxBiosBackend *(*)();

// The backend for a known image: a registered one, a cached module, or (when
// allow_build and the tool chain is usable) one built now. Null with a
// message in err (cut to err_len - 1 characters) when there is none.
const PsxBiosBackend *psx_bios_module_acquire(const char *image_path, const char *root, int allow_build, char *err,
                                              size_t err_len);
// Loads and registers one module file.
const PsxBiosBackend *psx_bios_module_load(const char *module_path, char *err, size_t err_len);
// 1 when the image is known and its module is in the cache below root.
int psx_bios_module_is_cached(const char *image_path, const char *root);
// 1 when a built-in backend exists, root is not empty and the tool chain
// beside it is usable.
int psx_bios_module_supported(const char *root);
// psx_bios_module_known_id (the model name of a known image) is declared
// with the backend registry.
// The module's cache path; 1 when it fits in buf.
int psx_bios_module_cache_path(const char *root, const char *stem, uint32_t crc, char *buf, size_t size);
void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks *out);

// Build progress: a sink called on the building thread with a fraction
// (-1 for none) and a line of text.
using PsxBiosModuleProgressFn = void (*)(void *ctx, float fraction, const char *text);
void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void *ctx);
// The latest log note.
const char *psx_bios_module_last_message();

// Tests: one more known image (stem, model, CRC, size); null stem clears it.
void psx_bios_module_set_test_image(const char *stem, const char *model, uint32_t crc, uint32_t size);
// Tests: one builder output line through the progress reporter.
void psx_bios_module_report_line(const char *line);
