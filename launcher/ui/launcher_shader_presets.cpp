// The Shader row of the video panel: the presets shipped under
// assets/shaders, a picked GLSL file, or none.
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/launcher_dir_url.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_picker.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace fs = std::filesystem;

namespace {

// Scans a directory tree for shader files, keeps the result in one shared list, and draws the row
// that picks, browses for or clears a shader. The row rescans each time it is drawn and again
// while its combo is open, so files added on disk appear without a restart. Entries are compared
// with the configured path by file identity, not by text. A picked entry is first rewritten to a
// relative form where one exists, then handed to the model. The scan takes its root and output
// list as parameters, so it can run on another tree without touching the shared list.
std::vector<ShaderPresetEntry> g_shader_presets;

void open_with_sdl(const char *url) { ui_compat::open_url(url); }
// Starts at the default, and the setter maps null back to it.
void (*s_folder_opener)(const char *) = open_with_sdl;

const char *T(const char *s) { return launcher_i18n_text(s); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string utf8_of(const fs::path &p)
{
    // generic_u8string returns std::string in C++17 and std::u8string in C++20; the cast accepts
    // both.
    const auto s = p.generic_u8string();
    return std::string(reinterpret_cast<const char *>(s.c_str()), s.size());
}

// Turns a relative path into a display name: "crt/my-shader_v2.glslp" loses its extension, its
// separators become spaces, and each word gets a capital, giving "Crt My Shader V2". Only ASCII
// letters change, so UTF-8 bytes pass through intact.
std::string preset_label(const fs::path &rel)
{
    fs::path stem = rel;
    stem.replace_extension();
    std::string label = utf8_of(stem);
    for (char &c : label)
        if (c == '-' || c == '/' || c == '_')
            c = ' ';
    for (size_t i = 0; i < label.size(); ++i)
        if ((i == 0 || is_space(label[i - 1])) && label[i] >= 'a' && label[i] <= 'z')
            label[i] = (char)(label[i] - 'a' + 'A');
    return label;
}

// The text stored for a picked preset.
std::string stored_path(const LauncherModel *m, const ShaderPresetEntry &e)
{
    std::error_code ec;
    fs::path base;
    std::string prefix;
    // For this system name the result is anchored at the asset folder, so a preset crt/a.glslp is
    // stored as "assets/shaders/crt/a.glslp". For other names it is relative to the working
    // directory.
    if (std::string(m->system_name) == "SUPER NINTENDO") {
        base = asset("assets/shaders");
        prefix = "assets/shaders";
    } else {
        base = fs::current_path(ec);
        if (ec)
            return e.path;
    }
    const fs::path rel = fs::relative(fs::path(e.path), base, ec);
    // No common root gives an empty relative form: keep the full path.
    if (ec || rel.empty())
        return e.path;
    return utf8_of(prefix.empty() ? rel : fs::path(prefix) / rel);
}

}  // namespace

const std::vector<ShaderPresetEntry> &shader_presets() { return g_shader_presets; }

void launcher_set_folder_opener(void (*open)(const char *url)) { s_folder_opener = open ? open : open_with_sdl; }

void shader_presets_scan(const std::string &root_text, std::vector<ShaderPresetEntry> &out)
{
    // Cleared before the checks, so a missing root leaves an empty list instead of old entries.
    out.clear();
    const fs::path root(root_text);
    std::error_code ec;
    const fs::file_status st = fs::status(root, ec);
    if (st.type() == fs::file_type::none || st.type() == fs::file_type::not_found)
        return;
    fs::recursive_directory_iterator it(root, ec), end;
    // An error while opening or advancing ends the walk without throwing; entries found up to then
    // are kept and sorted.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry &entry = *it;
        std::error_code fe;
        // The link itself is examined first and followed only when needed. A link to a regular
        // file is accepted; a dangling link or one to a directory is dropped.
        fs::file_type type = entry.symlink_status(fe).type();
        if (type == fs::file_type::none || type == fs::file_type::symlink)
            type = entry.status(fe).type();
        if (type != fs::file_type::regular)
            continue;
        std::string ext = utf8_of(entry.path().extension());
        for (char &c : ext)
            if (c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
        if (ext != ".glsl" && ext != ".glslp")
            continue;
        // Textual: a linked preset keeps its own name.
        const fs::path rel = entry.path().lexically_relative(root);
        if (rel.empty())
            continue;
        bool hidden = false;
        // Each component below the root is tested, so "_lib/x.glsl" and "crt/.tmp.glsl" are both
        // left out. The root's own folders do not count.
        for (const fs::path &part : rel) {
            const std::string s = utf8_of(part);
            if (!s.empty() && (s[0] == '_' || s[0] == '.'))
                hidden = true;
        }
        if (hidden)
            continue;
        out.push_back({preset_label(rel), utf8_of(entry.path())});
    }
    std::sort(out.begin(), out.end(),
              [](const ShaderPresetEntry &a, const ShaderPresetEntry &b) { return a.label < b.label; });
}

void refresh_shader_presets()
{
    // The root is resolved on the first call and reused, since this runs at least once per drawn
    // row.
    static const std::string root = asset("assets/shaders");
    shader_presets_scan(root, g_shader_presets);
}

bool shader_path_matches(const std::string &preset_path, const char *configured)
{
    if (!configured || !configured[0])
        return false;
    std::error_code ec;
    // Tries the configured path as written, then resolved through asset(). A path that does not
    // exist sets an error code and counts as no match.
    if (fs::equivalent(fs::path(preset_path), fs::path(configured), ec) && !ec)
        return true;
    ec.clear();
    return fs::equivalent(fs::path(preset_path), fs::path(asset(configured)), ec) && !ec;
}

void draw_shader_row(LauncherModel *m, const LauncherTheme &th)
{
    if (!m || !m->offers.shaders)
        return;
    settings_row_label("Shader", "shader_preset");
    ImGui::SameLine(0.0f, th.padding_x);
    const float avail = ImGui::GetContentRegionAvail().x;
    refresh_shader_presets();
    const char *path = m->extra.shader_path;
    // "Custom" survives the loop below only when a path is set but matches no preset.
    std::string preview = path[0] ? T("Custom") : T("None");
    for (const ShaderPresetEntry &e : g_shader_presets)
        if (shader_path_matches(e.path, path)) {
            preview = e.label;
            break;
        }
    // Leaves room for the three buttons below (78, 72 and 64 wide) and their gaps: avail 500 with
    // padding_y 6 gives 500 - 214 - 18 = 268. It never goes under 120.
    const float w = std::max(120.0f, avail - 78.0f - 72.0f - 64.0f - 3.0f * th.padding_y);
    ImGui::SetNextItemWidth(w);
    const std::string combo_id = preview + "##shader_preset";
    if (ImGui::BeginCombo("##shader_preset", preview.c_str())) {
        refresh_shader_presets();
        if (ImGui::Selectable((std::string(T("None")) + "##shader_none").c_str(), !path[0]))
            launcher_model_clear_shader_path(m);
        launcher_widget_mark((std::string(T("None")) + "##shader_none").c_str(), true, "control");
        // A copy keeps the references in the loop valid even if the shared list is rebuilt
        // meanwhile.
        const std::vector<ShaderPresetEntry> list = g_shader_presets;
        for (size_t i = 0; i < list.size(); ++i) {
            const ShaderPresetEntry &e = list[i];
            // The index keeps ids distinct when labels collide, as "a-b.glsl" and "a_b.glsl" do:
            // both read "A B".
            const std::string id = e.label + "##shader_preset_" + std::to_string(i);
            if (ImGui::Selectable(id.c_str(), shader_path_matches(e.path, path)))
                launcher_model_set_shader_path(m, stored_path(m, e).c_str());
            launcher_widget_mark(id.c_str(), true, "control");
            if (settings_hover_delayed())
                ImGui::SetTooltip("%s", e.path.c_str());
        }
        if (path[0] && preview == T("Custom")) {
            ImGui::Selectable((std::string(T("Custom")) + "##shader_custom").c_str(), true,
                              ImGuiSelectableFlags_Disabled);
            launcher_widget_mark((std::string(T("Custom")) + "##shader_custom").c_str(), false, "control");
        }
        ImGui::EndCombo();
    }
    launcher_widget_mark(combo_id.c_str(), true, "control");
    if (path[0] && settings_hover_delayed())
        ImGui::SetTooltip("%s", path);

    ImGui::SameLine(0.0f, th.padding_y);
    // The callback holds the raw model pointer, so the model must outlive the picker. A null
    // result leaves the current shader alone, and a picked path is passed on without being
    // shortened.
    if (ui_button((std::string(T("Browse")) + "##shader_browse").c_str(), ImVec2(78, 30)))
        ui_pick_file(m, T("Select GLSL shader"), {"*.glsl", "*.glslp"}, T("GLSL shader (.glsl .glslp)"),
                     [m](const char *picked) {
                         if (picked)
                             launcher_model_set_shader_path(m, picked);
                     });
    ImGui::SameLine(0.0f, th.padding_y);
    if (ui_button((std::string(T("Folder")) + "##shader_folder").c_str(), ImVec2(72, 30))) {
        const fs::path folder = asset("assets/shaders");
        std::error_code ec;
        // Creates the folder before it is opened; a failure here is ignored and the opener still
        // runs.
        fs::create_directories(folder, ec);
        if (s_folder_opener)
            s_folder_opener(launcher_directory_path_url(folder).c_str());
    }
    if (settings_hover_delayed())
        ImGui::SetTooltip("%s", "Open assets/shaders to add presets.");
    ImGui::SameLine(0.0f, th.padding_y);
    if (ui_button((std::string(T("Clear")) + "##shader_clear").c_str(), ImVec2(64, 30), path[0] != '\0'))
        launcher_model_clear_shader_path(m);
}
