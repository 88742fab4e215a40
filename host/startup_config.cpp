// game.toml and settings.toml applied at start-up.
#include "host/startup_config.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "config/game_options.h"
#include "host/bios_resolve.h"
#include "host/disc_resolve.h"
#include "host/fast_forward.h"
#include "host/frame_present.h"
#include "host/game_program.h"
#include "host/game_window.h"
#include "host/video_state.h"
#include "host/host_paths.h"
#include "host/input_startup.h"
#include "host/launcher_handover.h"
#include "host/runtime_files.h"
#include "gpu/gl/gl_renderer.h"
#include "machine/gte_projection.h"
#include "machine/memory.h"
#include "machine/projection_scale_config.h"
#include "machine/sio.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "platform/paths.h"
#include "runtime/dirty_ram.h"
#include "machine/psx_cycle_scale.h"
#include "runtime/psx_runloop.h"
#include "runtime/vsync_query.h"
#include "widescreen/text_xlate.h"
#include "widescreen/ws_config_apply.h"

namespace fs = std::filesystem;

int g_netplay_local_viewport = 0;
int g_netplay_local_viewport_aspect = 0;
int g_netplay_local_viewport_projection = 0;
int g_netplay_content_negotiation = 0;

namespace {

// Guest RAM as the cycle-scale gates read it: size bytes, little-endian.
uint32_t gcs_gate_read_ram(uint32_t addr, uint32_t size)
{
    const uint8_t *ram = memory_get_ram_ptr();
    if (!ram)
        return 0;
    uint32_t v = 0;
    for (uint32_t k = 0; k < size && k < 4; ++k)
        v |= (uint32_t)ram[(addr + k) & g_psx_ram_mask] << (8 * k);
    return v;
}

// [netplay] local_viewport_aspect as its code: 1 "16:9", 2 "21:9",
// 3 "adaptive", 4 "fixed", else 0.
int netplay_local_viewport_aspect_code(const std::string &v)
{
    if (v == "16:9")
        return 1;
    if (v == "21:9")
        return 2;
    if (v == "adaptive")
        return 3;
    return v == "fixed" ? 4 : 0;
}

// The 1-based disc of the game's roster that settings.toml selects; with
// [disc] selected and no --disc, a multi-disc game boots that disc (the
// remembered path when it is the same disc).
int startup_disc_selection(StartupRun &run, const KorvantelV4::UserSettings &s)
{
    const int n = (int)run.discs.size();
    if (n == 0)
        return 1;
    if (s.has_disc_selected) {
        const int sel = std::clamp<int>(s.disc_selected, 1, n);
        if (!run.opts.disc_path && n >= 2) {
            const std::string &entry = run.discs[(size_t)sel - 1];
            const std::string chosen =
                !run.disc_path.empty() && disc_stem_key(run.disc_path) == disc_stem_key(entry) ? run.disc_path : entry;
            if (!chosen.empty())
                run.disc_path = normalize_disc_path_for_launch(chosen).string();
        }
        return sel;
    }
    if (run.opts.disc_path || n < 2)
        return 1;
    const std::vector<fs::path> roster(run.discs.begin(), run.discs.end());
    const int k = roster_index_for_disc(roster, run.disc_path);
    return k >= 0 ? k + 1 : 1;
}

std::string ascii_upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return text;
}

// What start-up takes instead of a remembered disc it drops.
std::string instead_of_remembered(const StartupRun &run)
{
    return run.discs.empty() ? "game.toml names no disc" : "taking game.toml's discs instead";
}

bool same_file(const fs::path &a, const fs::path &b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec) || a.lexically_normal() == b.lexically_normal();
}

