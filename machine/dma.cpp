// DMA controller: channel registers, DPCR/DICR and IRQ 3, per-channel
// execution, delayed completions, asynchronous MDEC and CD-ROM channels that
// move words as guest time passes, the GPU linked-list binding with the CPU
// hold, the scheduler queries, the snapshot and the diagnostics.
#include "machine/dma.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "machine/interrupts.h"
#include "machine/mdec.h"
#include "machine/memory.h"
#include "machine/mmio.h"
#include "machine/psx_cycles.h"
#include "diag/psx_fatal.h"
#include "diag/trace_rings.h"
#include "disc/cdrom.h"
#include "audio/spu.h"
#include "machine/mod_arena.h"
#include "gpu/gpu.h"
#include "gpu/ws_state.h"
#include "audio/audio_trace.h"
#include "overlay/overlay_capture.h"
#include "platform/clock.h"

// ---- Services of neighbouring modules ---------------------------------------------
void dirty_ram_mark_executable_range(uint32_t offset, uint32_t len);
extern uint32_t g_debug_current_func_addr;

// ---- State ---------------------------------------------------------------------------

int g_dma_exec_depth = 0;
// A value of -1 means no channel is moving words at this moment. It says nothing about channels
// that are busy but waiting for time or for their device.
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
uint32_t g_dma_initiator_pc = 0;

namespace {

struct DmaChannelRegs {
    uint32_t madr, bcr, chcr;
};

// A transfer that spreads over guest time. remaining_words counts down from total_words, so the
// two being equal means nothing has moved yet. budget_cycles holds guest cycles granted by
// dma_advance but not yet spent on words.
struct DmaAsyncTransfer {
    uint8_t active;
    uint8_t started;
    uint32_t total_words;
    uint32_t remaining_words;
    uint32_t budget_cycles;
    uint32_t start_addr;
};

// For transfers whose words have already moved in one go: only the end of the transfer, with its
// flag and interrupt, still waits for cycles_left to run out. The words field serves just the
// diagnostics and the snapshot.
struct DmaDelayedCompletion {
    uint8_t pending;
    uint32_t words;
    uint32_t cycles_left;
};

struct CdDmaLogEntry {
    int32_t lba;
    uint32_t dest;
    uint32_t size;
};

constexpr uint32_t CHCR_BUSY = 1u << 24;
constexpr uint32_t CHCR_TRIGGER = 1u << 28;
// ANDing CHCR with this clears bits 24 and 28, busy and trigger, and keeps the rest.
constexpr uint32_t CHCR_DONE_MASK = 0xEEFFFFFFu;
constexpr uint32_t DICR_FORCE = 1u << 15;
constexpr uint32_t DICR_MASTER_EN = 1u << 23;
constexpr uint32_t DICR_FLAGS = 0x7F000000u;
// The DICR bits that take the written value directly: 0 to 6 and 15 to 23. The flags in bits 24 to
// 30 are left out because writing a one clears them instead.
constexpr uint32_t DICR_RW = 0xFF807Fu;
constexpr uint32_t MAX_WORDS = 0x80000u;
// Both ends are inclusive. A CD transfer that starts inside this range is neither logged nor
// reported to the overlay capture.
constexpr uint32_t CAPTURE_EXCL_LO = 0x1C0000u, CAPTURE_EXCL_HI = 0x1FFFFFu;

} // namespace

static DmaChannelRegs s_ch[7];
// The enable bit is the top bit of each channel's four-bit group. The groups here hold 1 to 7, so
// every channel starts disabled.
static uint32_t s_dpcr = 0x07654321u;
// Bit 31 is never kept here. It follows from the other bits, and dicr_with_master adds it whenever
// the register is read or recorded.
static uint32_t s_dicr = 0;
static DmaAsyncTransfer s_mdec_async[2];
static DmaAsyncTransfer s_cdrom_async;
static DmaDelayedCompletion s_delayed[7];
static DmaLinkedListWalker s_ll;
// The PC of the store that last started each channel. Asynchronous words move long after that
// store, so dma_advance takes the initiator from here and not from the latest store.
static uint32_t s_ch_initiator_pc[7];

static GpuOtStats s_ot_stats;
static uint64_t s_ot_start_cycle = 0;
static uint32_t s_ot_polls_this_walk = 0;
static GpuHoldStats s_hold_stats;
static GpuHoldRecord *s_hold_ring = nullptr;  // allocated by the first hold

static DmaTraceEntry *s_trace = nullptr;  // allocated by the first record
static uint64_t s_trace_seq = 0;

static CdDmaLogEntry *s_cd_log = nullptr;  // allocated by the first record
static uint32_t s_cd_log_head = 0;
static uint32_t s_cd_log_total = 0;

static CdromDmaHistoryEntry *s_cd_history = nullptr;  // allocated by the first record
static CdromDmaHistoryEntry s_cd_history_open;
static uint64_t s_cd_history_seq = 0;
static int s_cd_history_active = 0;

static const DmaGpuPortHooks *s_gpu_hooks = nullptr;

void dma_set_gpu_port_test_hooks(const DmaGpuPortHooks *hooks) { s_gpu_hooks = hooks; }

// The source address has to reach the GPU before the word it belongs to. A test hook replaces both
// calls.
static inline void gpu_send(uint32_t source, uint32_t word) {
    if (s_gpu_hooks && s_gpu_hooks->write_gp0) {
        s_gpu_hooks->write_gp0(source, word);
        return;
    }
    gpu_set_gp0_source(source);
    gpu_write_gp0(word);
}

static inline uint32_t gpu_fetch() {
    if (s_gpu_hooks && s_gpu_hooks->read_gpuread) return s_gpu_hooks->read_gpuread();
    return gpu_read_gpuread();
}

// ---- Helpers --------------------------------------------------------------------------

static inline uint32_t dicr_master(uint32_t d) {
    // The master flag is up when the force bit is set, or when the master enable is set and at
    // least one channel flag is pending.
    return ((d & DICR_FORCE) || ((d & DICR_MASTER_EN) && (d & DICR_FLAGS))) ? 1u : 0u;
}
static inline uint32_t dicr_with_master(uint32_t d) { return (d & 0x7FFFFFFFu) | (dicr_master(d) << 31); }
// The bit for channel c is 4c + 3, so channel 2 is tested at bit 11.
static inline bool channel_enabled(int c) { return (s_dpcr >> (4 * c + 3)) & 1u; }
static inline uint32_t addr_first(uint32_t madr) { return madr & g_psx_ram_mask & 0x7FFFFCu; }
// The mask makes addresses wrap inside RAM in both directions. With a RAM mask of 0x1FFFFF,
// 0x1FFFFC plus 4 gives 0, and 0 minus 4 gives 0x1FFFFC.
static inline uint32_t addr_step(uint32_t a, int32_t step) {
    return (a + static_cast<uint32_t>(step)) & g_psx_ram_mask & 0x7FFFFFu;
}
static inline int32_t chcr_step(uint32_t chcr) { return (chcr & 2u) ? -4 : 4; }
static inline uint32_t sat_add(uint32_t a, uint32_t b) { return a + b < a ? 0xFFFFFFFFu : a + b; }

