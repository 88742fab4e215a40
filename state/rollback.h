// The rollback engine and the netplay tick scheduler as the rest of the
// program asks them. This system has no netplay engine: every query answers
// that no rollback session exists, and every command does nothing.
#pragma once

#include <cstdint>

struct CPUState;

int psx_netplay_rb_tip_holding();
void psx_netplay_rb_flush_resume();
// When the peers' boot digests first disagreed (host milliseconds), 0 when they agree.
uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms();
int psx_netplay_rb_media_kf_busy();
int psx_netplay_rb_fmv_media_active();
int psx_netplay_rb_active();
int psx_netplay_rb_is_resimulating();
uint32_t psx_netplay_rb_episode_target();
uint32_t psx_netplay_rb_confirmed_remaining();
uint32_t psx_netplay_rb_take_replay_ticks();
// A recovery pc for a guest that reached pc 0 (0: none offered).
int psx_netplay_rb_recover_null_pc(CPUState *ctx, uint32_t *pc);
// The last safe block pc, an extra resume-pc candidate (0: none).
uint32_t psx_netplay_rb_sticky_bb_pc();
// Copies the CPU record for a present digest with its pc cleared.
void psx_netplay_rb_cpu_for_present_digest(CPUState *dst, const CPUState *src);

// Session control and bookkeeping (no effect).
void psx_netplay_rb_bind();
void psx_netplay_rb_start();
void psx_netplay_rb_shutdown();
void psx_netplay_rb_cold_reset();
void psx_netplay_rb_poll();
void psx_netplay_rb_request_snap();
void psx_netplay_rb_clear_fmv_desync_hold();
void psx_netplay_rb_request_post_fmv_heal_kf();
void psx_netplay_rb_poll_replay_stall();
void psx_netplay_rb_pump();
void psx_netplay_rb_boot_dig0_note_local(uint32_t digest);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest);
void psx_netplay_rb_tip_hold_block_quiet();
void psx_netplay_rb_finish_frame();
void psx_netplay_rb_ownership_step();

// Queries that nothing asks yet (each 0).
int psx_netplay_rb_top_level_resume_active();
int psx_netplay_rb_begin_rewind();
int psx_netplay_rb_tip_extend();
int psx_netplay_rb_rewind_suppressed();
int psx_netplay_rb_fmv_defer_rewind();
int psx_netplay_rb_lockstep_no_invent();
int psx_netplay_rb_fmv_settle_active();
int psx_netplay_rb_fmv_desync_hold();
int psx_netplay_rb_post_fmv_heal_eligible();
int psx_netplay_rb_fmv_episode_unsafe();
int psx_netplay_rb_media_kf_probe_match();
int psx_netplay_rb_media_kf_on_ready();
int psx_netplay_rb_take_promote_sweep();
int psx_netplay_rb_fmv_unlock_grace_active();
int psx_netplay_rb_boot_dig0_gate();
int psx_netplay_rb_tip_hold_invent_slack();
int psx_netplay_rb_tip_hold_rereplay_pending();
uint32_t psx_netplay_rb_tip_hold_rereplay_from();
int psx_netplay_rb_tip_runway();
int psx_netplay_rb_ignore_peer_frame_commit();
int psx_netplay_rb_abort_resim_core_mismatch();
int psx_netplay_rb_load_pending();
int psx_netplay_rb_baseline_fork_cap();
int psx_netplay_rb_try_admit();
uint32_t psx_netplay_rb_confirmed_frontier();
uint32_t psx_netplay_rb_episode_count();
uint64_t psx_netplay_rb_replay_ticks_total();
int psx_netplay_rb_phase();
uint32_t psx_netplay_rb_snap_count();
uint32_t psx_netplay_rb_rtt_estimate_ms();

// The netplay tick scheduler.
void np_sched_bind();
void np_sched_reset_session();
void np_sched_sync_delay_from_session();
void np_sched_note_remote_hit();
void np_sched_post_admit();
void np_sched_set_admit_stall();
void np_sched_clear_admit_stall();
void np_sched_note_mispredict();
void np_sched_note_episode_boundary();
void psx_netplay_timesync_on_episode_boundary();
void np_sched_arm_absurd_invent_catchup();
int np_sched_pre_admit();
int np_sched_real_delay_enabled();
uint32_t np_sched_wire_for_sim(uint32_t tick);
// Answers 1 and, when `out_tag` is given, points it at the text "stub".
int np_sched_on_remote_miss(uint32_t tick, uint32_t frame, int player, int reason, int flags, const char **out_tag);
const char *np_sched_admit_stall_tag();
