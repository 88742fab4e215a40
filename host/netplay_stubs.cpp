// The netplay engine's entry points in a build without the engine: no
// session is ever active, nothing is re-simulated, admission never waits,
// requests are refused (-1) and texts are fixed.
#include <cstdio>
#include <cstring>

#include "host/netplay.h"

namespace {

// "off" into buf, cut to n - 1 characters and terminated.
void write_off(char *buf, size_t n)
{
    // The three diagnostic calls below pass their buffer on unchecked and rely on this test for a
    // null or zero-sized one.
    if (buf && n > 0)
        std::snprintf(buf, n, "%s", "off");
}

} // namespace

// The configuration is never read, so any pointer gives the same refusal.
int psx_netplay_start(const PsxNetplayConfig *) { return -1; }
void psx_netplay_shutdown() {}
void psx_netplay_cold_reset() {}
int psx_netplay_active() { return 0; }
int psx_netplay_is_running() { return 0; }
int psx_netplay_is_host() { return 0; }
int psx_netplay_is_spectator() { return 0; }
int psx_netplay_host_spectates() { return 0; }
int psx_netplay_ice_failed() { return 0; }
int psx_netplay_peer_seats() { return 0; }
int psx_netplay_seat_count() { return 0; }
int psx_netplay_input_player() { return 0; }
// Slot 0 is a real slot, the host's, so "no slot" has to be -1 rather than 0.
int psx_netplay_local_slot() { return -1; }
int psx_netplay_local_port() { return -1; }
int psx_netplay_input_delay() { return 2; }
const char *psx_netplay_transport_name() { return "none"; }
uint32_t psx_netplay_sim_tick() { return 0; }
// The pad is left unwritten, so a caller must look at the result of 0 before it reads the pad.
int psx_netplay_sim_pad(unsigned, PsxNetPad *) { return 0; }
int psx_netplay_content_note(const char *) { return 0; }
int psx_netplay_local_view() { return 0; }
int psx_netplay_local_view_shed() { return 0; }
void psx_netplay_present_local_view() {}
void psx_netplay_local_view_clear() {}
int psx_netplay_ice_stash_from_lobby() { return 0; }
int psx_netplay_ice_stash_held() { return 0; }
void psx_netplay_ice_stash_discard() {}
int psx_netplay_cd_bisect_active() { return 0; }
void psx_netplay_cd_bisect_arm(int) {}
int psx_netplay_needs_local_sample() { return 0; }
// As with the pad above, none of the three outputs is written.
int psx_netplay_input_desync(uint32_t *, uint16_t *, uint16_t *) { return 0; }
int psx_netplay_peer_disconnected() { return 0; }
void psx_netplay_touch_peer_liveness() {}
int psx_netplay_running_liveness_timeout_ms() { return 1500; }
int psx_netplay_request_save() { return 0; }
int psx_netplay_request_load() { return 0; }
int psx_netplay_in_load_barrier() { return 0; }
int psx_netplay_consume_load_apply_failed() { return 0; }
int psx_netplay_remote_lead() { return 0; }
int psx_netplay_catchup_budget() { return 0; }
void psx_netplay_catchup_consume_frame() {}
uint32_t psx_netplay_resolved_through() { return 0; }
uint32_t psx_netplay_hash_confirm_through() { return 0; }
int psx_netplay_rollback_mode() { return 0; }
int psx_netplay_is_resimulating() { return 0; }
// This must be non-zero: a caller that holds its frame until admission would never get past a 0.
int psx_netplay_poll_admit() { return 1; }
void psx_netplay_diag_tick() {}
void psx_netplay_stage_local(unsigned, const PsxNetPad *) {}
void psx_netplay_pad_trace_dev(unsigned, const PsxNetPad *) {}
void psx_netplay_on_rb_snap_loaded() {}
void psx_netplay_hc_fork_recovery_restart() {}
void psx_netplay_hc_fork_recovery_clear() {}
void psx_netplay_bind_guest_saves() {}
void psx_netplay_pump() {}
void psx_netplay_finish_frame() {}
// Returns at once without sleeping, so a loop around it gets no pause from this call.
void psx_netplay_wait_recv(int) {}
void psx_netplay_bind_cpu(CPUState *) {}
void psx_netplay_poll_snap(CPUState *, uint32_t) {}

int psx_netplay_live_pad_buttons(uint16_t *out)
{
    // PlayStation pad bits are active low, so all ones means that no button is held. Unlike
    // psx_netplay_sim_pad, this call does fill its output although it returns 0.
    if (out)
        *out = 0xFFFF;
    return 0;
}

int psx_netplay_diag_snapshot(char *buf, size_t n, int *a, int *b)
{
    // Text and counters are handled separately, so a caller may pass null for whichever it does
    // not want; those it does pass are set to "off" and 0.
    write_off(buf, n);
    if (a)
        *a = 0;
    if (b)
        *b = 0;
    return 0;
}

void psx_netplay_link_diag(char *buf, size_t n) { write_off(buf, n); }

void psx_netplay_admit_wait_info(char *buf, size_t n, int *a, int *b)
{
    // Gives the same fixed answers as the snapshot above, but with no result to test.
    write_off(buf, n);
    if (a)
        *a = 0;
    if (b)
        *b = 0;
}
