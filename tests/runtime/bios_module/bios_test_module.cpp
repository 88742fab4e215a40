// A BIOS module as the builder would produce one, in several variants that
// each break one rule of the loader (chosen by a compile definition).
#include <cstdint>
#include <cstdlib>

#include "psx_codegen_hash.h"
#include "runtime/psx_bios_module.h"

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

PsxBiosImage s_image = {0, 0, 0, 0, 0, 524288u, 0, "", "TEST-1", 0};

void dispatch(CPUState *, uint32_t) {}
[[maybe_unused]] void dispatch_call(CPUState *, uint32_t, uint32_t) {}

#ifdef KV_MODULE_VARIANT_incomplete
PsxBiosBackend s_backend = {&s_image, dispatch, nullptr, nullptr, 0, nullptr, 0};
#else
PsxBiosBackend s_backend = {&s_image, dispatch, dispatch_call, nullptr, 0, nullptr, 0};
#endif

}  // namespace

KV_EXPORT uint32_t psx_bios_module_abi() {
#ifdef KV_MODULE_VARIANT_abi
    return 2;
#else
    return 1;
#endif
}

KV_EXPORT uint32_t psx_bios_module_codegen_hash() {
#ifdef KV_MODULE_VARIANT_hash
    return PSX_CODEGEN_HASH ^ 0x00010000u;
#else
    return PSX_CODEGEN_HASH;
#endif
}

#ifndef KV_MODULE_VARIANT_noinit
// Accepts a table of the right size; the image's fingerprint comes from the
// test (KV_TEST_BIOS_FP, hex).
KV_EXPORT int psx_bios_module_init(const void *, const PsxBiosModuleCallbacks *table) {
#ifdef KV_MODULE_VARIANT_refuse
    (void)table;
    return 0;
#else
    if (!table || table->size != sizeof(PsxBiosModuleCallbacks) || !table->ram_mask || !table->fntrace_record)
        return 0;
    if (const char *fp = std::getenv("KV_TEST_BIOS_FP")) s_image.fingerprint = std::strtoull(fp, nullptr, 16);
    return 1;
#endif
}
#endif

KV_EXPORT const PsxBiosBackend *psx_bios_module_backend() { return &s_backend; }
