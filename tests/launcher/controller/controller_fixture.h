// A PlayStation game for the controller pages: binding files in a private
// folder (the binding tests' fixture), the host's four shortcut actions,
// and runs of the real window that dump the last frame's widgets.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "tests/launcher/binds/binds_fixture.h"
#include "tests/support/launcher_harness.h"

inline const char *const kShortcutLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

struct ControllerGame : BindsGame {
    explicit ControllerGame(int max_players = 2) : BindsGame(max_players)
    {
        info.hotkey_offered = 1;
        info.hotkey_labels = kShortcutLabels;
        info.hotkey_count = 4;
        init();
    }
};

// Every widget of a dump with this id prefix, in drawing order.
inline std::vector<DumpedWidget> dumped_with_prefix(const std::string &json, const std::string &prefix)
{
    std::vector<DumpedWidget> out;
    const std::string key = "{\"id\":\"" + prefix;
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
        const size_t b = at + 7;
        out.push_back(dumped_widget(json.substr(at), json.substr(b, json.find('"', b) - b)));
    }
    return out;
}

// How often a label occurs in a dump.
inline int dumped_label_count(const std::string &json, const std::string &label)
{
    int n = 0;
    const std::string key = "\"label\":\"" + label + "\"";
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1))
        ++n;
    return n;
}

// Runs the window over the model with a script and returns the dump of the
// frame the script's last step saw.
class WindowRun {
public:
    explicit WindowRun(int width = 1180, int height = 1000) : h_(width, height)
    {
        dump_ = (std::filesystem::temp_directory_path() / ("ctl_dump_" + std::to_string(getpid()) + ".json")).string();
    }
    ~WindowRun() { std::filesystem::remove(dump_); }
    bool ok() const { return h_.ok(); }
    std::string run(LauncherModel &m, const std::string &steps)
    {
        std::filesystem::remove(dump_);
        h_.run(m, steps + (steps.empty() ? "" : "; ") + "dump " + dump_);
        return harness_slurp(dump_);
    }
    LauncherHarness &harness() { return h_; }

private:
    LauncherHarness h_;
    std::string dump_;
};