// Whether settings.toml's remembered disc serves this run: it must exist,
// and with a game.toml that has an id it must have been chosen for that
// game (its id). A disc remembered without an id (a file written before
// the id was kept) serves only when it is one of game.toml's discs or
// carries the game's ID. A disc dropped is said once, with what is taken
// instead.
bool remembered_disc_for_game(const StartupRun &run, const KorvantelV4::UserSettings &s, const fs::path &disc)
{
    std::error_code ec;
    if (disc.empty() || !fs::exists(disc, ec)) {
        std::printf("korvantel: the disc settings.toml remembers (%s) no longer exists; it was dropped%s%s\n",
                    s.disc_path.string().c_str(), run.have_game ? ", " : "",
                    run.have_game ? instead_of_remembered(run).c_str() : "");
        return false;
    }
    // Without a game id there is nothing to tell games apart by.
    const std::string &id = run.game.id;
    if (!run.have_game || id.empty())
        return true;
    if (s.has_disc_game) {
        if (ascii_upper(s.disc_game) == ascii_upper(id))
            return true;
        std::printf("korvantel: the disc settings.toml remembers (%s) was chosen for the game %s, not %s; %s\n",
                    disc.string().c_str(), s.disc_game.c_str(), id.c_str(), instead_of_remembered(run).c_str());
        return false;
    }
    for (const std::string &d : run.discs)
        if (same_file(normalize_disc_path_for_launch(d), disc))
            return true;
    const std::string expected = expected_serial_for_disc(disc, id);
    const DiscImageCheck check = validate_disc_image(disc, expected);
    if (!expected.empty() && check.opened && check.iso_found && check.serial_ok)
        return true;
    std::printf("korvantel: the disc settings.toml remembers (%s) names no game and is not one of %s's discs; %s\n",
                disc.string().c_str(), id.c_str(), instead_of_remembered(run).c_str());
    return false;
}

} // namespace

void startup_apply_vsync_query(const KorvantelV4::GameConfig &g)
{
    // The VSync-query routine the game names (its five addresses come
    // together) and the event-horizon sites.
    if (g.vsync_query_func)
        psx_vsync_query_hle_configure(g.vsync_query_func, g.vsync_query_counter_addr, g.vsync_query_gpustat_ptr_addr,
                                      g.vsync_query_timer1_ptr_addr, g.vsync_query_timer1_cache_addr);
    for (uint32_t site : g.event_horizon_sites)
        psx_vsync_query_hle_add_event_horizon_site(site);
    for (uint32_t site : g.event_horizon_extra_sites)
        psx_vsync_query_hle_add_extra_event_horizon_site(site);
}

