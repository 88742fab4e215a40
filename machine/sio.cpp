// Serial port SIO0: registers, byte timing, the router between controller
// and memory card, the controller and memory-card protocols, and the
// port's snapshot.
//
// A byte written to DATA shifts for 1,088 cycles (8 bits at the power-on
// baud rate); at the end of the shift the selected device has answered.
// A device that acknowledges pulls /ACK 170 cycles later, which sets STAT
// bit 7 and, when enabled, raises IRQ 7. One further byte may wait behind
// a running shift.
#include "machine/sio.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "diag/debug_server.h"
#include "diag/trace_rings.h"
#include "machine/interrupts.h"
#include "machine/memcard.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"

namespace {

// STAT_RESET is 5, an idle port with nothing received; STAT_ANSWERED is 7, the same with a byte
// waiting in RX. STAT_ACK has two uses: the device code sets it to tell shift_complete that the
// device acknowledged, and ack_fire sets it again when the guest may see it.
enum : uint32_t {
    STAT_TX_READY = 1u << 0,
    STAT_RX_FULL = 1u << 1,
    STAT_TX_DONE = 1u << 2,
    STAT_ACK = 1u << 7,
    STAT_IRQ = 1u << 9,
    STAT_RESET = STAT_TX_READY | STAT_TX_DONE,
    STAT_ANSWERED = STAT_TX_READY | STAT_RX_FULL | STAT_TX_DONE,
};
// TX_ENABLE gates DATA writes, and dropping it cancels a running exchange. Dropping SELECT ends
// the transaction. ACK and RESET act at the moment of the write. ACK_IRQ_EN is sampled when a byte
// is written and looked at again when the acknowledge arrives. PORT2 is looked at only while no
// device holds the bus.
enum : uint32_t {
    CTRL_TX_ENABLE = 1u << 0,
    CTRL_SELECT = 1u << 1,
    CTRL_ACK = 1u << 4,
    CTRL_RESET = 1u << 6,
    CTRL_ACK_IRQ_EN = 1u << 12,
    CTRL_PORT2 = 1u << 13,
};
// The values are stored in snapshots and index s_arm_audit, so renumbering them would change both.
enum : uint32_t { DEV_NONE = 0, DEV_PAD = 1, DEV_CARD = 2 };

constexpr int32_t SIO_SHIFT_CYCLES = 1088;
// Has to stay below 256, because note_last_byte keeps it in a uint8_t, and below SIO_SHIFT_CYCLES,
// so that an acknowledge is delivered before the next shift ends and one pending slot is enough.
constexpr int32_t SIO_ACK_DELAY = 170;
// A sixth of a second of guest time: how long sio_hold_present_for_card goes on holding when no
// further byte is exchanged.
constexpr uint64_t SIO_PRESENT_HOLD_CYCLES = PSX_CPU_CLOCK_HZ / 6;  // 5,644,800


// Values the freeze heartbeat and the debug server read from their own
// threads while the emulation thread changes them. The emulation thread is
// the only writer, so updates are a relaxed load and store (no locked
// read-modify-write); readers may see a slightly stale value, never a torn
// one.
template <typename T>
class Relaxed {
public:
    constexpr Relaxed(T v = T()) : v_(v) {}
    operator T() const { return v_.load(std::memory_order_relaxed); }
    Relaxed &operator=(T v) {
        v_.store(v, std::memory_order_relaxed);
        return *this;
    }
    // std::atomic has no copy assignment, so assigning one wrapped value to another is spelled out
    // as a load and a store.
    Relaxed &operator=(const Relaxed &o) { return *this = static_cast<T>(o); }
    template <typename U>
    Relaxed &operator|=(U m) {
        return *this = static_cast<T>(*this | m);
    }
    template <typename U>
    Relaxed &operator&=(U m) {
        // The operands widen to 32 bits and the cast brings the result back to T: for the 16-bit
        // STAT, & ~STAT_ACK works with 0xFFFFFF7F and the low half is kept.
        return *this = static_cast<T>(*this & m);
    }
    Relaxed &operator++() { return *this = static_cast<T>(*this + 1); }
    Relaxed &operator--() { return *this = static_cast<T>(*this - 1); }
    T operator++(int) {
        const T old = *this;
        *this = static_cast<T>(old + 1);
        return old;
    }

private:
    std::atomic<T> v_;
};

}  // namespace

// Nonzero while a shift or an acknowledge may be pending; sio_advance returns early without it. It
// may stay set with nothing running, in which case sio_pace_walk returns at once.
int32_t g_sio_timing_active = 0;

// ---- Port registers and exchange state ------------------------------------------
static uint8_t sio_tx_data = 0;
// 0xFF is what the guest reads when no device drives the line.
static uint8_t sio_rx_data = 0xFF;
static Relaxed<uint16_t> sio_stat{STAT_RESET};
static uint16_t sio_mode = 0;
static Relaxed<uint16_t> sio_ctrl{0};
static uint16_t sio_baud = 0;

// The byte on the wire and its remaining cycles. The ack_irq_en values are copies of CTRL bit 12
// taken when the byte was written; the copy travels with its byte from buffer to shift to pending
// acknowledge.
static int32_t sio_shift_active = 0;
static int32_t sio_shift_remaining = 0;
static uint8_t sio_shift_byte = 0;
static int32_t sio_shift_ack_irq_en = 0;
static int32_t sio_tx_buffered = 0;
static uint8_t sio_tx_buffer = 0;
static int32_t sio_tx_buffer_ack_irq_en = 0;
static int32_t sio_pending_ack = 0;
static int32_t sio_ack_remaining = 0;
static int32_t sio_pending_ack_irq_en = 0;
// STAT reads that still show /ACK after it fired. Set to 2: the first read returns the bit and
// leaves 1, the second returns it and clears it, and the third no longer sees it.
static int32_t sio_ack_visible_reads = 0;
// Chosen by the first byte of a select period: 1 for 0x81, 2 for 0x01, 3 for another value; 0
// while no byte was sent.
static uint32_t sio_bus_owner = 0;
static uint32_t sio_bus_byte_index = 0;
// The device that later bytes go to. It is released when SELECT drops, when the port is reset and
// when a finished card gets a byte other than 0x81.
static uint32_t active_device = DEV_NONE;
// Port latched from CTRL bit 13 while no device holds the bus, so a later change of the bit does
// not redirect a running exchange.
static uint32_t selected_slot = 0;
// An interrupt counted in register accesses and ticks, not in cycles. Within this source file the
// pair becomes nonzero only through a loaded snapshot.
static Relaxed<int32_t> sio_irq_pending{0};
static Relaxed<int32_t> sio_irq_countdown{0};
// These five describe the last byte exchanged, for the interrupt log and the snapshot. The source
// is 1 for the card and 2 otherwise.
static uint8_t sio_irq_pending_source = 0;
static uint8_t sio_irq_pending_slot = 0;
static uint8_t sio_irq_pending_delay = 0;
static uint8_t sio_irq_pending_mc_state = 0;
static uint32_t sio_irq_pending_byte_seq = 0;
// Counts the bytes the router has processed. It is also the sign of progress that
// sio_hold_present_for_card watches.
static Relaxed<uint32_t> sio_trace_seq{0};

// Counters.
static uint32_t sio_debug_poll_counter = 0;
static Relaxed<uint64_t> s_tx_writes{0};
static Relaxed<uint64_t> s_tx_gated{0};
static Relaxed<uint32_t> s_last_ctrl_on_tx{0};
static Relaxed<uint64_t> s_advance_called{0};
static Relaxed<uint64_t> s_advance_with_work{0};
static uint64_t s_tx_buffered_count = 0;
static uint64_t s_tx_dropped_busy = 0;
static uint64_t s_promoted = 0;
static uint64_t s_promoted_card = 0;
static uint64_t s_pad_during_card_data = 0;
static int s_pad_sync_rx = -1;  // PSX_SIO_PAD_SYNC_RX, not read yet

// ---- Controllers --------------------------------------------------------------------
static uint8_t pad_connected = 0;  // bit per pad
// Holds a PAD_KIND_ value from 0 to 3, not a flag.
static uint8_t pad_analog[2] = {0, 0};
// The kind that command 0x44 goes back to when it switches analog on: ANALOG or JOGCON.
static uint8_t pad_analog_device[2] = {1, 1};
static uint8_t pad_supports_config[2] = {1, 1};
static uint8_t pad_in_config[2] = {0, 0};
static uint8_t analog_mode_locked[2] = {0, 0};
// Kind asked for by the host, or -1 for none. pad_apply_requests takes it over when an exchange
// starts.
static int8_t pad_type_req[2] = {-1, -1};
// A pressed button is a 0 bit, so 0xFFFF means that nothing is pressed.
static uint16_t pad_buttons[2] = {0xFFFF, 0xFFFF};
// The order is left x, left y, right x, right y, with 0x80 as the centre; the poll answer sends
// the right stick first.
static uint8_t pad_stick[2][4] = {{0x80, 0x80, 0x80, 0x80}, {0x80, 0x80, 0x80, 0x80}};
static uint8_t pad_negcon_analog[2][3] = {};
// One entry per parameter byte of a poll: 0x00 sends that byte to the small motor, 0x01 to the
// large one, and 0xFF ignores it. Command 0x4D rewrites the table.
static uint8_t pad_rumble_map[2][6] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
static uint8_t pad_rumble_small[2] = {0, 0};
static uint8_t pad_rumble_large[2] = {0, 0};
static uint8_t pad_jogcon_motor_command[2] = {0, 0};
// Steering at the previous poll; pad_build_poll compares against it to report the direction of
// turning.
static int8_t pad_jogcon_last_steering[2] = {0, 0};
// When set, configuration queries are answered without entering configuration mode, and commands
// 0x43 and 0x44 change no pad state.
static int32_t g_pad_legacy_cfg = 0;
static int32_t sio_multitap_analog_hack = 0;

static uint32_t pad_state = 0;  // 0 idle, 1 waiting for the command, 2 answering
// Port on which the running exchange began, kept apart from selected_slot; -1 when none is known.
static int32_t pad_active_logical = -1;
static uint8_t pad_current_cmd = 0;
// Index of the next answer byte. It starts at 1, because byte 0 goes out in reply to the command
// itself.
static uint8_t pad_response_idx = 0;
static uint8_t pad_response_len = 0;
static uint8_t pad_response[8] = {};

// ---- Memory cards ---------------------------------------------------------------------
namespace {
// The state of one port's card, in the same fields as the live mc_ variables. mc_load_slot and
// mc_park copy between the two.
struct McContext {
    uint32_t state;
    uint8_t cmd;
    uint16_t sector;
    uint8_t sector_msb, sector_lsb;
    uint8_t data[128];
    uint32_t data_idx;
    uint8_t checksum;
    uint8_t flag;
};
}  // namespace

// 0 is idle, 1 waits for the command, 2 and 3 send the ID bytes 5A 5D, 4 and 5 take the sector
// number. A read goes on through 6 to 12, with data in 10; a write through 13 to 18, with data in
// 13 and 14; command 0x53 through 19 to 22. The numbers are saved in snapshots and tested in other
// functions, such as 10 to 12 in sio_read, so they must not move.
static Relaxed<uint32_t> mc_state{0};
// The port the live state belongs to. It is taken from selected_slot in state 0, and mc_load_slot
// does not change it.
static uint32_t mc_slot = 0;
static uint8_t mc_cmd = 0;
static uint8_t mc_sector_msb = 0;
static uint8_t mc_sector_lsb = 0;
static uint16_t mc_sector = 0;
static uint8_t mc_data[128] = {};
static uint32_t mc_data_idx = 0;
static uint8_t mc_checksum = 0;
// Sent in reply to the command byte. It starts as 0x08 and goes to 0 at the end of a write. It
// belongs to the card, so clearing a transaction leaves it alone.
static uint8_t mc_flag = 0x08;
static McContext mc_slots[2];

static Relaxed<uint32_t> sio_mc_probe_count{0};
static Relaxed<uint32_t> sio_mc_ack_count{0};
static Relaxed<uint32_t> sio_mc_cmd_count{0};
static Relaxed<uint32_t> sio_mc_read_count{0};
static Relaxed<uint32_t> sio_mc_read_done{0};
static Relaxed<uint32_t> sio_mc_last_caller{0};
static Relaxed<uint32_t> sio_mc_abort_count{0};
static Relaxed<uint32_t> sio_mc_abort_state{0};
static Relaxed<uint32_t> sio_mc_abort_ctrl{0};
static Relaxed<uint32_t> sio_mc_max_state{0};

