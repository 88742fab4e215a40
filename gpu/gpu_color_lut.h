// Screen colour models: a table from every 15-bit GPU colour to an 8-bit
// per channel output colour (sRGB or Display P3) that models the primaries,
// gamma, gain and black level of a television screen.
#pragma once

#include <cstdint>

enum ScreenKind : int32_t {
    SCREEN_KIND_RAW = 0,
    SCREEN_KIND_CRT = 1,
    SCREEN_KIND_COMPOSITE = 2,
    SCREEN_KIND_TRINITRON = 3,
};

struct ColorLutParams {
    int32_t kind;   // ScreenKind
    double gamma;   // model parameter; negative = the kind's default
    int32_t gamut;  // 1 = Display P3 output, anything else sRGB
};

// 32,768 RGB entries then one passthrough flag byte.
constexpr uint32_t COLOR_LUT_ENTRIES = 32768;
constexpr uint32_t COLOR_LUT_BYTES = COLOR_LUT_ENTRIES * 3 + 1;

struct ColorLut;

// "raw", "crt", "composite", "trinitron" (exact, case-sensitive).
bool screen_kind_from_name(const char* name, int32_t* kind);

// Null when memory runs out. Kind 0, kinds outside 1-3 or a null record give
// a passthrough table.
ColorLut* color_lut_create(const ColorLutParams* params);
void color_lut_destroy(ColorLut* table);
int color_lut_is_passthrough(const ColorLut* table);
void color_lut_map555(const ColorLut* table, uint32_t colour, uint8_t* r, uint8_t* g, uint8_t* b);

// Row-major 3 x 3 matrices.
void rgb_to_xyz(const double primaries[3][2], const double white[2], double out[9]);
void mat_inverse(const double m[9], double out[9]);
