// Serial port. Not implemented yet: registers read 0, writes are ignored and
// the port never schedules an event.
#include "core/sio.h"

void sio_init() {}
uint32_t sio_read(uint32_t) { return 0; }
void sio_write(uint32_t, uint32_t) {}
void sio_advance(uint32_t) {}
void sio_tick(uint32_t) {}
uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
