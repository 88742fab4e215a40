// Serial port SIO0 (pads and memory cards), ports 0x1F801040..0x1F80105F.
//
// One byte exchange (shift) takes 1,088 cycles; a device that acknowledges
// pulls /ACK 170 cycles after the shift, which raises IRQ 7 when enabled.
// Behind each of the two ports sit a controller (digital, analog, JogCon or
// NeGcon) and a memory card.
#pragma once

#include <cstdint>

// ---- Port ---------------------------------------------------------------------
extern int32_t g_sio_timing_active;  // a shift, buffered byte or acknowledge is running

void sio_init();
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
void sio_advance(uint32_t cycles);
void sio_tick(uint32_t cycles);
void sio_tick_quantum();
uint32_t sio_cycles_to_irq(uint32_t mask);
// Forgets the cached PSX_SIO_PAD_SYNC_RX switch so that it is read again
// (tests).
void sio_reset_env_cache();
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
uint32_t sio_get_seq();
int sio_card_protocol_active();
int sio_hold_present_for_card();
uint32_t sio_peek_stat();
uint32_t sio_peek_ctrl();
uint32_t sio_peek_rx_data();
void sio_get_freeze_diag(int32_t *pending, int32_t *countdown, uint32_t *stat, uint32_t *ctrl, int32_t *card_active);
void sio_get_pace_state(uint64_t record[16]);
void sio_get_burst_stats(uint64_t *record, uint32_t words);

// Counters for the debug server.
uint64_t sio_get_tx_writes();
uint64_t sio_get_tx_gated();
uint32_t sio_get_last_ctrl_on_tx();
uint64_t sio_get_advance_called();
uint64_t sio_get_advance_with_work();
uint32_t sio_get_mc_probe_count();
uint32_t sio_get_mc_ack_count();
uint32_t sio_get_mc_cmd_count();
uint32_t sio_get_mc_read_count();
uint32_t sio_get_mc_read_done();
uint32_t sio_get_mc_last_caller();
uint32_t sio_get_mc_abort_count();
uint32_t sio_get_mc_abort_state();
uint32_t sio_get_mc_abort_ctrl();
uint32_t sio_get_mc_max_state();

// Byte trace: one record per byte the router handled.
struct SioTraceRecord {
    uint32_t seq;
    uint8_t tx, rx;
    uint8_t mc_state_before, mc_state_after;
    uint8_t device_before, device_after;
    uint16_t ctrl;
    uint32_t func;
    uint8_t aborted;
    uint8_t in_exception;
    uint8_t guest_byte_7514;
    uint8_t parked_state[2];
    uint8_t pad_;
    int32_t countdown;
    uint32_t sr;
};
// Interrupt trace: one record per IRQ 7 the port raised.
struct SioIrqRecord {
    uint32_t seq;
    uint32_t byte_seq;
    uint32_t istat_before, istat_after;
    uint32_t func;
    uint16_t ctrl;
    uint8_t mc_state, device;
    uint8_t guest_byte_7514;
    uint8_t source, slot, delay;
};
constexpr uint32_t SIO_TRACE_RECORDS = 1u << 20;
constexpr uint32_t SIO_IRQ_RECORDS = 1u << 20;
// Returns the record at index (modulo the ring) in *out and the total count
// of records written; 0 when nothing was recorded yet.
uint32_t sio_get_trace(uint32_t index, SioTraceRecord *out);
uint32_t sio_get_irq_ring(uint32_t index, SioIrqRecord *out);

