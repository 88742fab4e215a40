// Interrupt controller: I_STAT / I_MASK and the CPU's interrupt-pending bit
// (CAUSE.IP2), plus the check points translated code calls at every control
// transfer. Devices only raise status bits; exceptions are delivered at the
// check points.
#pragma once

#include <cstdint>

struct CPUState;

// I_STAT and I_MASK (lines 0..10). The memory bus owns their port semantics
// (acknowledge, masked writes); devices raise bits through psx_irq_raise.
extern uint32_t i_stat;
extern uint32_t i_mask;

constexpr uint32_t PSX_IRQ_LINES_MASK = 0x7FFu;

enum : int {
    PSX_IRQ_VBLANK = 0,
    PSX_IRQ_GPU = 1,
    PSX_IRQ_CDROM = 2,
    PSX_IRQ_DMA = 3,
    PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5,
    PSX_IRQ_TIMER2 = 6,
    PSX_IRQ_SIO = 7,
    PSX_IRQ_SPU = 9,
};

// Sets bit (line & 31) of I_STAT and re-applies the IP2 rule. The result is
// that of the device trace (0 while tracing is off).
int psx_irq_raise(int line, int detail);
// CAUSE bit 10 = (I_STAT & I_MASK & 0x7FF) != 0. Only bit 10 is rewritten.
void psx_irq_refresh_cause_ip2();
// Registers the CAUSE word of the one CPU state (null detaches).
void psx_irq_set_cause_ptr(uint32_t *cause);

void interrupts_init();

// Check points and exception exits called by translated code.
void psx_check_interrupts(CPUState *ctx);
void psx_check_interrupts_at(CPUState *ctx, uint32_t resume_pc);
int psx_rfe_mark_escape();
int psx_restore_state_escape();
int psx_get_in_exception();

// Scheduled interrupt sources driven by the device scheduler: VBLANK and the
// SPU sample event.
uint32_t interrupts_cycles_to_vblank();
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events();
uint32_t psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();
