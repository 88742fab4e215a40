/* The netplay engine as the launcher's online pages see it: a plain C table
 * of optional functions and the records they fill. The engine (network,
 * lobby server, relay, rollback) lives outside the launcher; the table
 * reaches it through the game record's netplay_callbacks, and this program
 * supplies none, so the online pages stay unreachable in it.
 *
 * Conventions: member 0 is the engine's user pointer, handed back as the
 * first argument of every call; every function may be null and is tested
 * before each call. Integer results are 32-bit; text results are
 * engine-owned UTF-8, copied or shown at once. Out-records are zeroed by
 * the caller and read only when the call reports success; the launcher
 * reads text fields only inside their width. Every call is made from the
 * launcher's UI thread while it draws a frame. */
#ifndef KORVANTEL_LAUNCHER_ONLINE_NETPLAY_CALLBACKS_H
#define KORVANTEL_LAUNCHER_ONLINE_NETPLAY_CALLBACKS_H

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row of the lobby list. */
typedef struct NetplayLobbyInfo {
    /* Joining goes by this id (see join_lobby), while lobby_get takes a row index. An index is
       good for one reading of the list; the id is what names the lobby. */
    char lobby_id[40]; /* "lan:%s:%s" (address, port) for LAN and direct lobbies */
    char name[64];     /* empty: "Unnamed lobby" */
    /* Holds player_count at byte 200 (40 + 64 + 96). Dropping or resizing it would shift each
       later field away from where an engine built against this layout writes it. */
    uint8_t reserved[96];
    int32_t player_count;
    int32_t player_capacity;
    int32_t locked; /* has a password */
    int32_t latency_ms; /* negative: unknown */
    int32_t lobby_type; /* 1 PSX-Link (two linked consoles), else standard */
    /* Four bytes wide, from 220 to 224, so the int32_t fields after it stay aligned and the record
       needs no padding. */
    char country[4];
    int32_t spectators_allowed;
    int32_t spectator_capacity;
    int32_t spectator_count;
    int32_t latency_estimated;
} NetplayLobbyInfo;

/* One seat of the current lobby. */
typedef struct NetplayMember {
    int32_t seat; /* absolute: players from 0, spectators from the first spectator seat */
    char name[64];
    /* The moderation calls are keyed by account id, not by name, so an empty id leaves nothing to
       remember an ignore or a block under. */
    char account_id[40]; /* empty for a guest without an account */
    int32_t ready;
    int32_t is_host;
    int32_t latency_ms;
    int32_t is_local;
    int32_t bios_known;
    int32_t bios_retail;
    int32_t bios_openbios;
    int32_t spectator;
    int32_t card_possible;
    int32_t card_present;
    int32_t card_offered;
    char country[4];
    int32_t mods_known;
    int32_t missing_mods;
    int32_t missing_mod_files;
    char missing_files[256];
} NetplayMember;

/* One player on the lobby server. */
typedef struct NetplayOnlinePlayer {
    char name[64];
    char account_id[40];
    char country[4];
    char lobby_name[64];
    int32_t in_lobby;
    int32_t hosting;
    int32_t is_local;
} NetplayOnlinePlayer;

/* One line of room or server chat. */
typedef struct NetplayChatLine {
    /* May be empty; the chat panel then shows "?" as the sender. */
    char sender[64];
    /* Names the line when it is reported, so the report carries the id rather than the text.
       Empty: the player menu offers no report entry. */
    char message_id[40];
    /* The key for the ignore check in the chat panel. Empty for a signed-out sender, whose lines
       therefore cannot be hidden that way. */
    char sender_account[40];
    char text[256];
    int32_t is_local;
    /* Nonzero: the chat panel draws the text dimmed, with no sender and no player menu, and skips
       the ignore check. */
    int32_t is_system;
    /* The chat panel compares the last line's value with the one it stored and scrolls down when
       they differ. It tests for inequality, not for greater, so a wrap past the 32-bit limit does
       no harm. */
    uint32_t sequence;
} NetplayChatLine;

/* One address of this machine, filled by local_address_get. The table has no count member for
   these, so the call's result is what tells whether an index was filled. */
typedef struct NetplayLocalAddress {
    char address[64];
    char label[64]; /* an adapter name; may be empty */
} NetplayLocalAddress;

/* One automatch queue. */
typedef struct NetplayQueueInfo {
    /* The key handed to automatch_join; the title is for display and may be empty, so it cannot
       stand in for the id. */
    char queue_id[48];
    char title[64]; /* empty: the id is shown */
    char description[128];
    char release[52];
} NetplayQueueInfo;

