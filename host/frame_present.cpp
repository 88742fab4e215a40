/*
 * Takes the guest's display registers and produces one picture per call of the present stage. The
 * stage first tracks movie starts and the display-off state, then chooses a 4:3, native-wide or
 * canonical mode and records it in the present ring. OpenGL and Vulkan usually draw straight from
 * their own VRAM surfaces and return early; otherwise the image is built in sdl_pixel_buf, passed
 * through smoothing and the optional blend, and handed to OpenGL or the software presenter. The
 * file-scope flags carry state from one frame to the next, so state loads and new boots must go
 * through the reset functions.
 */
#include "host/frame_present.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "diag/trace_rings.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/vk_backend.h"
#include "gpu/ws_state.h"
#include "host/audio_stream.h"
#include "host/dynres.h"
#include "host/frame_diag.h"
#include "host/host_input.h"
#include "host/osd.h"
#include "host/post_load_probe.h"
#include "host/frontend_state.h"
#include "host/game_window.h"
#include "host/png_writer.h"
#include "host/present_cadence.h"
#include "host/present_shot.h"
#include "host/sdl_layer.h"
#include "host/smooth60.h"

int g_gl_fbo_present = 1;
int g_present_slow_count = 0;
// Columns painted black at the right edge of a 24-bit picture; a value below 1 or not below the
// picture width paints none.
int g_video_depth24_trailing_margin = 8;
bool s_force_present_after_load = false;

// Whether the MDEC was active at the last 24-bit frame; the cut-over is armed on the change from 0
// to 1.
static int s_d24_prev_mdec = 0;
// Starts at 1 so that the first movie after boot counts as a new one.
static int s_d24_saw_gap = 1;
// Fully black 24-bit frames still to show; depth24_stage_scanout counts it down.
static int s_d24_cutover_blank = 0;
// Keeps a long display-off period from presenting the same black picture at each call.
static bool s_disabled_frame_presented = false;
// -1 matches neither filter setting, so the first software present always sets the texture's scale
// mode.
static int s_sw_scale_nearest = -1;
static int s_frame_blend_cfg = -1;
// Pixel count of the frame kept for blending; 0 means there is nothing to blend with yet.
static int s_blend_prev_px = 0;
static uint32_t *s_blend_prev_buf = nullptr;  // 640 x 512 pixels, on first use
static int s_sw_hold_valid = 0;
static SDL_Rect s_sw_hold_src{}, s_sw_hold_dst{};

enum : int { PRESENT_BLANK = 0, PRESENT_NATIVE43 = 1, PRESENT_WIDE = 2, PRESENT_CANONICAL = 3 };

// The blend buffer stays allocated; a pixel count of 0 is enough to make the next blended frame
// start afresh.
void frame_present_reset()
{
    s_d24_prev_mdec = 0;
    s_d24_saw_gap = 1;
    s_d24_cutover_blank = 0;
    s_disabled_frame_presented = false;
    s_blend_prev_px = 0;
    s_sw_hold_valid = 0;
}

void frame_present_force_next()
{
    s_disabled_frame_presented = false;
    s_force_present_after_load = true;
}

// With the gap flag at 0, a load into the middle of a running movie does not arm the black
// cut-over again.
void frame_present_movie_tracking_reset(bool movie_tracking, int prev_mdec)
{
    s_d24_cutover_blank = 0;
    if (movie_tracking) {
        s_d24_saw_gap = 0;
        s_d24_prev_mdec = prev_mdec ? 1 : 0;
    }
}

// Nothing is uploaded here: the texture still holds the last image, so the two saved rectangles
// are enough to repeat it.
void frame_present_sw_hold_redraw()
{
    if (!sdl_renderer)
        return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    if (s_sw_hold_valid && sdl_texture)
        SDL_RenderCopy(sdl_renderer, sdl_texture, &s_sw_hold_src, &s_sw_hold_dst);
    host_osd_draw_sdl(sdl_renderer);
    SDL_RenderPresent(sdl_renderer);
}

