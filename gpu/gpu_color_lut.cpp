/*
 * Builds and reads a table of 32,768 RGB entries that turns a 15-bit colour into output bytes.
 * Building it computes matrices from the screen's primaries to XYZ and from XYZ to the output
 * gamut, multiplies them, and runs each colour through gamma and gain, the matrix, black lift and
 * sRGB encoding. Kinds outside 1 to 3 skip the model and get a plain bit expansion with the flag
 * byte after the entries set. Lookups then need no arithmetic beyond an index.
 */
#include "gpu/gpu_color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

struct ColorLut {
    uint8_t bytes[COLOR_LUT_BYTES];
};

// The position in the list is the kind, so the order must stay that of ScreenKind. An unknown name
// leaves *kind as it was.
bool screen_kind_from_name(const char* name, int32_t* kind) {
    if (!name || !kind) return false;
    static const char* const names[] = {"raw", "crt", "composite", "trinitron"};
    for (int32_t i = 0; i < 4; ++i) {
        if (std::strcmp(name, names[i]) == 0) {
            *kind = i;
            return true;
        }
    }
    return false;
}

// Both white points and primaries are xy chromaticities, and their y must not be zero because it
// divides here.
void rgb_to_xyz(const double p[3][2], const double white[2], double out[9]) {
    // Columns: the XYZ of each primary at Y = 1.
    double m[9];
    for (int c = 0; c < 3; ++c) {
        const double x = p[c][0], y = p[c][1];
        m[0 * 3 + c] = x / y;
        m[1 * 3 + c] = 1.0;
        m[2 * 3 + c] = (1.0 - x - y) / y;
    }
    const double wx = white[0] / white[1], wy = 1.0, wz = (1.0 - white[0] - white[1]) / white[1];
    double inv[9];
    mat_inverse(m, inv);
    // Solves m * s = white for the strength of each primary, so that after scaling the columns RGB
    // (1, 1, 1) lands on the white point with Y = 1.
    const double s[3] = {inv[0] * wx + inv[1] * wy + inv[2] * wz, inv[3] * wx + inv[4] * wy + inv[5] * wz,
                         inv[6] * wx + inv[7] * wy + inv[8] * wz};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r * 3 + c] = m[r * 3 + c] * s[c];
}

void mat_inverse(const double m[9], double out[9]) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
    const double c10 = -(b * i - c * h), c11 = a * i - c * g, c12 = -(a * h - b * g);
    const double c20 = b * f - c * e, c21 = -(a * f - c * d), c22 = a * e - b * d;
    const double det = a * c00 + b * c01 + c * c02;
    // A singular matrix yields all zeros instead of a division by zero.
    const double k = det != 0.0 ? 1.0 / det : 0.0;
    // Inverse = transposed cofactors / determinant.
    out[0] = c00 * k; out[1] = c10 * k; out[2] = c20 * k;
    out[3] = c01 * k; out[4] = c11 * k; out[5] = c21 * k;
    out[6] = c02 * k; out[7] = c12 * k; out[8] = c22 * k;
}

namespace {
struct ScreenModel {
    double prim[3][2];
    double gamma;
    double gain;
    double black;
};

const double kWhiteD65[2] = {0.3127, 0.329};
const double kSrgb[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
const double kDisplayP3[3][2] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};

double srgb_encode(double x) {
    if (x <= 0.0031308) return 12.92 * x;
    return 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
}

// Rounds to the nearest byte: 0.5 gives 127.5 + 0.5, so 128.
uint8_t to_byte(double x) {
    if (x < 0.0) return 0;
    if (x > 1.0) x = 1.0;
    return (uint8_t)std::floor(x * 255.0 + 0.5);
}
}  // namespace

