// The lobby client's entry points in a build without the client.
#include <cstdio>
#include <cstdlib>

#include "host/lobby.h"

namespace {
// Answers lobby calls with fixed values, so code written for a lobby runs unchanged and finds
// itself offline. Nothing passed in is stored: setters do nothing, and getters give the same
// answer before and after them, whatever the order of calls. Requests return -1, lists count 0,
// and the record getters return pointers to the zeroed constants here, which live as long as the
// program and must not be freed. A few calls work out a real answer: the default address, the seat
// check and the BIOS for a session.
const PsxLobbyMatchCaps s_match_caps{};
const PsxLobbyJoinInfo s_join_info{};
const PsxLobbyOffer s_mod_offer{}, s_turn_credentials{}, s_bios_offer{}, s_memcard_offer{};
const char k_no_lobby[] = "this build has no lobby client";
// Where the lobby service would be reached (PSX_NET_LOBBY_URL overrides).
const char k_default_lobby_url[] = "ws://lobby.korvantel.invalid:8765";

// Makes a caller's text buffer a valid empty string. A null buffer or size 0 is left alone, since
// there is no byte to write.
void empty_text(char *out, size_t n)
{
    if (out && n > 0)
        out[0] = '\0';
}
} // namespace

// Connection and identity.
int psx_lobby_connect(const char *, const char *) { return -1; }
void psx_lobby_disconnect() {}
int psx_lobby_connected() { return 0; }
int psx_lobby_connecting() { return 0; }
void psx_lobby_pump() {}
// The name is dropped, so psx_lobby_display_name still gives "" after this call.
void psx_lobby_set_display_name(const char *) {}
const char *psx_lobby_display_name() { return ""; }
const char *psx_lobby_player_id() { return ""; }
void psx_lobby_set_game_identity(const char *, const char *) {}
void psx_lobby_set_disc_fp(const char *) {}
const char *psx_lobby_disc_fp() { return ""; }
const char *psx_lobby_game_version() { return "0.2.1"; }
const char *psx_lobby_default_url()
{
    // Read again on each call, so a change to the variable takes effect at the next one. The
    // result may point into the environment itself: callers must not free or change it, and should
    // copy it if the environment may be modified.
    const char *v = std::getenv("PSX_NET_LOBBY_URL");
    // A variable that is set but empty counts as unset and gives the built-in address.
    return v && *v ? v : k_default_lobby_url;
}
void psx_lobby_set_last_error(const char *) {}
int psx_lobby_online_count() { return 0; }
int psx_lobby_online_get(int, char *, size_t) { return 0; }

// Rooms.
void psx_lobby_request_list() {}
int psx_lobby_list_count() { return 0; }
int psx_lobby_list_get(int, char *, size_t) { return 0; }
int psx_lobby_create(const char *, int) { return -1; }
int psx_lobby_join(const char *) { return -1; }
int psx_lobby_leave() { return -1; }
int psx_lobby_in_lobby() { return 0; }
int psx_lobby_is_host() { return 0; }
const char *psx_lobby_host_player_id() { return ""; }
void psx_lobby_set_max_slots(int) {}
int psx_lobby_member_count() { return 0; }
int psx_lobby_member_get(int, char *, size_t) { return 0; }
int psx_lobby_member_is_host(int) { return 0; }
// -1 rather than 0, which could be read as a measured latency.
int psx_lobby_member_latency_ms(int) { return -1; }
int psx_lobby_kick(const char *) { return -1; }
int psx_lobby_move_member(const char *, int) { return -1; }
// Checks the range alone and needs no connection: 0 and 7 give 1, -1 and 8 give 0.
int psx_lobby_seat_valid(int seat) { return seat >= 0 && seat <= 7 ? 1 : 0; }
// Lies above the seats 0..7 that psx_lobby_seat_valid accepts, so a spectator slot counted up from
// here cannot be taken for a seat.
int psx_lobby_spectator_slot_base() { return 64; }
// -1 means no slot; it also fails psx_lobby_seat_valid, whereas 0 would pass as a seat.
int psx_lobby_spectator_slot() { return -1; }
int psx_lobby_local_wire_slot() { return -1; }
int psx_lobby_seat_move_self(int) { return -1; }
int psx_lobby_seat_swap_request(int) { return -1; }
int psx_lobby_seat_swap_respond(int) { return -1; }
int psx_lobby_seat_swap_incoming() { return 0; }
int psx_lobby_seat_swap_outgoing() { return 0; }
void psx_lobby_seat_swap_clear() {}
int psx_lobby_set_ready(int) { return -1; }
int psx_lobby_local_ready() { return 0; }
int psx_lobby_all_ready() { return 0; }
int psx_lobby_request_start() { return -1; }
// The buffer is not written here, so a caller must check for -1 before reading it.
int psx_lobby_ready_message(char *, size_t) { return -1; }
int psx_lobby_start_message(char *, size_t) { return -1; }
int psx_lobby_handoff_active() { return 0; }
int psx_lobby_launch_pending() { return 0; }
void psx_lobby_clear_launch_pending() {}
const PsxLobbyJoinInfo *psx_lobby_join_info() { return &s_join_info; }
// Refuses, but leaves a readable reason in buf, cut to n bytes with its terminator. The last
// parameter is not written, so a caller that reads it must have set it beforehand.
int psx_lobby_replay_room(const char *, char *buf, size_t n, int *)
{
    if (buf && n > 0)
        std::snprintf(buf, n, "%s", k_no_lobby);
    return -1;
}
int psx_lobby_ingest_record(const char *, char *buf, size_t n, int *)
{
    if (buf && n > 0)
        std::snprintf(buf, n, "%s", k_no_lobby);
    return -1;
}
// Reports no value for any key and still ends out as an empty string, so text from an earlier call
// cannot be taken for the answer.
int psx_lobby_json_str(const char *, const char *, char *out, size_t n)
{
    empty_text(out, n);
    return 0;
}