void depth24_stage_scanout(const GpuDisplayInfo *info, uint32_t *dst, uint32_t width)
{
    if (!dst || width == 0 || !info)
        return;
    const uint32_t oh = info->output_height;
    // Every row is blackened first, so rows above and below the scanned lines need no handling of
    // their own.
    for (uint64_t i = 0; i < (uint64_t)width * oh; ++i)
        dst[i] = 0xFF000000u;
    // Also keeps the unsigned subtraction below from wrapping.
    if (info->first_output_row >= oh)
        return;
    const uint32_t room = oh - info->first_output_row;
    const uint32_t rows = info->lines < room ? info->lines : room;
    for (uint32_t i = 0; i < rows; ++i)
        gpu_depth24_present_row(info, i + info->skipped_lines, dst + (uint64_t)(info->first_output_row + i) * width,
                                width);
    if (width < 8)
        return;
    uint32_t from = width;  // first column painted black
    if (s_d24_cutover_blank > 0) {
        // Counted per staged frame: a value of 2 blacks out this picture and the next.
        --s_d24_cutover_blank;
        from = 0;
    } else {
        const int margin = g_video_depth24_trailing_margin;
        if (margin >= 1 && (uint32_t)margin <= width - 1) {
            const uint32_t keep = width - (uint32_t)margin;
            // The RGB limit wins when it is nonzero and cuts earlier than the margin. At width 320
            // and margin 8, keep is 312: a limit of 300 blackens from column 300, a limit of 0 or
            // 316 from column 312.
            const uint32_t limit = gpu_depth24_rgb_limit(info->vram_x, width);
            from = (limit > 0 && limit < keep && limit < width) ? limit : keep;
        }
    }
    for (uint32_t i = 0; i < rows; ++i) {
        uint32_t *row = dst + (uint64_t)(info->first_output_row + i) * width;
        for (uint32_t x = from; x < width; ++x)
            row[x] = 0xFF000000u;
    }
}

