// The chat panel and the player context menu.
#include "launcher/online/np_chat.h"

#include <cstring>
#include <string>

#include "launcher/online/emoji_text.h"
#include "launcher/online/moderation.h"
#include "launcher/online/np_ui.h"

using namespace np_ui;

// Works on a copy, so the caller's input stays as typed. Only the space character is cut, not
// tabs: "  hi  " gives "hit" without its last letter, that is "hi".
bool np_chat_outgoing(const char *input, char *out)
{
    // Leaves a valid empty string in out even when the result is false.
    out[0] = '\0';
    const char *p = input;
    while (*p == ' ')
        ++p;
    if (!*p)
        return false;
    std::string text(p);
    // The text holds at least one character that is not a space, since blank input has already
    // returned, so this cannot empty it.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    emoji_restore(text.c_str(), out);
    return true;
}

namespace {

// Returns true on Enter, not on each edit. buf must hold 256 bytes, and the 80 units kept free
// take the 8-unit gap and the 72-unit Send button beside it.
bool chat_edit(char *buf, const char *hint)
{
    return np_ui::input("##chat_edit", buf, 256, ImGui::GetContentRegionAvail().x - 80,
                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit, hint,
                        emoji_input_callback);
}

// The body behind both public overloads. Flag is bool or uint8_t, because a pointer to one cannot
// be passed as a pointer to the other.
template <typename Flag>
void chat_panel(LauncherModel *m, const LauncherTheme &th, const ChatPanelIo &io, const char *id, const char *title,
                const char *empty_text, const char *hint, const char *send_failed_text, char *input,
                uint32_t *last_sequence, Flag *refocus)
{
    ImGui::PushID(id);
    accent(title);
    ImGui::Spacing();
    const int32_t asked = io.count ? io.count(io.user) : 0;
    const int n = asked < 0 ? 0 : (asked > kNpMaxRows ? kNpMaxRows : asked);
    const float frame = ImGui::GetFrameHeight();
    // The log takes what the input row leaves, but at least 80: with 400 free and a 24-high row it
    // gets 366, with 90 free it gets 80 instead of 56.
    float h = ImGui::GetContentRegionAvail().y - (frame + 10);
    if (h < 80)
        h = 80;
    if (ImGui::BeginChild("##chat_log", ImVec2(0, h), true)) {
        ImGui::PushTextWrapPos(0.0f);
        bool filled = false;
        uint32_t seq = 0;
        if (n <= 0)
            dim(empty_text);
        for (int i = 0; i < n && io.get; ++i) {
            NetplayChatLine line;
            std::memset(&line, 0, sizeof line);
            if (!io.get(io.user, i, &line))
                continue;
            // Has to come before the first use of a text field, since the code below reads them as
            // terminated strings.
            np_terminate(&line);
            filled = true;
            // Taken before the ignore check, so a hidden line still counts as the newest one and
            // still scrolls the log.
            seq = line.sequence;
            char text[640];
            emoji_display(line.text, text, sizeof text);
            if (line.is_system) {
                marked(("chat_line_" + std::to_string(i)).c_str(), "dim_text", th.dim_text, text);
                continue;
            }
            // The player's own lines are kept whatever the list says. This and the system case
            // continue before PushID, which keeps the id stack balanced.
            if (!line.is_local && line.sender_account[0] && recomp_moderation_is_ignored(line.sender_account))
                continue;
            // Each row's menu uses the same popup name, so the row number is what keeps them
            // apart.
            ImGui::PushID(i);
            char sender[128];
            emoji_display(line.sender[0] ? line.sender : "?", sender, sizeof sender);
            ImGui::TextColored(launcher_col(line.is_local ? th.good : th.accent_text), "%s", sender);
            launcher_widget_mark((std::string(sender) + "##chat_sender_" + std::to_string(i)).c_str(), true,
                                 line.is_local ? "good" : "accent_text");
            // The menu attaches to the last drawn item, so this must follow the sender's name and
            // precede the message text.
            if (!line.is_local)
                np_player_menu(m, th, line.sender_account, line.sender, line.message_id);
            ImGui::SameLine(0, 6);
            // Unformatted, so a "%" in a message is shown and not read as a format.
            ImGui::TextUnformatted(text);
            launcher_widget_mark((std::string(text) + "##chat_line_" + std::to_string(i)).c_str(), true, "text");
            ImGui::PopID();
        }
        // Scrolling every frame would pull a reader of older lines back to the end, so it happens
        // only when the last sequence changes.
        if (filled && seq != *last_sequence) {
            ImGui::SetScrollHereY(1.0f);
            *last_sequence = seq;
        }
        ImGui::PopTextWrapPos();
    }
    // ImGui wants EndChild even when BeginChild returned false, so it stands outside the if.
    ImGui::EndChild();
    // The focus call applies to the next widget, so nothing may be drawn between it and chat_edit.
    // Enter sets the flag for the following frame, because it ends the editing.
    if (*refocus) {
        ImGui::SetKeyboardFocusHere();
        *refocus = 0;
    }
    const bool enter = chat_edit(input, hint);
    if (enter)
        *refocus = 1;
    ImGui::SameLine(0, 8);
    const bool send = ui_button(L("Send", "chat_send").c_str(), ImVec2(72, 0));
    if (enter || send) {
        char out[1024];
        // Blank input is neither sent nor reported as a failure.
        if (np_chat_outgoing(input, out)) {
            size_t len = std::strlen(input);
            while (len && input[len - 1] == ' ')
                input[--len] = '\0';
            // The typed text is cleared only on 0; after a failure, or with no send member, it
            // stays for another try.
            if (io.send && io.send(io.user, out) == 0)
                input[0] = '\0';
            else
                launcher_copy_text(m->status_line, sizeof m->status_line, send_failed_text);
        }
    }
    ImGui::PopID();
}

}  // namespace