/* A proposed match, filled by automatch_offer and accepted or declined through automatch_answer. */
typedef struct NetplayMatchOffer {
    char opponent[64];
    char handle[64];
    char country[4];
    char queue[64];
    int32_t latency_ms; /* negative: unknown */
    /* The value at the time of the call. The record does not count down by itself, so a running
       countdown needs a fresh automatch_offer. */
    int32_t seconds_left;
} NetplayMatchOffer;

/* One entry of the lobby's mod plan. */
typedef struct NetplayLobbyMod {
    char package_id[96];
    char version[32];
    char package_name[64];
    int32_t installed;
    char local_note[96]; /* empty when the local copy matches */
    int32_t builtin;
    /* Fills bytes 296 to 300, which puts host_notes at byte 300 and brings the record to 300 + 192
       + 192 = 684. */
    uint8_t reserved[4];
    /* One field for all the lines: with the terminator, 192 bytes leave room for 191 bytes of
       text, separators included. */
    char host_notes[192];  /* lines separated by "\n" */
    char feature_ids[192]; /* comma-separated */
} NetplayLobbyMod;

/* A settled match; past its first two words opaque to the launcher. */
typedef struct NetplaySessionRecord {
    int32_t settled;
    int32_t local_slot;
    /* Carried along unread. Its width makes the record 4 + 4 + 240 = 248 bytes, the size of the
       settings record's session block, so it cannot change without that block. */
    uint8_t opaque[240];
} NetplaySessionRecord;

/* The table: the user pointer, then 124 function slots in this order.
 * Slots this launcher does not use keep their places. */
