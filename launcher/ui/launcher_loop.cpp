// The launcher window loop: start-up (UI library, back ends, pictures,
// flag sheet, moderation list, script), the frame loop with its event
// routing and the launch commit job, and the teardown.
#include <SDL.h>
#include <imgui.h>

#include <bitset>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_model.h"
#include "launcher/online/emoji.h"
#include "launcher/online/emoji_text.h"
#include "launcher/online/moderation.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_commit.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_script.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "platform/file.h"

// Drives one launcher session on the UI thread: each pass settles a finished commit job, routes
// input, polls pads, draws either the pages or a waiting screen, and presents. Quit, a chosen
// action and a finished job meet at the top of the loop, which is left only when no job is
// running. Events go to the UI library or to a running capture, depending on the model's flags.
// After drawing, an idle frame may check the selected content, and a check that asks for a full
// commit hands it to a worker thread. That thread and the loop share one state object, with an
// atomic flag marking the hand-over.
LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5], g_tpak;
LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
LauncherPadInfo g_pads[8];
int g_pad_count = 0;
// Points at the state local to launcher_backend_run while that function runs, and is null again
// before it returns, so it must not be kept across runs.
LaunchCommitState *s_launch_commit = nullptr;

namespace {

// Gamepad navigation stays off until a pad button is pressed outside a job and outside a capture.
// It is cleared at the start of each run because a static outlives the run.
bool s_pad_nav_armed = false;

const char *const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};

std::string img(const char *name) { return asset((std::string("assets/img/") + name).c_str()); }

// True when the file starts with a whole TGA header of 32-bit pixels.
bool tga_has_alpha(const std::string &path)
{
    // A file that cannot be opened or is shorter than the 18-byte header counts as having no
    // alpha. Byte 16 of a TGA header holds the bits per pixel.
    FILE *f = platform_fopen_regular(path.c_str());
    if (!f)
        return false;
    unsigned char h[18];
    const bool whole = std::fread(h, 1, sizeof h, f) == sizeof h;
    std::fclose(f);
    return whole && h[16] == 32;
}

// Needs a current GL context and accepts a null profile. The pad and brand pictures fall back to
// shipped names, while the analog, digital and wordmark pictures load only when the profile names
// them.
void load_pictures(const LauncherModel *m)
{
    const LauncherSystemProfile *p = m->profile;
    // The game record carries no box-art path: the shipped picture.
    g_boxart = launcher_texture_load(img("boxart.tga").c_str());
    const std::string pad = img(p && p->pad_picture ? p->pad_picture : "pad.tga");
    // A picture with 32-bit pixels brings its own transparency; anything else, including a header
    // that could not be read, goes through the colour-key loader.
    g_pad = tga_has_alpha(pad) ? launcher_texture_load(pad.c_str()) : launcher_texture_load_colorkey(pad.c_str(), 24);
    if (p && p->pad_analog_picture)
        g_pad_analog = launcher_texture_load(img(p->pad_analog_picture).c_str());
    if (p && p->pad_digital_picture)
        g_pad_digital = launcher_texture_load(img(p->pad_digital_picture).c_str());
    g_brand = launcher_texture_load(img(p && p->brand_picture ? p->brand_picture : "brand_mark.tga").c_str());
    if (p && p->wordmark_picture)
        g_wordmark = launcher_texture_load(img(p->wordmark_picture).c_str());
    // Cartridge accessory pictures: no controller-pak ports on this console.
    g_verdict_ok = launcher_texture_load(img("verdict_ok.tga").c_str());
    g_verdict_warn = launcher_texture_load(img("verdict_warn.tga").c_str());
    g_verdict_bad = launcher_texture_load(img("verdict_bad.tga").c_str());
    g_verdict_none = launcher_texture_load(img("verdict_none.tga").c_str());
    g_memcard = launcher_texture_load(img("memcard.tga").c_str());
    (void)kCartFiles;
}

// Passes over every picture slot, also those that load_pictures left alone. The run calls it
// before the OpenGL back end and the UI context are shut down.
void free_pictures()
{
    for (LauncherTexture *t : {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_wordmark, &g_tpak,
                               &g_verdict_ok, &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard})
        launcher_texture_free(t);
    for (LauncherTexture &t : g_cart)
        launcher_texture_free(&t);
}

