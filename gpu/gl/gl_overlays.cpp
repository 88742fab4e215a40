// OpenGL renderer: overlays, screenshots and the window swap.
#include "gpu/gl/gl_state.h"

// ---------------------------------------------------------------- overlays, screenshots and the swap

int ov_needs_present() {
    // While a recorded present is replayed, the answer comes from its snapshot, so it matches the
    // images drawn with it and not the live overlay state.
    if (rth_snapshot_valid()) return rth_snapshot_needs_present() ? 1 : 0;
    return host_osd_needs_present() ? 1 : 0;
}

// Overlay image i (0 text, 1 volume, 2 rewind, 3 save-state menu): from the
// recorded present while one replays on the render thread.
static int overlay_image(int i, uint32_t** px, int* w, int* h) {
    if (rth_snapshot_valid()) {
        const uint32_t* p = nullptr;
        // The const cast below only fits the shared signature; the snapshot's pixels are to be
        // read, not written.
        const int got = rth_snapshot_image(i, &p, w, h);
        *px = const_cast<uint32_t*>(p);
        return got;
    }
    switch (i) {
        case 0: return host_osd_image(px, w, h);
        case 1: return host_osd_volume_image(px, w, h);
        case 2: return psx_rewind_overlay_image(px, w, h);
        default: return psx_savestate_menu_overlay_image(px, w, h);
    }
}

// Draws an ARGB image (row 0 at the top) opaque into a window rectangle
// given from the top-left; the rectangle is shortened at the window edges
// and the whole image is squeezed into what is left.
void gl_draw_osd_image(const uint32_t* pixels, int iw, int ih, int dw, int dh, int x, int y, int W, int H) {
    if (!pixels || iw <= 0 || ih <= 0 || dw <= 0 || dh <= 0 || W <= 0 || H <= 0 || !s_present_prog) return;
    // One texture serves all overlays, so two images of different sizes in the same frame each
    // cause a reallocation, while a lone image of steady size is only updated.
    if (!s_osd_tex) {
        s_osd_tex = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
        s_osd_tw = s_osd_th = 0;
    }
    glBindTexture(GL_TEXTURE_2D, s_osd_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (iw != s_osd_tw || ih != s_osd_th) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, iw, ih, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        s_osd_tw = iw;
        s_osd_th = ih;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, iw, ih, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    }
    // With W = 640, x = 600 and dw = 100, the width becomes 40. A rectangle wholly past the right
    // or bottom edge ends at zero or below and is not drawn.
    if (x + dw > W) dw = W - x;
    if (y + dh > H) dh = H - y;
    if (dw <= 0 || dh <= 0) {
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glViewport(x, H - y - dh, dw, dh);
    draw_plain_texture();
}

// Integer steps of 480 lines: 1080 gives scale 2 and margin 16. From 4320 the scale stays at 8,
// where the division would give 9.
void gl_osd_layout(int, int H, int* k, int* margin) {
    *k = H < 480 ? 1 : (H >= 4320 ? 8 : H / 480);
    *margin = 8 * *k;
}

// Later images cover earlier ones, so the save-state menu, stretched over the window, comes last.
// The pointer and sizes are reset before each query so that nothing from the previous image can be
// drawn again.
static void draw_overlays(int W, int H) {
    int k, m;
    gl_osd_layout(W, H, &k, &m);
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (overlay_image(0, &px, &w, &h) && px && w > 0 && h > 0) gl_draw_osd_image(px, w, h, k * w, k * h, m, m, W, H);
    px = nullptr;
    w = h = 0;
    if (overlay_image(1, &px, &w, &h) && px && w > 0 && h > 0) {
        // Right-aligned with the margin, or at the left margin when the image is too wide: W =
        // 640, k = 1, w = 40 and m = 8 give x = 592.
        const int x = m + k * w >= W ? m : W - k * w - m;
        const int y = k * h < H ? (H - k * h) / 2 : m;
        gl_draw_osd_image(px, w, h, k * w, k * h, x, y, W, H);
    }
    px = nullptr;
    w = h = 0;
    if (overlay_image(2, &px, &w, &h) && px && w > 0 && h > 0) {
        // Scales the height as if the window had 480 lines: H = 1080 and h = 100 give 225. A
        // result under 8 pixels falls back to the unscaled h; the product is 64-bit to avoid
        // overflow.
        const int t = (int64_t)H * h < 3840 ? h : (int)((int64_t)H * h / 480);
        const float slide = rth_snapshot_valid() ? rth_snapshot_slide() : psx_rewind_slide();
        // At slide 0 the strip starts at H and is clipped away; at 1 it sits fully inside the
        // bottom edge.
        const int y = H - (int)std::floor((float)t * slide + 0.5f);
        gl_draw_osd_image(px, w, h, W, t, 0, y, W, H);
    }
    px = nullptr;
    w = h = 0;
    if (overlay_image(3, &px, &w, &h) && px && w > 0 && h > 0)
        gl_draw_osd_image(px, w, h, W, H, 0, 0, W, H);
}

// Reads the back buffer as RGB rows, top row first.
static uint8_t* read_back_buffer_rgb(int W, int H) {
    const size_t row = (size_t)W * 3;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(row * (size_t)H));
    if (!buf) return nullptr;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Rows are packed at W * 3 bytes, which need not be a multiple of 4; the default alignment
    // would pad them past the buffer's size.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, buf);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    std::vector<uint8_t> tmp(row);
    // Swaps rows from both ends towards the middle; with H = 5, row 2 stays in place.
    for (int y = 0; y < H / 2; ++y) {
        uint8_t* a = buf + (size_t)y * row;
        uint8_t* b = buf + (size_t)(H - 1 - y) * row;
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
    return buf;
}

static int write_png(const char* path, const uint8_t* rgb, int W, int H) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    const int ok = png_write_channels(f, rgb, (uint32_t)W, (uint32_t)H);
    // Buffered data may only fail to reach the disk at close, so the close result counts towards
    // success.
    const int closed = std::fclose(f) == 0;
    return ok && closed ? 1 : 0;
}

