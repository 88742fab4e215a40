// texpack_probe: opens a texture pack and prints what it holds: an
// upload-hash pack's layout, counts, identity and labels, or a name-keyed
// pack's root, counts, settings and notes.
//
//   texpack_probe [--replay RECORDING [--dump]] [ROOT]
//   texpack_probe --session DIR --replay RECORDING [--dump] [--out DIR]
//
// ROOT defaults to KORVANTEL_HD_TEXTURE_ROOT. A root that is no upload-hash
// pack is opened as a name-keyed pack (replacements/, dumps/, config.yaml).
// With --replay, the GPU port recording (psxrun --record-gpu, the corpus
// format gl_render_demo plays) runs through the GPU on the software
// rasteriser; every CPU-to-VRAM upload is tracked by the pack and every
// write cuts the uploads it covers. For an upload-hash pack each textured
// draw prints its query, its match, the origin inside the upload and the
// decoded size of the replacement; for a name-keyed pack each upload prints
// its content hash (and "in pack" when an image replaces it) and each draw
// its query and the replacement it takes, with where the image lies and its
// decoded size, and with --dump the draws are recorded for dumping instead
// and the files they write are listed at the end.
//
// Every replacement image of the pack is decoded first; one that does not
// decode is named with the reason ("undecodable NAME: REASON") and counts
// as ignored, and a pack with images none of which decodes fails (exit 1).
//
// --session opens a texture-pack session on DIR (replacements on, dumping
// with --dump) and plays the recording through the OpenGL renderer in a
// hidden window (a display is needed; Xvfb with Mesa will do) twice: once
// for the uploads and decodes, and once more after the decodes settled, as
// a game draws its next frame. It then writes the displayed frame as
// OUT/frame.png, prints the session's diagnostics record, and writes every
// replacement image the session gives the recording's textured draws as
// OUT/image_N.png with a line telling its kind, key, size, texel rectangle
// and whether the renderer holds it. OUT defaults to the current folder.
// Exit 0 on success, 1 with the reason on stderr.
//
// The GPU reports its texture-replacement events only to an active
// session, so the first form opens one on the pack, takes the events
// itself through the renderer's event slot and feeds them to the pack it
// opened, to show what that pack makes of them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "textures/duck_texture_pack.h"
#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_draw_query.h"
#include "textures/hd_texture_pack.h"
#include "textures/texture_image_decode.h"
#include "host/png_writer.h"
#include "tools/gl_render_demo/gpu_replay.h"
#include "tools/psxrun/gpu_record.h"

namespace fs = std::filesystem;

namespace {

HdTexturePack* s_pack = nullptr;
DuckTexturePack* s_duck = nullptr;
bool s_dump = false;
std::string s_dump_error;
uint16_t* s_vram = nullptr;
uint64_t s_draws = 0, s_matched = 0, s_uploads = 0;
std::vector<uint16_t> s_copy_words;

bool parse_hex(const std::string& s, uint32_t* out) {
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v << 4 | (uint32_t)d;
    }
    *out = v;
    return true;
}

// Asks until the worker settles a decode: 1 ready, -1 failed or refused.
template <typename Ask>
int settle_with(Ask ask) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int r;
    while ((r = ask()) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return r;
}

int settle(uint32_t a, uint32_t b) {
    return settle_with([&] { return hd_texture_pack_request_decode(s_pack, a, b); });
}

// ---- which replacement images decode

struct ImageCheck {
    uint64_t good = 0, bad = 0;
};

// Decodes one image file as the packs' workers do; an image that does not
// decode is named with the reason.
void check_image(const std::string& path, const std::string& shown, ImageCheck* c) {
    std::string error;
    std::ifstream f(fs::u8path(path), std::ios::binary);
    if (!f) {
        error = "cannot be read";
    } else {
        f.seekg(0, std::ios::end);
        const std::streamoff size = f.tellg();
        f.seekg(0);
        if (size < 0 || (uint64_t)size > TEXTURE_IMAGE_MAX_ENCODED) {
            error = size < 0 ? "cannot be read" : "texture image exceeds 64 MiB encoded limit";
        } else {
            std::vector<uint8_t> data((size_t)size);
            if (size && !f.read(reinterpret_cast<char*>(data.data()), size)) {
                error = "cannot be read";
            } else {
                DecodedTextureImage img;
                texture_image_decode(data.data(), data.size(), TEXTURE_IMAGE_MAX_DECODED, img, error);
            }
        }
    }
    if (error.empty()) {
        ++c->good;
        return;
    }
    ++c->bad;
    std::printf("undecodable %s: %s\n", shown.c_str(), error.c_str());
}

