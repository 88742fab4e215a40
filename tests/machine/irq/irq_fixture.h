// Interrupt tests: the real memory bus (RAM, I/O ports, I_STAT/I_MASK)
// behind the CPU state, and a small translated BIOS of hand-written
// functions in the translated-code shape (entry at pc 0, resume keys, the
// next guest address left in pc).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/psx_cpu_state.h"

namespace irqfx {

enum : uint32_t {
    BEV_HANDLER = 0xBFC00180,  // handler with SR.BEV set
    VEC_HANDLER = 0xBFC08010,  // handler the vector words at 0x80000080 name
    MAIN = 0xBFC01000,         // VBLANK program: set-up, then the loop
    MAIN_LOOP = 0xBFC01010,    // resume key of the loop body
    END_FN = 0xBFC05300,       // flow ends (pc 0)
    BOOT = 0xBFC02000,         // BIOS code that jumps to the game entry
    GAME_ENTRY = 0x80010000,   // game entry (RAM); records the start flag
    THREAD_A = 0xBFC03000,     // raises line 3, check point resuming at A_RESUME
    A_RESUME = 0xBFC03010,     // check point resuming at A_LATER, then ends
    A_LATER = 0xBFC03020,
    THREAD_B = 0xBFC04000,     // records itself, ends the flow
};
enum : uint32_t { T_A = 1, T_A_RESUME, T_A_LATER, T_B };
extern std::vector<uint32_t> trace;

// What the handler does.
// RFE then jump to EPC; end the flow without RFE; the system-call layer's
// context restore (escape reason 2, frame exit, pc = EPC); the kernel's
// state restore (re-dispatch at END_FN inside the same frame).
// EXIT_SWITCH makes switch_to the kernel's current thread, then returns
// with RFE.
enum HandlerExit { EXIT_RFE, EXIT_END, EXIT_CTX, EXIT_REDISPATCH, EXIT_SWITCH };
struct HandlerCfg {
    HandlerExit exit = EXIT_RFE;
    uint32_t ack = 0;     // I_STAT bits acknowledged through the port
    uint32_t charge = 0;  // cycles charged inside, followed by a check point
    uint32_t switch_to = 0;
};
struct HandlerSeen {
    int calls = 0;
    int in_exception = 0;
    uint32_t k0 = 0, epc = 0, sr = 0, cause = 0;
    uint64_t raises_entry = 0, raises_exit = 0;
    uint64_t raises_inside = 0;  // VBLANKs raised while any handler ran
    std::vector<uint32_t> epcs;   // EPC of every call
};
extern HandlerCfg hcfg;
extern HandlerSeen hseen;

// VBLANK program: loop iterations, the cycle at which it stops, and the
// EPCs its handler saw.
extern uint32_t main_iterations;
extern uint64_t main_stop_cycle;
extern int game_started_at_entry;
extern int game_entry_calls;

// Writes LUI k0 / ADDIU k0 at 0x80000080 naming VEC_HANDLER.
void install_vector();

class Irq : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    CPUState ctx{};
};

}  // namespace irqfx