// Screenshot bursts: PSX_PRESENT_SHOT_BURST frames from the present that
// takes a request on, each kept until the last is captured.
static int s_burst = -1, s_gen_only = -1;
static uint8_t** s_b_px = nullptr;
static char* s_b_kind = nullptr;
static uint64_t s_b_flip[240];
static char s_b_path[512];
// s_b_i is both the next free index and the state: 0 means no burst is running.
static int s_b_w = 0, s_b_h = 0, s_b_i = 0;
static uint64_t s_fg_flips = 0;

// Writes and frees whatever was captured, even from a burst cut short, but then reports failure.
// The arrays stay allocated for the next request.
static void burst_end() {
    int ok = s_b_i == s_burst;
    for (int i = 0; i < s_b_i; ++i) {
        char name[600];
        std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_b_path, i, s_b_kind[i],
                      (unsigned long long)s_b_flip[i]);
        if (!write_png(name, s_b_px[i], s_b_w, s_b_h)) ok = 0;
        std::free(s_b_px[i]);
        s_b_px[i] = nullptr;
    }
    s_b_i = 0;
    present_shot_done(ok);
}

static bool burst_capture(int W, int H) {
    uint8_t* px = read_back_buffer_rgb(W, H);
    if (!px) return false;
    s_b_px[s_b_i] = px;
    s_b_kind[s_b_i] = s_fg_presenting ? 'g' : 'r';
    s_b_flip[s_b_i] = s_fg_flips;
    ++s_b_i;
    return true;
}

static void take_screenshots(int W, int H) {
    if (s_burst < 0) {
        const char* e = std::getenv("PSX_PRESENT_SHOT_BURST");
        const long v = e ? std::strtol(e, nullptr, 10) : 0;
        // Clamped to the size of s_b_flip; 300 becomes 240, and negative or non-numeric text
        // becomes 0, which selects single shots.
        s_burst = (int)std::clamp(v, 0L, 240L);
        if (s_burst > 0) {
            s_b_px = static_cast<uint8_t**>(std::calloc((size_t)s_burst, sizeof(uint8_t*)));
            s_b_kind = static_cast<char*>(std::calloc((size_t)s_burst, 1));
            if (!s_b_px || !s_b_kind) {
                std::free(s_b_px);
                std::free(s_b_kind);
                s_b_px = nullptr;
                s_b_kind = nullptr;
                s_burst = 0;
            }
        }
        const char* g = std::getenv("PSX_PRESENT_SHOT_GENERATED");
        s_gen_only = (g && g[0] && g[0] != '0') ? 1 : 0;
    }
    if (s_burst > 0) {
        if (s_b_i > 0) {
            // A burst shares one size for its frames, so a resize ends it early.
            if (W != s_b_w || H != s_b_h) {
                burst_end();
                return;
            }
            if (!burst_capture(W, H) || s_b_i >= s_burst) burst_end();
            return;
        }
        char path[512];
        if (!present_shot_take(path, sizeof path)) return;
        if (W <= 0 || H <= 0) {
            present_shot_done(0);
            return;
        }
        s_b_w = W;
        s_b_h = H;
        std::snprintf(s_b_path, sizeof s_b_path, "%s", path);
        if (!burst_capture(W, H)) {
            present_shot_done(0);
            return;
        }
        if (s_b_i >= s_burst) burst_end();
        return;
    }
    // Returns before taking the request, which leaves it waiting for a generated frame.
    if (s_gen_only == 1 && !s_fg_presenting) return;
    char path[512];
    if (!present_shot_take(path, sizeof path)) return;
    uint8_t* px = W > 0 && H > 0 ? read_back_buffer_rgb(W, H) : nullptr;
    int ok = 0;
    if (px) ok = write_png(path, px, W, H);
    std::free(px);
    present_shot_done(ok);
}

void glr::gl_swap_with_osd() {
    openxr_mirror_submit();
    s_native_surface_pending = 0;
    int W, H;
    window_size(&W, &H);
    if (s_present_prog && s_ctx && W >= 1 && H >= 1) draw_overlays(W, H);
    // A recorded present told the display when it was recorded.
    if (!rth_snapshot_valid()) host_osd_present_done();
    // A held frame already has its overlays but is neither captured nor swapped here; gl_fg_swap
    // does both later.
    if (gl_fg_capture_real_active()) {
        gl_fg_keep_real(W, H);
        return;
    }
    // Captured before the swap, since the back buffer's contents are undefined after it.
    take_screenshots(W, H);
    gl_swap_now();
}

void gl_fg_swap(int generated) {
    int W, H;
    window_size(&W, &H);
    // Set only around the capture and swap, so burst frames are labelled g or r correctly.
    s_fg_presenting = generated;
    take_screenshots(W, H);
    gl_swap_now();
    s_fg_presenting = 0;
}
