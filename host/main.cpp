// korvantel: the program. main walks start-up in order, runs the guest on
// this thread and shuts down; the stages live in the host library
// (host/startup*.h).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diag/crash_trace.h"
#include "host/launch_timing.h"
#include "host/netplay.h"
#include "host/overlay_setup.h"
#include "host/relaunch_handshake.h"
#include "host/startup.h"
#include "host/startup_config.h"
#include "host/startup_machine.h"
#include "host/startup_options.h"
#include "host/startup_run.h"
#include "host/text_guard.h"
#include "korvantel_build_identity.h"
#include "launcher/launcher_boot_timing.h"

// The game family this program plays: the translated code of the built-in
// demo (demo/CMakeLists.txt). Its namespace is named here and nowhere else.
namespace kvg_demo {
void psx_game_install_demo();
void psx_game_text_image_demo(const uint8_t **bytes, uint32_t *addr, uint32_t *size);
void psx_game_codegen_setup_apply(::RecompLauncherCGameInfo *record);
int psx_game_codegen_forward_if_built(int argc, char **argv);
void psx_game_codegen_relaunch_or_exit(const char *disc_path);
}  // namespace kvg_demo
namespace game = kvg_demo;

namespace {
// Everything start-up settles lives for the whole run.
StartupRun s_run;
OverlaySetupThread s_overlay_worker;
}  // namespace

int main(int argc, char **argv)
{
    // 1. The game's tables, the standard streams, the entry lines (a
    // relaunched program first takes over its hand-over pipe).
    relaunch_handshake_claim();
    game::psx_game_install_demo();
    {
        // The text that code was made from: the guard's reference.
        const uint8_t *bytes = nullptr;
        uint32_t addr = 0, size = 0;
        game::psx_game_text_image_demo(&bytes, &addr, &size);
        text_guard_set_translated_image(bytes, addr, size);
    }
    startup_enter_process(KORVANTEL_BUILD_IDENTITY);

    // 2. The plug-in audit replaces the run.
    std::vector<std::string> audit;
    if (startup_audit_requested(argc, argv, &audit))
        return startup_run_plugin_audit(audit);

    // 3. The code-generator host's own requests, then the crash handlers.
    game::psx_game_codegen_forward_if_built(argc, argv);
    psx_crash_trace_install_handlers();
    // Interrupt and termination signals end the process through the
    // shut-down order on this thread (the frame callback polls for them).
    psx_crash_trace_soft_exit_to_main();
    launcher_boot_timing_mark("host:crash_handlers");

    // 4-5. Netplay configuration, the command line and PSX_HEADLESS.
    StartupRun &run = s_run;
    run.argc = argc;
    run.argv = argv;
    run.argv0 = argc > 0 ? argv[0] : nullptr;
    run.codegen_setup_apply = game::psx_game_codegen_setup_apply;
    psx_netplay_config_defaults(&run.net);
    psx_netplay_apply_env(&run.net);
    if (const int answered = startup_parse_command_line(argc, argv, run.opts, &run.net); answered >= 0)
        return answered;
    startup_locate_game_config(run.opts, run.argv0);

    // 6-8. game.toml, settings.toml and the writable-state folder.
    int status = startup_apply_game_config(run);
    if (status >= 0)
        return status;
    launcher_boot_timing_mark("host:game_config_done");
    if ((status = startup_apply_user_settings(run)) >= 0)
        return status;
    launcher_boot_timing_mark("host:pre_overlay_worker");
    // The overlay tool-chain worker runs beside the launcher.
    if (run.have_game && run.game.runtime.overlay_cache)
        overlay_setup_start(s_overlay_worker, overlay_setup_inputs(run.game, run.argv0, KORVANTEL_BUILD_CONSTANT));

    // 9. The launcher, unless skipped.
    std::string relaunch_disc;
    switch (startup_launcher_stage(run, &relaunch_disc)) {
    case STARTUP_LAUNCHER_CLOSED:
        overlay_setup_join(s_overlay_worker, false);
        return 0;
    case STARTUP_LAUNCHER_RELAUNCH:
        overlay_setup_join(s_overlay_worker, false);
        // This process ends only once the rebuilt one has its display.
        relaunch_handshake_offer();
        game::psx_game_codegen_relaunch_or_exit(relaunch_disc.c_str());
        return 1;
    case STARTUP_LAUNCHER_SIGNALLED:
        overlay_setup_join(s_overlay_worker, false);
        return 128 + psx_crash_trace_soft_exit_signal();
    case STARTUP_LAUNCHER_PLAY:
        break;
    }

    // 10-19. The machine.
    if (s_overlay_worker.thread.joinable()) {
        overlay_setup_join(s_overlay_worker, true);
    } else {
        KorvantelV4::HostLaunchTimingScope join(KorvantelV4::HOST_LAUNCH_OVERLAY_JOIN);
        join.ok = 1;
    }
    if ((status = startup_resolve_disc(run)) >= 0)
        return status;
    if ((status = startup_commit_mods(run)) >= 0)
        return status;
    if ((status = startup_load_bios(run)) >= 0)
        return status;
    // The machine has started: its end is a run's, with its report.
    psx_crash_trace_machine_started();
    if ((status = startup_choose_renderer(run)) >= 0)
        return status;
    if ((status = startup_bring_up_devices(run)) >= 0)
        return status;
    // A relaunched program without its launcher has its window now.
    relaunch_handshake_ready();
    if ((status = startup_start_netplay(run)) >= 0)
        return status;
    if ((status = startup_prepare_cpu(run)) >= 0)
        return status;

    // 20-21. The guest, then the shut-down.
    return startup_run_guest(run);
}
