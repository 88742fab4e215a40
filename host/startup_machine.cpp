// Machine bring-up.
#include "host/startup_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "audio/spu.h"
#include "audio/spu_shadow.h"
#include "config/game_options.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/trace_rings.h"
#include "disc/cdrom.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/boot_exe.h"
#include "disc/iso_reader.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_state.h"
#include "host/frame_diag.h"
#include "host/frame_present.h"
#include "host/frontend_setters.h"
#include "host/frontend_state.h"
#include "host/launcher_callbacks.h"
#include "host/pad_sampling.h"
#include "host/smooth60.h"
#include "host/netplay_input.h"
#include "host/startup_config.h"
#include "host/fast_forward.h"
#include "host/present_cadence.h"
#include "host/vblank.h"
#include "host/video_state.h"
#include "machine/pgxp_session.h"
#include "machine/psx_cycle_scale.h"
#include "widescreen/draw_distance.h"
#include "widescreen/ws_backdrop.h"
#include "host/host_paths.h"
#include "host/launch_timing.h"
#include "host/launcher_profile.h"
#include "host/runtime_files.h"
#include "host/bios_resolve.h"
#include "host/disc_resolve.h"
#include "host/game_program.h"
#include "host/game_window.h"
#include "host/lobby.h"
#include "host/input_startup.h"
#include "host/startup_contexts.h"
#include "host/savestate_game.h"
#include "host/text_guard.h"
#include "machine/dma.h"
#include "machine/interrupts.h"
#include "machine/mdec.h"
#include "machine/memcard.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "mods/mod_builtins.h"
#include "mods/mod_services.h"
#include "machine/psx_icache.h"
#include "machine/sio.h"
#include "machine/timers.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "render/frame_pacer.h"
#include "render/render_pass.h"
#include "runtime/bios_hle_plan.h"
#include "runtime/fntrace.h"
#include "runtime/precise_slice.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_runloop.h"
#include "host/post_load_probe.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "widescreen/text_xlate.h"

namespace fs = std::filesystem;

namespace {

// A switch that is on when set and its first character is neither the digit
// 0 nor the end of the text.
bool env_on(const char *name)
{
    int on = 0;
    return env_switch(name, &on) && on;
}

void flush_memcards_at_exit() { memcard_flush_all(); }

// The boot serial the game expects of its first disc, or empty.
// The serial every disc is expected to carry when game.toml lists no
// per-disc serials: the game id.
std::string expected_serial(const StartupRun &run) { return run.have_game ? run.game.id : std::string(); }

} // namespace

uint32_t startup_boot_exe_entry(const std::string &disc)
{
    PS1::ISOReader iso;
    if (disc.empty() || !iso.Open(disc))
        return 0;
    const KorvantelV4::DiscBoot boot = KorvantelV4::disc_boot_find(iso);
    return boot.bootable ? boot.entry_pc : 0;
}

std::string startup_unmounted_disc_text(const std::string &disc)
{
    const KorvantelV4::DiscPathResolution r = KorvantelV4::resolve_disc_path(disc);
    std::string text = "The disc image was found, but the CD-ROM drive could not mount it, so the game "
                       "would boot with an empty drive.\n\nSelected:\n" +
                       disc;
    if (!r.mount_path.empty() && r.mount_path.lexically_normal() != r.requested.lexically_normal())
        text += "\nMounted as:\n" + r.mount_path.string();
    if (!r.notice.empty())
        text += "\n\n" + r.notice;
    text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
    return text;
}

int startup_resolve_disc(StartupRun &run)
{
    const bool any = run.opts.disc_path || run.have_game || !run.disc_path.empty();
    if (!any)
        return -1;
    const fs::path disc = resolve_disc_for_runtime(run.disc_path, run.opts.disc_path ? run.opts.disc_path->c_str() : nullptr,
                                                   expected_serial(run), run.argv0);
    run.boot_disc = disc.string();
    if (run.have_game && run.boot_disc.empty()) {
        std::fprintf(stderr, "korvantel: no disc image selected; exiting.\n");
        return 1;
    }
    return -1;
}

