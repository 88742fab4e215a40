// The online pages' part of the launcher model: the netplay table, the
// choices and texts of the play-mode page, the lobby browser, the lobby
// room and their dialogs. Zero-filled with the model; np_model_init sets
// the defaults.
#pragma once

#include <cstdint>

struct RecompLauncherCNetplayCallbacks;

struct NetplayAddressEntry {
    char address[64];
    char label[64];
};

struct LauncherNetplayState {
    const RecompLauncherCNetplayCallbacks *table;  // null unless online play is offered

    int mode;            // 1 LAN / Direct IP, 2 online
    int selected_lobby;  // row of the lobby list, -1 none

    // Network settings.
    char lobby_url[256];
    char port[16];
    char advertised_ip[64];
    char chosen_ip[64];
    int address_count;
    NetplayAddressEntry addresses[8];

    // Player Name dialog.
    uint8_t player_open;
    uint8_t player_auto_opened;
    char player_edit[64];
    char player_error[128];

    // Host Lobby dialog.
    uint8_t host_open;
    char host_lobby_name[96];
    char host_name_error[128];
    char host_password[64];
    int host_room_size;

    // Network Settings, Join Lobby, Join Direct, Automatch.
    uint8_t network_open;
    uint8_t join_open;
    char join_password[64];
    uint8_t direct_open;
    char direct_host[64];
    char direct_port[16];
    uint8_t automatch_open;
    uint8_t match_found_shown;

    // Report Message dialog.
    uint8_t report_open;
    char report_message_id[40];
    char report_name[64];
    int report_reason;
    char report_note[512];
    char report_error[160];

    // The room.
    uint8_t is_lan;
    char lan_host[96];
    int room_size;
    int input_delay;
    uint8_t manual_delay;
    int prediction;
    uint8_t manual_prediction;
    int rollback;
    char public_ip[64];
    uint8_t public_ip_asked;
    char relay_text[200];
    uint8_t lobby_settings_open;
    uint8_t lobby_mods_open;

    // The two chats: input, last sequence number seen, refocus request.
    char server_chat_input[256];
    uint32_t server_chat_seq;
    uint8_t server_chat_refocus;
    char lobby_chat_input[256];
    uint32_t lobby_chat_seq;
    uint8_t lobby_chat_refocus;
};