// Card activity as last published for other threads (freeze heartbeat).
static Relaxed<int32_t> s_card_active_published{0};
// sio_card_protocol_active reads plain variables of the emulation thread, so other threads get
// this copy instead. It has to run after a change to mc_state or the slot contexts, or the
// heartbeat shows the old answer.
static void publish_card_activity() { s_card_active_published = sio_card_protocol_active(); }

// Present hold.
static int s_present_hold_armed = 0;
// Cycle and byte count at the last progress seen while a card was active; they mean something only
// while the hold is armed.
static uint64_t s_present_hold_cycle = 0;
static uint32_t s_present_hold_seq = 0;

// ---- Diagnostic rings (allocated on first use) -----------------------------------------
static SioTraceRecord *sio_trace_buf = nullptr;
static SioIrqRecord *sio_irq_buf = nullptr;
static Relaxed<uint32_t> sio_irq_seq{0};
static SioCardTxn *sio_txn_buf = nullptr;
static SioCardTxn sio_txn_cur;
static int sio_txn_open = 0;
static uint32_t sio_txn_seq = 0;
// Next slot to write in the log; it wraps while sio_txn_seq keeps counting.
static uint32_t sio_txn_idx = 0;
static SioCardHandoff s_card_handoff[256];
static uint32_t s_card_handoff_idx = 0;
static uint32_t s_card_handoff_count = 0;
// Keeps handoff_record silent until a card is addressed or a read is given up early; once set it
// stays set.
static int s_card_handoff_armed = 0;
// Indexed by DEV_ value, so entry 2 is the card.
static SioArmAudit s_arm_audit[3];

// ======================================================================================
// Diagnostics

static uint8_t guest_byte_7514() {
    uint8_t *ram = memory_get_ram_ptr();
    return ram ? ram[0x7514u & g_psx_ram_mask] : 0;
}

// Kinds: 1 a read given up after three bytes, 2 and 3 the SIO interrupt unmasked and masked, 4 a
// DATA write of 81, 52, 53 or 57, 5 an acknowledge interrupt from the card. The ring keeps the
// latest 256 while the count runs on.
static void handoff_record(uint8_t kind, uint8_t byte) {
    if (!s_card_handoff_armed) return;
    SioCardHandoff &h = s_card_handoff[s_card_handoff_idx];
    h.kind = kind;
    h.byte = byte;
    h.imask = static_cast<uint16_t>(i_mask & PSX_IRQ_LINES_MASK);
    h.store_pc = g_debug_last_store_pc;
    h.func = g_debug_current_func_addr;
    h.ctrl = sio_ctrl;
    h.stat = sio_stat;
    h.mc_state = mc_state;
    h.cycle = psx_get_cycle_count();
    s_card_handoff_idx = (s_card_handoff_idx + 1) % 256u;
    ++s_card_handoff_count;
}

// Runs before sio_trace_seq is advanced, so the record carries the byte's own number and sits at
// that number modulo the ring size. If the allocation fails, the byte goes unrecorded but the
// caller still counts it.
static void trace_byte(uint8_t tx, uint8_t state_before, uint8_t dev_before, uint8_t aborted) {
    if (!sio_trace_buf) {
        sio_trace_buf = static_cast<SioTraceRecord *>(std::calloc(SIO_TRACE_RECORDS, sizeof(SioTraceRecord)));
        if (!sio_trace_buf) return;
    }
    SioTraceRecord &r = sio_trace_buf[sio_trace_seq % SIO_TRACE_RECORDS];
    r.seq = sio_trace_seq;
    r.tx = tx;
    r.rx = sio_rx_data;
    r.mc_state_before = state_before;
    r.mc_state_after = static_cast<uint8_t>(mc_state);
    r.device_before = dev_before;
    r.device_after = static_cast<uint8_t>(active_device);
    r.ctrl = sio_ctrl;
    r.func = g_debug_current_func_addr;
    r.aborted = aborted;
    r.in_exception = static_cast<uint8_t>(psx_get_in_exception() != 0);
    r.guest_byte_7514 = guest_byte_7514();
    r.parked_state[0] = static_cast<uint8_t>(mc_slots[0].state);
    r.parked_state[1] = static_cast<uint8_t>(mc_slots[1].state);
    r.countdown = sio_irq_countdown;
    r.sr = memory_get_sr();
}

// The values of i_stat before and after show whether the line was already pending. If the
// allocation fails, nothing is recorded and sio_irq_seq stays put.
static void trace_irq(uint32_t istat_before) {
    if (!sio_irq_buf) {
        sio_irq_buf = static_cast<SioIrqRecord *>(std::calloc(SIO_IRQ_RECORDS, sizeof(SioIrqRecord)));
        if (!sio_irq_buf) return;
    }
    SioIrqRecord &r = sio_irq_buf[sio_irq_seq % SIO_IRQ_RECORDS];
    r.seq = sio_irq_seq;
    r.byte_seq = sio_irq_pending_byte_seq;
    r.istat_before = istat_before;
    r.istat_after = i_stat;
    r.func = g_debug_current_func_addr;
    r.ctrl = sio_ctrl;
    r.mc_state = static_cast<uint8_t>(mc_state);
    r.device = static_cast<uint8_t>(active_device);
    r.guest_byte_7514 = guest_byte_7514();
    r.source = sio_irq_pending_source;
    r.slot = sio_irq_pending_slot;
    r.delay = sio_irq_pending_delay;
    ++sio_irq_seq;
}

static void raise_irq7() {
    const uint32_t before = i_stat;
    psx_irq_raise(PSX_IRQ_SIO, 0);
    trace_irq(before);
}

// ---- Transaction log ----

static void txn_open(uint32_t slot) {
    // An open transaction is kept, so the router can call this for a continued transaction as well
    // as for a new one.
    if (sio_txn_open) return;
    std::memset(&sio_txn_cur, 0, sizeof(sio_txn_cur));
    sio_txn_cur.txn_seq = sio_txn_seq;
    sio_txn_cur.start_byte_seq = sio_trace_seq;
    sio_txn_cur.end_byte_seq = sio_trace_seq;
    sio_txn_cur.start_func = g_debug_current_func_addr;
    sio_txn_cur.slot = static_cast<uint8_t>(slot);
    sio_txn_cur.sector = 0xFFFF;
    sio_txn_open = 1;
}

// Records mc_state, so code that aborts a transaction has to call this before it clears the state.
// A transaction that ends inside mc_process_byte is closed after the state has gone to 0 and shows
// 0 here.
static void txn_close(uint8_t reason) {
    if (!sio_txn_open) return;
    sio_txn_cur.end_func = g_debug_current_func_addr;
    sio_txn_cur.terminal_state = static_cast<uint8_t>(mc_state);
    sio_txn_cur.end_reason = reason;
    // A read that was given up after 81 52 and one more byte: the start of
    // the card handoff diagnostics.
    if (reason == SIO_TXN_ABORT_OTHER && sio_txn_cur.bytes == 3 && sio_txn_cur.tx[0] == 0x81 &&
        sio_txn_cur.tx[1] == 0x52) {
        s_card_handoff_armed = 1;
        handoff_record(1, sio_txn_cur.tx[2]);
    }
    if (!sio_txn_buf) sio_txn_buf = static_cast<SioCardTxn *>(std::calloc(SIO_TXN_RECORDS, sizeof(SioCardTxn)));
    // Without memory for the log the record is dropped, but the index and sequence number move on.
    if (sio_txn_buf) sio_txn_buf[sio_txn_idx] = sio_txn_cur;
    sio_txn_idx = (sio_txn_idx + 1) % SIO_TXN_RECORDS;
    ++sio_txn_seq;
    sio_txn_open = 0;
}

static void txn_byte(uint8_t tx, uint8_t rx) {
    if (!sio_txn_open) return;
    SioCardTxn &t = sio_txn_cur;
    // A whole read takes 140 bytes (10 up to the echoed sector number, 128 of data, checksum and
    // status), so it fits. Past 256 only the count goes on, and it stops at 0xFFFF.
    if (t.bytes < 256) {
        t.tx[t.bytes] = tx;
        t.rx[t.bytes] = rx;
    }
    if (t.bytes < 0xFFFF) ++t.bytes;
    t.end_byte_seq = sio_trace_seq;
    if (!t.cmd && mc_cmd) t.cmd = mc_cmd;
    if (mc_state > 5 && t.sector == 0xFFFF) t.sector = mc_sector;
}

// Takes mc_state and CTRL as they stand, so it too has to run before the state is cleared.
static void count_abort() {
    ++sio_mc_abort_count;
    sio_mc_abort_state = mc_state;
    sio_mc_abort_ctrl = sio_ctrl;
}

// ======================================================================================
// Memory-card protocol

static void mc_context_clear_transaction(McContext &c) {
    // The data buffer and the flag are left as they are: the flag outlives a transaction, and a
    // new transaction refills the buffer before using it.
    c.state = 0;
    c.cmd = 0;
    c.sector = 0;
    c.sector_msb = 0;
    c.sector_lsb = 0;
    c.data_idx = 0;
    c.checksum = 0;
}

// Overwrites the live state without saving it. mc_slot is left alone; the router compares it with
// selected_slot to tell whether the loaded transaction can go on.
static void mc_load_slot(uint32_t port) {
    const McContext &c = mc_slots[port & 1u];
    mc_state = c.state;
    mc_cmd = c.cmd;
    mc_sector = c.sector;
    mc_sector_msb = c.sector_msb;
    mc_sector_lsb = c.sector_lsb;
    std::memcpy(mc_data, c.data, sizeof(mc_data));
    mc_data_idx = c.data_idx;
    mc_checksum = c.checksum;
    mc_flag = c.flag;
}

// Stores the live card state into its port's context and makes it idle.
static void mc_park() {
    McContext &c = mc_slots[mc_slot & 1u];
    c.state = mc_state;
    c.cmd = mc_cmd;
    c.sector = mc_sector;
    c.sector_msb = mc_sector_msb;
    c.sector_lsb = mc_sector_lsb;
    std::memcpy(c.data, mc_data, sizeof(mc_data));
    c.data_idx = mc_data_idx;
    c.checksum = mc_checksum;
    c.flag = mc_flag;
    // The live state has to look idle now, because the bus goes to the controller and the parked
    // copy holds the transaction.
    mc_state = 0;
}

static uint8_t mc_data_xor() {
    uint8_t x = 0;
    for (uint8_t b : mc_data) x ^= b;
    return x;
}