// The caller owns the table and frees it with color_lut_destroy. A null params counts as kind 0
// and returns before the model code dereferences it.
ColorLut* color_lut_create(const ColorLutParams* params) {
    ColorLut* t = new (std::nothrow) ColorLut;
    if (!t) return nullptr;
    std::memset(t->bytes, 0, sizeof t->bytes);
    const int kind = params ? params->kind : 0;
    if (kind < 1 || kind > 3) {
        for (uint32_t i = 0; i < COLOR_LUT_ENTRIES; ++i) {
            const uint32_t r5 = i & 31, g5 = (i >> 5) & 31, b5 = (i >> 10) & 31;
            // Repeating the top three bits at the bottom stretches 0-31 over the full 0-255: 16
            // gives 128 + 4 = 132 and 31 gives 255.
            t->bytes[i * 3 + 0] = (uint8_t)(r5 << 3 | r5 >> 2);
            t->bytes[i * 3 + 1] = (uint8_t)(g5 << 3 | g5 >> 2);
            t->bytes[i * 3 + 2] = (uint8_t)(b5 << 3 | b5 >> 2);
        }
        t->bytes[COLOR_LUT_ENTRIES * 3] = 1;
        return t;
    }
    ScreenModel m{};
    const double g = params->gamma;
    if (kind == 1 || kind == 2) {
        const double p[3][2] = {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}};
        std::memcpy(m.prim, p, sizeof p);
        // A parameter from 0 to 1 slides the exponent from 2.4 to 2.8, so 0.5 gives 2.6; larger
        // values stop at 2.8. Kind 3 below ignores the parameter.
        m.gamma = g < 0.0 ? (kind == 1 ? 2.4 : 2.5) : 2.4 + 0.4 * std::fmin(g, 1.0);
        m.gain = kind == 1 ? 0.92 : 0.9;
        m.black = kind == 1 ? 0.004 : 0.012;
    } else {
        const double p[3][2] = {{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}};
        std::memcpy(m.prim, p, sizeof p);
        m.gamma = 2.35;
        m.gain = 0.95;
        m.black = 0.002;
    }
    double src[9], dst[9], dst_inv[9], mm[9];
    rgb_to_xyz(m.prim, kWhiteD65, src);
    // Source and output share one white point, so equal R, G and B stay neutral through the
    // combined matrix.
    rgb_to_xyz(params->gamut == 1 ? kDisplayP3 : kSrgb, kWhiteD65, dst);
    mat_inverse(dst, dst_inv);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            mm[r * 3 + c] = dst_inv[r * 3 + 0] * src[0 * 3 + c] + dst_inv[r * 3 + 1] * src[1 * 3 + c] +
                            dst_inv[r * 3 + 2] * src[2 * 3 + c];
    // Screen response of each 5-bit level (the same for every channel).
    double resp[32];
    for (int l = 0; l < 32; ++l) resp[l] = std::fmin(1.0, std::pow(l / 31.0, m.gamma) * m.gain);
    for (uint32_t i = 0; i < COLOR_LUT_ENTRIES; ++i) {
        const double v[3] = {resp[i & 31], resp[(i >> 5) & 31], resp[(i >> 10) & 31]};
        for (int c = 0; c < 3; ++c) {
            double x = mm[c * 3 + 0] * v[0] + mm[c * 3 + 1] * v[1] + mm[c * 3 + 2] * v[2];
            // Screen colours outside the output gamut come out below 0 or above 1. They are
            // clipped before the black lift, which then maps 0..1 onto black..1: with kind 1,
            // colour 0 becomes 0.004 and is stored as byte 13.
            x = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
            x = x * (1.0 - m.black) + m.black;
            t->bytes[i * 3 + c] = to_byte(srgb_encode(x));
        }
    }
    return t;
}

void color_lut_destroy(ColorLut* table) { delete table; }

int color_lut_is_passthrough(const ColorLut* table) { return table ? table->bytes[COLOR_LUT_ENTRIES * 3] : 0; }

void color_lut_map555(const ColorLut* table, uint32_t colour, uint8_t* r, uint8_t* g, uint8_t* b) {
    // Bit 15 is dropped, as the mask bit is no part of the colour. The table must not be null
    // here, while color_lut_is_passthrough accepts null and answers 0.
    const uint32_t i = (colour & 0x7FFF) * 3;
    *r = table->bytes[i];
    *g = table->bytes[i + 1];
    *b = table->bytes[i + 2];
}
