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
uint32_t sio_get_seq() { return 0; }
int sio_card_protocol_active() { return 0; }
int sio_hold_present_for_card() { return 0; }
uint32_t sio_peek_stat() { return 5; }
uint32_t sio_peek_ctrl() { return 0; }
uint32_t sio_peek_rx_data() { return 0xFF; }