// The software present of an image w x h in sdl_pixel_buf.
static void sw_present_image(int w, int h, uint32_t oh, bool keep_43, bool depth24)
{
    if (ensure_sdl_present_texture(w > 1 ? w : 1, h > 1 ? h : 1) != 0)
        return;
    const SDL_Rect src{0, 0, w, h};
    SDL_UpdateTexture(sdl_texture, &src, sdl_pixel_buf, w * 4);
    GpuDisplayInfo now{};
    gpu_get_display_info(&now);
    gpu_timeline_note(6, 3, now.vram_y << 16 | now.vram_x);
    const int L = g_video_scale > 0 ? g_video_scale : 1;
    // One black row under the image keeps filtering from reading stale rows.
    if (h > 0 && h < L * 576 && h < sdl_texture_height) {
        // Kept between calls and replaced when a wider image arrives; a narrower one uses its
        // first w pixels.
        static std::vector<uint32_t> black_pad;
        if ((int)black_pad.size() < w)
            black_pad.assign((size_t)w, 0xFF000000u);
        const SDL_Rect row{0, h, w, 1};
        SDL_UpdateTexture(sdl_texture, &row, black_pad.data(), w * 4);
    }
    SDL_Rect dst;
    if (keep_43) {
        // The 4:3 box is centred in the logical width: at scale 1 and a logical width of 854 it
        // starts at x = 107.
        dst = {(g_logical_w - L * 640) / 2, 0, L * 640, L * 480};
        // Pictures under 240 lines keep their line height instead of being stretched: 224 lines at
        // scale 1 give a height of 448 and a top of 16.
        if (oh <= 239) {
            const int hh = (int)((uint64_t)oh * L * 480 / 240);
            dst.h = hh > 1 ? hh : 1;
            dst.y = (L * 480 - dst.h) / 2;
        }
    } else {
        dst = {0, 0, g_logical_w, L * 480};
    }
    const int nearest = (depth24 || !g_video_aa) ? 1 : 0;
    if (nearest != s_sw_scale_nearest) {
        SDL_SetTextureScaleMode(sdl_texture, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        s_sw_scale_nearest = nearest;
    }
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    SDL_RenderCopy(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);

    char path[512];
    // The shot must be read before SDL_RenderPresent, since SDL does not keep the back buffer's
    // contents after it. The OSD is already drawn and so appears in the shot.
    if (present_shot_take(path, sizeof path)) {
        std::vector<uint8_t> rgb;
        int rw = 0, rh = 0;
        int ok = 0;
        if (sdl_layer_read_render_rgb(sdl_renderer, rgb, &rw, &rh)) {
            if (FILE *f = std::fopen(path, "wb")) {
                ok = png_write_channels(f, rgb.data(), (uint32_t)rw, (uint32_t)rh);
                // Buffered data may fail to reach the disk until the close, so its result counts
                // too.
                ok = (std::fclose(f) == 0) && ok;
            }
        }
        present_shot_done(ok);
    }
    s_sw_hold_valid = 1;
    s_sw_hold_src = src;
    s_sw_hold_dst = dst;

    latency_ring_mark(2);
    const uint64_t t0 = SDL_GetPerformanceCounter();
    SDL_RenderPresent(sdl_renderer);
    const uint64_t dt = SDL_GetPerformanceCounter() - t0;
    latency_ring_mark(3);
    if (!g_present_vsync_disabled && dt * 4 > SDL_GetPerformanceFrequency()) {  // > 250 ms
        // Fast presents do not clear the count here, so the three slow ones need not be
        // consecutive. If vsync cannot be switched off, the next slow present tries again.
        if (++g_present_slow_count >= 3 && sdl_layer_set_render_vsync(sdl_renderer, false))
            g_present_vsync_disabled = 1;
    }
}

static void present_blank()
{
    if (g_gl_active) {
        gl_renderer_present_blank();
    } else if (g_vk_active) {
        vk_renderer_present_blank();
    } else if ((sdl_renderer && sdl_texture) || ensure_sw_sdl_present() == 0) {
        SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
        SDL_RenderClear(sdl_renderer);
        host_osd_draw_sdl(sdl_renderer);
        SDL_RenderPresent(sdl_renderer);
    }
}

int frame_present_stage()
{
    if (s_force_present_after_load && g_gl_active)
        gl_renderer_flush_cpu_uploads();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);

    // Movie cut-over: the first frames of a 24-bit movie are shown black.
    if (info.depth24) {
        const int a = mdec_recently_active(3);
        int cut;
        // A short decoding pause inside a movie clears the previous-MDEC flag but not the gap
        // flag, so the movie resumes without black frames. A longer pause sets the gap flag again.
        if (mdec_recently_active(30)) {
            cut = a && s_d24_saw_gap;
        } else {
            s_d24_saw_gap = 1;
            cut = a;
        }
        if (cut && !s_d24_prev_mdec) {
            s_d24_cutover_blank = 2;
            s_d24_saw_gap = 0;
        }
        s_d24_prev_mdec = a;
    } else {
        s_d24_prev_mdec = 0;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = 1;
    }

    // The ring gets an entry for each blank call, though the black picture is shown once per
    // period or after a forced present.
    if (info.display_disabled || info.width == 0 || info.lines == 0) {
        smooth_60_present(nullptr, 0, 0, false);
        present_ring_commit(PRESENT_BLANK, info.width, info.lines, 0);
        if (!s_disabled_frame_presented || s_force_present_after_load) {
            s_disabled_frame_presented = true;
            s_force_present_after_load = false;
            present_blank();
        }
        return 1;
    }
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    const uint32_t width = info.width, height = info.lines;
    const uint32_t oh = info.depth24 ? (info.output_height ? info.output_height : height) : height;

    const bool four_three = info.depth24 || !g_ws_engaged || gpu_ws_present_native_43();
    const bool suspend = four_three ? true : mdec_recently_active(2) != 0;
    if (g_gl_active)
        gl_renderer_set_interpolation_suspended(suspend);
    bool wide = false;
    uint32_t pw = width;
    int mode = PRESENT_NATIVE43;
    if (!four_three) {
        if (ws_native_wide_active() && gr_wide_supported()) {
            wide = true;
            pw = width + (uint32_t)ws_nw_extra();
            mode = PRESENT_WIDE;
        } else {
            mode = PRESENT_CANONICAL;
        }
    }
    // With native-wide on, this also holds for the canonical fallback, which would otherwise be
    // stretched over the full width.
    bool keep_43 = four_three || (g_ws_engaged && g_ws_native_wide);

    const int s = gr_scale() > g_video_scale ? gr_scale() : g_video_scale;
    const uint64_t factor = s > 4 ? 16 : (s > 1 ? (uint64_t)s * s : 1);
    // 24-bit staging writes oh rows, which can exceed the displayed lines, so the larger count is
    // reserved.
    if (!ensure_sdl_pixel_buf_capacity(factor * pw * (height > oh ? height : oh)))
        return 1;
    // Must precede the drawing, because a failed wide render below patches the newest entry.
    present_ring_commit(mode, width, oh, pw);

    if (g_gl_active && g_gl_fbo_present && !info.depth24) {
        if (wide) {
            if (gl_renderer_present_wide_fbo(info.vram_x, info.vram_y, height, g_video_aa))
                return 1;
            // The wide surface could not be presented, so VRAM is brought back to the CPU for the
            // image built below.
            gl_renderer_sync_cpu();
        } else {
            gl_renderer_present_vram(info.vram_x, info.vram_y, pw, height, g_video_aa, keep_43);
            return 1;
        }
    } else if (g_gl_active && !info.depth24) {
        gl_renderer_sync_cpu();
    } else if (g_vk_active) {
        if (info.depth24) {
            depth24_stage_scanout(&info, sdl_pixel_buf, pw);
            vk_renderer_present_cpu(sdl_pixel_buf, pw, oh, 0, four_three);
        } else if (!(wide && vk_renderer_present_wide(info.vram_x, info.vram_y, height, g_video_aa))) {
            vk_renderer_present_vram(info.vram_x, info.vram_y, pw, height, g_video_aa, keep_43);
        }
        return 1;
    }

    // The CPU image.
    const int c = g_gl_active ? 1 : (g_video_scale > 0 ? g_video_scale : 1);
    uint32_t iw = 0, ih = 0;
    bool done = false;
    if (wide) {
        const int sw = gr_scale() > 0 ? gr_scale() : 1;
        if ((uint64_t)height * sw * pw * sw <= sdl_pixel_buf_capacity &&
            gr_render_wide_display(sdl_pixel_buf, (int)(pw * sw * 4), info.vram_x, info.vram_y, height) > 0) {
            iw = pw * sw;
            ih = oh * sw;
            keep_43 = false;
            done = true;
        } else {
            // The frame drops to the plain width and is drawn by the 4:3 code below; the ring
            // entry is corrected to match.
            present_ring_mark_fallback(width);
            pw = width;
        }
    }
    if (!done) {
        if (info.depth24) {
            depth24_stage_scanout(&info, sdl_pixel_buf, pw);
            iw = pw;
            ih = oh;
        } else if (c == 1) {
            uint32_t *p = sdl_pixel_buf;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    *p++ = gpu_display_pixel_argb(&info, x, y);
            iw = width;
            ih = height;
        } else {
            gr_render_display_hires(sdl_pixel_buf, c * (int)width * 4, info.vram_x, info.vram_y, width, height);
            iw = width * c;
            ih = oh * c;
        }
    }

    const bool software = !g_gl_active && !g_vk_active;
    smooth_60_present(sdl_pixel_buf, iw, ih, software && !info.depth24 && !four_three);

    if (s_frame_blend_cfg < 0) {
        const char *e = std::getenv("PSX_FRAME_BLEND");
        s_frame_blend_cfg = (e && e[0] == '1') ? 1 : 0;
    }
    const uint64_t n = (uint64_t)iw * ih;
    // 327,680 pixels is the blend buffer's full size, so larger images are left unblended.
    if (s_frame_blend_cfg && software && c == 1 && !info.depth24 && !g_smooth_60fps && n <= 327680) {
        if (!s_blend_prev_buf)
            s_blend_prev_buf = static_cast<uint32_t *>(std::calloc(327680, 4));
        if (s_blend_prev_buf) {
            if ((int)n == s_blend_prev_px) {
                for (uint64_t i = 0; i < n; ++i) {
                    const uint32_t p = sdl_pixel_buf[i], q = s_blend_prev_buf[i];
                    // The unmixed pixel is stored, so a picture blends exactly two frames and
                    // leaves no growing trail.
                    s_blend_prev_buf[i] = p;
                    // Each channel is halved before adding, and the mask drops the bit shifted in
                    // from its neighbour: 0xFF and 0x01 give 0x7F + 0x00 = 0x7F, with no carry
                    // between channels.
                    sdl_pixel_buf[i] = 0xFF000000u | (((p >> 1) & 0x7F7F7F) + ((q >> 1) & 0x7F7F7F));
                }
            } else {
                std::memcpy(s_blend_prev_buf, sdl_pixel_buf, n * 4);
                s_blend_prev_px = (int)n;
            }
        }
    }

    if (g_gl_active) {
        gl_renderer_set_fmv_filter(g_video_fmv_filter);
        gl_renderer_note_present_depth24(info.depth24 != 0);
        gl_renderer_present(sdl_pixel_buf, iw, ih, g_video_aa, keep_43, 0);
    } else if ((sdl_renderer && sdl_texture) || ensure_sw_sdl_present() == 0) {
        sw_present_image((int)iw, (int)ih, oh, keep_43, info.depth24 != 0);
    }
    return 1;
}