// Word count by the controller's rule: block mode BS x BA (0 counting as
// 0x10000 and 1), otherwise BS.
static uint32_t count_rule(uint32_t chcr, uint32_t bcr) {
    // BCR 0x00020010 gives 0x10 x 2 = 0x20 words in block mode and 0x10 words in the other modes.
    // The largest product, 0x10000 x 0xFFFF, still fits in 32 bits.
    const uint32_t bs = (bcr & 0xFFFFu) ? (bcr & 0xFFFFu) : 0x10000u;
    if (((chcr >> 9) & 3u) == 1) {
        const uint32_t ba = (bcr >> 16) ? (bcr >> 16) : 1u;
        return bs * ba;
    }
    return bs;
}

// Records the registers as they stand at the call, so callers change them first and pass in the
// DICR and I_STAT values they saved beforehand. A channel number of 7 or more, as DICR writes use,
// leaves the channel registers at zero in the entry.
static void trace_dma(uint32_t kind, uint32_t channel, uint32_t words, uint32_t dicr_before, uint32_t istat_before,
                      uint32_t reg_addr = 0, uint32_t reg_value = 0, uint32_t reg_mask = 0) {
    if (!s_trace) {
        s_trace = new (std::nothrow) DmaTraceEntry[DMA_TRACE_ENTRIES]();
        // When memory is short the record is dropped and the sequence number stays put; emulation
        // carries on without the trace.
        if (!s_trace) return;
    }
    DmaTraceEntry &e = s_trace[s_trace_seq % DMA_TRACE_ENTRIES];
    e = DmaTraceEntry{};
    e.seq = s_trace_seq++;
    e.frame = 0;  // no host frame counter in this build yet
    e.kind = kind;
    e.channel = channel;
    e.words = words;
    e.reg_addr = reg_addr;
    e.reg_value = reg_value;
    e.reg_mask = reg_mask;
    if (channel < 7) {
        e.madr = s_ch[channel].madr;
        e.bcr = s_ch[channel].bcr;
        e.chcr = s_ch[channel].chcr;
    }
    e.dpcr = s_dpcr;
    e.dicr_before = dicr_with_master(dicr_before);
    e.dicr_after = dicr_with_master(s_dicr);
    e.i_stat_before = istat_before;
    e.i_stat_after = i_stat;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
}

// Opens the context that memory writes and diagnostics see during a transfer. Each call must be
// balanced by lowering g_dma_exec_depth, calling memory_store_plain_dma_leave and setting
// g_dma_cur_ch back to -1, as both exits of try_execute do.
static void set_current(int c, uint32_t madr) {
    g_dma_exec_depth += 1;
    memory_store_plain_dma_enter();
    g_dma_cur_ch = c;
    s_ch_initiator_pc[c] = g_debug_last_store_pc;
    g_dma_initiator_pc = g_debug_last_store_pc;
    g_dma_cur_madr = madr;
    g_dma_cur_bcr = s_ch[c].bcr;
}

// ---- CD-ROM DMA history ------------------------------------------------------------------

static void cd_history_open(uint32_t start, uint32_t words) {
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    CdromDmaHistoryEntry &e = s_cd_history_open;
    e = CdromDmaHistoryEntry{};
    // The number is used up only when the record is closed, so an open record carries the count of
    // those closed before it.
    e.seq = s_cd_history_seq;
    e.start_addr = e.final_addr = start;
    e.requested_words = words;
    e.bcr = s_ch[3].bcr;
    e.chcr = s_ch[3].chcr;
    e.dpcr = s_dpcr;
    e.dicr_start = dicr_with_master(s_dicr);
    e.i_stat_start = i_stat;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    e.lba = cd.last_sector_lba;
    e.sector_size = cd.size;
    e.sector_read_pos_start = cd.read_pos;
    e.mode = cd.mode_reg;
    s_cd_history_active = 1;
}

static inline void cd_history_word(uint32_t w) {
    if (!s_cd_history_active) return;
    CdromDmaHistoryEntry &e = s_cd_history_open;
    if (e.moved_words < 16) e.first_words[e.moved_words] = w;
    // The last 16 words form a small ring. After 20 words, slots 0 to 3 hold words 16 to 19 and
    // slots 4 to 15 hold words 4 to 15, so the oldest one sits at moved_words % 16.
    e.last_words[e.moved_words % 16] = w;
    e.moved_words += 1;
}

// Files the open record in the ring, with finished set to 1 for a transfer that ran to its end and
// 0 for a cancelled one. Without an open record it does nothing, which covers a history cleared in
// the middle of a transfer.
static void cd_history_close(uint32_t final_addr, int finished) {
    if (!s_cd_history_active) return;
    s_cd_history_active = 0;
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    CdromDmaHistoryEntry &e = s_cd_history_open;
    e.final_addr = final_addr;
    e.dicr_end = dicr_with_master(s_dicr);
    e.i_stat_end = i_stat;
    e.sector_read_pos_end = cd.read_pos;
    e.finished = static_cast<uint8_t>(finished);
    if (!s_cd_history) s_cd_history = new (std::nothrow) CdromDmaHistoryEntry[DMA_CDROM_HISTORY_ENTRIES]();
    if (s_cd_history) s_cd_history[s_cd_history_seq % DMA_CDROM_HISTORY_ENTRIES] = e;
    // The count advances even when the ring could not be allocated, so a reader has to check the
    // ring pointer as well as the total.
    s_cd_history_seq += 1;
}

uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry **ring) {
    if (ring) *ring = s_cd_history;
    return s_cd_history_seq;
}

void dma_debug_clear_cdrom_history() {
    if (s_cd_history)
        std::memset(static_cast<void *>(s_cd_history), 0, sizeof(CdromDmaHistoryEntry) * DMA_CDROM_HISTORY_ENTRIES);
    s_cd_history_open = CdromDmaHistoryEntry{};
    s_cd_history_seq = 0;
    s_cd_history_active = 0;
}

// ---- Completion and abandonment ----------------------------------------------------------

static void complete_transfer(int c) {
    // Both values are saved before anything changes, because the trace entry at the end shows them
    // next to the new ones.
    const uint32_t dicr_before = s_dicr, istat_before = i_stat;
    s_ch[c].chcr &= CHCR_DONE_MASK;
    // The flag is recorded only with the master enable and the channel's own enable bit set. For
    // channel 3 these are bits 23 and 19, and the flag is bit 27. Otherwise the transfer ends
    // silently and software sees only the busy bit drop.
    if ((s_dicr & DICR_MASTER_EN) && (s_dicr & (1u << (16 + c)))) {
        const bool was = (s_dicr & (DICR_FORCE | DICR_FLAGS)) != 0;
        s_dicr |= 1u << (24 + c);
        // The interrupt is raised on the edge only. If another channel's flag is still
        // unacknowledged, or the force bit is set, the new flag joins it without a second raise.
        if (!was) psx_irq_raise(PSX_IRQ_DMA, static_cast<int>((s_dicr >> 24) & 0x7Fu));
    }
    trace_dma(67, static_cast<uint32_t>(c), 0, dicr_before, istat_before);
}

static void clear_async(DmaAsyncTransfer &t) { t = DmaAsyncTransfer{}; }

// Reads its figures from the walker, so it has to run before the walker is cancelled or restarted.
static void ot_stats_note_end() {
    GpuOtStats &s = s_ot_stats;
    s.words_last = s_ll.words;
    s.nodes_last = s_ll.nodes_read;
    s.cycles_last = psx_cycle_count - s_ot_start_cycle;
    if (s.words_last > s.words_max) s.words_max = s.words_last;
    if (s.nodes_last > s.nodes_max) s.nodes_max = s.nodes_last;
    if (s.cycles_last > s.cycles_max) s.cycles_max = s.cycles_last;
}