std::string shown_path(const std::string& path, const std::string& root) {
    const fs::path rel = fs::u8path(path).lexically_relative(fs::u8path(root));
    return rel.empty() || *rel.begin() == ".." ? path : rel.string();
}

ImageCheck check_duck_images(const DuckTexturePack* pack, const std::string& root) {
    ImageCheck c;
    std::set<std::string> done;
    const char* path = nullptr;
    for (uint64_t id = 1; int r = duck_texture_pack_entry_path(pack, id, &path); ++id)
        if (r == 1 && path && done.insert(path).second) check_image(path, shown_path(path, root), &c);
    return c;
}

ImageCheck check_hd_images(const HdTexturePack* pack, const HdTexturePackInfo& info) {
    ImageCheck c;
    std::set<std::string> done;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(fs::u8path(info.replacement_dir), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string stem = fs::path(name).stem().string();
        const size_t dash = stem.find('-');
        uint32_t a, b;
        if (dash == std::string::npos || !parse_hex(stem.substr(0, dash), &a) || !parse_hex(stem.substr(dash + 1), &b))
            continue;
        HdTextureEntryInfo e;
        if (hd_texture_pack_lookup(pack, a, b, &e) == 1 && e.path && done.insert(e.path).second)
            check_image(e.path, shown_path(e.path, info.root), &c);
    }
    return c;
}

// The verdict on a pack whose images were checked: it fails only when it
// has images and none of them decodes.
bool none_decodes(const ImageCheck& c) {
    if (c.bad && !c.good) {
        std::fprintf(stderr, "texpack_probe: no replacement image of the pack can be decoded\n");
        return true;
    }
    return false;
}


