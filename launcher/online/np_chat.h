// The chat panel shared by the server chat (lobby browser) and the room
// chat (lobby room), and the player context menu on names.
#pragma once

#include <cstdint>

#include "launcher/online/netplay_callbacks.h"

struct LauncherModel;
struct LauncherTheme;

// One chat's connection to the engine: the table's user pointer and that
// chat's send, count and get members.
struct ChatPanelIo {
    void *user;
    int32_t (*send)(void *user, const char *text);
    int32_t (*count)(void *user);
    int32_t (*get)(void *user, int32_t index, NetplayChatLine *out);
};

// Draws the chat under `id`: title, the log, the input row. `input` holds
// 256 bytes; `last_sequence` and `refocus` are the caller's per-chat
// state. A failed send puts send_failed_text in the status line.
void draw_chat_panel(LauncherModel *model, const LauncherTheme &theme, const ChatPanelIo &io, const char *id,
                     const char *title, const char *empty_text, const char *hint, const char *send_failed_text,
                     char *input, uint32_t *last_sequence, bool *refocus);
// The same with the model's byte-sized refocus flag.
void draw_chat_panel(LauncherModel *model, const LauncherTheme &theme, const ChatPanelIo &io, const char *id,
                     const char *title, const char *empty_text, const char *hint, const char *send_failed_text,
                     char *input, uint32_t *last_sequence, uint8_t *refocus);

// The context menu of the last drawn item (a player's name): ignore,
// block, report the line (message_id may be null) and the moderation list.
// Online mode only.
void np_player_menu(LauncherModel *model, const LauncherTheme &theme, const char *account_id, const char *name,
                    const char *message_id);

// What a send would hand the engine: leading and trailing spaces cut, emoji
// turned back into their text; false when nothing is left.
bool np_chat_outgoing(const char *input, char *out /* 1024 bytes */);
