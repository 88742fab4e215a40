// The BIOS side of the launcher model: the game's verifier decides whether
// the chosen image can be used, needs to be built into the program first,
// or is refused; the "Switch BIOS?" and "BIOS not ready to Play" dialogs
// act through the functions below.
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_native_picker.h"

namespace {

// Longest accepted path in bytes, without the terminator: 511 pass, 512 are refused.
constexpr size_t kMaxPath = 511;

// The game's verdict on `path` ("" for the built-in image); without a
// verifier every image is usable.
RecompLauncherCBiosVerify verify(const LauncherModel *m, const char *path)
{
    RecompLauncherCBiosVerify v;
    // Zeroing first gives a game without a verifier a verdict of no warning, no preparation needed
    // and an empty message; only ok is then raised.
    std::memset(&v, 0, sizeof v);
    if (m->game_info && m->game_info->bios_verify)
        m->game_info->bios_verify(path, &v);
    else
        v.ok = 1;
    // The callback fills this buffer, and callers read it as a C string, so the last byte is
    // forced to zero.
    v.message[sizeof v.message - 1] = '\0';
    return v;
}

// Gives the game info only when at least one setup hook is present. A null model gives null too,
// so callers may use a non-null result as proof that m is valid.
const RecompLauncherCGameInfo *setup_host(const LauncherModel *m)
{
    const RecompLauncherCGameInfo *gi = m ? m->game_info : nullptr;
    if (gi && (gi->prepare_disc || gi->setup_generate || gi->setup_rebuild || gi->bios_prepare))
        return gi;
    return nullptr;
}

}  // namespace

void launcher_model_refresh_bios(LauncherModel *m)
{
    if (!m)
        return;
    m->bios_usable = 1;
    m->bios_warning = 0;
    m->bios_needs_prepare = 0;
    m->bios_not_needed = 0;
    if (!m->game_info || !m->game_info->bios_verify)
        return;
    // Without a BIOS choice the program's own BIOS is checked (it may be
    // missing beside the program).
    const RecompLauncherCBiosVerify v = verify(m, m->bios_choice_offered ? m->settings.bios_path : "");
    // needs_prepare outranks ok: an image reported with both set counts as unusable until it has
    // been prepared.
    m->bios_usable = v.ok && !v.needs_prepare;
    m->bios_warning = v.warning != 0;
    m->bios_needs_prepare = v.needs_prepare != 0;
    m->bios_not_needed = v.no_bios_needed != 0;
    launcher_copy_text(m->bios_status, sizeof m->bios_status, v.message);
}

void launcher_model_request_bios_path(LauncherModel *m, const char *path)
{
    if (!m)
        return;
    // An empty path selects the built-in image. It skips the checks below and also drops a path
    // still awaiting confirmation.
    if (!path || !path[0]) {
        m->bios_pick_rejected = 0;
        m->settings.bios_path[0] = '\0';
        m->bios_pending_path[0] = '\0';
        launcher_model_refresh_bios(m);
        return;
    }
    // The length is checked before the verifier sees the path, and strnlen looks at no more than
    // 512 bytes. A refusal leaves the stored choice alone.
    if (strnlen(path, kMaxPath + 1) > kMaxPath) {
        launcher_copy_text(m->bios_status, sizeof m->bios_status, launcher_path_too_long_text());
        m->bios_pick_rejected = 1;
        return;
    }
    const RecompLauncherCBiosVerify v = verify(m, path);
    // Tested before ok, so an image reported with both flags goes to the confirm dialog and is not
    // stored at once.
    if (v.needs_prepare) {
        // A valid image this program must be rebuilt (or prepared) for:
        // the old choice stays until the user confirms.
        m->bios_pick_rejected = 0;
        launcher_copy_text(m->bios_pending_path, sizeof m->bios_pending_path, path);
        m->bios_confirm_open = 1;
    } else if (v.ok) {
        m->bios_pick_rejected = 0;
        // The path must be stored before the refresh, which takes the path to verify from the
        // settings.
        launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, path);
        launcher_model_refresh_bios(m);
    } else {
        launcher_copy_text(m->bios_status, sizeof m->bios_status,
                           v.message[0] ? v.message : "That BIOS image cannot be used.");
        m->bios_pick_rejected = 1;
    }
}

bool launcher_model_bios_applies(const LauncherModel *m) { return m && m->bios_choice_offered && !m->bios_not_needed; }

