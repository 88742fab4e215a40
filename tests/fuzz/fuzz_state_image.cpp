// Machine-state images against a booted machine: the loader either applies
// an image or refuses it, and an image refused before anything was applied
// leaves the machine exactly as it was (the same image written again, the
// same CPU record). The header's identity words are set to the running
// ones, so that the sections are what gets explored; after an image that
// loaded (or was refused part-way) the baseline is loaded back.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "state/boot_state.h"
#include "tests/support/machine_boot.h"

namespace {

constexpr uint32_t kBios = 0x1234ABCDu, kEntry = 0x80010000u;

std::vector<uint8_t> image_of(CPUState &cpu)
{
    uint8_t *data = nullptr;
    size_t len = 0;
    fuzz::require(boot_state_save_buffer_raw(&cpu, kBios, kEntry, &data, &len) == 1, "the machine can be written");
    std::vector<uint8_t> v(data, data + len);
    std::free(data);
    return v;
}

void put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CPUState cpu;
    static CPUState cpu0;
    static std::vector<uint8_t> baseline;
    if (baseline.empty()) {
        machine_boot(cpu);
        machine_fill(3);
        cpu.pc = 0x80010040u;
        cpu0 = cpu;
        baseline = image_of(cpu);
        cpu = cpu0;
    }
    std::vector<uint8_t> img(data, data + size);
    if (img.size() >= sizeof(BootStateHeader)) {
        put32(img.data() + 8, kBios);
        put32(img.data() + 12, kEntry);
        put32(img.data() + 16, boot_state_codegen_hash());
        put32(img.data() + 20, BOOT_STATE_ABI_TAG);
        put32(img.data() + 24, BOOT_STATE_CODEGEN_VERSION);
        put32(img.data() + 32, boot_state_layout_fingerprint());
    }
    g_boot_state_cpu_timing_restored = 0;
    const int loaded = boot_state_load_buffer(img.data(), img.size(), kBios, kEntry, &cpu);
    if (!loaded && !boot_state_last_load_applied()) {
        fuzz::require(std::memcmp(&cpu, &cpu0, sizeof cpu) == 0, "a refused image leaves the CPU record alone");
        fuzz::require(image_of(cpu) == baseline, "a refused image leaves the machine alone");
        cpu = cpu0;
        return 0;
    }
    fuzz::require(boot_state_load_buffer(baseline.data(), baseline.size(), kBios, kEntry, &cpu) == 1,
                  "the baseline loads back");
    g_boot_state_cpu_timing_restored = 0;
    cpu = cpu0;
    return 0;
}
