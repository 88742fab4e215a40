// OpenGL renderer: VRAM-to-VRAM copies on the scaled surface and the mask-bit
// stencil rebuilt from alpha (both staged through the scratch texture).
#include "gpu/gl/gl_state.h"
#include "gpu/gpu_vram.h"

// ---------------------------------------------------------------- VRAM copy

// The two passes of a copy's destination quad (blit program bound, the quad
// in its buffer; `pass` is the program's pass uniform): texels without
// bit 15, then texels with it; the stencil keeps following bit 15 of what
// lands, under the mask bits set and checked.
void glr::copy_quad_passes(GLint pass) {
    glUniform1i(pass, 1);
    if (s_mask_check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, s_mask_set ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, s_mask_set ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glUniform1i(pass, 2);
    if (s_mask_check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    } else {
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

// The copy on the scaled surface. Both rectangles wrap at the VRAM edges
// as on the console; the copy is split at every wrap point and all source
// pieces are staged before any destination piece is written, so an
// overlapping copy moves the source's old contents.
void glr::gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (w < 1 || h < 1) return;
    flush_both_batches();
    flush_cpu_upload();
    hiw_flush_queue();
    if (!s_raster_ok) return;
    const GpuVramCopyPieces pc = gpu_vram_copy_pieces(sx, sy, dx, dy, w, h);
    sx = pc.sx, sy = pc.sy, dx = pc.dx, dy = pc.dy, w = pc.w, h = pc.h;
    const int S = s_hr_scale;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * S, h * S, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return;
    const int nx = pc.nx, ny = pc.ny;
    const int *cx = pc.cx, *cy = pc.cy;
    // The tiles first: their pieces staged from the 1x surface must see it
    // before this copy changes it.
    hiw_copy(sx, sy, dx, dy, cx, nx, cy, ny, w, h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int px = (sx + cx[i]) & 1023, py = (sy + cy[j]) & 511;
            const int pw = cx[i + 1] - cx[i], ph = cy[j + 1] - cy[j];
            glBlitFramebuffer(px * S, py * S, (px + pw) * S, (py + ph) * S, cx[i] * S, cy[j] * S,
                              (cx[i] + pw) * S, (cy[j] + ph) * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    bind_hr_target();
    glDisable(GL_BLEND);
    glUseProgram(s_blit_prog);
    glBindVertexArray(s_blit_vao);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    glUniform1i(s_uBlitSrc, 0);
    glUniform1i(s_uBlitMaskset, s_mask_set);
    glUniform1i(s_uBlitSrcDiv, 1);
    if (s_uBlitShift >= 0) glUniform1f(s_uBlitShift, s_shift_hr);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int qx = (dx + cx[i]) & 1023, qy = (dy + cy[j]) & 511;
            const int pw = cx[i + 1] - cx[i], ph = cy[j + 1] - cy[j];
            glScissor(qx * S, qy * S, pw * S, ph * S);
            glUniform2i(s_uBlitSrcOff, (cx[i] - qx) * S, (cy[j] - qy) * S);
            draw_vram_quad((float)qx, (float)qy, (float)(qx + pw), (float)(qy + ph));
            copy_quad_passes(s_uBlitPass);
        }
    glBindTexture(GL_TEXTURE_2D, 0);
    clean_state();
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int px = (sx + cx[i]) & 1023, py = (sy + cy[j]) & 511;
            const int qx = (dx + cx[i]) & 1023, qy = (dy + cy[j]) & 511;
            const int pw = cx[i + 1] - cx[i], ph = cy[j + 1] - cy[j];
            rect_grow(&s_pack_dirty, qx, qy, qx + pw - 1, qy + ph - 1);
            if (!cpu_authoritative()) {
                rect_grow(&s_cpu_dirty, qx, qy, qx + pw - 1, qy + ph - 1);
                s_gpu_dirty = 1;
            }
            coh_record(3, px, py, px + pw - 1, py + ph - 1);
            coh_record(4, qx, qy, qx + pw - 1, qy + ph - 1);
        }
}

// ---------------------------------------------------------------- mask-bit stencil rebuild

// Draws the stencil program over the bound target: every texel whose copy
// in the scratch (at the fragment position minus `off`) has alpha >= 0.5
// gets stencil bit 0. The caller has bound the target and set the scissor.
static void stencil_from_scratch(int off_x, int off_y) {
    glStencilMask(1);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glUseProgram(s_stencil_prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    glUniform1i(s_uStencilSrc, 0);
    glUniform2i(s_uStencilOff, off_x, off_y);
    glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// A whole target's stencil rebuilt from its alpha.
void glr::rebuild_target_stencil(GLuint fbo, int w, int h) {
    if (!fbo || w <= 0 || h <= 0) return;
    if (s_scratch_w < w || s_scratch_h < h) {
        const int nw = std::max(s_scratch_w, w), nh = std::max(s_scratch_h, h);
        glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        s_scratch_w = nw;
        s_scratch_h = nh;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    stencil_from_scratch(0, 0);
    s_stencil_rebuild_px += (uint64_t)w * (uint64_t)h;
    glDisable(GL_STENCIL_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A rectangle of a W x H target (texels), in tiles of at most 2048 x 2048.
void glr::rebuild_target_stencil_tiled(GLuint fbo, int W, int H, int x, int y, int w, int h) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, W), y1 = std::min(y + h, H);
    if (!fbo || x0 >= x1 || y0 >= y1) return;
    const int tw = std::min(2048, x1 - x0), th = std::min(2048, y1 - y0);
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, tw, th, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return;
    for (int ty = y0; ty < y1; ty += th) {
        for (int tx = x0; tx < x1; tx += tw) {
            const int cw = std::min(tw, x1 - tx), ch = std::min(th, y1 - ty);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
            glBlitFramebuffer(tx, ty, tx + cw, ty + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glViewport(0, 0, W, H);
            glEnable(GL_SCISSOR_TEST);
            glScissor(tx, ty, cw, ch);
            stencil_from_scratch(tx, ty);
            s_stencil_rebuild_px += (uint64_t)cw * (uint64_t)ch;
        }
    }
    glUniform2i(s_uStencilOff, 0, 0);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
