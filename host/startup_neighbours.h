// BIOS and disc resolution and the text-image guard, as start-up calls
// them. Their module is not part of this build yet; until it is, the
// stand-ins in host/startup_seams.cpp answer (no BIOS, no disc, no guard).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The BIOS start-up boots, its backend active; empty when there is none.
std::filesystem::path resolve_bios_for_runtime(const char *name, const char *argv0, bool explicit_choice);

// True when the image is accepted and its backend is now active.
bool validate_bios_for_launch(const std::filesystem::path &path);

// The disc to mount, or empty.
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path &configured, const char *override_path,
                                               const std::string &fallback, const char *argv0);

// Registers the game executable's text as the dirty-RAM reference image.
void arm_text_image_guard(const std::string &exe_path, uint32_t load_address, const std::string &disc_path);