// Ignores whether a choice is offered, so it also reports the program's own BIOS as unusable.
bool launcher_model_bios_missing(const LauncherModel *m) { return m && !m->bios_not_needed && !m->bios_usable; }

bool launcher_model_bios_blocks_play(const LauncherModel *m)
{
    // With an empty bios_path the result is false even if the BIOS is missing; only a chosen image
    // that cannot be used blocks here.
    return launcher_model_bios_missing(m) && m->settings.bios_path[0];
}

void launcher_model_bios_play_prompt(LauncherModel *m)
{
    if (m)
        m->bios_play_open = 1;
}

bool launcher_model_bios_prepare_available(const LauncherModel *m)
{
    const RecompLauncherCGameInfo *gi = setup_host(m);
    return gi && gi->bios_prepare;
}

const char *launcher_model_bios_prepare_title(const LauncherModel *m)
{
    const RecompLauncherCGameInfo *gi = m ? m->game_info : nullptr;
    // A null and an empty title both fall back to the literal. The pointer belongs to the game
    // info or the program, so the caller must not free it.
    return gi && gi->bios_prepare_title && gi->bios_prepare_title[0] ? gi->bios_prepare_title : "Prepare this BIOS";
}

const char *launcher_model_bios_prepare_note(const LauncherModel *m)
{
    const RecompLauncherCGameInfo *gi = m ? m->game_info : nullptr;
    return gi && gi->bios_prepare_note && gi->bios_prepare_note[0]
               ? gi->bios_prepare_note
               : "Preparing compiles a backend from your own BIOS image on this machine, once; after that it is "
                 "ready at every launch.";
}

const char *launcher_model_bios_prepare_button(const LauncherModel *m)
{
    const RecompLauncherCGameInfo *gi = m ? m->game_info : nullptr;
    return gi && gi->bios_prepare_button && gi->bios_prepare_button[0] ? gi->bios_prepare_button : "Prepare BIOS";
}

bool launcher_model_setup_needs_bios_regen(const LauncherModel *m)
{
    // setup_host comes first because it also covers a null model; the later tests read m directly.
    return setup_host(m) && m->bios_choice_offered && m->settings.bios_path[0] && m->bios_needs_prepare;
}

const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *m)
{
    // Null means nothing stands in the way. A game with its own bios_prepare hook skips the job
    // and disc checks below; otherwise the first failing test supplies the text.
    if (!m || launcher_model_bios_prepare_available(m))
        return nullptr;
    if (m->job_busy)
        return "Wait for the current job to finish";
    if (!m->game_info || !m->game_info->setup_generate)
        return "Generate is unavailable (project/SDK not found)";
    if (!m->game_file_chosen || !m->game_file_path[0])
        return "Select a disc image first";
    const int discs = launcher_model_disc_count(m);
    // Applies to sets only: with 2 of 3 discs ready it blocks, while a single disc passes on to
    // the verdict test.
    if (discs > 1 && launcher_model_discs_ready_count(m) < discs)
        return "Locate every disc of the set first";
    if (m->disc_verdict != 1 && m->disc_verdict != 2)
        return "Disc image not accepted";
    return nullptr;
}

// ---- The two BIOS dialogs.

void launcher_model_bios_confirm_accept(LauncherModel *m)
{
    // Expects a non-null model. The pending path is copied before it is cleared, and the refresh
    // runs before the job starts, so that bios_needs_prepare already describes the new image.
    launcher_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_pending_path);
    m->bios_pending_path[0] = '\0';
    m->bios_rebuild_requested = 1;
    m->bios_confirm_open = 0;
    launcher_model_refresh_bios(m);
    launcher_model_setup_start_bios_regen(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel *m)
{
    // The settings were not touched when the dialog opened, so dropping the pending path is enough
    // to keep the old choice.
    m->bios_pending_path[0] = '\0';
    m->bios_confirm_open = 0;
}

void launcher_model_bios_play_generate(LauncherModel *m)
{
    // No path changes here: the job is for the image already in the settings.
    m->bios_rebuild_requested = 1;
    m->bios_play_open = 0;
    launcher_model_setup_start_bios_regen(m);
}

void launcher_model_bios_play_use_openbios(LauncherModel *m)
{
    m->bios_play_open = 0;
    m->openbios_requested = 1;
    // The empty path takes the built-in branch, which clears the choice and refreshes the verdict.
    launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_cancel(LauncherModel *m) { m->bios_play_open = 0; }