void print_labels(const HdTexturePackInfo& info) {
    std::error_code ec;
    std::vector<std::pair<uint64_t, std::string>> lines;
    for (fs::directory_iterator it(fs::u8path(info.replacement_dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string stem = it->path().stem().string();
        const size_t dash = stem.find('-');
        uint32_t a, b;
        if (dash == std::string::npos || !parse_hex(stem.substr(0, dash), &a) || !parse_hex(stem.substr(dash + 1), &b))
            continue;
        HdTextureEntryInfo e;
        const int r = hd_texture_pack_lookup(s_pack, a, b, &e);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%08X-%08X", a, b);
        if (r == 2)
            lines.push_back({(uint64_t)a << 32 | b, std::string(buf) + " ambiguous"});
        else if (r == 1 && *e.label)
            lines.push_back({(uint64_t)a << 32 | b, std::string(buf) + " = " + e.label});
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    for (const auto& l : lines) std::printf("label %s\n", l.second.c_str());
}

}  // namespace

// ---- the GPU's texture-replacement events, answered by this tool

namespace {

void tap_invalidate(int x, int y, int w, int h) {
    if (s_duck) {
        if (w > 0 && h > 0)
            duck_texture_pack_invalidate(s_duck, (uint16_t)(x & 1023), (uint16_t)(y & 511), (uint16_t)std::min(w, 1025),
                                         (uint16_t)std::min(h, 513));
        return;
    }
    hd_texture_pack_invalidate(s_pack, (uint32_t)x, (uint32_t)y, (uint32_t)w, (uint32_t)h);
}
void tap_begin_upload(int, int, int, int) {}
void tap_track_upload(int x, int y, int w, int h) {
    if (!s_vram || w < 1 || h < 1 || w > 1024 || h > 512) return;
    if (s_duck) {
        if (duck_texture_pack_track_upload(s_duck, (uint16_t)(x & 1023), (uint16_t)(y & 511), (uint16_t)w, (uint16_t)h,
                                           s_vram, HD_TEXTURE_VRAM_WORDS)) {
            ++s_uploads;
            const uint16_t ux = (uint16_t)(x & 1023), uy = (uint16_t)(y & 511);
            std::printf("upload %d,%d %dx%d hash %016llX%s\n", ux, uy, w, h,
                        (unsigned long long)duck_texture_hash_rect(s_vram, HD_TEXTURE_VRAM_WORDS, ux, uy, (uint16_t)w,
                                                                   (uint16_t)h),
                        duck_texture_pack_upload_replaced_at(s_duck, ux, uy, (uint16_t)w, (uint16_t)h, s_vram,
                                                             HD_TEXTURE_VRAM_WORDS)
                            ? " in pack"
                            : "");
        }
        return;
    }
    std::vector<uint16_t> words((size_t)w * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) words[(size_t)r * w + c] = s_vram[((y + r) & 511) * 1024 + ((x + c) & 1023)];
    uint32_t crc = 0;
    if (hd_texture_pack_track_upload(s_pack, x, y, (uint32_t)w, (uint32_t)h, words.data(), words.size(), &crc)) {
        ++s_uploads;
        std::printf("upload %d,%d %dx%d crc %08X%s\n", x & 1023, y & 511, w, h, crc,
                    hd_texture_pack_has_texture(s_pack, crc) ? " in pack" : "");
    }
}
void tap_begin_copy(int, int, int dx, int dy, int w, int h) { tap_invalidate(dx, dy, w, h); }
void tap_end_copy() {}
// What a name-keyed pack gives a draw: the replacement's name, where the
// image lies in the draw's texel space, and its decoded size.
void print_duck_match(const HdTextureDrawQuery& q, int semi) {
    DuckTextureMatch m{};
    const int r = duck_texture_pack_match_draw(s_duck, &q, semi, &m);
    if (r != 1) {
        std::printf("%s\n", r == 0 ? "no match" : r == 2 ? "ambiguous" : "refused");
        return;
    }
    ++s_matched;
    char name[256] = "";
    duck_texture_format_name(&m.key, name, sizeof name);
    std::printf("match %s origin %d,%d %ux%u", name, m.origin_x, m.origin_y, m.rect_w, m.rect_h);
    const uint64_t id = m.entry_id;
    if (settle_with([&] { return duck_texture_pack_request_decode(s_duck, id); }) == 1) {
        DuckTexturePixels px{};
        if (duck_texture_pack_acquire_decoded(s_duck, id, &px) == 1) std::printf(" decoded %ux%u", px.width, px.height);
        duck_texture_pixels_release(&px);
    } else {
        std::printf(" decode failed");
    }
    std::printf("\n");
}

void tap_observe_draw(uint16_t texpage, int clut_x, int clut_y, const UvLimits* limits,
                                  uint32_t texture_window, int semi) {
    HdTextureDrawQuery q{};
    ++s_draws;
    if (!hd_texture_draw_query_build(s_vram, texpage, (uint16_t)clut_x, (uint16_t)clut_y, limits, texture_window, &q)) {
        std::printf("draw texpage %04X: no query\n", texpage);
        return;
    }
    std::printf("draw page %u,%u depth %u u %u..%u v %u..%u clut %u,%u: ", q.texpage_x, q.texpage_y, q.depth, q.u_min,
                q.u_max, q.v_min, q.v_max, q.clut_x, q.clut_y);
    if (s_duck) {
        if (!s_dump) {
            print_duck_match(q, semi);
            return;
        }
        char msg[256] = "";
        const int r = s_dump_error.empty() ? duck_texture_pack_dump_draw(s_duck, &q, semi, msg, sizeof msg) : -1;
        if (r < 0 && s_dump_error.empty()) s_dump_error = msg;
        std::printf("%s\n", r == 1 ? "recorded" : r == 0 ? "nothing new" : "dump failed");
        return;
    }
    HdTextureMatch m{};
    const int r = hd_texture_pack_match(s_pack, &q, &m);
    if (r != 1) {
        std::printf("%s\n", r == 0 ? "no match" : r == 2 ? "ambiguous" : "refused");
        return;
    }
    ++s_matched;
    std::printf("match %08X-%08X upload #%llu %ux%u origin %u,%u", m.upload_hash, m.clut_hash,
                (unsigned long long)m.upload_serial, m.upload_width, m.upload_height, m.origin_x, m.origin_y);
    if (settle(m.upload_hash, m.clut_hash) == 1) {
        HdTexturePixels px{};
        if (hd_texture_pack_acquire_decoded(s_pack, m.upload_hash, m.clut_hash, &px) == 1)
            std::printf(" decoded %ux%u", px.width, px.height);
        hd_texture_pixels_release(&px);
    } else {
        std::printf(" decode failed");
    }
    std::printf("\n");
}

// The software backend with the texture-replacement event slot and the
// textured draws passing through this tool first.
gr_backend_table s_tap;
const gr_backend_table* s_inner = nullptr;
uint32_t s_window = 0;
int s_semi = 0, s_perspective = 0;

void tap_note(int kind, int a, int b, int c, int d, int e, int f) {
    switch (kind) {
    case GR_HD_REGION_CHANGED: tap_invalidate(a, b, c, d); break;
    case GR_HD_UPLOAD_STORED: tap_track_upload(a, b, c, d); break;
    case GR_HD_UPLOAD_BEGINS: tap_begin_upload(a, b, c, d); break;
    case GR_HD_COPY_BEGINS: tap_begin_copy(e, f, a, b, c, d); break;
    default: tap_end_copy(); break;
    }
}

void tap_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    const UvLimits lim = uv_limits_triangle(xs, ys, us, vs, s_perspective);
    tap_observe_draw(texpage, clut_x, clut_y, &lim, s_window, s_semi);
}

void install_tap() {
    s_inner = gr_current_table();
    s_tap = *s_inner;
    s_tap.hd_texture_note = tap_note;
    s_tap.set_semi_transparency = [](int enabled, int mode) {
        s_semi = enabled;
        s_inner->set_semi_transparency(enabled, mode);
    };
    s_tap.set_texture_window = [](uint32_t w) {
        s_window = w;
        s_inner->set_texture_window(w);
    };
    s_tap.set_perspective_triangle = [](int valid, float q0, float q1, float q2) {
        s_perspective = valid != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
        if (s_inner->set_perspective_triangle) s_inner->set_perspective_triangle(valid, q0, q1, q2);
    };
    s_tap.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                      int u2, int v2, uint16_t cx, uint16_t cy, uint16_t tp) {
        tap_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
        s_inner->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
        s_perspective = 0;
    };
    s_tap.draw_shaded_textured_triangle = [](int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                             int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                             uint16_t cx, uint16_t cy, uint16_t tp, int raw) {
        tap_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
        s_inner->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy,
                                               tp, raw);
        s_perspective = 0;
    };
    s_tap.draw_textured_rect = [](int x, int y, int w, int h, int u0, int v0, uint16_t cx, uint16_t cy,
                                  uint16_t tp) {
        const UvLimits lim = uv_limits_rect(u0, u0 + w, v0, v0 + h);
        tap_observe_draw(tp, cx, cy, &lim, s_window, s_semi);
        s_inner->draw_textured_rect(x, y, w, h, u0, v0, cx, cy, tp);
    };
    s_tap.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx,
                                         uint16_t cy, uint16_t tp) {
        const UvLimits lim = uv_limits_rect(u0, u1, v0, v1);
        tap_observe_draw(tp, cx, cy, &lim, s_window, s_semi);
        s_inner->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
    };
    gr_set_backend_table_for_tests(&s_tap, RENDERER_BACKEND_SOFTWARE);
}

}  // namespace