void draw_chat_panel(LauncherModel *m, const LauncherTheme &th, const ChatPanelIo &io, const char *id,
                     const char *title, const char *empty_text, const char *hint, const char *send_failed_text,
                     char *input, uint32_t *last_sequence, bool *refocus)
{
    chat_panel(m, th, io, id, title, empty_text, hint, send_failed_text, input, last_sequence, refocus);
}

void draw_chat_panel(LauncherModel *m, const LauncherTheme &th, const ChatPanelIo &io, const char *id,
                     const char *title, const char *empty_text, const char *hint, const char *send_failed_text,
                     char *input, uint32_t *last_sequence, uint8_t *refocus)
{
    chat_panel(m, th, io, id, title, empty_text, hint, send_failed_text, input, last_sequence, refocus);
}

// ---- The player context menu.

void np_player_menu(LauncherModel *m, const LauncherTheme &th, const char *account_id, const char *name,
                    const char *message_id)
{
    (void)th;
    // The mode is tested first, so no popup is begun outside mode 2. Once it has begun, each way
    // out below must call EndPopup.
    if (!m || m->np.mode != 2 || !ImGui::BeginPopupContextItem("##player_menu"))
        return;
    char shown[96];
    emoji_display(name && name[0] ? name : T("Player"), shown, sizeof shown);
    dim(shown);
    ImGui::Separator();
    if (!account_id || !account_id[0]) {
        dim(T("Signed-out players cannot be ignored:"));
        dim(T("there is no account to remember."));
        ImGui::EndPopup();
        return;
    }
    // 0 is neither, 1 ignored, 2 blocked; a block includes the ignore.
    const int level = recomp_moderation_level(account_id);
    // Ticked at 1 and 2 but disabled at 2, so a click switches between 0 and 1 and cannot weaken a
    // block.
    if (ImGui::MenuItem(T("Ignore Player"), nullptr, level != 0, level != 2))
        recomp_moderation_set(account_id, name ? name : "", level == 0 ? 1 : 0);
    launcher_widget_mark(L("Ignore Player", "np_menu_ignore").c_str(), level != 2, "control");
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", level == 2 ? T("Already blocked, which includes this")
                                           : T("Hide their chat. They can still be in your lobby."));
    // Unblocking goes to 0, not back to 1: a player who was ignored before being blocked ends up
    // with neither.
    if (ImGui::MenuItem(T("Block Player"), nullptr, level == 2))
        recomp_moderation_set(account_id, name ? name : "", level == 2 ? 0 : 2);
    launcher_widget_mark(L("Block Player", "np_menu_block").c_str(), true, "control");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (t && message_id && message_id[0] && t->report_messages) {
        ImGui::Separator();
        if (ImGui::MenuItem(T("Report Message..."))) {
            LauncherNetplayState &np = m->np;
            // Copied because the dialog outlives this call, while the chat panel's strings lie in
            // a record local to its loop. The fields reset below keep an earlier report's reason,
            // note and error out of this one.
            launcher_copy_text(np.report_message_id, sizeof np.report_message_id, message_id);
            launcher_copy_text(np.report_name, sizeof np.report_name, name && name[0] ? name : T("Player"));
            np.report_reason = 0;
            np.report_note[0] = '\0';
            np.report_error[0] = '\0';
            np.report_open = 1;
        }
        launcher_widget_mark(L("Report Message...", "np_menu_report").c_str(), true, "control");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", T("Send this line to the server's moderation queue. The server records what IT "
                                      "relayed, not text from here."));
    }
    ImGui::Separator();
    if (ImGui::MenuItem(T("Moderation list...")))
        m->moderation_open = 1;
    launcher_widget_mark(L("Moderation list...", "np_menu_moderation").c_str(), true, "control");
    ImGui::EndPopup();
}
