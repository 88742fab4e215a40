// The launcher's state record: the working copy of the settings record,
// what the launcher copied from the game record, the chosen game file, the
// current view and the open dialogs. The UI reads its fields directly and
// changes it through the launcher_model_* functions below. UI thread only.
#pragma once

#include <cstdint>

#include "launcher/launcher.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/online/np_state.h"

// The constant description of the console the launcher serves.
struct LauncherPadButton {
    const char *name;
    int index;
};
// One pad mode of a profile's list: its stored value, its button label and
// how many of the profile's buttons it uses.
struct LauncherPadMode {
    int value;
    const char *label;
    int button_count;
};
struct LauncherSystemProfile {
    const char *id;
    const char *display_name;
    const char *bindings_id;
    const char *media_noun;
    int disc_media;
    int save_kind;  // 1 cartridge battery save, 2 memory cards
    int card_count;
    const char *const *media_patterns;
    int media_pattern_count;
    const char *media_picker_label;
    const LauncherPadButton *pad_buttons;
    int pad_button_count;
    int binding_slots;
    const char *pad_picture;
    const char *pad_analog_picture;
    const char *pad_digital_picture;
    const char *brand_picture;
    const char *wordmark_picture;
    uint32_t hotkey_mask;
    const char *const *dashboard_panels;
    const char *const *settings_panels;
    const char *const *controller_panels;
    const char *const *screen_kinds;
    int screen_kind_count;
    const char *renderer_names[2];
    // ==== Controller pages: other consoles' controller descriptions (none for psx) ====
    const LauncherPadMode *pad_modes;  // null: the game's two modes, "Analog" and "D-Pad"
    int pad_mode_count;
    int pad_bindings;  // generic tables bind pad inputs as well as keys
    const int *grid;   // optional binding-table layout: button positions, rows x columns
    int grid_rows;
    int grid_cols;
    int controller_paks;  // the pads take controller paks
    // ==== end of the Controller pages block ====
};

// The PlayStation profile, the one this launcher uses.
const LauncherSystemProfile *launcher_profile_psx();
// The pad button positions in the order of the binding table's columns and
// of map-all.
extern const int kPsxGamepadBindOrder[24];

// Views.
enum : int {
    LAUNCHER_VIEW_DASHBOARD = 0,
    LAUNCHER_VIEW_SETTINGS = 1,
    LAUNCHER_VIEW_CONTROLLER = 2,
    LAUNCHER_VIEW_NETPLAY = 3,
    LAUNCHER_VIEW_MODS = 4,
    LAUNCHER_VIEW_ASSIST = 5,
    LAUNCHER_VIEW_CREDITS = 6,
    LAUNCHER_VIEW_LOBBY = 7,
    LAUNCHER_VIEW_ONLINE_MODE = 8,
    LAUNCHER_VIEW_SIGN_IN = 9,
};
// Actions (the result of the window).
enum : int { LAUNCHER_ACTION_NONE = 0, LAUNCHER_ACTION_PLAY = 1, LAUNCHER_ACTION_QUIT = 2, LAUNCHER_ACTION_RELAUNCH = 3 };

