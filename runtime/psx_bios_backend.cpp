// BIOS backend registry: eight slots, seeded from the generated built-in
// list, and the globals through which the system sees the active backend.
#include "runtime/psx_bios_backend.h"

#include <cstring>

const PsxBiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
uint32_t psx_bios_registry_count = 0;

const PsxBiosBackend *psx_bios_active = nullptr;
PsxBiosImage psx_bios_image = {};
const PsxKernelBody *psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const PsxKernelPatchRange *psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;

// Set once the built-in list has been copied in; only the test reset clears it, which lets the
// next lookup seed again.
static int s_registry_seeded = 0;

// Returns 1 when b is in the registry afterwards, 0 when it is unusable or there is no room. The
// image test matters because the lookups below read registry[i]->image without checking it.
static int registry_append(const PsxBiosBackend *b)
{
    if (!b || !b->image)
        return 0;
    // Duplicates are looked for before the capacity test, so registering a known backend again
    // succeeds even with all eight slots taken.
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i] == b)
            return 1;
    if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_MAX)
        return 0;
    psx_bios_registry[psx_bios_registry_count++] = b;
    return 1;
}

static void registry_seed()
{
    if (s_registry_seeded)
        return;
    s_registry_seeded = 1;
    // A longer generated list is cut to the registry size: with 10 entries only the first 8 are
    // considered.
    uint32_t n = psx_bios_builtin_registry_count;
    if (n > PSX_BIOS_REGISTRY_MAX)
        n = PSX_BIOS_REGISTRY_MAX;
    for (uint32_t i = 0; i < n; ++i)
        if (psx_bios_builtin_registry[i])
            registry_append(psx_bios_builtin_registry[i]);
}

// Seed before main runs so that the built-in backend is always present.
static struct PsxBiosRegistryCtor {
    PsxBiosRegistryCtor() { registry_seed(); }
} psx_bios_registry_ctor;

int psx_bios_register(const PsxBiosBackend *b)
{
    // Seeding first puts the built-in backends in the lowest slots, so a later registration cannot
    // take their place.
    registry_seed();
    return registry_append(b);
}

void psx_bios_registry_reset_for_tests()
{
    std::memset(psx_bios_registry, 0, sizeof psx_bios_registry);
    psx_bios_registry_count = 0;
    s_registry_seeded = 0;
    psx_bios_active = nullptr;
    psx_bios_image = {};
    psx_bios_kernel_bodies = nullptr;
    psx_bios_kernel_body_count = 0;
    psx_bios_kernel_patch_ranges = nullptr;
    psx_bios_kernel_patch_range_count = 0;
}

uint32_t psx_bios_registry_seeded_count()
{
    registry_seed();
    return psx_bios_registry_count;
}

const PsxBiosBackend *psx_bios_find(const char *model)
{
    registry_seed();
    if (!model)
        return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosImage *img = psx_bios_registry[i]->image;
        if (img->model && std::strcmp(img->model, model) == 0)
            return psx_bios_registry[i];
    }
    return nullptr;
}

// Searches the generated list, not the registry: null entries are skipped while seeding, so a
// registry slot need not match the index into the tables.
const PsxBiosDispatchTable *psx_bios_builtin_table(const PsxBiosBackend *b)
{
    for (uint32_t i = 0; b && i < psx_bios_builtin_registry_count; ++i)
        if (psx_bios_builtin_registry[i] == b)
            return psx_bios_builtin_tables[i];
    return nullptr;
}

const PsxBiosBackend *psx_bios_bundled()
{
    registry_seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image->built_in)
            return psx_bios_registry[i];
    return nullptr;
}

int psx_bios_has_selectable()
{
    registry_seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (!psx_bios_registry[i]->image->built_in)
            return 1;
    return 0;
}

// The image description is copied, but the kernel tables are only pointed to, so the backend must
// outlive its time as the active one. A refused backend leaves the previous one active.
int psx_bios_activate(const PsxBiosBackend *b)
{
    if (!b || !b->image)
        return 0;
    psx_bios_active = b;
    psx_bios_image = *b->image;
    psx_bios_kernel_bodies = b->kernel_bodies;
    psx_bios_kernel_body_count = b->kernel_body_count;
    psx_bios_kernel_patch_ranges = b->patch_ranges;
    psx_bios_kernel_patch_range_count = b->patch_range_count;
    // Each activation turns both switches off; a caller that wants either must set it afterwards.
    psx_bios_hle_configure(0, 0);
    return 1;
}
