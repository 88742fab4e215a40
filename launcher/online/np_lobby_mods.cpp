// The lobby room's "Lobby Mods" dialog: the host picks the lobby's mods
// from its installed features; a guest sees the host's plan, what it lacks
// and how to fetch it from the host. Fetching is the engine's business:
// the dialog only asks it to download.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_mod_rules.h"
#include "launcher/online/np_lobby.h"
#include "launcher/online/np_mod_files.h"
#include "launcher/online/np_room_dialogs.h"
#include "launcher/online/np_room_ui.h"
#include "launcher/ui/launcher_mod_editors.h"
#include "launcher/ui/launcher_picker.h"

using namespace np_ui;

namespace {

// Puts a terminator in the last byte, so a field the provider filled to its full width still reads
// as a string. Eight characters in an eight-byte field keep the first seven; shorter text is
// unchanged.
template <size_t N>
void cut(char (&field)[N])
{
    field[N - 1] = '\0';
}

// mod_message is the single line np_lobby_mods_dialog prints under either view, so a new text
// replaces the one before it.
void set_message(LauncherModel *m, const char *text) { launcher_copy_text(m->mod_message, sizeof m->mod_message, text); }

// ---- Host view.

void host_feature_row(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t,
                      const RecompLauncherCModFeature &f)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    // Both ids go on the ImGui stack because every row's checkbox has the label "##en", and two
    // packages may each have a feature with the same id.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    // Checkbox flips only the local `on`; f keeps what the provider reported for this frame. The
    // box is drawn first, so it still shows when the provider has no feature_enable, but a click
    // then does nothing.
    const bool switched = ImGui::Checkbox("##en", &on) && p->feature_enable;
    launcher_widget_mark((std::string(on ? "on" : "off") + "##lobby_mod_en_" + f.package_id + "/" + f.id).c_str(),
                         p->feature_enable != nullptr, "control");
    if (switched) {
        // Nonzero means the provider accepted the switch. Only then is the engine told that the
        // lobby's set changed, and only for a feature turned on is the host asked for missing
        // files. After a refusal the next frame reads the feature again, so the box returns to the
        // provider's state.
        if (p->feature_enable(p->context, f.package_id, f.id, on ? 1 : 0)) {
            if (t->lobby_mods_changed)
                t->lobby_mods_changed(t->user);
            if (on)
                prompt_missing_mod_resources(m, f.package_id, f.id, 0);
        } else {
            mod_provider_error_text(p, m->mod_message, sizeof m->mod_message);
        }
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(f.name);
    if (f.package_name[0] || f.package_id[0]) {
        char from[200];
        std::snprintf(from, sizeof from, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                      f.package_version);
        ImGui::SameLine();
        dim(from);
    }
    // Needs both the box and the reported state. A feature ticked in this frame still has
    // f.enabled at 0, so its options appear in the next frame; one that was unticked hides them at
    // once.
    if (on && f.enabled && f.option_count > 0 && p->feature_option_get) {
        ImGui::Indent(24);
        for (int i = 0; i < f.option_count && i < kNpMaxRows; ++i) {
            RecompLauncherCModOption o;
            // Cleared for each option so that a field the provider leaves alone reads as zero or
            // empty, not as the previous option's value.
            std::memset(&o, 0, sizeof o);
            if (!p->feature_option_get(p->context, f.package_id, f.id, i, &o))
                continue;
            draw_mod_feature_option(m, f, o);
        }
        ImGui::Unindent(24);
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
    (void)th;
}

void host_view(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    wrapped(th.dim_text, T("Everyone in this lobby runs the mods you pick here."), 520);
    ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
    // Both reads are needed to list anything. Without either one the count is 0 and the dialog
    // falls through to the empty-list text.
    const int n = p->feature_count && p->feature_get ? p->feature_count(p->context) : 0;
    int drawn = 0;
    for (int i = 0; i < n; ++i) {
        RecompLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        if (!p->feature_get(p->context, i, &f))
            continue;
        // The text fields are terminated before the listing rule or the row reads them as strings.
        cut(f.id);
        cut(f.package_id);
        cut(f.package_version);
        cut(f.package_name);
        cut(f.name);
        if (!launcher_mod_feature_listed(p, &f))
            continue;
        host_feature_row(m, th, t, f);
        ++drawn;
    }
    // Tests the rows drawn and not n, since features can be skipped by a failed read or by the
    // listing rule. The text then depends on whether the provider has any listed feature at all.
    if (!drawn)
        marked("lobby_mods_none", "dim_text", th.dim_text,
               T(launcher_mod_listed_feature_count(p) ? "No mods enabled \xE2\x80\x94 vanilla match."
                                                      : "No mod features installed."));
    // ImGui wants EndChild after every BeginChild, whatever BeginChild returned, so there is no
    // early exit between the two.
    ImGui::EndChild();
}

// ---- Guest view.

// The download arrow in a square of side s at the cursor.
void arrow_glyph(ImDrawList *dl, ImVec2 a, float s, ImU32 colour)
{
    // All parts scale with s. For s = 20 at the origin, cx is 10, top 4, tip 16 and w 5: the shaft
    // runs from y 4 to 13, the head from y 11 to 16 between x 5 and 15, and the base line lies at
    // y 18. The shaft ends inside the head, which leaves no gap.
    const float cx = a.x + s * 0.5f, top = a.y + s * 0.2f, tip = a.y + s * 0.8f, w = s * 0.25f;
    dl->AddLine(ImVec2(cx, top), ImVec2(cx, tip - w * 0.6f), colour, 2.0f);
    dl->AddTriangleFilled(ImVec2(cx - w, tip - w), ImVec2(cx + w, tip - w), ImVec2(cx, tip), colour);
    dl->AddLine(ImVec2(a.x + s * 0.2f, a.y + s * 0.9f), ImVec2(a.x + s * 0.8f, a.y + s * 0.9f), colour, 1.5f);
}

void fetch_one(LauncherModel *m, const RecompLauncherCNetplayCallbacks *t, int j, const NetplayLobbyMod &e)
{
    // j is the entry's index in the lobby's plan. A table without the callback counts as -1 and so
    // gets the general failure text.
    const int32_t r = t->download_lobby_mod ? t->download_lobby_mod(t->user, j) : -1;
    char text[256];
    // Zero means the download was started, so a message left from an earlier try is removed.
    if (r == 0) {
        m->mod_message[0] = '\0';
        return;
    }
    // Only -2 has its own text, for a download already running. Both formats take exactly one %s,
    // the package name, and a translation must keep it.
    std::snprintf(text, sizeof text,
                  T(r == -2 ? "Already downloading \xE2\x80\x94 let it finish, then get %s."
                            : "Could not start the download for %s."),
                  e.package_name);
    set_message(m, text);
}

// The square at the row's right edge: the entry's progress while it
// downloads, else the download arrow (a button when the host can send).
void row_fetch_square(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t, int j,
                      const NetplayLobbyMod &e, int progress, bool can_fetch)
{
    const float s = ImGui::GetTextLineHeight() + 4.0f;
    // The position is relative to the window, as GetCursorPosX is, so the two can be compared
    // directly.
    const float right = ImGui::GetWindowContentRegionMax().x - s;
    ImGui::SameLine();
    // The cursor moves only to the right. With right at 480, a row whose text ends at 300 gets its
    // square at 480, while one ending at 490 keeps its place, so the square does not cover the
    // text.
    if (ImGui::GetCursorPosX() < right)
        ImGui::SetCursorPosX(right);
    char text[256];
    const std::string id = "lobby_get_" + std::to_string(j);
    // Only 0 to 99 counts as a running download. Other values, such as -1 for no download or -2
    // for a failed one, go on to the arrow, so a failed entry can be fetched again.
    if (progress >= 0 && progress <= 99) {
        ImGui::ProgressBar(progress / 100.0f, ImVec2(s, s), "");
        launcher_widget_mark(("##lobby_progress_" + std::to_string(j)).c_str(), true, "accent");
        if (ImGui::IsItemHovered()) {
            std::snprintf(text, sizeof text, T("Downloading\xE2\x80\xA6 %d%%"), progress);
            ImGui::SetTooltip("%s", text);
        }
        return;
    }
    // Taken before the Dummy or the button, because each of them advances the cursor and the arrow
    // must be painted over the item itself.
    const ImVec2 a = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // Dummy takes the same space and can be hovered for the tooltip, but it cannot be pressed.
    if (!can_fetch) {
        ImGui::Dummy(ImVec2(s, s));
        launcher_widget_mark(("##" + id).c_str(), false, "dim_text");
        arrow_glyph(dl, a, s, launcher_col32(th.dim_text, 0.45f));
        if (ImGui::IsItemHovered()) {
            std::snprintf(text, sizeof text, T("%s %s cannot be downloaded from the host in this build"),
                          e.package_name, e.version);
            ImGui::SetTooltip("%s", text);
        }
        return;
    }
    // The fixed label is enough because guest_view has pushed the row's index as an ImGui id.
    const bool pressed = ImGui::InvisibleButton("##get", ImVec2(s, s));
    launcher_widget_mark(("##" + id).c_str(), true, "control");
    const bool hovered = ImGui::IsItemHovered();
    // Painted before the arrow, since a draw list shows later shapes on top of earlier ones.
    if (hovered)
        dl->AddRectFilled(a, ImVec2(a.x + s, a.y + s), launcher_col32(th.accent, 0.14f), 4.0f);
    arrow_glyph(dl, a, s, launcher_col32(hovered ? th.accent : th.text));
    if (hovered) {
        // Both formats take the package name and then the version, so the shared arguments fit
        // either one.
        std::snprintf(text, sizeof text,
                      T(e.installed ? "Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the "
                                      "mod is not working)"
                                    : "Download %s %s from the host"),
                      e.package_name, e.version);
        ImGui::SetTooltip("%s", text);
    }
    if (pressed)
        fetch_one(m, t, j, e);
}

// Splits the notes at line breaks and draws each line as its own marked text. The text must be
// terminated, which np_lobby_mod_get sees to.
void host_notes(const LauncherTheme &th, int j, const char *notes)
{
    ImGui::Indent(24);
    int k = 0;
    for (const char *line = notes; *line;) {
        const char *end = std::strchr(line, '\n');
        const int len = end ? (int)(end - line) : (int)std::strlen(line);
        // Empty lines are skipped and use up no number: two notes with a blank line between them
        // become notes 0 and 1.
        if (len > 0) {
            char text[256];
            // The length is passed explicitly because the line ends at a line break and not at a
            // terminator. Text beyond the buffer is cut off.
            std::snprintf(text, sizeof text, T("host runs: %.*s"), len, line);
            marked(("lobby_mod_note_" + std::to_string(j) + "_" + std::to_string(k++)).c_str(), "dim_text",
                   th.dim_text, text, 460);
        }
        if (!end)
            break;
        // Steps over the line break. If the text ends with one, the next line starts at the
        // terminator and the loop stops.
        line = end + 1;
    }
    ImGui::Unindent(24);
}

// Reads the whole plan from the engine again on each call and keeps nothing itself, so progress
// and installed states are as fresh as the engine's answers.
void guest_view(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    wrapped(th.dim_text, T("The host picks this lobby's mods. You will run this set when the match starts."), 520);
    // np_count limits the count to 0 through kNpMaxRows and gives 0 when the count callback is
    // absent.
    const int n = t->lobby_mod_get ? np_count(t, t->lobby_mod_count) : 0;
    // This is the engine's own count, not a tally of the rows below, and it decides which text and
    // buttons follow the list.
    const int missing = t->lobby_mods_unavailable ? t->lobby_mods_unavailable(t->user) : 0;
    const int batch = t->mod_download_progress ? t->mod_download_progress(t->user) : -1;
    const bool can_fetch = t->mod_downloads_supported && t->mod_downloads_supported(t->user) != 0;
    bool other_image = false;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
    for (int j = 0; j < n; ++j) {
        NetplayLobbyMod e;
        if (!np_lobby_mod_get(t, j, &e))
            continue;
        // An installed entry is shown only if its package passes the launcher's listing rule,
        // which here gets a record with nothing but the id filled in. An entry that is not
        // installed is always shown, as the guest has to act on it.
        if (e.installed) {
            RecompLauncherCModPackage pkg;
            std::memset(&pkg, 0, sizeof pkg);
            launcher_copy_text(pkg.id, sizeof pkg.id, e.package_id);
            if (!launcher_mod_package_listed(p, &pkg))
                continue;
        } else if (std::strstr(e.local_note, "image")) {
            // Set by the word "image" in the note of an entry that is not installed. The match is
            // case-sensitive, so the engine's wording of such notes matters here.
            other_image = true;
        }
        const int progress = t->lobby_mod_progress ? t->lobby_mod_progress(t->user, j) : -1;
        // Pushed after the last continue, so every push meets its PopID at the end of the row.
        ImGui::PushID(j);
        if (e.installed)
            ui_text_role("good", th.good, "OK");
        else
            ui_text_role("warning", th.warning, "--");
        ImGui::SameLine();
        ImGui::TextUnformatted(e.package_name);
        // The first case that applies wins: a failed download, then the engine's note, then "not
        // installed". With version 1.2 and no note, a missing mod reads "1.2 — not installed" and
        // an installed one just "1.2", because the separator is emptied too.
        const char *sep = "  \xE2\x80\x94 ", *what = "";
        if (progress == -2)
            what = T("download failed");
        else if (e.local_note[0])
            what = e.local_note;
        else if (!e.installed)
            what = T("not installed");
        else
            sep = "";
        char state[320];
        std::snprintf(state, sizeof state, "%s%s%s%s", e.version, sep, what, e.builtin ? T("  [built-in]") : "");
        ImGui::SameLine();
        marked(("lobby_mod_state_" + std::to_string(j)).c_str(), "dim_text", th.dim_text, state);
        row_fetch_square(m, th, t, j, e, progress, can_fetch);
        host_notes(th, j, e.host_notes);
        ImGui::Separator();
        ImGui::PopID();
    }
    // Tests the size of the plan and not the rows drawn, so a plan whose entries were all filtered
    // out is not described as a vanilla match.
    if (n == 0)
        marked("lobby_plan_empty", "dim_text", th.dim_text,
               T("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
    ImGui::EndChild();

    char text[512];
    if (missing > 0) {
        std::snprintf(text, sizeof text, T("%d mod(s) unavailable. The match cannot start until they are."), missing);
        marked("lobby_mods_missing", "warning", th.warning, text, 520);
        if (other_image)
            marked("lobby_mods_other_image", "warning", th.warning,
                   T("One or more mods target a different dump of this game than yours. Downloading will not help "
                     "\xE2\x80\x94 the host and you need the same disc image."),
                   520);
        if (can_fetch) {
            std::snprintf(text, sizeof text,
                          T("Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                            "fetches just that one. Downloading runs the host's code on your machine \xE2\x80\x94 "
                            "only accept mods from a host you trust."),
                          missing);
            wrapped(th.dim_text, text, 520);
            // While the batch is between 0 and 99 its bar and Cancel take the place of the
            // download button, so a second batch cannot be started from here.
            if (batch >= 0 && batch <= 99) {
                ImGui::ProgressBar(batch / 100.0f, ImVec2(320, 0));
                launcher_widget_mark("##lobby_mods_progress", true, "accent");
                ImGui::SameLine();
                if (ui_button(L("Cancel", "lobby_mods_cancel").c_str(), ImVec2(100, 0)) && t->cancel_mod_downloads)
                    t->cancel_mod_downloads(t->user);
            } else if (ui_button(L(missing == 1 ? "Download" : "Download All", "lobby_download_all").c_str(),
                                 ImVec2(200, 0))) {
                // Zero means the batch started. A missing callback and any other result share the
                // same advice.
                if (t->download_lobby_mods && t->download_lobby_mods(t->user) == 0)
                    m->mod_message[0] = '\0';
                else
                    set_message(m, T("The download did not start. Leave and re-join to be offered these mods, or "
                                     "install them yourself."));
            }
        } else {
            wrapped(th.dim_text,
                    T("This build cannot download mods from the host yet. Install them yourself to play. You can "
                      "stay in the lobby \xE2\x80\x94 the match simply will not start until every player has them."),
                    520);
        }
        if (t->mod_transfer_error) {
            char error[256];
            std::memset(error, 0, sizeof error);
            // Shown only when the callback reports an error and also gives a text. The buffer is
            // cleared before the call and terminated after it, so it can be read either way.
            const bool failed = t->mod_transfer_error(t->user, error, (int32_t)sizeof error) != 0;
            error[sizeof error - 1] = '\0';
            if (failed && error[0]) {
                std::snprintf(text, sizeof text, T("Transfer failed: %s"), error);
                marked("lobby_mods_transfer_error", "warning", th.warning, text, 520);
            }
        }
    } else if (n > 0) {
        // Needs a plan with entries; for an empty plan the list's own text is enough.
        marked("lobby_mods_complete", "good", th.good, T("You have every mod this lobby needs."));
    }
}

}  // namespace

// Draws the dialog for one frame and returns whether it is still open. s.is_host alone picks the
// view, so a change of host switches the contents in the next frame.
bool np_lobby_mods_dialog(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t,
                          const LobbySnapshot &s)
{
    // The provider is required because both views pass it on or read its callbacks without
    // checking the pointer again.
    if (!m || !t || !m->mod_provider)
        return false;
    LauncherNetplayState &np = m->np;
    bool closed = false;
    const bool shown = room_modal(T("Lobby Mods"), np.lobby_mods_open != 0, !g_picker.open, 0.0f, &closed);
    if (closed)
        np.lobby_mods_open = 0;
    if (shown) {
        if (s.is_host)
            host_view(m, th, t);
        else
            guest_view(m, th, t);
        // Drawn after the view, so a message set by a click in this frame is already visible in
        // it.
        if (m->mod_message[0])
            marked("lobby_mods_message", "warning", th.warning, m->mod_message, 520);
        if (ui_button(L("Close", "lobby_mods_close").c_str(), ImVec2(120, 0))) {
            // The flag keeps the dialog from being shown in the next frame, and CloseCurrentPopup
            // ends the popup ImGui has open now.
            np.lobby_mods_open = 0;
            ImGui::CloseCurrentPopup();
        }
        // Belongs to the shown case only: ImGui expects EndPopup just for a popup that was really
        // begun.
        ImGui::EndPopup();
    }
    return np.lobby_mods_open != 0;
}