// Drops a running walk without a completion flag or interrupt. The statistics and the cancel
// record are taken first, while the walker still holds its counts, and the walker itself is
// cancelled last. The record ring keeps the latest eight cancels.
static void gpu_ll_cancel_walk() {
    ot_stats_note_end();
    GpuOtCancelRecord &r = s_ot_stats.cancel_ring[s_ot_stats.cancel_ring_count % 8];
    r.pc = g_debug_last_store_pc;
    r.chcr = s_ch[2].chcr;
    r.nodes = s_ll.nodes_read;
    r.words = s_ll.words;
    r.cycles = s_ot_stats.cycles_last > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(s_ot_stats.cycles_last);
    r.polls = s_ot_polls_this_walk;
    s_ot_stats.cancel_ring_count += 1;
    s_ot_stats.cancels += 1;
    gpu_ws_end_linked_list();
    dma_gpu_ll_cancel(&s_ll);
}

// Runs when software clears the busy bit. No flag is set and no interrupt is raised.
static void cancel_async_transfer(int c) {
    if (c == 0 || c == 1) clear_async(s_mdec_async[c]);
    if (c == 3) {
        // The history record is closed at the address reached so far and marked unfinished.
        if (s_cdrom_async.active) cd_history_close(s_ch[3].madr, 0);
        clear_async(s_cdrom_async);
    }
    if (c == 2 && s_ll.active) gpu_ll_cancel_walk();
    // For transfers whose words moved at once, such as GPU blocks and SPU data, this withdraws
    // only the pending completion; the words stay where they were written.
    s_delayed[c] = DmaDelayedCompletion{};
}

// ---- GPU linked-list binding --------------------------------------------------------------

static uint32_t gpu_ll_resolve_address(void *, uint32_t a) { return psx_mod_gpu_dma_resolve_address(a); }
static uint32_t gpu_ll_read_word(void *, uint32_t a) { return psx_read_word(a); }
static void gpu_ll_observe_header(void *, uint32_t a, uint32_t header) { gpu_ws_validate_linked_list_header(a, header); }
static int gpu_ll_begin_node(void *, uint32_t a, uint32_t words) {
    gpu_ws_validate_linked_list_node(a, words);
    gpu_set_gp0_linked_list_node(a, words);
    return 1;
}
static void gpu_ll_emit_word(void *, uint32_t a, uint32_t word) {
    g_dma_cur_madr = a;
    gpu_send(a, word);
}

// Ends a walk that the walker finished or aborted. It applies the same flag rule as
// complete_transfer with channel 2's bits, 18 for enable and 26 for the flag, but traces the
// number of words sent.
static void gpu_ll_complete(void *, int aborted) {
    s_ot_stats.completes += 1;
    ot_stats_note_end();
    gpu_timeline_note(5, (int)s_ll.nodes_read, s_ll.words);
    // A finished list leaves the end marker in MADR, while an aborted one leaves the address of
    // the node where it stopped.
    s_ch[2].madr = aborted ? s_ll.node_addr : 0xFFFFFFu;
    gpu_ws_end_linked_list();
    const uint32_t dicr_before = s_dicr, istat_before = i_stat;
    s_ch[2].chcr &= CHCR_DONE_MASK;
    if ((s_dicr & DICR_MASTER_EN) && (s_dicr & (1u << 18))) {
        const bool was = (s_dicr & (DICR_FORCE | DICR_FLAGS)) != 0;
        s_dicr |= 1u << 26;
        // No flag was pending on this path, so the flag field now holds channel 2's bit alone,
        // which is 4.
        if (!was) psx_irq_raise(PSX_IRQ_DMA, 4);
    }
    trace_dma(67, 2, s_ll.words, dicr_before, istat_before);
}

// The entries are matched by position, so their order has to follow the fields of
// DmaLinkedListOps.
static const DmaLinkedListOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word,  gpu_ll_observe_header,
                                            gpu_ll_begin_node,      gpu_ll_emit_word, gpu_ll_complete};

// A walk can be active without running. Clearing channel 2's enable in DPCR pauses it in place,
// and setting the bit again lets it go on from the same word.
static inline bool gpu_ll_running() {
    return s_ll.active && (s_ch[2].chcr & CHCR_BUSY) && channel_enabled(2);
}

// Holds the CPU inside the store that started the walk: guest time is
// advanced through the device scheduler until the walk is done.
static void gpu_ll_hold() {
    const uint64_t start_cycle = psx_cycle_count;
    const uint64_t start_ns = platform_clock_ns();
    const uint32_t start_words = s_ll.words;
    uint32_t passes = 0;
    while (gpu_ll_running()) {
        const uint32_t words_before = s_ll.words;
        uint32_t n = dma_gpu_ll_cycles_to_event(&s_ll);
        // Cycles the CPU has batched but not yet charged are taken over here and the batch is
        // emptied, so they are counted exactly once.
        if (g_psx_cyc_batch) {
            const uint32_t pending = g_psx_cyc_batch;
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            // If the sum would overflow 32 bits, the pending cycles are charged on their own first
            // and n is advanced separately below.
            if (n + pending < n) {
                psx_cycle_count += pending;
                if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
            } else {
                n += pending;
            }
        }
        if (g_ls_replay_active || g_event_step_conservative) {
            psx_advance_cycles_slow(n);
        } else {
            psx_cycle_count += n;
            if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
        }
        // This service is unconditional: the checks above skip it while the next scheduled service
        // still lies ahead, and the walk would then not see the cycles just added.
        psx_devices_service_to_now();
        passes += 1;
        // A pass that sends no word ends the hold even if the walk is still active, so the CPU
        // cannot be kept here forever. The rest of the list is left to later dma_advance calls,
        // and the record shows it as still_active.
        if (!s_ll.active || s_ll.words == words_before) break;
    }
    const uint64_t held = psx_cycle_count - start_cycle;
    const uint64_t host_us = (platform_clock_ns() - start_ns) / 1000u;
    const bool in_exc = psx_get_in_exception() != 0;
    if (!s_hold_ring) s_hold_ring = new (std::nothrow) GpuHoldRecord[DMA_GPU_HOLD_ENTRIES]();
    if (s_hold_ring) {
        GpuHoldRecord &r = s_hold_ring[s_hold_stats.count % DMA_GPU_HOLD_ENTRIES];
        r.seq = s_hold_stats.count;
        r.cycle = start_cycle;
        // The ring entry has 32-bit fields, so long holds saturate there; the running totals below
        // add the full 64-bit values.
        r.held_cycles = held > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(held);
        r.words = s_ll.words - start_words;
        r.steps = passes;
        r.host_us = host_us > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(host_us);
        r.frame = 0;
        r.kick_pc = g_debug_last_store_pc;
        r.madr = s_ch[2].madr;
        r.in_exc = in_exc ? 1 : 0;
        r.still_active = s_ll.active;
    }
    s_hold_stats.count += 1;
    s_hold_stats.held_cycles += held;
    s_hold_stats.host_us += host_us;
    s_hold_stats.words += s_ll.words - start_words;
    s_hold_stats.steps += passes;
    if (in_exc) {
        s_hold_stats.exc_count += 1;
        s_hold_stats.exc_held_cycles += held;
        s_hold_stats.exc_host_us += host_us;
    }
}