// Memory-card transaction log.
struct SioCardTxn {
    uint32_t txn_seq;
    uint32_t start_byte_seq, end_byte_seq;
    uint32_t start_func, end_func;
    uint8_t slot, cmd;
    uint16_t sector;  // 0xFFFF until the sector is known
    uint16_t acks;
    uint8_t terminal_state;
    uint8_t end_reason;  // SioTxnEnd
    uint16_t bytes;
    uint8_t tx[256];
    uint8_t rx[256];
};
enum SioTxnEnd : uint8_t {
    SIO_TXN_OPEN = 0,
    SIO_TXN_SUCCESS,
    SIO_TXN_ABORT_RESELECT,
    SIO_TXN_ABORT_RESET,
    SIO_TXN_ABORT_SLOT,
    SIO_TXN_ABORT_BAD_CMD,
    SIO_TXN_ABORT_OTHER,
};
constexpr uint32_t SIO_TXN_RECORDS = 65536u;
const char *sio_txn_end_reason_name(uint8_t reason);
// Copies up to max closed records, newest last; returns the count copied.
uint32_t sio_get_card_txns(SioCardTxn *out, uint32_t max);
// The open record, when one is open (1), else 0.
int sio_get_card_txn_live(SioCardTxn *out);

// Card handoff ring (armed by the first 0x81 written with select on).
struct SioCardHandoff {
    uint8_t kind, byte;
    uint16_t imask;
    uint32_t store_pc, func;
    uint16_t ctrl, stat;
    uint32_t mc_state;
    uint64_t cycle;
};
const SioCardHandoff *sio_get_card_handoff(uint32_t *index, uint32_t *count);
uint32_t sio_card_handoff_cap();
int sio_card_handoff_armed();

// Acknowledge audit of the synchronous pad mode (no device, pad, card).
struct SioArmAudit {
    uint32_t bytes, armed, unacked, acked_irq_off;
    uint32_t last_ctrl, stat_before, stat_after;
    int32_t countdown;
};
void sio_get_card_arm_audit(SioArmAudit out[3]);
int32_t sio_get_card_arm_countdown_after();
void sio_card_arm_audit_record(int which, uint32_t ctrl, uint32_t stat_before, uint32_t stat_after, int acked);

// ---- Controllers (host side) -------------------------------------------------------
constexpr uint8_t PAD_KIND_DIGITAL = 0, PAD_KIND_ANALOG = 1, PAD_KIND_JOGCON = 2, PAD_KIND_NEGCON = 3;

void sio_set_pad_connected(int pad, int connected);
void sio_connect_pad(int pad);
void sio_set_pad_config_capable(int pad, int capable);
void sio_set_pad_state_slot(int pad, uint16_t buttons);
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_sticks(int pad, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_negcon(int pad, uint8_t i, uint8_t ii, uint8_t l);
void sio_set_pad_analog(int pad, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_type(int pad, int kind, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int pad, int kind);
void sio_set_legacy_cfg(int on);
void sio_netplay_canonicalize_session_pads();
int sio_get_pad_connected(int pad);
int sio_get_pad_analog(int pad);
int sio_get_pad_mode_locked(int pad);
int sio_get_pad_in_config(int pad);
uint16_t sio_get_pad_buttons();
int sio_get_pad_buttons_slot(int pad);
void sio_get_pad_sticks(int pad, uint8_t out[4]);
void sio_get_pad_negcon(int pad, uint8_t out[3]);
int sio_get_pad_rumble(int pad, uint8_t *small, uint8_t *large);
int sio_get_legacy_cfg();
void sio_set_multitap(int value);
void sio_set_multitap_port(int value);
int sio_get_multitap();
int sio_get_multitap_port();
int sio_pad_on_multitap();
void sio_set_multitap_analog(int flag);
int sio_get_multitap_analog();

// ---- Snapshot -----------------------------------------------------------------
struct SioSnapshotSectionEnds {
    uint32_t registers, pads, cards, exchange, total;
};
uint32_t sio_snapshot_bytes();
int sio_snapshot_write(uint8_t *buffer);
int sio_snapshot_validate(const uint8_t *data, uint32_t length);
int sio_snapshot_read(const uint8_t *data, uint32_t length);
void sio_snapshot_section_ends(SioSnapshotSectionEnds *out);