int startup_apply_game_config(StartupRun &run)
{
    if (!run.opts.game_config_path)
        return -1;
    const std::string &path = *run.opts.game_config_path;
    try {
        run.game = KorvantelV4::load_game_config(path);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "korvantel: failed to load --game %s: %s\n", path.c_str(), e.what());
        return 1;
    }
    const KorvantelV4::GameConfig &g = run.game;
    const KorvantelV4::RuntimeConfig &rt = g.runtime;
    run.have_game = true;
    // A game.toml of the player's own, not the program's own beside it
    // (which Generate writes).
    std::error_code own_ec;
    g_player_game_config =
        fs::equivalent(g.config_path, fs::path(platform_program_dir()) / "game.toml", own_ec) ? ""
                                                                                              : g.config_path.string();

    // Online-play rules for the disc: the game-wide expectation.
    g_netplay_disc_expect = {};
    g_netplay_disc_expect.require_cue = g.require_cue;
    g_netplay_disc_expect.required_tracks = g.required_tracks;
    g_netplay_disc_expect.check_leadout = g.has_required_leadout_lba;
    g_netplay_disc_expect.required_leadout_lba = (uint32_t)g.required_leadout_lba;
    g_netplay_disc_expect.required_disc_fp = g.required_disc_fp;
    g_netplay_local_viewport = g.local_viewport == "vertical_split" ? 1 : 0;
    g_netplay_local_viewport_aspect = netplay_local_viewport_aspect_code(g.local_viewport_aspect);
    g_netplay_local_viewport_projection = g.local_viewport_renderer == "projection" ? 1 : 0;

    // The disc roster, with each disc's serial and online fingerprint
    // keyed by its file stem.
    run.discs.clear();
    for (const fs::path &d : g.disc_paths)
        run.discs.push_back(d.string());
    g_disc_serials.clear();
    g_disc_netplay_fps.clear();
    for (size_t k = 0; k < g.disc_paths.size(); ++k) {
        if (k < g.disc_serials.size() && !g.disc_serials[k].empty())
            g_disc_serials[disc_stem_key(g.disc_paths[k])] = g.disc_serials[k];
        if (k < g.required_disc_fps.size() && !g.required_disc_fps[k].empty())
            g_disc_netplay_fps[disc_stem_key(g.disc_paths[k])] = g.required_disc_fps[k];
    }
    if (!run.discs.empty())
        run.disc_path = run.discs.front();
    if (rt.has_memcard_dir)
        run.memcard_dir = rt.memcard_dir.string();
    if (rt.has_window_title)
        run.window_title = rt.window_title;
    run.language = rt.language;
    // Translation tables of the game's project (PSX_LANG may choose another
    // language); the launcher's or settings.toml's language comes later.
    text_xlate_init(g.project_root.empty() ? nullptr : g.project_root.string().c_str(), rt.language.c_str());

    // Retired and opt-in keys.
    if (rt.has_turbo_loads || rt.has_offer_turbo_loads)
        std::printf("korvantel: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless "
                    "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                    rt.has_turbo_loads ? "turbo_loads" : "",
                    rt.has_turbo_loads && rt.has_offer_turbo_loads ? " / " : "",
                    rt.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    if (rt.turbo_audio_sink) {
        g_turbo_audio_sink_config_enabled = 1;
        g_turbo_audio_sink_enabled = 1;
        std::printf("korvantel: turbo_audio_sink enabled (opt-in)\n");
    }

    // Idle skip: PSX_IDLE_SKIP when set, else [runtime] idle_skip.
    const char *idle = std::getenv("PSX_IDLE_SKIP");
    g_idle_skip_enabled = idle ? (idle[0] == '1' ? 1 : 0) : (rt.idle_skip ? 1 : 0);
    std::printf("korvantel: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
                idle ? " (environment override)" : "");

    // Guest cycle scale with its gates, then PSX_GUEST_CYCLE_SCALE.
    psx_guest_cycle_scale_set_gated(rt.guest_cycle_scale_gated ? 1 : 0);
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    for (const auto &gate : rt.guest_cycle_scale_gate)
        psx_guest_cycle_scale_ram_gate_add(gate.addr, gate.size, gate.mask, gate.value);
    psx_guest_cycle_scale_set(rt.guest_cycle_scale > 0 ? (uint32_t)rt.guest_cycle_scale : 1u);
    if (const char *v = std::getenv("PSX_GUEST_CYCLE_SCALE")) {
        const int n = std::atoi(v);
        if (n > 0)
            psx_guest_cycle_scale_set((uint32_t)n);
    }
    char line[256];
    if (psx_guest_cycle_scale_log_line(line, sizeof line) > 0)
        std::fputs(line, stderr);

    startup_apply_vsync_query(g);

    // Video defaults (settings.toml and the command line may replace them).
    startup_apply_video_defaults(rt);
    // The game's widescreen sites and draw-distance clamps, handed to the
    // layer once.
    g_ws_anchor_addr = g.sprite_anchor_addr;
    g_ws_hud_sprt = g.hud_sprt_squash;
    g_ws_native_wide = g.native_wide ? 1 : 0;
    gl_renderer_set_wide_fast(g.nw_full_mirror ? 0 : 1);
    g_ws_auto_ui_proportional_cfg = g.auto_ui_proportional ? 1 : 0;
    ws_apply_game_config(g);
    gte_ws_configure_dome_sites(g.dome_call_sites.data(), (int32_t)g.dome_call_sites.size());
    run.renderer = rt.renderer;
    run.offer_vulkan = rt.offer_vulkan || g.offer_vulkan;
    run.fov_scale = psx_projection_scale_load_config(path);
    g_fov_scale = run.fov_scale;
    g_audio_spu_hq = rt.spu_hq ? 1 : 0;
    g_auto_skip_fmv = rt.auto_skip_fmv ? 1 : 0;

    // The serial port's pads as the game wants them.
    if (rt.has_multitap_port)
        sio_set_multitap_port(rt.multitap_port == 2 ? 1 : 0);
    if (rt.has_multitap_analog)
        sio_set_multitap_analog(rt.multitap_analog ? 1 : 0);
    sio_set_legacy_cfg(rt.legacy_pad_config ? 1 : 0);

    // OpenGL presents the CPU image instead of its framebuffer objects.
    if (const char *v = std::getenv("PSX_GL_FORCE_CPU_PRESENT"); v && v[0] && v[0] != '0')
        g_gl_fbo_present = 0;

    bios_resolve_set_openbios_allowed(rt.openbios);
    bios_resolve_set_picker_game_name(g.name);
    run.fast_boot = rt.fast_boot;
    run.bios_hle = rt.bios_hle;
    run.bios_hle_keep_intro = rt.bios_hle_keep_intro;
    psx_hle_scheduler_set_default(rt.hle_scheduler ? 1 : 0);
    run.entry = g.entry_pc;
    std::printf("korvantel: loaded game config %s (%s, %s)\n", path.c_str(), g.name.c_str(), g.id.c_str());
    return -1;
}