bool any_capture(const LauncherModel *m) { return m->capture_active || m->hk_capture || m->camera_capture; }

// Decides who receives an event. The order of the tests matters: a close request comes first, then
// a running job, then a running capture, and the UI library gets what remains. Mouse coordinates
// are converted in place, so the caller's event is changed.
void route_event(LauncherPlatform *p, LauncherModel *m, LaunchCommitState *st, SDL_Event &e)
{
    const float f = p->units_per_logical;
    // Brings mouse positions from window units to logical units; with a factor of 2, x = 301
    // becomes 150 because the cast drops the fraction. A factor of 1 needs no work, and zero or
    // less is skipped to avoid a bad division.
    if (f != 1.0f && f > 0.0f) {
        if (e.type == SDL_MOUSEMOTION) {
            e.motion.x = (Sint32)(e.motion.x / f);
            e.motion.y = (Sint32)(e.motion.y / f);
            e.motion.xrel = (Sint32)(e.motion.xrel / f);
            e.motion.yrel = (Sint32)(e.motion.yrel / f);
        } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
            e.button.x = (Sint32)(e.button.x / f);
            e.button.y = (Sint32)(e.button.y / f);
        }
    }
    // A window close counts only when it names the launcher's own window, since SDL reports this
    // event for any window of the process.
    const bool close = e.type == SDL_QUIT ||
                       (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
                        p->window && e.window.windowID == SDL_GetWindowID(p->window));
    if (close) {
        // The worker cannot be interrupted, so the close is only noted here; the loop acts on it
        // once the job reports done.
        if (st->job.running) {
            st->close_when_done = true;
            ImGui_ImplSDL2_ProcessEvent(&e);
            return;
        }
        p->quit_requested = 1;
        // A binding capture is told about the close through its own route. During a hotkey or
        // camera capture the event is passed to nobody, and only quit_requested carries it.
        if (m->capture_active)
            launcher_route_capture_event(m, e);
        else if (!m->hk_capture && !m->camera_capture)
            ImGui_ImplSDL2_ProcessEvent(&e);
        return;
    }
    // While a job runs no capture is fed and pad navigation is not armed, so input cannot alter
    // the model through this route.
    if (st->job.running) {
        ImGui_ImplSDL2_ProcessEvent(&e);
        return;
    }
    if (!any_capture(m)) {
        if (e.type == SDL_JOYBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONDOWN)
            s_pad_nav_armed = true;
        ImGui_ImplSDL2_ProcessEvent(&e);
        return;
    }
    // During a capture the event goes to the capture alone, so the pressed key does not also
    // operate the page beneath it.
    launcher_route_capture_event(m, e);
}

// Both are per-frame state of route_tap_aware: the loop replays and empties the list, then clears
// the bit set, before it reads new events.
std::vector<SDL_Event> s_deferred_key_ups;
std::bitset<SDL_NUM_SCANCODES> s_pressed_this_frame;

// Holds back a key release when the same key went down in this frame. For example, Return down and
// up in one pass routes the press now and the release at the start of the next pass. Events that
// follow the held release in the same frame are routed ahead of it.
void route_tap_aware(LauncherPlatform *p, LauncherModel *m, LaunchCommitState *st, SDL_Event &e)
{
    // Events other than keys get -1 and pass straight through; the range test keeps the scancode a
    // valid index into the bit set.
    const int sc = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP ? (int)e.key.keysym.scancode : -1;
    if (sc >= 0 && sc < SDL_NUM_SCANCODES) {
        if (e.type == SDL_KEYDOWN) {
            s_pressed_this_frame.set((size_t)sc);
        } else if (s_pressed_this_frame.test((size_t)sc)) {
            s_deferred_key_ups.push_back(e);
            return;
        }
    }
    route_event(p, m, st, e);
}