static void gpu_ll_start_walk() {
    if (s_ll.active) {
        // A start during a running walk is counted and otherwise ignored; the walk keeps its place
        // and does not restart from the new MADR.
        s_ot_stats.starts_dropped += 1;
    } else {
        const uint32_t head = psx_mod_gpu_dma_resolve_address(s_ch[2].madr);
        gpu_ws_begin_linked_list();
        // The prepass sees the whole list from its head before the walker sends the first word.
        gpu_ws_prepass_linked_list(head);
        gpu_timeline_note(4, (int)head, 0);
        dma_gpu_ll_start(&s_ll, head, DMA_GPU_LL_NODE_LIMIT);
        s_ot_polls_this_walk = 0;
        s_ot_stats.starts += 1;
        s_ot_start_cycle = psx_cycle_count;
    }
    while (g_psx_render_pass_active && s_ll.active) dma_gpu_ll_advance(&s_ll, 0xFFFFFFFFu, &gpu_ll_ops, nullptr);
    // In these states guest time must not be advanced from here. A walk that is still active stays
    // with dma_advance, which moves it as cycles are handed in.
    if (psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen) return;
    gpu_ll_hold();
}

int dma_gpu_linked_list_active() { return s_ll.active ? 1 : 0; }

void dma_debug_get_gpu_ot_stats(GpuOtStats *out) {
    if (!out) return;
    *out = s_ot_stats;
    out->active = s_ll.active;
    out->initiator_pc = s_ch_initiator_pc[2];
}

void dma_debug_get_gpu_hold(GpuHoldStats *stats_out, const GpuHoldRecord **ring_out) {
    if (stats_out) *stats_out = s_hold_stats;
    if (ring_out) *ring_out = s_hold_ring;
}

// ---- Starting a channel ---------------------------------------------------------------------

static void deferred_complete(int c, uint32_t words, uint32_t delay) {
    // During a render pass the completion is not made to wait for guest cycles, so the channel
    // finishes on the spot.
    if (g_psx_render_pass_active) {
        complete_transfer(c);
        return;
    }
    s_delayed[c] = DmaDelayedCompletion{1, words, delay};
}

// Moves every word at once and then holds back only the completion, by one cycle per word.
// Software therefore sees a 16-word block stay busy for 16 cycles although its data has already
// arrived.
static void run_gpu(uint32_t chcr, uint32_t start) {
    DmaChannelRegs &ch = s_ch[2];
    const uint32_t sync = (chcr >> 9) & 3u;
    const int32_t step = chcr_step(chcr);
    const bool to_gpu = chcr & 1u;
    uint32_t n;
    if (sync == 1) {
        // The two halves are multiplied as written, so a zero in either gives no words and the
        // transfer completes right below.
        n = (ch.bcr & 0xFFFFu) * (ch.bcr >> 16);
    } else if (to_gpu) {
        n = (ch.bcr & 0xFFFFu) ? (ch.bcr & 0xFFFFu) : 0x10000u;
    } else {
        complete_transfer(2);  // GPU to RAM outside block mode moves nothing
        return;
    }
    if (n == 0) {
        ch.madr = start;
        complete_transfer(2);
        return;
    }
    uint32_t a = start;
    for (uint32_t i = 0; i < n; ++i) {
        g_dma_cur_madr = a;
        if (to_gpu)
            gpu_send(a, psx_read_word(a));
        else
            psx_write_word(a, gpu_fetch());
        a = addr_step(a, step);
    }
    // MADR ends one step past the last word, so a follow-up transfer continues from there.
    ch.madr = a;
    deferred_complete(2, n, n);
}

// Starts a channel after a write to CHCR. GPU, SPU, channel 5 and channel 6 transfers move their
// words in this call. The MDEC and CD-ROM channels are only set up here, and dma_advance moves
// their words later.
static void try_execute(int c) {
    DmaChannelRegs &ch = s_ch[c];
    if (!(ch.chcr & CHCR_BUSY) || !channel_enabled(c)) return;
    // The trigger bit drops as soon as the transfer is accepted, while busy stays up until
    // completion or cancellation.
    ch.chcr &= ~CHCR_TRIGGER;
    const uint32_t chcr = ch.chcr;
    const uint32_t sync = (chcr >> 9) & 3u;
    // On the CD-ROM channel a block size of zero does not mean 0x10000 words; the count comes from
    // the drive's sector size instead.
    const bool cd_sector = c == 3 && (ch.bcr & 0xFFFFu) == 0;
    const uint32_t count = cd_sector ? cdrom_dma_sector_word_count() : count_rule(chcr, ch.bcr);
    trace_dma(83, static_cast<uint32_t>(c), count, s_dicr, i_stat);

    // The list walk branches off before the length test because its length comes from the node
    // headers in RAM and not from BCR.
    if (c == 2 && sync == 2) {
        set_current(2, ch.madr);
        if (chcr & 1u)
            gpu_ll_start_walk();
        else
            complete_transfer(2);
        g_dma_exec_depth -= 1;
        memory_store_plain_dma_leave();
        g_dma_cur_ch = -1;
        return;
    }

    // Outside block mode the count is at most 0x10000 words, well below the limit, so only block
    // mode and sector transfers need the test.
    const uint32_t tested = cd_sector ? count : (sync == 1 ? count : 0);
    if (tested > MAX_WORDS) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                      c, tested, ch.madr, ch.bcr, ch.chcr);
        psx_fatal_halt(msg);
    }
    const uint32_t start = addr_first(ch.madr);
    set_current(c, ch.madr);

    switch (c) {
    case 0:
    case 1: {
        DmaAsyncTransfer &t = s_mdec_async[c];
        // Writing CHCR again while the transfer is under way neither restarts it nor refills its
        // count.
        if (!t.active) {
            t = DmaAsyncTransfer{1, 0, count, count, 0, 0};
            if (c == 0)
                mdec_debug_dma_in_start(start);
            else
                mdec_debug_dma_out_start(start);
            t.started = 1;
        }
        break;
    }
    case 2:
        run_gpu(chcr, start);
        break;
    case 3:
        if (chcr & 1u) {
            // Busy is cleared directly and not through complete_transfer, so no flag is set and no
            // interrupt is raised.
            ch.chcr &= CHCR_DONE_MASK;  // the drive takes no data: the request is dropped
        } else if (!s_cdrom_async.active) {
            // BS words (BS x BA in block mode), or one sector's words when BS is 0.
            s_cdrom_async = DmaAsyncTransfer{1, 0, count, count, 0, start};
            cd_history_open(start, count);
        }
        break;
    case 4: {
        const int32_t step = chcr_step(chcr);
        uint32_t a = start;
        const bool to_spu = chcr & 1u;
        for (uint32_t i = 0; i < count; ++i) {
            g_dma_cur_madr = a;
            if (to_spu)
                spu_dma_write(psx_read_word(a));
            else
                psx_write_word(a, spu_dma_read());
            a = addr_step(a, step);
        }
        audio_trace_event(to_spu ? 8 : 11, static_cast<int32_t>(count), static_cast<int32_t>(start));
        ch.madr = a;
        // The samples move at once, but the channel stays busy for 48 cycles per word: 16 words
        // finish after 768 cycles.
        const uint64_t d = static_cast<uint64_t>(count) * 48u;
        deferred_complete(4, count, d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(d));
        break;
    }
    // No device is attached to this channel in the emulation: one direction reads RAM and discards
    // the words, the other fills RAM with zeros. It completes without delay.
    case 5: {
        const int32_t step = chcr_step(chcr);
        uint32_t a = start;
        for (uint32_t i = 0; i < count; ++i) {
            g_dma_cur_madr = a;
            if (chcr & 1u)
                (void)psx_read_word(a);
            else
                psx_write_word(a, 0);
            a = addr_step(a, step);
        }
        ch.madr = a;
        complete_transfer(5);
        break;
    }
    // Builds an empty ordering table from the top down, ignoring the sync mode and the step bit.
    // Each word points to the one 4 bytes below, and the last holds the end marker. From 0x1000
    // with 4 words, 0x1000 gets 0xFFC, 0xFFC gets 0xFF8, 0xFF8 gets 0xFF4 and 0xFF4 gets
    // 0x00FFFFFF. MADR keeps its starting value.
    case 6: {
        const uint32_t n = (ch.bcr & 0xFFFFu) ? (ch.bcr & 0xFFFFu) : 0x10000u;
        uint32_t a = start;
        for (uint32_t i = 0; i < n; ++i) {
            g_dma_cur_madr = a;
            psx_write_word(a, i == n - 1 ? 0x00FFFFFFu : ((a - 4u) & 0x00FFFFFFu));
            a = (a - 4u) & g_psx_ram_mask & 0x7FFFFFu;
        }
        complete_transfer(6);
        break;
    }
    default:
        break;
    }
    g_dma_exec_depth -= 1;
    memory_store_plain_dma_leave();
    g_dma_cur_ch = -1;
}