// Spectators.
void psx_lobby_set_allow_spectators(int) {}
int psx_lobby_allow_spectators_pref() { return 0; }
int psx_lobby_allow_spectators() { return 0; }
int psx_lobby_max_spectators() { return 0; }
int psx_lobby_spectator_count() { return 0; }
int psx_lobby_local_is_spectator() { return 0; }

// Relay and ICE.
void psx_lobby_set_relay_host_pref(int) {}
int psx_lobby_relay_host_pref() { return 0; }
int psx_lobby_host_relay_status() { return 0; }
void psx_lobby_host_relay_release_port() {}
void psx_lobby_set_relay_via_ice_pref(int) {}
int psx_lobby_relay_via_ice_pref() { return 0; }
int psx_lobby_ice_available() { return 0; }
int psx_lobby_host_ice_status() { return 0; }
int psx_lobby_ice_take_hub() { return -1; }
void *psx_lobby_ice_take_guest_agent() { return nullptr; }
void psx_lobby_ice_discard() {}
// Nothing to release: psx_lobby_ice_take_guest_agent hands out only null.
void psx_lobby_ice_destroy_agent(void *) {}
const char *psx_lobby_ice_launch_error() { return ""; }
int psx_lobby_send_signal(const char *, const char *) { return -1; }
int psx_lobby_poll_signal(char *, size_t) { return 0; }
void psx_lobby_clear_signals() {}
void psx_lobby_set_ice_signal_accept(int) {}
int psx_lobby_request_turn_credentials() { return -1; }
const PsxLobbyOffer *psx_lobby_turn_credentials() { return &s_turn_credentials; }
void psx_lobby_resume_waiting_room_rtt() {}

// Match capabilities and offers.
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps *) { return -1; }
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps *) {}
// Not null, so a caller can test present directly; offer_count is 0 as well, so a loop over the
// offers does not run.
const PsxLobbyMatchCaps *psx_lobby_match_caps() { return &s_match_caps; }
// Returns 0 without touching out; the text in it is whatever the caller had there.
int psx_lobby_encode_match_caps(const PsxLobbyMatchCaps *, char *, size_t) { return 0; }
int psx_lobby_decode_match_caps(const char *, PsxLobbyMatchCaps *) { return 0; }
void psx_lobby_set_mod_offer(const char *) {}
const PsxLobbyOffer *psx_lobby_mod_offer() { return &s_mod_offer; }
int psx_lobby_need_mods_count() { return 0; }
int psx_lobby_need_mods_get(int, char *, size_t) { return 0; }
int psx_lobby_need_mods_can_transfer() { return 0; }
int psx_lobby_mod_xfer_start() { return -1; }
int psx_lobby_mod_xfer_progress() { return -1; }
void psx_lobby_mod_xfer_cancel() {}
// 0 means no failed transfer, and the emptied text shows nothing if it is displayed anyway.
int psx_lobby_mod_xfer_failed(char *out, size_t n)
{
    empty_text(out, n);
    return 0;
}
void psx_lobby_set_bios_offer(const char *) {}
const PsxLobbyOffer *psx_lobby_bios_offer() { return &s_bios_offer; }
void psx_lobby_set_memcard_offer(const char *) {}
const PsxLobbyOffer *psx_lobby_memcard_offer() { return &s_memcard_offer; }
// Succeeds without a lobby, unlike the requests around it: 0 is success here and -1 means the name
// did not fit.
int psx_lobby_settle_session_bios(char *out, size_t n, uint32_t *crc, char *text, size_t text_n)
{
    // "openbios" is 8 characters plus the terminator, so n of 9 just fits. With 8 the call fails
    // before out, crc or text is written, and no shortened name gets out.
    if (!out || n < 9)
        return -1;
    std::snprintf(out, n, "%s", "openbios");
    // crc and text are optional; a null pointer skips that output without failing the call.
    if (crc)
        *crc = 0;
    empty_text(text, text_n);
    return 0;
}

// Chat and moderation.
int psx_lobby_send_chat(const char *) { return -1; }
int psx_lobby_chat_count() { return 0; }
int psx_lobby_chat_get(int, char *, size_t) { return 0; }
void psx_lobby_chat_clear() {}
int psx_lobby_send_server_chat(const char *) { return -1; }
int psx_lobby_server_chat_count() { return 0; }
int psx_lobby_server_chat_get(int, char *, size_t) { return 0; }
int psx_lobby_report_chat(const char *, const char *) { return -1; }
int psx_lobby_set_blocks(const char *const *, int) { return -1; }

// Matchmaking.
int psx_lobby_automatch_available() { return 0; }
int psx_lobby_automatch_request_rulesets() { return -1; }
int psx_lobby_automatch_ruleset_count() { return 0; }
int psx_lobby_automatch_ruleset_get(int, char *, size_t) { return 0; }
// The refusal is final: state, waiting time and pool below stay 0, so polling after it would never
// find a match.
int psx_lobby_automatch_queue(const char *) { return -1; }
int psx_lobby_automatch_cancel() { return -1; }
int psx_lobby_automatch_accept() { return -1; }
void psx_lobby_automatch_refuse_local() {}
int psx_lobby_automatch_state() { return 0; }
int psx_lobby_automatch_queued_secs() { return 0; }
int psx_lobby_automatch_pool() { return 0; }
int psx_lobby_automatch_found_get(char *, size_t) { return 0; }
int psx_lobby_automatch_room(char *, size_t) { return 0; }
// Stays empty even after a refused request; the -1 is the only sign of failure.
const char *psx_lobby_automatch_error() { return ""; }
