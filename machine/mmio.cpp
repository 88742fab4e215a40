/*
 * Turns guest accesses to the I/O port range into calls on the device that owns the address, one
 * function per direction and width. Each access let through first brings the devices up to the
 * current cycle, then walks a chain of inclusive address ranges in which the first match wins.
 * Memory control, RAM size, I_STAT and I_MASK are held as plain words, and narrower accesses reach
 * them by shifting and merging byte lanes. Changes to I_STAT and I_MASK end by refreshing the
 * CPU's interrupt-pending bit, and mask writes are also logged in a ring. Addresses that no range
 * claims read 0 and are counted as open bus.
 */
#include "machine/mmio.h"

#include "machine/dma.h"
#include "runtime/guest_tty.h"
#include "machine/interrupts.h"
#include "machine/mdec.h"
#include "machine/memory.h"
#include "runtime/psx_cpu_state.h"
#include "machine/psx_cycles.h"
#include "machine/sio.h"
#include "machine/timers.h"
#include "disc/cdrom.h"
#include "audio/spu.h"
#include "gpu/gpu.h"
#include "diag/debug_server.h"
#include "render/render_pass.h"

uint64_t g_mmio_access_count = 0;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_vblank_ack_count = 0;
uint64_t g_shadow_mmio_hits = 0;
// This value is added to the hit counter on each access, so 0 leaves the counter still and 1
// counts accesses.
int g_shadow_mmio_watch = 0;

// Entry of the translated function running now (dispatcher).
extern uint32_t g_debug_current_func_addr;

// Indexed by word offset from 0x1F801000, for example 0x1F801010 is index 4. The code here stores
// and returns these words but derives no timing or mapping from them.
static uint32_t mem_ctrl[16];
static uint32_t ram_size_reg = 0;

// Ring of I_MASK writes: imask_trace_idx is the slot written next, imask_trace_count the total
// ever logged. Once the count reaches the ring size, the next slot is also the oldest entry.
static PsxImaskTraceEntry imask_trace[PSX_IMASK_TRACE_ENTRIES];
static uint32_t imask_trace_idx = 0;
static uint64_t imask_trace_count = 0;
static uint32_t imask_bit7_set_count = 0;
static uint32_t imask_bit7_clear_count = 0;

// I_STAT and I_MASK are assigned directly, so the reset leaves no trace entry, and the trace ring
// and its counters keep their contents.
void mmio_reset_registers() {
    for (auto &w : mem_ctrl) w = 0;
    ram_size_reg = 0;
    i_stat = 0;
    i_mask = 0;
}

uint32_t mmio_get_mem_ctrl(uint32_t index) { return index < 16 ? mem_ctrl[index] : 0; }
uint32_t mmio_get_ram_size_reg() { return ram_size_reg; }

// Returns the live ring, not a copy, so later mask writes change what the caller sees. Either
// output pointer may be null.
const PsxImaskTraceEntry *memory_get_imask_trace(uint32_t *index, uint64_t *count) {
    if (index) *index = imask_trace_idx;
    if (count) *count = imask_trace_count;
    return imask_trace;
}
uint32_t memory_get_imask_bit7_set_count() { return imask_bit7_set_count; }
uint32_t memory_get_imask_bit7_clear_count() { return imask_bit7_clear_count; }

// Common head of every I/O access: bring the devices to the current cycle,
// then count the access.
static inline void io_access_head() {
    // The sync comes before any register is touched, so a read sees device state of the current
    // cycle and a write takes effect at that point in time.
    psx_devices_mmio_sync();
    ++g_mmio_access_count;
    g_shadow_mmio_hits += static_cast<uint64_t>(g_shadow_mmio_watch);
}

static inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }
static inline uint32_t merge(uint32_t old, uint32_t value, uint32_t shift, uint32_t lane) {
    // Only the bits in lane change. With old 0x11223344, value 0xAB, shift 8 and lane 0xFF00 the
    // result is 0x1122AB44.
    return (old & ~lane) | ((value << shift) & lane);
}

static void istat_ack(uint32_t v, uint32_t lane) {
    const uint32_t before = i_stat;
    // Writing 0 to a bit acknowledges it and writing 1 leaves it alone. The lane is needed because
    // a shifted narrow value has zeros outside its bytes, which would otherwise acknowledge other
    // lines. With I_STAT 0x5, a byte write of 0xFE clears bit 0 and leaves 0x4.
    const uint32_t clear = lane & PSX_IRQ_LINES_MASK & ~v;
    i_stat &= ~clear;
    // Counts only a real 1 to 0 change of the VBlank bit, not repeated acknowledges.
    if ((before & 1u) && !(i_stat & 1u)) ++g_vblank_ack_count;
    psx_irq_refresh_cause_ip2();
}

