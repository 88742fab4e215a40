// Shared by the Mods pages' files only: the install button and its pick
// flow, the package-level option editor, the provider error rule and a
// few recorded text helpers.
#pragma once

#include <cstddef>

#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_theme.h"

struct LauncherModel;

// The model's mod message becomes the provider's error text (or "The mod
// operation failed.").
void mods_report_failure(LauncherModel *model);
// The mod message becomes a fixed text (looked up) or one formatted with
// one text argument.
void mods_message(LauncherModel *model, const char *text);
void mods_message_with(LauncherModel *model, const char *format, const char *arg);

// The install button (label from the format with the package extension:
// "Install %s" or "Install %s" built as "Install" + blank + extension),
// its "Install Mod Package" pick and the install call.
void draw_mod_install_button(LauncherModel *model);

// One package-level option (providers without feature operations).
void draw_mod_package_option(LauncherModel *model, const RecompLauncherCModPackage &package,
                             const RecompLauncherCModOption &option);

// Texts drawn and recorded under their role ("dim_text", "warning",
// "accent_text"); the wrapped form wraps at the region's right edge.
void mods_text(const char *role, const LauncherColor &colour, const char *text);
void mods_text_wrapped(const char *role, const LauncherColor &colour, const char *text);
// "Source: " and the link (labelled "Project page" without a name).
void draw_mod_source_line(const char *source_name, const char *source_url, const LauncherTheme &theme);
