// The system themes of the in-game menu. Every palette shares the psx
// theme's metrics and status colours; "PS" is the psx theme itself.
#include "launcher/launcher_theme.h"
#include "launcher/runtime_ui/recomp_runtime_ui_internal.h"
#include "launcher/runtime_ui/runtime_ui_imgui.h"

namespace {

// Builds a complete menu theme for a system name. launcher_theme_by_name first copies the whole
// psx theme into the caller's struct, then uses the palette index to pick a row of a constant
// table and overwrites thirteen colours and the scanline setting from it. Fields the table doesn't
// carry therefore keep their psx values. The table's row order has to agree with the index
// runtime_ui_palette_index returns, and nothing here keeps state between calls.
struct Rgb {
    float r, g, b;
};

// The colours that differ between systems, in theme order from background
// to dim text; text on accent is white unless given.
struct SystemColours {
    // The rows of kSystems fill these fields by position. As the thirteen colours share one type,
    // swapping or inserting a field here without changing the rows still compiles and only shifts
    // the colours.
    Rgb background, background_highlight, panel_background, raised_background, control_background, control_hover,
        border, accent, accent_deep, text_on_accent, accent_text, text, dim_text;
    // Copied over the psx theme's own setting, so a row's 0 also replaces it. The default, GE and
    // NES rows set 1.
    int scanlines;
};

// The GB and NDS rows give a near-black text on accent instead of this, to go with their bright
// accents.
constexpr Rgb kWhite{1.0f, 1.0f, 1.0f};

// Indexed like the palette index: default, (PS unused), GBA, GBC, GB, GE, NDS, N64, NES.
constexpr SystemColours kSystems[9] = {
    {{0.039f, 0.051f, 0.086f}, {0.071f, 0.09f, 0.145f}, {0.078f, 0.102f, 0.157f}, {0.125f, 0.165f, 0.243f},
     {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f}, {0.169f, 0.208f, 0.314f}, {0.604f, 0.361f, 1.0f},
     {0.431f, 0.247f, 0.812f}, kWhite, {0.604f, 0.361f, 1.0f}, {0.925f, 0.933f, 0.965f}, {0.529f, 0.565f, 0.659f}, 1},
    {},
    {{0.047f, 0.043f, 0.09f}, {0.082f, 0.075f, 0.145f}, {0.094f, 0.086f, 0.165f}, {0.145f, 0.133f, 0.247f},
     {0.118f, 0.11f, 0.2f}, {0.161f, 0.149f, 0.271f}, {0.204f, 0.188f, 0.325f}, {0.463f, 0.427f, 0.945f},
     {0.325f, 0.29f, 0.741f}, kWhite, {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f}, {0.525f, 0.51f, 0.647f}, 0},
    {{0.055f, 0.039f, 0.063f}, {0.09f, 0.063f, 0.102f}, {0.102f, 0.071f, 0.114f}, {0.157f, 0.106f, 0.176f},
     {0.129f, 0.09f, 0.145f}, {0.18f, 0.125f, 0.204f}, {0.235f, 0.161f, 0.263f}, {0.859f, 0.239f, 0.616f},
     {0.643f, 0.157f, 0.451f}, kWhite, {0.604f, 0.361f, 1.0f}, {0.937f, 0.918f, 0.945f}, {0.596f, 0.541f, 0.62f}, 0},
    {{0.043f, 0.055f, 0.031f}, {0.071f, 0.09f, 0.051f}, {0.082f, 0.102f, 0.059f}, {0.122f, 0.153f, 0.086f},
     {0.098f, 0.125f, 0.071f}, {0.141f, 0.176f, 0.098f}, {0.18f, 0.22f, 0.125f}, {0.545f, 0.675f, 0.059f},
     {0.376f, 0.51f, 0.098f}, {0.043f, 0.055f, 0.031f}, {0.604f, 0.361f, 1.0f}, {0.914f, 0.929f, 0.878f},
     {0.545f, 0.573f, 0.475f}, 0},
    {{0.035f, 0.047f, 0.075f}, {0.059f, 0.082f, 0.129f}, {0.067f, 0.094f, 0.149f}, {0.106f, 0.153f, 0.235f},
     {0.082f, 0.114f, 0.176f}, {0.122f, 0.173f, 0.263f}, {0.149f, 0.204f, 0.298f}, {0.09f, 0.635f, 0.902f},
     {0.055f, 0.451f, 0.702f}, kWhite, {0.09f, 0.635f, 0.902f}, {0.914f, 0.929f, 0.961f}, {0.498f, 0.545f, 0.643f}, 1},
    {{0.035f, 0.043f, 0.055f}, {0.059f, 0.071f, 0.086f}, {0.075f, 0.086f, 0.102f}, {0.114f, 0.133f, 0.157f},
     {0.094f, 0.11f, 0.129f}, {0.133f, 0.165f, 0.192f}, {0.204f, 0.235f, 0.267f}, {0.078f, 0.788f, 0.886f},
     {0.047f, 0.553f, 0.667f}, {0.02f, 0.043f, 0.055f}, {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f},
     {0.557f, 0.596f, 0.639f}, 0},
    {{0.075f, 0.078f, 0.086f}, {0.106f, 0.11f, 0.122f}, {0.098f, 0.102f, 0.114f}, {0.145f, 0.153f, 0.169f},
     {0.125f, 0.129f, 0.145f}, {0.176f, 0.184f, 0.204f}, {0.204f, 0.212f, 0.235f}, {0.878f, 0.227f, 0.184f},
     {0.686f, 0.145f, 0.114f}, kWhite, {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f}, {0.541f, 0.557f, 0.596f}, 0},
    {{0.051f, 0.055f, 0.063f}, {0.086f, 0.094f, 0.106f}, {0.098f, 0.106f, 0.118f}, {0.149f, 0.161f, 0.18f},
     {0.125f, 0.137f, 0.153f}, {0.173f, 0.188f, 0.212f}, {0.2f, 0.216f, 0.239f}, {0.898f, 0.196f, 0.153f},
     {0.659f, 0.118f, 0.09f}, kWhite, {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f}, {0.541f, 0.557f, 0.588f}, 1},
};

// Theme colours carry an alpha that the table leaves out; it is fixed at 1 here, so {0.604, 0.361,
// 1.0} becomes {0.604, 0.361, 1.0, 1.0}.
LauncherColor opaque(Rgb c)
{
    return LauncherColor{c.r, c.g, c.b, 1.0f};
}

}  // namespace

