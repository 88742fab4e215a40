// The online lobby client's entry points. This build has no lobby client:
// every entry point answers as an offline build does (not connected,
// nothing listed, every request refused with -1, texts empty).
#pragma once

#include <cstddef>
#include <cstdint>

// One mod package the host offers for a match: the version it runs and
// its feature tokens ("feature=option~value+option~value,feature").
struct PsxLobbyModOffer {
    char package_id[96];
    char version[96];
    char features[392];
};

constexpr int PSX_LOBBY_MOD_OFFERS_MAX = 16;

// Capabilities the lobby agreed for a match; present 0 = no agreement. The
// fingerprint is the host's mod plan fingerprint (in a title-profile session
// its settings fingerprint); offers beyond the array are not read.
struct PsxLobbyMatchCaps {
    uint32_t present;
    int32_t aspect_num;
    int32_t aspect_den;
    char fingerprint[72];
    int32_t offer_count;
    PsxLobbyModOffer offers[PSX_LOBBY_MOD_OFFERS_MAX];
};

// Records the lobby hands out; all zero without a lobby client (the first
// word 0 = nothing offered).
struct PsxLobbyJoinInfo {
    uint32_t present;
    uint32_t flags;
    uint32_t reserved[62];
};
struct PsxLobbyOffer {
    uint32_t present;
    uint32_t reserved[63];
};

// Connection and identity.
int psx_lobby_connect(const char *url, const char *name);
void psx_lobby_disconnect();
int psx_lobby_connected();
int psx_lobby_connecting();
void psx_lobby_pump();
void psx_lobby_set_display_name(const char *name);
const char *psx_lobby_display_name();
const char *psx_lobby_player_id();
void psx_lobby_set_game_identity(const char *game_id, const char *version);
void psx_lobby_set_disc_fp(const char *fingerprint);
const char *psx_lobby_disc_fp();
const char *psx_lobby_game_version();
const char *psx_lobby_default_url();
void psx_lobby_set_last_error(const char *text);
int psx_lobby_online_count();
int psx_lobby_online_get(int index, char *out, size_t n);

// Rooms.
void psx_lobby_request_list();
int psx_lobby_list_count();
int psx_lobby_list_get(int index, char *out, size_t n);
int psx_lobby_create(const char *name, int max_slots);
int psx_lobby_join(const char *room_id);
int psx_lobby_leave();
int psx_lobby_in_lobby();
int psx_lobby_is_host();
const char *psx_lobby_host_player_id();
void psx_lobby_set_max_slots(int slots);
int psx_lobby_member_count();
int psx_lobby_member_get(int index, char *out, size_t n);
int psx_lobby_member_is_host(int index);
int psx_lobby_member_latency_ms(int index);
int psx_lobby_kick(const char *player_id);
int psx_lobby_move_member(const char *player_id, int seat);
int psx_lobby_seat_valid(int seat);
int psx_lobby_spectator_slot_base();
int psx_lobby_spectator_slot();
int psx_lobby_local_wire_slot();
int psx_lobby_seat_move_self(int seat);
int psx_lobby_seat_swap_request(int seat);
int psx_lobby_seat_swap_respond(int accept);
int psx_lobby_seat_swap_incoming();
int psx_lobby_seat_swap_outgoing();
void psx_lobby_seat_swap_clear();
int psx_lobby_set_ready(int ready);
int psx_lobby_local_ready();
int psx_lobby_all_ready();
int psx_lobby_request_start();
int psx_lobby_ready_message(char *out, size_t n);
int psx_lobby_start_message(char *out, size_t n);
int psx_lobby_handoff_active();
int psx_lobby_launch_pending();
void psx_lobby_clear_launch_pending();
const PsxLobbyJoinInfo *psx_lobby_join_info();
int psx_lobby_replay_room(const char *room_id, char *buf, size_t n, int *out_code);
int psx_lobby_ingest_record(const char *record, char *buf, size_t n, int *out_code);
int psx_lobby_json_str(const char *json, const char *key, char *out, size_t n);