// ==== Settings page: video, shader, audio and language ====
// What the host offers on the Settings page (fixed for the run).
struct LauncherSettingsOffers {
    uint8_t fixed_window_size;   // Window size row instead of Window scale
    uint8_t renderer;            // renderer choice
    uint8_t internal_resolution; // also gates Supersampling
    uint8_t antialiasing;
    uint8_t texture_filter;
    uint8_t fmv_filter;
    uint8_t screen_model;
    uint8_t scanlines;
    uint8_t frame_interp;
    uint8_t skip_fmv;
    uint8_t perspective;
    uint8_t rewind;
    uint8_t vsync;
    uint8_t scaling_filter;
    uint8_t affine;
    uint8_t frame_blend;
    uint8_t run_ahead;
    uint8_t shaders;
    uint8_t integer_scale;
    uint8_t hdpack;
    uint8_t dynamic_resolution;
    uint8_t render_pipeline;
    uint8_t adaptive_view;
    uint8_t spu_hq;
    uint8_t msu1;
};
// The host's lists and texts for those rows (pointers into host storage).
struct LauncherSettingsLists {
    const char *const *renderer_labels;
    const char *const *renderer_ids;  // null: renderers have no ids
    int32_t renderer_count;
    const char *renderer_note;
    const char *const *ir_labels;
    const int32_t *ir_heights;
    int32_t ir_count;
    const char *ir_note;
    const char *const *aspect_labels;
    int32_t aspect_count;
    int32_t aspect_mask;  // bit 1: 16:9 allowed, bit 2: 21:9 allowed
    uint8_t aspect_experimental;
    const char *aspect_row_label;
    const char *aspect_tooltip;
    const char *const *display_layouts;
    int32_t display_layout_count;
    const char *const *audio_devices;
    int32_t audio_device_count;
    const char *const *languages;
    int32_t language_count;
    const char *msu1_hint;
    // Graphics presets: mask bit n-1 offers preset n (1 Low .. 4 Ultra).
    uint32_t preset_mask;
    int32_t detected_preset;
    const char *detection_text;
    void (*preset_apply)(int preset, RecompLauncherCSettings *settings);
    int (*preset_detect)(void);
};
// Choices of rows other consoles show; the host's settings record has no
// place for them, so they last for the run.
struct LauncherSettingsExtra {
    int32_t integer_scale;
    int32_t sharp_scaling;
    int32_t affine_filter;
    int32_t frame_blend;
    int32_t run_ahead;
    int32_t display_layout;
    int32_t adaptive_view;
    int32_t msu1;
    int32_t hdpack;
    int32_t graphics_preset;  // 0 none, 1..4 presets, 5 custom
    int32_t preset_base;
    char renderer_id[64];
    char shader_path[512];
    char hdpack_dir[512];
    char msu1_dir[512];
    char audio_device[128];  // empty: the system default
};
// ==== end of the Settings page block ====

struct LauncherModel {
    RecompLauncherCSettings settings;  // working copy the launcher edits
    uint8_t disc_media;                // 1: the game file is a disc image (disc.cfg), else a ROM (rom.cfg)
    char game_file_path[512];          // the chosen game file (UTF-8, empty: none)
    int32_t disc_roster_count;         // discs of a multi-disc roster in disc_paths
    char disc_paths[8][512];
    char exe_dir[512];       // the program folder
    char project_root[512];  // the project root, empty when unknown

    // Copied identity.
    RecompLauncherCSettings defaults;  // used by restore and reset
    uint8_t defaults_present;
    const RecompLauncherCGameInfo *game_info;
    const LauncherSystemProfile *profile;
    char title[128];
    char subtitle[128];
    char system_name[64];
    const char *media_noun;
    const char *credits;

    // Capability flags.
    uint8_t resume_mode;
    uint8_t motion_offered;
    uint8_t assist_capture_allowed;  // the game offers assist captures (hotkey_offered)
    uint8_t assist_tools;            // the Assist Tools view exists
    uint8_t setup_offered;
    uint8_t bios_choice_offered;
    uint8_t identity_offered;
    const char *identity_note;  // never null

    // Game file.
    uint8_t game_file_chosen;
    char display_name[128];
    char size_label[48];
    // The setup error message: the last refusal of a chosen file or failure
    // of a setup job, emptied when a new game file is set.
    char setup_error[256];
    char disc_game_id[16];
    char disc_serial[16];
    char disc_region[8];
    uint8_t disc_identified;
    uint8_t disc_checks[4];  // the host's marks: game ID, serial, region, ISO header (0 none, 1 good, 2 against)
    uint32_t disc_verdict;  // 0 unknown, 1 accepted, 2 accepted with a warning, 3 rejected
    char verdict_message[160];

    // BIOS.
    uint8_t bios_usable;
    uint8_t bios_warning;
    uint8_t bios_needs_prepare;
    uint8_t bios_not_needed;
    uint8_t bios_pick_rejected;
    char bios_status[256];
    char bios_pending_path[512];