// ---- Registers ---------------------------------------------------------------------------

uint32_t dma_get_dicr() { return dicr_with_master(s_dicr); }
uint32_t dma_get_dpcr() { return s_dpcr; }

uint32_t dma_read(uint32_t phys) {
    if (phys == 0x1F8010F0u) return s_dpcr;
    if (phys == 0x1F8010F4u) return dicr_with_master(s_dicr);
    if (phys >= 0x1F801080u && phys < 0x1F8010F0u) {
        // The registers lie 16 bytes apart: 0x1F8010A8 is channel 2 at offset 8, its CHCR. The
        // range test above keeps c between 0 and 6.
        const uint32_t c = (phys - 0x1F801080u) >> 4, off = phys & 0xFu;
        switch (off) {
        case 0x0: return s_ch[c].madr;
        case 0x4: return s_ch[c].bcr;
        case 0x8:
            // Reads of the GPU channel's CHCR are counted to show how often software polls for the
            // end of a walk. The count has no effect on the value returned.
            if (c == 2) {
                s_ot_stats.reads_total += 1;
                if (s_ll.active) {
                    s_ot_stats.reads_in_walk += 1;
                    s_ot_polls_this_walk += 1;
                }
            }
            return s_ch[c].chcr;
        case 0xC: return 0;
        default: break;
        }
    }
    // Reached for offsets that are not word-aligned and for addresses above DICR. The empty slot
    // at offset 0xC returns zero without being counted.
    g_io_openbus_reads += 1;
    return 0;
}

static void write_dicr(uint32_t phys, uint32_t value, uint32_t mask) {
    const uint32_t old = s_dicr, istat_before = i_stat;
    const uint32_t before = dicr_master(old);
    // Plain bits take the written value, then flags written as one are cleared, both only in the
    // byte lanes of the mask. With 0x08880000 stored, writing 0x08880000 acknowledges channel 3
    // and leaves 0x00880000, while writing 0x00880000 keeps the flag.
    s_dicr = ((old ^ ((value ^ old) & DICR_RW & mask)) & ~(value & DICR_FLAGS & mask)) & 0x7FFFFFFFu;
    // An interrupt is raised only when this write turns the master flag from off to on, for
    // example by setting the force bit. Rewriting DICR while the flag is already up raises
    // nothing.
    if (!before && dicr_master(s_dicr)) psx_irq_raise(PSX_IRQ_DMA, static_cast<int>((s_dicr >> 24) & 0x7Fu));
    trace_dma(87, 0xFFFFFFFFu, 0, old, istat_before, phys, value, mask);
}

static void write_reg(uint32_t phys, uint32_t value, uint32_t mask) {
    if (phys == 0x1F8010F0u) {
        s_dpcr = (value & mask) | (s_dpcr & ~mask);
        return;
    }
    if (phys == 0x1F8010F4u) {
        write_dicr(phys, value, mask);
        return;
    }
    if (phys >= 0x1F801080u && phys < 0x1F8010F0u) {
        const int c = static_cast<int>((phys - 0x1F801080u) >> 4);
        DmaChannelRegs &ch = s_ch[c];
        switch (phys & 0xFu) {
        case 0x0: ch.madr = (value & mask) | (ch.madr & ~mask); return;
        case 0x4: ch.bcr = (value & mask) | (ch.bcr & ~mask); return;
        case 0x8:
            ch.chcr = (value & mask) | (ch.chcr & ~mask);
            // Only a write that covers bit 24 can start or cancel a channel. A 16-bit write to the
            // lower half, with mask 0xFFFF, changes the mode bits and leaves a running transfer
            // alone.
            if (!(mask & CHCR_BUSY)) return;
            if (!(ch.chcr & CHCR_BUSY))
                cancel_async_transfer(c);
            else
                try_execute(c);
            return;
        case 0xC: return;
        default: break;
        }
    }
    g_io_openbus_writes += 1;
}

void dma_write(uint32_t phys, uint32_t value) { write_reg(phys, value, 0xFFFFFFFFu); }
void dma_write_masked(uint32_t phys, uint32_t value, uint32_t lane_mask) { write_reg(phys, value, lane_mask); }

// ---- Time side ------------------------------------------------------------------------------

static void finish_mdec(int c, uint32_t addr) {
    // The total is read first because clear_async wipes it.
    const uint32_t total = s_mdec_async[c].total_words;
    if (c == 0)
        mdec_debug_dma_in_end(addr, total);
    else
        mdec_debug_dma_out_end(addr, total);
    clear_async(s_mdec_async[c]);
    s_delayed[c] = DmaDelayedCompletion{};
    complete_transfer(c);
}

