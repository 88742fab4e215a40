// BIOS resolution and validation: which BIOS image file the machine boots,
// proof that it is an image this program can execute (by size and CRC-32,
// never by name), and activation of the matching backend. Problems are told
// to the user here (stderr, and a box when a window may be shown); callers
// only see the empty path or false.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/psx_bios_backend.h"

// The BIOS start-up boots, its backend active; empty when there is none.
// name is the BIOS start-up settled on (may be null); it is used only when
// explicit_choice is set, else bios.cfg beside the program decides.
std::filesystem::path resolve_bios_for_runtime(const char *name, const char *argv0, bool explicit_choice);

// A BIOS name turned into the path to use: the name itself when it exists,
// a file of the same model token, the name found in or above the program
// folder. Empty only for an empty name; a name found nowhere comes back
// unchanged.
std::filesystem::path resolve_bios_path(const char *name, const char *argv0);

// True when the image is accepted and its backend is now active. Tells the
// user why otherwise.
bool validate_bios_for_launch(const std::filesystem::path &path);

// The registered backend built from exactly this file (same size and
// CRC-32), or null. The file is read once in fixed-size pieces; its size
// and CRC-32 are stored when the outputs are given (the size as soon as it
// is known, the CRC-32 once the whole file was read).
const PsxBiosBackend *bios_backend_for_file(const std::filesystem::path &path, uint32_t *crc_out = nullptr,
                                            uint64_t *size_out = nullptr);

// The 32-bit word sum of the built-in BIOS image (what save states record
// as their BIOS checksum under it): the loaded image's when the built-in
// one is active, else that of the bundled file found near the program when
// it matches the built-in backend; 0 when there is none.
uint32_t bios_builtin_word_sum(const char *argv0);

// True when this build has a built-in BIOS and its image beside the program
// (bios/openbios.bin) is there and matches it.
bool bios_bundled_present(const char *argv0);
// One line naming the images this program accepts.
std::string bios_accepted_images();

// A usable SCPH-1001 image in or above the program folder, or empty.
std::filesystem::path discover_retail_bios_near(const char *argv0);

// "SCPH1001.BIN", the file name prompts suggest.
const char *psx_expected_bios_label();

// Start-up's settings for the choices above: whether the built-in OpenBIOS
// may be booted (default yes) and the game name prompts use (default
// "Korvantel"; an empty name keeps the current one).
void bios_resolve_set_openbios_allowed(bool allowed);
bool bios_resolve_openbios_allowed();
void bios_resolve_set_picker_game_name(const std::string &name);
const std::string &bios_resolve_picker_game_name();

namespace KorvantelV4 {

// The model token of a file name: its stem after the last '-', in upper case
// (SCPH1001.BIN -> SCPH1001, scph-5501.bin -> 5501).
std::string bios_model_token(const std::filesystem::path &path);

// The path itself when it names an existing file, else a .bin or .rom file
// of the same model token in its folder or that folder's "bios" folder,
// else the path unchanged.
std::filesystem::path resolve_bios_rom(const std::filesystem::path &path);

}  // namespace KorvantelV4