    // Setup jobs (the mirror of the running job, copied by the poll).
    uint8_t job_busy;
    uint8_t setup_wizard_open;
    float job_indeterminate;  // 0..1, advanced by the poll while busy
    float job_progress;       // negative: unknown
    char job_title[128];
    char setup_status[256];
    uint8_t sources_missing;    // the build lacks the game's generated sources
    uint8_t sources_generated;  // a generate job ran this session
    // The tool-chain step of the setup wizard.
    uint8_t toolchain_applies;
    uint8_t toolchain_passed;
    bool toolchain_auto_download;
    uint8_t toolchain_ready;
    uint8_t toolchain_update_available;
    uint8_t toolchain_update_skipped;
    char toolchain_installed_version[64];
    char toolchain_latest_version[64];
    char toolchain_zip[512];
    const char *toolchain_repo_url;      // never null
    const char *toolchain_releases_url;  // never null
    const char *redumper_url;            // never null

    // Memory cards: the used-block mask of each slot (bit i = directory
    // block i + 1) from its last inspection.
    int32_t card_mask[2];
    uint8_t card_inspected[2];
    // New asked to write over a file that is not a card: the slot and path
    // wait for the user's answer while card_replace_open is set.
    uint8_t card_replace_open;
    int32_t card_replace_slot;
    char card_replace_path[512];

    // Mods.
    const RecompLauncherCModProvider *mod_provider;
    char mod_message[256];
    int mods_tab;  // 0 features, 1 installed packages
    int32_t mod_selected_package;  // provider index shown in the package detail
    int32_t mod_selected_feature;  // provider index shown in the feature detail
    char mod_search[96];           // shared by both Mods pages

    // Online.
    uint8_t netplay;
    uint8_t online_activity_signalled;
    uint8_t entered_online;
    char status_line[256];  // the online status line (wide enough for the longest engine message)
    LauncherNetplayState np;  // the online pages' state (launcher/online/)

    // Navigation and dialogs.
    int view;
    int action;
    int current_player;
    uint8_t skip_confirm_open;
    uint8_t restore_confirm_open;
    uint8_t bios_confirm_open;
    uint8_t bios_play_open;
    uint8_t pgo_confirm_open;
    uint8_t fmv_timing_open;
    uint8_t moderation_open;
    uint8_t bios_rebuild_requested;  // the user asked for the BIOS rebuild
    uint8_t openbios_requested;      // the user chose OpenBIOS from a BIOS dialog
    uint8_t pgo_requested;
    uint8_t fmv_timing_requested;

    // Controls: each player's gamepad (instance id, -1 none) and its display
    // name; the remembered GUID is the settings' gamepad_name.
    int32_t player_pad_id[8];
    char pad_name[8][64];
    uint8_t mouse_offered;  // the game offers mouse settings (never in this host)
    uint8_t mouse_source;   // player 1 plays with keyboard and mouse
    float mouse_sensitivity;
    uint8_t mouse_invert_x;
    uint8_t mouse_invert_y;
    int32_t mouse_bind[3];  // a pad button position or -1
    float gyro_sensitivity;

    // Binding labels by player and pad button position (kept by the binding
    // store): primary key, alternate key, gamepad; "(unbound)" when empty.
    char key_label[8][24][32];
    char alt_label[8][24][32];
    char pad_label[8][24][32];
    char hk_label[18][96];  // the hotkeys of config.ini's [KeyMap], every key of each
    // The host shortcuts: their SDL scancodes (seeded from [KeyMap]); their
    // pad codes are the settings' rewind_pad .. fast_forward_toggle_pad.
    int32_t shortcut_key[8];

    // Binding captures.
    uint8_t capture_active;
    int capture_slot;
    int capture_sub;
    uint8_t capture_gamepad;
    uint8_t map_all;
    uint8_t capture_wait_rest;
    int map_all_step;
    uint8_t capture_mouse;
    uint8_t capture_assist;
    uint8_t camera_capture;
    int camera_slot;
    uint8_t hk_capture;
    int hk_index;

    // ---- Game file choice and disc roster (launcher_game_files.cpp).
    int32_t disc_selected;  // roster index (mirrored 1-based in settings.disc_index)
    // The game's own picker patterns and texts (null: the profile's, or the
    // defaults); this host supplies none.
    const char *const *game_media_patterns;
    int32_t game_media_pattern_count;
    const char *game_media_picker_label;
    const char *const *game_bios_patterns;
    int32_t game_bios_pattern_count;
    const char *game_bios_picker_label;
    const char *required_bios_name;  // a BIOS file the game names, null for none
    uint32_t disc_track_count;       // the chosen image's tracks (online play only)
    uint8_t disc_track_layout_ok;    // its track layout suits online play