// Replaces the pages while a job runs. It draws no control that could start another action, and
// its only input is close_when_done, which selects the line of text.
void draw_preparing(const LauncherTheme &th, const LaunchCommitState *st)
{
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    draw_crt_background(vp->Pos, vp->Size);
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(420, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, launcher_col(th.background));
    ImGui::Begin("Preparing game##launch_commit", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::TextUnformatted(launcher_i18n_text("Preparing your game..."));
    launcher_widget_mark("Preparing your game...##preparing", true, "text");
    // An indeterminate bar: a block sliding across the track.
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, ImVec2(p0.x + w, p0.y + 12), launcher_col32(th.control_background), 6);
    const float t = (float)(SDL_GetTicks() % 1200) / 1200.0f;
    // The block is 0.3 of the track wide and travels 1.3 widths in 1200 ms. At t = 0 it starts at
    // -0.3w, just outside the left edge; at 600 ms it starts at 0.65w - 0.3w = 0.35w; near t = 1
    // it leaves on the right. The clip rectangle hides the parts outside the track.
    const float bx = p0.x + (w * 1.3f) * t - w * 0.3f;
    dl->PushClipRect(p0, ImVec2(p0.x + w, p0.y + 12), true);
    dl->AddRectFilled(ImVec2(bx, p0.y), ImVec2(bx + w * 0.3f, p0.y + 12), launcher_col32(th.accent), 6);
    dl->PopClipRect();
    ImGui::Dummy(ImVec2(w, 12));
    const char *line = st->close_when_done ? "Closing when preparation finishes."
                                           : "Checking and preparing your selected content. Please wait.";
    ImGui::TextWrapped("%s", launcher_i18n_text(line));
    launcher_widget_mark((std::string(line) + "##preparing_line").c_str(), true, "text");
    ImGui::End();
    ImGui::PopStyleColor();
}

// The preparation check's own message wins, and the job's message is used when that one is empty.
// The view changes to the mods page, so call it once per failure and not per frame.
void mod_failure(LauncherModel *m, const LaunchCommitState *st)
{
    launcher_copy_text(m->mod_message, sizeof m->mod_message, st->memo.message[0] ? st->memo.message : st->job.message);
    launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
}

// The background preparation check (only for providers with the
// preparation step).
void background_check(LauncherModel *m, LaunchCommitState *st)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    const std::string path = launcher_model_effective_rom_path(m);
    // Postpones the check while a control is held or a popup is open, and skips it in resume mode,
    // on the netplay and later views, and for a provider that lacks one of the callbacks used
    // below.
    if (!m->game_file_chosen || m->job_busy || m->view == LAUNCHER_VIEW_NETPLAY || m->view >= LAUNCHER_VIEW_LOBBY ||
        ImGui::IsAnyItemActive() || ui_compat::any_popup_open() || path.empty() || m->resume_mode || !p ||
        !p->quick_commit_enabled || !p->commit || !p->quick_commit || !p->quick_commit_token)
        return;
    LauncherPrepareMemo &memo = st->memo;
    // A failure is remembered for the provider and path without regard to the token, so the same
    // error does not pull the user back to the mods page frame after frame.
    if (memo.valid && memo.failed && memo.provider == p && memo.path == path)
        return;
    try {
        // The token stands for the state of the provider's selection: as long as it equals the
        // remembered one, the earlier check still holds and quick_commit is not called again.
        const uint64_t gen = p->quick_commit_token(p->context);
        if (memo.valid && memo.provider == p && memo.path == path && memo.generation == gen)
            return;
        // The memo is filled before quick_commit runs, so an exception from that call still leaves
        // a valid entry, which is then marked failed below.
        memo.provider = p;
        memo.path = path;
        memo.generation = gen;
        memo.failed = false;
        memo.message[0] = '\0';
        memo.valid = true;
        // Runs on the UI thread and holds up the loop until it returns. 1 means nothing more to
        // do, 0 asks for the full commit on the worker, and any other value is a failure whose
        // text the provider supplies.
        const int r = p->quick_commit(p->context, path.c_str());
        if (r == 1) {
            m->mod_message[0] = '\0';
            return;
        }
        if (r == 0) {
            // This commit was started by the check and not by the user, so its success must not
            // launch the game.
            memo.launch_after_commit = false;
            if (!st->job.running)
                launcher_commit_arm(st, p, path, true);
            return;
        }
        launcher_commit_error_text(p, memo.message, sizeof memo.message);
    } catch (const std::exception &e) {
        launcher_copy_text(memo.message, sizeof memo.message, e.what()[0] ? e.what() : "The mod operation failed.");
    } catch (...) {
        launcher_copy_text(memo.message, sizeof memo.message, "The mod preparation callback raised an exception.");
    }
    memo.failed = true;
    mod_failure(m, st);
}

