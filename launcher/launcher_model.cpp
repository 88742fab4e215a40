// The launcher model: built from the host's records, changed by the
// launcher UI through these functions.
#include "launcher/launcher_model.h"

#include "launcher/launcher_binds.h"
#include "launcher/launcher_toolchain.h"
#include "launcher/online/netplay.h"

#include <string>

#include <cstdio>
#include <cstring>

namespace {


// Nothing marks the end of this list: kPsxProfile carries its length, 5, as a separate value. A
// pattern added here also needs that count raised and the picker label extended.
const char *const kPsxPatterns[] = {"*.cue", "*.bin", "*.iso", "*.car", "*.chd"};
// The pad buttons in the launcher's order; the index names the button's
// row in keybinds.ini and input.ini.
const LauncherPadButton kPsxPadButtons[] = {
    {"Up", 0},          {"Down", 1},          {"Left", 2},          {"Right", 3},          {"Triangle", 7},
    {"Circle", 5},      {"Cross", 4},         {"Square", 6},        {"L1", 8},             {"L2", 10},
    {"R1", 9},          {"R2", 11},           {"L3", 12},           {"R3", 13},            {"Start", 14},
    {"Select", 15},     {"L-Stick Up", 16},   {"L-Stick Down", 17}, {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20}, {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23},
};
// The three panel lists carry no count; each ends with a null pointer, which must stay last.
const char *const kPsxDashboard[] = {"game", "controller", "save", "identity", nullptr};
const char *const kPsxSettings[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char *const kPsxController[] = {"controller_config", nullptr};

// The values are matched to the fields of LauncherSystemProfile by position alone, so a field
// added or moved in the struct needs the same change here. The 24 must equal the number of rows in
// kPsxPadButtons.
const LauncherSystemProfile kPsxProfile = {
    "psx",
    "PLAYSTATION",
    "psx",
    "Disc",
    1,
    2,
    2,
    kPsxPatterns,
    5,
    "PlayStation disc (*.cue, *.bin, *.iso, *.car, *.chd)",
    kPsxPadButtons,
    24,
    2,
    "pad.tga",
    "pad_analog.tga",
    "pad_digital.tga",
    "brand_psx.tga",
    nullptr,
    0x2C391u,
    kPsxDashboard,
    kPsxSettings,
    kPsxController,
    nullptr,
    0,
    {nullptr, nullptr},
    nullptr,  // no pad-mode list: the game's Analog and D-Pad
    0,
    0,
    nullptr,
    0,
    0,
    0,  // no controller paks
};

// A name's place is its hotkey index. The 18 is repeated in launcher_hotkey_name and in the
// model's hk_label, so the three change together.
const char *const kHotkeyNames[18] = {
    "Fullscreen",  "Reset",       "Pause",           "Pause (dimmed)",   "Fast-forward",     "Window bigger",
    "Window smaller", "Volume up", "Volume down",    "FPS readout",      "Toggle renderer",  "Solar level up",
    "Solar level down", "Resume live solar", "Rewind", "Save states menu", "Open launcher", "Fast-forward toggle",
};

bool online_view(int view)
{
    return view == LAUNCHER_VIEW_NETPLAY || view == LAUNCHER_VIEW_LOBBY || view == LAUNCHER_VIEW_ONLINE_MODE ||
           view == LAUNCHER_VIEW_SIGN_IN;
}

}  // namespace

const LauncherSystemProfile *launcher_profile_psx() { return &kPsxProfile; }

// Entries are positions in kPsxPadButtons, not the index stored in its rows. The ninth entry, 6,
// is therefore Cross, whose stored index is 4. Each position from 0 to 23 appears once.
const int kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

const char *launcher_i18n_text(const char *text) { return text ? text : ""; }

const char *launcher_hotkey_name(int index) { return index >= 0 && index < 18 ? kHotkeyNames[index] : "?"; }

void launcher_model_init(LauncherModel *m, const RecompLauncherCSettings *settings,
                         const RecompLauncherCGameInfo *info, const char *exe_dir, const char *disc_path)
{
    // Whatever is not assigned below starts as zero: the dashboard view, closed dialogs, empty
    // texts and null pointers. Fields whose "none" value is not zero have to be set explicitly
    // further down.
    std::memset(m, 0, sizeof *m);
    // Without a settings record defaults_present stays 0, and launcher_model_can_restore_defaults
    // then answers false.
    if (settings) {
        m->settings = *settings;
        // Restore and reset go back to the built-in settings, never to
        // the ones just read from the settings file.
        m->defaults = info && info->builtin_settings ? *info->builtin_settings : *settings;
        m->defaults_present = 1;
    }
    // Only the pointer is kept, and its callbacks are called later (launcher_model_set_view does
    // so), so the host's record must outlive the model.
    m->game_info = info;
    m->profile = launcher_profile_psx();
    launcher_copy_text(m->title, sizeof m->title, info && info->title ? info->title : "Unknown Game");
    launcher_copy_text(m->subtitle, sizeof m->subtitle, info ? info->subtitle : nullptr);
    launcher_copy_text(m->system_name, sizeof m->system_name,
              info && info->system_name ? info->system_name : m->profile->display_name);
    m->media_noun = info && info->media_noun ? info->media_noun : m->profile->media_noun;
    // A missing game record counts as disc media, in line with the PlayStation profile.
    m->disc_media = info ? info->cartridge_media == 0 : 1;
    if (info) {
        m->mod_provider = info->mod_provider;
        m->assist_capture_allowed = info->hotkey_offered != 0;
        m->setup_offered = info->prepare_disc != nullptr || info->setup_generate != nullptr;
        m->bios_choice_offered = info->bios_choice != 0;
        m->identity_offered = info->identity_offered != 0;
        m->netplay = info->netplay_enabled && info->netplay_callbacks;
        // The count is held to 0..8 because disc_paths has eight entries: 12 becomes 8 and -1
        // becomes 0.
        m->disc_roster_count = info->disc_roster_count > 8 ? 8 : (info->disc_roster_count < 0 ? 0 : info->disc_roster_count);
    }
    // These four stand outside the block above so that they become "" even without a game record.
    m->identity_note = info && info->identity_note ? info->identity_note : "";
    m->toolchain_repo_url = info && info->toolchain_repo_url ? info->toolchain_repo_url : "";
    m->toolchain_releases_url = info && info->toolchain_releases_url ? info->toolchain_releases_url : "";
    m->redumper_url = info && info->redumper_url ? info->redumper_url : "";
    // The wizard flag needs setup_offered, set in the earlier block. When the host requires setup
    // but supplies neither prepare_disc nor setup_generate, the wizard stays closed.
    if (info) {
        m->sources_missing = info->setup_sources_missing != 0;
        // Setup required at start: the wizard stands in front.
        m->setup_wizard_open = info->setup_required && m->setup_offered;
        m->toolchain_applies = info->toolchain_applies != 0;
    }
    // toolchain_applies can only be set from a game record, so info is not null in this block.
    if (m->toolchain_applies) {
        const std::string installed = launcher_toolchain_installed_version();
        launcher_copy_text(m->toolchain_installed_version, sizeof m->toolchain_installed_version, installed.c_str());
        launcher_copy_text(m->toolchain_latest_version, sizeof m->toolchain_latest_version, info->toolchain_version);
        m->toolchain_ready = !installed.empty();
        // Any difference between the two version texts counts as an update, since they are
        // compared for equality and not for which is newer. Nothing installed, or no version named
        // by the host, means no update.
        m->toolchain_update_available = m->toolchain_ready && info->toolchain_version &&
                                        installed != info->toolchain_version;
        m->toolchain_auto_download = true;
    }
    m->mods_tab = 1;
    for (int32_t &id : m->player_pad_id)
        id = -1;
    m->mouse_sensitivity = 0.1f;
    m->gyro_sensitivity = 1.0f;
    // Position 0 is a real button (Up), so an unbound entry has to be -1 and not the zero left by
    // the memset.
    m->mouse_bind[0] = m->mouse_bind[1] = m->mouse_bind[2] = -1;
    // Zero would mean switched off; -1 leaves the choice to whether a cartridge is configured.
    for (int32_t &on : m->tpak_on)
        on = -1;
    m->fast_forward_min = m->fast_forward_max = m->fast_forward_speed = 2;
    launcher_copy_text(m->exe_dir, sizeof m->exe_dir, exe_dir);
    // The steps from here on work on the model itself, so the settings, game record and program
    // folder must already be in place.
    launcher_settings_init(m);
    launcher_model_settle_pad_modes(m);
    launcher_binds_refresh(m);
    launcher_model_roster_init(m);
    launcher_model_set_rom(m, disc_path);
    launcher_model_refresh_bios(m);
    launcher_model_inspect_memcards(m);
    np_model_init(m);
}

void launcher_model_set_view(LauncherModel *m, int view)
{
    // 0 to 9 are the first and last LAUNCHER_VIEW values; a new view needs the upper bound raised.
    // Other numbers leave the current view as it is.
    if (!m || view < 0 || view > 9)
        return;
    const int old = m->view;
    // The host is told at every change to an online view, also from one online view to another.
    // The end is reported only on reaching the dashboard: going from the lobby to Mods sends
    // nothing and keeps the flag, and the later step to the dashboard sends (0, 0).
    if (m->netplay && online_view(view) && m->game_info && m->game_info->online_activity) {
        m->game_info->online_activity(1, view);
        m->online_activity_signalled = 1;
    } else if (view == LAUNCHER_VIEW_DASHBOARD && m->online_activity_signalled) {
        if (m->game_info && m->game_info->online_activity)
            m->game_info->online_activity(0, 0);
        m->online_activity_signalled = 0;
    }
    // Setting the netplay view again while it is already shown keeps entered_online.
    if (old == LAUNCHER_VIEW_NETPLAY && view != LAUNCHER_VIEW_NETPLAY)
        m->entered_online = 0;
    m->view = view;
}

// The result points into the model, so its text changes when another game file is chosen.
const char *launcher_model_rom_path(const LauncherModel *m) { return m ? m->game_file_path : ""; }

const char *launcher_model_effective_rom_path(const LauncherModel *m) { return m ? m->game_file_path : ""; }

const char *launcher_other_game_disc_hint()
{
    return "To play this disc, write a game.toml for it and press Generate in the launcher's setup (see Playing "
           "your own disc in the README).";
}

// With a game.toml the result lives in one static string, which the next such call overwrites;
// copy it to keep it longer. An unknown serial drops only the ", serial" part of the sentence.
const char *launcher_other_game_disc_hint_for(const char *game_toml, const char *serial)
{
    if (!game_toml || !game_toml[0])
        return launcher_other_game_disc_hint();
    // The player's own game.toml names another game's id: that id is what
    // to change (Generate and the relaunch keep that game.toml).
    static std::string text;
    text = std::string("To play this disc, set the id in your game.toml (") + game_toml + ") to this disc's serial" +
           (serial && serial[0] ? std::string(", ") + serial : std::string()) +
           ", then press Generate in the launcher's setup (see Playing your own disc in the README).";
    return text.c_str();
}

// Only verdict 3 (rejected) rules a file out; an unknown verdict or a warning still passes. A size
// label of "--" also makes the file unusable.
static bool game_file_usable(const LauncherModel *m)
{
    return m->game_file_chosen && m->game_file_path[0] && std::strcmp(m->size_label, "--") != 0 &&
           m->disc_verdict != 3;
}

bool launcher_model_can_launch(const LauncherModel *m)
{
    if (!m || !game_file_usable(m) || m->job_busy)
        return false;
    return m->bios_usable || m->bios_not_needed;
}

bool launcher_model_prepare_rom_patch(LauncherModel *) { return true; }  // no ROM patches for discs

// Switching the skip off takes effect at once, while switching it on only opens the question;
// launcher_model_skip_confirm then makes the change.
void launcher_model_request_skip_toggle(LauncherModel *m)
{
    if (!m)
        return;
    if (m->settings.skip_launcher)
        m->settings.skip_launcher = 0;
    else
        m->skip_confirm_open = 1;
}

void launcher_model_skip_confirm(LauncherModel *m)
{
    m->settings.skip_launcher = 1;
    m->skip_confirm_open = 0;
}

void launcher_model_skip_cancel(LauncherModel *m) { m->skip_confirm_open = 0; }

bool launcher_model_can_restore_defaults(const LauncherModel *m) { return m && m->defaults_present; }

void launcher_model_request_restore_defaults(LauncherModel *m)
{
    if (launcher_model_can_restore_defaults(m))
        m->restore_confirm_open = 1;
}

void launcher_model_restore_defaults(LauncherModel *m)
{
    // Display, audio, controller and launcher choices; the chosen BIOS,
    // memory cards, player name and the session block stay.
    RecompLauncherCSettings keep = m->settings;
    // The whole record is replaced, so a setting added later is reset too unless it is copied back
    // from keep below.
    m->settings = m->defaults;
    std::memcpy(m->settings.bios_path, keep.bios_path, sizeof keep.bios_path);
    std::memcpy(m->settings.card_path, keep.card_path, sizeof keep.card_path);
    std::memcpy(m->settings.card_enabled, keep.card_enabled, sizeof keep.card_enabled);
    std::memcpy(m->settings.player_name, keep.player_name, sizeof keep.player_name);
    // The model's disc_selected mirrors this index and is not touched here, so the index is kept
    // to match it.
    m->settings.disc_index = keep.disc_index;
    m->restore_confirm_open = 0;
}

void launcher_model_cancel_restore_defaults(LauncherModel *m) { m->restore_confirm_open = 0; }

void launcher_model_pgo_confirm_accept(LauncherModel *m)
{
    m->pgo_requested = 1;
    m->pgo_confirm_open = 0;
    launcher_model_start_fmv_optimize(m);
}

void launcher_model_pgo_confirm_cancel(LauncherModel *m) { m->pgo_confirm_open = 0; }

// While a job runs, or when the host has no setup_fmv_optimize, the request is dropped without a
// message.
void launcher_model_request_pgo_optimize(LauncherModel *m)
{
    if (m && !m->job_busy && m->game_info && m->game_info->setup_fmv_optimize)
        m->pgo_confirm_open = 1;
}

// Unlike the PGO answer, this one starts no job; it only records the request and closes the
// dialog.
void launcher_model_fmv_timing_confirm_accept(LauncherModel *m)
{
    m->fmv_timing_requested = 1;
    m->fmv_timing_open = 0;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel *m) { m->fmv_timing_open = 0; }

void launcher_model_toggle_rom_patch(LauncherModel *) {}
void launcher_model_clear_rom_patch(LauncherModel *) {}

void launcher_model_open_config(LauncherModel *m, int player)
{
    if (!m)
        return;
    // Players are 0-based and the model's per-player arrays hold eight, so -1 becomes 0 and 9
    // becomes 7.
    m->current_player = player < 0 ? 0 : (player > 7 ? 7 : player);
    launcher_model_set_view(m, LAUNCHER_VIEW_CONTROLLER);
}

// Ends a single capture and a map-all run alike. capture_slot and capture_sub keep their old
// values, and no binding is changed here.
void launcher_model_cancel_capture(LauncherModel *m)
{
    m->capture_active = 0;
    m->capture_gamepad = 0;
    m->map_all = 0;
    m->map_all_step = 0;
    m->capture_wait_rest = 0;
    m->capture_assist = 0;
    m->capture_mouse = 0;
}

void launcher_model_cancel_hk_capture(LauncherModel *m) { m->hk_capture = 0; }

void launcher_model_cancel_camera_capture(LauncherModel *m) { m->camera_capture = 0; }

// Copies at most cap - 1 bytes and terminates (longer texts are cut).
void launcher_copy_text(char *dst, size_t cap, const char *src)
{
    // cap counts the terminator and must be at least 1. With cap 8, "PLAYSTATION" becomes
    // "PLAYSTA": seven bytes and the terminator.
    const size_t n = src ? strnlen(src, cap - 1) : 0;
    // A null src gives n = 0 and so never reaches the copy. memmove also allows src to overlap
    // dst.
    if (n)
        std::memmove(dst, src, n);
    dst[n] = '\0';
}