    // ==== Settings page: video, shader, audio and language ====
    LauncherSettingsOffers offers;
    LauncherSettingsLists lists;
    LauncherSettingsExtra extra;
    RecompLauncherCSettings preset_snapshot;  // what the current graphics preset applied
    uint8_t preset_snapshot_valid;
    // ==== end of the Settings page block ====

    // ==== Controller pages: the game's controller extras, assist tools and cartridge accessories ====
    uint8_t binding_hidden;           // the game hides the binding section
    uint8_t controller_panel_hidden;  // the game hides the Dashboard's controller panel
    uint8_t shortcuts_are_assist;     // the host shortcuts are the assist tools' controls
    uint8_t open_launcher_offered;    // the "Open launcher" hotkey exists
    uint8_t zapper_offered;
    uint8_t zapper_mouse;
    uint8_t zapper_crosshair;
    char camera_label[12][32];  // the 3D camera's key labels
    // Assist tools (the switch and the speed last for the run).
    uint8_t assist_enabled;
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    int32_t fast_forward_speed;
    const char *assist_disclosure;  // null: the launcher's own text
    // Controller paks (cartridge consoles): the game's port count, each
    // port's pak switch (-1: on when a cartridge is configured), its
    // cartridge and battery save paths and what the game's inspector said.
    int32_t pak_port_limit;
    int32_t tpak_on[4];
    char tpak_rom[4][512];
    char tpak_save[4][512];
    char tpak_title[4][64];
    char tpak_save_desc[4][64];
    char tpak_id[4][16];
    int32_t tpak_color[4];  // 1..4, 0 unknown
    uint8_t tpak_inspected[4];
    // The game's cartridge inspector (null: none): 1 when the file was read.
    int (*tpak_inspect)(const char *path, char *title, size_t title_size, char *save_desc, size_t desc_size, char *id,
                        size_t id_size, int32_t *color);
    // Solar sensor (cartridge consoles).
    uint8_t solar_offered;
    int32_t solar_source;  // 0 live, 1 fixed
    int32_t solar_level;   // 0..8
    int32_t solar_full_sun;  // W/m2
    char solar_zip[16];
    char solar_country[8];
    // ROM patch (cartridge consoles).
    uint8_t rom_patch_offered;
    uint8_t rom_patch_enabled;
    char rom_patch_path[512];
    // ==== end of the Controller pages block ====
};

// Writes the setup sidecars rom.cfg, disc.cfg and bios.cfg: each gets its
// value followed by "\n" (disc.cfg one path per line for a roster of more
// than one disc); an empty value removes the file instead. With disc media
// rom.cfg has no value; without it disc.cfg has none. The files go to the
// program folder only (nothing is written or removed in the current folder
// or the project root). Returns 1 when every write or removal succeeded,
// else 0 (the others are still done; 0 at once without a program folder).
int lm_persist_setup_sidecars(const LauncherModel *model);

// Builds the model from the host's records (model zeroed first).
void launcher_model_init(LauncherModel *model, const RecompLauncherCSettings *settings,
                         const RecompLauncherCGameInfo *game_info, const char *exe_dir, const char *disc_path);

// ---- Texts.
// The launcher's text lookup: the text itself, "" for null.
const char *launcher_i18n_text(const char *text);
// Copies at most cap - 1 bytes of src (null: nothing) and terminates.
void launcher_copy_text(char *dst, size_t cap, const char *src);
// "Fullscreen" ... "Fast-forward toggle" for 0..17, "?" otherwise.
const char *launcher_hotkey_name(int index);
// The way to play a disc of another game than the build's (the launcher's
// verdict and start-up's refusal say it after the reason).
const char *launcher_other_game_disc_hint();
// The same for the game.toml in use: the text above without one (null or
// empty: the program's own game.toml, which Generate writes); with the
// player's own, that its id is to be this disc's serial (when known) before
// Generate.
const char *launcher_other_game_disc_hint_for(const char *game_toml, const char *serial);

