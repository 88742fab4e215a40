// Interrupt controller core. Exception delivery, the VBLANK source and the
// SPU sample events are not implemented yet: their entry points are inert
// (no check point delivers, no VBLANK is scheduled).
#include "core/interrupts.h"

uint32_t i_stat = 0;
uint32_t i_mask = 0;

static uint32_t *s_cause_ptr = nullptr;
static int in_exception = 0;

void psx_irq_refresh_cause_ip2() {
    if (!s_cause_ptr) return;
    if (i_stat & i_mask & PSX_IRQ_LINES_MASK)
        *s_cause_ptr |= 0x400u;
    else
        *s_cause_ptr &= ~0x400u;
}

int psx_irq_raise(int line, int /*detail*/) {
    i_stat |= 1u << (static_cast<unsigned>(line) & 31u);
    psx_irq_refresh_cause_ip2();
    return 0;
}

void psx_irq_set_cause_ptr(uint32_t *cause) {
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

void interrupts_init() { in_exception = 0; }

void psx_check_interrupts(CPUState *) {}
void psx_check_interrupts_at(CPUState *ctx, uint32_t) { psx_check_interrupts(ctx); }
int psx_rfe_mark_escape() { return in_exception; }
int psx_restore_state_escape() { return 0; }
int psx_get_in_exception() { return in_exception; }

uint32_t interrupts_cycles_to_vblank() { return 0xFFFFFFFFu; }
void interrupts_advance_cycles(uint32_t) {}
void interrupts_service_scheduled_events() {}
uint32_t psx_spu_sample_event_cycles_to_next() { return 0xFFFFFFFFu; }
void psx_spu_sample_event_service() {}