// Spectators.
void psx_lobby_set_allow_spectators(int allow);
int psx_lobby_allow_spectators_pref();
int psx_lobby_allow_spectators();
int psx_lobby_max_spectators();
int psx_lobby_spectator_count();
int psx_lobby_local_is_spectator();

// Relay and ICE.
void psx_lobby_set_relay_host_pref(int on);
int psx_lobby_relay_host_pref();
int psx_lobby_host_relay_status();
void psx_lobby_host_relay_release_port();
void psx_lobby_set_relay_via_ice_pref(int on);
int psx_lobby_relay_via_ice_pref();
int psx_lobby_ice_available();
int psx_lobby_host_ice_status();
int psx_lobby_ice_take_hub();
void *psx_lobby_ice_take_guest_agent();
void psx_lobby_ice_discard();
void psx_lobby_ice_destroy_agent(void *agent);
const char *psx_lobby_ice_launch_error();
int psx_lobby_send_signal(const char *to, const char *payload);
int psx_lobby_poll_signal(char *out, size_t n);
void psx_lobby_clear_signals();
void psx_lobby_set_ice_signal_accept(int on);
int psx_lobby_request_turn_credentials();
const PsxLobbyOffer *psx_lobby_turn_credentials();
void psx_lobby_resume_waiting_room_rtt();

// Match capabilities and offers.
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps *caps);
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps *caps);
const PsxLobbyMatchCaps *psx_lobby_match_caps();
int psx_lobby_encode_match_caps(const PsxLobbyMatchCaps *caps, char *out, size_t n);
int psx_lobby_decode_match_caps(const char *text, PsxLobbyMatchCaps *out);
void psx_lobby_set_mod_offer(const char *offer);
const PsxLobbyOffer *psx_lobby_mod_offer();
int psx_lobby_need_mods_count();
int psx_lobby_need_mods_get(int index, char *out, size_t n);
int psx_lobby_need_mods_can_transfer();
int psx_lobby_mod_xfer_start();
int psx_lobby_mod_xfer_progress();
void psx_lobby_mod_xfer_cancel();
int psx_lobby_mod_xfer_failed(char *out, size_t n);
void psx_lobby_set_bios_offer(const char *offer);
const PsxLobbyOffer *psx_lobby_bios_offer();
void psx_lobby_set_memcard_offer(const char *offer);
const PsxLobbyOffer *psx_lobby_memcard_offer();
// The BIOS every player runs: "openbios" (out needs 9 bytes, else -1).
int psx_lobby_settle_session_bios(char *out, size_t n, uint32_t *crc, char *text, size_t text_n);

// Chat and moderation.
int psx_lobby_send_chat(const char *text);
int psx_lobby_chat_count();
int psx_lobby_chat_get(int index, char *out, size_t n);
void psx_lobby_chat_clear();
int psx_lobby_send_server_chat(const char *text);
int psx_lobby_server_chat_count();
int psx_lobby_server_chat_get(int index, char *out, size_t n);
int psx_lobby_report_chat(const char *player_id, const char *reason);
int psx_lobby_set_blocks(const char *const *player_ids, int count);

// Matchmaking.
int psx_lobby_automatch_available();
int psx_lobby_automatch_request_rulesets();
int psx_lobby_automatch_ruleset_count();
int psx_lobby_automatch_ruleset_get(int index, char *out, size_t n);
int psx_lobby_automatch_queue(const char *ruleset);
int psx_lobby_automatch_cancel();
int psx_lobby_automatch_accept();
void psx_lobby_automatch_refuse_local();
int psx_lobby_automatch_state();
int psx_lobby_automatch_queued_secs();
int psx_lobby_automatch_pool();
int psx_lobby_automatch_found_get(char *out, size_t n);
int psx_lobby_automatch_room(char *out, size_t n);
const char *psx_lobby_automatch_error();