// ---- Views, actions and confirmations.
void launcher_model_set_view(LauncherModel *model, int view);
const char *launcher_model_effective_rom_path(const LauncherModel *model);
const char *launcher_model_rom_path(const LauncherModel *model);
bool launcher_model_can_launch(const LauncherModel *model);
// Keyboard players of the working and the defaults settings in D-Pad mode
// (their "Analog" choice is disabled); launcher_model_init calls it.
void launcher_model_settle_pad_modes(LauncherModel *model);
bool launcher_model_bios_blocks_play(const LauncherModel *model);
bool launcher_model_bios_missing(const LauncherModel *model);
void launcher_model_bios_play_prompt(LauncherModel *model);
bool launcher_model_prepare_rom_patch(LauncherModel *model);
void launcher_model_request_skip_toggle(LauncherModel *model);
bool launcher_model_can_restore_defaults(const LauncherModel *model);
void launcher_model_request_restore_defaults(LauncherModel *model);
void launcher_model_skip_confirm(LauncherModel *model);
void launcher_model_skip_cancel(LauncherModel *model);
void launcher_model_restore_defaults(LauncherModel *model);
void launcher_model_cancel_restore_defaults(LauncherModel *model);
void launcher_model_bios_confirm_accept(LauncherModel *model);
void launcher_model_bios_confirm_cancel(LauncherModel *model);
void launcher_model_bios_play_generate(LauncherModel *model);
void launcher_model_bios_play_use_openbios(LauncherModel *model);
void launcher_model_bios_play_cancel(LauncherModel *model);
void launcher_model_pgo_confirm_accept(LauncherModel *model);
void launcher_model_pgo_confirm_cancel(LauncherModel *model);
// Opens the FMV optimize confirmation (no job busy, the host offers it).
void launcher_model_request_pgo_optimize(LauncherModel *model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel *model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *model);
void launcher_model_toggle_rom_patch(LauncherModel *model);
void launcher_model_clear_rom_patch(LauncherModel *model);
void launcher_model_open_config(LauncherModel *model, int player);

// ---- Online play (launcher/online/).
// Seats of a new room, 2..8 (lan: a LAN room).
int launcher_model_netplay_room_max_players(LauncherModel *model, int lan);
// The message for a relay error code; null for any other code.
const char *launcher_model_relay_error_text(const char *code, int guests_linked);
// Online play is offered and the chosen disc is a dump fit for it.
bool launcher_model_netplay_disc_ok(LauncherModel *model);

// ---- Game file and BIOS (as far as the frame needs them).
void launcher_model_set_rom(LauncherModel *model, const char *path);
// Asks the game's BIOS verifier about the chosen BIOS again.
void launcher_model_refresh_bios(LauncherModel *model);
// Validates a BIOS path through the game's verifier: a usable image is
// stored; one that must be built into the program first opens "Switch
// BIOS?" (the old choice stays until it is accepted); a refused one keeps
// the previous choice, sets the status message and the pick-rejected flag.
// Empty returns to the built-in BIOS (or to automatic search).
void launcher_model_request_bios_path(LauncherModel *model, const char *path);

// ---- BIOS (launcher_bios.cpp).
// The game offers a BIOS choice and its verifier did not say none is needed.
bool launcher_model_bios_applies(const LauncherModel *model);
bool launcher_model_bios_prepare_available(const LauncherModel *model);
const char *launcher_model_bios_prepare_title(const LauncherModel *model);
const char *launcher_model_bios_prepare_note(const LauncherModel *model);
const char *launcher_model_bios_prepare_button(const LauncherModel *model);
// A setup host, a BIOS choice and a chosen retail image not built in yet.
bool launcher_model_setup_needs_bios_regen(const LauncherModel *model);
// Why the BIOS rebuild cannot start (null: it can, or preparation is
// available instead).
const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *model);
// Starts BIOS preparation, or generate and rebuild for the chosen BIOS,
// when no blocker applies (setup jobs).
void launcher_model_setup_start_bios_regen(LauncherModel *model);