namespace {

// The netplay aspect mode of a display aspect: 2 for 21:9, 1 for 16:9,
// else 0.
uint32_t netplay_aspect_mode(int32_t num, int32_t den)
{
    if (num <= 0 || den <= 0)
        return 0;
    if ((int64_t)num * 9 == (int64_t)den * 21)
        return 2;
    return (int64_t)num * 9 == (int64_t)den * 16 ? 1 : 0;
}

// The session's mod plan: the title profile's, the host's or this
// machine's under content negotiation, else the own-view plan.
bool commit_netplay_mods(const StartupRun &run, std::string &error)
{
    const PsxLobbyMatchCaps *caps = KorvantelV4::mod_runtime_lobby_caps();
    const bool lobby = caps && caps->present != 0;
    if (psx_mod_netplay_profile()) {
        const bool lobby_aspect = lobby && caps->aspect_num > 0 && caps->aspect_den > 0;
        const uint32_t mode = lobby_aspect ? netplay_aspect_mode(caps->aspect_num, caps->aspect_den)
                                           : netplay_aspect_mode(g_video_aspect_num, g_video_aspect_den);
        if (!psx_mod_netplay_set_aspect(mode))
            psx_mod_netplay_set_aspect(0);
        return KorvantelV4::mod_runtime_commit_netplay(run.boot_disc, &error);
    }
    if (KorvantelV4::mod_runtime_netplay_content_negotiation())
        return lobby ? KorvantelV4::mod_runtime_commit_for_netplay(run.boot_disc, &error)
                     : KorvantelV4::mod_runtime_commit_for_direct_netplay(run.boot_disc, &error);
    return KorvantelV4::mod_runtime_commit_netplay_view(run.boot_disc, &error);
}

} // namespace