// Takes one byte from the guest and picks the answer and the next state by mc_state. Reading
// sector 0x0005 answers FF to 81, the flag to 52, then 5A 5D, 00 00 to the two address bytes, 5C
// 5D 00 05, 128 data bytes, the checksum and 47. No acknowledge follows the last byte, a refused
// command or an empty port, so the guest can see the end by the missing /ACK.
static uint32_t mc_process_byte(uint8_t b) {
    if (mc_state > sio_mc_max_state) sio_mc_max_state = mc_state;
    const uint32_t from = mc_state;
    uint8_t rx = 0xFF;
    bool ack = true;
    switch (mc_state) {
    case 0:
        // The port is fixed here for the whole transaction. Without a card the state stays 0 and
        // RX stays 0xFF.
        mc_slot = selected_slot & 1u;
        if (memcard_is_present(static_cast<int>(mc_slot))) {
            ++sio_mc_ack_count;
            if (sio_txn_open) ++sio_txn_cur.acks;
            mc_state = 1;
        } else {
            ack = false;
        }
        break;
    case 1:
        ++sio_mc_cmd_count;
        mc_cmd = b;
        if (b == 0x52) ++sio_mc_read_count;
        // 0x52 reads a sector, 0x57 writes one and 0x53 asks for the card's ID. Another value ends
        // the transaction without an acknowledge.
        if (b == 0x52 || b == 0x53 || b == 0x57) {
            rx = mc_flag;
            mc_state = 2;
        } else {
            mc_state = 0;
            ack = false;
        }
        break;
    case 2: rx = 0x5A; mc_state = 3; break;
    case 3: rx = 0x5D; mc_state = mc_cmd == 0x53 ? 19 : 4; break;
    case 4: mc_sector_msb = b; rx = 0x00; mc_state = 5; break;
    case 5:
        mc_sector_lsb = b;
        mc_sector = static_cast<uint16_t>((mc_sector_msb << 8) | mc_sector_lsb);
        mc_data_idx = 0;
        if (mc_cmd == 0x52) {
            // The range test comes first, so memcard_read_sector is not called for a sector that
            // does not exist. Such a number, or a failed read, sends 128 bytes of 0xFF with a
            // checksum that matches them.
            if (mc_sector >= MEMCARD_SECTORS || memcard_read_sector(static_cast<int>(mc_slot), mc_sector, mc_data) != 0)
                std::memset(mc_data, 0xFF, sizeof(mc_data));
            // XOR of both address bytes and the data. 128 equal bytes cancel out, so sector 0x0005
            // filled with 0xFF gives 0x00 ^ 0x05 ^ 0x00 = 0x05.
            mc_checksum = static_cast<uint8_t>(mc_sector_msb ^ mc_sector_lsb ^ mc_data_xor());
            rx = 0x00;
            mc_state = 6;
        } else {
            // A write echoes the address one byte late: the high byte here, the low byte in state
            // 13 opposite the first data byte.
            rx = mc_sector_msb;
            mc_state = 13;
        }
        break;
    case 6: rx = 0x5C; mc_state = 7; break;
    case 7: rx = 0x5D; mc_state = 8; break;
    case 8: rx = mc_sector_msb; mc_state = 9; break;
    case 9: mc_data_idx = 0; rx = mc_sector_lsb; mc_state = 10; break;
    case 10:
        // The index is tested before and after: the 128th byte moves on to the checksum, and an
        // index of 128 from a snapshot reads nothing and moves on as well.
        if (mc_data_idx < sizeof(mc_data)) rx = mc_data[mc_data_idx++];
        if (mc_data_idx >= sizeof(mc_data)) mc_state = 11;
        break;
    case 11: rx = mc_checksum; mc_state = 12; break;
    case 12:
        ++sio_mc_read_done;
        card_read_summary_record(static_cast<uint8_t>(mc_slot), mc_cmd, mc_sector, mc_checksum,
                                 static_cast<uint8_t>(mc_data_idx), mc_data);
        rx = mc_sector >= MEMCARD_SECTORS ? 0xFF : 0x47;
        mc_state = 0;
        ack = false;
        break;
    case 13:
        // State 13 stores data byte 0 and state 14 bytes 1 to 127; they differ in that the first
        // byte is answered with the low half of the sector number.
        if (mc_data_idx < sizeof(mc_data)) mc_data[mc_data_idx++] = b;
        rx = mc_sector_lsb;
        mc_state = 14;
        break;
    case 14:
        if (mc_data_idx < sizeof(mc_data)) mc_data[mc_data_idx++] = b;
        rx = 0x00;
        if (mc_data_idx >= sizeof(mc_data)) mc_state = 15;
        break;
    case 15: {
        const uint8_t want = static_cast<uint8_t>(mc_sector_msb ^ mc_sector_lsb ^ mc_data_xor());
        uint8_t status;
        // The range test keeps memcard_write_sector from being called for a sector that does not
        // exist, and a wrong checksum (0x4E) leaves the card untouched too. On a match the write
        // and the flush are called before the guest gets the 0x47 status.
        if (mc_sector >= MEMCARD_SECTORS) {
            status = 0xFF;
        } else if (b != want) {
            status = 0x4E;
        } else {
            memcard_write_sector(static_cast<int>(mc_slot), mc_sector, mc_data);
            memcard_flush(static_cast<int>(mc_slot));
            status = 0x47;
        }
        // mc_checksum carries the status from here to state 18, where it is the final byte; a
        // snapshot taken in between keeps it.
        mc_checksum = status;
        rx = 0x00;
        mc_state = 16;
        break;
    }
    case 16: rx = 0x5C; mc_state = 17; break;
    case 17: rx = 0x5D; mc_state = 18; break;
    case 18:
        mc_flag = 0x00;
        rx = mc_checksum;
        mc_state = 0;
        ack = false;
        break;
    case 19: rx = 0x04; mc_state = 20; break;
    case 20: rx = 0x00; mc_state = 21; break;
    case 21: rx = 0x00; mc_state = 22; break;
    case 22: rx = 0x80; mc_state = 0; ack = false; break;
    // States above 22 are not produced by this switch but can come from a snapshot; they fall back
    // to idle.
    default: mc_state = 0; ack = false; break;
    }
    sio_rx_data = rx;
    sio_stat |= STAT_ANSWERED;
    // shift_complete reads this bit as the device's answer and takes it away again, to show it to
    // the guest after the acknowledge delay.
    if (ack) sio_stat |= STAT_ACK;
    txn_byte(b, rx);
    // Runs after txn_byte, so the last byte is in the log. States 12, 18 and 22 are the final ones
    // of read, write and ID; leaving state 1 this way means an unknown command.
    if (from != 0 && mc_state == 0) {
        if (from == 1)
            txn_close(SIO_TXN_ABORT_BAD_CMD);
        else if (from == 12 || from == 18 || from == 22)
            txn_close(SIO_TXN_SUCCESS);
        else
            txn_close(SIO_TXN_ABORT_OTHER);
    }
    return sio_stat;
}

// ======================================================================================
// Controller protocol

static bool pad_is_connected(int p) { return p >= 0 && p < 2 && ((pad_connected >> p) & 1u); }

static void pad_clear_jogcon(int p) {
    pad_jogcon_motor_command[p] = 0;
    pad_jogcon_last_steering[p] = 0;
}

// Leaving or entering NeGcon resets what only the other kinds have.
static void pad_clear_negcon_crossing(int p) {
    pad_in_config[p] = 0;
    analog_mode_locked[p] = 0;
    std::memset(pad_rumble_map[p], 0xFF, 6);
    pad_rumble_small[p] = 0;
    pad_rumble_large[p] = 0;
}

// Called with the pad idle, so a request does not change the kind in the middle of an exchange. A
// request that cannot be met stays waiting: that is so in configuration mode, and while the guest
// has locked the mode. A change to or from NeGcon passes the lock, and pad_clear_negcon_crossing
// then drops it.
static void pad_apply_requests() {
    for (int p = 0; p < 2; ++p) {
        const int r = pad_type_req[p];
        if (r < 0 || pad_in_config[p]) continue;
        const bool cross = (r == PAD_KIND_NEGCON) != (pad_analog[p] == PAD_KIND_NEGCON);
        if (analog_mode_locked[p] && !cross) continue;
        if (r != pad_analog[p]) {
            pad_clear_jogcon(p);
            if (cross) pad_clear_negcon_crossing(p);
        }
        // Remembered so that command 0x44 can later switch back to this kind.
        if (r == PAD_KIND_ANALOG || r == PAD_KIND_JOGCON) pad_analog_device[p] = static_cast<uint8_t>(r);
        pad_type_req[p] = -1;
        pad_analog[p] = static_cast<uint8_t>(r);
    }
}

// Replaces the whole answer; the list must not be longer than the 8 bytes of pad_response.
static void pad_answer(std::initializer_list<uint8_t> bytes) {
    uint8_t i = 0;
    for (uint8_t v : bytes) pad_response[i++] = v;
    pad_response_len = i;
}

// Poll answer: ID, 5A, buttons, then the kind's extra bytes.
static void pad_build_poll(int p, uint8_t id) {
    pad_response[0] = id;
    pad_response[1] = 0x5A;
    pad_response[2] = static_cast<uint8_t>(pad_buttons[p] & 0xFF);
    pad_response[3] = static_cast<uint8_t>(pad_buttons[p] >> 8);
    if (pad_analog[p] == PAD_KIND_JOGCON) {
        // A stick byte of 0x90 becomes 16; if the last value was 0, the answer holds 0x10, sign
        // byte 0x00 and direction 1. From the same last value, 0x70 becomes -16, sent as 0xF0 0xFF
        // with direction 2.
        const int8_t t = static_cast<int8_t>(pad_stick[p][0] - 128);
        const int8_t last = pad_jogcon_last_steering[p];
        const uint8_t dir = t > last ? 1 : (t < last ? 2 : 0);
        pad_response[4] = static_cast<uint8_t>(t);
        pad_response[5] = t < 0 ? 0xFF : 0x00;
        pad_response[6] = static_cast<uint8_t>((pad_jogcon_motor_command[p] << 4) | dir);
        pad_response[7] = 0x00;
        // Each answer built moves the reference, so calling this twice for one poll would lose the
        // direction.
        pad_jogcon_last_steering[p] = t;
        pad_response_len = 8;
    } else if (pad_analog[p] == PAD_KIND_DIGITAL && !pad_in_config[p]) {
        // The low digit of the ID counts the 16-bit words after the 5A: 0x41 gives 2 + 2 = 4
        // bytes, while 0x73 and 0xF3 give 2 + 6 = 8. In configuration mode a digital pad sends
        // 0xF3 and so needs the long form.
        pad_response_len = 4;
    } else {
        pad_response[4] = pad_stick[p][2];
        pad_response[5] = pad_stick[p][3];
        pad_response[6] = pad_stick[p][0];
        pad_response[7] = pad_stick[p][1];
        pad_response_len = 8;
    }
}