typedef struct RecompLauncherCNetplayCallbacks {
    /* Being first, it makes a slot's number its distance from the start in pointers: slot n lies
       at n * sizeof(void *), which the checks below rely on. */
    void *user; /* 0 */
    /* Hands back the engine's own pointer. np_text copies such an answer into the caller's buffer
       and turns a null member or a null answer into "". */
    const char *(*lobby_server_url)(void *user); /* 1 */
    void (*set_lobby_server_url)(void *user, const char *url); /* 2 */
    void (*connect)(void *user); /* 3 */
    int32_t (*is_connected)(void *user); /* 4 */
    void (*pump)(void *user); /* 5 */
    void (*set_player_name)(void *user, const char *name); /* 6 */
    const char *(*default_player_name)(void *user); /* 7 */
    /* Gives no result of its own; the rows are read through lobby_count and lobby_get. */
    void (*request_lobby_list)(void *user); /* 8 */
    /* Counts are taken through np_count, which clamps to 0..kNpMaxRows: -1 becomes 0, and 300
       becomes 256, so the last index asked for is 255. */
    int32_t (*lobby_count)(void *user); /* 9 */
    int32_t (*lobby_get)(void *user, int32_t index, NetplayLobbyInfo *out); /* 10 */
    /* Writes into the caller's buffer of size bytes, unlike lobby_server_url, whose text stays
       with the engine. */
    int32_t (*primary_local_address)(void *user, char *out, int32_t size); /* 11 */
    int32_t (*public_address)(void *user, char *out, int32_t size); /* 12 */
    int32_t (*create_lobby)(void *user, const char *name, const char *address, const char *password, const RecompLauncherCSettings *settings, int32_t lan_only, int32_t max_players); /* 13 */
    int32_t (*join_lobby)(void *user, const char *lobby_id, const char *password, const char *bind_address); /* 14 */
    void (*leave_lobby)(void *user, int32_t reserved); /* 15 */
    int32_t (*in_lobby)(void *user); /* 16 */
    int32_t (*is_host)(void *user); /* 17 */
    int32_t (*member_count)(void *user); /* 18 */
    /* The index counts rows from 0 to member_count - 1. It is not a seat: the seat is in the
       filled record, and spectators are numbered from a base of their own. */
    int32_t (*member_get)(void *user, int32_t index, NetplayMember *out); /* 19 */
    /* Both arguments are seats as in NetplayMember.seat, so a caller holding a row index has to
       read the member first and pass its seat. */
    int32_t (*move_member)(void *user, int32_t from_seat, int32_t to_seat); /* 20 */
    /* The void(void) type only reserves one pointer's width and says nothing about arguments.
       Deleting the member would move set_host_mods_complete and the rest down a place, and the
       launcher would call the wrong functions. */
    void (*reserved_21)(void); /* 21: unused here */
    void (*reserved_22)(void); /* 22: unused here */
    void (*set_host_mods_complete)(void *user, int32_t complete); /* 23 */
    int32_t (*start_match)(void *user, const RecompLauncherCSettings *settings); /* 24 */
    int32_t (*launch_ready)(void *user); /* 25 */
    void (*session_record_taken)(void *user); /* 26 */
    /* Fills the whole 248-byte record, though the launcher looks only at its first two words; the
       rest has to survive the copy into the settings record unchanged. */
    int32_t (*session_record)(void *user, NetplaySessionRecord *out); /* 27 */
    int32_t (*local_address_get)(void *user, int32_t index, NetplayLocalAddress *out); /* 28 */
    void (*kick_member)(void *user, int32_t seat); /* 29 */
    /* The text belongs to the engine, so it has to be copied or shown before a later call, such as
       clear_error, may change it. */
    const char *(*last_error)(void *user); /* 30 */
    void (*clear_error)(void *user); /* 31 */
    int32_t (*input_delay)(void *user); /* 32 */
    void (*set_input_delay)(void *user, int32_t frames); /* 33 */
    void (*reserved_34)(void); /* 34: unused here */
    void (*reserved_35)(void); /* 35: unused here */
    int32_t (*room_size)(void *user); /* 36 */
    void (*reserved_37)(void); /* 37: unused here */
    void (*reserved_38)(void); /* 38: unused here */
    /* Flags cross the table as int32_t, not bool, so both sides agree on their width whichever
       language each is built in. */
    int32_t (*rollback_enabled)(void *user); /* 39 */
    void (*set_rollback)(void *user, int32_t on); /* 40 */
    int32_t (*prediction)(void *user); /* 41 */
    void (*set_prediction)(void *user, int32_t frames); /* 42 */
    int32_t (*multitap_analog)(void *user); /* 43 */
    void (*set_multitap_analog)(void *user, int32_t on); /* 44 */
    int32_t (*connecting)(void *user); /* 45 */
    void (*reserved_46)(void); /* 46: unused here */
    void (*reserved_47)(void); /* 47: unused here */
    void (*reserved_48)(void); /* 48: unused here */
    void (*reserved_49)(void); /* 49: unused here */
    void (*cancel_mod_downloads)(void *user); /* 50 */
    int32_t (*mod_download_progress)(void *user); /* 51 */
    int32_t (*mod_transfer_error)(void *user, char *out, int32_t size); /* 52 */
    int32_t (*link_lobbies_supported)(void *user); /* 53 */
    int32_t (*lobby_type)(void *user); /* 54 */
    void (*set_lobby_type)(void *user, int32_t type); /* 55 */
    void (*lobby_mods_changed)(void *user); /* 56 */
    int32_t (*lobby_mod_count)(void *user); /* 57 */
    int32_t (*lobby_mod_get)(void *user, int32_t index, NetplayLobbyMod *out); /* 58 */
    int32_t (*lobby_mods_unavailable)(void *user); /* 59 */
    int32_t (*download_lobby_mods)(void *user); /* 60 */
    int32_t (*mod_downloads_supported)(void *user); /* 61 */
    /* Takes the row index used with lobby_mod_get, so it holds only while the mod plan it was read
       from is unchanged. */
    int32_t (*download_lobby_mod)(void *user, int32_t index); /* 62 */
    int32_t (*lobby_mod_progress)(void *user, int32_t index); /* 63 */
    int32_t (*take_seat)(void *user, int32_t seat); /* 64 */
    int32_t (*request_seat_swap)(void *user, int32_t seat); /* 65 */
    /* Has two outputs: the asking player's name goes into name, at most size bytes, and the seat
       through the pointer. Both belong to the request that answer_seat_swap then accepts or
       declines. */
    int32_t (*incoming_seat_swap)(void *user, char *name, int32_t size, int32_t *seat); /* 66 */
    void (*answer_seat_swap)(void *user, int32_t accept); /* 67 */
    int32_t (*seat_swap_status)(void *user); /* 68 */
    void (*clear_seat_swap_status)(void *user); /* 69 */
    int32_t (*spectators_allowed)(void *user); /* 70 */
    void (*set_spectators_allowed)(void *user, int32_t on); /* 71 */
    int32_t (*spectator_table_enabled)(void *user); /* 72 */
    int32_t (*spectator_slot_count)(void *user); /* 73 */
    void (*reserved_74)(void); /* 74: unused here */
    void (*reserved_75)(void); /* 75: unused here */
    /* The base of the spectators' seat numbers: if it returns 4, the third spectator sits in seat
       4 + 2 = 6. */
    int32_t (*first_spectator_seat)(void *user, int32_t reserved); /* 76 */
    void (*report_memory_card)(void *user, int32_t card_state, int32_t offer); /* 77 */
    int32_t (*guest_cards_allowed)(void *user); /* 78 */
    void (*set_guest_card_allowed)(void *user, int32_t on); /* 79 */
    /* 0 means the line was sent, and the chat panel treats any other value as a failure. The get
       members work the other way round: there 0 means that no line was filled. */
    int32_t (*lobby_chat_send)(void *user, const char *text); /* 80 */
    int32_t (*lobby_chat_count)(void *user); /* 81 */
    /* Returns nonzero when the line was filled; on 0 the chat panel skips the index and goes on
       with the next. */
    int32_t (*lobby_chat_get)(void *user, int32_t index, NetplayChatLine *out); /* 82 */
    int32_t (*host_may_spectate)(void *user); /* 83 */
    int32_t (*online_player_count)(void *user); /* 84 */
    int32_t (*online_player_get)(void *user, int32_t index, NetplayOnlinePlayer *out); /* 85 */
    int32_t (*server_chat_send)(void *user, const char *text); /* 86 */
    int32_t (*server_chat_count)(void *user); /* 87 */
    int32_t (*server_chat_get)(void *user, int32_t index, NetplayChatLine *out); /* 88 */
    int32_t (*name_rejected)(void *user, const char *name); /* 89 */
    int32_t (*sign_in_offered)(void *user); /* 90 */
    int32_t (*start_sign_in)(void *user); /* 91 */
    int32_t (*sign_in_state)(void *user); /* 92 */
    const char *(*account_name)(void *user); /* 93 */
    const char *(*account_handle)(void *user); /* 94 */
    const char *(*sign_in_error)(void *user); /* 95 */
    void (*sign_out)(void *user); /* 96 */
    int32_t (*display_name_rejected)(void *user, const char *name); /* 97 */
    /* message_ids points to count strings, each the message_id of a chat line. They name lines for
       the server, which goes by its own record of them. */
    int32_t (*report_messages)(void *user, const char *const *message_ids, int32_t count, const char *reason, const char *note); /* 98 */
    /* Takes the accounts as one string, not an array; np_push_blocks hands it over. */
    void (*set_blocked_accounts)(void *user, const char *accounts); /* 99 */
    void (*set_lobby_list_source)(void *user, int32_t source); /* 100 */
    int32_t (*automatch_available)(void *user); /* 101 */
    int32_t (*automatch_queue_count)(void *user); /* 102 */
    int32_t (*automatch_queue_get)(void *user, int32_t index, NetplayQueueInfo *out); /* 103 */
    int32_t (*automatch_join)(void *user, const char *queue_id); /* 104 */
    void (*automatch_leave)(void *user); /* 105 */
    int32_t (*automatch_state)(void *user); /* 106 */
    int32_t (*automatch_queued_seconds)(void *user); /* 107 */
    int32_t (*automatch_waiting_count)(void *user); /* 108 */
    int32_t (*automatch_offer)(void *user, NetplayMatchOffer *out); /* 109 */
    void (*automatch_answer)(void *user, int32_t accept); /* 110 */
    const char *(*automatch_error)(void *user); /* 111 */
    int32_t (*connection_type_count)(void *user); /* 112 */
    /* Answers twice: the label is the result, and the type's id goes through the pointer. The
       index serves only to walk the list; connection_type and set_connection_type deal in ids,
       which need not equal it. */
    const char *(*connection_type_get)(void *user, int32_t index, int32_t *id); /* 113 */
    int32_t (*connection_type)(void *user); /* 114 */
    void (*set_connection_type)(void *user, int32_t id); /* 115 */
    int32_t (*room_size_for)(void *user, int32_t lan, int32_t player_count); /* 116 */
    int32_t (*set_max_players)(void *user, int32_t count); /* 117 */
    /* A refusal's message is written into error, at most error_size bytes; np_take_launch_record
       passes it on to stderr. */
    int32_t (*apply_launch_record)(void *user, const char *record, char *error, int32_t error_size); /* 118 */
    void (*reserved_119)(void); /* 119: unused here */
    void (*startup_switch_a)(void *user, int32_t on); /* 120 */
    int32_t (*match_relay_text)(void *user, char *out, int32_t size); /* 121 */
    void (*report_local_ready)(void *user, int32_t ready); /* 122 */
    int32_t (*relay_guests_linked)(void *user, int32_t reserved); /* 123 */
    void (*startup_switch_b)(void *user, int32_t on); /* 124 */
} RecompLauncherCNetplayCallbacks;

