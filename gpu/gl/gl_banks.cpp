// OpenGL renderer: mod texture banks and the replacement-texture cache.
#include "gpu/gl/gl_state.h"

// ---------------------------------------------------------------- mod texture banks

static int banks_allowed() {
    // Banks need the GL raster path, a live context and no native authority of the replacement
    // textures.
    if (!s_raster_ok || !s_ctx || s_hd_native_authority) return 0;
    // With dual CPU authority on, banks are granted just for a netplay session whose mod hook asks
    // for them; a null hook counts as no.
    if (!s_cpu_auth_dual) return 1;
    return psx_netplay_active() && psx_mod_netplay_requires_texture_banks &&
           psx_mod_netplay_requires_texture_banks();
}

int gl_renderer_texture_banks_supported() {
    gl_rth_take_back("texture_banks_supported");
    return banks_allowed();
}

// Returns 1 when the requested selection is in force. Only the low 16 bits of the id count, so
// 0x10000 selects live VRAM just as 0 does.
static int select_bank(uint32_t id_in, int live_clut) {
    s_selected_bank_live_clut = 0;
    const uint16_t id = (uint16_t)(id_in & 0xFFFF);
    if (id == 0) {
        s_selected_bank_tex = 0;
        return 1;
    }
    // A refusal leaves live VRAM selected.
    s_selected_bank_tex = 0;
    if (!banks_allowed()) return 0;
    // A bank is uploaded at its first selection and found by id afterwards, without asking for its
    // pixels again.
    if (!s_bank_tex[id]) {
        int32_t w = 0, h = 0;
        const uint16_t* px = mod_texture_bank_pixels ? mod_texture_bank_pixels(id, &w, &h) : nullptr;
        if (!px || w <= 0 || h <= 0) return 0;
        if (s_gl_max_dim > 0 && std::max(w, h) > s_gl_max_dim) return 0;
        // Older errors are drained first, so the glGetError after the upload speaks for this
        // texture alone.
        drain_gl_errors();
        GLint prev_align = 0, prev_len = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &prev_align);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &prev_len);
        GLuint t = 0;
        glActiveTexture(GL_TEXTURE0);
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        tex_params_clamped(GL_NEAREST);
        // Rows are tightly packed 16-bit texels: a width of 3 gives 6-byte rows, where an
        // alignment of 4 would step by 8.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
        glPixelStorei(GL_UNPACK_ALIGNMENT, prev_align);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, prev_len);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &t);
            drain_gl_errors();
            return 0;
        }
        s_bank_tex[id] = t;
    }
    s_selected_bank_tex = s_bank_tex[id];
    // Stored last, so a refused bank never leaves the live colour table flag set.
    s_selected_bank_live_clut = live_clut;
    return 1;
}

int gl_renderer_select_texture_bank(uint32_t id) {
    gl_rth_take_back("select_texture_bank");
    return select_bank(id, 0);
}

int gl_renderer_select_texture_bank_live_clut(uint32_t id) {
    gl_rth_take_back("select_texture_bank_live_clut");
    return select_bank(id, 1);
}

int gl_renderer_projective_supported() {
    if (!s_raster_ok || cpu_authoritative()) return 0;
    if (gl_rth_main_side()) return gl_rth_mirror_wide_current();
    return g_wide_cur ? 1 : 0;
}

void gl_renderer_clear_hd_texture_cache() {
    gl_rth_take_back("clear_hd_texture_cache");
    // Queued draws may still sample these textures, so they are drawn before the names are
    // deleted.
    if (s_raster_ok) {
        flush_both_batches();
        hiw_flush_queue();
    }
    for (HdCacheEntry& e : s_hd_cache)
        if (e.tex && s_ctx) glDeleteTextures(1, &e.tex);
    std::memset(s_hd_cache, 0, sizeof s_hd_cache);
    s_hd_cache_total = 0;
    // The batch key must not keep a deleted name.
    s_tb_hd_tex = 0;
}

int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* w, int* h) {
    gl_rth_take_back("hd_texture_cached");
    for (const HdCacheEntry& e : s_hd_cache)
        if (e.tex && e.key == key && e.gen == generation) {
            if (w) *w = e.w;
            if (h) *h = e.h;
            return 1;
        }
    return 0;
}
