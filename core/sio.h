// Serial port SIO0 (pads and memory cards), ports 0x1F801040..0x1F80105F.
#pragma once

#include <cstdint>

// Entry points for register access, cycle advance, card hand-off and side-channel peeks; a
// distance of 0xFFFFFFFF from sio_cycles_to_irq means that no interrupt is scheduled.
void sio_init();
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
void sio_advance(uint32_t cycles);
void sio_tick(uint32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t mask);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
uint32_t sio_get_seq();
int sio_card_protocol_active();
int sio_hold_present_for_card();
uint32_t sio_peek_stat();
uint32_t sio_peek_ctrl();
uint32_t sio_peek_rx_data();