// ---- Setup jobs and the setup wizard (launcher_setup_jobs.cpp).
// While a job is busy: advances the indeterminate value, copies the job's
// progress and status, and once it ended its result (messages, game file,
// relaunch) under the job lock; then clears the busy flag.
void launcher_model_poll_prepare_disc(LauncherModel *model);
bool launcher_model_setup_media_confirm_only(const LauncherModel *model);
void launcher_model_start_prepare_disc(LauncherModel *model, const char *path);
bool launcher_model_can_finish_setup(const LauncherModel *model);
void launcher_model_finish_setup(LauncherModel *model);
bool launcher_model_can_advance_toolchain(const LauncherModel *model);
// Passes the step with an installed tool chain when no update is wanted,
// else starts the download (or the picked zip's) install job.
void launcher_model_start_ensure_toolchain(LauncherModel *model);
void launcher_model_skip_toolchain_update(LauncherModel *model);
// The FMV training and profile-guided rebuild (accepted confirmation).
void launcher_model_start_fmv_optimize(LauncherModel *model);

// ---- Memory cards (launcher_memcards.cpp); slots 0 and 1.
// Inspects both cards (start-up).
void launcher_model_inspect_memcards(LauncherModel *model);
// Bit i: directory block i + 1 in use (0 before an inspection); the fixed
// sample masks 37 and 9 only when the game has no card inspector.
int launcher_model_memcard_blocks_used(const LauncherModel *model, int slot);
bool launcher_model_memcard_enabled(const LauncherModel *model, int slot);
void launcher_model_toggle_memcard(LauncherModel *model, int slot);
void launcher_model_set_memcard_path(LauncherModel *model, int slot, const char *path);
// Writes a blank formatted card at path; only then the slot takes the
// path (else the slot keeps its card and the setup error says why).
void launcher_model_new_memcard(LauncherModel *model, int slot, const char *path);
// The answer to the replace question New asks over a file that is not a card.
void launcher_model_card_replace_accept(LauncherModel *model);
void launcher_model_card_replace_cancel(LauncherModel *model);
// The path New offers for slot: a free card name in the folder of the
// slot's card; false (and out empty) when that folder is not known.
bool launcher_model_new_card_offer(const LauncherModel *model, int slot, char *out, size_t size);
// Cartridge battery saves and passwords (other consoles; nothing here).
void launcher_model_import_sram(LauncherModel *model, const char *path);
void launcher_model_clear_sram(LauncherModel *model);
void launcher_model_password_commit(LauncherModel *model, const char *text);

// ---- Controls and captures. Players are 0-based here.
int launcher_model_pak_ports(const LauncherModel *model);
int launcher_model_visible_player_count(const LauncherModel *model);
const char *launcher_model_player_src_label(const LauncherModel *model, int player);
void launcher_model_set_source(LauncherModel *model, int player, int source, int32_t id, const char *name,
                               const char *guid);
void launcher_model_set_mouse_source(LauncherModel *model, int on);
void launcher_model_set_pad_mode(LauncherModel *model, int player, int mode);
void launcher_model_set_deadzone(LauncherModel *model, int player, int percent);
bool launcher_model_multitap_available(const LauncherModel *model);
bool launcher_model_multitap_enabled(const LauncherModel *model);
void launcher_model_toggle_multitap(LauncherModel *model);
bool launcher_model_multitap_analog_available(const LauncherModel *model);
bool launcher_model_multitap_analog_enabled(const LauncherModel *model);
void launcher_model_toggle_multitap_analog(LauncherModel *model);
bool launcher_model_virtual_stylus_available(const LauncherModel *model);
bool launcher_model_virtual_stylus_enabled(const LauncherModel *model);
void launcher_model_toggle_virtual_stylus(LauncherModel *model);
void launcher_model_begin_capture(LauncherModel *model, int slot);
void launcher_model_begin_capture_slot(LauncherModel *model, int slot, int sub);
void launcher_model_begin_pad_capture(LauncherModel *model, int slot);
void launcher_model_begin_map_all(LauncherModel *model);
void launcher_model_begin_assist_capture(LauncherModel *model, int action, int pad);
void launcher_model_begin_hk_capture(LauncherModel *model, int index);
void launcher_model_begin_camera_capture(LauncherModel *model, int index);
int launcher_model_active_button_count(const LauncherModel *model, int player);
void launcher_model_reset_player_bindings(LauncherModel *model, int player);
void launcher_model_reset_assist_bindings(LauncherModel *model);
void launcher_model_set_mouse_sensitivity(LauncherModel *model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel *model);
void launcher_model_toggle_mouse_invert_y(LauncherModel *model);
void launcher_model_set_mouse_bind(LauncherModel *model, int row, int index);
void launcher_model_set_gyro_sensitivity(LauncherModel *model, float value);

