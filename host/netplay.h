// The netplay interface. This build has no netplay engine: the entry points
// answer as an offline build does. What works without the engine lives
// here: the configuration record with its defaults and environment, pad
// normalisation and its application to the serial port, the Start-button
// trace switches, and the texts for ended matches and failed starts.
// Everything runs on the main (emulation) thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The netplay configuration: defaults, then the environment, then the
// command line, then the launcher's choices.
struct PsxNetplayConfig {
    int32_t enabled;            // 0/1
    int32_t local_slot;
    int32_t launcher_flag_b;    // filled by the launcher hand-over
    int32_t launcher_value_b;
    int32_t host_spectates;     // 0/1
    int32_t seat_map_set;       // filled by the launcher hand-over
    int32_t seat_map[9];        // -1 = none
    int32_t slot_count;         // default 2
    int32_t seat_count;         // from the launcher
    int32_t player_mask;        // from the launcher
    int32_t input_player;       // default -1 (none)
    int32_t input_delay;        // frames, default 2
    int32_t prediction_frames;  // default 4
    int32_t launcher_flag_a;
    int32_t lobby_join;         // from the launcher
    int32_t lobby_join_flag;
    int32_t force_relay;        // 0/1
    int32_t transport;          // 0 automatic, 1 ICE, 2 LAN
    int32_t mode;               // 0 delay-based, 1 rollback
    int32_t guest_memcard;      // 0/1
    char content_fp[65];        // content fingerprint, filled by main
    uint32_t session_id;        // default 1
    char bind[64];              // "host:port", default "0.0.0.0:7777"
    char peer[64];              // "host:port", default empty
};

// Zero-fills cfg and sets the defaults. Null is ignored.
void psx_netplay_config_defaults(PsxNetplayConfig *cfg);

// Applies PSX_NETPLAY and the PSX_NET_* variables. Null is ignored.
void psx_netplay_apply_env(PsxNetplayConfig *cfg);


// A pad sample as exchanged between the frontend, netplay and the serial
// port.
struct PsxNetPad {
    uint16_t buttons;  // PS1 pad word, active low (bit 3 = Start)
    uint8_t axis[4];   // 0..255, 0x80 centre; analog: LX, LY, RX, RY; NeGcon: twist, I, II, L
    uint8_t type;      // 0 digital, 1 analog, 2 JogCon-class analog, 3 NeGcon
    uint8_t valid;
};

// Hands the serial port's session pads back to local control.
void psx_netplay_release_pads();

// Marks the sample valid, clamps an unknown type to digital and centres
// axes within 23 of the centre (all four for a digital pad; the twist only
// for a NeGcon). Null is ignored.
void psx_netplay_normalize_pad(PsxNetPad *pad);

// Writes a sample to serial-port pad 0 or 1 (others and null ignored).
void psx_pad_apply_to_sio(unsigned port, const PsxNetPad *pad);

// Folds a guest cycle scale into a session's content fingerprint (at least
// 65 bytes), so that peers running at different scales never match: a
// fingerprint that is not 64 characters long becomes a fixed placeholder
// first; then each of its last 8 hex digits is XORed with the digit at the
// same place of the scale's 8-digit tagged hex text. Lower-case result.
void netplay_fingerprint_fold_cycle_scale(char *fp, uint32_t scale);

// The input player of a session whose configured one is neither 0 nor 1,
// from which players have an input source: 0 when player 1 has one; else,
// when player 2 has one, the local slot when that is 0 or 1 and its player
// has a source, otherwise 1; 0 when neither has.
int netplay_input_player_for_sources(bool player1_source, bool player2_source, int local_slot);

// The message for an ended match's reason id, or null for an unknown id.
const char *netplay_exit_reason_text(const char *id);

// True once a boot mismatch first seen at since_ms (0 = none) has lasted
// hold_ms by now_ms (32-bit wrapping milliseconds).
int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms);

// The message for a failed netplay start, cut to out_size - 1 characters.
// Without the engine (engine_present 0) it is always the no-netplay
// sentence.
void netplay_start_failure_text(int code, int engine_present, const char *bind, const char *peer, int kind,
                                int sys_error, const char *sys_message, char *out, size_t out_size);

