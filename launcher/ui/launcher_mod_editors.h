// The pieces of the Mods pages that other launcher screens (the lobby's mod
// lists) draw too: the option editors, the author line, resource picking
// with the missing-resource prompt chain, and the Files section. Results
// and errors go to the model's mod message. UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "launcher/launcher_mod_provider.h"

struct LauncherModel;
struct LauncherTheme;

// One feature option: boolean, choice, integer or text editor, greyed out
// and never sent when the option is disabled; a change goes to the
// provider's feature_set_option.
void draw_mod_feature_option(LauncherModel *model, const RecompLauncherCModFeature &feature,
                             const RecompLauncherCModOption &option);
// The integer and text editors: true when the user committed a change,
// whose text is then in `value` (a 128-byte buffer). An uncommitted edit
// survives later frames until the provider's value text changes.
bool draw_mod_integer_option(const RecompLauncherCModOption &option, char *value, size_t value_size);
bool draw_mod_text_option(const RecompLauncherCModOption &option, char *value, size_t value_size);

// "by: " and the author text with the linked names as links.
void draw_linkified_mod_author(const char *author, const RecompLauncherCModAuthorLink *links, int count,
                               const LauncherTheme &theme);
// A link: the label in the accent colour, underlined; a click opens the URL.
void draw_mod_link(const char *label, const char *url, const char *widget_id);

// Asks for a resource's file or folder and stores the path through the
// provider; `done` (may be empty) gets the path (null on cancel) and
// whether it was stored. Nothing happens (and `done` is not called)
// without the model's provider or its feature_resource_set_path.
using ModResourcePicked = std::function<void(const char *path, bool stored)>;
void pick_mod_feature_resource(LauncherModel *model, const char *package_id, const char *feature_id,
                               const RecompLauncherCModResource &resource, ModResourcePicked done);
// Asks, one pick after the other, for every required resource of the
// feature from `start_index` on that has no path yet; a cancel names the
// resource in the mod message and ends the chain.
void prompt_missing_mod_resources(LauncherModel *model, const std::string &package_id, const std::string &feature_id,
                                  int start_index);
// The "Files" section of a feature (nothing without the three resource
// operations or without resources).
void draw_mod_feature_files(LauncherModel *model, const RecompLauncherCModFeature &feature, const LauncherTheme &theme);

// What the Mods view asks of the desktop, replaceable for tests (null
// restores the default): the folder-to-URL conversion (launcher_directory_url)
// and the URL opener (SDL's; true on success, else the system's message).
struct ModDesktopHooks {
    bool (*directory_url)(const char *folder, std::string &url, std::string &error);
    bool (*open_url)(const char *url, std::string &error);
};
void launcher_mods_set_desktop_hooks(const ModDesktopHooks *hooks);
const ModDesktopHooks &launcher_mods_desktop_hooks();

// Packages that failed to load, for providers that report them: the count
// and the entries (message and code of a zeroed diagnostic record). The
// shared provider table has no slots for them, so a host registers them
// here; null functions (the default) show nothing.
struct ModLoadFailureSource {
    void *context;
    int (*count)(void *context);
    int (*get)(void *context, int index, RecompLauncherCModDiagnostic *out);
};
void launcher_mods_set_load_failures(const ModLoadFailureSource *source);
// The list above the Mods pages (a collapsing header, open by default).
void draw_mod_load_failures(const LauncherTheme &theme);