LauncherTheme *launcher_theme_by_name(LauncherTheme *theme, const char *name)
{
    // A null theme is handed straight back, before the name is looked at.
    if (!theme)
        return theme;
    *theme = launcher_theme_psx();
    // The result indexes kSystems directly, so it must stay within 0 to 8; a further palette needs
    // its own row there.
    const int index = runtime_ui_palette_index(name);
    // Row 1 is an empty placeholder with every value zero. Going on with it would paint black text
    // on a black background, so the psx copy made above is returned as it is.
    if (index == 1)
        return theme;
    const SystemColours &c = kSystems[index];
    theme->background = opaque(c.background);
    theme->background_highlight = opaque(c.background_highlight);
    theme->panel_background = opaque(c.panel_background);
    theme->raised_background = opaque(c.raised_background);
    theme->control_background = opaque(c.control_background);
    theme->control_hover = opaque(c.control_hover);
    theme->border = opaque(c.border);
    theme->accent = opaque(c.accent);
    theme->accent_deep = opaque(c.accent_deep);
    theme->text_on_accent = opaque(c.text_on_accent);
    theme->accent_text = opaque(c.accent_text);
    theme->text = opaque(c.text);
    theme->dim_text = opaque(c.dim_text);
    theme->scanlines = c.scanlines;
    return theme;
}
