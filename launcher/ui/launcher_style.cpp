// UI scale, fonts and style; `asset`; the drawing primitives.
#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <backends/imgui_impl_opengl3.h>

#include "launcher/online/emoji.h"
#include "launcher/online/emoji_text.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "platform/file.h"

// Resolves asset paths, rebuilds the font atlas and ImGui style for a scale, and draws the
// launcher's own shapes through draw lists. apply_scale depends on its order: fonts are added,
// emoji sprites reserve glyph slots, the atlas is built, sprite pixels are copied in, and only
// then is the texture uploaded. The sprites are shared state and are rendered again only when
// their pixel size changes. neon_cta, draw_crt_background and eyebrow_tracked read the theme
// through g_th, which starts null and must be set before they draw.
const LauncherTheme *g_th = nullptr;

namespace {

// Inclusive first/last pairs ended by 0. ImGui keeps the pointer instead of copying, so these
// tables need static lifetime. The second pair covers the ellipsis (U+2026) that elide_left
// inserts.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
// These code points exceed 16 bits, so ImGui must be configured with a 32-bit ImWchar; a 16-bit
// one would reject this initializer.
const ImWchar kEmojiRanges[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};

bool s_backend_line_printed = false;

// Checked before a font is handed to ImGui, whose file loader asserts when it cannot open the
// file. Null and empty paths count as unreadable.
bool file_readable(const char *path)
{
    if (!path || !path[0])
        return false;
    FILE *f = platform_fopen_regular(path);
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

ImVec4 col(const LauncherColor &c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }
// GetColorU32 also multiplies in the current style alpha, so shapes drawn inside BeginDisabled
// fade along with ordinary widgets.
ImU32 col32(const LauncherColor &c, float alpha_scale = 1.0f) { return ImGui::GetColorU32(col(c, alpha_scale)); }

}  // namespace

ImU32 launcher_col32(const LauncherColor &c, float alpha_scale) { return col32(c, alpha_scale); }
ImVec4 launcher_col(const LauncherColor &c, float alpha_scale) { return col(c, alpha_scale); }

// Returns an absolute path with forward slashes, or the path joined to the program's base
// directory. "C:\a\b.ttf" comes back as "C:/a/b.ttf", while "fonts/b.ttf" gets the base in front.
// Null or empty input gives the base alone.
std::string asset(const char *rel)
{
    std::string r = rel ? rel : "";
    for (char &c : r)
        if (c == '\\')
            c = '/';
    // A drive letter counts only with a slash after the colon, so "C:b.ttf" is treated as
    // relative.
    const bool absolute =
        (!r.empty() && r[0] == '/') ||
        (r.size() >= 3 && ((r[0] >= 'A' && r[0] <= 'Z') || (r[0] >= 'a' && r[0] <= 'z')) && r[1] == ':' && r[2] == '/');
    if (absolute)
        return r;
    std::string base;
    // SDL allocates this string and the caller must release it with SDL_free. On null the base
    // stays empty and the result is a relative path.
    if (char *b = SDL_GetBasePath()) {
        base = b;
        SDL_free(b);
    }
    for (char &c : base)
        if (c == '\\')
            c = '/';
    if (!base.empty() && !r.empty() && base.back() != '/')
        base += '/';
    return base + r;
}

void apply_scale(const LauncherTheme &theme, float scale, const char *main_font, const char *japanese_font,
                 const char *symbol_font, const char *emoji_font)
{
    // Written as a negated comparison so that NaN is replaced too, along with zero and negative
    // values.
    if (!(scale > 0.0f))
        scale = 1.0f;
    ImGuiIO &io = ImGui::GetIO();
    ImFontAtlas *atlas = io.Fonts;
    // Drops every font, glyph and custom rectangle, so ImFont pointers held from before become
    // invalid. Call this between frames, never while ImGui is building one.
    atlas->Clear();
    const float size = theme.font_size;

    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    ui_compat::font_density(cfg, size, scale);
    ImFont *font = nullptr;
    if (file_readable(main_font))
        font = atlas->AddFontFromFileTTF(main_font, size * scale, &cfg, kRanges);
    // Falls back to ImGui's built-in font, so the merges below still have a font to join.
    if (!font) {
        ImFontConfig def = cfg;
        ui_compat::font_density(def, size, scale);
        font = atlas->AddFontDefault(&def);
    }
    const struct {
        const char *path;
        const ImWchar *ranges;
        bool snap;
    } merges[] = {
        {japanese_font, atlas->GetGlyphRangesJapanese(), false},
        {symbol_font, kSymbolRanges, true},
        {emoji_font, kEmojiRanges, true},
    };
    // Merge mode adds glyphs to the font added before it, so the main font has to come first.
    // Where sources overlap, the earlier one supplies the glyph, which makes the order of this
    // table a priority.
    for (const auto &mg : merges) {
        if (!file_readable(mg.path))
            continue;
        ImFontConfig m;
        m.OversampleH = m.OversampleV = 2;
        ui_compat::font_density(m, size, scale);
        m.MergeMode = true;
        m.PixelSnapH = mg.snap;
        atlas->AddFontFromFileTTF(mg.path, size * scale, &m, mg.ranges);
    }
    ui_compat::apply_font_density(scale);

    // Emoji sprites render at the atlas's pixel size.
    const int px = (int)(size * scale + 0.5f);
    if (px != g_emoji_px) {
        g_emoji_px = px;
        g_emoji_sprite_bytes = 0;
        // All old pixels are released before any sprite is rendered again, so two full sets are
        // never held at once.
        for (EmojiSprite &s : g_emoji_sprites) {
            s.ready = false;
            s.pixels.clear();
            s.pixels.shrink_to_fit();
        }
        for (EmojiSprite &s : g_emoji_sprites) {
            // Tested before each render, so the total can pass the budget by one sprite. Sprites
            // after the stop stay not ready and get no glyph in the atlas.
            if (g_emoji_sprite_bytes > EMOJI_SPRITE_BYTE_BUDGET)
                break;
            RecompEmojiImage img{};
            if (!recomp_emoji_render(s.sequence.data(), s.sequence.size(), px, &img))
                continue;
            s.width = img.width;
            s.height = img.height;
            const size_t bytes = (size_t)img.width * (size_t)img.height * 4;
            // Takes a copy at four bytes per pixel (24 x 24 is 2304 bytes), because the rendered
            // image is freed just below.
            s.pixels.assign(img.pixels, img.pixels + bytes);
            s.ready = true;
            recomp_emoji_free(&img);
            g_emoji_sprite_bytes += bytes;
        }
    }
    // Runs even when the pixel size is unchanged, since Clear() discarded the earlier slots. An id
    // of -1 means no slot. The offset centres the sprite on the line: a height of 16 in a 20-pixel
    // font is moved down by 2.
    for (EmojiSprite &s : g_emoji_sprites) {
        s.rect_id = -1;
        if (font && s.ready)
            s.rect_id = atlas->AddCustomRectFontGlyph(font, (ImWchar)s.code_point, s.width, s.height,
                                                      (float)(s.width + 1),
                                                      ImVec2(0.0f, (size * scale - (float)s.height) / 2.0f));
    }
    // Glyph entries and packed positions exist only after this call, so the lookups and pixel
    // copies below must follow it.
    atlas->Build();
    // The pictures keep their own colours: their glyphs draw untinted, in
    // white at the text's alpha, whatever colour the text around them has.
    for (const EmojiSprite &s : g_emoji_sprites)
        if (font && s.ready && s.rect_id >= 0)
            if (const ImFontGlyph *g = font->FindGlyphNoFallback((ImWchar)s.code_point))
                const_cast<ImFontGlyph *>(g)->Colored = 1;
    bool fetched = false;
    unsigned char *tex = nullptr;
    int tw = 0, th = 0;
    for (const EmojiSprite &s : g_emoji_sprites) {
        if (!s.ready || s.rect_id < 0)
            continue;
        // Fetched once, and only if some sprite has a slot. The pointer refers to the atlas's own
        // RGBA buffer, so writes through it are what the later upload sends.
        if (!fetched) {
            atlas->GetTexDataAsRGBA32(&tex, &tw, &th);
            fetched = true;
        }
        const ImFontAtlasCustomRect *r = atlas->GetCustomRectByIndex(s.rect_id);
        if (!tex || !r)
            continue;
        // The smaller size wins, so the copy stays within both the sprite and its slot.
        const int w = s.width < r->Width ? s.width : r->Width;
        const int h = s.height < r->Height ? s.height : r->Height;
        // Copies row by row because the two widths differ. With an atlas 512 wide and a slot at X
        // 10, Y 4, the first row lands at byte (4 * 512 + 10) * 4 = 8232.
        for (int y = 0; y < h; ++y)
            std::memcpy(tex + ((size_t)(r->Y + y) * tw + r->X) * 4, s.pixels.data() + (size_t)y * s.width * 4,
                        (size_t)w * 4);
    }
    g_emoji_atlas_dirty = false;
    if (!s_backend_line_printed) {
        s_backend_line_printed = true;
        std::fprintf(stderr, "[rui] color emoji backend: %s; flags: %s\n", recomp_emoji_backend_name(),
                     recomp_emoji_flags_available() ? "bundled sheet" : "provider");
    }
    // Skipped when no renderer backend is attached. Otherwise the old texture is replaced, because
    // glyph coordinates now refer to the new atlas.
    if (io.BackendRendererUserData) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }

