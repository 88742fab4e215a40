// The launcher's system profile and the warning dialog.
#include "host/launcher_profile.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>

#include "host/startup_options.h"
#include "launcher/launcher.h"

namespace {

// Stamps fixed PlayStation values into the launcher's game record and reports start-up problems to
// the user. A warning goes to stderr first and then, when the run has a visible window, to the
// sink held here or to an SDL box. The sink is atomic, so one thread may set it while another
// warns; null, its initial value, means real boxes.
std::atomic<void (*)(const char *, const char *)> s_box_sink{nullptr};

void apply_psx_profile(RecompLauncherCGameInfo *g)
{
    g->cartridge_media = 0;
    g->system_name = "PLAYSTATION";
    g->system_id = "psx";
    g->source_choice_offered = 1;
    g->pad_mode_offered = 1;
    g->aspect_mask = 0;
    g->display_option_a = 1;
    g->renderer_offered = 1;
    g->ir_choice_offered = 1;
    g->display_option_b = 1;
    g->display_option_c = 1;
    g->display_option_d = 1;
    g->display_option_e = 0;
    g->audio_option_a = 1;
    g->display_option_f = 0;
    g->display_option_g = 1;
    g->bios_choice = 1;
    g->bios_option_b = 1;
    g->media_noun = "Disc";
    g->rewind_offered = 1;
    g->vsync_offered = 1;
    g->fmv_filter_offered = 1;
    g->scanlines_offered = 1;
}

}  // namespace

bool lps_streq_ci(const char *a, const char *b)
{
    if (!a || !b)
        return false;
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        // Folded by hand, A to Z only, so the result does not depend on the C locale.
        if (x >= 'A' && x <= 'Z')
            x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (char)(y - 'A' + 'a');
        // The terminators are compared too: "psx" against "psx1" ends at 0 against '1' and gives
        // false.
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

void launcher_profile_apply(RecompLauncherCGameInfo *game_info)
{
    if (!game_info)
        return;
    // The system is chosen by name; this program only knows the PlayStation.
    static const char *const k_aliases[] = {"psx", "ps1", "playstation"};
    const char *wanted = "psx";
    for (const char *alias : k_aliases)
        if (lps_streq_ci(wanted, alias)) {
            apply_psx_profile(game_info);
            return;
        }
}

void launcher_warning_set_box_sink(void (*sink)(const char *, const char *)) { s_box_sink.store(sink); }

void launcher_warning(const char *title, const char *text)
{
    title = title ? title : "";
    text = text ? text : "";
    std::fprintf(stderr, "%s: %s\n", title, text);
    // Flushed before the box, which blocks until it is closed.
    std::fflush(stderr);
    if (g_hidden_window || g_headless)
        return;
    // Loaded once, so the pointer tested is the one called even if the sink changes meanwhile.
    if (void (*sink)(const char *, const char *) = s_box_sink.load()) {
        sink(title, text);
        return;
    }
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, text, nullptr);
}
