// The guest CPU record shared by translated code, the interpreter and every
// runtime hook. There is exactly one in a running system; main creates it.
#pragma once

#include <cstdint>

// Guest memory operations. They take guest virtual addresses (any segment);
// reads return the value zero-extended, writes store the low 32/16/8 bits.
struct PsxMemoryOps {
    uint32_t (*mem_read32)(uint32_t addr);
    void (*mem_write32)(uint32_t addr, uint32_t value);
    uint32_t (*mem_read16)(uint32_t addr);
    void (*mem_write16)(uint32_t addr, uint32_t value);
    uint32_t (*mem_read8)(uint32_t addr);
    void (*mem_write8)(uint32_t addr, uint32_t value);
};

enum : uint32_t {
    PSX_COP0_BADVADDR = 8,
    PSX_COP0_SR = 12,
    PSX_COP0_CAUSE = 13,
    PSX_COP0_EPC = 14,
    PSX_COP0_PRID = 15,
};

// No-register slot of the load-delay bookkeeping.
constexpr uint8_t PSX_LD_NONE = 32;

// Fields in this order; gpr through gte_ctrl form the CPU part of a save
// state. The memory table is never saved.
struct CPUState {
    uint32_t gpr[32];
    uint32_t pc;  // next guest address or resume key; 0 = none
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    PsxMemoryOps mem;
    uint64_t muldiv_ready_cycle;
    uint64_t gte_ready_cycle;
    uint8_t ld_countdown[33];
    uint8_t ld_current;
    uint8_t ld_last;
    uint8_t ld_pending_reg;
    uint32_t ld_pending_cycles;
};

// The exception sentinel: the EPC used when no resume pc can be trusted.
// Never a valid resume point.
constexpr uint32_t PSX_STOP_ADDRESS = 0x80000048u;

// Physical part of a guest address.
constexpr uint32_t psx_phys(uint32_t addr) { return addr & 0x1FFFFFFFu; }

static_assert(sizeof(uint32_t) * (32 + 3 + 32 + 32 + 32) == __builtin_offsetof(CPUState, gte_ctrl) + sizeof(uint32_t) * 32,
              "CPU save-state prefix must be contiguous");

// The pipeline timing of a CPU record: its fields from muldiv_ready_cycle to
// the end (hi/lo and GTE readiness, the load-delay bookkeeping), kept as one
// copy so that a guest call can be run and its timing put back.
constexpr unsigned PSX_CPU_TIMING_OFFSET = __builtin_offsetof(CPUState, muldiv_ready_cycle);
struct PsxPipelineTiming {
    unsigned char bytes[sizeof(CPUState) - PSX_CPU_TIMING_OFFSET];
};
inline PsxPipelineTiming psx_cpu_timing_save(const CPUState &c)
{
    PsxPipelineTiming t;
    __builtin_memcpy(t.bytes, reinterpret_cast<const unsigned char *>(&c) + PSX_CPU_TIMING_OFFSET, sizeof t.bytes);
    return t;
}
inline void psx_cpu_timing_restore(CPUState &c, const PsxPipelineTiming &t)
{
    __builtin_memcpy(reinterpret_cast<unsigned char *>(&c) + PSX_CPU_TIMING_OFFSET, t.bytes, sizeof t.bytes);
}