#ifdef __cplusplus
}
/* One spelling for both languages: C++ has static_assert as a keyword, while C11 has
   _Static_assert and gets the other name only from a header or a later standard. */
#define NP_STATIC_ASSERT static_assert
#else
#define NP_STATIC_ASSERT _Static_assert
#endif

/* The engine fills these records through a pointer without being told their size, so a changed
   field width would have it write past the end or into the wrong field. Here: 200 bytes of text
   and reserve, five integers, the country, four integers, 200 + 20 + 4 + 16 = 240. */
NP_STATIC_ASSERT(sizeof(NetplayLobbyInfo) == 240, "lobby row");
NP_STATIC_ASSERT(sizeof(NetplayMember) == 424, "lobby member");
NP_STATIC_ASSERT(sizeof(NetplayOnlinePlayer) == 184, "online player");
NP_STATIC_ASSERT(sizeof(NetplayChatLine) == 412, "chat line");
NP_STATIC_ASSERT(sizeof(NetplayLocalAddress) == 128, "local address");
NP_STATIC_ASSERT(sizeof(NetplayQueueInfo) == 292, "automatch queue");
NP_STATIC_ASSERT(sizeof(NetplayMatchOffer) == 204, "match offer");
NP_STATIC_ASSERT(sizeof(NetplayLobbyMod) == 684, "lobby mod");
NP_STATIC_ASSERT(sizeof(NetplaySessionRecord) == 248, "session record");
/* Ties the record to the constant as well as to the number 248, so a change to the settings block
   alone also stops the build. */
