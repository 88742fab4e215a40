// Test fixture: a small guest memory behind the CPU state's memory
// operations, and a hand-written backend of translated functions that follow
// the resume-key contract (entry at pc 0, resume at a known key, result
// address in pc, deferral count kept).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/psx_bios_backend.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"

namespace fx {

constexpr uint32_t kRamBytes = 0x200000;
extern uint8_t ram[kRamBytes];
extern uint8_t scratch[0x400];

uint32_t read32(uint32_t addr);
void write32(uint32_t addr, uint32_t v);

// Trace of fixture function activity (a code per event).
extern std::vector<uint32_t> trace;

// Fixture BIOS (ROM keys are physical, addresses the code uses are KSEG1).
enum : uint32_t {
    LEAF = 0xBFC02000,          // r2 += 1; returns to r31
    CALLER = 0xBFC01000,        // calls LEAF, resumes at CALLER_RESUME, returns
    CALLER_RESUME = 0xBFC01010,
    SP_SHIFT = 0xBFC05000,      // sp -= 16, returns to r31
    SP_FIX = 0xBFC05100,        // sp += 16, flow ends (pc 0)
    TO_SCRATCH = 0xBFC05200,    // sp = scratchpad top, returns to r31
    END_HERE = 0xBFC05300,      // flow ends with pc 0 (r31/sp untouched)
    NEST = 0xBFC06000,          // host-nested psx_dispatch_call of LONGJMP
    LONGJMP = 0xBFC06100,       // sp = s1, r31 = s2, flow ends (guest longjmp)
    LANDING = 0xBFC06200,       // r31 = s3, sp = s4, flow ends
    DEPTH_PROBE = 0xBFC06300,   // records g_psx_dispatch_depth, returns
    THREAD_A = 0xBFC03000,      // ChangeThread(a1), resumes at THREAD_A_RESUME
    THREAD_A_RESUME = 0xBFC03010,
    THREAD_B = 0xBFC04000,      // records s0, flow ends
    SYSCALL_VEC = 0xBFC00180,   // records EPC, flow ends
    B0_TABLE = 0x000000B0,      // table translation of the B0 vector
    STUB_TARGET = 0xBFC09234,   // target of the assembled stubs
    STUB_TARGET_A0 = 0x000005A0,
    KERNEL_FN = 0x00000500,     // first word of the kernel copy
};

enum : uint32_t {
    T_LEAF = 1, T_CALLER, T_CALLER_RESUME, T_SP_SHIFT, T_SP_FIX, T_TO_SCRATCH, T_END_HERE, T_NEST, T_NEST_BACK,
    T_LONGJMP, T_LANDING, T_THREAD_A, T_THREAD_A_RESUME, T_THREAD_B, T_SYSCALL_VEC, T_B0_TABLE, T_STUB_TARGET,
    T_STUB_TARGET_A0, T_KERNEL_FN,
};

extern const PsxBiosImage kImage;
extern const PsxBiosBackend kBackend;
extern const PsxBiosDispatchTable kTable;
extern uint32_t depth_seen;

// A CPUState with the fixture memory operations and cleared guest memory;
// activates the fixture backend.
class Runtime : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    CPUState ctx{};
    uint8_t *saved_ram = nullptr;
    uint32_t saved_mask = 0;
};

}  // namespace fx