static int usage() {
    std::fprintf(stderr,
                 "usage: texpack_probe [--replay RECORDING [--dump]] [ROOT]\n"
                 "       texpack_probe --session DIR --replay RECORDING [--dump] [--out DIR]\n");
    return 1;
}

namespace {

// Runs a GPU port recording through the GPU on the software rasteriser,
// with a session open on the root so that the GPU reports its events.
bool replay_recording(const std::string& root, const std::string& path) {
    std::vector<gpu_record::Record> recs;
    std::string rerr;
    if (!gpu_record::load(path, &recs, &rerr)) {
        std::fprintf(stderr, "texpack_probe: %s\n", rerr.c_str());
        return false;
    }
    gpu_replay::power_on(RENDERER_BACKEND_SOFTWARE, 1, nullptr);
    s_vram = gpu_get_vram();
    char err[512] = "";
    if (!gpu_hd_textures_configure(root.c_str(), 1, 0, err, sizeof err)) {
        std::fprintf(stderr, "texpack_probe: %s\n", err);
        return false;
    }
    install_tap();
    for (const gpu_record::Record& r : recs) {
        if (r.tag == gpu_record::kGp0)
            gpu_write_gp0(r.value);
        else if (r.tag == gpu_record::kGp1)
            gpu_write_gp1(r.value);
    }
    gr_set_backend_table_for_tests(nullptr, RENDERER_BACKEND_SOFTWARE);
    gpu_hd_textures_shutdown();
    return true;
}

// Regular files below a folder, as sorted paths relative to it.
std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_regular_file(fec)) out.push_back(it->path().lexically_relative(dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

int probe_name_keyed(const std::string& root, const std::string& replay, bool dump) {
    char err[512] = "";
    DuckTexturePack* pack = nullptr;
    if (!duck_texture_pack_create(root.c_str(), &pack, err, sizeof err)) {
        std::fprintf(stderr, "texpack_probe: %s\n", err);
        return 1;
    }
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack, &info);
    DuckTexturePackConfig c;
    duck_texture_pack_get_config(pack, &c);
    std::printf("format name-keyed\nroot %s\n", info.root);
    const ImageCheck images = check_duck_images(pack, info.root);
    // An image that does not decode replaces nothing: it counts as ignored.
    std::printf("replacements %llu\nambiguous %llu\nignored %llu\n",
                (unsigned long long)(info.replacement_count - images.bad),
                (unsigned long long)info.ambiguous_count, (unsigned long long)(info.ignored_count + images.bad));
    if (*info.diagnostic) std::printf("notes %s\n", info.diagnostic);
    std::printf("dump pages %d full %d c16 %d force alpha %d reduce palette %d thresholds %ux%u\n",
                c.dump_texture_pages, c.dump_full_texture_pages, c.dump_c16_textures,
                c.dump_texture_force_alpha_channel, c.reduce_palette_range, c.dump_texture_width_threshold,
                c.dump_texture_height_threshold);
    std::printf("write splits %u coalesce %ux%u\n", c.max_vram_write_splits, c.max_vram_write_coalesce_width,
                c.max_vram_write_coalesce_height);

    int rc = none_decodes(images) ? 1 : 0;
    if (!replay.empty()) {
        const fs::path dumps = fs::path(info.root) / "dumps";
        const std::vector<std::string> before = files_below(dumps);
        s_duck = pack;
        s_dump = dump;
        const bool played = replay_recording(root, replay);
        s_duck = nullptr;
        if (!played) rc = 1;
        if (played) {
            std::printf("uploads %llu\ndraws %llu\n", (unsigned long long)s_uploads, (unsigned long long)s_draws);
            if (!dump) std::printf("matched %llu\n", (unsigned long long)s_matched);
            if (dump) {
                char msg[256] = "";
                if (duck_texture_pack_flush_dumps(pack, msg, sizeof msg) != 1 && s_dump_error.empty())
                    s_dump_error = msg;
                size_t n = 0;
                for (const std::string& f : files_below(dumps))
                    if (!std::binary_search(before.begin(), before.end(), f)) {
                        std::printf("dump %s\n", f.c_str());
                        ++n;
                    }
                std::printf("dumped %zu\n", n);
                if (!s_dump_error.empty()) {
                    std::fprintf(stderr, "texpack_probe: %s\n", s_dump_error.c_str());
                    rc = 1;
                }
            }
        }
    }
    duck_texture_pack_destroy(pack);
    return rc;
}

}  // namespace

