// texpack_probe: opens a texture pack and prints what it holds: an
// upload-hash pack's layout, counts, identity and labels, or a name-keyed
// pack's root, counts, settings and notes.
//
//   texpack_probe [--replay RECORDING [--dump]] [ROOT]
//
// ROOT defaults to KORVANTEL_HD_TEXTURE_ROOT. A root that is no upload-hash
// pack is opened as a name-keyed pack (replacements/, dumps/, config.yaml).
// With --replay, the GPU port recording (psxrun --record-gpu, the corpus
// format gl_render_demo plays) runs through the GPU on the software
// rasteriser; every CPU-to-VRAM upload is tracked by the pack and every
// write cuts the uploads it covers. For an upload-hash pack each textured
// draw prints its query, its match, the origin inside the upload and the
// decoded size of the replacement; for a name-keyed pack each upload prints
// its content hash and each draw its query, and with --dump the draws are
// recorded for dumping and the files they write are listed at the end.
// Exit 0 on success, 1 with the reason on stderr.
//
// The texture-pack session is not built yet, so this tool takes the GPU's
// texture-replacement calls itself: it defines them here and the inert
// module is then not linked in.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "textures/duck_texture_pack.h"
#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_draw_query.h"
#include "textures/hd_texture_pack.h"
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

// Waits for the worker to settle a key: 1 ready, -1 failed or refused.
int settle(uint32_t a, uint32_t b) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int r;
    while ((r = hd_texture_pack_request_decode(s_pack, a, b)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return r;
}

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

// ---- the GPU's texture-replacement calls, answered by this tool

int gpu_hd_textures_active() { return s_pack || s_duck ? 1 : 0; }
int gpu_hd_textures_dump_enabled() { return s_pack || s_duck ? 1 : 0; }
void gpu_hd_textures_set_vram(uint16_t* vram) { s_vram = vram; }
void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    if (s_duck) {
        if (w > 0 && h > 0)
            duck_texture_pack_invalidate(s_duck, (uint16_t)(x & 1023), (uint16_t)(y & 511), (uint16_t)std::min(w, 1025),
                                         (uint16_t)std::min(h, 513));
        return;
    }
    hd_texture_pack_invalidate(s_pack, (uint32_t)x, (uint32_t)y, (uint32_t)w, (uint32_t)h);
}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_track_upload(int x, int y, int w, int h) {
    if (!s_vram || w < 1 || h < 1 || w > 1024 || h > 512) return;
    if (s_duck) {
        if (duck_texture_pack_track_upload(s_duck, (uint16_t)(x & 1023), (uint16_t)(y & 511), (uint16_t)w, (uint16_t)h,
                                           s_vram, HD_TEXTURE_VRAM_WORDS)) {
            ++s_uploads;
            std::printf("upload %d,%d %dx%d hash %016llX\n", x & 1023, y & 511, w, h,
                        (unsigned long long)duck_texture_hash_rect(s_vram, HD_TEXTURE_VRAM_WORDS, (uint16_t)(x & 1023),
                                                                   (uint16_t)(y & 511), (uint16_t)w, (uint16_t)h));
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
void gpu_hd_textures_begin_copy(int, int, int dx, int dy, int w, int h) { gpu_hd_textures_invalidate(dx, dy, w, h); }
void gpu_hd_textures_end_copy() {}
void gpu_hd_textures_observe_draw(uint16_t texpage, int clut_x, int clut_y, const UvLimits* limits,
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
            std::printf("seen\n");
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

static int usage() {
    std::fprintf(stderr, "usage: texpack_probe [--replay RECORDING [--dump]] [ROOT]\n");
    return 1;
}

namespace {

// Runs a GPU port recording through the GPU on the software rasteriser.
bool replay_recording(const std::string& path) {
    std::vector<gpu_record::Record> recs;
    std::string rerr;
    if (!gpu_record::load(path, &recs, &rerr)) {
        std::fprintf(stderr, "texpack_probe: %s\n", rerr.c_str());
        return false;
    }
    gr_set_backend(RENDERER_BACKEND_SOFTWARE);
    sw_renderer_set_scale(1);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gpu_set_vblank_callback(nullptr);
    for (const gpu_record::Record& r : recs) {
        if (r.tag == gpu_record::kGp0)
            gpu_write_gp0(r.value);
        else if (r.tag == gpu_record::kGp1)
            gpu_write_gp1(r.value);
    }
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
    std::printf("format name-keyed\nroot %s\nreplacements %llu\nambiguous %llu\nignored %llu\n", info.root,
                (unsigned long long)info.replacement_count, (unsigned long long)info.ambiguous_count,
                (unsigned long long)info.ignored_count);
    if (*info.diagnostic) std::printf("notes %s\n", info.diagnostic);
    std::printf("dump pages %d full %d c16 %d force alpha %d reduce palette %d thresholds %ux%u\n",
                c.dump_texture_pages, c.dump_full_texture_pages, c.dump_c16_textures,
                c.dump_texture_force_alpha_channel, c.reduce_palette_range, c.dump_texture_width_threshold,
                c.dump_texture_height_threshold);
    std::printf("write splits %u coalesce %ux%u\n", c.max_vram_write_splits, c.max_vram_write_coalesce_width,
                c.max_vram_write_coalesce_height);

    int rc = 0;
    if (!replay.empty()) {
        const fs::path dumps = fs::path(info.root) / "dumps";
        const std::vector<std::string> before = files_below(dumps);
        s_duck = pack;
        s_dump = dump;
        if (!replay_recording(replay)) rc = 1;
        s_duck = nullptr;
        if (rc == 0) {
            std::printf("uploads %llu\ndraws %llu\n", (unsigned long long)s_uploads, (unsigned long long)s_draws);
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

int main(int argc, char** argv) {
    std::string root, replay;
    bool dump = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--replay") {
            if (++i >= argc) return usage();
            replay = argv[i];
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
    std::printf("pngs %llu\nreplacements %llu\nambiguous %llu\nhashes_ini %llu\nidentity %08X\n",
                (unsigned long long)info.png_count, (unsigned long long)info.replacements,
                (unsigned long long)info.ambiguous, (unsigned long long)info.hashes_ini_entries,
                hd_texture_pack_identity(pack));
    s_pack = pack;
    print_labels(info);

    int rc = 0;
    if (!replay.empty()) {
        if (replay_recording(replay))
            std::printf("uploads %llu\ndraws %llu\nmatched %llu\n", (unsigned long long)s_uploads,
                        (unsigned long long)s_draws, (unsigned long long)s_matched);
        else
            rc = 1;
    }
    s_pack = nullptr;
    hd_texture_pack_destroy(pack);
    return rc;
}