// Start-button trace switches: each reads its variable once and is on only
// when the value is exactly "1" (turning on prints one line on stderr).
// Test seam: the trace switches are read from the environment again (once
// per process otherwise) and their counts start over.
void psx_start_traces_reset_for_tests();
int psx_start_bisect_enabled();                      // PSX_START_BISECT
int psx_start_bisect_no_gc_update_in_admit();        // PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT
int psx_start_bisect_no_tiphold_capture();           // PSX_START_BISECT_NO_TIPHOLD_CAPTURE
int psx_start_bisect_no_catchup();                   // PSX_START_BISECT_NO_CATCHUP
int psx_start_bisect_no_replay_produce();            // PSX_START_BISECT_NO_REPLAY_PRODUCE
int psx_start_bisect_spin_log();                     // PSX_START_BISECT_SPIN
int psx_start_consumer_enabled();                    // PSX_START_CONSUMER

// One Start-sample line while the bisect switch is on (sdl, cap, deb, sio
// negative = not available).
void psx_start_bisect_log(const char *path, int sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
// 0 while the consumer switch is off; else the next frame number (from 1).
uint32_t psx_start_consumer_offline_frame();
// One line per Start edge the game sees on a pad slot (0..2) while the
// consumer switch is on.
void psx_start_consumer_note(unsigned slot, int sim, unsigned buttons);

// ---- Entry points of the engine; without it they answer as offline ----------------

struct CPUState;

int psx_netplay_start(const PsxNetplayConfig *cfg);  // -1: refused
void psx_netplay_shutdown();
void psx_netplay_cold_reset();
int psx_netplay_active();
int psx_netplay_is_running();
int psx_netplay_is_host();
int psx_netplay_is_spectator();
int psx_netplay_host_spectates();
int psx_netplay_ice_failed();
int psx_netplay_peer_seats();
int psx_netplay_seat_count();
int psx_netplay_input_player();
int psx_netplay_local_slot();  // -1: none
int psx_netplay_local_port();  // -1: none
int psx_netplay_input_delay();
const char *psx_netplay_transport_name();
uint32_t psx_netplay_sim_tick();
int psx_netplay_sim_pad(unsigned slot, PsxNetPad *out);
int psx_netplay_content_note(const char *text);
int psx_netplay_local_view();
int psx_netplay_local_view_shed();
void psx_netplay_present_local_view();
void psx_netplay_local_view_clear();
int psx_netplay_ice_stash_from_lobby();
int psx_netplay_ice_stash_held();
void psx_netplay_ice_stash_discard();
int psx_netplay_cd_bisect_active();
void psx_netplay_cd_bisect_arm(int on);
int psx_netplay_needs_local_sample();
int psx_netplay_input_desync(uint32_t *tick, uint16_t *local, uint16_t *remote);
int psx_netplay_peer_disconnected();
void psx_netplay_touch_peer_liveness();
int psx_netplay_running_liveness_timeout_ms();
int psx_netplay_request_save();
int psx_netplay_request_load();
int psx_netplay_in_load_barrier();
int psx_netplay_consume_load_apply_failed();
int psx_netplay_remote_lead();
int psx_netplay_catchup_budget();
void psx_netplay_catchup_consume_frame();
uint32_t psx_netplay_resolved_through();
uint32_t psx_netplay_hash_confirm_through();
int psx_netplay_rollback_mode();
int psx_netplay_is_resimulating();
int psx_netplay_poll_admit();  // 1: the next frame may run
void psx_netplay_diag_tick();
void psx_netplay_stage_local(unsigned slot, const PsxNetPad *pad);
void psx_netplay_pad_trace_dev(unsigned slot, const PsxNetPad *pad);
void psx_netplay_on_rb_snap_loaded();
void psx_netplay_hc_fork_recovery_restart();
void psx_netplay_hc_fork_recovery_clear();
void psx_netplay_bind_guest_saves();
void psx_netplay_pump();
void psx_netplay_finish_frame();
void psx_netplay_wait_recv(int timeout_ms);
void psx_netplay_bind_cpu(CPUState *cpu);
void psx_netplay_poll_snap(CPUState *ctx, uint32_t pc);
int psx_netplay_live_pad_buttons(uint16_t *out);
int psx_netplay_diag_snapshot(char *buf, size_t n, int *a, int *b);
void psx_netplay_link_diag(char *buf, size_t n);
void psx_netplay_admit_wait_info(char *buf, size_t n, int *a, int *b);