static void advance_mdec(int c, uint32_t n) {
    DmaChannelRegs &ch = s_ch[c];
    DmaAsyncTransfer &t = s_mdec_async[c];
    // A paused channel returns before any budget is added, so time spent disabled does not turn
    // into a burst of words later.
    if (!(ch.chcr & CHCR_BUSY) || !channel_enabled(c)) return;
    const int32_t step = chcr_step(ch.chcr);
    const bool wrong = (c == 0) ? !(ch.chcr & 1u) : (ch.chcr & 1u);
    // A direction the decoder does not have on this channel ends the transfer without moving a
    // word, and completion is still signalled.
    if (wrong) {
        finish_mdec(c, addr_first(ch.madr));
        return;
    }
    // Cycles that pass while the decoder is not ready are not saved up either.
    if (!(c == 0 ? mdec_dma_write_ready() : mdec_dma_read_ready())) return;
    // A word costs 1 cycle towards the decoder and 14 cycles out of it. On channel 1 a budget of
    // 100 cycles allows 7 words, which cost 98, and 2 cycles carry over to the next call.
    const uint32_t cost = c == 0 ? 1u : 14u;
    // 0x12492492 is 0xFFFFFFFF / 14, the number of output words a full budget can pay for. The
    // subtraction further down therefore cannot go below zero when the budget saturates.
    const uint32_t max_words = c == 0 ? 0xFFFFFFFFu : 0x12492492u;
    uint32_t allowed;
    if (t.budget_cycles + n < t.budget_cycles) {
        t.budget_cycles = 0xFFFFFFFFu;
        allowed = max_words;
    } else {
        t.budget_cycles += n;
        if (t.budget_cycles < cost) return;
        allowed = t.budget_cycles / cost;
    }
    uint32_t a = addr_first(ch.madr);
    uint32_t moved = 0;
    // Output writes to RAM, so it sets up the full DMA context for the memory code, nested inside
    // the one dma_advance has already opened.
    if (c == 1) {
        g_dma_exec_depth += 1;
        memory_store_plain_dma_enter();
        g_dma_cur_ch = 1;
        g_dma_cur_bcr = ch.bcr;
        g_dma_initiator_pc = s_ch_initiator_pc[1];
        while (moved < allowed && t.remaining_words > 0 && mdec_dma_read_ready()) {
            g_dma_cur_madr = a;
            psx_write_word(a, mdec_dma_read_word());
            a = addr_step(a, step);
            moved += 1;
            t.remaining_words -= 1;
        }
        g_dma_exec_depth -= 1;
        memory_store_plain_dma_leave();
        g_dma_cur_ch = -1;
    } else if (step > 0) {
        // Ascending input is handed over straight from RAM in runs, which avoids a read call per
        // word.
        uint8_t *ram = memory_get_ram_ptr();
        while (allowed > 0 && t.remaining_words > 0 && mdec_dma_write_ready()) {
            uint32_t k = t.remaining_words < allowed ? t.remaining_words : allowed;
            // A run stops at the end of RAM and the next pass goes on from address 0. With 2 MB of
            // RAM and a = 0x1FFFF0, room is 4 words.
            const uint32_t room = (g_psx_ram_size - a) / 4;
            if (room < k) k = room;
            if (k == 0) break;
            // The decoder may take fewer words than offered. Address, allowance and count follow
            // what it really took, and zero ends the loop.
            const uint32_t got = mdec_dma_write_words(reinterpret_cast<const uint32_t *>(ram + a), k);
            if (got == 0) break;
            a = (a + 4 * got) & g_psx_ram_mask & 0x7FFFFFu;
            allowed -= got;
            moved += got;
            t.remaining_words -= got;
        }
    } else {
        while (moved < allowed && t.remaining_words > 0 && mdec_dma_write_ready()) {
            mdec_dma_write_word(psx_read_word(a));
            a = addr_step(a, step);
            moved += 1;
            t.remaining_words -= 1;
        }
    }
    if (moved > 0) {
        // Only words that moved are paid for; the rest of the budget stays for the next call.
        t.budget_cycles -= cost * moved;
        ch.madr = a;
        if (t.remaining_words == 0) finish_mdec(c, a);
    }
}

// The log is a ring that overwrites its oldest entry, while s_cd_log_total keeps counting and
// gives each entry its absolute index.
static void cd_log_append(int32_t lba, uint32_t dest, uint32_t size) {
    if (!s_cd_log) {
        s_cd_log = new (std::nothrow) CdDmaLogEntry[DMA_CD_LOG_ENTRIES]();
        if (!s_cd_log) return;
    }
    s_cd_log[s_cd_log_head] = CdDmaLogEntry{lba, dest, size};
    s_cd_log_head = (s_cd_log_head + 1) % DMA_CD_LOG_ENTRIES;
    s_cd_log_total += 1;
}

static inline bool outside_capture_window(uint32_t a) { return a < CAPTURE_EXCL_LO || a > CAPTURE_EXCL_HI; }

static void advance_cdrom(uint32_t n) {
    DmaChannelRegs &ch = s_ch[3];
    DmaAsyncTransfer &t = s_cdrom_async;
    // While the drive has no data ready no budget builds up, so the words of the next sector are
    // not paid for with waiting time.
    if (!channel_enabled(3) || !cdrom_dma_ready()) return;
    const int32_t step = chcr_step(ch.chcr);
    t.budget_cycles = sat_add(t.budget_cycles, n);
    g_dma_cur_ch = 3;
    g_dma_cur_bcr = ch.bcr;
    g_dma_initiator_pc = s_ch_initiator_pc[3];
    uint32_t a = addr_first(ch.madr);
    g_dma_cur_madr = a;
    // Holds only before the first word, so the capture is told while RAM still has its old
    // contents. The length is cut at the end of RAM.
    if (t.remaining_words == t.total_words && outside_capture_window(a)) {
        const uint64_t bytes = static_cast<uint64_t>(t.total_words) * 4;
        const uint32_t room = g_psx_ram_size - a;
        overlay_capture_before_dma(a, bytes < room ? static_cast<uint32_t>(bytes) : room);
    }
    uint32_t moved = 0;
    // The price is one cycle per word. Readiness is tested again for each word because the drive's
    // data can run out in the middle of a transfer, which then stays active and resumes in a later
    // call.
    while (moved < t.budget_cycles && t.remaining_words > 0 && cdrom_dma_ready()) {
        const uint32_t w = cdrom_dma_read();
        g_dma_cur_madr = a;
        psx_write_word(a, w);
        cd_history_word(w);
        // The data read from disc may be program code, so each word's range is marked right after
        // the write.
        dirty_ram_mark_executable_range(a, 4);
        a = addr_step(a, step);
        moved += 1;
        t.remaining_words -= 1;
    }
    if (moved > 0) {
        t.budget_cycles -= moved;
        ch.madr = a;
    }
    if (t.remaining_words == 0) {
        // The record is closed before complete_transfer, so its end values of DICR and I_STAT do
        // not yet include this transfer's own completion.
        cd_history_close(a, 1);
        const uint64_t bytes = static_cast<uint64_t>(t.total_words) * 4;
        // Only ascending transfers are reported, since a descending one fills the memory below
        // start_addr. The byte count relies on total_words, so this has to come before
        // clear_async.
        if (!(ch.chcr & 2u) && bytes != 0 && t.start_addr < g_psx_ram_size && outside_capture_window(t.start_addr)) {
            const uint32_t room = g_psx_ram_size - t.start_addr;
            const uint32_t len = bytes < room ? static_cast<uint32_t>(bytes) : room;
            const int32_t lba = cdrom_get_setloc_lba();
            // Without a valid disc position the log entry is left out, but the capture still gets
            // the data.
            if (lba >= 0) cd_log_append(lba, t.start_addr, len);
            overlay_capture_on_dma(t.start_addr, len, memory_get_ram_ptr() + t.start_addr);
        }
        ch.madr = a;
        clear_async(t);
        s_delayed[3] = DmaDelayedCompletion{};
        complete_transfer(3);
    }
}

// Gives n guest cycles to every transfer in progress. Each asynchronous channel receives the full
// n, so channels do not take time from one another.
void dma_advance(uint32_t n) {
    if (n == 0) return;
    g_dma_exec_depth += 1;
    memory_store_plain_dma_enter();
    if (s_mdec_async[0].active) advance_mdec(0, n);
    if (s_mdec_async[1].active) advance_mdec(1, n);
    if (gpu_ll_running()) {
        g_dma_cur_ch = 2;
        g_dma_cur_madr = s_ll.node_addr;
        g_dma_cur_bcr = s_ch[2].bcr;
        g_dma_initiator_pc = s_ch_initiator_pc[2];
        dma_gpu_ll_advance(&s_ll, n, &gpu_ll_ops, nullptr);
    }
    if (s_cdrom_async.active && (s_ch[3].chcr & CHCR_BUSY) && !(s_ch[3].chcr & 1u)) advance_cdrom(n);
    for (int c = 0; c < 7; ++c) {
        DmaDelayedCompletion &d = s_delayed[c];
        if (!d.pending) continue;
        // A 16-word GPU block waits 16 cycles: a call with 10 leaves 6, and a following call with
        // 6 completes it. The slot is emptied before complete_transfer runs.
        if (n >= d.cycles_left) {
            d = DmaDelayedCompletion{};
            complete_transfer(c);
        } else {
            d.cycles_left -= n;
        }
    }
    g_dma_exec_depth -= 1;
    memory_store_plain_dma_leave();
    g_dma_cur_ch = -1;
}

