// One launcher frame: header, rule, the current view's body, the footer
// with PLAY, and the modal dialogs.
#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/online/emoji_text.h"
#include "launcher/online/moderation.h"
#include "launcher/online/netplay.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_commit.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_mod_editors.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace {

// Draws one frame into a borderless window that fills the viewport, with LauncherModel as the
// state shared by every part. Buttons change model fields or call launcher_model functions, and
// the header, body, footer and dialogs read the result when their turn comes, in this frame or the
// next. PLAY in the footer leads to launch, which sets m->action, raises the BIOS prompt, arms the
// commit job held in s_launch_commit, or leaves an error text in mod_message. The footer runs
// before the dialogs, and no dialog is drawn while the commit job runs.
const char *T(const char *s) { return launcher_i18n_text(s); }

// Opens a modal by title while the model's flag is set, centred when it
// appears; returns true while it is shown (then EndPopup is due).
bool begin_modal(const char *title, bool open_flag, float width = 0.0f)
{
    // The flag lives in the model and the open popup in ImGui; this brings the second in line with
    // the first. The title is also the popup's ID, so two dialogs sharing a title here would share
    // one popup.
    if (open_flag && !ImGui::IsPopupOpen(title))
        ImGui::OpenPopup(title);
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    // The pivot of 0.5, 0.5 puts the window's middle, not its corner, on the viewport's centre.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // A height of 0 leaves that axis to the auto-fit. With no width given, both axes follow the
    // content.
    if (width > 0.0f)
        ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return false;
    // The model dropped its flag while the popup was still open. BeginPopupModal has returned
    // true, so EndPopup is due here; returning false then keeps the caller from calling it a
    // second time.
    if (!open_flag) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

// Takes its colour from the global g_th, not from a parameter, so g_th must be set before a dialog
// is drawn.
void dim(const char *text) { ui_text_role("dim_text", g_th->dim_text, text); }

void bios_error_line(const LauncherModel *m)
{
    // Both conditions are needed: bios_status may hold text without a rejected pick, and a
    // rejection without text would leave an empty gap.
    if (m->bios_pick_rejected && m->bios_status[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        ui_text_wrapped_role(g_th->warning, m->bios_status);
    }
}

// The primary button of the two BIOS dialogs: preparation when the host
// offers it, else generate and rebuild, disabled with the reason while a
// blocker applies.
bool bios_primary(LauncherModel *m)
{
    if (launcher_model_bios_prepare_available(m)) {
        const char *label = launcher_model_bios_prepare_button(m);
        // Both BIOS dialogs use this ID suffix. They are separate popup windows, so the IDs do not
        // collide.
        return ui_button((std::string(T(label)) + "##bios_primary").c_str(), ImVec2(200, 32));
    }
    const char *blocker = launcher_model_setup_bios_regen_blocker(m);
    // A null blocker enables the button. ui_button returns false while disabled, so the dialogs
    // can act on the result without asking for the blocker themselves.
    const bool pressed = ui_button((std::string(T("Generate & rebuild\xE2\x80\xA6")) + "##bios_primary").c_str(),
                                   ImVec2(200, 32), blocker == nullptr);
    // ImGui reports a disabled item as not hovered unless this flag is given, and the reason is
    // needed just when the button is disabled.
    if (blocker && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", T(blocker));
    return pressed;
}

const char *prepare_note(const LauncherModel *m)
{
    // Null makes the dialogs fall back to their own generate and rebuild text.
    return launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_note(m) : nullptr;
}

void draw_modals(LauncherModel *m, const LauncherTheme &th)
{
    draw_setup_wizard_modal(m, th);

    // A block that does not close its popup itself stays on screen until begin_modal finds its
    // flag cleared in a later frame. The model call behind each button therefore has to settle the
    // flag.
    if (begin_modal("Switch BIOS?", m->bios_confirm_open)) {
        const char *note = prepare_note(m);
        // An auto-sized window has no width of its own to wrap against, so the text needs an
        // explicit wrap position, here 420 right of the cursor.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
        ImGui::TextUnformatted(T(note ? note
                                      : "This retail BIOS is not compiled into the current build yet. Generate & "
                                        "rebuild will emit its BIOS C and rebuild the game binary with your current "
                                        "disc and toolchain. OpenBIOS switches never need this \xE2\x80\x94 use Use "
                                        "OpenBIOS instead."));
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 8));
        if (m->bios_pending_path[0]) {
            dim(T("Selected:"));
            ImGui::SameLine();
            ImGui::TextUnformatted(m->bios_pending_path);
        } else {
            dim(T("Selected: OpenBIOS"));
        }
        bios_error_line(m);
        ImGui::Dummy(ImVec2(0, 12));
        if (bios_primary(m))
            launcher_model_bios_confirm_accept(m);
        ImGui::SameLine();
        // The pending switch is cancelled before the new request is made. In the other order the
        // cancel would act on whatever the request had just set up.
        if (ui_button(T("Use OpenBIOS"), ImVec2(130, 32))) {
            launcher_model_bios_confirm_cancel(m);
            launcher_model_request_bios_path(m, "");
        }
        ImGui::SameLine();
        if (ui_button((std::string(T("Cancel")) + "##bios_switch").c_str(), ImVec2(100, 32)))
            launcher_model_bios_confirm_cancel(m);
        ImGui::EndPopup();
    }

    // The counterpart of the check at the top of launch, which prompts instead of starting when
    // the BIOS blocks play. It shows settings.bios_path, the current choice, where the dialog
    // above shows the pending one.
    if (begin_modal("BIOS not ready to Play", m->bios_play_open)) {
        const char *note = prepare_note(m);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440);
        ImGui::TextUnformatted(T(note ? note
                                      : "The selected retail BIOS is not compiled into this build. Generate & rebuild "
                                        "with it (same disc and toolchain), switch to OpenBIOS to Play without "
                                        "rebuilding, or cancel and keep the current selection."));
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 8));
        if (m->settings.bios_path[0]) {
            dim(T("Current selection:"));
            ImGui::SameLine();
            ImGui::TextUnformatted(m->settings.bios_path);
        } else {
            dim(T("Current selection: OpenBIOS"));
        }
        bios_error_line(m);
        ImGui::Dummy(ImVec2(0, 12));
        if (bios_primary(m))
            launcher_model_bios_play_generate(m);
        ImGui::SameLine();
        if (ui_button((std::string(T("Use OpenBIOS")) + "##bios_play_openbios").c_str(), ImVec2(130, 32)))
            launcher_model_bios_play_use_openbios(m);
        ImGui::SameLine();
        if (ui_button((std::string(T("Cancel")) + "##bios_play").c_str(), ImVec2(100, 32)))
            launcher_model_bios_play_cancel(m);
        ImGui::EndPopup();
    }

    if (begin_modal("Optimize FMV Playback?", m->pgo_confirm_open)) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
        ImGui::TextUnformatted(T("This will rebuild an instrumented binary, run the intro FMV in PGO training mode "
                                 "(video window open \xE2\x80\x94 do not close or interact with it), then rebuild the "
                                 "game with those profiles. Existing generated C is reused; the setup wizard is not "
                                 "run."));
        // The text goes through "%s" so that a percent sign in a translation is not read as a
        // format.
        ImGui::TextColored(launcher_col(th.warning), "%s",
                           T("Expect several minutes. Keep this launcher open until training finishes, then the "
                             "optimized binary relaunches."));
        ImGui::TextColored(launcher_col(th.dim_text), "%s",
                           T("Each peer may run this independently for rollback netplay. Digests must still match."));
        ImGui::PopTextWrapPos();
        if (ui_button(T("Start training"), ImVec2(160, 32)))
            launcher_model_pgo_confirm_accept(m);
        ImGui::SameLine();
        if (ui_button((std::string(T("Cancel")) + "##pgo").c_str(), ImVec2(100, 32)))
            launcher_model_pgo_confirm_cancel(m);
        ImGui::EndPopup();
    }

    if (begin_modal("Apply FMV Timing Opt?", m->fmv_timing_open)) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
        ImGui::TextUnformatted(T("This regenerates game C from game.toml (including load_charge_batch for VLC "
                                 "leaves), then rebuilds. It does not disable load-delay and does not run PGO "
                                 "training."));
        ImGui::TextColored(launcher_col(th.warning), "%s",
                           T("Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary "
                             "when done."));
        ImGui::TextColored(launcher_col(th.dim_text), "%s",
                           T("Both peers need the same load_charge_batch setting for matching rollback digests."));
        ImGui::PopTextWrapPos();
        if (ui_button((std::string(T("Generate & rebuild")) + "##fmv_timing").c_str(), ImVec2(180, 32)))
            launcher_model_fmv_timing_confirm_accept(m);
        ImGui::SameLine();
        if (ui_button((std::string(T("Cancel")) + "##fmv_timing_cancel").c_str(), ImVec2(100, 32)))
            launcher_model_fmv_timing_confirm_cancel(m);
        ImGui::EndPopup();
    }

    draw_builtin_picker_modal(m, th);

    if (begin_modal("Skip the launcher on boot?", m->skip_confirm_open)) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
        // The setting start-up reads: [launcher] skip_launcher in settings.toml.
        const std::string text = std::string(T("The launcher will no longer appear - the game boots straight in. "
                                               "Run with")) +
                                 " \"--launcher\" " + T("or set") + " \"skip_launcher = false\" " +
                                 T("under [launcher] in settings.toml to bring it back.");
        // The parts are joined first so that they wrap as one paragraph, with the quoted switch
        // and setting kept out of translation. TextWrapped keeps the wrap position already pushed
        // and sets its own only when there is none.
        ImGui::TextWrapped("%s", text.c_str());
        launcher_widget_mark((text + "##skip_text").c_str(), true, "text");
        ImGui::PopTextWrapPos();
        if (ui_button((std::string(T("Cancel")) + "##skip").c_str(), ImVec2(120, 0))) {
            launcher_model_skip_cancel(m);
            // Closes the popup in this frame. The model call must also have cleared the flag, or
            // begin_modal would open the dialog again in the next one.
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ui_button(T("Skip on Boot"), ImVec2(140, 0))) {
            launcher_model_skip_confirm(m);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    draw_netplay_modals(m, th);

    if (begin_modal("Ignored & Blocked", m->moderation_open, 520)) {
        // Read once per frame; the row loop below relies on this count and on indexes that stay
        // put.
        const int n = recomp_moderation_count();
        if (n <= 0) {
            dim(T("Nobody is ignored or blocked."));
            dim(T("Right-click a player's name to add one."));
        } else {
            dim(T("Names are only labels -- the list follows the account, so renaming does not escape it."));
            if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg)) {
                ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
                ImGui::TableSetupColumn(T("State"), ImGuiTableColumnFlags_WidthFixed, 90);
                ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
                for (int i = 0; i < n; ++i) {
                    char id[64], label[128], shown[512];
                    int level = 0;
                    // An entry that cannot be read is skipped before TableNextRow, so it leaves no
                    // blank row.
                    if (!recomp_moderation_get(i, id, sizeof id, label, sizeof label, &level))
                        continue;
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    emoji_display(label[0] ? label : T("(unknown)"), shown, sizeof shown);
                    ImGui::TextUnformatted(shown);
                    ImGui::TableNextColumn();
                    // Level 2 is shown as blocked and every other level as ignored. Level 0 is
                    // what the Remove button passes to take an entry off.
                    if (level == 2)
                        ui_text_role("warning", th.warning, T("Blocked"));
                    else
                        dim(T("Ignored"));
                    ImGui::TableNextColumn();
                    ImGui::PushID(i);
                    // The account id is part of the button's ID, so two players with the same
                    // label still get separate buttons.
                    const bool removed = ui_button((std::string(T("Remove")) + "##remove_" + id).c_str(), ImVec2(84, 0));
                    ImGui::PopID();
                    if (removed) {
                        recomp_moderation_set(id, label, 0);
                        // The count and the remaining indexes date from before the removal, so the
                        // loop stops here and the next frame draws the new list. Only the loop is
                        // left; EndTable still runs.
                        break;
                    }
                }
                ImGui::EndTable();
            }
        }
        // Clearing the flag is enough: begin_modal closes the popup on the next frame.
        if (ui_button((std::string(T("Close")) + "##moderation").c_str(), ImVec2(120, 0)))
            m->moderation_open = 0;
        ImGui::EndPopup();
    }
    draw_netplay_report_modal(m, th);

    if (begin_modal("Replace this file?", m->card_replace_open)) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
        ImGui::TextUnformatted(T("This file is not a memory card. A new blank card replaces it and its contents are "
                                 "lost."));
        // The path is shown in full in the warning colour, since accepting destroys that file's
        // contents.
        ImGui::TextColored(launcher_col(th.warning), "%s", m->card_replace_path);
        launcher_widget_mark((std::string(m->card_replace_path) + "##card_replace_path").c_str(), true, "warning");
        ImGui::PopTextWrapPos();
        if (ui_button((std::string(T("Cancel")) + "##card_replace_cancel").c_str(), ImVec2(120, 0))) {
            launcher_model_card_replace_cancel(m);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ui_button((std::string(T("Replace")) + "##card_replace").c_str(), ImVec2(120, 0))) {
            launcher_model_card_replace_accept(m);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    if (begin_modal("Restore default settings?", m->restore_confirm_open)) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
        ImGui::TextUnformatted(T("This resets display, audio, controller, and launcher choices. Your selected ROM, "
                                 "SRAM, and save states are not changed."));
        ImGui::PopTextWrapPos();
        if (ui_button((std::string(T("Cancel")) + "##restore").c_str(), ImVec2(120, 0))) {
            launcher_model_cancel_restore_defaults(m);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        // The footer's button of the same name only makes the request; the restore itself is
        // called from here.
        if (ui_button((std::string(T("Restore Defaults")) + "##restore_confirm").c_str(), ImVec2(150, 0))) {
            launcher_model_restore_defaults(m);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

void draw_header(LauncherModel *m, const LauncherTheme &th)
{
    // The cursor is moved freely for the picture and the navigation buttons, so the row's top is
    // kept as the reference for both.
    const float top = ImGui::GetCursorPosY();
    const float lh = ImGui::GetTextLineHeight();
    // Height of the title at 1.55 scale, the spacing and one normal line. With a line height of 16
    // and a spacing of 4 this gives 24.8 + 4 + 16 = 44.8.
    const float row_h = lh * 1.55f + ImGui::GetStyle().ItemSpacing.y + lh;
    if (g_brand.id && g_brand.width > 0) {
        ImVec2 box(44, 33);
        if (m->profile && m->profile->brand_picture && g_brand.height > 0) {
            // Width at a height of 32 with the picture's proportions kept, capped at 130. A 200 by
            // 50 picture gets 128; a 300 by 50 one would need 192 and is cut to 130.
            const float w = 32.0f * g_brand.width / g_brand.height;
            box = ImVec2(w < 130.0f ? w : 130.0f, 32);
        }
        // The smaller ratio makes both sides fit. For 300 by 50 in a box of 130 by 32 it is 0.433,
        // so the height is about 21.7. It has to be known before drawing, because the cursor is
        // placed first to centre the picture in the row.
        const float s = std::min(box.x / g_brand.width, box.y / g_brand.height);
        const float f = g_brand.height * s;
        ImGui::SetCursorPosY(top + (row_h - f) / 2.0f);
        image_fit(g_brand, box.x, box.y);
        ImGui::SameLine(0, 12);
        // SameLine returns to the picture's lowered position; the title has to start at the row's
        // top again.
        ImGui::SetCursorPosY(top);
    }
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title[0] ? m->title : "(null)");
    // The font scale belongs to the window and lasts until changed, so without this reset the
    // subtitle and the buttons would be drawn enlarged too.
    ImGui::SetWindowFontScale(1.0f);
    // The wordmark picture takes the subtitle's place; the two are not shown together.
    if (g_wordmark.id) {
        ImGui::Dummy(ImVec2(0, 2));
        image_fit(g_wordmark, 240, 20);
    } else if (m->subtitle[0]) {
        ImGui::TextColored(launcher_col(th.dim_text), "%s", m->subtitle);
    }
    ImGui::EndGroup();
    // Remembered before the navigation moves the cursor and restored at the end, so that the rule
    // follows the title block and not the buttons.
    const ImVec2 after_title = ImGui::GetCursorPos();

    const float right = ImGui::GetWindowContentRegionMax().x;
    const ImVec2 nav(110, 34);
    if (m->view == LAUNCHER_VIEW_DASHBOARD) {
        struct Nav {
            const char *label;
            int view;
        } buttons[4];
        // Settings is unconditional and three more entries are optional, which fills the four
        // slots exactly. A further entry needs a larger array.
        int n = 0;
        buttons[n++] = {"Settings", LAUNCHER_VIEW_SETTINGS};
        if (m->mod_provider)
            buttons[n++] = {"Mods", LAUNCHER_VIEW_MODS};
        if (m->assist_tools)
            buttons[n++] = {"Assist Tools", LAUNCHER_VIEW_ASSIST};
        if (m->credits && m->credits[0])
            buttons[n++] = {"Credits", LAUNCHER_VIEW_CREDITS};
        // Left edge that makes the row end at the right margin. Three buttons take 3 * 110 + 2 * 6
        // = 342.
        float x = right - (n * nav.x + (n - 1) * 6.0f);
        for (int i = 0; i < n; ++i) {
            ImGui::SetCursorPos(ImVec2(x, top + 6));
            // The untranslated label after ## keeps the IDs apart even if two translations are the
            // same. draw_body reads m->view after the header, so a view changed here can show in
            // this same frame.
            if (ui_button((std::string(T(buttons[i].label)) + "##nav_" + buttons[i].label).c_str(), nav))
                launcher_model_set_view(m, buttons[i].view);
            x += nav.x + 6.0f;
        }
    } else if (m->view == LAUNCHER_VIEW_LOBBY) {
        // The lobby's caption needs the netplay table.
    } else {
        np_header_name_button(m, right, top);
        ImGui::SetCursorPos(ImVec2(right - nav.x, top + 6));
        // The netplay and sign-in pages go back to the online mode page; the remaining views that
        // reach this branch, the online mode page included, go to the Dashboard.
        if (ui_button((std::string(T("< Back")) + "##nav_back").c_str(), nav))
            launcher_model_set_view(m, (m->view == LAUNCHER_VIEW_NETPLAY || m->view == LAUNCHER_VIEW_SIGN_IN)
                                           ? LAUNCHER_VIEW_ONLINE_MODE
                                           : LAUNCHER_VIEW_DASHBOARD);
    }
    ImGui::SetCursorPos(after_title);
}

void draw_rule(const LauncherTheme &th)
{
    ImGui::Dummy(ImVec2(0, 8));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImU32 a = launcher_col32(th.accent_text, 0.9f), b = launcher_col32(th.accent_text, 0.15f);
    // The corner colours run clockwise from the top left, so a, b, b, a fades from left to right,
    // from 0.9 to 0.15 alpha.
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), a, b, b, a);
    // A soft glow around the left half of the rule, drawn from the widest layer inwards. At i = 3
    // it reaches 6 out with alpha 0.0167, at i = 1 only 2 out with 0.05, so the overlapping layers
    // grow brighter towards the line.
    for (int i = 3; i >= 1; --i) {
        const float e = 2.0f * i;
        dl->AddRectFilled(ImVec2(p.x - e, p.y - e), ImVec2(p.x + w / 2 + e, p.y + 2 + e),
                          launcher_col32(th.accent_text, (4 - i) * 0.05f / 3.0f), e);
    }
    // Draw list shapes do not move the cursor; this reserves the rule's 2 pixels in the layout.
    ImGui::Dummy(ImVec2(w, 2));
    ImGui::Dummy(ImVec2(0, 12));
}