// ==== Controller pages: other consoles' accessories (launcher_cartridge.cpp) ====
// Ports below launcher_model_pak_ports only; nothing for the PlayStation.
int launcher_model_tpak_enabled(const LauncherModel *model, int port);
void launcher_model_toggle_tpak(LauncherModel *model, int port);
void launcher_model_clear_tpak(LauncherModel *model, int port);
void launcher_model_set_tpak_rom(LauncherModel *model, int port, const char *path);
void launcher_model_set_tpak_save(LauncherModel *model, int port, const char *path);
void launcher_model_toggle_zapper_mouse(LauncherModel *model);
void launcher_model_toggle_zapper_crosshair(LauncherModel *model);
// Only when the game has a solar sensor.
void launcher_model_set_solar_source(LauncherModel *model, int source);
void launcher_model_set_solar_manual_step(LauncherModel *model, int step);
void launcher_model_set_solar_full_sun(LauncherModel *model, int value);
void launcher_model_set_solar_zip(LauncherModel *model, const char *zip);
void launcher_model_set_solar_country(LauncherModel *model, const char *country);
// ==== end of the Controller pages block ====

// ---- Captures (ended by the window loop's routing).
void launcher_model_cancel_capture(LauncherModel *model);
void launcher_model_cancel_hk_capture(LauncherModel *model);
void launcher_model_cancel_camera_capture(LauncherModel *model);

// ---- Game file and disc roster (launcher_game_files.cpp). Paths are
// UTF-8 of at most 511 bytes; a longer one is refused (the previous choice
// stays and the game-file message says why), never cut.
// Sets the roster selection from the settings' 1-based disc index.
void launcher_model_roster_init(LauncherModel *model);
bool launcher_model_rom_verified(const LauncherModel *model);
int launcher_model_disc_count(const LauncherModel *model);
int launcher_model_disc_selected(const LauncherModel *model);
int launcher_model_disc_number(const LauncherModel *model, int i);
const char *launcher_model_disc_label(const LauncherModel *model, int i);
const char *launcher_model_disc_path(const LauncherModel *model, int i);
const char *launcher_model_disc_suggested_name(const LauncherModel *model, int i);
bool launcher_model_disc_ready(const LauncherModel *model, int i);
int launcher_model_discs_ready_count(const LauncherModel *model);
void launcher_model_select_disc(LauncherModel *model, int i);
void launcher_model_set_disc_path(LauncherModel *model, int i, const char *path);
int launcher_model_autofill_sibling_discs(LauncherModel *model);
void launcher_model_set_rom_patch(LauncherModel *model, const char *path);

// ==== Settings page: video, shader, audio and language ====
// Copies the host's offers and lists for the Settings page from the game
// record (launcher_model_init calls it).
void launcher_settings_init(LauncherModel *model);