// High-DPI correction between the platform back end's frame and the
// library's frame.
void high_dpi(const LauncherPlatform *p)
{
    if (!p->window || p->units_per_logical == 1.0f || p->logical_width <= 0 || p->logical_height <= 0)
        return;
    ImGuiIO &io = ImGui::GetIO();
    // A display size of zero makes the OpenGL back end draw nothing while the window is minimized.
    if (SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) {
        io.DisplaySize = ImVec2(0, 0);
        return;
    }
    io.DisplaySize = ImVec2((float)p->logical_width, (float)p->logical_height);
    io.DisplayFramebufferScale = ImVec2(p->ui_scale, p->ui_scale);
    // The library marks an absent mouse with -FLT_MAX; dividing that would turn it into an
    // ordinary position, so such values are left alone.
    if (io.MousePos.x > -FLT_MAX / 2)
        io.MousePos = ImVec2(io.MousePos.x / p->units_per_logical, io.MousePos.y / p->units_per_logical);
}

void join_worker(LaunchCommitState *st)
{
    if (st->job.worker.joinable())
        st->job.worker.join();
}

}  // namespace

// Always leaves a usable text in `out`: a missing provider, a missing error callback and a null or
// empty message all give the fixed sentence.
void launcher_commit_error_text(const RecompLauncherCModProvider *p, char *out, size_t cap)
{
    const char *e = p && p->error ? p->error(p->context) : nullptr;
    launcher_copy_text(out, cap, e && e[0] ? e : "The mod operation failed.");
}

// Body of the worker thread. Exceptions are turned into a message here because one that escaped a
// std::thread function would end the process.
void launcher_commit_job_body(LauncherModCommitJob *job)
{
    try {
        const int r = job->commit(job->user, job->path.c_str());
        job->ok = r != 0;
        if (!r) {
            const char *e = job->last_error ? job->last_error(job->user) : nullptr;
            launcher_copy_text(job->message, sizeof job->message, e && e[0] ? e : "The mod operation failed.");
        }
    } catch (const std::exception &e) {
        job->ok = false;
        launcher_copy_text(job->message, sizeof job->message, e.what()[0] ? e.what() : "The mod operation failed.");
    } catch (...) {
        job->ok = false;
        launcher_copy_text(job->message, sizeof job->message, "The mod operation raised an exception.");
    }
    // This store comes last. Its release pairs with the loop's acquire load, so whoever sees done
    // as true also sees the final ok and message.
    job->done.store(true, std::memory_order_release);
}

// Fills the job but does not create the thread; the loop does that when start_requested is set.
// The call does nothing if a job is running, a worker is still unjoined, or the provider has no
// commit. With start_now false the job already counts as running, and start_requested must be set
// later for it to finish.
void launcher_commit_arm(LaunchCommitState *st, const RecompLauncherCModProvider *p, const std::string &path,
                         bool start_now)
{
    LauncherModCommitJob &job = st->job;
    if (job.running || job.worker.joinable() || !p || !p->commit)
        return;
    // The job keeps its own copy of the path, so the worker does not depend on the caller's
    // string.
    job.path = path;
    job.user = p->context;
    job.commit = p->commit;
    job.last_error = p->error;
    job.message[0] = '\0';
    job.ok = false;
    // Relaxed order is enough, as no worker exists yet and starting a thread makes all earlier
    // writes visible to it.
    job.done.store(false, std::memory_order_relaxed);
    job.running = true;
    job.start_requested = start_now;
}

const char *launcher_backend_name() { return "Dear ImGui"; }

