// The launcher stage of start-up: the records handed to the launcher, its
// result, and the user's choices read back into the run and settings.toml.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <SDL.h>

#include "config/config_values.h"
#include "config/controller_flag_editor.h"
#include "config/settings_writer.h"
#include "diag/crash_trace.h"
#include "host/fast_forward.h"
#include "host/bios_resolve.h"
#include "host/codegen_host.h"
#include "host/disc_resolve.h"
#include "host/game_window.h"
#include "host/host_paths.h"
#include "host/input_startup.h"
#include "gpu/gl/gl_renderer.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_handover.h"
#include "host/launcher_profile.h"
#include "host/lobby.h"
#include "host/netplay_input.h"
#include "host/osd.h"
#include "host/present_cadence.h"
#include "host/relaunch_handshake.h"
#include "host/runtime_files.h"
#include "host/sdl_layer.h"
#include "host/startup.h"
#include "host/vblank.h"
#include "host/video_state.h"
#include "host/window_icon.h"
#include "launcher/launcher.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_model.h"
#include "machine/sio.h"
#include "runtime/psx_bios_backend.h"
#include "mods/mod_runtime.h"
#include "runtime/psx_bios_module.h"

namespace fs = std::filesystem;

namespace {

// Called on the signal thread: SDL's event queue takes events from any thread.
void push_quit_event()
{
    // Zero-filled, so no unset field travels with the event. SDL copies the event into its queue,
    // so the local may go out of scope right after the push.
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

// Resolves links and dots as far as the path exists, and falls back to a plain absolute path when
// that fails. Errors come back through ec, so a bad path does not throw.
fs::path canonical_or_absolute(const fs::path &p)
{
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    if (ec)
        c = KorvantelV4::host_absolute(p, ec);
    return c;
}

bool exists_quiet(const fs::path &p)
{
    // With ec the test returns false on an error, such as a folder that may not be read, so such a
    // path counts as absent.
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

// The serial every disc is expected to carry when game.toml lists no
// per-disc serials: the game id.
std::string expected_serial(const StartupRun &run) { return run.have_game ? run.game.id : std::string(); }

// The region label of a boot serial for the launcher's subtitle.
std::string region_label(std::string serial)
{
    // Too short to name a region. Unknown prefixes end the same way, with an empty label, so the
    // subtitle is blank and not wrong.
    if (serial.size() <= 2)
        return {};
    // The serial came in by value, so it can be raised to capitals in place; "slus-01234" then
    // matches "SLUS" and gives "(USA)".
    for (char &c : serial)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    auto starts = [&](const char *p) { return serial.rfind(p, 0) == 0; };
    if (starts("SCUS") || starts("SLUS") || starts("LSP"))
        return "(USA)";
    if (starts("SCES") || starts("SLES"))
        return "(Europe)";
    if (starts("SCPS") || starts("SLPS") || starts("SLPM"))
        return "(Japan)";
    return {};
}

// The settings snapshot: the effective configuration as settings.toml keys.
KorvantelV4::UserSettings build_snapshot(const StartupRun &run)
{
    // Most values come from the running state, not from the loaded file, so the launcher shows
    // what is in force after game.toml, the environment and the command line. The loaded settings
    // supply only what has no running counterpart here, such as the player name and the lobby
    // address.
    const KorvantelV4::UserSettings &loaded = run.settings;
    KorvantelV4::UserSettings s;
    s.renderer = run.renderer;
    s.supersampling = g_video_scale;
    // 0 means no resolution was chosen; the launcher then gets one worked out for it.
    s.internal_resolution = g_video_internal_res != 0 ? g_video_internal_res : internal_resolution_for_launcher();
    // Same precedence as in open_gl: an environment value of 0 or more hides the setting.
    s.dynamic_resolution = (g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres) != 0;
    s.dynamic_resolution_min = g_video_dynres_min;
    s.window_width = g_video_win_w;
    s.antialiasing = g_video_aa;
    s.texture_filtering = g_video_texfilter;
    s.fmv_filter = g_video_fmv_filter;
    s.crt_filter = g_video_screen;
    s.geometry_correction = g_video_geometry_correction != 0;
    s.perspective_texturing = g_video_perspective_texturing != 0;
    s.scanlines = g_video_scanlines != 0;
    s.scanline_strength = g_video_scanline_strength;
    s.fast_boot = run.fast_boot;
    s.bios_hle = run.bios_hle;
    s.fullscreen = g_fullscreen;
    s.render_thread = g_render_thread != 0;
    s.present_thread = g_present_thread != 0;
    s.frame_generation = g_frame_generation != 0;
    s.frame_interpolation = g_frame_interpolation != 0;
    s.frame_interpolation_fps = g_frame_interpolation_fps;
    s.aspect_ratio_num = g_video_aspect_num;
    s.aspect_ratio_den = g_video_aspect_den;
    s.rewind = g_rewind_enabled != 0;
    s.rewind_depth = g_rewind_depth;
    s.rewind_interval = g_rewind_interval;
    s.frequency = g_audio_freq;
    s.spu_hq = g_audio_spu_hq != 0;
    s.rewind_pad = g_hotkey_pad_rewind;
    s.save_state_menu_pad = g_hotkey_pad_save_state_menu;
    s.fast_forward_pad = g_hotkey_pad_fast_forward;
    s.fast_forward_toggle_pad = g_hotkey_pad_fast_forward_toggle;
    s.skip_launcher = loaded.has_skip_launcher && loaded.skip_launcher;
    // These marks matter beyond saving: apply_play takes a missing has_rewind as rewind off, and a
    // missing chord as its default.
    s.has_renderer = s.has_supersampling = s.has_internal_resolution = s.has_dynamic_resolution = true;
    s.has_dynamic_resolution_min = s.has_window_width = s.has_antialiasing = s.has_texture_filtering = true;
    s.has_fmv_filter = s.has_crt_filter = s.has_geometry_correction = s.has_perspective_texturing = true;
    s.has_scanlines = s.has_scanline_strength = s.has_fast_boot = s.has_bios_hle = s.has_fullscreen = true;
    s.has_render_thread = s.has_present_thread = s.has_frame_generation = true;
    s.has_frame_interpolation = s.has_frame_interpolation_fps = s.has_aspect_ratio = true;
    s.has_rewind = s.has_rewind_depth = s.has_rewind_interval = s.has_frequency = s.has_spu_hq = true;
    s.has_rewind_pad = s.has_save_state_menu_pad = s.has_fast_forward_pad = s.has_fast_forward_toggle_pad = true;
    s.has_skip_launcher = true;
    s.vsync = g_video_vsync;
    // Unlike the keys above, vsync is marked present only if the settings file had it.
    s.has_vsync = loaded.has_vsync;
    if (loaded.has_player_name) {
        s.player_name = loaded.player_name;
        s.has_player_name = true;
    }
    if (loaded.has_lobby_url) {
        s.lobby_url = loaded.lobby_url;
        s.has_lobby_url = true;
    }
    // The disc is remembered with the game it serves.
    if (!run.disc_path.empty()) {
        s.disc_path = run.disc_path;
        s.has_disc_path = true;
        // The game id goes along with the disc, so the path can be told apart from another
        // title's; without an id the mark stays off.
        s.disc_game = run.have_game ? run.game.id : std::string();
        s.has_disc_game = run.have_game && !run.game.id.empty();
    }
    s.memcard_dir = run.memcard_dir;
    s.has_memcard_dir = !run.memcard_dir.empty();
    s.card1 = run.card_paths[0];
    s.has_card1 = !run.card_paths[0].empty();
    s.card2 = run.card_paths[1];
    s.has_card2 = !run.card_paths[1].empty();
    s.enable1 = run.card_enabled[0];
    s.enable2 = run.card_enabled[1];
    s.has_enable1 = s.has_enable2 = true;
    // The pads as start-up settled them (game.toml, then settings.toml).
    for (int p = 0; p < 2; ++p) {
        s.device[p] = run.pad_device[p];
        s.pad_mode[p] = run.pad_mode[p];
        // A pad with no dead zone of its own shows the global one: -1 with a global 5000 becomes
        // 5000. If both are unset the negative value passes through, and startup_deadzone later
        // turns it into its default.
        s.deadzone[p] = run.pad_deadzone[p] >= 0 ? run.pad_deadzone[p] : run.global_deadzone;
        s.has_device[p] = s.has_pad_mode[p] = s.has_deadzone[p] = true;
    }
    // The global value follows player one's, the same rule start_input applies.
    s.global_deadzone = s.deadzone[0];
    s.has_global_deadzone = true;
    s.multitap = run.multitap;
    s.multitap_analog = run.multitap_analog;
    s.has_multitap = s.has_multitap_analog = true;
    s.language = run.language;
    s.has_language = true;
    // Mods own these for this title: carried, never written.
    s.auto_skip_fmv = g_auto_skip_fmv != 0;
    s.turbo_loads = g_turbo_loads_enabled != 0;
    return s;
}

// Strings and arrays the game record points into, alive for the call.
struct GameInfoStore {
    // The C record holds bare pointers into these members, so the store must outlive the launcher
    // window, and no string may change once its pointer has been taken.
    std::string title, subtitle, config_ini, keybinds, icon;
    std::vector<const char *> renderer_labels;
    LauncherIrList ir;
    std::vector<const char *> ir_labels;
    // Each string list is completed before its pointer list is built, because a growing vector
    // moves its strings and leaves earlier c_str pointers dangling.
    std::vector<std::string> languages;
    std::vector<const char *> language_labels;
    std::vector<std::string> roster_paths;
    std::vector<RecompLauncherCDiscEntry> roster;
    // One default per entry of k_hotkey_labels, in the same order. apply_play falls back to the
    // same four numbers, so the two places have to change together.
    int32_t hotkey_defaults[4] = {1272, 2040, 1528, 0};
};

// g_title_direct_shortcut indexes this order as well as hotkey_defaults.
const char *const k_hotkey_labels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
// The position is the renderer number used in settings and in apply_play, where 1 is OpenGL.
// Vulkan stands last so that a count of 2 leaves it out without moving the others.
const char *const k_renderer_labels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};

// Expects a zeroed record, because several fields are written only on some branches and must
// otherwise read as null or 0. Everything it points to lives in st, in run or in static text.
void fill_game_info(const StartupRun &run, bool bios_choice, int setup_required, const fs::path &exe_dir,
                    GameInfoStore &st, RecompLauncherCGameInfo *g)
{
    const KorvantelV4::RuntimeConfig &rt = run.game.runtime;
    // Without a name the title pointer stays null and st.title stays empty, which the stage
    // replaces with "PSX" in its window title.
    if (run.have_game && !run.game.name.empty()) {
        st.title = run.game.name;
        g->title = st.title.c_str();
    }
    st.subtitle = region_label(expected_serial(run));
    g->subtitle = st.subtitle.c_str();
    g->max_players = run.have_game ? run.game.players : 1;
    st.config_ini = (exe_dir / "config.ini").string();
    st.keybinds = (exe_dir / "keybinds.ini").string();
    g->config_ini_path = st.config_ini.c_str();
    g->keybinds_path = st.keybinds.c_str();
    // The mode choice disappears only when a game is loaded and locks it; without a game the
    // launcher offers it with mode 1 as the default.
    g->pad_mode_offered = run.have_game && rt.lock_mode ? 0 : 1;
    g->default_pad_mode = run.have_game ? rt.p1_mode : 1;
    g->controller_flag = run.have_game && rt.lock_device ? 1 : 0;
    g->bios_choice = bios_choice ? 1 : 0;
    g->disc_verify = ae_disc_verify;
    g->player_game_config = g_player_game_config.empty() ? nullptr : g_player_game_config.c_str();
    g->memcard_inspect = ae_memcard_inspect;
    g->renderer_labels = k_renderer_labels;
    // Has to match the count given to the settings record in startup_launcher_stage, since both
    // describe the same list.
    g->renderer_count = run.offer_vulkan ? 3 : 2;
    g->setup_required = setup_required;
    g->bios_verify = ae_bios_verify;
    // The conversion is offered only where its script is found from the program's folder upward;
    // otherwise the callback and its texts all stay null.
    if (!find_upward(exe_dir, "tools/prepare_disc.py").empty()) {
        g->prepare_disc = ae_prepare_disc;
        g->prepare_disc_label = "Convert 2448-byte dump\xE2\x80\xA6";
        g->prepare_disc_note = "If you have a 2448-byte/sector Vuxa ISO dump, convert it to a MODE2/2352 .bin/.cue "
                               "under vuxa/ (same as tools/prepare_disc.py).";
    }
    g->mod_provider = KorvantelV4::mod_runtime_launcher_provider();
    g->pgxp_offered = g_video_pgxp_mod_only ? 0 : 1;
    g->rewind_offered = 1;
    g->hotkey_offered = 1;
    g->hotkey_labels = k_hotkey_labels;
    g->hotkey_count = 4;
    // A title shortcut replaces its action's default chord.
    if (g_title_direct_shortcut >= 0 && g_title_direct_shortcut < 4) {
        // The button's bit is added to 1000, so button 3 gives 1008. The default table is handed
        // over only in this case.
        st.hotkey_defaults[g_title_direct_shortcut] = 1000 + (1 << g_title_direct_button);
        g->hotkey_defaults = st.hotkey_defaults;
        // Counted from 1, because 0 in the zeroed record has to mean no shortcut.
        g->direct_shortcut = g_title_direct_shortcut + 1;
    }
    // A single disc needs no roster, so the pointer and count stay zero.
    if (run.discs.size() > 1) {
        for (const std::string &d : run.discs)
            st.roster_paths.push_back(normalize_disc_path_for_launch(d).string());
        // Runs as a second loop because it takes pointers into roster_paths, which must have
        // stopped growing. Discs are numbered from 1.
        for (size_t k = 0; k < st.roster_paths.size(); ++k)
            st.roster.push_back({(int32_t)(k + 1), st.roster_paths[k].c_str()});
        g->disc_roster = st.roster.data();
        g->disc_roster_count = (int32_t)st.roster.size();
    }
    // The icon lookup may give null, which a std::string cannot be built from.
    st.icon = psx_window_icon_path(run.argv0) ? psx_window_icon_path(run.argv0) : "";
    g->icon_path = st.icon.c_str();
    const int current = g_video_internal_res != 0 ? g_video_internal_res : internal_resolution_for_launcher();
    // The list is moved into the store first, and the labels and values then point at the stored
    // copy.
    st.ir = launcher_ir_presets(current, g_video_ref_lines);
    for (const std::string &l : st.ir.labels)
        st.ir_labels.push_back(l.c_str());
    g->ir_labels = st.ir_labels.data();
    g->ir_values = st.ir.values.data();
    g->ir_count = (int32_t)st.ir.values.size();
    g->ir_note = "Above 4x: OpenGL only. Past 16x on Apple GPUs only the displayed frame is kept at full resolution.";
    g->ir_list_offered = 1;
    g->render_pipeline_offered = 1;
    // The languages in the order the settings record indexes them.
    if (run.have_game)
        for (const auto &l : rt.languages)
            st.languages.push_back(l.label.empty() ? l.code : l.label);
    // Only now are all languages in place, so their pointers stay valid. An empty list is passed
    // as null with count 0.
    for (const std::string &l : st.languages)
        st.language_labels.push_back(l.c_str());
    g->language_labels = st.language_labels.empty() ? nullptr : st.language_labels.data();
    g->language_count = (int32_t)st.language_labels.size();
}

// Step 9: whether the launcher must run its setup; may empty the BIOS path
// and the disc path shown.
int setup_check(const StartupRun &run, RecompLauncherCSettings *rec, std::string *disc_text)
{
    // Returns 0 only when both the BIOS and the disc pass. It also edits what the launcher will
    // show: a BIOS path that checks out is written back in full form, and one that fails is
    // emptied.
    RecompLauncherCBiosVerify v{};
    bool bios_ready = false;
    if (rec->bios_path[0]) {
        // The call has to succeed and the verdict has to be ok; either one alone is not enough.
        if (ae_bios_verify(rec->bios_path, &v) && v.ok) {
            const fs::path p = resolve_bios_path(rec->bios_path, run.argv0);
            // Built as a separate string even when it only repeats the record's path, because
            // snprintf must not read from the buffer it is writing to.
            const std::string c = exists_quiet(p) ? canonical_or_absolute(p).string() : std::string(rec->bios_path);
            std::snprintf(rec->bios_path, sizeof rec->bios_path, "%s", c.c_str());
            bios_ready = true;
        }
    }
    // With no usable path the verifier is asked once more with an empty one; if it accepts that,
    // the missing file alone does not force the setup.
    if (!bios_ready) {
        rec->bios_path[0] = '\0';
        RecompLauncherCBiosVerify none{};
        bios_ready = ae_bios_verify("", &none) && none.ok;
    }
    if (!disc_text->empty() && exists_quiet(*disc_text)) {
        const DiscImageCheck check = validate_disc_image(*disc_text, expected_serial(run));
        // The image has to open, hold a file system and carry the expected serial. The BIOS result
        // then decides alone.
        if (check.opened && check.iso_found && check.serial_ok)
            return bios_ready ? 0 : 1;
        // Not taken: said on the terminal, and the launcher shows the disc
        // with its failed verdict and the reason instead of no disc at all.
        std::fprintf(stderr, "korvantel: the disc %s was not taken: %s%s%s\n", disc_text->c_str(),
                     check.message.empty() ? "it is not the game's disc." : check.message.c_str(),
                     check.other_game ? " " : "", check.other_game ? other_game_disc_hint(check.serial) : "");
        // An image that opened but was refused keeps its path, so the launcher can show it with
        // the reason. One that could not be opened drops through and is cleared.
        if (check.opened)
            return 1;
    }
    // Reached with no disc, a missing file or an unreadable image; each of them needs the setup,
    // whatever the BIOS check said.
    disc_text->clear();
    return 1;
}

// Step 14.1: the netplay launch block into the netplay configuration.
void apply_netplay_block(const RecompLauncherCSettings &rec, const StartupRun &run, PsxNetplayConfig &net)
{
    // Without a request net stays untouched, so a netplay configuration made earlier in start-up
    // survives the launcher.
    if (!rec.net_request) {
        g_netplay_from_lobby = 0;
        return;
    }
    net.enabled = 1;
    net.local_slot = rec.net_slot;
    net.input_player = rec.net_input_player;
    // The precision stops the copy after 63 characters, and the buffer size bounds the write and
    // its terminator.
    std::snprintf(net.bind, sizeof net.bind, "%.*s", 63, rec.net_bind);
    std::snprintf(net.peer, sizeof net.peer, "%.*s", 63, rec.net_peer);
    net.session_id = rec.net_session_id;
    net.input_delay = rec.net_delay;
    net.prediction_frames = rec.net_prediction;
    net.host_spectates = rec.net_host_spectates != 0;
    // A host that only watches takes a slot without playing, so that form allows three slots
    // instead of two.
    const int cap = net.host_spectates ? 3 : 2;
    int slots;
    // A known seat count is used but raised to include the local slot: 2 seats with local slot 2
    // give 3 slots, which fits only when the host spectates.
    if (rec.net_seat_count >= 2) {
        slots = rec.net_seat_count > net.local_slot ? rec.net_seat_count : net.local_slot + 1;
    } else {
        const int players = run.have_game ? run.game.players : 1;
        // Without a seat count the base is the lobby's maximum, or else the game's player count
        // raised to at least 2. A four-player game thus starts at 4 and the cap brings it down to
        // 2.
        const int base = rec.net_max_players >= 2 ? rec.net_max_players : (players < 2 ? 2 : players);
        slots = net.local_slot + 1 > base ? net.local_slot + 1 : base;
    }
    if (slots > cap)
        slots = cap;
    net.slot_count = slots;
    // The record's seat count is kept uncapped; the slot count stands in only when there is none.
    net.seat_count = rec.net_seat_count > 0 ? rec.net_seat_count : slots;
    net.player_mask = rec.net_player_mask;
    net.launcher_flag_a = rec.net_flag_a != 0;
    net.lobby_join = rec.net_lobby_join != 0 ? 1 : 0;
    net.lobby_join_flag = 0;
    // The join details are looked up only for a lobby join, and a null or empty answer leaves the
    // flag at the 0 set just before.
    if (rec.net_lobby_join) {
        const PsxLobbyJoinInfo *info = psx_lobby_join_info();
        if (info && info->present)
            net.lobby_join_flag = info->flags != 0;
    }
    net.force_relay = rec.net_force_relay != 0;
    net.mode = rec.net_rollback != 0 ? 1 : 0;
    net.launcher_flag_b = rec.net_flag_b != 0;
    net.launcher_value_b = rec.net_value_b;
    net.guest_memcard = rec.net_guest_memcard != 0;
    net.seat_map_set = rec.net_seat_map_set != 0;
    // Without a map every seat gets -1, so numbers left in the record cannot pass for assignments.
    for (int k = 0; k < 9; ++k)
        net.seat_map[k] = net.seat_map_set ? rec.net_seat_map[k] : -1;
    g_netplay_from_lobby = psx_lobby_handoff_active() == 0 ? 1 : 0;
    std::printf("korvantel: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", net.local_slot,
                net.slot_count, (unsigned)net.player_mask, net.bind, net.peer, net.session_id);
    // Flushed so that the line is visible even if the session start that follows blocks.
    std::fflush(stdout);
}

// Step 14.2-6: the snapshot becomes the running configuration.
void apply_play(StartupRun &run, const KorvantelV4::UserSettings &pre, const RecompLauncherCSettings &rec,
                KorvantelV4::UserSettings &s, int pre_internal_res, int pre_scale)
{
    (void)pre;
    run.renderer = rec.renderer;
    int L;
    // The record's value counts when it is 1 to 8640 lines or -1 for the display. Otherwise the
    // resolution from before the launcher stands, and failing that one is derived from the earlier
    // scale.
    if ((rec.internal_resolution >= 1 && rec.internal_resolution <= 8640) || rec.internal_resolution == -1)
        L = rec.internal_resolution;
    else if (pre_internal_res != 0)
        L = pre_internal_res;
    else
        L = psx_ir_from_supersampling(pre_scale > 1 ? pre_scale : 1, g_video_ref_lines > 0 ? g_video_ref_lines : 240);
    g_video_internal_res = L;
    const int R = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
    int scale = 1;
    // Rounds up so that the picture has at least the lines asked for: 1080 over 240 gives (1080 +
    // 239) / 240 = 5. OpenGL keeps 5, while the other renderers stop at 4. A value of -1 leaves
    // the scale at 1, because open_gl works it out once the window exists.
    if (L != -1 && L >= 2 && L > R) {
        scale = (L + R - 1) / R;
        const int cap = run.renderer == 1 ? 32 : 4;
        if (scale > cap)
            scale = cap;
    }
    g_video_scale = scale > 1 ? scale : 1;
    // The settings copy stops at 4 even where the running scale is higher; the exact choice
    // survives in internal_resolution, so 1080 lines are stored as 4 and 1080.
    s.supersampling = scale < 4 ? scale : 4;
    s.internal_resolution = L;

    g_video_dynres = s.dynamic_resolution ? 1 : 0;
    g_video_dynres_min = s.dynamic_resolution_min;
    g_render_thread = s.render_thread ? 1 : 0;
    g_present_thread = s.present_thread ? 1 : 0;
    g_frame_generation = s.frame_generation ? 1 : 0;
    g_video_aa = s.antialiasing;
    g_video_texfilter = s.texture_filtering;
    g_video_fmv_filter = s.fmv_filter;
    g_video_geometry_correction = s.geometry_correction ? 1 : 0;
    g_video_perspective_texturing = s.perspective_texturing ? 1 : 0;
    g_video_screen = s.crt_filter;
    // When a scanline key is absent the running value stays, unlike most of the settings here,
    // which are taken over unconditionally.
    if (s.has_scanlines)
        g_video_scanlines = s.scanlines ? 1 : 0;
    if (s.has_scanline_strength)
        g_video_scanline_strength = (float)s.scanline_strength;
    // The renderer keeps its own copy, so it is told after both values are settled.
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    run.fast_boot = s.fast_boot;
    run.bios_hle = s.bios_hle;
    g_fullscreen = s.fullscreen;
    g_frame_interpolation = s.frame_interpolation ? 1 : 0;
    g_frame_interpolation_fps = s.frame_interpolation_fps;
    g_video_aspect_num = s.aspect_ratio_num;
    g_video_aspect_den = s.aspect_ratio_den;
    g_audio_freq = s.frequency;
    g_audio_spu_hq = s.spu_hq ? 1 : 0;
    // Rewind needs both the key and its value. Depth and interval below 1 count as missing and
    // become 50 and 15, so neither can reach the rewind code as 0.
    g_rewind_enabled = s.has_rewind && s.rewind ? 1 : 0;
    g_rewind_depth = s.has_rewind_depth && s.rewind_depth >= 1 ? s.rewind_depth : 50;
    g_rewind_interval = s.has_rewind_interval && s.rewind_interval >= 1 ? s.rewind_interval : 15;
    // A stored 0 is kept as it is; only an absent key brings the default back.
    g_hotkey_pad_rewind = s.has_rewind_pad ? s.rewind_pad : 1272;
    g_hotkey_pad_save_state_menu = s.has_save_state_menu_pad ? s.save_state_menu_pad : 2040;
    g_hotkey_pad_fast_forward = s.has_fast_forward_pad ? s.fast_forward_pad : 1528;
    g_hotkey_pad_fast_forward_toggle = s.has_fast_forward_toggle_pad ? s.fast_forward_toggle_pad : 0;

    // The BIOS: bios.cfg follows the choice; without one it holds one
    // empty line and the built-in image boots.
    if (s.has_bios_path && !s.bios_path.empty()) {
        // bios_selected marks this as the player's own choice, and the launcher stage looks at it
        // before bios.cfg when it decides which BIOS to show.
        run.opts.bios_path = s.bios_path.string();
        run.opts.bios_selected = true;
        write_cached_path(run.argv0, "bios.cfg", s.bios_path);
    } else {
        // The file is written even with nothing to store: its existence tells later starts that a
        // choice was made, and keeps startup_launcher_stage from adopting a BIOS it finds nearby.
        write_cached_path(run.argv0, "bios.cfg", fs::path());
        run.opts.bios_path = "bios/openbios.bin";
        run.opts.bios_selected = false;
    }
    // The disc.
    if (s.has_disc_path && !s.disc_path.empty()) {
        // The path is normalised before it is stored, so run and disc.cfg hold the same form. An
        // empty choice leaves both as they were.
        const fs::path d = normalize_disc_path_for_launch(s.disc_path);
        run.disc_path = d.string();
        write_cached_path(run.argv0, "disc.cfg", d);
    }
    // Cards, language, players, window width.
    run.card_enabled[0] = s.enable1;
    // Card paths are taken relative to the program's folder, not the working directory; an empty
    // one keeps the path already in run.
    run.card_enabled[1] = s.enable2;
    if (s.has_card1 && !s.card1.empty())
        run.card_paths[0] = anchor_on_exe_dir(run.argv0, s.card1).string();
    if (s.has_card2 && !s.card2.empty())
        run.card_paths[1] = anchor_on_exe_dir(run.argv0, s.card2).string();
    run.language = s.language;
    for (int p = 0; p < 2; ++p) {
        // start_input reads the dead zones from run, so these have to be stored before the host
        // contexts are opened.
        run.pad_device[p] = s.device[p];
        run.pad_mode[p] = s.pad_mode[p];
        run.pad_deadzone[p] = s.deadzone[p];
        run.settings.device[p] = s.device[p];
        run.settings.pad_mode[p] = s.pad_mode[p];
        run.settings.deadzone[p] = s.deadzone[p];
        run.settings.has_device[p] = run.settings.has_pad_mode[p] = run.settings.has_deadzone[p] = true;
    }
    run.settings.global_deadzone = s.global_deadzone;
    run.settings.has_global_deadzone = true;
    run.global_deadzone = s.global_deadzone;
    // Used by open_window to size the game window; 0 lets the display decide.
    g_video_win_w = s.window_width;
}

// Why the launcher does not run, for the cases the player did not ask for
// on the command line (null for those).
const char *launcher_skip_reason(const StartupRun &run)
{
    // Being set is enough here, whatever the value, so PSX_NO_LAUNCHER=0 also counts.
    if (std::getenv("PSX_NO_LAUNCHER"))
        return "PSX_NO_LAUNCHER is set";
    const char *headless = std::getenv("PSX_HEADLESS");
    // Here the first character decides: an empty value or one starting with 0 does not ask for
    // headless, and anything else does.
    if (headless && headless[0] && headless[0] != '0')
        return "PSX_HEADLESS asks for a headless run";
    // Comes after the environment checks, so a variable is still named when the command line also
    // asked to skip; the command line alone gets no message.
    if (run.opts.skip_launcher)
        return nullptr;
    if (run.settings.has_skip_launcher && run.settings.skip_launcher)
        return "settings.toml's [launcher] skip_launcher is on (the launcher's \"Skip launcher on boot\"; --launcher "
               "shows it)";
    return nullptr;
}

}  // namespace

StartupLauncherResult startup_launcher_stage(StartupRun &run, std::string *relaunch_disc)
{
    // Runs the launcher between settings and host contexts. PLAY means boot with whatever run now
    // holds, which also covers a skipped launcher, a failed SDL start and a window that never
    // appeared. The other results tell the caller to end or restart.
    if (!startup_launcher_wanted(run)) {
        const char *why = launcher_skip_reason(run);
        if (why)
            std::printf("korvantel: launcher skipped: %s\n", why);
        return STARTUP_LAUNCHER_PLAY;
    }
    launcher_boot_timing_mark("host:before_sdl_init");
    const bool sdl = sdl_layer_init(SDL_LAYER_VIDEO | SDL_LAYER_GAMEPAD);
    // Signalled before the SDL result is looked at, so the handshake completes even when the
    // launcher cannot start.
    relaunch_handshake_ready();
    if (!sdl) {
        // No launcher after all: direct boot, and the reason said.
        std::printf("korvantel: the launcher cannot start (SDL: %s); the game boots without it\n",
                    sdl_layer_error());
        std::fflush(stdout);
        return STARTUP_LAUNCHER_PLAY;
    }
    launcher_boot_timing_mark("host:after_sdl_init");
    // SDL stays up after the launcher closes, and start_sdl then finds video and gamepads running
    // and skips their start.
    recomp_launcher_set_preserve_sdl(1);

    const fs::path exe_dir = exe_dir_from_argv(run.argv0);
    const std::string exe_dir_text = exe_dir.string();
    const bool module = psx_bios_module_supported(exe_dir_text.c_str()) != 0;
    // A first answer only; it is worked out again below, once it is known whether the program can
    // generate sources.
    bool bios_choice = psx_bios_has_selectable() || psx_bios_registry_count == 0 || module;
    g_lnch_argv0 = run.argv0 ? run.argv0 : "";
    g_lnch_expected_serial = expected_serial(run);
    g_lnch_has_crc = run.have_game && run.game.has_disc_crc;
    // A checksum of 0 alone does not mean that the game has none; g_lnch_has_crc tells the two
    // cases apart.
    g_lnch_expected_crc = g_lnch_has_crc ? run.game.disc_crc : 0;
    g_lnch_netplay_available = 0;

    // The snapshot and the BIOS it shows.
    KorvantelV4::UserSettings snap = build_snapshot(run);
    // Kept from before the window opens, because apply_play falls back on them when the record
    // brings no valid resolution.
    const int pre_internal_res = g_video_internal_res;
    const int pre_scale = g_video_scale;
    if (bios_choice) {
        // A BIOS chosen for this run goes before the remembered one.
        fs::path candidate = run.opts.bios_selected && !run.opts.bios_path.empty()
                                 ? fs::path(run.opts.bios_path)
                                 : read_cached_path(run.argv0, "bios.cfg");
        const fs::path resolved = candidate.empty() ? fs::path() : resolve_bios_path(candidate.c_str(), run.argv0);
        // A path whose file has gone is shown as no BIOS, so the launcher does not offer something
        // that cannot boot.
        if (exists_quiet(resolved)) {
            snap.bios_path = canonical_or_absolute(resolved);
            snap.has_bios_path = true;
        } else {
            snap.bios_path.clear();
            snap.has_bios_path = false;
        }
        // Adoption happens only while bios.cfg does not exist. A file holding an empty line
        // records a choice of the built-in image and must not be overruled by a BIOS that lies
        // nearby.
        if (!snap.has_bios_path && !exists_quiet(sidecar_cfg_path(run.argv0, "bios.cfg"))) {
            const fs::path found = discover_retail_bios_near(run.argv0);
            if (!found.empty()) {
                snap.bios_path = found;
                snap.has_bios_path = true;
                // Stored at once, so the find is remembered even if the launcher is closed by a
                // signal.
                write_cached_path(run.argv0, "bios.cfg", found);
                std::printf("korvantel: setup adopted retail BIOS %s\n", found.c_str());
            }
        }
    }
    std::string disc_text = run.disc_path;
    if (run.opts.disc_path) {
        const fs::path d = normalize_disc_path_for_launch(*run.opts.disc_path);
        // A disc named on the command line is shown only if it exists; otherwise the run's own
        // disc stays in view.
        if (exists_quiet(d))
            disc_text = d.string();
    }

    // The settings record.
    LauncherRecordContext ctx;
    ctx.renderer_count = run.offer_vulkan ? 3 : 2;
    ctx.renderer_named = run.settings.has_renderer;
    ctx.volume = host_volume_get();
    // Same order as the labels built in fill_game_info, because the settings record refers to a
    // language by its position.
    if (run.have_game)
        for (const auto &l : run.game.runtime.languages)
            ctx.languages.push_back(l.code);
    ctx.roster_count = (int)run.discs.size();
    ctx.disc_index = run.disc_index;
    ctx.argv0 = run.argv0;
    ctx.game_fixes_modes = run.have_game && run.game.runtime.lock_mode;
    ctx.game_modes[0] = run.have_game ? run.game.runtime.p1_mode : 1;
    ctx.game_modes[1] = run.have_game ? run.game.runtime.p2_mode : 1;
    ctx.force_digital_pads = g_force_digital_pads != 0;
    RecompLauncherCSettings rec;
    // Zeroed as a whole, since setup_check reads the BIOS path as a C string and a field nobody
    // fills has to read as unset.
    std::memset(&rec, 0, sizeof rec);
    launcher_settings_fill(snap, ctx, &rec);
    // Needs the filled record. It may change the BIOS path and the disc text, so code below uses
    // disc_text and not run.disc_path for what is shown.
    const int setup_required = setup_check(run, &rec, &disc_text);

    // The game record.
    RecompLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    GameInfoStore store;
    // The profile goes in first, so a field that fill_game_info also sets ends up with the run's
    // value.
    launcher_profile_apply(&info);
    fill_game_info(run, bios_choice, setup_required, exe_dir, store, &info);
    // The build is ready only for the game whose code it holds: the game
    // game.toml describes, by its executable or else the disc shown.
    CodegenGameTarget target;
    if (run.have_game) {
        target.exe = run.game.exe_path.string();
        target.name = run.game.name;
        target.id = run.game.id;
        target.config = run.game.config_path.string();
    }
    // The disc on show may differ from the run's, or may have been emptied by setup_check; only in
    // that last case does the run's path stand in.
    target.disc = disc_text.empty() ? run.disc_path : disc_text;
    korvantel_codegen_host_set_target(target);
    // The hook may be absent. The fields it sets steer the lines that follow, so it has to run
    // before them.
    if (run.codegen_setup_apply)
        run.codegen_setup_apply(&info);
    // Sources to generate: the wizard stands in front with its generate step.
    if (info.setup_sources_missing && info.setup_generate)
        info.setup_required = 1;
    g_lnch_can_regen = info.setup_generate != nullptr || psx_bios_registry_count == 0;
    // Now final: a generate step or a loadable module also makes a BIOS choice useful. The game
    // record and the context are both updated so that they agree.
    bios_choice = psx_bios_has_selectable() || g_lnch_can_regen || module;
    info.bios_choice = bios_choice ? 1 : 0;
    ctx.bios_choice = bios_choice;
    // The one-time preparation is offered only when there is no generate step.
    if (module && !info.setup_generate) {
        info.bios_prepare = ae_bios_prepare;
        info.bios_prepare_button = "Prepare this BIOS";
        info.bios_prepare_note = "This BIOS is not part of the build yet. Preparing it compiles a backend from your "
                                 "own image on this machine, once (about a minute); no disc or rebuild is needed. Or "
                                 "use OpenBIOS to play now.";
        info.bios_prepare_title = "Prepare BIOS";
        info.bios_prepare_progress = "Compiling your BIOS for this build\xE2\x80\xA6";
        info.bios_prepare_done = "BIOS ready \xE2\x80\x94 continue to the launcher.";
    }

    // The built-in settings (a fresh folder's), which Restore Defaults and
    // the binding resets go back to; the window size and VSync as the
    // program starts without a settings file.
    static RecompLauncherCSettings builtin;
    // The record is static and keeps its contents between calls, so it is cleared each time.
    std::memset(&builtin, 0, sizeof builtin);
    KorvantelV4::UserSettings fresh;
    fresh.window_width = 0;  // from the display, as without a settings file
    fresh.internal_resolution = internal_resolution_for_scale(fresh.supersampling);
    launcher_settings_fill(fresh, ctx, &builtin);
    // Written after the fill so that these two values stand, whatever it put there.
    builtin.window_scale = 1;
    builtin.vsync = launcher_vsync_to_record(1);
    info.builtin_settings = &builtin;

    launcher_boot_timing_mark("host:setup_checks_done");
    const std::string title = (store.title.empty() ? std::string("PSX") : store.title) + " - Launcher";
    char chosen[1024];
    std::memset(chosen, 0, sizeof chosen);
    launcher_boot_timing_mark("host:before_run_window");
    // The window's loop waits for events: an interrupt or termination
    // signal reaches it as a quit event, and the program then ends as a
    // signal ends a run, without taking the launcher's choices.
    psx_crash_trace_set_soft_exit_wake(push_quit_event);
    // The wake function is installed before this test, so a signal that came earlier is caught
    // here and one that comes later wakes the window's loop. The 1 is only a placeholder, since
    // the signal branch below returns first.
    const int result = psx_crash_trace_soft_exit_signal()
                           ? 1
                           : recomp_launcher_run_window(title.c_str(), &rec, &info, exe_dir_text.c_str(),
                                                        disc_text.c_str(), chosen, sizeof chosen);
    // Removed as soon as the loop has ended, so a signal during the game does not go through the
    // launcher's quit event.
    psx_crash_trace_set_soft_exit_wake(nullptr);
    launcher_boot_timing_mark("host:after_run_window");
    // Ends the text whatever the window wrote into the buffer, because it is read as a C string
    // below.
    chosen[sizeof chosen - 1] = '\0';
    // Tested before the result, so a signal wins even over a pressed Play and nothing is saved.
    if (const int sig = psx_crash_trace_soft_exit_signal()) {
        psx_crash_trace_soft_exit_began();
        std::printf("korvantel: launcher closed by signal %d; exiting.\n", sig);
        std::fflush(stdout);
        sdl_layer_quit();
        return STARTUP_LAUNCHER_SIGNALLED;
    }

    // Returns before the record is read back, so choices made in the window are not saved here.
    // The caller gets the disc to restart with: the chosen one, or the run's when none was chosen.
    if (result == 3) {
        std::printf("korvantel: relaunch after generate/rebuild\n");
        std::fflush(stdout);
        if (relaunch_disc)
            *relaunch_disc = chosen[0] ? std::string(chosen) : run.disc_path;
        return STARTUP_LAUNCHER_RELAUNCH;
    }
    // Only 0 (play) and 1 (closed) go on from here, as 3 was handled above. SDL stays up for the
    // game's own window.
    if (result != 0 && result != 1) {
        // No window (its reason is on stderr): direct boot as configured.
        std::printf("korvantel: the launcher showed no window; the game boots without it\n");
        std::fflush(stdout);
        return STARTUP_LAUNCHER_PLAY;
    }

    const KorvantelV4::UserSettings pre = snap;
    // Updates the snapshot in place and is told whether the player pressed play; the disc index it
    // returns is used only in that case.
    const int disc_index = launcher_settings_copy_back(rec, result == 0, chosen, ctx, &snap);
    if (snap.has_disc_path && run.have_game && !run.game.id.empty()) {
        snap.disc_game = run.game.id;
        snap.has_disc_game = true;
    }
    // Volume, multitap and gamepad picks are taken over on both results, before the two paths
    // part.
    host_volume_set(rec.volume);
    run.multitap = snap.multitap;
    // When pads are forced to digital the value is not the player's choice, so neither run nor
    // game.toml takes it over.
    if (!g_force_digital_pads)
        run.multitap_analog = snap.multitap_analog;
    sio_set_multitap_analog(run.multitap_analog ? 1 : 0);
    if (run.opts.game_config_path && !g_force_digital_pads)
        KorvantelV4::upsert_game_toml_controller_bool(*run.opts.game_config_path, "multitap_analog",
                                                      run.multitap_analog);
    // The launcher counts gamepads from 1 with 0 for none, so no pick becomes -1, which
    // start_input ignores.
    for (int p = 0; p < 2; ++p)
        run.gamepad_slot[p] = ctx.gamepad_choice[p] - 1;
    // Closing the window still saves the choices, but nothing more is applied, as the program
    // ends.
    if (result == 1) {
        if (!KorvantelV4::save_user_settings(run.settings_path, snap))
            std::fprintf(stderr, "korvantel: could not write %s\n", run.settings_path.c_str());
        std::printf("korvantel: launcher closed; exiting.\n");
        std::fflush(stdout);
        sdl_layer_quit();
        return STARTUP_LAUNCHER_CLOSED;
    }
    run.disc_index = disc_index;
    apply_netplay_block(rec, run, run.net);
    // Has to come before the save, because it corrects the supersampling and internal resolution
    // inside snap.
    apply_play(run, pre, rec, snap, pre_internal_res, pre_scale);
    if (!KorvantelV4::save_user_settings(run.settings_path, snap))
        std::fprintf(stderr, "korvantel: could not write %s\n", run.settings_path.c_str());
    // A failed save does not matter to this run, which goes on with the new settings in memory.
    run.settings = snap;
    return STARTUP_LAUNCHER_PLAY;
}
