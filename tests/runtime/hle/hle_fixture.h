// Shared set-up for the HLE, cycle-scale and fiber tests: the real memory
// bus (zero ROM), the guest clock and interrupt controller reset, and a
// small BIOS backend whose translated functions each test fills in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/psx_bios_backend.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"

namespace hlefx {

// Guest addresses of the fixture's translated functions (ROM keys, called
// through their KSEG1 addresses) and their table keys.
enum : uint32_t {
    FN_SLOT0 = 0xBFC01000,
    FN_SLOT1 = 0xBFC02000,
    FN_SLOT2 = 0xBFC03000,
    FN_SLOT3 = 0xBFC04000,
    SHELL_ENTRY = 0x00030000,  // the image's shell anchor (physical)
    DELIVER_ANCHOR = 0xBFC0FF00,
    IRQ_VECTOR = 0x00000080,
};

using Fn = void (*)(CPUState *ctx);
// Functions behind the four slots, the shell entry, the DeliverEvent
// anchor and the exception vector (null: end the flow).
extern Fn slot_fn[4];
extern Fn shell_fn;
extern Fn vector_fn;
extern std::vector<uint32_t> trace;

extern const PsxBiosImage kImage;        // both anchors
extern const PsxBiosImage kImageBare;    // no anchors
extern const PsxBiosBackend kBackend;
extern const PsxBiosBackend kBackendBare;

// Resets bus, clock, interrupts and timers; installs the bus operations in
// ctx and activates the fixture backend.
void reset_machine(CPUState *ctx, const PsxBiosBackend *backend = &kBackend);

uint32_t rd(uint32_t addr);
void wr(uint32_t addr, uint32_t v);

class Machine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    CPUState ctx{};
};

}  // namespace hlefx