    // Starts from a fresh style instead of adjusting the current one, so repeated calls do not
    // accumulate changes.
    ImGuiStyle st;
    ImGui::StyleColorsDark(&st);
    st.WindowPadding = ImVec2(theme.window_padding, theme.window_padding);
    st.FramePadding = ImVec2(theme.padding_x, theme.padding_y);
    st.ItemSpacing = ImVec2(theme.padding_x, theme.padding_y);
    st.WindowRounding = st.ChildRounding = theme.window_rounding;
    st.FrameRounding = st.GrabRounding = theme.frame_rounding;
    st.ChildBorderSize = st.FrameBorderSize = 1.0f;
    ImVec4 *c = st.Colors;
    c[ImGuiCol_Text] = col(theme.text);
    c[ImGuiCol_TextDisabled] = col(theme.dim_text);
    c[ImGuiCol_WindowBg] = col(theme.background);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = col(theme.panel_background);
    c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = col(theme.border);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = col(theme.control_background);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] =
        c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] = col(theme.control_hover);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = col(theme.accent);
    c[ui_compat::kColNavCursor] = col(theme.focus);
    ImGui::GetStyle() = st;
}

// ---- Primitives.

bool neon_cta(const char *id, const char *label, const ImVec2 &size, bool enabled, bool arrow)
{
    const LauncherTheme &t = *g_th;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // Read before InvisibleButton, which moves the cursor; all the drawing below uses this
    // rectangle.
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 p1(p0.x + size.x, p0.y + size.y);
    const float r = t.frame_rounding;
    if (!enabled)
        ImGui::BeginDisabled(true);
    const bool pressed = ImGui::InvisibleButton(id, size);
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    const float g = hovered ? 0.16f : 0.1f;
    // Six nested rectangles, widest and faintest first. The outermost reaches 12 pixels out at g/6
    // alpha, the innermost 2 pixels at g, and their overlap makes the glow strongest at the edge.
    for (int n = 6; n >= 1; --n) {
        const float e = 2.0f * n;
        dl->AddRectFilled(ImVec2(p0.x - e, p0.y - e), ImVec2(p1.x + e, p1.y + e), col32(t.accent, (7 - n) * g / 6.0f),
                          e + r);
    }
    dl->AddRectFilled(p0, p1, col32(t.accent_deep), r);
    dl->PushClipRect(p0, p1, true);
    // Colours go clockwise from the top left, so this fades from accent at the top to accent_deep
    // at the bottom.
    dl->AddRectFilledMultiColor(p0, p1, col32(t.accent), col32(t.accent), col32(t.accent_deep), col32(t.accent_deep));
    dl->PopClipRect();
    dl->AddRect(p0, p1, col32(t.accent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
    if (focused)
        dl->AddRect(ImVec2(p0.x - 2, p0.y - 2), ImVec2(p1.x + 2, p1.y + 2), col32(t.focus), r + 2, 0,
                    t.focus_ring_width);
    // Stops at "##", so an id suffix in the label is neither measured nor drawn.
    const char *text_end = ImGui::FindRenderedTextEnd(label ? label : "");
    const float tw = ImGui::CalcTextSize(label ? label : "", text_end).x;
    // An 11-pixel arrow plus a 10-pixel gap, centred together with the text: width 200 and text 79
    // leave 50 on each side.
    const float block = arrow ? 21.0f : 0.0f;
    const float left = p0.x + (size.x - (tw + block)) / 2.0f;
    const float c = p0.y + size.y / 2.0f;
    const ImU32 on = col32(t.text_on_accent);
    if (arrow)
        dl->AddTriangleFilled(ImVec2(left + 11.0f, c), ImVec2(left, c + 6.05f), ImVec2(left, c - 6.05f), on);
    dl->AddText(ImVec2(left + block, c - ImGui::GetTextLineHeight() / 2.0f), on, label ? label : "", text_end);
    if (!enabled)
        ImGui::EndDisabled();
    std::string rec = std::string(label ? label : "") + id;
    launcher_widget_mark(rec.c_str(), enabled, "accent");
    return pressed && enabled;
}

// Lets the next apply_scale print the emoji backend line again.
void launcher_style_reset_for_tests() { s_backend_line_printed = false; }

void draw_crt_background(const ImVec2 &pos, const ImVec2 &size)
{
    const LauncherTheme &t = *g_th;
    ImDrawList *dl = ImGui::GetBackgroundDrawList();
    // The two gradients meet here, at 42% of the height: a 1000-pixel area is brightest at 420 and
    // darkens towards both ends.
    const float split = pos.y + size.y * 0.42f;
    const ImVec2 right_bottom(pos.x + size.x, pos.y + size.y);
    const ImU32 bg = col32(t.background), hi = col32(t.background_highlight);
    dl->AddRectFilledMultiColor(pos, ImVec2(right_bottom.x, split), bg, bg, hi, hi);
    dl->AddRectFilledMultiColor(ImVec2(pos.x, split), right_bottom, hi, hi, bg, bg);
    // The transparent end keeps the accent's own colour with zero alpha, so the glow fades without
    // shifting hue.
    const ImU32 glow = col32(t.accent, 0.1f), clear = col32(t.accent, 0.0f);
    dl->AddRectFilledMultiColor(pos, ImVec2(right_bottom.x, pos.y + 90.0f), glow, glow, clear, clear);
    if (t.scanlines) {
        // The foreground list draws above every window, so the lines cover the whole interface:
        // one pixel in every three.
        ImDrawList *fg = ImGui::GetForegroundDrawList();
        for (float y = pos.y; y < right_bottom.y; y += 3.0f)
            fg->AddRectFilled(ImVec2(pos.x, y), ImVec2(right_bottom.x, y + 1.0f), col32(t.scanline));
    }
}

// Draws a tick or a cross from fractions of the line height, so it scales with the font.
void state_mark(bool ready, const LauncherTheme &t)
{
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    if (ready) {
        const ImU32 c = col32(t.good);
        const ImVec2 mid(p.x + 0.4f * h, p.y + 0.76f * h);
        dl->AddLine(ImVec2(p.x + 0.16f * h, p.y + 0.5f * h), mid, c, 2.0f);
        dl->AddLine(mid, ImVec2(p.x + 0.84f * h, p.y + 0.24f * h), c, 2.0f);
    } else {
        const ImU32 c = col32(t.warning);
        dl->AddLine(ImVec2(p.x + 0.22f * h, p.y + 0.26f * h), ImVec2(p.x + 0.78f * h, p.y + 0.74f * h), c, 2.0f);
        dl->AddLine(ImVec2(p.x + 0.78f * h, p.y + 0.26f * h), ImVec2(p.x + 0.22f * h, p.y + 0.74f * h), c, 2.0f);
    }
    // Draw-list calls do not move the layout cursor; this reserves the square so that following
    // items land beside or below it.
    ImGui::Dummy(ImVec2(h, h));
}

void eyebrow_tracked(const char *text)
{
    const LauncherTheme &t = *g_th;
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImU32 c = col32(t.accent_text);
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3.0f, p.y + 0.9f * h), c, 1.5f);
    float x = p.x + 10.0f;
    for (const char *s = text ? text : ""; *s; ++s) {
        dl->AddText(ImVec2(x, p.y), c, s, s + 1);
        // Advances by the drawn width plus 2.2 pixels, which produces the wide letter spacing.
        x += ImGui::CalcTextSize(s, s + 1).x + 2.2f;
    }
    ImGui::Dummy(ImVec2(x - p.x, h));
    ImGui::Spacing();
}