// Expects a window and a current GL context in `p`, and destroys neither. It returns the model's
// action after the UI context is gone and the worker is joined.
int launcher_backend_run(LauncherPlatform *p, LauncherModel *m, const LauncherTheme *theme)
{
    LaunchCommitState state;
    s_launch_commit = &state;
    launcher_boot_timing_mark("rui:backend_run:begin");

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Stops the UI library from reading or writing its layout file.
    io.IniFilename = nullptr;
    s_pad_nav_armed = false;
    const char *nav_always = SDL_getenv("LNG_NAV_ALWAYS");
    const bool nav_visible = nav_always && nav_always[0] == '1';
    g_th = theme;
    ImGui_ImplSDL2_InitForOpenGL(p->window, p->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_timing_mark("rui:imgui_gl_ready");

    load_pictures(m);
    const std::string flags = asset("assets/img/flags.png");
    if (!recomp_emoji_flags_load(flags.c_str()))
        std::fprintf(stderr, "[rui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
    launcher_boot_timing_mark("rui:textures_loaded");
    const std::string font_main = asset("assets/fonts/LatoLatin-Regular.ttf");
    const std::string font_jp = asset("assets/fonts/NotoSansJP-Subset.ttf");
    const std::string font_sym = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
    const std::string font_emoji = asset("assets/fonts/OpenMoji-black-glyf.ttf");
    launcher_debug_init();
    recomp_moderation_load(asset("").c_str());
    const char *smoke = SDL_getenv("LNG_SMOKE_FRAMES");
    // Unset or non-numeric text gives 0, which means no frame limit.
    const int smoke_frames = smoke ? std::atoi(smoke) : 0;

    // A negative scale matches no real one, so the first pass builds the fonts, and it also marks
    // that build for the timing entry.
    float font_scale = -1.0f;
    bool first_swap = false;
    int frames = 0;
    LauncherModCommitJob &job = state.job;
    while (true) {
        // Job completion.
        if (job.running && job.done.load(std::memory_order_acquire)) {
            join_worker(&state);
            job.running = false;
            if (state.close_when_done || p->quit_requested) {
                p->quit_requested = 1;  // closing wins over the commit's result
                break;
            }
            if (!job.ok) {
                mod_failure(m, &state);
            } else {
                m->mod_message[0] = '\0';
                // Only a commit made on the way to a launch ends the loop; one armed by the
                // background check returns to the pages.
                if (state.memo.launch_after_commit) {
                    m->action = LAUNCHER_ACTION_PLAY;
                    break;
                }
            }
        }
        // A quit or an action waits for a running job, so the loop is never left with a worker
        // still using `state`.
        if (!job.running && (p->quit_requested || m->action != LAUNCHER_ACTION_NONE))
            break;
        // With a limit of 3, three passes run in full and the fourth stops here. If a job is
        // running then, the window closes when it ends.
        if (smoke_frames > 0 && ++frames > smoke_frames) {
            if (job.running) {
                state.close_when_done = true;
            } else {
                p->quit_requested = 1;
                break;
            }
        }

        // A key let go in the frame that pressed it reaches the UI one frame
        // later: the UI library sees a press and a release within one frame
        // as no press at all, and a quick tap would be lost.
        for (SDL_Event &up : s_deferred_key_ups)
            route_event(p, m, &state, up);
        s_deferred_key_ups.clear();
        s_pressed_this_frame.reset();
        SDL_Event e;
        // Waits at most 16 ms, so an idle window still redraws and animates without spinning; an
        // event ends the wait early, and the rest of the queue is drained in the same pass.
        if (SDL_WaitEventTimeout(&e, 16)) {
            route_tap_aware(p, m, &state, e);
            while (SDL_PollEvent(&e))
                route_tap_aware(p, m, &state, e);
        }

        launcher_platform_refresh_metrics(p);
        // The atlas may only be rebuilt outside a UI frame, hence before NewFrame. It comes after
        // the metrics refresh so that a move to a screen with another scale takes effect in this
        // pass.
        if (p->ui_scale != font_scale || g_emoji_atlas_dirty) {
            apply_scale(*theme, p->ui_scale, font_main.c_str(), font_jp.c_str(), font_sym.c_str(), font_emoji.c_str());
            if (font_scale < 0.0f)
                launcher_boot_timing_mark("rui:fonts_built");
            font_scale = p->ui_scale;
        }
        // Pads are not polled during a job, so g_pads keeps its last reading. The capture routing
        // gets the fresh list before the d-pad fallback runs.
        if (!job.running) {
            g_pad_count = launcher_input_poll(g_pads, 8, m->motion_offered);
            launcher_capture_set_pads(g_pads, g_pad_count);
            launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
            launcher_binds_hydrate_snes_pad_names(m, g_pads, g_pad_count);
            launcher_capture_dpad_fallback(m);
        }

        ImGui_ImplOpenGL3_NewFrame();
        // Recomputed each frame, so the pad stops moving the focus as soon as a capture, an
        // automap step or a job begins and can do so again afterwards.
        const bool pad_nav = !job.running && !any_capture(m) && s_automap_i < 0 && s_pad_nav_armed;
        if (pad_nav)
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else
            io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        ImGui_ImplSDL2_NewFrame();
        high_dpi(p);
        launcher_debug_apply_input(io);
        launcher_widgets_begin_frame();
        ImGui::NewFrame();
        if (nav_visible)
            ui_compat::keep_nav_cursor_visible();

        if (!job.running)
            draw_ui(m, *theme, (float)p->logical_width);
        else
            draw_preparing(*theme, &state);

        ImGui::Render();
        if (!job.running && m->action == LAUNCHER_ACTION_NONE && !p->quit_requested)
            background_check(m, &state);
        // Placed after drawing, so a job armed by the page or by the check in this pass starts in
        // this pass, and the waiting screen follows on the next.
        if (job.start_requested) {
            job.start_requested = false;
            if (!job.worker.joinable())
                job.worker = std::thread(launcher_commit_job_body, &job);
            // The quit arrived in the same pass as the start; it is carried over so that the
            // finished job closes the window.
            if (p->quit_requested)
                state.close_when_done = true;
        }

        const LauncherColor &bg = theme->background;
        launcher_gl_viewport_clear(p->pixel_width, p->pixel_height, bg.r, bg.g, bg.b, bg.a);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

        // The debug step is skipped during a job; one found pending then closes the window once
        // the job ends.
        if (!job.running) {
            launcher_debug_step(p, m);
        } else if (launcher_debug_step_pending(p)) {
            state.close_when_done = true;
        }
        launcher_platform_present(p);
        if (!first_swap) {
            first_swap = true;
            launcher_boot_timing_mark("rui:first_swap");
        }
    }

    launcher_boot_timing_mark("rui:action_requested");
    launcher_input_shutdown();
    launcher_boot_timing_mark("rui:input_closed");
    // Textures go first, then the two back ends, and the UI context last, because the back ends
    // keep their data in that context.
    free_pictures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    launcher_boot_timing_mark("rui:backend_closed");

    // Closing the window in resume mode means going back to the game: the mods are committed here
    // on the UI thread, and the action becomes Play even when the commit fails, with the reason
    // left in mod_message. Outside resume mode it means Quit. An action already chosen is kept.
    if (p->quit_requested && m->action == LAUNCHER_ACTION_NONE) {
        if (!m->resume_mode) {
            m->action = LAUNCHER_ACTION_QUIT;
        } else {
            const RecompLauncherCModProvider *mp = m->mod_provider;
            if (mp && mp->commit && !mp->commit(mp->context, launcher_model_effective_rom_path(m)))
                launcher_commit_error_text(mp, m->mod_message, sizeof m->mod_message);
            m->action = LAUNCHER_ACTION_PLAY;
        }
    }
    // Uses the pads from the last poll, since input is already shut down.
    if (m->action == LAUNCHER_ACTION_PLAY || m->action == LAUNCHER_ACTION_RELAUNCH)
        launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
    s_launch_commit = nullptr;
    // Each way out of the loop has joined the worker already. This guards the rule that `state`
    // must not be destroyed with a joinable thread, which would terminate the process.
    join_worker(&state);
    return m->action;
}
