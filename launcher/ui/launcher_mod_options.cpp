// The mod option editors: boolean, choice, the 64-bit integer field on its
// step grid and the text field, for feature options and (on providers
// without feature operations) package options.
#include <imgui.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "launcher/launcher_mod_rules.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_mod_editors.h"
#include "launcher/ui/launcher_mods_internal.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace {

constexpr float kEditorX = 260.0f;
constexpr float kEditorWidth = 230.0f;

// What a field shows of an option, recorded for the automation script as
// "<shown>##opt_<option id>".
void mark_option(const RecompLauncherCModOption &o, const char *shown, const char *suffix = "")
{
    launcher_widget_mark((std::string(shown) + "##opt_" + o.id + suffix).c_str(), !o.disabled, "control");
}

// Integer edit entries by widget id: the value being edited and the value
// text it was last synchronised with.
struct IntegerEntry {
    int64_t value = 0;
    std::string synced;
    // Forces the first synchronisation: a new entry has an empty synced text, which would
    // otherwise count as up to date for an option whose value is empty too.
    bool fresh = true;
};
std::unordered_map<ImGuiID, IntegerEntry> s_integer_entries;

// The one text field being edited: its id and its own buffer, so that
// other text fields (which redraw their provider value every frame) never
// touch what the user is typing.
ImGuiID s_text_active = 0;
char s_text_edit[128];

// A choice lookup for the option at hand.
using ChoiceGet = bool (*)(const void *ctx, int index, RecompLauncherCModChoice *out);

// Draws the boolean or choice editor, or hands over to the integer and
// text editors; true when a change is in `value`.
bool option_editor(const RecompLauncherCModOption &o, char *value, size_t size, ChoiceGet choice, const void *ctx)
{
    if (o.type == 0) {
        // Only the exact text "true" counts as on; "1" or "True" shows an unticked box.
        bool on = std::strcmp(value, "true") == 0;
        const bool changed = ImGui::Checkbox((std::string(o.label) + "##bool").c_str(), &on);
        mark_option(o, on ? "true" : "false");
        if (changed)
            launcher_copy_text(value, size, on ? "true" : "false");
        return changed;
    }
    if (o.type == 1) {
        ImGui::TextUnformatted(o.label);
        ImGui::SameLine(kEditorX);
        ImGui::SetNextItemWidth(kEditorWidth);
        // Starts as the raw value, so a stored value that matches no choice is still shown. With a
        // choice of value "hi" and label "High", "hi" is shown as "High".
        std::string preview = value;
        RecompLauncherCModChoice c;
        for (int i = 0; i < o.choice_count; ++i) {
            std::memset(&c, 0, sizeof c);
            if (!choice(ctx, i, &c))
                break;
            if (std::strcmp(c.value, value) == 0) {
                preview = c.label[0] ? c.label : c.value;
                break;
            }
        }
        bool changed = false;
        const bool open = ImGui::BeginCombo("##choice", preview.c_str());
        mark_option(o, preview.c_str());
        if (open) {
            for (int i = 0; i < o.choice_count; ++i) {
                std::memset(&c, 0, sizeof c);
                if (!choice(ctx, i, &c))
                    break;
                const bool current = std::strcmp(c.value, value) == 0;
                ImGui::PushID(i);
                if (ImGui::Selectable(c.label[0] ? c.label : c.value, current)) {
                    launcher_copy_text(value, size, c.value);
                    changed = true;
                }
                mark_option(o, c.label[0] ? c.label : c.value, ("_choice_" + std::to_string(i)).c_str());
                if (current)
                    ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        return changed;
    }
    if (o.type == 3)
        return draw_mod_text_option(o, value, size);
    // Takes any type other than 0, 1 and 3.
    return draw_mod_integer_option(o, value, size);
}

void description_tooltip(const RecompLauncherCModOption &o, bool hovered)
{
    if (!hovered || !o.description[0])
        return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420.0f);
    ImGui::TextUnformatted(o.description);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// Borrowed pointers that let option_editor ask for choices without knowing whether they belong to
// a feature or a package. They live on the caller's stack for that one call.
struct FeatureChoices {
    const RecompLauncherCModProvider *p;
    const RecompLauncherCModFeature *f;
    const RecompLauncherCModOption *o;
};
bool feature_choice(const void *ctx, int i, RecompLauncherCModChoice *out)
{
    const FeatureChoices *c = static_cast<const FeatureChoices *>(ctx);
    // A missing provider or function counts as a failed lookup, which ends the choice loops; the
    // combo then shows the raw value and an empty list.
    return c->p && c->p->feature_choice_get &&
           c->p->feature_choice_get(c->p->context, c->f->package_id, c->f->id, c->o->id, i, out) != 0;
}

struct PackageChoices {
    const RecompLauncherCModProvider *p;
    const RecompLauncherCModPackage *pkg;
    const RecompLauncherCModOption *o;
};
bool package_choice(const void *ctx, int i, RecompLauncherCModChoice *out)
{
    const PackageChoices *c = static_cast<const PackageChoices *>(ctx);
    return c->p && c->p->choice_get && c->p->choice_get(c->p->context, c->pkg->id, c->o->id, i, out) != 0;
}

}  // namespace

// Keeps the number being edited in the entry across frames and touches `value` only on a commit.
// Range and step are applied then and not while typing: with a minimum of 100, the 1 and 15 on the
// way to 150 stay as typed.
bool draw_mod_integer_option(const RecompLauncherCModOption &o, char *value, size_t value_size)
{
    ImGui::TextUnformatted(o.label);
    ImGui::SameLine(kEditorX);
    const ImGuiID id = ImGui::GetID("##integer");
    IntegerEntry &e = s_integer_entries[id];
    // Provider text that differs from the last synchronised text replaces the number, even one
    // still being edited.
    if (e.fresh || e.synced != o.value) {
        e.value = mod_integer_shown(o.value, o.min, o.max);
        e.synced = o.value;
        e.fresh = false;
    }
    const int64_t step = mod_integer_step(o.step);
    // The number field and its two step buttons in one group, as wide as
    // the other editors.
    const ImGuiStyle &style = ImGui::GetStyle();
    const float button = ImGui::GetFrameHeight();
    ImGui::BeginGroup();
    ImGui::SetNextItemWidth(kEditorWidth - 2.0f * (button + style.ItemInnerSpacing.x));
    char text[32];
    std::snprintf(text, sizeof text, "%lld", (long long)e.value);
    if (ImGui::InputText("##integer", text, sizeof text,
                         ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_AutoSelectAll)) {
        // strtoll reports overflow through errno but does not clear it on success, so an old error
        // would reject a good number.
        errno = 0;
        char *end = nullptr;
        const long long typed = std::strtoll(text, &end, 10);
        // Takes only a complete number in range; an empty field, a lone "-" or "1.5" leaves the
        // last good number in place.
        if (errno == 0 && end != text && *end == '\0')
            e.value = typed;
    }
    // Has to be read here, while the number field is still the last item; the buttons below set
    // the same flag themselves.
    bool commit = ImGui::IsItemDeactivatedAfterEdit();
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    if (ImGui::Button("-##integer_down", ImVec2(button, button))) {
        // Compares before subtracting, because signed overflow is undefined. With a step of 5,
        // INT64_MIN + 3 lies below INT64_MIN + 5 and so becomes INT64_MIN. The plus button mirrors
        // this at INT64_MAX.
        e.value = e.value < INT64_MIN + step ? INT64_MIN : e.value - step;
        commit = true;
    }
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    if (ImGui::Button("+##integer_up", ImVec2(button, button))) {
        e.value = e.value > INT64_MAX - step ? INT64_MAX : e.value + step;
        commit = true;
    }
    ImGui::EndGroup();
    char shown[32];
    std::snprintf(shown, sizeof shown, "%lld", (long long)e.value);
    mark_option(o, shown);
    if (!commit)
        return false;
    e.value = mod_integer_commit(e.value, o.min, o.max, o.step);
    std::snprintf(value, value_size, "%lld", (long long)e.value);
    // Remembers the text being sent. If the provider stores it, the next frame matches; if it
    // refuses 15 and keeps "10", the texts differ and the field goes back to 10.
    e.synced = value;
    return true;
}

bool draw_mod_text_option(const RecompLauncherCModOption &o, char *value, size_t value_size)
{
    ImGui::TextUnformatted(o.label);
    ImGui::SameLine(kEditorX);
    ImGui::SetNextItemWidth(kEditorWidth);
    const ImGuiID id = ImGui::GetID("##text");
    char scratch[128];
    // The field being edited uses the lasting buffer; the others are filled from the provider's
    // value again in each frame.
    char *buf = id == s_text_active ? s_text_edit : scratch;
    if (buf == scratch)
        launcher_copy_text(scratch, sizeof scratch, o.value);
    ImGui::InputText("##text", buf, 128);
    if (ImGui::IsItemActivated()) {
        // On the frame of activation InputText still ran on scratch, which is gone after the
        // return, so its text moves to the lasting buffer that later frames will pass.
        if (buf == scratch)
            std::memcpy(s_text_edit, scratch, sizeof s_text_edit);
        s_text_active = id;
    }
    mark_option(o, buf);
    bool committed = false;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        launcher_copy_text(value, value_size, buf);
        committed = true;
    }
    if (ImGui::IsItemDeactivated() && s_text_active == id)
        s_text_active = 0;
    return committed;
}

