// The bare machine the dispatch benchmarks run on: 2 MiB of RAM behind
// plain word accessors (byte and half-word stores are dropped), a BIOS
// backend over the program's own dispatch table, a scheduler device whose
// next event is always far away, and a function that keeps re-dispatching
// itself (r2 times, then returns to r31).
#pragma once

#include <cstdint>
#include <cstring>

#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_translated.h"

namespace bench_rig {

constexpr uint32_t kRet = 0xBFC7FFF0;
constexpr uint32_t kChain = 0xBFC40004;  // re-dispatches itself r2 times

inline uint8_t s_ram[0x200000];

inline uint32_t rd32(uint32_t a)
{
    uint32_t v;
    std::memcpy(&v, s_ram + (a & 0x1FFFFC), 4);
    return v;
}
inline void wr32(uint32_t a, uint32_t v) { std::memcpy(s_ram + (a & 0x1FFFFC), &v, 4); }
inline uint32_t rd16(uint32_t a) { return rd32(a) & 0xFFFF; }
inline void wr16(uint32_t, uint32_t) {}
inline uint32_t rd8(uint32_t a) { return rd32(a) & 0xFF; }
inline void wr8(uint32_t, uint32_t) {}

inline void chain_fn(CPUState *c)
{
    c->pc = 0;
    ++g_psx_cyc_bb_defer;
    psx_cyc_step(c, 0x4);
    psx_cyc_batch_flush();
    c->pc = --c->gpr[2] ? kChain : c->gpr[31];
    psx_cyc_bb_defer_end();
}

template <const PsxBiosDispatchTable &Table>
void dispatch(CPUState *c, uint32_t a)
{
    psx_dispatch_run(&Table, c, a, 0);
}
template <const PsxBiosDispatchTable &Table>
void dispatch_call(CPUState *c, uint32_t a, uint32_t r)
{
    psx_dispatch_run(&Table, c, a, r);
}

inline const PsxBiosImage s_image = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 0x80000, 0, "", "BENCH", 1};

template <const PsxBiosDispatchTable &Table>
inline const PsxBiosBackend s_backend = {&s_image, dispatch<Table>, dispatch_call<Table>, nullptr, 0, nullptr, 0};

inline uint32_t far_event() { return 16384; }
inline void no_advance(uint32_t) {}
inline const PsxSchedTestDevice s_device = {far_event, no_advance, nullptr};

// RAM, scheduler, guest clock and the backend over Table set up for boot;
// a CPU state with the RAM accessors and a stack.
template <const PsxBiosDispatchTable &Table>
CPUState make_ctx()
{
    g_psx_ram = s_ram;
    g_psx_ram_mask = sizeof s_ram - 1;
    psx_sched_set_test_device(&s_device);
    psx_cycles_reset_for_boot();
    psx_bios_activate(&s_backend<Table>);
    CPUState c{};
    c.mem = {rd32, wr32, rd16, wr16, rd8, wr8};
    c.ld_pending_reg = c.ld_last = PSX_LD_NONE;
    c.gpr[29] = 0x801FFF00;
    return c;
}

} // namespace bench_rig
