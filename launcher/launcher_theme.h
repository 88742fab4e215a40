// The launcher's colour theme, passed by reference to every drawing
// function: seventeen RGBA colours, then the metrics, then the scanline
// switch, in this order.
#pragma once

// Channels run from 0 to 1, not 0 to 255.
struct LauncherColor {
    float r, g, b, a;
};

// launcher_theme_psx fills this by position, without field names. Swapping two fields of the same
// type still compiles and silently exchanges their values, so change both places together.
struct LauncherTheme {
    LauncherColor background;
    LauncherColor background_highlight;
    LauncherColor panel_background;
    LauncherColor raised_background;
    LauncherColor control_background;
    LauncherColor control_hover;
    LauncherColor border;
    LauncherColor accent;
    LauncherColor accent_deep;
    LauncherColor text_on_accent;
    LauncherColor accent_text;
    LauncherColor text;
    LauncherColor dim_text;
    LauncherColor good;
    LauncherColor warning;
    LauncherColor focus;
    LauncherColor scanline;
    float small_gap;
    float padding_y;
    float padding_x;
    float window_padding;
    float frame_rounding;
    float window_rounding;
    float row_height;
    float font_size;
    float builder_metric_a;
    float builder_metric_b;
    float focus_ring_width;
    int scanlines;
};

constexpr LauncherColor launcher_rgb(unsigned rgb, float alpha = 1.0f)
{
    // 0x2E7DFF gives 46/255, 125/255 and 255/255, about 0.18, 0.49 and 1.0. Bits above the low 24
    // are ignored, so alpha comes solely from the second argument.
    return LauncherColor{((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, alpha};
}

// The PlayStation theme, the one this launcher uses.
constexpr LauncherTheme launcher_theme_psx()
{
    // The accent and the accent text share one blue. The scanline colour is black at 18 percent
    // opacity, though the final 0 leaves the scanline switch off.
    return LauncherTheme{
        launcher_rgb(0x0A0C14), launcher_rgb(0x10141F), launcher_rgb(0x121826), launcher_rgb(0x1C2740),
        launcher_rgb(0x161D2E), launcher_rgb(0x212D45), launcher_rgb(0x283248), launcher_rgb(0x2E7DFF),
        launcher_rgb(0x1A5AD6), launcher_rgb(0xFFFFFF), launcher_rgb(0x2E7DFF), launcher_rgb(0xE8ECF5),
        launcher_rgb(0x7E8AA3), launcher_rgb(0x46E39B), launcher_rgb(0xF5B23C), launcher_rgb(0x38E1E6),
        launcher_rgb(0x000000, 0.18f),
        4.0f, 8.0f, 16.0f, 24.0f, 6.0f, 14.0f, 44.0f, 18.0f, 34.0f, 13.0f, 2.5f, 0,
    };
}