static inline uint32_t umin(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Tells the scheduler how many cycles it may let pass before dma_advance has work to do, or
// 0xFFFFFFFF when nothing is due. A channel waiting for its device adds nothing, since time alone
// would not move it.
uint32_t dma_cycles_to_internal_event() {
    uint32_t d = 0xFFFFFFFFu;
    for (int c = 0; c < 2; ++c) {
        const DmaAsyncTransfer &t = s_mdec_async[c];
        if (!t.active || t.remaining_words == 0 || !(s_ch[c].chcr & CHCR_BUSY) || !channel_enabled(c)) continue;
        const bool wrong = (c == 0) ? !(s_ch[c].chcr & 1u) : (s_ch[c].chcr & 1u);
        // One cycle is enough for advance_mdec to notice the wrong direction and finish the
        // transfer.
        if (wrong) return 1;
        if (c == 0 && mdec_dma_write_ready()) d = umin(d, 1);
        // An output word needs 14 cycles: with 0 in the budget the answer is 14, with 13 it is 1,
        // and a budget that already covers a word also gives 1.
        if (c == 1 && mdec_dma_read_ready()) d = umin(d, t.budget_cycles <= 13 ? 14 - t.budget_cycles : 1);
    }
    if (s_cdrom_async.active && s_cdrom_async.remaining_words > 0 && (s_ch[3].chcr & CHCR_BUSY) && channel_enabled(3)) {
        if (s_ch[3].chcr & 1u) return 1;
        if (cdrom_dma_ready()) d = umin(d, 1);
    }
    if (gpu_ll_running()) d = umin(d, dma_gpu_ll_cycles_to_event(&s_ll));
    for (const auto &p : s_delayed)
        if (p.pending) d = umin(d, p.cycles_left);
    return d;
}

// Estimates the cycles until a DMA interrupt, or 0xFFFFFFFF if the mask leaves the DMA interrupt
// out. With deliverable set, only channels whose completion would set a DICR flag count.
static uint32_t cycles_to_irq(uint32_t mask, bool deliverable) {
    if (!(mask & (1u << PSX_IRQ_DMA))) return 0xFFFFFFFFu;
    auto counts = [&](int c) {
        return !deliverable || ((s_dicr & DICR_MASTER_EN) && (s_dicr & (1u << (16 + c))));
    };
    // Counts one cycle per remaining word, so 100 words with a budget of 30 give 70. This is a
    // lower bound: MDEC output costs 14 cycles per word, and any device can stall.
    auto async_eta = [](const DmaAsyncTransfer &t) {
        return t.budget_cycles >= t.remaining_words ? 0u : t.remaining_words - t.budget_cycles;
    };
    uint32_t d = 0xFFFFFFFFu;
    for (int c = 0; c < 2; ++c)
        if (s_mdec_async[c].active && s_mdec_async[c].remaining_words > 0 && counts(c))
            d = umin(d, async_eta(s_mdec_async[c]));
    if (s_cdrom_async.active && s_cdrom_async.remaining_words > 0 && counts(3)) d = umin(d, async_eta(s_cdrom_async));
    if (s_ll.active && counts(2)) d = umin(d, dma_gpu_ll_cycles_to_event(&s_ll));
    for (int c = 0; c < 7; ++c)
        if (s_delayed[c].pending && counts(c)) d = umin(d, s_delayed[c].cycles_left);
    return d;
}

uint32_t dma_cycles_to_irq(uint32_t mask) { return cycles_to_irq(mask, false); }
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask) { return cycles_to_irq(mask, true); }

int dma_cdrom_transfer_active() {
    return (s_cdrom_async.active && (s_ch[3].chcr & CHCR_BUSY) && !(s_ch[3].chcr & 1u) && channel_enabled(3)) ? 1 : 0;
}

// Writes disc data to RAM directly from the host, with the same marking, logging and capture calls
// as a CD-ROM DMA. It touches no channel register, sets no flag and raises no interrupt. It
// returns 0 for a misaligned address or length, for null data with a length, or for a block that
// does not fit in RAM.
int dma_host_cdrom_write(uint32_t addr, const uint8_t *data, uint32_t len, int32_t lba) {
    if ((addr & 3u) || (len & 3u) || (!data && len > 0)) return 0;
    const uint32_t a = addr & g_psx_ram_mask & 0x7FFFFCu;
    // Comparing with the space left avoids an overflow that addr + len could cause. Unlike a real
    // transfer, the block may not wrap around the end of RAM.
    if (a >= g_psx_ram_size || len > g_psx_ram_size - a) return 0;
    if (len == 0) return 1;
    // The call may come while another transfer has its context open, so these values are saved and
    // put back at the end.
    const int save_depth = g_dma_exec_depth, save_ch = g_dma_cur_ch;
    const uint32_t save_madr = g_dma_cur_madr, save_bcr = g_dma_cur_bcr;
    g_dma_exec_depth += 1;
    memory_store_plain_dma_enter();
    g_dma_cur_ch = 3;
    g_dma_cur_bcr = len / 4;
    const bool outside = outside_capture_window(a);
    if (outside) overlay_capture_before_dma(a, len);
    for (uint32_t i = 0; i < len; i += 4) {
        const uint32_t w = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                           uint32_t(data[i + 3]) << 24;
        g_dma_cur_madr = a + i;
        psx_write_word(a + i, w);
    }
    dirty_ram_mark_executable_range(a, len);
    if (outside) {
        if (lba >= 0) cd_log_append(lba, a, len);
        overlay_capture_on_dma(a, len, memory_get_ram_ptr() + a);
    }
    g_dma_exec_depth = save_depth;
    // The depth was restored by assignment and not by a matching leave call, so the memory code is
    // brought back in step here, after the assignment.
    memory_store_plain_sync_dma();
    g_dma_cur_ch = save_ch;
    g_dma_cur_madr = save_madr;
    g_dma_cur_bcr = save_bcr;
    return 1;
}

uint32_t cd_dma_log_get_total() { return s_cd_log_total; }

void cd_dma_log_get_entry(uint32_t index, int32_t *lba, uint32_t *dest, uint32_t *size) {
    const uint32_t total = s_cd_log_total;
    // The index counts from the first record ever made, and only the latest DMA_CD_LOG_ENTRIES can
    // be read. Anything else sets lba to -1 and leaves dest and size untouched.
    if (index >= total || (total > DMA_CD_LOG_ENTRIES && index < total - DMA_CD_LOG_ENTRIES) || !s_cd_log) {
        if (lba) *lba = -1;
        return;
    }
    const CdDmaLogEntry &e = s_cd_log[index % DMA_CD_LOG_ENTRIES];
    if (lba) *lba = e.lba;
    if (dest) *dest = e.dest;
    if (size) *size = e.size;
}

// ---- Diagnostics ----------------------------------------------------------------------------

