// DMA controller: seven channels (0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM,
// 4 SPU, 5 PIO, 6 OTC) at 0x1F801080..0x1F8010EF, DPCR at 0x1F8010F0, DICR
// at 0x1F8010F4 and interrupt line 3; the GPU linked-list binding with its
// CPU hold; the time side driven by the device scheduler; the device
// snapshot; and the current-transfer globals the memory bus reads to tell
// DMA accesses from CPU accesses. Emulation thread only.
#pragma once

#include <cstdint>

#include "machine/dma_gpu_ll.h"

extern int g_dma_exec_depth;        // > 0 while DMA code moves words or advances
extern int g_dma_cur_ch;            // -1 when no transfer runs
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc; // guest pc of the store that started the transfer

// ---- Registers ------------------------------------------------------------------
void dma_init();
uint32_t dma_read(uint32_t phys);
void dma_write(uint32_t phys, uint32_t value);
// Byte and halfword stores: only the bits set in lane_mask change.
void dma_write_masked(uint32_t phys, uint32_t value, uint32_t lane_mask);
uint32_t dma_get_dicr();  // with the computed master flag (bit 31)
uint32_t dma_get_dpcr();

// ---- Snapshot (253 bytes, little-endian) ------------------------------------------
constexpr uint32_t DMA_SNAPSHOT_BYTES = 253;
uint32_t dma_snapshot_bytes();
void dma_snapshot_write(uint8_t *buf);
// 1 when the record is one dma_snapshot_read takes; nothing changes.
int dma_snapshot_validate(const uint8_t *buf, uint32_t size);
// 1 ok, 0 refused (unchanged).
int dma_snapshot_read(const uint8_t *buf, uint32_t size);

// ---- Time side (device scheduler, interrupt controller, idle skip) ----------------
void dma_advance(uint32_t n);
uint32_t dma_cycles_to_internal_event();
uint32_t dma_cycles_to_irq(uint32_t mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);
int dma_cdrom_transfer_active();
int dma_gpu_linked_list_active();
// Places data in RAM as if the CD-ROM had sent it (mods). 1 on success.
int dma_host_cdrom_write(uint32_t addr, const uint8_t *data, uint32_t len, int32_t lba);

// ---- CD-ROM DMA log -----------------------------------------------------------------
constexpr uint32_t DMA_CD_LOG_ENTRIES = 65536;
uint32_t cd_dma_log_get_total();
void cd_dma_log_get_entry(uint32_t index, int32_t *lba, uint32_t *dest, uint32_t *size);

// ---- Diagnostics ----------------------------------------------------------------------
struct DmaDebugChannel {
    uint32_t madr, bcr, chcr, active, remaining_words, cycles_accum;
};
struct DmaDebugState {
    uint32_t dpcr;
    uint32_t dicr;
    DmaDebugChannel ch[7];
};
static_assert(sizeof(DmaDebugState) == 176, "DMA debug state is 176 bytes");

struct DmaTraceEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;     // 83 start, 67 completion, 87 DICR write
    uint32_t channel;  // 0xFFFFFFFF for DICR writes
    uint32_t words;
    uint32_t reg_addr, reg_value, reg_mask;
    uint32_t madr, bcr, chcr;
    uint32_t dpcr;
    uint32_t dicr_before, dicr_after;
    uint32_t i_stat_before, i_stat_after;
    uint32_t func, pc;
};
static_assert(sizeof(DmaTraceEntry) == 80, "DMA trace entry is 80 bytes");
constexpr uint32_t DMA_TRACE_ENTRIES = 16384;

struct GpuOtCancelRecord {
    uint32_t pc, chcr, nodes, words, cycles, polls;
};
struct GpuOtStats {
    uint64_t starts, starts_dropped, completes, cancels;
    uint32_t nodes_last, nodes_max, words_last, words_max;
    uint64_t cycles_last, cycles_max;
    uint8_t active;
    uint64_t reads_total, reads_in_walk;
    uint32_t initiator_pc;
    uint32_t cancel_ring_count;
    GpuOtCancelRecord cancel_ring[8];
};
static_assert(sizeof(GpuOtStats) == 288, "GPU OT statistics are 288 bytes");

struct GpuHoldStats {
    uint64_t count, held_cycles, host_us, words, steps, exc_count, exc_held_cycles, exc_host_us;
};
struct GpuHoldRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t held_cycles, words, steps, host_us, frame, kick_pc, madr;
    uint8_t in_exc, still_active;
};
static_assert(sizeof(GpuHoldRecord) == 48, "GPU hold record is 48 bytes");
constexpr uint32_t DMA_GPU_HOLD_ENTRIES = 4096;

// One CD-ROM DMA transfer, from its start to its end or abandonment.
struct CdromDmaHistoryEntry {
    uint64_t seq;
    uint32_t frame_start, frame_end;
    uint32_t start_addr, final_addr;
    uint32_t requested_words, moved_words;
    uint32_t bcr, chcr, dpcr;
    uint32_t dicr_start, dicr_end;
    uint32_t i_stat_start, i_stat_end;
    uint32_t func, pc;
    int32_t lba, sector_size, sector_read_pos_start, sector_read_pos_end;
    uint8_t mode, finished, reserved0[2];
    uint32_t first_words[16];
    uint32_t last_words[16];  // ring: word k of the transfer at k % 16
    uint32_t reserved1[2];
};
static_assert(sizeof(CdromDmaHistoryEntry) == 224, "CD-ROM DMA history entry is 224 bytes");
constexpr uint32_t DMA_CDROM_HISTORY_ENTRIES = 8192;

DmaDebugState *dma_debug_get_state(DmaDebugState *out);
// Hands out the history ring (null before the first record); returns the records ever closed.
uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry **ring);
void dma_debug_clear_cdrom_history();
// Hands out the trace ring (null before the first record); returns the records ever written.
uint64_t dma_debug_get_trace(const DmaTraceEntry **ring);
void dma_debug_clear_trace();
void dma_debug_get_gpu_ot_stats(GpuOtStats *out);
void dma_debug_get_gpu_hold(GpuHoldStats *stats_out, const GpuHoldRecord **ring_out);

// ---- Test seam ------------------------------------------------------------------------
// Replaces the GPU data ports DMA channel 2 uses (GP0 words with their source
// address, GPUREAD words). Passing null restores the GPU. Tests only.
struct DmaGpuPortHooks {
    void (*write_gp0)(uint32_t source, uint32_t word);
    uint32_t (*read_gpuread)();
};
void dma_set_gpu_port_test_hooks(const DmaGpuPortHooks *hooks);