void draw_mods_view(LauncherModel *m, const LauncherTheme &th)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    if (!p)
        return;
    draw_mod_load_failures(th);
    // The feature page needs all five callbacks. If one is missing the tab is forced to packages
    // and the two radio buttons are left out, as there is nothing to choose between.
    const bool features = p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
                          p->feature_set_option;
    if (!features) {
        m->mods_tab = 1;
        draw_mod_packages(m, th);
        return;
    }
    if (ImGui::RadioButton(T("Features"), m->mods_tab == 0))
        m->mods_tab = 0;
    launcher_widget_mark("Features##mods_features", true, "control");
    ImGui::SameLine();
    if (ImGui::RadioButton(T("Installed packages"), m->mods_tab == 1))
        m->mods_tab = 1;
    launcher_widget_mark("Installed packages##mods_packages", true, "control");
    if (m->mods_tab == 0)
        draw_mod_features(m, th);
    else
        draw_mod_packages(m, th);
}

void draw_credits(LauncherModel *m, const LauncherTheme &th)
{
    ui_compat::begin_auto_child("credits_page", 0.0f, true);
    eyebrow_tracked(T("CREDITS"));
    // Null and empty credits both get the fallback text.
    ui_text_wrapped_role(th.text, m->credits && m->credits[0] ? m->credits
                                                               : T("Credits have not been supplied for this title."));
    ui_compat::end_auto_child("credits_page");
}