namespace {

// The textured draws of the recording as the renderer interface passes
// them, taken on their way to the OpenGL backend.
struct SeenDraw {
    uint16_t texpage, clut_x, clut_y;
    UvLimits limits;
    uint32_t window;
    int semi;
    bool operator==(const SeenDraw& o) const {
        return texpage == o.texpage && clut_x == o.clut_x && clut_y == o.clut_y && limits.u_min == o.limits.u_min &&
               limits.v_min == o.limits.v_min && limits.u_max == o.limits.u_max && limits.v_max == o.limits.v_max &&
               window == o.window && semi == o.semi;
    }
};
std::vector<SeenDraw> s_seen;

void seen(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const UvLimits& lim) {
    const SeenDraw d{texpage, clut_x, clut_y, lim, s_window, s_semi};
    if (std::find(s_seen.begin(), s_seen.end(), d) == s_seen.end()) s_seen.push_back(d);
}

void install_gl_tap() {
    s_inner = gr_current_table();
    s_tap = *s_inner;
    s_tap.set_semi_transparency = [](int enabled, int mode) {
        s_semi = enabled;
        s_inner->set_semi_transparency(enabled, mode);
    };
    s_tap.set_texture_window = [](uint32_t w) {
        s_window = w;
        s_inner->set_texture_window(w);
    };
    s_tap.set_perspective_triangle = [](int valid, float q0, float q1, float q2) {
        s_perspective = valid != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
        if (s_inner->set_perspective_triangle) s_inner->set_perspective_triangle(valid, q0, q1, q2);
    };
    s_tap.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                      int u2, int v2, uint16_t cx, uint16_t cy, uint16_t tp) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        seen(tp, cx, cy, uv_limits_triangle(xs, ys, us, vs, s_perspective));
        s_inner->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
        s_perspective = 0;
    };
    s_tap.draw_shaded_textured_triangle = [](int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                             int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                             uint16_t cx, uint16_t cy, uint16_t tp, int raw) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        seen(tp, cx, cy, uv_limits_triangle(xs, ys, us, vs, s_perspective));
        s_inner->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy,
                                               tp, raw);
        s_perspective = 0;
    };
    s_tap.draw_textured_rect = [](int x, int y, int w, int h, int u0, int v0, uint16_t cx, uint16_t cy,
                                  uint16_t tp) {
        seen(tp, cx, cy, uv_limits_rect(u0, u0 + w, v0, v0 + h));
        s_inner->draw_textured_rect(x, y, w, h, u0, v0, cx, cy, tp);
    };
    s_tap.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx,
                                         uint16_t cy, uint16_t tp) {
        seen(tp, cx, cy, uv_limits_rect(u0, u1, v0, v1));
        s_inner->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
    };
    gr_set_backend_table_for_tests(&s_tap, RENDERER_BACKEND_OPENGL);
}