void draw_mod_feature_option(LauncherModel *m, const RecompLauncherCModFeature &f, const RecompLauncherCModOption &o)
{
    const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
    ImGui::PushID(o.id);
    char value[128];
    launcher_copy_text(value, sizeof value, o.value);
    const bool disabled = o.disabled != 0;
    if (disabled)
        ImGui::BeginDisabled(true);
    const FeatureChoices choices{p, &f, &o};
    const bool changed = option_editor(o, value, sizeof value, feature_choice, &choices);
    // Without this flag a disabled item does not count as hovered, and the user could not read the
    // description of a greyed-out option.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    if (disabled)
        ImGui::EndDisabled();
    description_tooltip(o, hovered);
    if (!disabled && changed && m) {
        // A missing provider or set function is reported like a refusal. The model itself may be
        // null; the editor is then drawn, but a change goes nowhere.
        if (!p || !p->feature_set_option || !p->feature_set_option(p->context, f.package_id, f.id, o.id, value))
            mods_report_failure(m);
    }
    ImGui::PopID();
}

// Works on a copy of the value like the feature version, but through the package functions, and
// needs a model that is not null.
void draw_mod_package_option(LauncherModel *m, const RecompLauncherCModPackage &pkg, const RecompLauncherCModOption &o)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    ImGui::PushID(o.id);
    char value[128];
    launcher_copy_text(value, sizeof value, o.value);
    const PackageChoices choices{p, &pkg, &o};
    const bool changed = option_editor(o, value, sizeof value, package_choice, &choices);
    description_tooltip(o, ImGui::IsItemHovered());
    if (changed && (!p || !p->set_option || !p->set_option(p->context, pkg.id, o.id, value)))
        mods_report_failure(m);
    ImGui::PopID();
}