static uint32_t istat_read() {
    // The tick runs before i_stat is loaded, so any bit it raises is already in the value
    // returned.
    if (!g_psx_render_pass_active) sio_tick(0);
    return i_stat;
}

void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint32_t width_bits) {
    const uint32_t old = i_mask;
    // Takes value inside the lane and the old mask outside it. With old 0x0088, value 0x0100 and
    // lane 0xFF00 the new mask is 0x0188. Bits that are no interrupt line are dropped.
    const uint32_t nw = (((value ^ old) & lane_mask) ^ old) & PSX_IRQ_LINES_MASK;
    i_mask = nw;
    PsxImaskTraceEntry &e = imask_trace[imask_trace_idx];
    e.old_mask = old;
    e.new_mask = nw;
    e.func_addr = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.width_bits = static_cast<uint8_t>(width_bits);
    // Bit 7 is the controller and memory card line; these flags mark edges, so rewriting an
    // unchanged bit counts as neither set nor cleared.
    e.bit7_set = (!(old & 0x80u) && (nw & 0x80u)) ? 1 : 0;
    e.bit7_cleared = ((old & 0x80u) && !(nw & 0x80u)) ? 1 : 0;
    e.in_exception = static_cast<uint8_t>(psx_get_in_exception() != 0);
    if (e.bit7_set) ++imask_bit7_set_count;
    if (e.bit7_cleared) ++imask_bit7_clear_count;
    ++imask_trace_count;
    imask_trace_idx = (imask_trace_idx + 1) % PSX_IMASK_TRACE_ENTRIES;
    // i_mask already holds the new value here, and the pending bit is refreshed last so that it
    // also reflects whatever the handoff changed.
    sio_card_handoff_on_imask(old, nw);
    psx_irq_refresh_cause_ip2();
}

// Guest address of a GP0 word for packet tagging: the port itself, except
// for the retail BIOS shell's word-by-word sender at 0x80050B1C, whose a0
// points just past the word it sends.
static uint32_t gp0_source() {
    const uint32_t pc = g_debug_last_store_pc;
    // Without a CPU state to read a0 from, or when the code at that pc is no longer the BIOS's
    // own, the register cannot be trusted to be a packet pointer, so the port address is used.
    if (!debug_cpu_ptr || pc != 0x80050B1Cu || !memory_scph1001_code_intact(pc)) return 0x1F801810u;
    const uint32_t a = (debug_cpu_ptr->gpr[4] - 4u) & 0x1FFFFFFCu;
    const uint32_t used = memory_gpu_dma_arena_used();
    // The whole word must lie in the used part of the GPU-DMA arena. With 0x100 bytes used,
    // 0x8000FC is kept, while 0x800100 falls through and is folded into RAM.
    if (a >= 0x800000u && used <= 0x800000u && a - 0x800000u + 4u <= used) return a;
    return a & g_psx_ram_mask & 0x7FFFFFu;
}

// ---- Reads -----------------------------------------------------------------
// While a render pass runs, reads of devices its checkpoint does not cover
// are refused (they read 0, or leave the pass through its abort point).

uint32_t mmio_read32(uint32_t phys) {
    // A refused read returns before the common head, so it neither advances the devices nor counts
    // as an access.
    if (__builtin_expect(g_psx_render_pass_active, 0) && !render_pass_mmio_read_allowed(phys, 4)) return 0;
    io_access_head();
    if (in(phys, 0x1F801000, 0x1F80103C)) return mem_ctrl[(phys - 0x1F801000) >> 2];
    if (in(phys, 0x1F801040, 0x1F80105F)) return sio_read(phys);
    if (phys == 0x1F801060) return ram_size_reg;
    if (phys == 0x1F801070) return istat_read();
    if (phys == 0x1F801074) return i_mask;
    if (in(phys, 0x1F801080, 0x1F8010FF)) return dma_read(phys);
    if (in(phys, 0x1F801100, 0x1F80112F)) return timers_read(phys);
    if (in(phys, 0x1F801800, 0x1F801803)) return cdrom_read(phys);
    if (phys == 0x1F801810) return gpu_read_gpuread();
    if (phys == 0x1F801814) return gpu_read_gpustat();
    if (phys == 0x1F801820 || phys == 0x1F801824) return mdec_read(phys);
    if (in(phys, 0x1F801C00, 0x1F801FFF)) return spu_read(phys) | (spu_read(phys + 2) << 16);  // two registers
    if (in(phys, 0x1F802000, 0x1F802FFF)) return 0;
    ++g_io_openbus_reads;
    return 0;
}