void draw_body(LauncherModel *m, const LauncherTheme &th, float logical_width)
{
    switch (m->view) {
    case LAUNCHER_VIEW_DASHBOARD: draw_dashboard(m, th, logical_width); break;
    case LAUNCHER_VIEW_SETTINGS: draw_settings(m, th); break;
    case LAUNCHER_VIEW_CONTROLLER: draw_controller_view(m, th); break;
    case LAUNCHER_VIEW_NETPLAY: draw_netplay(m, th); break;
    case LAUNCHER_VIEW_MODS: draw_mods_view(m, th); break;
    case LAUNCHER_VIEW_ASSIST: draw_assist_tools(m, th); break;
    case LAUNCHER_VIEW_CREDITS: draw_credits(m, th); break;
    case LAUNCHER_VIEW_LOBBY: draw_lobby(m, th); break;
    case LAUNCHER_VIEW_ONLINE_MODE: draw_netplay_mode_page(m, th); break;
    case LAUNCHER_VIEW_SIGN_IN: draw_netplay_sign_in_page(m, th); break;
    // An unknown view leaves the body empty, but the header still offers its Back button.
    default: break;
    }
}

void failure(LauncherModel *m, const LaunchCommitState *st)
{
    // The memo's message comes first and the job's is used only when the memo's is empty. Callers
    // must therefore fill or clear memo.message before calling.
    launcher_copy_text(m->mod_message, sizeof m->mod_message, st->memo.message[0] ? st->memo.message : st->job.message);
    launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
}