bool write_png(const fs::path& file, const uint8_t* px, uint32_t w, uint32_t h, int channels) {
    bool ok = false;
    if (FILE* f = std::fopen(file.string().c_str(), "wb")) {
        ok = png_write_channels(f, px, w, h, channels) == 1;
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) std::fprintf(stderr, "texpack_probe: cannot write %s\n", file.string().c_str());
    return ok;
}

// Asks for every seen draw until its decode settles: a draw whose lookup
// finds a match but no pixels yet is asked again, for at most 30 s in all.
void settle_decodes() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (const SeenDraw& d : s_seen)
        for (;;) {
            uint64_t before[9], after[9];
            gpu_hd_textures_counters(before);
            const uint64_t failed = gpu_hd_textures_undecodable_draws();
            GpuHdTextureImage img;
            const int r =
                gpu_hd_textures_acquire_draw(d.texpage, d.clut_x, d.clut_y, &d.limits, d.window, d.semi, &img);
            gpu_hd_textures_release_image(&img);
            gpu_hd_textures_counters(after);
            // No match, or a match whose image failed to decode: nothing to wait for.
            if (r == 1 || after[1] == before[1] || gpu_hd_textures_undecodable_draws() != failed ||
                std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
}

void print_diag() {
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    std::printf("diag root %s\n", d.root);
    const std::pair<const char*, uint64_t> figures[] = {
        {"active", (uint64_t)d.active},
        {"replacements", (uint64_t)d.replacements},
        {"dump", (uint64_t)d.dump},
        {"format", (uint64_t)d.format},
        {"draw_queries", d.draw_queries},
        {"matched_draws", d.matched_draws},
        {"ready_draws", d.ready_draws},
        {"applied_draws", d.applied_draws},
        {"dumped_textures", d.dumped_textures},
        {"replacement_count", d.replacement_count},
        {"pending_dump_sources", d.pending_dump_sources},
        {"composition_hits", d.composition_hits},
        {"composition_builds", d.composition_builds},
        {"composition_pixels", d.composition_pixels},
        {"gl_uploads", d.gl_uploads},
        {"gl_evictions", d.gl_evictions},
        {"decoded_images", d.decoded_images},
        {"decode_evictions", d.decode_evictions},
        {"decoded_bytes", d.decoded_bytes},
    };
    for (const auto& f : figures) std::printf("diag %s %llu\n", f.first, (unsigned long long)f.second);
    std::printf("diag diagnostic %s\n", d.diagnostic);
}

int probe_session(const std::string& dir, const std::string& replay, bool dump, const fs::path& out) {
    std::vector<gpu_record::Record> recs;
    std::string err;
    if (!gpu_record::load(replay, &recs, &err)) {
        std::fprintf(stderr, "texpack_probe: %s\n", err.c_str());
        return 1;
    }
    std::error_code ec;
    fs::create_directories(out, ec);
    // The images of the pack the session opens on the folder.
    ImageCheck images;
    {
        char msg[512] = "";
        HdTexturePack* hd = nullptr;
        DuckTexturePack* duck = nullptr;
        if (hd_texture_pack_create(dir.c_str(), &hd, msg, sizeof msg)) {
            HdTexturePackInfo info;
            hd_texture_pack_get_info(hd, &info);
            images = check_hd_images(hd, info);
            hd_texture_pack_destroy(hd);
        } else if (duck_texture_pack_create(dir.c_str(), &duck, msg, sizeof msg)) {
            DuckTexturePackInfo info;
            duck_texture_pack_get_info(duck, &info);
            images = check_duck_images(duck, info.root);
            duck_texture_pack_destroy(duck);
        }
    }
    SDL_Window* window = gpu_replay::open_window(&err);
    if (!window) {
        std::fprintf(stderr, "texpack_probe: %s\n", err.c_str());
        return 1;
    }
    if (!gpu_replay::power_on(RENDERER_BACKEND_OPENGL, 1, window) || gr_backend() != RENDERER_BACKEND_OPENGL) {
        std::fprintf(stderr, "texpack_probe: the OpenGL renderer did not start\n");
        return 1;
    }
    char msg[512] = "";
    if (!gpu_hd_textures_configure(dir.c_str(), 1, dump ? 1 : 0, msg, sizeof msg)) {
        std::fprintf(stderr, "texpack_probe: %s\n", msg);
        gl_renderer_shutdown();
        return 1;
    }
    install_gl_tap();
    const fs::path dumps = fs::u8path(dir).filename() == "replacements" ? fs::u8path(dir).parent_path() / "dumps"
                                                                          : fs::u8path(dir) / "dumps";
    const std::vector<std::string> before = files_below(dumps);
    size_t pos = 0;
    uint32_t frame = 0;
    while (gpu_replay::play_frame(recs, &pos, &frame)) {
    }
    settle_decodes();
    pos = 0;
    while (gpu_replay::play_frame(recs, &pos, &frame)) {
    }
    int rc = 0;
    // The displayed frame as the renderer drew it.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int fw = info.width ? (int)info.width : 320, fh = info.lines ? (int)info.lines : 240;
    std::vector<uint32_t> px((size_t)fw * fh);
    int got_w = 0, got_h = 0;
    if (!gl_renderer_read_display_hires((int)info.vram_x, (int)info.vram_y, fw, fh, px.data(), px.size(), &got_w,
                                        &got_h)) {
        std::fprintf(stderr, "texpack_probe: cannot read the frame back\n");
        rc = 1;
    } else {
        std::vector<uint8_t> rgb((size_t)got_w * got_h * 3);
        for (size_t i = 0; i < px.size(); ++i) {
            rgb[i * 3 + 0] = (uint8_t)(px[i] >> 16);
            rgb[i * 3 + 1] = (uint8_t)(px[i] >> 8);
            rgb[i * 3 + 2] = (uint8_t)px[i];
        }
        if (write_png(out / "frame.png", rgb.data(), (uint32_t)got_w, (uint32_t)got_h, 3))
            std::printf("frame %dx%d frame.png\n", got_w, got_h);
        else
            rc = 1;
    }
    if (dump) {
        gpu_hd_textures_set_dump_enabled(0);  // writes what is pending
        for (const std::string& f : files_below(dumps))
            if (!std::binary_search(before.begin(), before.end(), f)) std::printf("dump %s\n", f.c_str());
    }
    print_diag();
    // The images the session gives the recording's draws.
    std::vector<uint64_t> keys;
    size_t n = 0;
    for (const SeenDraw& d : s_seen) {
        GpuHdTextureImage img;
        if (!gpu_hd_textures_acquire_draw(d.texpage, d.clut_x, d.clut_y, &d.limits, d.window, d.semi, &img)) continue;
        if (std::find(keys.begin(), keys.end(), img.key) == keys.end()) {
            keys.push_back(img.key);
            int cw = 0, ch = 0;
            const bool held = gl_renderer_hd_texture_cached(img.key, img.generation, &cw, &ch) == 1;
            const std::string name = "image_" + std::to_string(n++) + ".png";
            if (write_png(out / name, img.pixels, img.width, img.height, 4))
                std::printf("image kind %d key %016llX %ux%u texels %d,%d %dx%d%s %s\n", img.kind,
                            (unsigned long long)img.key, img.width, img.height, img.x, img.y, img.w, img.h,
                            held ? " drawn" : "", name.c_str());
            else
                rc = 1;
        }
        gpu_hd_textures_release_image(&img);
    }
    std::printf("images %zu\n", n);
    if (none_decodes(images)) rc = 1;
    gr_set_backend_table_for_tests(nullptr, RENDERER_BACKEND_SOFTWARE);
    gpu_hd_textures_shutdown();
    gl_renderer_shutdown();
    SDL_DestroyWindow(window);
    SDL_Quit();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, replay, session_dir, out = ".";
    bool dump = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--replay") {
            if (++i >= argc) return usage();
            replay = argv[i];
        } else if (a == "--session") {
            if (++i >= argc) return usage();
            session_dir = argv[i];
        } else if (a == "--out") {
            if (++i >= argc) return usage();
            out = argv[i];
        } else if (a == "--dump") {
            dump = true;
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (root.empty()) {
            root = a;
        } else {
            return usage();
        }
    }
    if (dump && replay.empty()) return usage();
    if (!session_dir.empty()) {
        if (replay.empty() || !root.empty()) return usage();
        return probe_session(session_dir, replay, dump, fs::u8path(out));
    }
    char err[512];
    HdTexturePack* pack = nullptr;
    if (!hd_texture_pack_create(root.c_str(), &pack, err, sizeof err)) {
        // A folder that is no upload-hash pack is read as a name-keyed one.
        std::string where = root;
        if (where.empty() && std::getenv("KORVANTEL_HD_TEXTURE_ROOT")) where = std::getenv("KORVANTEL_HD_TEXTURE_ROOT");
        std::error_code ec;
        if (!where.empty() && fs::is_directory(fs::u8path(where), ec)) return probe_name_keyed(where, replay, dump);
        std::fprintf(stderr, "texpack_probe: %s\n", err);
        return 1;
    }
    if (dump) {
        hd_texture_pack_destroy(pack);
        std::fprintf(stderr, "texpack_probe: --dump needs a name-keyed pack\n");
        return 1;
    }
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    const bool layout_a = std::string(info.root) == info.replacement_dir;
    std::printf("layout %s\nroot %s\nreplacement_dir %s\n", layout_a ? "A" : "B", info.root, info.replacement_dir);
    const ImageCheck images = check_hd_images(pack, info);
    std::printf("pngs %llu\nreplacements %llu\nambiguous %llu\nhashes_ini %llu\nidentity %08X\n",
                (unsigned long long)info.png_count, (unsigned long long)(info.replacements - images.bad),
                (unsigned long long)info.ambiguous, (unsigned long long)info.hashes_ini_entries,
                hd_texture_pack_identity(pack));
    s_pack = pack;
    print_labels(info);

    int rc = none_decodes(images) ? 1 : 0;
    if (!replay.empty()) {
        if (replay_recording(info.root, replay))
            std::printf("uploads %llu\ndraws %llu\nmatched %llu\n", (unsigned long long)s_uploads,
                        (unsigned long long)s_draws, (unsigned long long)s_matched);
        else
            rc = 1;
    }
    s_pack = nullptr;
    hd_texture_pack_destroy(pack);
    return rc;
}