uint32_t mmio_read16(uint32_t phys) {
    if (__builtin_expect(g_psx_render_pass_active, 0) && !render_pass_mmio_read_allowed(phys, 2)) return 0;
    io_access_head();
    // Shift of the addressed half within its 32-bit register: 0 or 16. Devices called with the
    // unaligned address select the halfword themselves and need no shift.
    const uint32_t s = (phys & 2u) * 8;
    uint32_t v;
    if (in(phys, 0x1F801000, 0x1F80103F))
        v = mem_ctrl[(phys - 0x1F801000) >> 2] >> s;
    else if (in(phys, 0x1F801040, 0x1F80105F))
        v = sio_read(phys);
    else if (in(phys, 0x1F801060, 0x1F801063))
        v = ram_size_reg >> s;
    else if (in(phys, 0x1F801070, 0x1F801072))
        v = istat_read() >> s;
    else if (in(phys, 0x1F801074, 0x1F801076))
        v = i_mask >> s;
    else if (in(phys, 0x1F801080, 0x1F8010FF))
        v = dma_read(phys & ~3u) >> s;
    else if (in(phys, 0x1F801100, 0x1F80112F))
        v = timers_read(phys);
    else if (in(phys, 0x1F801820, 0x1F801827))
        v = mdec_read(phys & ~3u) >> s;
    else if (in(phys, 0x1F801C00, 0x1F801FFF))
        v = spu_read(phys);
    else {
        ++g_io_openbus_reads;
        v = 0;
    }
    // Drops the upper half that an unshifted register value still carries.
    return v & 0xFFFFu;
}

uint32_t mmio_read8(uint32_t phys) {
    if (__builtin_expect(g_psx_render_pass_active, 0) && !render_pass_mmio_read_allowed(phys, 1)) return 0;
    io_access_head();
    const uint32_t s = (phys & 3u) * 8;
    uint32_t v;
    if (in(phys, 0x1F801000, 0x1F80103F))
        v = mem_ctrl[(phys - 0x1F801000) >> 2] >> s;
    else if (in(phys, 0x1F801040, 0x1F801047))
        v = sio_read(phys & ~3u);
    else if (in(phys, 0x1F801048, 0x1F80104F))
        v = sio_read(phys & ~1u) >> ((phys & 1u) * 8);  // mode, control, baud: each byte of its own register
    else if (in(phys, 0x1F801060, 0x1F801063))
        v = ram_size_reg >> s;
    else if (in(phys, 0x1F801070, 0x1F801073))
        v = istat_read() >> s;
    else if (in(phys, 0x1F801074, 0x1F801077))
        v = i_mask >> s;
    else if (in(phys, 0x1F801080, 0x1F8010FF))
        v = dma_read(phys & ~3u) >> s;
    else if (in(phys, 0x1F801800, 0x1F801803))
        v = cdrom_read(phys);
    else if (in(phys, 0x1F801820, 0x1F801827))
        v = mdec_read(phys & ~3u) >> s;
    else if (in(phys, 0x1F802000, 0x1F802FFF))
        v = 0;
    else {
        ++g_io_openbus_reads;
        v = 0;
    }
    return v & 0xFFu;
}

// ---- Writes ----------------------------------------------------------------

void mmio_write32(uint32_t phys, uint32_t value) {
    // The write functions make no render-pass test of their own, unlike the reads;
    // render_pass_mmio_write brings them the stores a pass lets through.
    io_access_head();
    if (in(phys, 0x1F801000, 0x1F80103C)) {
        mem_ctrl[(phys - 0x1F801000) >> 2] = value;
    } else if (in(phys, 0x1F801040, 0x1F80105F)) {
        sio_write(phys, value);
    } else if (phys == 0x1F801060) {
        ram_size_reg = value;
    } else if (phys == 0x1F801070) {
        istat_ack(value, 0xFFFFFFFFu);
    } else if (phys == 0x1F801074) {
        interrupt_write_mask_masked(value, 0xFFFFFFFFu, 32);
    } else if (in(phys, 0x1F801080, 0x1F8010FF)) {
        dma_write(phys, value);
    } else if (in(phys, 0x1F801100, 0x1F80112F)) {
        timers_write(phys, value);
    } else if (in(phys, 0x1F801800, 0x1F801803)) {
        cdrom_write(phys, value);
    } else if (phys == 0x1F801810) {
        // Must precede the GP0 write, so that the word is tagged with its own source address and
        // not that of the word before.
        gpu_set_gp0_source(gp0_source());
        gpu_write_gp0(value);
    } else if (phys == 0x1F801814) {
        gpu_write_gp1(value);
    } else if (phys == 0x1F801820 || phys == 0x1F801824) {
        mdec_write(phys, value);
    } else if (in(phys, 0x1F801C00, 0x1F801FFF)) {
        // Two registers: the low halfword's, then the high one's.
        spu_write(phys, value & 0xFFFFu);
        // Storing 0x12345678 at 0x1F801C00 puts 0x5678 there and 0x1234 at 0x1F801C02.
        spu_write(phys + 2, value >> 16);
    } else if (in(phys, 0x1F802000, 0x1F802FFF)) {
        // expansion area: silent
    } else {
        ++g_io_openbus_writes;
    }
}