// ---- Video settings. Labels are never null unless stated; "%d" labels
// live in static buffers.
bool launcher_model_renderer_offered(const LauncherModel *model);
bool launcher_model_quality_offered(const LauncherModel *model);
const char *launcher_model_quality_label(int preset);
void launcher_model_quality_select(LauncherModel *model, int preset);
void launcher_model_quality_redetect(LauncherModel *model);
void launcher_model_quality_track(LauncherModel *model);
int launcher_model_renderer_count(const LauncherModel *model);
const char *launcher_model_renderer_label_at(const LauncherModel *model, int i);  // may be null
const char *launcher_model_renderer_label(const LauncherModel *model);            // may be null
void launcher_model_set_renderer(LauncherModel *model, int i);
const char *launcher_model_renderer_note(const LauncherModel *model);  // may be null
bool launcher_model_internal_resolution_offered(const LauncherModel *model);
int launcher_model_internal_resolution_count(const LauncherModel *model);
const char *launcher_model_internal_resolution_label_at(const LauncherModel *model, int i);
int launcher_model_internal_resolution_index(const LauncherModel *model);
const char *launcher_model_internal_resolution_label(const LauncherModel *model);
void launcher_model_set_internal_resolution(LauncherModel *model, int i);
const char *launcher_model_internal_resolution_note(const LauncherModel *model);  // may be null
const char *launcher_model_supersampling_label(const LauncherModel *model);
void launcher_model_cycle_supersampling(LauncherModel *model);
bool launcher_model_render_pipeline_offered(const LauncherModel *model);
bool launcher_model_render_pipeline_children_enabled(const LauncherModel *model);
const char *launcher_model_window_size_label(const LauncherModel *model);
void launcher_model_cycle_window_size(LauncherModel *model);
void launcher_model_set_scale(LauncherModel *model, int scale);
void launcher_model_set_fullscreen(LauncherModel *model, int mode);
void launcher_model_set_run_ahead(LauncherModel *model, int frames);
void launcher_model_toggle_integer_scale(LauncherModel *model);
const char *launcher_model_display_layout_label(const LauncherModel *model);
void launcher_model_cycle_display_layout(LauncherModel *model);
const char *launcher_model_aspect_label(const LauncherModel *model);
void launcher_model_cycle_aspect(LauncherModel *model);
const char *launcher_model_scaling_filter_label(const LauncherModel *model);
void launcher_model_cycle_scaling_filter(LauncherModel *model);
void launcher_model_toggle_filter(LauncherModel *model);
const char *launcher_model_texture_filter_label(const LauncherModel *model);
void launcher_model_toggle_texture_filter(LauncherModel *model);
void launcher_model_toggle_frame_blend(LauncherModel *model);
const char *launcher_model_aa_label(const LauncherModel *model);
void launcher_model_cycle_aa(LauncherModel *model);
const char *launcher_model_fmv_filter_label(const LauncherModel *model);
void launcher_model_cycle_fmv_filter(LauncherModel *model);
void launcher_model_toggle_affine_filter(LauncherModel *model);
void launcher_model_toggle_perspective_texturing(LauncherModel *model);
const char *launcher_model_screen_kind_label(const LauncherModel *model);
void launcher_model_cycle_screen_kind(LauncherModel *model);
void launcher_model_toggle_scanlines(LauncherModel *model);
void launcher_model_set_scanline_strength_pct(LauncherModel *model, int pct);
int launcher_model_scanline_strength_pct(const LauncherModel *model);
void launcher_model_toggle_frame_interp(LauncherModel *model);
const char *launcher_model_interp_fps_label(const LauncherModel *model);
void launcher_model_cycle_interp_fps(LauncherModel *model);
const char *launcher_model_vsync_label(const LauncherModel *model);
void launcher_model_set_vsync(LauncherModel *model, int mode);
void launcher_model_toggle_vsync(LauncherModel *model);
void launcher_model_toggle_skip_fmv(LauncherModel *model);
void launcher_model_toggle_rewind_enabled(LauncherModel *model);
const char *launcher_model_rewind_depth_label(const LauncherModel *model);
void launcher_model_cycle_rewind_depth(LauncherModel *model);
const char *launcher_model_rewind_interval_label(const LauncherModel *model);
void launcher_model_cycle_rewind_interval(LauncherModel *model);
void launcher_model_toggle_hdpack(LauncherModel *model);
void launcher_model_set_hdpack_dir(LauncherModel *model, const char *dir);
void launcher_model_set_shader_path(LauncherModel *model, const char *path);
void launcher_model_clear_shader_path(LauncherModel *model);

// ---- Audio and language.
const char *launcher_model_freq_label(const LauncherModel *model);
void launcher_model_cycle_freq(LauncherModel *model);
void launcher_model_volume_delta(LauncherModel *model, int delta);
const char *launcher_model_audio_device_label(const LauncherModel *model);
void launcher_model_set_audio_device(LauncherModel *model, const char *name);
void launcher_model_toggle_spu_hq(LauncherModel *model);
void launcher_model_toggle_msu1(LauncherModel *model);
void launcher_model_set_msu1_dir(LauncherModel *model, const char *dir);
const char *launcher_model_language_label(const LauncherModel *model);
void launcher_model_cycle_language(LauncherModel *model);
// ==== end of the Settings page block ====