int startup_apply_user_settings(StartupRun &run)
{
    const fs::path exe_dir = exe_dir_from_argv(run.argv0);
    run.settings_path = exe_dir / "settings.toml";
    run.settings = KorvantelV4::load_user_settings(run.settings_path);
    if (!run.settings.not_a_file.empty())
        std::fprintf(stderr, "korvantel: %s is %s, not a settings file; it was not read and is left as it is\n",
                     run.settings_path.c_str(), run.settings.not_a_file.c_str());
    else if (run.settings.toml_error)
        launcher_set_aside_broken_settings(run.settings_path, run.settings);
    const KorvantelV4::UserSettings &s = run.settings;
    if (s.has_renderer) {
        run.renderer = s.renderer;
        if (run.renderer == 2 && !run.offer_vulkan) {
            run.renderer = 1;
            std::printf("korvantel: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using OpenGL.\n");
        }
    }
    startup_apply_video_settings(s, run);

    // BIOS and disc remembered by the launcher.
    if (!run.opts.bios_selected && s.has_bios_path && !s.bios_path.empty()) {
        run.opts.bios_path = anchor_on_exe_dir(run.argv0, s.bios_path).string();
        run.opts.bios_selected = true;
    }
    if (!run.opts.disc_path && s.has_disc_path && !s.disc_path.empty()) {
        const fs::path remembered = resolve_persisted_disc_path(s.disc_path, exe_dir);
        if (remembered_disc_for_game(run, s, remembered))
            run.disc_path = remembered.string();
    }
    run.disc_index = startup_disc_selection(run, s);

    // Memory cards.
    if (s.has_memcard_dir)
        run.memcard_dir = anchor_on_exe_dir(run.argv0, s.memcard_dir).string();
    if (s.has_card1)
        run.card_paths[0] = anchor_on_exe_dir(run.argv0, s.card1).string();
    if (s.has_card2)
        run.card_paths[1] = anchor_on_exe_dir(run.argv0, s.card2).string();
    if (s.has_enable1)
        run.card_enabled[0] = s.enable1;
    if (s.has_enable2)
        run.card_enabled[1] = s.enable2;
    if (s.has_language)
        run.language = s.language;

    // Hotkeys, pads and the game's pad lock: settled before the launcher,
    // which shows them and writes them back.
    startup_settle_input(run);

    // Threads, pacing, what mods own for this title, the environment.
    startup_apply_pacing_settings(s);

    // --memcard-dir: the writable-state folder, created now.
    if (run.opts.memcard_dir) {
        fs::path dir = KorvantelV4::host_path_is_absolute(*run.opts.memcard_dir)
                           ? fs::path(*run.opts.memcard_dir)
                           : exe_dir / *run.opts.memcard_dir;
        dir = dir.lexically_normal();
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir)) {
            const std::string why = ec ? ec.message() : std::string("not a folder");
            std::fprintf(stderr, "korvantel: cannot create --memcard-dir %s: %s\n", dir.c_str(), why.c_str());
            return 1;
        }
        run.memcard_dir = dir.string();
        run.card_paths[0].clear();
        run.card_paths[1].clear();
        std::printf("korvantel: CLI writable-state directory = %s\n", run.memcard_dir.c_str());
    }
    if (run.memcard_dir.empty())
        run.memcard_dir = exe_dir.string();

    // Game options kept across runs, declared beside game.toml.
    if (run.have_game) {
        std::vector<KorvantelV4::GameOption> options;
        try {
            options = KorvantelV4::load_game_options(run.game.config_path.parent_path() / "game_options.toml");
        } catch (const std::exception &e) {
            std::fprintf(stderr, "korvantel: game_options.toml ignored: %s\n", e.what());
        }
        const std::string id = run.game.id.empty() ? std::string("game") : run.game.id;
        if (!options.empty() && !platform_is_plain_file_name(id)) {
            // The file is named after the id: an id with a folder in it
            // would put it outside the writable-state folder.
            std::fprintf(stderr,
                         "korvantel: game options not kept: game id \"%s\" is not a plain file name\n",
                         id.c_str());
        } else if (!options.empty()) {
            std::vector<uint32_t> addrs;
            std::vector<uint8_t> sizes;
            std::vector<const char *> names;
            std::vector<int32_t> mins, maxs;
            for (const KorvantelV4::GameOption &o : options) {
                addrs.push_back(o.addr);
                sizes.push_back((uint8_t)o.size);
                names.push_back(o.name.c_str());
                mins.push_back(o.has_range ? (int32_t)o.min : INT32_MIN);
                maxs.push_back(o.has_range ? (int32_t)o.max : INT32_MAX);
            }
            const std::string persist = (fs::path(run.memcard_dir) / (id + ".options")).string();
            game_options_configure(persist.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(),
                                   maxs.data(), (int)options.size());
            std::printf("korvantel: game options persistence armed (%d field(s)) -> %s\n", (int)options.size(),
                        persist.c_str());
        }
    }

    startup_initialize_mods(run, mods_root_beside_program(run.argv0), run.have_game ? run.game.exe_path : fs::path());
    return -1;
}

