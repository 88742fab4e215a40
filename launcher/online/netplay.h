// The launcher's online pages: the play-mode and sign-in pages, the lobby
// browser, the network settings, hosting and joining, automatch, the
// player name and report dialogs, and the hand-over of a settled match.
// They talk only to the netplay table of the game record; without one
// (this program) the model's netplay flag is 0 and every function here
// returns at once. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/online/netplay_callbacks.h"

struct LauncherModel;
struct LauncherTheme;

// The network settings file, relative to the working folder.
constexpr const char *kNpNetworkSettingsPath = "saves/netplay/network settings";

// Rows asked of the engine at most, whatever count it reports.
constexpr int kNpMaxRows = 256;

// The table when online play is on (netplay flag set, table present), else null.
const RecompLauncherCNetplayCallbacks *np_table(const LauncherModel *model);

// Model start-up: the dialogs' defaults, and with a table the lobby
// server address and the default player name from the engine.
void np_model_init(LauncherModel *model);

// ---- Helpers shared by the online pages.
void np_connect_and_list(LauncherModel *model);
const char *np_effective_name(LauncherModel *model);
void np_ingest_last_error(LauncherModel *model, const RecompLauncherCNetplayCallbacks *table);
void np_push_blocks(LauncherModel *model);
void np_save_network_settings(const LauncherModel *model);
// Reads the network settings file into the model (missing: no change);
// returns 1 when the file was read.
int np_read_network_settings(LauncherModel *model);
void np_refresh_host_ip(LauncherModel *model);
void np_join_selected(LauncherModel *model);
void np_automatch_queue(LauncherModel *model, const char *queue_id);
void np_try_launch(LauncherModel *model);
// The dialogs' actions: Join (password), Join Direct, Create Lobby (its
// failure text into out, empty once created).
bool np_join_with_password(LauncherModel *model);
bool np_join_direct(LauncherModel *model);
void np_create_lobby(LauncherModel *model, char *out, size_t cap);
// A decimal number from 1 to 65535.
bool np_port_text_ok(const char *text);
// Engine records as the pages read them: every text field terminated
// within its width.
void np_terminate(NetplayLobbyInfo *r);
void np_terminate(NetplayOnlinePlayer *r);
void np_terminate(NetplayChatLine *r);
void np_terminate(NetplayLocalAddress *r);
void np_terminate(NetplayQueueInfo *r);
void np_terminate(NetplayMatchOffer *r);
// An engine count clamped to 0..kNpMaxRows (null member: 0).
int np_count(const RecompLauncherCNetplayCallbacks *table, int32_t (*count)(void *user));
// A text answer copied into out (cap bytes; null member or answer: "").
const char *np_text(const RecompLauncherCNetplayCallbacks *table, const char *(*get)(void *user), char *out,
                    size_t cap);

// The start-up hand-over of a match launched from outside: the engine
// accepts the launch record, then its settled session is copied into the
// settings record's session block. 0 when the match was taken over, else
// 1 (a refusal's message goes to stderr).
int np_take_launch_record(RecompLauncherCSettings *settings, const RecompLauncherCGameInfo *game_info,
                          const char *record);

// ---- Pages (the frame's body for views 8, 9 and 3).
void draw_netplay_mode_page(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_sign_in_page(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay(LauncherModel *model, const LauncherTheme &theme);
bool np_mode_card(const LauncherTheme &theme, const char *id, const char *title, const char *text, float width,
                  bool online);

// ---- Frame pieces: the room redirect at the frame's start, the player
// name button of the header (views 3 and 8; right edge of the Back
// button's row), the footer of view 3, and the online modals in the
// frame's order (the report dialog comes after the moderation list).
void np_frame_redirect(LauncherModel *model);
void np_header_name_button(LauncherModel *model, float right, float top);
void draw_netplay_footer(LauncherModel *model, const LauncherTheme &theme, float x, float y, float w);
void draw_netplay_modals(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_player_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_network_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_host_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_join_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_direct_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_automatch_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_report_modal(LauncherModel *model, const LauncherTheme &theme);

// ---- Time. The pages' waits (the saved sign-in check, the browser
// sign-in) read this clock: seconds, monotonic. A null source restores
// the system clock.
double np_now();
void np_set_clock(double (*now)());

// A new launcher session: the once-per-process state (the network
// settings read, the block list pushed, the page timers) starts over.
void np_session_reset();
