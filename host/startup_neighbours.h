// BIOS and disc resolution, as start-up calls them, and the text-image
// guard (host/text_guard.h). Until the resolution module is part of this
// build, the stand-ins in host/startup_seams.cpp answer (no BIOS, no disc).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/text_guard.h"

// The BIOS start-up boots, its backend active; empty when there is none.
std::filesystem::path resolve_bios_for_runtime(const char *name, const char *argv0, bool explicit_choice);

// True when the image is accepted and its backend is now active.
bool validate_bios_for_launch(const std::filesystem::path &path);

// The disc to mount, or empty.
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path &configured, const char *override_path,
                                               const std::string &fallback, const char *argv0);