void launch(LauncherModel *m)
{
    // The checks run in order: BIOS, ROM patch, then the mods' commit. m->action becomes PLAY only
    // once the commit has succeeded or when the provider has none; each other way out leaves it
    // unset.
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
        return;
    }
    if (!launcher_model_prepare_rom_patch(m))
        return;  // ROM patching: never for discs
    const RecompLauncherCModProvider *p = m->mod_provider;
    // Taken after the patch step and held as a copy, so the commit calls, the memo and the job all
    // work with the same path.
    const std::string path = launcher_model_effective_rom_path(m);
    LaunchCommitState *st = s_launch_commit;
    // Without a commit state there is no background job, so the commit runs right here and an
    // error goes straight to mod_message with the view left as it is.
    if (!st) {
        if (p && p->commit) {
            if (p->commit(p->context, path.c_str()))
                m->action = LAUNCHER_ACTION_PLAY;
            else
                launcher_commit_error_text(p, m->mod_message, sizeof m->mod_message);
        } else {
            m->action = LAUNCHER_ACTION_PLAY;
        }
        return;
    }
    // A second press while a commit is under way is ignored, so two commits cannot overlap.
    if (st->job.running)
        return;
    st->memo.failed = false;
    // failure prefers this text over the job's, so a message left from an earlier attempt would
    // hide the new reason.
    st->memo.message[0] = '\0';
    if (!p || !p->commit) {
        m->mod_message[0] = '\0';
        m->action = LAUNCHER_ACTION_PLAY;
        return;
    }
    // Resuming, or a provider without quick commit, runs the full commit on this thread, and the
    // frame waits for it. If the callback throws, ok is still 0 and the failure path below handles
    // it.
    if (m->resume_mode || !p->quick_commit_enabled) {
        int ok = 0;
        try {
            ok = p->commit(p->context, path.c_str());
            if (!ok)
                launcher_commit_error_text(p, st->memo.message, sizeof st->memo.message);
        } catch (const std::exception &e) {
            // An exception with empty text gets a fixed sentence; an empty memo message would make
            // failure show the job's text instead.
            launcher_copy_text(st->memo.message, sizeof st->memo.message, e.what()[0] ? e.what() : "The mod operation failed.");
        } catch (...) {
            launcher_copy_text(st->memo.message, sizeof st->memo.message, "The mod operation raised an exception.");
        }
        if (ok) {
            m->mod_message[0] = '\0';
            m->action = LAUNCHER_ACTION_PLAY;
        } else {
            failure(m, st);
        }
        return;
    }
    if (p->quick_commit && p->quick_commit_token) {
        int r = 0;
        try {
            // The token is fetched before quick_commit, so the memo records the provider as it was
            // when the call began. If fetching it throws, the memo's other fields keep their
            // earlier values.
            const uint64_t gen = p->quick_commit_token(p->context);
            st->memo.provider = p;
            st->memo.path = path;
            st->memo.generation = gen;
            st->memo.valid = true;
            r = p->quick_commit(p->context, path.c_str());
        } catch (const std::exception &e) {
            launcher_copy_text(st->memo.message, sizeof st->memo.message,
                      e.what()[0] ? e.what() : "The mod preparation callback raised an exception.");
            // Set beside memo.valid, which is already true if it was quick_commit that threw.
            st->memo.failed = true;
            failure(m, st);
            return;
        } catch (...) {
            launcher_copy_text(st->memo.message, sizeof st->memo.message, "The mod preparation callback raised an exception.");
            st->memo.failed = true;
            failure(m, st);
            return;
        }
        // 1 means the commit is complete and play starts at once, 0 means the full commit has to
        // run as a job, and any other value is an error whose text comes from the provider.
        if (r == 1) {
            m->mod_message[0] = '\0';
            m->action = LAUNCHER_ACTION_PLAY;
        } else if (r == 0) {
            // Set before the job is armed, so the wish to launch is on record whenever the job
            // ends.
            st->memo.launch_after_commit = true;
            launcher_commit_arm(st, p, path, true);
        } else {
            launcher_commit_error_text(p, st->memo.message, sizeof st->memo.message);
            failure(m, st);
        }
        return;
    }
    // Quick commit is enabled but one of its two callbacks is missing, so the full commit job is
    // armed directly.
    st->memo.launch_after_commit = true;
    launcher_commit_arm(st, p, path, true);
}