void startup_reset_mod_state(const StartupRun &run)
{
    // Input: mode overrides, controller sources, pad transforms, the direct
    // shortcuts and claimed buttons, the title blocks, the controller
    // policy, the local mouse.
    startup_input_reset_mods();
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    g_turbo_loads_enabled = 0;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    psx_mod_internal_resolution_reset();
    g_mod_native_vblank_rate = false;
    g_mod_texfilter = -1;
    gr_set_texture_filter(g_video_texfilter);
    g_ws_adaptive_view = 0;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    // Widescreen: the configured HUD size, no scene predicates, projection
    // correction, backdrop preload and draw-distance clamps off.
    gpu_ws_set_auto_ui_proportional(g_ws_auto_ui_proportional_cfg);
    psx_mod_set_world_scene_predicate(nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_retained_scene_predicate(nullptr);
    psx_mod_set_native_wide_projection_correction(0);
    gpu_ws_set_adaptive_backdrop_preload(0);
    psx_mod_set_draw_distance_clamp(0);
    psx_mod_set_guest_cycle_scale_gate(0);
    g_bezel_path.clear();
    g_frame_interpolation_blend = 0;
    g_frame_interpolation_source = 0;
    psx_pgxp_session_reset();
    render_pass_reset_session();
    gpu_ws_set_local_view_only(run.net.enabled && KorvantelV4::mod_runtime_netplay_view_active() ? 1 : 0);
}

int startup_commit_mods(StartupRun &run)
{
    {
        KorvantelV4::HostLaunchTimingScope scope(KorvantelV4::HOST_LAUNCH_RUNTIME_COMMIT);
        std::string error;
        // Without a game configuration only the disc's boot file knows where
        // the executable starts, and so where its writes apply.
        if (!run.have_game && KorvantelV4::mod_runtime_entry_pc() == 0)
            KorvantelV4::mod_runtime_set_entry_pc(startup_boot_exe_entry(run.boot_disc));
        if (!run.net.enabled) {
            if (!KorvantelV4::mod_runtime_commit(run.boot_disc, &error, true)) {
                std::fprintf(stderr, "korvantel: cannot launch with selected mods: %s\n", error.c_str());
                return 1;
            }
        } else if (!commit_netplay_mods(run, error)) {
            std::fprintf(stderr,
                         KorvantelV4::mod_runtime_netplay_content_negotiation()
                             ? "korvantel: cannot apply netplay mods: %s\n"
                             : "korvantel: cannot clear mods for netplay: %s\n",
                         error.c_str());
            return 1;
        }
        scope.ok = 1;
    }
    startup_reset_mod_state(run);
    KorvantelV4::mod_builtins_link();
    psx_mod_set_texture_bank_batching(0);
    psx_mod_set_texture_bank_resolver(nullptr);
    // Mods may ask for the OpenGL renderer (frame interpolation, bezel
    // artwork) while they activate.
    g_video_renderer = run.renderer;
    mod_runtime_activate_plugins();
    run.renderer = g_video_renderer;

    // A session's aspect: the one the title's netplay profile agreed, then
    // the split local viewport's.
    const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
    if (run.net.enabled && profile && profile->aspect_mask != 0) {
        const int agreed = psx_mod_netplay_aspect();
        psx_mod_set_fixed_display_aspect(agreed == 2 ? 21 : agreed == 1 ? 16 : 4, agreed == 2 || agreed == 1 ? 9 : 3);
    }
    apply_netplay_local_viewport_aspect(run.net.enabled != 0);

    // A mod's load acceleration.
    if (g_mod_load_wall_multiplier >= 0) {
        g_turbo_loads_enabled = 1;
        g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
        g_turbo_load_release_frames = g_mod_load_release_frames >= 0 ? g_mod_load_release_frames : 6;
        if (g_mod_load_wall_multiplier > 0)
            std::printf("korvantel: mod selected %dx load acceleration (%d release frames)\n",
                        g_mod_load_wall_multiplier, g_turbo_load_release_frames);
        else
            std::printf("korvantel: mod selected uncapped load acceleration (%d release frames)\n",
                        g_turbo_load_release_frames);
    }
    text_xlate_set_language(run.language.c_str());

    // The command line over every earlier choice.
    if (run.opts.renderer >= 0)
        run.renderer = run.opts.renderer;
    if (run.opts.window_title)
        run.window_title = *run.opts.window_title;
    if (run.opts.memcard_dir) {
        const fs::path dir = anchor_on_exe_dir(run.argv0, *run.opts.memcard_dir).lexically_normal();
        run.memcard_dir = dir.string();
        run.card_paths[0].clear();
        run.card_paths[1].clear();
    }
    return -1;
}

int startup_load_bios(StartupRun &run)
{
    const fs::path bios = resolve_bios_for_runtime(run.opts.bios_path.c_str(), run.argv0, run.opts.bios_selected);
    if (bios.empty()) {
        std::fprintf(stderr, "korvantel: no BIOS selected; exiting.\n");
        return 1;
    }
    run.bios = bios.string();
    const fs::path private_disc = KorvantelV4::mod_runtime_effective_disc_path();
    if (!private_disc.empty()) {
        std::printf("korvantel: stock disc remains %s; mounting private mod cache %s\n", run.boot_disc.c_str(),
                    private_disc.c_str());
        run.boot_disc = private_disc.string();
    }
    std::printf("korvantel runtime: loading BIOS from %s%s\n", run.bios.c_str(), "");
    psx_precise_slice_init_from_env();
    // The run starts from a clean slate: guest clock, the starvation ring,
    // the host's present state, the deferred VBlank present, the 60 Hz
    // smoothing, the netplay engine and the frame counter.
    psx_cycles_reset_for_boot();
    starvation_ring_reset();
    s_fps_last_time = 0;
    frontend_frame_pacer()->next_deadline = 0;
    fast_forward_reset_for_boot();
    frame_present_reset();
    gpu_vblank_clear_deferred_present();
    smooth_60_reset();
    psx_netplay_cold_reset();
    s_frame_count = 0;
    if (!validate_bios_for_launch(bios)) {
        std::fprintf(stderr, "korvantel: BIOS activate failed for %s%s\n", run.bios.c_str(), "");
        return 1;
    }
    memory_init(run.bios.c_str());
    return -1;
}

int startup_bring_up_devices(StartupRun &run)
{
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    startup_input_players(run);
    spu_shadow_set_enabled(g_audio_spu_hq);
    if (g_audio_spu_hq)
        std::printf("korvantel: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();
    cdrom_init(run.boot_disc.empty() ? nullptr : run.boot_disc.c_str());
    if (!run.boot_disc.empty() && !cdrom_has_disc()) {
        const std::string selected = run.opts.disc_path ? *run.opts.disc_path : run.disc_path;
        const std::string text = startup_unmounted_disc_text(selected.empty() ? run.boot_disc : selected);
        launcher_warning("Disc Could Not Be Mounted", text.c_str());
    }

    // A multi-disc game: the roster and the booted disc's place in it.
    if (run.have_game && run.discs.size() > 1 && cdrom_has_disc()) {
        std::vector<const char *> paths;
        int index = -1;
        for (size_t k = 0; k < run.discs.size() && k < 8; ++k) {
            paths.push_back(run.discs[k].c_str());
            std::error_code ec;
            if (index < 0 && fs::equivalent(run.discs[k], run.boot_disc, ec))
                index = (int)k;
        }
        if (index >= 0)
            run.disc_index = index + 1;
        cdrom_disc_roster_set(paths.data(), (int)paths.size(), run.disc_index);
    }

    // Warm CD routes from game.toml.
    if (run.have_game)
        for (const auto &route : run.game.runtime.warm_cd_routes) {
            cdrom_register_warm_route(route.arm_lba, route.lbas.data(), (int)route.lbas.size(),
                                      route.instant_max_per_frame);
            std::printf("korvantel: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", route.arm_lba,
                        route.lbas.size(), route.instant_max_per_frame);
        }

    // Disc identity and the video standard.
    bool pal = false;
    if (!run.boot_disc.empty()) {
        const KorvantelV4::DiscIdentity id =
            KorvantelV4::identify_disc(run.boot_disc, expected_serial(run), 0, false, false, nullptr);
        pal = id.region == "PAL";
        // The disc's own region comes from the serial it boots; without
        // one, the game's ID sets the video standard.
        if (!id.serial.empty() && !id.region.empty())
            std::printf("korvantel: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
        else if (!id.region.empty())
            std::printf("korvantel: video standard %s from the game's ID %s (the disc boots no serial)\n",
                        id.region.c_str(), expected_serial(run).c_str());
    }
    gpu_set_power_on_video_mode(pal ? 1 : 0);

    // The game's program is the one that boots: the mounted disc's boot
    // file. The program side-loads nothing, so without a mounted disc no
    // program of the game runs, whatever game.toml's exe names.
    if (run.have_game) {
        const std::string mounted = cdrom_has_disc() ? run.boot_disc : std::string();
        startup_apply_overlay_range(run, game_program_judge(mounted, std::string()));
        arm_text_image_guard(std::string(), run.game.load_address, mounted);
    }
    mod_runtime_enable_disc_patches();

    // Disc speed: "instant", "4x", "2x", else the console's own; a mod's
    // request (a divisor, or instant reads with a budget) wins.
    const bool mod_speed = g_mod_disc_speed_divisor >= 0;
    if (run.have_game || mod_speed) {
        const KorvantelV4::RuntimeConfig *rt = run.have_game ? &run.game.runtime : nullptr;
        const std::string speed = rt && rt->has_disc_speed ? rt->disc_speed : std::string();
        int divisor = speed == "instant" ? 0 : speed == "4x" ? 4 : speed == "2x" ? 2 : 1;
        if (mod_speed)
            divisor = (int)g_mod_disc_speed_divisor;
        cdrom_set_game_speed(divisor);
        if (g_mod_disc_instant_rate > 0)
            cdrom_set_instant_rate(g_mod_disc_instant_rate);
        else if (rt && rt->has_instant_max_per_frame && rt->instant_max_per_frame > 0)
            cdrom_set_instant_rate(rt->instant_max_per_frame);
        if (divisor != 1)
            std::printf("korvantel: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                        cdrom_get_instant_rate());
    }

    // Memory cards, then the exit handlers: registered in this order, the
    // options are saved before the cards are flushed.
    const MemcardSlotInit slots[2] = {
        {run.card_paths[0].empty() ? nullptr : run.card_paths[0].c_str(), run.card_enabled[0] ? 1 : 0},
        {run.card_paths[1].empty() ? nullptr : run.card_paths[1].c_str(), run.card_enabled[1] ? 1 : 0},
    };
    memcard_init_slots(run.memcard_dir.c_str(), slots);
    std::atexit(flush_memcards_at_exit);
    std::atexit(game_options_save_now);
    // The cards are flushed too when a signal's soft exit has to end the
    // process without the main thread.
    std::at_quick_exit(flush_memcards_at_exit);
    freeze_heartbeat_start("psx-runtime");
    if (run.entry)
        fntrace_set_game_range(run.entry, 0);
    // The window, audio and graphics contexts and the frame callback.
    if (const int status = startup_open_host_contexts(run); status >= 0)
        return status;
    startup_load_keymap(run);
    return -1;
}

int startup_start_netplay(StartupRun &run)
{
    PsxNetplayConfig &net = run.net;
    if (!net.enabled)
        return -1;
    if (!run.boot_disc.empty()) {
        // The session's disc: its fingerprint goes to the lobby and must
        // pass the online policy.
        const KorvantelV4::NetplayDiscExpect expect = netplay_expect_for_disc(run.boot_disc);
        const KorvantelV4::DiscIdentity id =
            KorvantelV4::identify_disc(run.boot_disc, expected_serial_for_disc(run.boot_disc, expected_serial(run)),
                                       g_lnch_expected_crc, g_lnch_has_crc, false, &expect);
        g_session_disc_fp = id.toc_fingerprint;
        g_session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty() ? 1 : 0;
        psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
        if (!g_session_netplay_disc_ok) {
            const std::string why = id.netplay_message.empty()
                                        ? std::string("TOC fingerprint missing or policy failed")
                                        : id.netplay_message;
            std::fprintf(stderr, "korvantel: netplay refused \xE2\x80\x94 disc mount not valid for online (%s)\n",
                         why.c_str());
            return 1;
        }
    } else if (!g_session_netplay_disc_ok || g_session_disc_fp.empty()) {
        // No disc to check here: the launcher's last disc check stands.
        std::fprintf(stderr, "korvantel: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the "
                             "supported .cue dump)\n");
        return 1;
    }
    if (!net.bind[0]) {
        std::fprintf(stderr, "korvantel: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n",
                     net.bind, net.peer, net.session_id);
        return 1;
    }
    if (net.input_player != 0 && net.input_player != 1)
        net.input_player = netplay_input_player_for_sources(g_players[0].source != PLAYER_SOURCE_NONE,
                                                            g_players[1].source != PLAYER_SOURCE_NONE,
                                                            net.local_slot);
    net.slot_count = 2;
    net.content_fp[0] = '\0';
    if (g_netplay_content_negotiation) {
        const PsxLobbyMatchCaps *caps = KorvantelV4::mod_runtime_lobby_caps();
        if (std::strcmp(psx_netplay_transport_name(), "lan") == 0 || !caps || !caps->present)
            std::snprintf(net.content_fp, sizeof net.content_fp, "%.64s",
                          KorvantelV4::mod_runtime_session_plan_fp().c_str());
    }
    const uint32_t scale = psx_guest_cycle_scale_config();
    if (scale != 1) {
        netplay_fingerprint_fold_cycle_scale(net.content_fp, scale);
        std::printf("korvantel: netplay requires guest_cycle_scale %u on every peer\n", scale);
    }
    const int code = psx_netplay_start(&net);
    if (code == 0) {
        apply_netplay_local_viewport_aspect(true);
        const char *transport = psx_netplay_transport_name();
        std::printf("korvantel: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
                    "session=%u\n",
                    transport, net.local_slot, net.input_player, net.input_delay, net.force_relay ? 1 : 0, net.bind,
                    std::strcmp(transport, "ice") == 0 ? "(ice)" : net.peer, net.session_id);
        return -1;
    }
    char reason[192];
    netplay_start_failure_text(code, 0, net.bind, net.peer, -1, 0, "", reason, sizeof reason);
    std::fprintf(stderr, "korvantel: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
                 reason, "", "", "", net.local_slot, net.bind, net.peer);
    if (g_netplay_from_lobby) {
        // The run stage unwinds to the lobby.
        netplay_soft_exit("netplay_start_failed");
        return -1;
    }
    return 1;
}

int startup_prepare_cpu(StartupRun &run)
{
    CPUState &cpu = run.cpu;
    cpu = CPUState{};
    cpu.ld_pending_reg = PSX_LD_NONE;
    cpu.ld_last = PSX_LD_NONE;
    psx_icache_reset();
    memory_install_ops(&cpu);

    // The boot plan: the real BIOS intro or high-level emulation.
    int in[6];
    psx_bios_hle_plan_inputs(in, run.bios_hle ? 1 : 0, run.bios_hle_keep_intro ? 1 : 0, run.fast_boot ? 1 : 0,
                             run.entry != 0 ? 1 : 0);
    // A session of a title whose netplay profile asks for fast boot boots
    // the same way on every peer, whatever this machine's settings and
    // environment say: kernel calls in the BIOS, the intro skipped.
    const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
    if (run.net.enabled && profile && profile->fast_boot) {
        in[PSX_HLE_IN_CALLS_REQUESTED] = 0;
        in[PSX_HLE_IN_KEEP_INTRO] = 0;
        in[PSX_HLE_IN_FAST_BOOT] = 1;
        std::printf("korvantel: netplay profile %s boots fast (bios_hle off, keep-intro off, fast boot on)\n",
                    profile->version);
    }
    psx_bios_hle_plan_apply(in, psx_bios_hle_image_name(), nullptr);

    cpu.pc = 0xBFC00000u;
    cpu.cop0[PSX_COP0_SR] = 0x00400000u;

    // Save states and rewind, with a known game entry.
    const uint32_t checksum = memory_get_bios_checksum();
    if (run.entry) {
        savestate_set_disc_scope(run.discs.size() > 1 ? run.disc_index : 0);
        // The slots are the game's: the program judged is the mounted
        // disc's, else the executable game.toml names.
        const bool disc = cdrom_has_disc() && !run.boot_disc.empty();
        startup_set_savestate_game(run.have_game ? run.game.id : std::string(),
                                   disc || !run.have_game ? std::string() : run.game.exe_path.string(),
                                   disc ? run.boot_disc : std::string());
        savestate_configure(run.memcard_dir.c_str(), checksum, run.entry,
                            psx_bios_image.built_in ? "openbios" : "scph1001", bios_builtin_word_sum(run.argv0));
        psx_rewind_set_enabled(g_rewind_enabled);
        psx_rewind_set_depth(g_rewind_depth);
        psx_rewind_set_interval(g_rewind_interval);
        psx_rewind_configure(checksum, run.entry);
        // PSX_LOAD_SLOT, read (and a bad value refused) with the options.
        if (const int slot = run.opts.load_slot; slot >= 0) {
            if (psx_netplay_active())
                std::printf("korvantel: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n",
                            slot);
            else if (savestate_request_load(slot))
                std::printf("korvantel: PSX_LOAD_SLOT=%d staged\n", slot);
        }
    }

    // The CPU state bound to the bus, the interrupt controller and the
    // diagnostics.
    psx_netplay_bind_guest_saves();
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    debug_server_set_cpu(&cpu);
    psx_netplay_bind_cpu(&cpu);
    post_load_probe_set_cpu(&cpu);
    psx_selfcheck_init(&cpu, checksum, run.entry);
    std::printf("korvantel runtime: executing from PC=0x%08X\n", cpu.pc);
    std::printf("korvantel: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);

    // Traces.
    const bool parity = env_on("PSX_PARITY_TRACE");
    if (parity) {
        const uint32_t tcb = (uint32_t)env_number("PSX_PARITY_TCB", 0xA000E35Cu);
        const uint32_t trigger = (uint32_t)env_number("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        uint32_t watch[6] = {0x800CD3F8u, 0x800CD3FCu, 0x801FEB78u, 0x8006D9ACu, 0x800CD404u, 0x800200F4u};
        int count = 6;
        if (const char *list = std::getenv("PSX_PARITY_WATCH")) {
            count = 0;
            const char *p = list;
            while (*p && count < 6) {
                char *end = nullptr;
                watch[count++] = (uint32_t)std::strtoul(p, &end, 0);
                const char *comma = std::strchr(p, ',');
                if (!comma)
                    break;
                p = comma + 1;
            }
        }
        parity_trace_config(tcb, trigger, 136, 0, watch, count);
        parity_trace_arm(1);
        std::printf("korvantel: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
        std::fflush(stdout);
    }
    if (parity || env_on("PSX_DEVTRACE")) {
        device_trace_arm(1);
        std::printf("korvantel: device-event trace ARMED\n");
        std::fflush(stdout);
    }
    return -1;
}