// Configuration table (also the legacy answers).
static void pad_config_answer(uint8_t c) {
    // The callers pass only 0x46, 0x47 and 0x4C, so the last branch serves 0x4C.
    if (c == 0x46)
        pad_answer({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
    else if (c == 0x47)
        pad_answer({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
    else
        pad_answer({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
}

static void pad_end() {
    // The pad keeps the bus: active_device is not changed, so a further 0x01 in the same select
    // period starts a new exchange.
    pad_state = 0;
}

// One exchanged byte for the controller. Sets RX and STAT; returns whether
// the pad acknowledged.
static bool pad_process_byte(uint8_t b) {
    // State 0 takes the address byte, state 1 the command, state 2 the parameters. The answer is
    // built in state 1 and then sent byte by byte, so buttons or sticks that change in
    // mid-exchange show up in the next poll.
    bool ack = false;
    uint8_t rx = 0xFF;
    if (pad_state == 0) {
        pad_apply_requests();
        const int p = static_cast<int>(selected_slot & 1u);
        // An absent pad or another address leaves RX at 0xFF with no acknowledge, which is how the
        // guest sees an empty port.
        if (b == 0x01 && pad_is_connected(p)) {
            pad_active_logical = p;
            pad_state = 1;
            ack = true;
        }
    } else if (pad_state == 1) {
        const uint8_t c = b;
        pad_current_cmd = c;
        pad_response_idx = 1;
        const int p = pad_active_logical;
        if (!pad_is_connected(p)) {
            pad_end();
        } else if (pad_analog[p] == PAD_KIND_NEGCON) {
            // A NeGcon sends its ID opposite the command byte even when it refuses the command;
            // only 0x42 is acknowledged.
            rx = 0x23;
            if (c == 0x42) {
                pad_answer({0x23, 0x5A, static_cast<uint8_t>(pad_buttons[p] & 0xFF), static_cast<uint8_t>(pad_buttons[p] >> 8),
                            pad_stick[p][0], pad_negcon_analog[p][0], pad_negcon_analog[p][1], pad_negcon_analog[p][2]});
                pad_state = 2;
                ack = true;
            } else {
                pad_end();
            }
        } else {
            const uint8_t kind = pad_analog[p];
            // Configuration mode hides the kind: these pads then send 0xF3 whatever they are.
            const uint8_t id = pad_in_config[p] ? 0xF3 : kind == PAD_KIND_JOGCON ? 0xE3 : kind == PAD_KIND_ANALOG ? 0x73 : 0x41;
            const bool jog = kind == PAD_KIND_JOGCON;
            bool accepted = true;
            // A poll is accepted with or without configuration mode. The tests below refuse the
            // rest in turn: first pads that cannot be configured, then configuration commands
            // outside configuration mode. 0x43 stands before that second test because it is the
            // way in.
            if (c == 0x42) {
                pad_build_poll(p, id);
            } else if (!pad_supports_config[p]) {
                accepted = false;
            } else if (c == 0x43) {
                // Outside configuration mode 0x43 is answered like a poll. The mode itself changes
                // in state 2, when the first parameter arrives.
                if (g_pad_legacy_cfg)
                    pad_answer({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
                else if (pad_in_config[p])
                    pad_answer({id, 0x5A, 0, 0, 0, 0, 0, 0});
                else
                    pad_build_poll(p, id);
            } else if (g_pad_legacy_cfg) {
                if (c == 0x45)
                    pad_answer({0xF3, 0x5A, 0x03, 0x02, static_cast<uint8_t>(kind != PAD_KIND_DIGITAL), 0x02, 0x01, 0x00});
                else if (c == 0x46 || c == 0x47 || c == 0x4C)
                    pad_config_answer(c);
                else if (c == 0x4D)
                    pad_answer({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
                else
                    accepted = false;
            } else if (!pad_in_config[p]) {
                accepted = false;
            } else if (c == 0x45) {
                if (jog)
                    pad_answer({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
                else
                    pad_answer({0xF3, 0x5A, 0x03, 0x02, static_cast<uint8_t>(kind != PAD_KIND_DIGITAL), 0x02, 0x01, 0x00});
            } else if (c == 0x46 || c == 0x47 || c == 0x4C) {
                if (jog && c == 0x47)
                    pad_answer({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
                else if (jog)
                    pad_answer({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
                else
                    pad_config_answer(c);
            } else if (c == 0x44 || c == 0x4F) {
                pad_answer({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
            } else if (c == 0x4D) {
                // The old map is copied into the answer here, before the parameters in state 2
                // overwrite it.
                pad_response[0] = 0xF3;
                pad_response[1] = 0x5A;
                std::memcpy(pad_response + 2, pad_rumble_map[p], 6);
                pad_response_len = 8;
            } else {
                accepted = false;
            }
            if (accepted) {
                pad_state = 2;
                ack = true;
                // Byte 0, the ID, goes out right away; state 2 goes on from index 1.
                rx = pad_response[0];
            } else {
                pad_end();
            }
        }
    } else if (pad_state == 2) {
        // Index of the answer byte now due and of the guest's byte opposite it: 1 is opposite the
        // 5A, and parameters start at 2.
        const uint8_t k = pad_response_idx;
        const uint8_t x = b;
        const int p = pad_active_logical;
        if (p >= 0 && p < 2) {
            const uint8_t kind = pad_analog[p];
            // With the map 00 01 FF FF FF FF, the guest's byte at index 2 drives the small motor
            // and the one at index 3 the large. A digital poll of 4 bytes ends at index 3, so the
            // later entries are not reached.
            if (pad_current_cmd == 0x42 && k >= 2 && k <= 7 && kind != PAD_KIND_NEGCON) {
                const uint8_t m = pad_rumble_map[p][k - 2];
                if (m == 0x00) {
                    // A JogCon takes a motor command from the upper four bits where other pads
                    // have the small motor: 0x30 stores 3, which the next poll returns in the
                    // upper half of byte 6.
                    if (kind == PAD_KIND_JOGCON)
                        pad_jogcon_motor_command[p] = static_cast<uint8_t>(x >> 4);
                    else
                        pad_rumble_small[p] = x;
                } else if (m == 0x01) {
                    pad_rumble_large[p] = x;
                }
            }
            if (pad_current_cmd == 0x4D && k >= 2 && k <= 7) pad_rumble_map[p][k - 2] = x;
            // Some JogCon answers depend on the first parameter. It arrives while byte 2 is being
            // sent, so bytes 4 to 7 can still be changed; state 1 could only prepare a default.
            if (kind == PAD_KIND_JOGCON && k == 2) {
                if (pad_current_cmd == 0x46 && x == 0) {
                    pad_response[4] = 0x01, pad_response[5] = 0x02, pad_response[6] = 0x00, pad_response[7] = 0x0A;
                } else if (pad_current_cmd == 0x46 && x == 1) {
                    pad_response[4] = 0x01, pad_response[5] = 0x01, pad_response[6] = 0x01, pad_response[7] = 0x14;
                } else if (pad_current_cmd == 0x47 && x != 0) {
                    std::memset(pad_response + 4, 0, 4);
                } else if (pad_current_cmd == 0x4C && x == 0) {
                    pad_response[5] = 0x04;
                } else if (pad_current_cmd == 0x4C && x == 1) {
                    pad_response[4] = 0x03;
                }
            }
            if (!g_pad_legacy_cfg) {
                // 0x01 enters configuration mode and another value leaves it. The flag changes in
                // mid-answer, but the answer was built in state 1, so its ID and length stay as
                // they were.
                if (pad_current_cmd == 0x43 && k == 2) pad_in_config[p] = x == 0x01;
                if (pad_current_cmd == 0x44 && k == 2) {
                    pad_analog[p] = x == 0x01 ? pad_analog_device[p] : PAD_KIND_DIGITAL;
                    // The guest's choice of mode wins over a host request that is still waiting.
                    pad_type_req[p] = -1;
                }
                if (pad_current_cmd == 0x44 && k == 3) {
                    // A value other than 2 or 3 keeps the lock as it was.
                    if (x == 0x03) analog_mode_locked[p] = 1;
                    if (x == 0x02) analog_mode_locked[p] = 0;
                }
            }
        }
        // An index past the answer, which a snapshot can hold, ends the exchange with 0xFF instead
        // of reading beyond the array.
        if (k < pad_response_len && k < sizeof(pad_response)) {
            rx = pad_response[k];
            pad_response_idx = static_cast<uint8_t>(k + 1);
            // The last byte gets no acknowledge, so the guest knows that the answer is over.
            if (pad_response_idx >= pad_response_len)
                pad_end();
            else
                ack = true;
        } else {
            pad_end();
        }
    } else {
        pad_end();
    }
    if (mc_state >= 10 && mc_state <= 12) ++s_pad_during_card_data;
    sio_rx_data = rx;
    sio_stat |= STAT_ANSWERED;
    if (ack) sio_stat |= STAT_ACK;
    return ack;
}

// ======================================================================================
// Router

static void no_answer() {
    sio_stat |= STAT_TX_READY | STAT_TX_DONE;
    mc_state = 0;
    sio_rx_data = 0xFF;
}

// Hands a finished byte to the device that holds the bus, or lets the byte choose one: 0x01 calls
// the controller, 0x81 the card, on the port latched from CTRL bit 13. shift_complete calls it at
// the end of a shift, and sync_pad_exchange calls it at once. Both read STAT_ACK afterwards to see
// whether the device acknowledged.
static void sio_process_byte(uint8_t b) {
    const uint8_t state_before = static_cast<uint8_t>(mc_state);
    const uint8_t dev_before = static_cast<uint8_t>(active_device);
    uint8_t aborted = 0;
    if (active_device == DEV_NONE) {
        selected_slot = (sio_ctrl & CTRL_PORT2) ? 1u : 0u;
        if (b == 0x01) {
            // A card transaction cannot stay live while the pad uses the bus, so it is saved in
            // its port's context.
            if (mc_state != 0) mc_park();
            active_device = DEV_PAD;
            pad_process_byte(b);
        } else {
            // Brings back what this port's card was doing. 0x81 then starts afresh and closes an
            // unfinished transaction in the log, while another byte may continue it.
            mc_load_slot(selected_slot);
            if (b == 0x81) {
                if (mc_state != 0) {
                    count_abort();
                    txn_close(SIO_TXN_ABORT_RESELECT);
                    mc_state = 0;
                    aborted = 1;
                }
                active_device = DEV_CARD;
                ++sio_mc_probe_count;
                sio_mc_last_caller = g_debug_current_func_addr;
                txn_open(selected_slot);
                mc_process_byte(b);
            } else if (mc_state != 0 && selected_slot == mc_slot) {
                // The restored transaction is on the port it began on, so the byte belongs to it.
                active_device = DEV_CARD;
                txn_open(selected_slot);
                mc_process_byte(b);
            } else {
                if (mc_state != 0) {
                    txn_close(SIO_TXN_ABORT_SLOT);
                    aborted = 1;
                }
                no_answer();
            }
        }
    } else if (active_device == DEV_PAD) {
        pad_process_byte(b);
    } else if (active_device == DEV_CARD) {
        // Within one select period a card can finish and be addressed again with 0x81. Another
        // byte then releases the bus and is routed anew, so that 0x01 can reach the pad without a
        // new selection.
        if (mc_state != 0) {
            mc_process_byte(b);
        } else if (b == 0x81) {
            txn_open(selected_slot);
            mc_process_byte(b);
        } else {
            active_device = DEV_NONE;
            selected_slot = (sio_ctrl & CTRL_PORT2) ? 1u : 0u;
            if (b == 0x01) {
                active_device = DEV_PAD;
                pad_process_byte(b);
            } else {
                sio_stat |= STAT_TX_READY | STAT_TX_DONE;
                sio_rx_data = 0xFF;
            }
        }
    }
    trace_byte(b, state_before, dev_before, aborted);
    // Advanced after the trace record and before note_last_byte reads it, so
    // sio_irq_pending_byte_seq is one more than the number in the byte's own record.
    ++sio_trace_seq;
    publish_card_activity();
}

// ======================================================================================
// Exchange timing

static void clear_exchange() {
    // Neither STAT nor g_sio_timing_active is touched here; the callers set them to fit the case.
    sio_shift_active = 0;
    sio_shift_remaining = 0;
    sio_shift_ack_irq_en = 0;
    sio_tx_buffered = 0;
    sio_tx_buffer_ack_irq_en = 0;
    sio_pending_ack = 0;
    sio_ack_remaining = 0;
    sio_pending_ack_irq_en = 0;
}

static bool exchange_busy() { return sio_shift_active || sio_tx_buffered || sio_pending_ack; }

// Runs after the byte has been processed, so device, port and card state are those the byte left
// behind.
static void note_last_byte() {
    sio_irq_pending_delay = static_cast<uint8_t>(SIO_ACK_DELAY);
    sio_irq_pending_source = active_device == DEV_CARD ? 1 : 2;
    sio_irq_pending_slot = static_cast<uint8_t>(selected_slot);
    sio_irq_pending_mc_state = static_cast<uint8_t>(mc_state);
    sio_irq_pending_byte_seq = sio_trace_seq;
}

// Ends a shift: the device answers, its acknowledge is scheduled, and a waiting byte starts to
// shift. The received byte is therefore in place 170 cycles before /ACK shows.
static void shift_complete() {
    const uint8_t b = sio_shift_byte;
    sio_shift_active = 0;
    sio_shift_remaining = 0;
    sio_process_byte(b);
    note_last_byte();
    const bool ack = (sio_stat & STAT_ACK) != 0;
    // Hidden again until ack_fire, or the guest would see the acknowledge 170 cycles early.
    sio_stat &= ~STAT_ACK;
    if (ack) {
        sio_pending_ack = 1;
        sio_ack_remaining = SIO_ACK_DELAY;
        // Must be copied before the waiting byte below replaces sio_shift_ack_irq_en with its own
        // value.
        sio_pending_ack_irq_en = sio_shift_ack_irq_en;
    }
    // The waiting byte starts at once with a full 1,088 cycles and runs alongside the acknowledge
    // of the byte before it.
    if (sio_tx_buffered) {
        sio_stat |= STAT_RX_FULL | STAT_TX_DONE;
        ++sio_bus_byte_index;
        sio_shift_byte = sio_tx_buffer;
        sio_shift_remaining = SIO_SHIFT_CYCLES;
        sio_shift_active = 1;
        sio_shift_ack_irq_en = sio_tx_buffer_ack_irq_en;
        sio_tx_buffered = 0;
        ++s_promoted;
        if (active_device == DEV_CARD) ++s_promoted_card;
    } else {
        sio_stat |= STAT_ANSWERED;
        // With no byte waiting and no acknowledge pending there is nothing left to time.
        if (!sio_pending_ack) g_sio_timing_active = 0;
    }
}

static void ack_fire() {
    sio_stat |= STAT_ACK;
    sio_pending_ack = 0;
    sio_ack_visible_reads = 2;
    // The interrupt fires if it was enabled when the byte was written or is enabled now, so a
    // guest that sets CTRL bit 12 after the write still gets it.
    if (sio_pending_ack_irq_en || (sio_ctrl & CTRL_ACK_IRQ_EN)) {
        sio_stat |= STAT_IRQ;
        sio_pending_ack_irq_en = 0;
        raise_irq7();
        if (sio_irq_pending_source == 1) handoff_record(5, sio_shift_byte);
        // A waiting byte may be shifting by now, so the timing flag drops only when nothing else
        // runs.
        if (!exchange_busy()) g_sio_timing_active = 0;
    }
}

// Spends the budget event by event, nearest first, so that one long step gives the same result as
// many short ones. With 1,300 cycles, a fresh shift, a byte waiting behind it and an acknowledging
// device, the shift ends at 1,088, the acknowledge fires 170 later, and the last 42 cycles leave
// the second shift at 1,088 - 170 - 42 = 876. It ends because one byte at most can wait.
static void sio_pace_walk(int64_t budget) {
    for (;;) {
        const bool shift = sio_shift_active != 0;
        const bool ackp = sio_pending_ack != 0;
        if (!shift && !ackp) return;
        const int64_t t_shift = shift ? (sio_shift_remaining > 0 ? sio_shift_remaining : 0) : INT64_MAX;
        const int64_t t_ack = ackp ? (sio_ack_remaining > 0 ? sio_ack_remaining : 0) : INT64_MAX;
        const int64_t t = t_shift < t_ack ? t_shift : t_ack;
        // An event that falls exactly on the budget still fires. In this branch the budget is
        // smaller than a 32-bit remaining time, so the casts lose nothing.
        if (t > budget) {
            if (shift) sio_shift_remaining -= static_cast<int32_t>(budget);
            if (ackp) sio_ack_remaining -= static_cast<int32_t>(budget);
            return;
        }
        budget -= t;
        if (shift) sio_shift_remaining -= static_cast<int32_t>(t);
        if (ackp) sio_ack_remaining -= static_cast<int32_t>(t);
        if (shift && t_shift == t)
            shift_complete();
        else
            ack_fire();
    }
}

// Poll-count interrupt: counted down by register accesses and ticks.
static void service_poll_irq() {
    // A countdown of 3 is lowered to 2 and then 1 by two calls, and the third call raises the
    // interrupt.
    if (!sio_irq_pending || sio_irq_countdown <= 0) return;
    if (--sio_irq_countdown > 0) return;
    sio_stat |= STAT_TX_READY | STAT_TX_DONE | STAT_ACK | STAT_IRQ;
    sio_irq_pending = 0;
    sio_ack_visible_reads = 2;
    raise_irq7();
}

// Every 1,024th register access gives the debug server a poll.
static void count_access() {
    if ((++sio_debug_poll_counter & 1023u) == 0) debug_server_poll();
}

// Makes the next use read PSX_SIO_PAD_SYNC_RX again; until then the first answer is kept.
void sio_reset_env_cache() { s_pad_sync_rx = -1; }

static bool pad_sync_rx_on() {
    if (s_pad_sync_rx < 0) {
        const char *v = std::getenv("PSX_SIO_PAD_SYNC_RX");
        // Only a value that starts with 1 turns the mode on.
        s_pad_sync_rx = (v && v[0] == '1') ? 1 : 0;
    }
    return s_pad_sync_rx == 1;
}

// Counts how the bytes of one device ended: armed when acknowledged, acked_irq_off when that
// happened with CTRL bit 12 clear, unacked otherwise. The last values are kept beside the counts.
void sio_card_arm_audit_record(int which, uint32_t ctrl, uint32_t stat_before, uint32_t stat_after, int acked) {
    if (which < 0 || which > 2) return;
    SioArmAudit &a = s_arm_audit[which];
    ++a.bytes;
    if (acked) {
        ++a.armed;
        if (!(ctrl & CTRL_ACK_IRQ_EN)) ++a.acked_irq_off;
    } else {
        ++a.unacked;
    }
    a.last_ctrl = ctrl;
    a.stat_before = stat_before;
    a.stat_after = stat_after;
    a.countdown = sio_irq_countdown;
}

// A port event now lies `cycles` ahead: bring the scheduler's deadline in
// so that the event is serviced on its cycle even if the guest does not
// touch an I/O port meanwhile (the bus only recomputed it before the access).
static void schedule_within(int32_t cycles) {
    if (psx_in_device_service) return;
    const uint64_t due = psx_cycle_count + static_cast<uint64_t>(cycles);
    // The deadline only moves nearer, so an earlier event of another device keeps its time.
    if (psx_next_service_cycle > due) psx_next_service_cycle = due;
}

// Synchronous pad mode: the byte is answered at once.
static void sync_pad_exchange(uint8_t b) {
    // The answer is in RX before the DATA write returns. With the interrupt enabled, the
    // acknowledge alone is delayed, by 1,088 + 170 = 1,258 cycles, as long as a timed byte would
    // take, and ack_fire delivers it.
    g_sio_timing_active = 0;
    ++sio_bus_byte_index;
    clear_exchange();
    sio_bus_owner = 2;
    const uint32_t before = sio_stat;
    sio_process_byte(b);
    const bool acked = (sio_stat & STAT_ACK) != 0;
    if (acked && (sio_ctrl & CTRL_ACK_IRQ_EN)) {
        sio_stat &= ~(STAT_TX_READY | STAT_TX_DONE | STAT_ACK);
        sio_pending_ack = 1;
        sio_ack_remaining = SIO_SHIFT_CYCLES + SIO_ACK_DELAY;
        sio_pending_ack_irq_en = 1;
        g_sio_timing_active = 1;
        schedule_within(sio_ack_remaining);
        note_last_byte();
        sio_irq_pending_source = 2;
    } else {
        sio_stat |= STAT_TX_READY | STAT_TX_DONE;
    }
    sio_card_arm_audit_record(static_cast<int>(active_device <= DEV_CARD ? active_device : 0), sio_ctrl, before, sio_stat,
                              acked);
}

// ======================================================================================
// Registers

static void reset_port() {
    // Registers, the running exchange and the protocol state of both devices are cleared.
    // Connected pads, their kind and configuration, and the card flags survive, since the guest's
    // CTRL reset comes through here too.
    g_sio_timing_active = 0;
    sio_mode = 0;
    sio_ctrl = 0;
    sio_stat = STAT_RESET;
    sio_baud = 0;
    pad_state = 0;
    mc_state = 0;
    mc_slots[0].state = 0;
    mc_slots[1].state = 0;
    active_device = DEV_NONE;
    sio_irq_pending = 0;
    sio_irq_countdown = 0;
    sio_ack_visible_reads = 0;
    clear_exchange();
    sio_bus_owner = 0;
    sio_bus_byte_index = 0;
    publish_card_activity();
}

static void end_select_period() {
    if (active_device == DEV_CARD) {
        // Logged first, while mc_state still shows where the card stopped.
        if (mc_state != 0) txn_close(SIO_TXN_ABORT_OTHER);
        // The live flag goes back to its port before the live state is dropped; without this, the
        // next mc_load_slot would bring back 0x08 after a write had cleared it.
        mc_slots[mc_slot & 1u].flag = mc_flag;
    }
    sio_stat |= STAT_TX_READY | STAT_TX_DONE;
    g_sio_timing_active = 0;
    mc_state = 0;
    // Parked transactions end too, so a new select period starts with both cards idle.
    mc_context_clear_transaction(mc_slots[0]);
    mc_context_clear_transaction(mc_slots[1]);
    pad_state = 0;
    active_device = DEV_NONE;
    clear_exchange();
    sio_bus_owner = 0;
    sio_bus_byte_index = 0;
    publish_card_activity();
}

// Works on the difference between the old and the new value. Acknowledge comes first, then reset,
// which returns because nothing of the exchange is left. After that the edge of SELECT decides:
// rising starts a new count of bus bytes, falling ends the transaction. A falling TX enable
// cancels the bytes in flight in each of the four cases.
static void write_ctrl(uint16_t nw) {
    const uint16_t old = sio_ctrl;
    sio_ctrl = nw;
    if (nw & CTRL_ACK) {
        sio_stat &= ~(STAT_ACK | STAT_IRQ);
        sio_ack_visible_reads = 0;
    }
    if (nw & CTRL_RESET) {
        if (mc_state != 0) {
            count_abort();
            txn_close(SIO_TXN_ABORT_RESET);
        }
        reset_port();
        return;
    }
    const bool sel_old = old & CTRL_SELECT, sel_new = nw & CTRL_SELECT;
    const bool cancel = (old & CTRL_TX_ENABLE) && !(nw & CTRL_TX_ENABLE) && exchange_busy();
    if (!sel_old && !sel_new) {
        if (cancel) {
            clear_exchange();
            sio_bus_owner = 0;
            sio_bus_byte_index = 0;
            sio_stat |= STAT_TX_READY | STAT_TX_DONE;
            g_sio_timing_active = 0;
        }
    } else if (!sel_old && sel_new) {
        sio_bus_owner = 0;
        sio_bus_byte_index = 0;
        if (cancel) {
            clear_exchange();
            sio_stat |= STAT_TX_READY | STAT_TX_DONE;
            g_sio_timing_active = 0;
        }
    } else if (sel_old && sel_new) {
        if (cancel) {
            clear_exchange();
            sio_stat |= STAT_TX_READY | STAT_TX_DONE;
            g_sio_timing_active = 0;
        }
    } else {
        if (cancel) clear_exchange();
        end_select_period();
    }
}

// Starts a shift, or puts the byte behind a running one. Of three writes in quick succession the
// first shifts, the second waits in sio_tx_buffer and the third is dropped and counted.
static void write_data(uint8_t b) {
    ++s_tx_writes;
    sio_tx_data = b;
    s_last_ctrl_on_tx = sio_ctrl;
    if (b == 0x81 && (sio_ctrl & CTRL_SELECT)) s_card_handoff_armed = 1;
    if (b == 0x81 || b == 0x52 || b == 0x53 || b == 0x57) handoff_record(4, b);
    // With TX disabled the byte is counted and discarded; it is not kept until TX is enabled.
    if (!(sio_ctrl & CTRL_TX_ENABLE)) {
        ++s_tx_gated;
        return;
    }
    // Bytes for an active card keep the timed path in synchronous mode too. An owner of 2 keeps
    // later bytes of a pad's select period on the immediate path.
    if (pad_sync_rx_on() && active_device != DEV_CARD &&
        (active_device == DEV_PAD || b == 0x01 || sio_bus_owner == 2)) {
        sync_pad_exchange(b);
        return;
    }
    if (sio_bus_byte_index == 0) sio_bus_owner = b == 0x81 ? 1 : b == 0x01 ? 2 : 3;
    ++sio_bus_byte_index;
    if (sio_shift_active) {
        if (sio_tx_buffered) {
            ++s_tx_dropped_busy;
            return;
        }
        sio_tx_buffer = b;
        sio_stat &= ~STAT_TX_DONE;
        // The enable bit is remembered per byte, because CTRL may change before this byte is
        // shifted.
        sio_tx_buffer_ack_irq_en = (sio_ctrl & CTRL_ACK_IRQ_EN) ? 1 : 0;
        sio_tx_buffered = 1;
        ++s_tx_buffered_count;
        return;
    }
    sio_shift_byte = b;
    sio_stat &= ~(STAT_TX_READY | STAT_TX_DONE);
    sio_shift_ack_irq_en = (sio_ctrl & CTRL_ACK_IRQ_EN) ? 1 : 0;
    g_sio_timing_active = 1;
    sio_shift_active = 1;
    sio_shift_remaining = SIO_SHIFT_CYCLES;
    schedule_within(SIO_SHIFT_CYCLES);
}

// The byte, interrupt and transaction histories and the counters count
// from boot.
static void reset_history() {
    // The heap rings stay allocated. sio_get_card_txns goes by sio_txn_seq, so setting that to 0
    // is enough to stop it from returning older transactions.
    sio_trace_seq = 0;
    sio_irq_seq = 0;
    sio_txn_cur = SioCardTxn{};
    sio_txn_seq = sio_txn_idx = 0;
    std::memset(s_card_handoff, 0, sizeof s_card_handoff);
    s_card_handoff_idx = s_card_handoff_count = 0;
    s_tx_writes = 0;
    s_tx_gated = 0;
    s_last_ctrl_on_tx = 0;
    s_advance_called = 0;
    s_advance_with_work = 0;
    s_tx_buffered_count = s_tx_dropped_busy = 0;
    s_promoted = s_promoted_card = s_pad_during_card_data = 0;
    sio_mc_probe_count = 0;
    sio_mc_ack_count = 0;
    sio_mc_cmd_count = 0;
    sio_mc_read_count = 0;
    sio_mc_read_done = 0;
    sio_mc_last_caller = 0;
    sio_mc_abort_count = 0;
    sio_mc_abort_state = 0;
    sio_mc_abort_ctrl = 0;
    sio_mc_max_state = 0;
}

// Sets the power-on state. Both pads come up disconnected, so the host has to connect them
// afterwards. The slot flags are set after the memset, which would clear them.
void sio_init() {
    reset_history();
    sio_tx_data = 0;
    sio_rx_data = 0xFF;
    reset_port();
    selected_slot = 0;
    sio_irq_pending_source = sio_irq_pending_slot = sio_irq_pending_delay = sio_irq_pending_mc_state = 0;
    sio_irq_pending_byte_seq = 0;
    // Controllers: disconnected, digital, idle.
    pad_connected = 0;
    for (int p = 0; p < 2; ++p) {
        pad_analog[p] = PAD_KIND_DIGITAL;
        pad_analog_device[p] = PAD_KIND_ANALOG;
        pad_supports_config[p] = 1;
        pad_in_config[p] = 0;
        analog_mode_locked[p] = 0;
        pad_type_req[p] = -1;
        pad_buttons[p] = 0xFFFF;
        std::memset(pad_stick[p], 0x80, 4);
        std::memset(pad_negcon_analog[p], 0, 3);
        std::memset(pad_rumble_map[p], 0xFF, 6);
        pad_rumble_small[p] = pad_rumble_large[p] = 0;
        pad_clear_jogcon(p);
    }
    pad_state = 0;
    pad_active_logical = -1;
    pad_current_cmd = pad_response_idx = pad_response_len = 0;
    std::memset(pad_response, 0, sizeof(pad_response));
    // Cards: idle, flags 0x08.
    mc_state = mc_slot = 0;
    mc_cmd = mc_sector_msb = mc_sector_lsb = 0;
    mc_sector = 0;
    std::memset(mc_data, 0, sizeof(mc_data));
    mc_data_idx = 0;
    mc_checksum = 0;
    mc_flag = 0x08;
    std::memset(mc_slots, 0, sizeof(mc_slots));
    mc_slots[0].flag = mc_slots[1].flag = 0x08;
    sio_txn_open = 0;
    s_present_hold_armed = 0;
    publish_card_activity();
}

// Reading has side effects: DATA clears RX_FULL, STAT uses up a visible acknowledge, and each
// access can move the poll-count interrupt on. The sio_peek_ functions look without them.
uint32_t sio_read(uint32_t address) {
    count_access();
    service_poll_irq();
    switch (address) {
    case 0x1F801040: {
        const uint32_t v = sio_rx_data;
        // The byte itself stays, so a second read of DATA gives the same value until another byte
        // arrives.
        sio_stat &= ~STAT_RX_FULL;
        // A card sending sector data: watch where the byte lands in RAM.
        if (active_device == DEV_CARD && mc_state >= 10 && mc_state <= 12)
            card_data_writes_arm(static_cast<uint8_t>(v), static_cast<uint8_t>(mc_state),
                                 static_cast<uint8_t>(mc_data_idx), static_cast<uint8_t>(mc_slot));
        return v;
    }
    case 0x1F801044: {
        // Taken before the count goes down, so the read that uses up the last one still returns
        // the acknowledge bit.
        const uint32_t v = sio_stat;
        if (sio_ack_visible_reads > 0 && --sio_ack_visible_reads == 0) sio_stat &= ~STAT_ACK;
        return v;
    }
    case 0x1F801048: return sio_mode;
    case 0x1F80104A: return sio_ctrl;
    case 0x1F80104E: return sio_baud;
    default: return 0;
    }
}

// Mode and baud rate are stored and read back but do not change the timing, which stays at
// SIO_SHIFT_CYCLES. A write to STAT or to an unknown address changes no register.
void sio_write(uint32_t address, uint32_t value) {
    count_access();
    switch (address) {
    case 0x1F801040: write_data(static_cast<uint8_t>(value)); break;
    case 0x1F801048: sio_mode = static_cast<uint16_t>(value); break;
    case 0x1F80104A: write_ctrl(static_cast<uint16_t>(value)); break;
    case 0x1F80104E: sio_baud = static_cast<uint16_t>(value); break;
    default: break;
    }
    // sio_read does this before it fetches the value, so the read already shows the new STAT. Here
    // it follows the write, so a CTRL acknowledge in the same access cannot wipe a fresh interrupt
    // bit.
    service_poll_irq();
}

void sio_advance(uint32_t cycles) {
    if (cycles == 0) return;
    ++s_advance_called;
    // A quick way out for an idle port. The poll-count interrupt is not served here; sio_tick,
    // sio_tick_quantum and register accesses do that.
    if (!g_sio_timing_active) return;
    ++s_advance_with_work;
    sio_pace_walk(cycles);
}

void sio_tick(uint32_t cycles) {
    if (cycles > 0) sio_pace_walk(cycles);
    service_poll_irq();
}

void sio_tick_quantum() {
    sio_pace_walk(64);
    service_poll_irq();
}

// Cycles to the port's next event, or 0xFFFFFFFF if there is none or the SIO line is not in the
// mask. The end of a shift counts although it raises nothing itself: with 500 cycles of shift left
// the result is 500, and asked again at that point it is 170 if the device acknowledged.
uint32_t sio_cycles_to_irq(uint32_t mask) {
    if (!(mask & (1u << PSX_IRQ_SIO))) return 0xFFFFFFFFu;
    uint32_t d = 0xFFFFFFFFu;
    if (sio_irq_pending && sio_irq_countdown > 0) d = static_cast<uint32_t>(sio_irq_countdown);
    if (g_sio_timing_active) {
        if (sio_pending_ack && sio_ack_remaining > 0 && static_cast<uint32_t>(sio_ack_remaining) < d)
            d = static_cast<uint32_t>(sio_ack_remaining);
        if (sio_shift_active && sio_shift_remaining > 0 && static_cast<uint32_t>(sio_shift_remaining) < d)
            d = static_cast<uint32_t>(sio_shift_remaining);
    }
    return d;
}

uint32_t sio_peek_stat() { return sio_stat; }
uint32_t sio_peek_ctrl() { return sio_ctrl; }
uint32_t sio_peek_rx_data() { return sio_rx_data; }
uint32_t sio_get_seq() { return sio_trace_seq; }

// A transaction parked in either port's context counts as active, just like the live one.
int sio_card_protocol_active() { return (mc_state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0) ? 1 : 0; }

// Says 1 while a card transaction makes progress. A changed byte count restarts the clock; with
// the count unchanged the answer stays 1 up to 5,644,799 cycles and is 0 from 5,644,800, so a
// stalled transaction cannot hold for good.
int sio_hold_present_for_card() {
    if (!sio_card_protocol_active()) {
        s_present_hold_armed = 0;
        return 0;
    }
    const uint64_t now = psx_get_cycle_count();
    if (s_present_hold_armed && sio_trace_seq == s_present_hold_seq)
        return (now - s_present_hold_cycle) < SIO_PRESENT_HOLD_CYCLES ? 1 : 0;
    s_present_hold_cycle = now;
    s_present_hold_seq = sio_trace_seq;
    s_present_hold_armed = 1;
    return 1;
}

// Bit 7 is the SIO line; only its edges are logged, so rewriting the same mask adds nothing.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    if (!s_card_handoff_armed) return;
    const bool was = old_mask & 0x80u, now = new_mask & 0x80u;
    if (!was && now) handoff_record(2, 0);
    if (was && !now) handoff_record(3, 0);
}

// Reads only values wrapped in Relaxed, with card activity as last published, so another thread
// can call it. A null pointer skips that value.
void sio_get_freeze_diag(int32_t *pending, int32_t *countdown, uint32_t *stat, uint32_t *ctrl, int32_t *card_active) {
    if (pending) *pending = sio_irq_pending;
    if (countdown) *countdown = sio_irq_countdown;
    if (stat) *stat = sio_stat;
    if (ctrl) *ctrl = sio_ctrl;
    if (card_active) *card_active = s_card_active_published;
}

// Fills a fixed layout of 16 words. The remaining times are widened as signed numbers, so a
// negative one keeps its sign when read back as int64_t.
void sio_get_pace_state(uint64_t r[16]) {
    if (!r) return;
    r[0] = 1;
    r[1] = 64;
    r[2] = static_cast<uint64_t>(sio_shift_active);
    r[3] = static_cast<uint64_t>(static_cast<int64_t>(sio_shift_remaining));
    r[4] = static_cast<uint64_t>(sio_tx_buffered);
    r[5] = static_cast<uint64_t>(sio_pending_ack);
    r[6] = static_cast<uint64_t>(static_cast<int64_t>(sio_ack_remaining));
    r[7] = sio_bus_owner;
    r[8] = sio_bus_byte_index;
    r[9] = s_tx_buffered_count;
    r[10] = s_tx_dropped_busy;
    r[11] = 0;
    r[12] = s_promoted;
    r[13] = s_promoted_card;
    r[14] = s_pad_during_card_data;
    r[15] = 0;
}

// The length counts 64-bit words, not bytes, and the record is filled with zeros.
void sio_get_burst_stats(uint64_t *record, uint32_t words) {
    if (record) std::memset(record, 0, sizeof(uint64_t) * words);
}

uint64_t sio_get_tx_writes() { return s_tx_writes; }
uint64_t sio_get_tx_gated() { return s_tx_gated; }
uint32_t sio_get_last_ctrl_on_tx() { return s_last_ctrl_on_tx; }
uint64_t sio_get_advance_called() { return s_advance_called; }
uint64_t sio_get_advance_with_work() { return s_advance_with_work; }
uint32_t sio_get_mc_probe_count() { return sio_mc_probe_count; }
uint32_t sio_get_mc_ack_count() { return sio_mc_ack_count; }
uint32_t sio_get_mc_cmd_count() { return sio_mc_cmd_count; }
uint32_t sio_get_mc_read_count() { return sio_mc_read_count; }
uint32_t sio_get_mc_read_done() { return sio_mc_read_done; }
uint32_t sio_get_mc_last_caller() { return sio_mc_last_caller; }
uint32_t sio_get_mc_abort_count() { return sio_mc_abort_count; }
uint32_t sio_get_mc_abort_state() { return sio_mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl() { return sio_mc_abort_ctrl; }
uint32_t sio_get_mc_max_state() { return sio_mc_max_state; }

// The index is a sequence number, and the newest record is at the returned value minus 1. A number
// older than the ring reaches back gives the record that replaced it. With no ring allocated, out
// is left untouched.
uint32_t sio_get_trace(uint32_t index, SioTraceRecord *out) {
    if (out && sio_trace_buf) *out = sio_trace_buf[index % SIO_TRACE_RECORDS];
    return sio_trace_seq;
}

uint32_t sio_get_irq_ring(uint32_t index, SioIrqRecord *out) {
    if (out && sio_irq_buf) *out = sio_irq_buf[index % SIO_IRQ_RECORDS];
    return sio_irq_seq;
}

// The order of the table has to match the SIO_TXN_ reason values.
const char *sio_txn_end_reason_name(uint8_t reason) {
    static const char *const names[] = {"open", "success", "abort_reselect", "abort_reset",
                                        "abort_slot", "abort_bad_cmd", "abort_other"};
    return reason < 7 ? names[reason] : "unknown";
}

uint32_t sio_get_card_txns(SioCardTxn *out, uint32_t max) {
    if (!out || !sio_txn_buf) return 0;
    const uint32_t have = sio_txn_seq < SIO_TXN_RECORDS ? sio_txn_seq : SIO_TXN_RECORDS;
    const uint32_t n = have < max ? have : max;
    // Copies the latest n records, oldest first. With the next free slot at 3 and n = 2 these are
    // slots 1 and 2; adding SIO_TXN_RECORDS before subtracting keeps the unsigned sum from
    // wrapping.
    for (uint32_t i = 0; i < n; ++i) out[i] = sio_txn_buf[(sio_txn_idx + SIO_TXN_RECORDS - n + i) % SIO_TXN_RECORDS];
    return n;
}

int sio_get_card_txn_live(SioCardTxn *out) {
    if (!sio_txn_open) return 0;
    if (out) *out = sio_txn_cur;
    return 1;
}

const SioCardHandoff *sio_get_card_handoff(uint32_t *index, uint32_t *count) {
    if (index) *index = s_card_handoff_idx;
    if (count) *count = s_card_handoff_count;
    return s_card_handoff;
}
uint32_t sio_card_handoff_cap() { return 256; }
int sio_card_handoff_armed() { return s_card_handoff_armed; }

void sio_get_card_arm_audit(SioArmAudit out[3]) {
    if (out) std::memcpy(out, s_arm_audit, sizeof(s_arm_audit));
}
int32_t sio_get_card_arm_countdown_after() { return s_arm_audit[2].countdown; }

// ======================================================================================
// Controller host interface

static bool pad_ok(int pad) { return pad == 0 || pad == 1; }

void sio_set_pad_connected(int pad, int connected) {
    if (!pad_ok(pad)) return;
    if (connected) {
        pad_connected |= static_cast<uint8_t>(1u << pad);
    } else {
        pad_connected &= static_cast<uint8_t>(~(1u << pad));
        // The motors stop with the disconnection, so a later reconnect does not start with the old
        // rumble.
        pad_rumble_small[pad] = pad_rumble_large[pad] = 0;
        pad_clear_jogcon(pad);
    }
}

void sio_connect_pad(int pad) {
    if (pad_ok(pad)) pad_connected |= static_cast<uint8_t>(1u << pad);
}

void sio_set_pad_config_capable(int pad, int capable) {
    if (!pad_ok(pad)) return;
    pad_supports_config[pad] = capable ? 1 : 0;
    // A pad that can no longer be configured must not stay in configuration mode: it would refuse
    // 0x43, the command that leaves it, and keep sending ID 0xF3.
    if (!capable) {
        pad_in_config[pad] = 0;
        pad_rumble_small[pad] = pad_rumble_large[pad] = 0;
    }
}

void sio_set_pad_state_slot(int pad, uint16_t buttons) {
    if (pad_ok(pad)) pad_buttons[pad] = buttons;
}
void sio_set_pad_state(uint16_t buttons) { pad_buttons[0] = buttons; }

void sio_set_pad_sticks(int pad, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!pad_ok(pad)) return;
    pad_stick[pad][0] = lx;
    pad_stick[pad][1] = ly;
    pad_stick[pad][2] = rx;
    pad_stick[pad][3] = ry;
}

// In the NeGcon poll answer these three follow the steering byte, which is the left stick's x.
void sio_set_pad_negcon(int pad, uint8_t i, uint8_t ii, uint8_t l) {
    if (!pad_ok(pad)) return;
    pad_negcon_analog[pad][0] = i;
    pad_negcon_analog[pad][1] = ii;
    pad_negcon_analog[pad][2] = l;
}

// Takes effect at once, even in configuration mode or with the mode locked, and cancels a waiting
// request. sio_request_pad_type is the way that waits for the guest.
void sio_set_pad_analog(int pad, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!pad_ok(pad)) return;
    const uint8_t k = analog ? PAD_KIND_ANALOG : PAD_KIND_DIGITAL;
    if (k != pad_analog[pad]) {
        pad_clear_jogcon(pad);
        if (pad_analog[pad] == PAD_KIND_NEGCON) pad_clear_negcon_crossing(pad);
        pad_analog[pad] = k;
    }
    if (k == PAD_KIND_ANALOG) pad_analog_device[pad] = PAD_KIND_ANALOG;
    pad_type_req[pad] = -1;
    sio_set_pad_sticks(pad, lx, ly, rx, ry);
}

// Sets one of the four kinds at once; a number outside 0 to 3 becomes digital. A JogCon is made
// configurable as well, since it would otherwise refuse the configuration commands.
void sio_set_pad_type(int pad, int kind, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!pad_ok(pad)) return;
    const uint8_t k = (kind >= 0 && kind <= 3) ? static_cast<uint8_t>(kind) : PAD_KIND_DIGITAL;
    if (k == PAD_KIND_JOGCON) {
        pad_supports_config[pad] = 1;
        pad_analog_device[pad] = PAD_KIND_JOGCON;
    }
    if (k == PAD_KIND_ANALOG) pad_analog_device[pad] = PAD_KIND_ANALOG;
    if (k != pad_analog[pad]) {
        pad_clear_jogcon(pad);
        if ((k == PAD_KIND_NEGCON) != (pad_analog[pad] == PAD_KIND_NEGCON)) pad_clear_negcon_crossing(pad);
        pad_analog[pad] = k;
    }
    pad_type_req[pad] = -1;
    sio_set_pad_sticks(pad, lx, ly, rx, ry);
}

// Asking for the kind the pad already has withdraws an earlier request.
void sio_request_pad_type(int pad, int kind) {
    if (!pad_ok(pad)) return;
    const uint8_t k = (kind >= 0 && kind <= 3) ? static_cast<uint8_t>(kind) : PAD_KIND_DIGITAL;
    if (k == PAD_KIND_JOGCON) pad_supports_config[pad] = 1;
    pad_type_req[pad] = k == pad_analog[pad] ? -1 : static_cast<int8_t>(k);
}

// Configuration mode is left for both pads, because in legacy mode command 0x43 no longer changes
// the flag and a pad would be stuck in it.
void sio_set_legacy_cfg(int on) {
    g_pad_legacy_cfg = on ? 1 : 0;
    pad_in_config[0] = pad_in_config[1] = 0;
}

// Puts both pads into one fixed state, connected, digital, centred and unlocked, and abandons a
// pad exchange, so both pads match whatever was set before. A card that holds the bus keeps it.
void sio_netplay_canonicalize_session_pads() {
    pad_state = 0;
    selected_slot = 0;
    pad_active_logical = 0;
    pad_current_cmd = pad_response_idx = pad_response_len = 0;
    std::memset(pad_response, 0, sizeof(pad_response));
    if (active_device == DEV_PAD) active_device = DEV_NONE;
    for (int p = 0; p < 2; ++p) {
        pad_connected |= static_cast<uint8_t>(1u << p);
        if (pad_analog[p] != PAD_KIND_DIGITAL) pad_clear_jogcon(p);
        pad_analog[p] = PAD_KIND_DIGITAL;
        std::memset(pad_stick[p], 0x80, 4);
        pad_buttons[p] = 0xFFFF;
        pad_type_req[p] = -1;
        pad_supports_config[p] = 1;
        pad_in_config[p] = 0;
        analog_mode_locked[p] = 0;
        pad_analog_device[p] = PAD_KIND_ANALOG;
        std::memset(pad_rumble_map[p], 0xFF, 6);
        pad_rumble_small[p] = pad_rumble_large[p] = 0;
    }
}

int sio_get_pad_connected(int pad) { return pad_is_connected(pad) ? 1 : 0; }
// Returns the PAD_KIND_ value, so a result above 1 is possible.
int sio_get_pad_analog(int pad) { return pad_ok(pad) ? pad_analog[pad] : 0; }
int sio_get_pad_mode_locked(int pad) { return pad_ok(pad) ? analog_mode_locked[pad] : 0; }
int sio_get_pad_in_config(int pad) { return pad_ok(pad) ? pad_in_config[pad] : 0; }
uint16_t sio_get_pad_buttons() { return pad_buttons[0]; }
// -1 lies outside the 16-bit button range, so a bad pad number can be told from real buttons.
int sio_get_pad_buttons_slot(int pad) { return pad_ok(pad) ? pad_buttons[pad] : -1; }

void sio_get_pad_sticks(int pad, uint8_t out[4]) {
    if (!out) return;
    if (pad_ok(pad))
        std::memcpy(out, pad_stick[pad], 4);
    else
        std::memset(out, 0x80, 4);
}

void sio_get_pad_negcon(int pad, uint8_t out[3]) {
    if (!out) return;
    if (pad_ok(pad))
        std::memcpy(out, pad_negcon_analog[pad], 3);
    else
        std::memset(out, 0, 3);
}

// Returns the large motor's value. An unconnected pad reports 0 for both motors, and either
// pointer may be null.
int sio_get_pad_rumble(int pad, uint8_t *small, uint8_t *large) {
    const bool on = pad_is_connected(pad);
    const uint8_t s = on ? pad_rumble_small[pad] : 0;
    const uint8_t l = on ? pad_rumble_large[pad] : 0;
    if (small) *small = s;
    if (large) *large = l;
    return l;
}

int sio_get_legacy_cfg() { return g_pad_legacy_cfg; }
void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap() { return 0; }
int sio_get_multitap_port() { return 0; }
int sio_pad_on_multitap() { return 0; }
void sio_set_multitap_analog(int flag) { sio_multitap_analog_hack = flag ? 1 : 0; }
int sio_get_multitap_analog() { return sio_multitap_analog_hack; }

// ======================================================================================
// Snapshot: one flat little-endian section.

namespace {

// The size tells the versions apart: 541 bytes is the base, 16 more for rumble maps and motors
// make 557, 4 more for the JogCon make 561, and 4 more for mode lock and analog device make 565. A
// new field has to go at the end and bring a new size.
constexpr uint32_t SIO_SNAP_BYTES = 565;
constexpr uint32_t SIO_SNAP_V541 = 541;
constexpr uint32_t SIO_SNAP_V557 = 557;
constexpr uint32_t SIO_SNAP_V561 = 561;
constexpr uint32_t SIO_CTX_BYTES = 143;

// Does no bounds check: the buffer must hold SIO_SNAP_BYTES. Wider values go out low byte first.
struct Writer {
    uint8_t *p;
    void u8(uint8_t v) { *p++ = v; }
    void u16(uint16_t v) { u8(static_cast<uint8_t>(v)), u8(static_cast<uint8_t>(v >> 8)); }
    void u32(uint32_t v) { u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v >> 16)); }
    void bytes(const uint8_t *s, uint32_t n) { std::memcpy(p, s, n), p += n; }
};

// The first read past the end clears ok; reads from then on give 0 and do not move pos, so one
// check after decoding is enough.
struct Reader {
    const uint8_t *p;
    uint32_t len, pos;
    bool ok = true;
    bool fits(uint32_t n) {
        if (!ok || len - pos < n || pos > len) return ok = false;
        return true;
    }
    uint8_t u8() { return fits(1) ? p[pos++] : 0; }
    uint16_t u16() {
        if (!fits(2)) return 0;
        const uint16_t v = static_cast<uint16_t>(p[pos] | (p[pos + 1] << 8));
        pos += 2;
        return v;
    }
    uint32_t u32() {
        // Read in its own statement, since C++ does not fix the order in which the two operands of
        // | are evaluated.
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    void bytes(uint8_t *d, uint32_t n) {
        if (!fits(n)) return;
        std::memcpy(d, p + pos, n);
        pos += n;
    }
};

// Everything a section holds, decoded before any of it is applied.
struct SioSnap {
    uint8_t tx, rx;
    uint16_t stat, mode, ctrl, baud;
    uint8_t kind[2];
    uint8_t connected;
    uint32_t pad_state, selected;
    uint8_t resp[8], resp_len, resp_idx, cmd;
    uint8_t in_config[2];
    uint16_t req[2];
    McContext live;
    uint32_t mc_slot;
    McContext ctx[2];
    uint32_t active_device, timing, shift_active;
    uint8_t shift_byte;
    uint32_t shift_remaining, tx_buffered;
    uint8_t tx_buffer;
    uint32_t shift_irq_en, buffer_irq_en, pending_ack, ack_remaining, pending_irq_en;
    uint32_t bus_owner, bus_index, irq_pending, irq_countdown, visible_reads;
    uint8_t src, slot, delay, lb_state;
    uint32_t lb_seq;
    uint8_t map[2][6], small[2], large[2];
    uint8_t jog_steer[2], jog_cmd[2];
    uint8_t lock[2], analog_dev[2];
};

// Writes 4 + 1 + 2 + 1 + 1 + 128 + 4 + 1 + 1 = 143 bytes. read_ctx has to take the fields in the
// same order.
void write_ctx(Writer &w, const McContext &c) {
    w.u32(c.state);
    w.u8(c.cmd);
    w.u16(c.sector);
    w.u8(c.sector_msb);
    w.u8(c.sector_lsb);
    w.bytes(c.data, 128);
    w.u32(c.data_idx);
    w.u8(c.checksum);
    w.u8(c.flag);
}

void read_ctx(Reader &r, McContext &c) {
    c.state = r.u32();
    c.cmd = r.u8();
    c.sector = r.u16();
    c.sector_msb = r.u8();
    c.sector_lsb = r.u8();
    r.bytes(c.data, 128);
    c.data_idx = r.u32();
    c.checksum = r.u8();
    c.flag = r.u8();
}

}  // namespace

uint32_t sio_snapshot_bytes() { return SIO_SNAP_BYTES; }

// Offsets just past each part: 10 bytes of registers, 28 of pads, 437 of cards including
// active_device, and 58 of exchange timing. The last 32 hold the note on the last byte, rumble,
// JogCon state and mode lock.
void sio_snapshot_section_ends(SioSnapshotSectionEnds *out) {
    if (!out) return;
    out->registers = 10;
    out->pads = 38;
    out->cards = 475;
    out->exchange = 533;
    out->total = SIO_SNAP_BYTES;
}

// The order of these calls is the format, and sio_snapshot_read has to mirror it.
// pad_active_logical is not stored; loading derives it from selected_slot.
int sio_snapshot_write(uint8_t *buffer) {
    if (!buffer) return 0;
    Writer w{buffer};
    w.u8(sio_tx_data);
    w.u8(sio_rx_data);
    w.u16(sio_stat);
    w.u16(sio_mode);
    w.u16(sio_ctrl);
    w.u16(sio_baud);
    w.u8(pad_analog[0]);
    w.u8(pad_analog[1]);
    w.u8(pad_connected);
    w.u32(pad_state);
    w.u32(selected_slot);
    w.bytes(pad_response, 8);
    w.u8(pad_response_len);
    w.u8(pad_response_idx);
    w.u8(pad_current_cmd);
    w.u8(pad_in_config[0]);
    w.u8(pad_in_config[1]);
    // Sign-extended to 16 bits, so no request (-1) is stored as 0xFFFF; the loader uses the low
    // byte and gets -1 back.
    w.u16(static_cast<uint16_t>(static_cast<int16_t>(pad_type_req[0])));
    w.u16(static_cast<uint16_t>(static_cast<int16_t>(pad_type_req[1])));
    // Not done through write_ctx, because mc_slot sits between the state and the command here.
    w.u32(mc_state);
    w.u32(mc_slot);
    w.u8(mc_cmd);
    w.u16(mc_sector);
    w.u8(mc_sector_msb);
    w.u8(mc_sector_lsb);
    w.bytes(mc_data, 128);
    w.u32(mc_data_idx);
    w.u8(mc_checksum);
    w.u8(mc_flag);
    write_ctx(w, mc_slots[0]);
    write_ctx(w, mc_slots[1]);
    w.u32(active_device);
    w.u32(static_cast<uint32_t>(g_sio_timing_active));
    w.u32(static_cast<uint32_t>(sio_shift_active));
    w.u8(sio_shift_byte);
    w.u32(static_cast<uint32_t>(sio_shift_remaining));
    w.u32(static_cast<uint32_t>(sio_tx_buffered));
    w.u8(sio_tx_buffer);
    w.u32(static_cast<uint32_t>(sio_shift_ack_irq_en));
    w.u32(static_cast<uint32_t>(sio_tx_buffer_ack_irq_en));
    w.u32(static_cast<uint32_t>(sio_pending_ack));
    w.u32(static_cast<uint32_t>(sio_ack_remaining));
    w.u32(static_cast<uint32_t>(sio_pending_ack_irq_en));
    w.u32(sio_bus_owner);
    w.u32(sio_bus_byte_index);
    w.u32(static_cast<uint32_t>(sio_irq_pending));
    w.u32(static_cast<uint32_t>(sio_irq_countdown));
    w.u32(static_cast<uint32_t>(sio_ack_visible_reads));
    w.u8(sio_irq_pending_source);
    w.u8(sio_irq_pending_slot);
    w.u8(sio_irq_pending_delay);
    w.u8(sio_irq_pending_mc_state);
    w.u32(sio_irq_pending_byte_seq);
    w.bytes(pad_rumble_map[0], 6);
    w.bytes(pad_rumble_map[1], 6);
    w.u8(pad_rumble_small[0]);
    w.u8(pad_rumble_small[1]);
    w.u8(pad_rumble_large[0]);
    w.u8(pad_rumble_large[1]);
    w.u8(static_cast<uint8_t>(pad_jogcon_last_steering[0]));
    w.u8(static_cast<uint8_t>(pad_jogcon_last_steering[1]));
    w.u8(pad_jogcon_motor_command[0]);
    w.u8(pad_jogcon_motor_command[1]);
    w.u8(analog_mode_locked[0]);
    w.u8(analog_mode_locked[1]);
    w.u8(pad_analog_device[0]);
    w.u8(pad_analog_device[1]);
    return 1;
}

// Looks only at the length, which also names the version; sio_snapshot_read checks the contents.
int sio_snapshot_validate(const uint8_t *data, uint32_t length) {
    return (data && (length == SIO_SNAP_BYTES || length == SIO_SNAP_V561 || length == SIO_SNAP_V557 ||
                     length == SIO_SNAP_V541))
               ? 1
               : 0;
}

// 128 is allowed: it is the index after the last data byte.
static bool ctx_in_bounds(const McContext &c) { return c.data_idx <= 128; }

int sio_snapshot_read(const uint8_t *data, uint32_t length) {
    if (!sio_snapshot_validate(data, length)) return 0;
    static SioSnap s;  // 600-odd bytes: kept off the stack of nested guest calls
    // The static buffer still holds the section loaded before, and a shorter, older one does not
    // fill the last fields.
    std::memset(&s, 0, sizeof(s));
    Reader r{data, length, 0};
    s.tx = r.u8();
    s.rx = r.u8();
    s.stat = r.u16();
    s.mode = r.u16();
    s.ctrl = r.u16();
    s.baud = r.u16();
    s.kind[0] = r.u8();
    s.kind[1] = r.u8();
    s.connected = r.u8();
    s.pad_state = r.u32();
    s.selected = r.u32();
    r.bytes(s.resp, 8);
    s.resp_len = r.u8();
    s.resp_idx = r.u8();
    s.cmd = r.u8();
    s.in_config[0] = r.u8();
    s.in_config[1] = r.u8();
    s.req[0] = r.u16();
    s.req[1] = r.u16();
    s.live.state = r.u32();
    s.mc_slot = r.u32();
    s.live.cmd = r.u8();
    s.live.sector = r.u16();
    s.live.sector_msb = r.u8();
    s.live.sector_lsb = r.u8();
    r.bytes(s.live.data, 128);
    s.live.data_idx = r.u32();
    s.live.checksum = r.u8();
    s.live.flag = r.u8();
    read_ctx(r, s.ctx[0]);
    read_ctx(r, s.ctx[1]);
    s.active_device = r.u32();
    s.timing = r.u32();
    s.shift_active = r.u32();
    s.shift_byte = r.u8();
    s.shift_remaining = r.u32();
    s.tx_buffered = r.u32();
    s.tx_buffer = r.u8();
    s.shift_irq_en = r.u32();
    s.buffer_irq_en = r.u32();
    s.pending_ack = r.u32();
    s.ack_remaining = r.u32();
    s.pending_irq_en = r.u32();
    s.bus_owner = r.u32();
    s.bus_index = r.u32();
    s.irq_pending = r.u32();
    s.irq_countdown = r.u32();
    s.visible_reads = r.u32();
    s.src = r.u8();
    s.slot = r.u8();
    s.delay = r.u8();
    s.lb_state = r.u8();
    s.lb_seq = r.u32();
    // Older sections end before these fields, which then stay 0 and are replaced by defaults
    // further down.
    if (length >= SIO_SNAP_V557) {
        r.bytes(s.map[0], 6);
        r.bytes(s.map[1], 6);
        s.small[0] = r.u8();
        s.small[1] = r.u8();
        s.large[0] = r.u8();
        s.large[1] = r.u8();
    }
    if (length >= SIO_SNAP_V561) {
        s.jog_steer[0] = r.u8();
        s.jog_steer[1] = r.u8();
        s.jog_cmd[0] = r.u8();
        s.jog_cmd[1] = r.u8();
    }
    if (length >= SIO_SNAP_BYTES) {
        s.lock[0] = r.u8();
        s.lock[1] = r.u8();
        s.analog_dev[0] = r.u8();
        s.analog_dev[1] = r.u8();
    }
    // The section has to be used up exactly, so a mismatch between its size and the field list is
    // refused.
    if (!r.ok || r.pos != length) return 0;

    // Limits: values that index arrays or select a port must be in range;
    // a section that breaks one is refused with nothing applied.
    const int8_t req0 = static_cast<int8_t>(s.req[0] & 0xFF), req1 = static_cast<int8_t>(s.req[1] & 0xFF);
    if (s.kind[0] > 3 || s.kind[1] > 3 || req0 < -1 || req0 > 3 || req1 < -1 || req1 > 3) return 0;
    if (s.mc_slot > 1 || !ctx_in_bounds(s.live) || !ctx_in_bounds(s.ctx[0]) || !ctx_in_bounds(s.ctx[1])) return 0;
    if (s.active_device > DEV_CARD) return 0;

    sio_tx_data = s.tx;
    sio_rx_data = s.rx;
    sio_stat = s.stat;
    sio_mode = s.mode;
    sio_ctrl = s.ctrl;
    sio_baud = s.baud;
    pad_analog[0] = s.kind[0];
    pad_analog[1] = s.kind[1];
    // There are two pads, so the other bits are dropped.
    pad_connected = s.connected & 3u;
    pad_state = s.pad_state;
    selected_slot = s.selected;
    std::memcpy(pad_response, s.resp, 8);
    pad_response_len = s.resp_len;
    pad_response_idx = s.resp_idx;
    pad_current_cmd = s.cmd;
    pad_in_config[0] = s.in_config[0];
    pad_in_config[1] = s.in_config[1];
    pad_type_req[0] = req0;
    pad_type_req[1] = req1;
    // A pad exchange in progress is taken to be on the selected port; a number above 1 gives no
    // port at all.
    pad_active_logical = s.selected <= 1 ? static_cast<int32_t>(s.selected) : -1;
    // An answer longer than pad_response cannot be continued, so the pad exchange is dropped while
    // the rest of the section still loads.
    if (pad_response_len > 8) {
        pad_state = 0;
        pad_response_len = 0;
        pad_response_idx = 0;
        pad_current_cmd = 0;
    }
    mc_state = s.live.state;
    mc_slot = s.mc_slot;
    mc_cmd = s.live.cmd;
    mc_sector = s.live.sector;
    mc_sector_msb = s.live.sector_msb;
    mc_sector_lsb = s.live.sector_lsb;
    std::memcpy(mc_data, s.live.data, 128);
    mc_data_idx = s.live.data_idx;
    mc_checksum = s.live.checksum;
    mc_flag = s.live.flag;
    mc_slots[0] = s.ctx[0];
    mc_slots[1] = s.ctx[1];
    active_device = s.active_device;
    g_sio_timing_active = static_cast<int32_t>(s.timing);
    sio_shift_active = static_cast<int32_t>(s.shift_active);
    sio_shift_byte = s.shift_byte;
    sio_shift_remaining = static_cast<int32_t>(s.shift_remaining);
    sio_tx_buffered = static_cast<int32_t>(s.tx_buffered);
    sio_tx_buffer = s.tx_buffer;
    sio_shift_ack_irq_en = static_cast<int32_t>(s.shift_irq_en);
    sio_tx_buffer_ack_irq_en = static_cast<int32_t>(s.buffer_irq_en);
    sio_pending_ack = static_cast<int32_t>(s.pending_ack);
    sio_ack_remaining = static_cast<int32_t>(s.ack_remaining);
    sio_pending_ack_irq_en = static_cast<int32_t>(s.pending_irq_en);
    sio_bus_owner = s.bus_owner;
    sio_bus_byte_index = s.bus_index;
    sio_irq_pending = static_cast<int32_t>(s.irq_pending);
    sio_irq_countdown = static_cast<int32_t>(s.irq_countdown);
    sio_ack_visible_reads = static_cast<int32_t>(s.visible_reads);
    sio_irq_pending_source = s.src;
    sio_irq_pending_slot = s.slot;
    sio_irq_pending_delay = s.delay;
    sio_irq_pending_mc_state = s.lb_state;
    sio_irq_pending_byte_seq = s.lb_seq;
    // The byte count goes on from the stored number, which keeps the trace and
    // sio_irq_pending_byte_seq in step.
    sio_trace_seq = s.lb_seq;
    // The transaction log is not part of a snapshot, so a record left open from before the load is
    // given up.
    sio_txn_open = 0;

    for (int p = 0; p < 2; ++p) {
        if (length == SIO_SNAP_V541) {
            // The 541-byte form has no maps. This one sends the first poll parameter to the small
            // motor and the second to the large, so rumble works without a new 0x4D from the
            // guest.
            static const uint8_t legacy_map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
            std::memcpy(pad_rumble_map[p], legacy_map, 6);
            pad_rumble_small[p] = pad_rumble_large[p] = 0;
        } else {
            std::memcpy(pad_rumble_map[p], s.map[p], 6);
            pad_rumble_small[p] = s.small[p];
            pad_rumble_large[p] = s.large[p];
        }
        if (length >= SIO_SNAP_V561) {
            pad_jogcon_last_steering[p] = static_cast<int8_t>(s.jog_steer[p]);
            pad_jogcon_motor_command[p] = s.jog_cmd[p];
        } else {
            pad_clear_jogcon(p);
        }
        if (length == SIO_SNAP_BYTES) {
            analog_mode_locked[p] = s.lock[p] ? 1 : 0;
            // The stored byte is not range-checked, so a value other than JOGCON becomes ANALOG.
            pad_analog_device[p] = s.analog_dev[p] == PAD_KIND_JOGCON ? PAD_KIND_JOGCON : PAD_KIND_ANALOG;
        } else {
            analog_mode_locked[p] = 0;
            // Older sections lack the field, so it is taken from the pad's present kind.
            pad_analog_device[p] = pad_analog[p] == PAD_KIND_JOGCON ? PAD_KIND_JOGCON : PAD_KIND_ANALOG;
        }
    }
    publish_card_activity();
    // sio_cycles_to_irq gives 0xFFFFFFFF when no event is due. The mask turns that into
    // 0x7FFFFFFF; as an int32_t it would be -1, and schedule_within would put the deadline in the
    // past.
    if (g_sio_timing_active || sio_irq_pending) schedule_within(static_cast<int32_t>(sio_cycles_to_irq(0xFFFFFFFFu) & 0x7FFFFFFF));
    return 1;
}
