// I/O port decode for physical 0x1F801000..0x1F803FFF: every register and
// width routed to its device, the registers the bus keeps itself (memory
// control, RAM size, I_STAT acknowledge, I_MASK), and open-bus answers.
#pragma once

#include <cstdint>

extern uint64_t g_mmio_access_count;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;
extern uint64_t g_shadow_mmio_hits;
extern int g_shadow_mmio_watch;
// Non-zero while a render pass re-executes guest code (reads then do not
// tick the serial port).
#include "render/render_pass.h"

struct PsxImaskTraceEntry {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t func_addr;
    uint32_t store_pc;
    uint8_t width_bits;
    uint8_t bit7_set;
    uint8_t bit7_cleared;
    uint8_t in_exception;
};
static_assert(sizeof(PsxImaskTraceEntry) == 20, "imask trace entry is 20 bytes");
constexpr uint32_t PSX_IMASK_TRACE_ENTRIES = 4096;

uint32_t mmio_read32(uint32_t phys);
uint32_t mmio_read16(uint32_t phys);
uint32_t mmio_read8(uint32_t phys);
void mmio_write32(uint32_t phys, uint32_t value);
void mmio_write16(uint32_t phys, uint32_t value);
void mmio_write8(uint32_t phys, uint32_t value);
// Store let through by the render pass: width 4, 2 or 1.
void render_pass_mmio_write(uint32_t phys, uint32_t value, uint32_t width);

void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint32_t width_bits);
const PsxImaskTraceEntry *memory_get_imask_trace(uint32_t *index, uint64_t *count);
uint32_t memory_get_imask_bit7_set_count();
uint32_t memory_get_imask_bit7_clear_count();

// Zeroes the memory-control words, the RAM-size register, I_STAT and I_MASK.
void mmio_reset_registers();
uint32_t mmio_get_mem_ctrl(uint32_t index);
uint32_t mmio_get_ram_size_reg();