NP_STATIC_ASSERT(sizeof(NetplaySessionRecord) == RECOMP_LAUNCHER_SESSION_BLOCK_BYTES,
                 "a session record fills the settings record's netplay block");
/* With 8-byte pointers this is 1000 bytes. It catches an added or dropped slot but not two
   exchanged ones, which is why each used slot is also checked by number below. */
NP_STATIC_ASSERT(sizeof(RecompLauncherCNetplayCallbacks) == 125 * sizeof(void *), "user pointer and 124 slots");

/* Every used member at its numbered place. */
#define NP_SLOT(member, n)                                                                                 \
    NP_STATIC_ASSERT(offsetof(RecompLauncherCNetplayCallbacks, member) == (n) * sizeof(void *), #member)
/* The distance is counted in pointers, so the check holds for 4-byte and 8-byte ones: pump, slot
   5, lies at byte 20 or 40. The member's name is the message, so a failed build says which slot
   moved. */
NP_SLOT(lobby_server_url, 1);
NP_SLOT(set_lobby_server_url, 2);
NP_SLOT(connect, 3);
NP_SLOT(is_connected, 4);
NP_SLOT(pump, 5);
NP_SLOT(set_player_name, 6);
NP_SLOT(default_player_name, 7);
NP_SLOT(request_lobby_list, 8);
NP_SLOT(lobby_count, 9);
NP_SLOT(lobby_get, 10);
NP_SLOT(primary_local_address, 11);
NP_SLOT(public_address, 12);
NP_SLOT(create_lobby, 13);
NP_SLOT(join_lobby, 14);
NP_SLOT(leave_lobby, 15);
NP_SLOT(in_lobby, 16);
NP_SLOT(is_host, 17);
NP_SLOT(member_count, 18);
NP_SLOT(member_get, 19);
NP_SLOT(move_member, 20);
/* The numbers jump from 20 to 23 over two reserved slots. Those need no check of their own: losing
   one would put this member at 22 and fail here. */
NP_SLOT(set_host_mods_complete, 23);
NP_SLOT(start_match, 24);
NP_SLOT(launch_ready, 25);
NP_SLOT(session_record_taken, 26);
NP_SLOT(session_record, 27);
NP_SLOT(local_address_get, 28);
NP_SLOT(kick_member, 29);
NP_SLOT(last_error, 30);
NP_SLOT(clear_error, 31);
NP_SLOT(input_delay, 32);
NP_SLOT(set_input_delay, 33);
NP_SLOT(room_size, 36);
NP_SLOT(rollback_enabled, 39);
NP_SLOT(set_rollback, 40);
NP_SLOT(prediction, 41);
NP_SLOT(set_prediction, 42);
NP_SLOT(multitap_analog, 43);
NP_SLOT(set_multitap_analog, 44);
NP_SLOT(connecting, 45);
/* Guards the four reserved slots 46 to 49 in the same way. */
NP_SLOT(cancel_mod_downloads, 50);
NP_SLOT(mod_download_progress, 51);
NP_SLOT(mod_transfer_error, 52);
NP_SLOT(link_lobbies_supported, 53);
NP_SLOT(lobby_type, 54);
NP_SLOT(set_lobby_type, 55);
NP_SLOT(lobby_mods_changed, 56);
NP_SLOT(lobby_mod_count, 57);
NP_SLOT(lobby_mod_get, 58);
NP_SLOT(lobby_mods_unavailable, 59);
NP_SLOT(download_lobby_mods, 60);
NP_SLOT(mod_downloads_supported, 61);
NP_SLOT(download_lobby_mod, 62);
NP_SLOT(lobby_mod_progress, 63);
NP_SLOT(take_seat, 64);
NP_SLOT(request_seat_swap, 65);
NP_SLOT(incoming_seat_swap, 66);
NP_SLOT(answer_seat_swap, 67);
NP_SLOT(seat_swap_status, 68);
NP_SLOT(clear_seat_swap_status, 69);
NP_SLOT(spectators_allowed, 70);
NP_SLOT(set_spectators_allowed, 71);
NP_SLOT(spectator_table_enabled, 72);
NP_SLOT(spectator_slot_count, 73);
NP_SLOT(first_spectator_seat, 76);
NP_SLOT(report_memory_card, 77);
NP_SLOT(guest_cards_allowed, 78);
NP_SLOT(set_guest_card_allowed, 79);
NP_SLOT(lobby_chat_send, 80);
NP_SLOT(lobby_chat_count, 81);
NP_SLOT(lobby_chat_get, 82);
NP_SLOT(host_may_spectate, 83);
NP_SLOT(online_player_count, 84);
NP_SLOT(online_player_get, 85);
NP_SLOT(server_chat_send, 86);
NP_SLOT(server_chat_count, 87);
NP_SLOT(server_chat_get, 88);
NP_SLOT(name_rejected, 89);
NP_SLOT(sign_in_offered, 90);
NP_SLOT(start_sign_in, 91);
NP_SLOT(sign_in_state, 92);
NP_SLOT(account_name, 93);
NP_SLOT(account_handle, 94);
NP_SLOT(sign_in_error, 95);
NP_SLOT(sign_out, 96);
NP_SLOT(display_name_rejected, 97);
NP_SLOT(report_messages, 98);
NP_SLOT(set_blocked_accounts, 99);
NP_SLOT(set_lobby_list_source, 100);
NP_SLOT(automatch_available, 101);
NP_SLOT(automatch_queue_count, 102);
NP_SLOT(automatch_queue_get, 103);
NP_SLOT(automatch_join, 104);
NP_SLOT(automatch_leave, 105);
NP_SLOT(automatch_state, 106);
NP_SLOT(automatch_queued_seconds, 107);
NP_SLOT(automatch_waiting_count, 108);
NP_SLOT(automatch_offer, 109);
NP_SLOT(automatch_answer, 110);
NP_SLOT(automatch_error, 111);
NP_SLOT(connection_type_count, 112);
NP_SLOT(connection_type_get, 113);
NP_SLOT(connection_type, 114);
NP_SLOT(set_connection_type, 115);
NP_SLOT(room_size_for, 116);
NP_SLOT(set_max_players, 117);
NP_SLOT(apply_launch_record, 118);
/* Slot 119 is skipped; this check fails if that placeholder is removed. */
NP_SLOT(startup_switch_a, 120);
NP_SLOT(match_relay_text, 121);
NP_SLOT(report_local_ready, 122);
NP_SLOT(relay_guests_linked, 123);
/* The last slot: at 124 * 8 = 992 with 8-byte pointers it ends at 1000, the size checked above. A
   new slot after it needs that count raised and a line here. */
NP_SLOT(startup_switch_b, 124);
#undef NP_SLOT
#undef NP_STATIC_ASSERT

#endif
