// BIOS modules: native backends made from the four known retail BIOS
// images, built once with the overlay tool chain beside the program and
// kept in a cache there. This build has no module builder yet: it knows the
// four images but answers every module request as "not possible here".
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

// The backend for a known image: a registered one, a cached module, or (when
// allow_build and the tool chain is usable) one built now. Null with a
// message in err (cut to err_len - 1 characters) when there is none.
const PsxBiosBackend *psx_bios_module_acquire(const char *image_path, const char *root, int allow_build, char *err,
                                              size_t err_len);
// 1 when the image is known and its module is in the cache below root.
int psx_bios_module_is_cached(const char *image_path, const char *root);
// 1 when a built-in backend exists, root is not empty and the tool chain
// beside it is usable.
int psx_bios_module_supported(const char *root);
// psx_bios_module_known_id (the model name of a known image) is declared
// with the backend registry.