const char *play_tooltip(const LauncherModel *m, char *buf, size_t cap)
{
    // A missing or empty noun falls back to "ROM", so the sentences below have no hole in them.
    const char *noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
    // The first matching reason wins, so the order sets the priority: BIOS, game file, disc
    // verification, then a busy job. The caller asks only while PLAY is disabled.
    if (!m->bios_choice_offered && launcher_model_bios_missing(m)) {
        // Nothing to select: the reason the program's own BIOS cannot run.
        std::snprintf(buf, cap, "%s", m->bios_status[0] ? m->bios_status : T("The BIOS of this build is missing."));
    } else if (m->bios_choice_offered && !m->bios_not_needed && launcher_model_bios_missing(m)) {
        std::snprintf(buf, cap, "%s", T("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
    } else if (!m->game_file_chosen || std::strcmp(m->size_label, "--") == 0) {
        // The translated text is itself the format, so each translation must keep exactly one %s
        // for the noun.
        std::snprintf(buf, cap, T("Select a valid %s first"), noun);
    } else if (m->disc_media && (m->disc_verdict == 0 || m->disc_verdict == 3) && m->game_info &&
               m->game_info->disc_verify) {
        std::snprintf(buf, cap, T("Select a verified %s first"), noun);
    } else if (m->job_busy) {
        std::snprintf(buf, cap, "%s", T("Wait for the current setup job to finish"));
    } else {
        // None of the known reasons applies, so the general request for a file is shown.
        std::snprintf(buf, cap, T("Select a valid %s first"), noun);
    }
    return buf;
}

}  // namespace

// Makes the helper from the unnamed namespace callable elsewhere. The same contract holds:
// EndPopup only after a true result.
bool launcher_begin_modal(const char *title, bool open_flag, float width) { return begin_modal(title, open_flag, width); }

// ---- Recorded widgets.

bool ui_button(const char *label, const ImVec2 &size, bool enabled, const char *role)
{
    // BeginDisabled and EndDisabled must pair up, so both test the same enabled value, which does
    // not change in between.
    if (!enabled)
        ImGui::BeginDisabled(true);
    const bool pressed = ImGui::Button(label, size);
    if (!enabled)
        ImGui::EndDisabled();
    // Marked directly after the button, before another item is submitted. Callers likewise test
    // IsItemHovered right after ui_button and mean this button.
    launcher_widget_mark(label, enabled, role);
    return pressed && enabled;
}

bool ui_checkbox(const char *label, bool *value)
{
    const bool changed = ImGui::Checkbox(label, value);
    launcher_widget_mark(label, true, "control");
    return changed;
}

void ui_text_role(const char *role, const LauncherColor &c, const char *text)
{
    // Null is drawn and recorded as an empty text. The "##text" suffix goes only into the record,
    // not onto the screen.
    ImGui::TextColored(launcher_col(c), "%s", text ? text : "");
    launcher_widget_mark((std::string(text ? text : "") + "##text").c_str(), true, role);
}

void ui_text_wrapped_role(const LauncherColor &c, const char *text, float wrap_width)
{
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(c));
    // A positive width counts from the cursor; 0 or less becomes 0, which in ImGui wraps at the
    // window's edge. Unlike ui_text_role, this helper records no widget.
    ImGui::PushTextWrapPos(wrap_width > 0.0f ? ImGui::GetCursorPosX() + wrap_width : 0.0f);
    ImGui::TextUnformatted(text ? text : "");
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Also false when no commit state exists, so callers need no null check.
bool launcher_commit_job_running() { return s_launch_commit && s_launch_commit->job.running; }

void draw_ui(LauncherModel *m, const LauncherTheme &th, float logical_width)
{
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    draw_crt_background(vp->Pos, vp->Size);
    // The window is transparent so that the backdrop drawn just before stays visible. These styles
    // are needed only by Begin and are popped right after it, so the pages and dialogs do not
    // inherit them.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);  // borderless over the backdrop
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    // Runs before the header, body and footer read m->view, so that all three work from the same
    // starting view.
    np_frame_redirect(m);
    draw_header(m, th);
    draw_rule(th);
    const float avail = ImGui::GetContentRegionAvail().y - 92.0f;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // 92 is kept for the footer: 1.5 for its line, 22.25 above and below, and 46 for the buttons.
    // The body gets at least 80, so in a very low window the footer is pushed down instead of the
    // page vanishing.
    ImGui::BeginChild("body", ImVec2(0, avail > 80.0f ? avail : 80.0f), false);
    draw_body(m, th, logical_width);
    // EndChild is due whatever BeginChild returned, so its result is not tested.
    ImGui::EndChild();
    launcher_widget_mark("##body", true, "region");  // the page's visible area
    ImGui::PopStyleColor();
    draw_footer(m, th);
    // No dialog button can change the model while the commit job runs. The flags stay as they are,
    // so a dialog that was due appears once the job is over.
    if (!launcher_commit_job_running())
        draw_modals(m, th);
    ImGui::End();
}

void draw_footer(LauncherModel *m, const LauncherTheme &th)
{
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x = origin.x, y0 = origin.y, w = ImGui::GetContentRegionAvail().x;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImU32 a = launcher_col32(th.border, 0.2f), b = launcher_col32(th.accent_text, 0.7f);
    dl->AddRectFilledMultiColor(ImVec2(x, y0), ImVec2(x + w, y0 + 1.5f), a, b, b, a);
    // Top of the button row: below the 1.5 line and a gap of 22.25.
    const float y = y0 + 1.5f + 22.25f;

    if (m->view == LAUNCHER_VIEW_DASHBOARD) {
        const float box = ImGui::GetFrameHeight();
        // Centres the checkbox on the 46 high buttons; a frame height of 22 gives an offset of 12.
        ImGui::SetCursorScreenPos(ImVec2(x, y + (46.0f - box) / 2.0f));
        // A local copy, so a click does not change the setting itself. The model decides on the
        // request, and the box shows the stored value again in the next frame.
        bool skip = m->settings.skip_launcher != 0;
        if (ui_checkbox((std::string(T("Skip launcher on boot")) + "##skip_launcher").c_str(), &skip))
            launcher_model_request_skip_toggle(m);
    } else if (m->view == LAUNCHER_VIEW_SETTINGS && launcher_model_can_restore_defaults(m)) {
        ImGui::SetCursorScreenPos(ImVec2(x, y + 6));
        if (ui_button((std::string(T("Restore Defaults")) + "##restore_defaults").c_str(), ImVec2(150, 34)))
            launcher_model_request_restore_defaults(m);
    }
    // The lobby and netplay pages draw their own footers and return here, so PLAY and its launch
    // path are out of reach from them.
    if (m->view == LAUNCHER_VIEW_LOBBY) {
        draw_lobby_footer(m, th, x, y, w);
        return;
    }
    if (m->view == LAUNCHER_VIEW_NETPLAY) {
        draw_netplay_footer(m, th, x, y, w);
        return;
    }

    const ImGuiIO &io = ImGui::GetIO();
    // Jumps the focus to PLAY, but not while text is typed, an item is held or a popup is open,
    // where the same keys belong to that widget.
    const bool focus_jump = !io.WantTextInput && !ImGui::IsAnyItemActive() && !ui_compat::any_popup_open() &&
                            (ui_compat::pad_face_right_or_start_pressed() || ui_compat::key_pressed(SDL_SCANCODE_BACKSPACE));
    // Left edge of the 210 wide PLAY button. The button beside it is 170 wide with a gap of 12, so
    // it starts at r - 182.
    const float r = x + w - 210.0f;
    if (m->resume_mode) {
        ImGui::SetCursorScreenPos(ImVec2(r - 170 - 12, y));
        if (ui_button((std::string(T("QUIT GAME")) + "##quit_game").c_str(), ImVec2(170, 46)))
            m->action = LAUNCHER_ACTION_QUIT;
    } else if (m->netplay && m->view <= LAUNCHER_VIEW_CONTROLLER) {
        ImGui::SetCursorScreenPos(ImVec2(r - 170 - 12, y));
        if (ui_button((std::string(T("NETPLAY")) + "##netplay").c_str(), ImVec2(170, 46)))
            launcher_model_set_view(m, LAUNCHER_VIEW_ONLINE_MODE);
    }
    // The online mode page has no PLAY button, but QUIT GAME above is still drawn there when
    // resuming.
    if (m->view == LAUNCHER_VIEW_ONLINE_MODE)
        return;
    ImGui::SetCursorScreenPos(ImVec2(r, y));
    // Gives the focus to the next item submitted, so nothing may be drawn between this and PLAY.
    if (focus_jump)
        ImGui::SetKeyboardFocusHere();
    // PLAY also stays enabled when only the BIOS stands in the way, because the press has to reach
    // launch, which then shows the BIOS prompt.
    const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
    const bool pressed = neon_cta("##play", T(m->resume_mode ? "RESUME" : "PLAY"), ImVec2(210, 46), enabled, true);
    ui_compat::set_default_focus();
    if (!enabled) {
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            char tip[160];
            ImGui::SetTooltip("%s", play_tooltip(m, tip, sizeof tip));
            // A disabled button reports no press, so the click is read from the mouse. Where setup
            // is offered, clicking the greyed PLAY opens the wizard.
            if (ImGui::IsMouseClicked(0) && m->setup_offered)
                m->setup_wizard_open = 1;
        }
    }
    if (pressed)
        launch(m);
}
