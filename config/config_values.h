// Small helpers shared by the TOML readers of the configuration layer:
// hexadecimal fields, numbers, resolution presets, aspect ratios, pad modes,
// and the project folder that relative paths are resolved against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <toml.hpp>

struct PsxIrPreset {
    const char *name;   // lower-case word accepted in configuration files
    const char *label;  // display text
    int32_t value;      // 1 native, -1 follow the display, else output lines
};

// Internal-resolution presets in lookup order.
extern const PsxIrPreset k_psx_ir_presets[8];

// A preset name (any ASCII case) or 2..8640 in plain decimal digits.
// Writes out only on success.
bool psx_ir_parse(const char *text, int32_t *out);

// The integer internal scale for a target line count (a preset's value: 1
// native, -1 the display's physical height display_px_h) over ref_lines
// (240 when not positive), with supersampling in thousandths (1000 = none,
// at most 4000), capped at max_scale; at least 1.
uint32_t psx_resolve_internal_scale_ss(int32_t target, int32_t ref_lines, int32_t display_px_h, int32_t max_scale,
                                       int32_t ss_permille);

// The target lines a scale stands for (for display in the launcher): the
// first preset line count that resolves to it, else scale x ref_lines
// (at most 8640); 1 below scale 2.
int32_t psx_ir_from_supersampling(int32_t scale, int32_t ref_lines);

namespace KorvantelV4 {

// Pad modes held in the configuration records.
constexpr int32_t k_pad_mode_analog = 1;
constexpr int32_t k_pad_mode_digital = 2;

// Hexadecimal text (stoul base 16 rules: leading blanks, sign, optional
// 0x), nothing but blanks after the digits. Throws std::runtime_error
// naming field and the text.
uint32_t parse_hex(const std::string &text, const std::string &field);

// An integer or floating value of the table as double; the TOML library's
// own errors for a missing key or another type.
double toml_number(const toml::value &table, const std::string &key);

// "W:H" with W and H in 1..99 and the ratio between 4:3 and 32:9.
bool parse_aspect_ratio(const std::string &text, int32_t *out_w, int32_t *out_h);

// game.toml pad mode word; "hybrid" is refused with an exception.
int32_t pad_mode_from_string(const std::string &text, int32_t fallback);
// settings.toml pad mode word; "hybrid" reads as analog. Never throws.
int32_t pad_mode_from_settings_string(const std::string &text, int32_t fallback);
std::string pad_mode_to_string(int32_t mode);

// Whether the R3000 instruction reads general register reg as a source
// (ALU immediate, shift and register-register forms only).
bool draw_distance_clamp_reads(uint32_t insn, uint32_t reg);

// The argument itself when it is a network path or has a root name and a
// root directory, else made absolute against the current folder.
std::filesystem::path config_make_absolute(const std::filesystem::path &file);

// The nearest folder (at most 8 levels, starting with the file's own) that
// holds .gitignore, .git or CMakeLists.txt; the file's folder when none.
std::filesystem::path find_project_root(const std::filesystem::path &file);

// The TOML parser descends recursively into arrays, inline tables and the
// parts of dotted keys and table names; text nested deeper than limit levels
// (brackets plus dotted parts) is refused before it is parsed so that a
// hostile file cannot exhaust the stack. Strings and comments are skipped.
// Text that is not valid UTF-8 is refused too: the parser reads outside its
// buffer when it meets a bad byte in a string.
constexpr int k_toml_max_nesting = 100;
bool toml_nesting_within(const std::string &text, int limit = k_toml_max_nesting);

// The parser's time grows with the square of a line's length, so
// configuration files are bounded in size and line length.
constexpr size_t k_toml_max_file_bytes = 1u << 20;
constexpr size_t k_toml_max_line_bytes = 4096;

// For files whose values may be very long strings (translation tables hold
// whole VRAM pictures as hex, far longer than k_toml_max_line_bytes): the
// time grows with a line's length times the values on it, so a line longer
// than k_toml_max_line_bytes may hold at most k_toml_long_line_values values
// (a key and its string, with room to spare); nesting as above. True when
// the text may be parsed.
constexpr int k_toml_long_line_values = 8;
bool toml_long_string_text_within(const std::string &text);

// Why the text of a configuration file is refused before it is parsed (too
// large, a line too long, nested too deep), or empty when it may be parsed.
std::string toml_text_refusal(const std::string &text);

// name without a trailing ".bin"/".exe" (any case).
std::string derive_out_stem(const std::string &name);

} // namespace KorvantelV4