// Keeps the end of a text, such as a path's file name, and replaces the start with an ellipsis.
// Text that fits is copied whole; if no tail fits, only the ellipsis remains. Output is cut to
// out_size and terminated.
void elide_left(const char *text, float limit, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return;
    const char *t = text ? text : "";
    const auto put = [&](const char *s) { std::snprintf(out, out_size, "%s", s); };
    if (ImGui::CalcTextSize(t).x <= limit) {
        put(t);
        return;
    }
    static const char kEllipsis[] = "\xE2\x80\xA6";
    const size_t len = std::strlen(t);
    char buf[320];
    // Only whole tails that fit the buffer, each starting on a character
    // boundary: a cut candidate would show the middle of the text.
    const size_t room = sizeof buf - sizeof kEllipsis;
    // Tries the longest tail first, so the first fit keeps the most text. Room is 320 - 4 = 316
    // bytes, so a 400-byte text starts at k = 84. Shorter texts start at 1, the whole text having
    // failed already.
    for (size_t k = len > room ? len - room : 1; k < len; ++k) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so no tail may begin there.
        if (((unsigned char)t[k] & 0xC0) == 0x80)
            continue;
        std::snprintf(buf, sizeof buf, "%s%s", kEllipsis, t + k);
        if (ImGui::CalcTextSize(buf).x <= limit) {
            put(buf);
            return;
        }
    }
    put(kEllipsis);
}

void image_fit(const LauncherTexture &tex, float bw, float bh)
{
    if (tex.id && tex.width > 0 && tex.height > 0) {
        const float sx = bw / (float)tex.width, sy = bh / (float)tex.height;
        // The smaller ratio keeps the proportions and fits both sides: 256 x 224 in a 128 x 128
        // box scales by 0.5 to 128 x 112. Without a texture the full box is reserved instead.
        const float s = sx < sy ? sx : sy;
        ImGui::Image((ImTextureID)(intptr_t)tex.id, ImVec2(tex.width * s, tex.height * s), ImVec2(0, 0), ImVec2(1, 1));
    } else {
        ImGui::Dummy(ImVec2(bw, bh));
    }
}