void mmio_write16(uint32_t phys, uint32_t value) {
    value &= 0xFFFFu;
    io_access_head();
    const uint32_t s = (phys & 2u) * 8;
    const uint32_t lane = 0xFFFFu << s;
    if (in(phys, 0x1F801000, 0x1F80103F)) {
        uint32_t &w = mem_ctrl[(phys - 0x1F801000) >> 2];
        w = merge(w, value, s, lane);
    } else if (in(phys, 0x1F801040, 0x1F80105F)) {
        sio_write(phys, value);
    } else if (in(phys, 0x1F801060, 0x1F801063)) {
        ram_size_reg = merge(ram_size_reg, value, s, lane);
    } else if (in(phys, 0x1F801070, 0x1F801072)) {
        istat_ack(value << s, lane);
    } else if (in(phys, 0x1F801074, 0x1F801076)) {
        interrupt_write_mask_masked(value << s, lane, 16);
    } else if (in(phys, 0x1F801080, 0x1F8010FF)) {
        // The lane is passed on instead of merging with a read: DICR's interrupt flags are
        // acknowledged by writing 1, so flags copied back from a read would be cleared.
        dma_write_masked(phys & ~3u, value << s, lane);
    } else if (in(phys, 0x1F801100, 0x1F80112F)) {
        timers_write(phys, value);
    } else if (in(phys, 0x1F801820, 0x1F801827)) {
        const uint32_t h = mdec_read(phys & ~3u);
        const uint32_t w = (phys & 2u) ? ((value << 16) | (h & 0xFFFFu)) : (value | (h & 0xFFFF0000u));
        mdec_write(phys & ~3u, w);
    } else if (in(phys, 0x1F801C00, 0x1F801FFF)) {
        spu_write(phys, value);
    } else {
        ++g_io_openbus_writes;
    }
}

// Order matters in this chain: the 0x1F801048 range must come before the wider serial one, and the
// TTY port before the silent expansion range that contains it.
void mmio_write8(uint32_t phys, uint32_t value) {
    value &= 0xFFu;
    io_access_head();
    const uint32_t s = (phys & 3u) * 8;
    const uint32_t lane = 0xFFu << s;
    if (in(phys, 0x1F801000, 0x1F80103F)) {
        uint32_t &w = mem_ctrl[(phys - 0x1F801000) >> 2];
        w = merge(w, value, s, lane);
    } else if (in(phys, 0x1F801048, 0x1F80104F)) {
        // Mode, control, baud: the byte goes into its own register, the
        // register's other byte kept.
        const uint32_t reg = phys & ~1u, b = (phys & 1u) * 8;
        // With the register at 0x0003, writing 0x12 to its odd byte stores 0x1203.
        sio_write(reg, (sio_read(reg) & ~(0xFFu << b) & 0xFFFFu) | (value << b));
    } else if (in(phys, 0x1F801040, 0x1F80105F)) {
        sio_write(phys & ~3u, value);
    } else if (in(phys, 0x1F801060, 0x1F801063)) {
        ram_size_reg = merge(ram_size_reg, value, s, lane);
    } else if (in(phys, 0x1F801070, 0x1F801073)) {
        istat_ack(value << s, lane);
    } else if (in(phys, 0x1F801074, 0x1F801077)) {
        interrupt_write_mask_masked(value << s, lane, 8);
    } else if (in(phys, 0x1F801080, 0x1F8010FF)) {
        dma_write_masked(phys & ~3u, value << s, lane);
    } else if (in(phys, 0x1F801100, 0x1F80112F)) {
        timers_write(phys & ~3u, merge(timers_read(phys & ~3u), value, s, lane));
    } else if (in(phys, 0x1F801800, 0x1F801803)) {
        cdrom_write(phys, value);
    } else if (in(phys, 0x1F801820, 0x1F801827)) {
        mdec_write(phys & ~3u, merge(mdec_read(phys & ~3u), value, s, lane));
    } else if (phys == 0x1F802023) {
        // Expansion region 2, serial channel A data: the BIOS's TTY output.
        psx_guest_tty_putchar((int)(value & 0xFFu));
    } else if (in(phys, 0x1F802000, 0x1F802FFF)) {
        // expansion area: silent
    } else {
        ++g_io_openbus_writes;
    }
}

// Any width other than 4 or 2 is handled as a byte.
void render_pass_mmio_write(uint32_t phys, uint32_t value, uint32_t width) {
    if (width == 4)
        mmio_write32(phys, value);
    else if (width == 2)
        mmio_write16(phys, value);
    else
        mmio_write8(phys, value);
}