DmaDebugState *dma_debug_get_state(DmaDebugState *out) {
    if (!out) return nullptr;
    out->dpcr = s_dpcr;
    out->dicr = dicr_with_master(s_dicr);
    for (int c = 0; c < 7; ++c) {
        DmaDebugChannel &o = out->ch[c];
        o.madr = s_ch[c].madr;
        o.bcr = s_ch[c].bcr;
        o.chcr = s_ch[c].chcr;
        // A channel's progress comes from its asynchronous transfer if one is active, from the
        // walker for the GPU list, and otherwise from the delayed completion.
        const DmaAsyncTransfer *t = c < 2 ? &s_mdec_async[c] : (c == 3 ? &s_cdrom_async : nullptr);
        if (t && t->active) {
            o.active = t->active;
            o.remaining_words = t->remaining_words;
            o.cycles_accum = t->budget_cycles;
        } else if (c == 2 && s_ll.active) {
            o.active = 1;
            // Counts only the words left in the current node, since the length of the rest of the
            // list is not known.
            o.remaining_words = s_ll.node_words - s_ll.word_index;
            o.cycles_accum = s_ll.wait_cycles;
        } else {
            o.active = s_delayed[c].pending;
            o.remaining_words = s_delayed[c].words;
            o.cycles_accum = s_delayed[c].cycles_left;
        }
    }
    return out;
}

uint64_t dma_debug_get_trace(const DmaTraceEntry **ring) {
    if (ring) *ring = s_trace;
    return s_trace_seq;
}

void dma_debug_clear_trace() {
    // The ring stays allocated and is only zeroed, so a pointer handed out by dma_debug_get_trace
    // remains valid.
    if (s_trace) std::memset(static_cast<void *>(s_trace), 0, sizeof(DmaTraceEntry) * DMA_TRACE_ENTRIES);
    s_trace_seq = 0;
}

// ---- Start-up -------------------------------------------------------------------------------

void dma_init() {
    // Channel state returns to its boot values here. The CPU hold statistics and the CD log are
    // not reset.
    std::memset(s_ch, 0, sizeof s_ch);
    std::memset(s_mdec_async, 0, sizeof s_mdec_async);
    std::memset(&s_cdrom_async, 0, sizeof s_cdrom_async);
    std::memset(&s_ll, 0, sizeof s_ll);
    std::memset(s_delayed, 0, sizeof s_delayed);
    s_dpcr = 0x07654321u;
    s_dicr = 0;
    s_ot_stats = GpuOtStats{};  // the walk statistics count from boot
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
}

// ---- Snapshot -------------------------------------------------------------------------------

namespace {

// Writes little-endian values byte by byte, so the snapshot does not depend on the host's byte
// order or structure padding. It checks no bounds; the buffer must hold DMA_SNAPSHOT_BYTES.
struct Writer {
    uint8_t *p;
    void u8(uint8_t v) { *p++ = v; }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
    }
};

struct Reader {
    const uint8_t *p;
    uint8_t u8() { return *p++; }
    uint32_t u32() {
        const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        return v;
    }
};

void put_async(Writer &w, const DmaAsyncTransfer &t) {
    w.u8(t.active);
    w.u8(t.started);
    w.u32(t.total_words);
    w.u32(t.remaining_words);
    w.u32(t.budget_cycles);
    w.u32(t.start_addr);
}

// The fields must be read in the order in which put_async writes them.
DmaAsyncTransfer get_async(Reader &r) {
    DmaAsyncTransfer t;
    t.active = r.u8();
    t.started = r.u8();
    t.total_words = r.u32();
    t.remaining_words = r.u32();
    t.budget_cycles = r.u32();
    t.start_addr = r.u32();
    return t;
}

} // namespace

uint32_t dma_snapshot_bytes() { return DMA_SNAPSHOT_BYTES; }

// The fields add up to 253 bytes. Their order is fixed in three places: here, in dma_snapshot_read
// and in the byte offsets of dma_snapshot_validate. Statistics, logs and initiator PCs are not
// part of it.
void dma_snapshot_write(uint8_t *buf) {
    if (!buf) return;
    Writer w{buf};
    for (const auto &c : s_ch) {
        w.u32(c.madr);
        w.u32(c.bcr);
        w.u32(c.chcr);
    }
    w.u32(s_dpcr);
    w.u32(s_dicr);
    put_async(w, s_mdec_async[0]);
    put_async(w, s_mdec_async[1]);
    put_async(w, s_cdrom_async);
    w.u8(s_ll.active);
    w.u8(s_ll.phase);
    w.u8(s_ll.deliver);
    w.u8(s_ll.aborted);
    for (uint32_t v : {s_ll.head_addr, s_ll.node_addr, s_ll.next_addr, s_ll.node_words, s_ll.word_index,
                       s_ll.wait_cycles, s_ll.nodes_read, s_ll.node_limit, s_ll.words})
        w.u32(v);
    w.u32(static_cast<uint32_t>(s_ll.ot_rank));
    for (const auto &d : s_delayed) {
        w.u8(d.pending);
        w.u32(d.words);
        w.u32(d.cycles_left);
    }
}

int dma_snapshot_validate(const uint8_t *buf, uint32_t size) {
    if (!buf || size != DMA_SNAPSHOT_BYTES) return 0;
    // The walker's phase (byte 147) and its word index within the node
    // (bytes 166..169 against the node's words at 162..165).
    auto at = [buf](uint32_t off) {
        return uint32_t(buf[off]) | uint32_t(buf[off + 1]) << 8 | uint32_t(buf[off + 2]) << 16 |
               uint32_t(buf[off + 3]) << 24;
    };
    // The walker begins at byte 146, after 84 bytes of channels, 8 of DPCR and DICR and 54 of
    // asynchronous transfers. Its active byte comes first, which puts the phase at 147.
    return buf[147] <= 3 && at(162) >= at(166) ? 1 : 0;
}

int dma_snapshot_read(const uint8_t *buf, uint32_t size) {
    // Checked before anything is changed, so a rejected buffer leaves the running state as it was.
    if (!dma_snapshot_validate(buf, size)) return 0;
    // Has to be noted now, because the reads below overwrite the walker.
    const bool walk_was_active = s_ll.active != 0;
    Reader r{buf};
    for (auto &c : s_ch) {
        c.madr = r.u32();
        c.bcr = r.u32();
        c.chcr = r.u32();
    }
    s_dpcr = r.u32();
    s_dicr = r.u32() & 0x7FFFFFFFu;
    s_mdec_async[0] = get_async(r);
    s_mdec_async[1] = get_async(r);
    s_cdrom_async = get_async(r);
    DmaLinkedListWalker &w = s_ll;
    w.active = r.u8();
    w.phase = r.u8();
    w.deliver = r.u8();
    w.aborted = r.u8();
    w.head_addr = r.u32();
    w.node_addr = r.u32();
    w.next_addr = r.u32();
    w.node_words = r.u32();
    w.word_index = r.u32();
    w.wait_cycles = r.u32();
    w.nodes_read = r.u32();
    w.node_limit = r.u32();
    w.words = r.u32();
    w.ot_rank = static_cast<int32_t>(r.u32());
    if (w.node_words < w.word_index || w.phase > 3) return 0;
    for (auto &d : s_delayed) {
        d.pending = r.u8();
        d.words = r.u32();
        d.cycles_left = r.u32();
    }
    // The tracking that belongs to the replaced walk is closed first. For a restored walk it is
    // then rebuilt from the list head, and the saved rank is put back last, after the prepass.
    if (walk_was_active) gpu_ws_end_linked_list();
    if (w.active) {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(w.head_addr);
        gpu_ws_restore_linked_list_rank(w.ot_rank);
    }
    return 1;
}