void startup_initialize_mods(StartupRun &run, const fs::path &mods_root, const fs::path &exe_image)
{
    // The mod runtime; without it the run goes on with the stock game.
    std::string error;
    if (!KorvantelV4::mod_runtime_initialize(mods_root, run.have_game ? run.game.id : std::string(), run.entry,
                                             exe_image, &error))
        std::fprintf(stderr, "korvantel: mods unavailable: %s\n", error.c_str());
    KorvantelV4::mod_runtime_set_hide_hidden_features(run.have_game && run.game.runtime.hide_hidden_mod_features);
    // Content negotiation: asked for by game.toml, or needed by a title
    // profile whose settings every peer must share.
    const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
    g_netplay_content_negotiation =
        (run.have_game && run.game.content_negotiation) || (profile && profile->settings_package) ? 1 : 0;
    KorvantelV4::mod_runtime_set_netplay_content_negotiation(g_netplay_content_negotiation != 0);
}

void startup_apply_overlay_range(const StartupRun &run, const GameProgram &program)
{
    if (!run.have_game)
        return;
    const KorvantelV4::RuntimeConfig &rt = run.game.runtime;
    // Where overlays may load: above the text of the game's program (the
    // mounted disc's boot file, by its header), else above the text
    // game.toml describes; then the configured floor, then
    // PSX_OVERLAY_REGION_FLOOR.
    uint32_t load = run.game.load_address, size = run.game.text_size;
    if (program.source != GameProgram::Source::none && program.text_bytes > 0) {
        load = program.load_address;
        size = game_program_text_size(program);
    }
    const uint32_t lo = load & 0x1FFFFFFFu;
    const uint32_t end = (load + size) & 0x1FFFFFFFu;
    if (end > 0x10000u)
        g_overlay_region_floor = end;
    if (lo > 0x10000u && lo < g_overlay_region_floor)
        g_text_image_lo = lo;
    if (rt.has_overlay_region_floor && (rt.overlay_region_floor & 0x1FFF0000u))
        g_overlay_region_floor = rt.overlay_region_floor & 0x1FFFFFFFu;
    if (const char *v = std::getenv("PSX_OVERLAY_REGION_FLOOR")) {
        if (*v) {
            const uint32_t floor = (uint32_t)std::strtoul(v, nullptr, 0);
            if (floor & 0x1FFF0000u)
                g_overlay_region_floor = floor & 0x1FFFFFFFu;
        }
    }
    std::printf("korvantel: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
}
