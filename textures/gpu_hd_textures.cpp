// The texture-pack session: one upload-hash pack (when the path holds one)
// and one name-keyed pack, the replacement and dump switches, the VRAM
// events forwarded to both packs, dump requests, and the draw lookup that
// answers a renderer with a decoded or composed replacement image.
#include "textures/gpu_hd_textures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "textures/duck_texture_pack.h"
#include "textures/hd_texture_draw_query.h"
#include "textures/hd_texture_pack.h"
#include "textures/texture_pack_files.h"

namespace fs = std::filesystem;

// A finished image built from several replacement parts painted over the draw's native texels.
// key_words records everything the picture depends on and parts_mask which of the draw's parts
// were decoded when it was built, so one key can have several entries with different masks. The
// session's list and any image handed out share ownership, so evicting an entry does not free
// pixels still in use.
struct Composition {
    std::vector<uint64_t> key_words;
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    uint64_t serial = 0;
    uint64_t last_use = 0;
    uint64_t parts_mask = 0;
};

// Keeps the pixels behind a GpuHdTextureImage alive until the renderer releases it. A lookup fills
// at most one of the three members; when the GL cache answers the draw, none is filled and the
// owner is an empty shell.
struct HdTextureImageOwner {
    HdTexturePixels hd_pixels{};
    DuckTexturePixels duck_pixels{};
    std::shared_ptr<Composition> composition;
};

namespace {

// The composition cache is bounded twice, by entries and by bytes of RGBA pixels; compose evicts
// the least recently used entries until both limits hold.
constexpr size_t MAX_COMPOSITIONS = 256;
constexpr uint64_t MAX_COMPOSITION_BYTES = 64ull << 20;
constexpr size_t MAX_RESTAGE_RECTS = 256;
// Equal to 1024 x 512, so the remembered rectangles together cover at most as many words as VRAM
// has.
constexpr uint64_t MAX_RESTAGE_TEXELS = 524288;
// Must not exceed 64, because compose keeps one bit per part in a uint64_t mask.
constexpr size_t MAX_PARTS = 64;

// Owns both packs through raw pointers, hence the deleted copies. configure builds a new session
// off to the side and returns early on errors, relying on this destructor to free whatever packs
// had been created by then.
struct HdTextureSession {
    std::string root;
    // Null for a folder that is not an upload-hash pack. When set, it alone answers draw lookups,
    // and duck_pack then still does the dumping and its own tracking.
    HdTexturePack* hd_pack = nullptr;
    DuckTexturePack* duck_pack = nullptr;
    bool replacements = false;
    bool dump = false;
    // Latched by dump_stopped. The dump switch stays on, but dump_query does nothing until
    // set_dump_enabled clears the latch or a new session replaces this one.
    bool dump_failed = false;
    // True between a begin_copy that the name-keyed pack accepted and its end_copy.
    bool copy_pending = false;
    std::vector<std::shared_ptr<Composition>> compositions;
    uint64_t composition_bytes = 0;
    // Logical time for the cache: it goes up by one on each composition hit or build and is
    // stamped into last_use, so the smallest stamp is the eviction victim.
    uint64_t use_clock = 0;
    std::string dump_error;
    std::deque<std::string> diagnostics;  // appending keeps earlier texts in place
    // Places whose uploads had replacements, oldest first, each packed as x, y, w, h in 16 bits
    // apiece from the low end. reset_tracking leaves this list alone on purpose of restage, which
    // rebuilds the tracking from it.
    std::vector<uint64_t> restage_rects;
    uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0, composition_hits = 0,
             composition_builds = 0, composition_pixels = 0, gl_uploads = 0, gl_evictions = 0;
    uint64_t undecodable_draws = 0;  // matched draws whose replacement image failed to decode

    HdTextureSession() = default;
    HdTextureSession(const HdTextureSession&) = delete;
    HdTextureSession& operator=(const HdTextureSession&) = delete;
    ~HdTextureSession() {
        hd_texture_pack_destroy(hd_pack);
        duck_texture_pack_destroy(duck_pack);
    }
};

// The session; the static destructor at exit destroys it as shut-down
// does, without touching the renderer or the generation.
std::unique_ptr<HdTextureSession> session;
// The 1024 x 512 words of VRAM, borrowed from the caller and never freed here. It lives outside
// the session, so a binding survives reconfiguring and shutting down.
uint16_t* native_vram = nullptr;
// Goes up whenever a session is installed or shut down and is never reset. Images are stamped with
// it and GL cache queries pass it, so an entry id from an earlier session is not mistaken for one
// of the current session.
uint64_t generation = 1;
// Kept outside the session so that serials go on rising across reloads and a new composition never
// repeats the key of an older one.
uint64_t composition_serial = 0;
bool dumps_suppressed = false;

void write_error(char* buf, size_t size, const char* msg) { texture_pack_write_error(buf, size, msg); }

// Forgets what both packs know about VRAM contents, along with every composition and GL texture
// made from it. The switches, counters and restage_rects stay. It is also the fallback when an
// event is too large or cannot be read, since no tracking is better than stale tracking.
void reset_tracking(HdTextureSession& s) {
    gl_renderer_clear_hd_texture_cache();
    s.compositions.clear();
    s.composition_bytes = 0;
    s.copy_pending = false;
    hd_texture_pack_reset_tracking(s.hd_pack);
    duck_texture_pack_reset_tracking(s.duck_pack);
}

// The w x h words at (x, y) of native VRAM, wrapping at its edges.
bool read_rect(int x, int y, int w, int h, std::vector<uint16_t>* out) {
    // The resize is the only step that can throw; the failure becomes a false return so that
    // callers can drop the tracking instead of letting bad_alloc escape into the renderer.
    try {
        out->resize((size_t)w * h);
    } catch (...) {
        return false;
    }
    // The masks wrap each coordinate separately. With x = 1000 and w = 64, columns 0 to 23 come
    // from words 1000 to 1023 and columns 24 to 63 from words 0 to 39 of the same row.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            (*out)[(size_t)r * w + c] = native_vram[(size_t)((y + r) & 511) * 1024 + ((x + c) & 1023)];
    return true;
}

// Adds a place to the restage list and trims the list from its oldest end. Width and height need
// no mask because callers pass at most 1024 and 512, which fit their 16 bits.
void remember_restage(HdTextureSession& s, int x, int y, int w, int h) {
    // For example x = 320, y = 0, w = 64, h = 256 packs to 0x0100004000000140. The residency blob
    // writes these four 16-bit fields in the same order.
    const uint64_t packed = (uint64_t)(x & 1023) | (uint64_t)(y & 511) << 16 | (uint64_t)w << 32 | (uint64_t)h << 48;
    // A place already listed keeps its old position, so seeing it again does not protect it from
    // being trimmed.
    if (std::find(s.restage_rects.begin(), s.restage_rects.end(), packed) != s.restage_rects.end()) return;
    s.restage_rects.push_back(packed);
    const auto area = [](uint64_t r) { return ((r >> 32) & 0xFFFF) * (r >> 48); };
    for (;;) {
        uint64_t total = 0;
        for (uint64_t r : s.restage_rects) total += area(r);
        // The size check comes first so that the newest place is kept whatever its area.
        if (s.restage_rects.size() <= 1 || (s.restage_rects.size() <= MAX_RESTAGE_RECTS && total <= MAX_RESTAGE_TEXELS))
            break;
        s.restage_rects.erase(s.restage_rects.begin());
    }
}

// Latches a dump failure; the terminal hears of it once, when dumping
// stops (switching dumping on again retries).
void dump_stopped(HdTextureSession& s, const char* msg) {
    if (!s.dump_failed)
        std::fprintf(stderr, "korvantel: texture dumping stopped: %s (switch dumping on again to retry)\n",
                     *msg ? msg : "texture dump allocation failed");
    s.dump_failed = true;
    s.dump_error = msg;
}

// Offers the draw to the name-keyed pack for dumping. It dereferences the session unchecked, so
// callers must have tested it. A negative result is a failure and latches dump_failed, which keeps
// later draws from repeating the same error.
void dump_query(const HdTextureDrawQuery& q, int semi) {
    HdTextureSession& s = *session;
    if (!s.dump || s.dump_failed || dumps_suppressed) return;
    char msg[256] = "";
    if (duck_texture_pack_dump_draw(s.duck_pack, &q, semi, msg, sizeof msg) < 0) dump_stopped(s, msg);
}

// Uses symlink_status, which does not follow links, so a link whose target is gone still counts as
// present. The error_code overload makes a missing entry an ordinary false instead of an
// exception.
bool path_has_entry(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// ------------------------------------------------------------- composition

uint32_t texels_per_word(uint8_t depth) { return depth == 0 ? 4 : depth == 1 ? 2 : 1; }

// Widens a 15-bit colour to RGBA, rounding each 5-bit channel to the nearest 8-bit value: 1 gives
// 8, 16 gives 132 and 31 gives 255. Only the word 0 is transparent; 0x8000 is black with alpha
// 128, and other words with bit 15 set also get 128.
void colour_of(uint16_t c, uint8_t* px) {
    px[0] = (uint8_t)(((c & 31) * 255 + 15) / 31);
    px[1] = (uint8_t)((((c >> 5) & 31) * 255 + 15) / 31);
    px[2] = (uint8_t)((((c >> 10) & 31) * 255 + 15) / 31);
    px[3] = c == 0 ? 0 : (c & 0x8000) ? 128 : 255;
}

// Both the key and the mask must match, so a picture built while some parts were still undecoded
// is not returned once more of them are ready. A hit also renews the entry's place in the eviction
// order.
std::shared_ptr<Composition> find_composition(HdTextureSession& s, const std::vector<uint64_t>& key, uint64_t mask) {
    for (const std::shared_ptr<Composition>& c : s.compositions)
        if (c->parts_mask == mask && c->key_words == key) {
            ++s.composition_hits;
            c->last_use = ++s.use_clock;
            return c;
        }
    return {};
}

// 0 transparent, 1 semi-transparent, 2 opaque.
int texel_class(const uint8_t* t, bool semi_key) {
    // Without a semi-transparent key there are only two classes, split at alpha 128. With one,
    // alpha up to 242 is semi-transparent, except that all-zero texels are transparent, and black
    // above 242 is transparent too.
    if (!semi_key) return t[3] >= 128 ? 2 : 0;
    if (!t[0] && !t[1] && !t[2] && !t[3]) return 0;
    if (t[3] <= 242) return 1;
    return (t[0] || t[1] || t[2]) ? 2 : 0;
}

// Paints one part over the composition, which spans the query's whole u and v range. Each output
// pixel centre is mapped to texture coordinates and from there into the part's image. Parts are
// painted in match order, so a later one overwrites an earlier one where they overlap.
void paint_part(Composition& c, const HdTextureDrawQuery& q, const DuckTextureMatch& m, const DuckTexturePixels& img,
                bool linear) {
    const double w = q.u_max - q.u_min + 1, h = q.v_max - q.v_min + 1;
    const double W = c.width, H = c.height;
    const auto clamp_to = [](double v, double hi) { return (int64_t)std::min(std::max(v, 0.0), hi); };
    // Turns the clip rectangle into output pixels, rounded outwards. With u running from 0 to 63,
    // W = 256, clip_x = 16 and clip_w = 16, x0 is 64 and x1 is 128. Clamping keeps a clip that
    // reaches beyond the query inside the pixel buffer.
    const int64_t x0 = clamp_to(std::floor((m.clip_x - q.u_min) * W / w), W);
    const int64_t x1 = clamp_to(std::ceil((m.clip_x + m.clip_w - q.u_min) * W / w), W);
    const int64_t y0 = clamp_to(std::floor((m.clip_y - q.v_min) * H / h), H);
    const int64_t y1 = clamp_to(std::ceil((m.clip_y + m.clip_h - q.v_min) * H / h), H);
    const bool semi_key = m.key.semi_transparent != 0;
    const int iw = (int)img.width, ih = (int)img.height;
    // Clamps to the image's edge, because the linear filter asks for neighbours one texel outside
    // it.
    const auto texel = [&](int x, int y) {
        x = std::min(std::max(x, 0), iw - 1);
        y = std::min(std::max(y, 0), ih - 1);
        return img.pixels + (size_t)y * img.stride + (size_t)x * 4;
    };
    for (int64_t Y = y0; Y < y1; ++Y) {
        const double tv = q.v_min + (Y + 0.5) * h / H;
        // Outward rounding can include a row whose centre lies outside the clip; this test, and
        // the one for columns below, leaves such pixels to the native texels or to another part.
        if (tv < m.clip_y || tv >= m.clip_y + m.clip_h) continue;
        const double sy = (tv - m.origin_y) * img.height / m.rect_h;
        for (int64_t X = x0; X < x1; ++X) {
            const double tu = q.u_min + (X + 0.5) * w / W;
            if (tu < m.clip_x || tu >= m.clip_x + m.clip_w) continue;
            // The origin and rect size describe the whole replaced rectangle, of which the clip
            // may be only a piece. With origin_x = 0, rect_w = 64 and an image 256 wide, tu =
            // 16.125 lands at 64.5, so texel 64 is the nearest.
            const double sx = (tu - m.origin_x) * img.width / m.rect_w;
            const uint8_t* near = texel((int)std::floor(sx), (int)std::floor(sy));
            // The nearest texel alone decides the class, and so the alpha, of the output;
            // filtering changes colour only. That keeps cut-out edges hard and gives opaque and
            // semi-transparent pixels the same alphas that colour_of writes.
            const int cls = texel_class(near, semi_key);
            uint8_t* out = &c.pixels[((size_t)Y * c.width + (size_t)X) * 4];
            // A transparent replacement texel erases the native texel beneath it; it does not let
            // it show through.
            if (cls == 0) {
                std::memset(out, 0, 4);
                continue;
            }
            out[3] = cls == 2 ? 255 : 128;
            if (!linear) {
                std::memcpy(out, near, 3);
                continue;
            }
            // Texel centres lie at half coordinates, so shifting by 0.5 makes bx, by the upper
            // left of the four texels around the sample and ax, ay the distances from its centre.
            const double fx = sx - 0.5, fy = sy - 0.5;
            const int bx = (int)std::floor(fx), by = (int)std::floor(fy);
            const double ax = fx - bx, ay = fy - by;
            double sum[3] = {0, 0, 0}, weight = 0;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    const uint8_t* t = texel(bx + i, by + j);
                    // Neighbours of another class are left out, so the colour of transparent
                    // texels does not bleed into visible edges. The sum is divided by the weight
                    // actually collected to make up for them.
                    if (texel_class(t, semi_key) != cls) continue;
                    const double wgt = (i ? ax : 1 - ax) * (j ? ay : 1 - ay);
                    for (int k = 0; k < 3; ++k) sum[k] += wgt * t[k];
                    weight += wgt;
                }
            for (int k = 0; k < 3; ++k)
                out[k] = weight > 0 ? (uint8_t)std::min(std::max(sum[k] / weight + 0.5, 0.0), 255.0) : near[k];
        }
    }
}

// A composed image of the draw from several parts (or one part that
// covers only some of it); false when nothing could be composed.
bool compose(HdTextureSession& s, const HdTextureDrawQuery& q, const DuckTextureMatch* parts, size_t count,
             HdTextureImageOwner* owner, GpuHdTextureImage* image) {
    const uint32_t t = texels_per_word(q.depth);
    const bool linear = duck_texture_pack_linear_filter(s.duck_pack) != 0;
    std::vector<uint64_t> key;
    // Five words describe the draw and ten describe each part, matching the pushes below.
    key.reserve(5 + 10 * count);
    key.push_back(q.texpage_x + ((uint64_t)q.texpage_y << 16) + ((uint64_t)q.depth << 32));
    key.push_back(q.u_min + ((uint64_t)q.v_min << 8) + ((uint64_t)q.u_max << 16) + ((uint64_t)q.v_max << 24));
    // Hashing the words under the draw, and the palette further down, makes the key follow VRAM
    // contents: when either changes, an older composition no longer matches and a new one is
    // built. At 4 bits per texel, u from 5 to 20 covers words 1 to 5, so the hash is five words
    // wide.
    key.push_back(duck_texture_hash_rect(q.vram, q.vram_words, (uint16_t)(q.texpage_x + q.u_min / t),
                                         (uint16_t)(q.texpage_y + q.v_min), (uint16_t)(q.u_max / t - q.u_min / t + 1),
                                         (uint16_t)(q.v_max - q.v_min + 1)));
    uint16_t palette[256];
    const uint32_t entries = q.depth == 0 ? 16 : q.depth == 1 ? 256 : 0;
    // The palette wraps within its row at word 1024. Direct-colour draws have no entries and hash
    // an empty palette.
    for (uint32_t i = 0; i < entries; ++i) palette[i] = q.vram[(size_t)(q.clut_y % 512) * 1024 + (q.clut_x + i) % 1024];
    key.push_back(duck_texture_hash_words_le(palette, entries));
    key.push_back(linear ? 1 : 0);
    for (size_t i = 0; i < count; ++i) {
        const DuckTextureMatch& m = parts[i];
        for (uint64_t v : {(uint64_t)m.entry_id, (uint64_t)(int64_t)m.origin_x, (uint64_t)(int64_t)m.origin_y,
                           (uint64_t)m.rect_w, (uint64_t)m.rect_h, (uint64_t)(int64_t)m.clip_x,
                           (uint64_t)(int64_t)m.clip_y, (uint64_t)m.clip_w, (uint64_t)m.clip_h,
                           (uint64_t)m.key.semi_transparent})
            key.push_back(v);
    }
    // The shift is avoided at 64 parts because shifting a 64-bit value by 64 is undefined.
    const uint64_t all = count >= 64 ? ~0ull : (1ull << count) - 1;
    // Looks for the complete picture first; a hit here skips both the decode requests and the
    // painting.
    std::shared_ptr<Composition> c = find_composition(s, key, all);
    if (!c) {
        DuckTexturePixels ready[MAX_PARTS] = {};
        // Releases the decoded images on every way out, early returns and exceptions included.
        // Slots that were not acquired are still zeroed from the initialiser above.
        struct Release {
            DuckTexturePixels* px;
            ~Release() {
                for (size_t i = 0; i < MAX_PARTS; ++i) duck_texture_pixels_release(&px[i]);
            }
        } release{ready};
        uint64_t mask = 0, failed = 0;
        double sx = 1.0, sy = 1.0;
        for (size_t i = 0; i < count; ++i) {
            // The request comes before the acquire, so an image that is not ready has been asked
            // for and can be there on a later draw. A negative answer marks a decode that failed,
            // as opposed to one still pending.
            const int asked = duck_texture_pack_request_decode(s.duck_pack, parts[i].entry_id);
            if (duck_texture_pack_acquire_decoded(s.duck_pack, parts[i].entry_id, &ready[i]) != 1) {
                failed += asked < 0;
                continue;
            }
            mask |= 1ull << i;
            // The composition takes the largest scale among the decoded parts, separately for each
            // axis, and never less than native size: a part 256 wide that replaces 64 texels gives
            // sx = 4.
            sx = std::max(sx, (double)ready[i].width / parts[i].rect_w);
            sy = std::max(sy, (double)ready[i].height / parts[i].rect_h);
        }
        if (!mask) {
            // Counted only when every part failed. If some are merely pending, the draw goes
            // native for now and may succeed later.
            if (failed == count) ++s.undecodable_draws;
            return false;
        }
        // The native fill below indexes VRAM without wrapping, so a query that crosses the right
        // or bottom edge of VRAM is turned down here.
        if (q.texpage_x + q.u_max / t > 1023 || q.texpage_y + q.v_max > 511) return false;
        // Some parts may still be missing, so a second search uses the mask of those ready now. As
        // more become ready the mask changes and a fuller picture is built beside the old one,
        // which then ages out.
        c = find_composition(s, key, mask);
        if (!c) {
            const uint32_t w = q.u_max - q.u_min + 1, h = q.v_max - q.v_min + 1;
            const double Wd = std::ceil(sx * w), Hd = std::ceil(sy * h);
            // The sizes are tested as doubles before they are narrowed to 32 bits. Both limits
            // matter: 8192 x 8192 passes the first but needs 256 MiB, while 4096 x 4096 needs
            // exactly 64 MiB and is accepted.
            if (Wd > 8192 || Hd > 8192 || Wd * Hd * 4 > (double)MAX_COMPOSITION_BYTES) return false;
            const uint32_t W = (uint32_t)Wd, H = (uint32_t)Hd;
            const uint64_t bytes = (uint64_t)W * H * 4;
            // Makes room before the new image is allocated. The loop ends because the image alone
            // fits the byte limit and an empty list has a byte count of zero.
            while (!s.compositions.empty() &&
                   (s.compositions.size() >= MAX_COMPOSITIONS || s.composition_bytes + bytes > MAX_COMPOSITION_BYTES)) {
                auto oldest = s.compositions.begin();
                for (auto it = s.compositions.begin(); it != s.compositions.end(); ++it)
                    if ((*it)->last_use < (*oldest)->last_use) oldest = it;
                s.composition_bytes -= (uint64_t)(*oldest)->width * (*oldest)->height * 4;
                s.compositions.erase(oldest);
            }
            auto made = std::make_shared<Composition>();
            made->key_words = std::move(key);
            made->pixels.resize(bytes);
            made->width = W;
            made->height = H;
            ++s.composition_builds;
            s.composition_pixels += (uint64_t)W * H;
            // Fills the picture with native texels enlarged by nearest sampling, so that areas no
            // ready part covers look as they would without a pack.
            for (uint32_t Y = 0; Y < H; ++Y) {
                // Samples at the row's centre in integers. With h = 64 and H = 256, row 5 gives 11
                // * 64 / 512 = 1, so rows 4 to 7 all show texel row 1.
                const uint32_t v = q.v_min + (uint32_t)(((2ull * Y + 1) * h) / (2ull * H));
                for (uint32_t X = 0; X < W; ++X) {
                    const uint32_t u = q.u_min + (uint32_t)(((2ull * X + 1) * w) / (2ull * W));
                    const uint16_t word = q.vram[(size_t)(q.texpage_y + v) * 1024 + q.texpage_x + u / t];
                    // Picks the index out of the word, lowest bits first. For u = 5, a 4-bit
                    // texture uses bits 4 to 7 of word 1 and an 8-bit one uses the high byte of
                    // word 2.
                    const uint16_t colour = q.depth == 0   ? palette[(word >> (4 * (u % 4))) & 15]
                                            : q.depth == 1 ? palette[(word >> (8 * (u % 2))) & 255]
                                                           : word;
                    colour_of(colour, &made->pixels[((size_t)Y * W + X) * 4]);
                }
            }
            for (size_t i = 0; i < count; ++i)
                if (mask >> i & 1) paint_part(*made, q, parts[i], ready[i], linear);
            // The shift binds tighter than the or, so the first serial is 0x8000000000000001. The
            // serial becomes the image key, and every composition key has its top bit set.
            made->serial = ++composition_serial | 1ull << 63;
            made->last_use = ++s.use_clock;
            made->parts_mask = mask;
            s.compositions.push_back(made);
            // Added only after push_back has succeeded, so an exception there leaves the byte
            // count in step with the list.
            s.composition_bytes += bytes;
            c = std::move(made);
        }
    }
    // The owner takes its own reference, since a later draw may evict this entry before the
    // renderer is done with the pixels.
    owner->composition = c;
    image->pixels = c->pixels.data();
    image->width = c->width;
    image->height = c->height;
    image->stride = (int32_t)(c->width * 4);
    image->x = q.u_min;
    image->y = q.v_min;
    image->w = q.u_max - q.u_min + 1;
    image->h = q.v_max - q.v_min + 1;
    image->key = c->serial;
    image->kind = 4;
    return true;
}

// Answers a draw from the upload-hash pack, whose images replace a whole upload. A match whose
// image is still being decoded returns false and the draw stays native; it counts as undecodable
// only when the request reported a failure.
bool lookup_hd(HdTextureSession& s, const HdTextureDrawQuery& q, HdTextureImageOwner* owner, GpuHdTextureImage* image) {
    HdTextureMatch m{};
    if (hd_texture_pack_match(s.hd_pack, &q, &m) != 1) return false;
    ++s.matched_draws;
    const int asked = hd_texture_pack_request_decode(s.hd_pack, m.upload_hash, m.clut_hash);
    if (hd_texture_pack_acquire_decoded(s.hd_pack, m.upload_hash, m.clut_hash, &owner->hd_pixels) != 1) {
        s.undecodable_draws += asked < 0;
        return false;
    }
    const int32_t t = (int32_t)texels_per_word(q.depth);
    image->pixels = owner->hd_pixels.pixels;
    image->width = owner->hd_pixels.width;
    image->height = owner->hd_pixels.height;
    image->stride = (int32_t)(owner->hd_pixels.width * 4);
    image->kind = 1;
    image->w = m.upload_width * t;
    image->h = m.upload_height;
    // The match gives its origin in VRAM words, so u_min is first rounded down to its word and the
    // origin is then scaled to texels. At 4 bits per texel, u_min = 37 and origin_x = 3 give 36 -
    // 12 = 24. The result can be negative when the upload starts left of the texture page.
    image->x = q.u_min - (q.u_min % t) - t * m.origin_x;
    image->y = q.v_min - m.origin_y;
    image->key = (uint64_t)m.upload_hash << 32 | m.clut_hash;
    return true;
}

// Answers a draw from the name-keyed pack. One part that covers the whole query is passed through
// as it is, at its own size; several parts, or one that leaves a gap, go to compose.
bool lookup_duck(HdTextureSession& s, const HdTextureDrawQuery& q, int semi, bool has_cache,
                 HdTextureImageOwner* owner, GpuHdTextureImage* image) {
    DuckTextureMatch parts[MAX_PARTS];
    uint64_t count = 0;
    if (duck_texture_pack_match_parts(s.duck_pack, &q, semi, parts, MAX_PARTS, &count) != 1 || count == 0)
        return false;
    ++s.matched_draws;
    const DuckTextureMatch& m = parts[0];
    // u_max and v_max are inclusive while clip_x + clip_w is one past the end, hence the strict
    // comparisons.
    const bool covers = m.clip_x <= q.u_min && m.clip_y <= q.v_min && m.clip_x + m.clip_w > q.u_max &&
                        m.clip_y + m.clip_h > q.v_max;
    if (count > 1 || !covers) return compose(s, q, parts, (size_t)count, owner, image);
    int cw = 0, ch = 0;
    // When the renderer already holds the texture, the decode is skipped and image->pixels stays
    // null; the caller must then draw from its cached copy under image->key. Callers without that
    // cache pass has_cache as false and get pixels.
    if (has_cache && gl_renderer_hd_texture_cached(m.entry_id, generation, &cw, &ch)) {
        image->width = (uint32_t)cw;
        image->height = (uint32_t)ch;
        image->stride = cw * 4;
    } else {
        const int asked = duck_texture_pack_request_decode(s.duck_pack, m.entry_id);
        if (duck_texture_pack_acquire_decoded(s.duck_pack, m.entry_id, &owner->duck_pixels) != 1) {
            s.undecodable_draws += asked < 0;
            return false;
        }
        image->pixels = owner->duck_pixels.pixels;
        image->width = owner->duck_pixels.width;
        image->height = owner->duck_pixels.height;
        image->stride = owner->duck_pixels.stride;
    }
    image->x = m.origin_x;
    image->y = m.origin_y;
    image->w = m.rect_w;
    image->h = m.rect_h;
    image->key = m.entry_id;
    image->kind = m.key.semi_transparent ? 3 : 2;
    return true;
}

void release_owner(HdTextureImageOwner* owner) {
    if (!owner) return;
    hd_texture_pixels_release(&owner->hd_pixels);
    duck_texture_pixels_release(&owner->duck_pixels);
    delete owner;
}

// The common path of both acquire functions. The image is cleared first, so after any later return
// of 0 it holds no owner and can still be passed to release_image. On 1 the caller holds an owner
// and must release it.
int acquire_draw(uint16_t texpage, int clut_x, int clut_y, const UvLimits* limits, uint32_t texture_window, int semi,
                 GpuHdTextureImage* image, bool has_cache) {
    if (!image) return 0;
    *image = GpuHdTextureImage{};
    if (!session) return 0;
    HdTextureSession& s = *session;
    ++s.draw_queries;
    HdTextureDrawQuery q;
    if (!hd_texture_draw_query_build(native_vram, texpage, (uint16_t)clut_x, (uint16_t)clut_y, limits,
                                     texture_window, &q))
        return 0;
    // Dumping comes before the replacements test, so it works when replacements are off, and also
    // for draws that are about to be replaced.
    dump_query(q, semi);
    if (!s.replacements) return 0;
    HdTextureImageOwner* owner = new (std::nothrow) HdTextureImageOwner;
    if (!owner) return 0;
    bool ok = false;
    try {
        // Composing allocates and may throw; the catch turns that into a native draw, and the
        // owner is released below in both cases.
        ok = s.hd_pack ? lookup_hd(s, q, owner, image) : lookup_duck(s, q, semi, has_cache, owner, image);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        release_owner(owner);
        *image = GpuHdTextureImage{};
        return 0;
    }
    image->generation = generation;
    image->owner = owner;
    ++s.ready_draws;
    return 1;
}

}  // namespace

// ================================================================= session

int gpu_hd_textures_configure(const char* path, int replacements, int dump, char* error, size_t error_size) {
    // Every failure below happens before the new session is installed, so the old session and its
    // switches remain. Its GL textures may already have been cleared and its dumps flushed by
    // then.
    const bool usable = error && error_size;
    if (usable) error[0] = 0;
    if (!path || !*path) {
        // An empty path is accepted only as a way to switch everything off.
        if (!replacements && !dump) {
            gpu_hd_textures_shutdown();
            return 1;
        }
        write_error(error, error_size, "Select an external texture-pack directory.");
        return 0;
    }
    std::unique_ptr<HdTextureSession> next;
    try {
        next = std::make_unique<HdTextureSession>();
        next->root = path;
        next->replacements = replacements != 0;
        next->dump = dump != 0;
        const fs::path p = texture_pack_path_of(next->root);
        const std::string last = texture_pack_utf8_of(p.filename());
        // Hashes.ini in the folder or its parent, or a folder name with the 21-character suffix,
        // marks an upload-hash pack; then a failure to open it is reported. Otherwise the open is
        // only an attempt, its message goes to a scratch buffer, and failing means the folder is
        // treated as name-keyed.
        const bool upload_hash = path_has_entry(p / "Hashes.ini") || path_has_entry(p.parent_path() / "Hashes.ini") ||
                                 (last.size() >= 21 && last.compare(last.size() - 21, 21, "-texture-replacements") == 0);
        if (upload_hash) {
            if (!hd_texture_pack_create(path, &next->hd_pack, error, error_size)) return 0;
        } else {
            char scratch[256];
            if (!hd_texture_pack_create(path, &next->hd_pack, scratch, sizeof scratch)) next->hd_pack = nullptr;
        }
        if (!next->hd_pack) {
            // The path may be the pack folder or its replacements subfolder. For
            // "pack/replacements" the two folders are ensured in "pack".
            const fs::path pack_dir = last == "replacements" ? p.parent_path() : p;
            fs::create_directories(pack_dir / "replacements");
            fs::create_directories(pack_dir / "dumps");
        }
        if (!duck_texture_pack_create(path, &next->duck_pack, error, error_size)) return 0;
        // What runs that died while dumping left in the folder goes before
        // this one dumps there.
        if (next->dump) duck_texture_pack_sweep_dump_temporaries(next->duck_pack);

        if (session) {
            HdTextureSession& old = *session;
            gl_renderer_clear_hd_texture_cache();
            char msg[256] = "";
            // Flushes the old session's dumps while its pack still exists. If that fails, the
            // switch is called off and the old session keeps the message for the diagnostics.
            if (duck_texture_pack_flush_dumps(old.duck_pack, msg, sizeof msg) < 0) {
                old.dump_error = msg;
                write_error(error, error_size, msg);
                return 0;
            }
            // Tracking carries over only between sessions on the same root, so textures uploaded
            // before a reload go on matching. The roots are compared as text: the same folder
            // spelled with a trailing slash starts with empty tracking.
            if ((old.replacements || old.dump) && old.root == next->root) {
                if (!duck_texture_pack_copy_tracking(next->duck_pack, old.duck_pack)) {
                    write_error(error, error_size, "Could not preserve texture-upload tracking during reload.");
                    return 0;
                }
                if (old.hd_pack && next->hd_pack) {
                    void* state = nullptr;
                    size_t size = 0;
                    if (!hd_texture_pack_tracking_state_save(old.hd_pack, &state, &size)) {
                        write_error(error, error_size, "Could not save Beetle texture-upload tracking during reload.");
                        return 0;
                    }
                    const int loaded = hd_texture_pack_tracking_state_load(next->hd_pack, state, size);
                    // The saved state belongs to this function, so it is freed before the result
                    // of the load is examined.
                    std::free(state);
                    if (!loaded) {
                        write_error(error, error_size, "Could not restore Beetle texture-upload tracking during reload.");
                        return 0;
                    }
                    next->restage_rects = old.restage_rects;
                }
            }
        }
    } catch (const std::exception& e) {
        write_error(error, error_size, e.what());
        return 0;
    }

    gl_renderer_set_hd_texture_mode(next->replacements ? 1 : (next->dump ? 1 : 0));
    gl_renderer_clear_hd_texture_cache();
    // Destroys the old session and its packs. Everything that can report a failure has already
    // happened, and the generation moves on at once so that cached entries of the old session no
    // longer match.
    session = std::move(next);
    ++generation;
    DuckTexturePackInfo duck;
    duck_texture_pack_get_info(session->duck_pack, &duck);
    if (session->hd_pack) {
        HdTexturePackInfo hd;
        hd_texture_pack_get_info(session->hd_pack, &hd);
        std::printf("korvantel: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n",
                    session->root.c_str(), (size_t)hd.replacements, (size_t)hd.ambiguous, (size_t)duck.ignored_count);
    } else {
        std::printf("korvantel: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n",
                    session->root.c_str(), (size_t)duck.replacement_count, (size_t)duck.ambiguous_count,
                    (size_t)duck.ignored_count);
    }
    std::fflush(stdout);
    if (duck.diagnostic && *duck.diagnostic) std::fprintf(stderr, "korvantel: texture pack: %s\n", duck.diagnostic);
    return 1;
}

int gpu_hd_textures_reload(char* error, size_t error_size) {
    if (!session) {
        write_error(error, error_size, "No texture-pack session is active.");
        return 0;
    }
    // Copied because configure replaces the session, and with it the string the path would point
    // into.
    const std::string root = session->root;
    return gpu_hd_textures_configure(root.c_str(), session->replacements, session->dump, error, error_size);
}

// The renderer lets go of its textures before the packs are destroyed. It may be called without a
// session, and the generation goes up even then.
void gpu_hd_textures_shutdown() {
    gl_renderer_set_hd_texture_mode(0);
    gl_renderer_clear_hd_texture_cache();
    session.reset();
    ++generation;
}

int gpu_hd_textures_active() { return session && (session->replacements || session->dump) ? 1 : 0; }
int gpu_hd_textures_replacements_enabled() { return session && session->replacements ? 1 : 0; }
int gpu_hd_textures_dump_enabled() { return session && session->dump ? 1 : 0; }
uint64_t gpu_hd_textures_generation() { return generation; }

void gpu_hd_textures_set_dump_enabled(int on) {
    const bool want = on != 0;
    if (!session) return;
    // Switching on while a failure keeps dumping stopped tries again: the
    // latched failure is forgotten and the next draws dump anew.
    const bool retry = want && session->dump && session->dump_failed;
    if (session->dump == want && !retry) return;
    // Brings the render thread level before the switch and the packs' dump state change beneath
    // it. Calls that change nothing return above and avoid the wait.
    gl_renderer_render_thread_sync("hd_set_dump");
    HdTextureSession& s = *session;
    int mode;
    if (retry) {
        duck_texture_pack_clear_dump_error(s.duck_pack);
        s.dump_error.clear();
        std::fprintf(stderr, "korvantel: texture dumping resumed\n");
        mode = 1;
    } else if (want) {
        // With both switches off until now, tracking is started afresh. When replacements are on
        // it is in use and must be kept.
        if (!s.replacements) reset_tracking(s);
        duck_texture_pack_sweep_dump_temporaries(s.duck_pack);
        mode = 1;
    } else {
        char msg[256] = "";
        if (duck_texture_pack_flush_dumps(s.duck_pack, msg, sizeof msg) < 0) {
            // The function returns with the dump switch still on and the failure latched, so
            // another call to switch off tries the flush again, while switching on resumes
            // dumping.
            dump_stopped(s, msg);
            return;
        }
        // The renderer's texture mode must stay on while replacements still need it.
        mode = s.replacements ? 1 : 0;
    }
    gl_renderer_set_hd_texture_mode(mode);
    s.dump = want;
    s.dump_failed = false;
}

void gpu_hd_textures_suppress_dumps(int on) { dumps_suppressed = on != 0; }

// ==================================================================== VRAM

void gpu_hd_textures_bind_vram(uint16_t* vram) { native_vram = vram; }

// Unlike bind_vram, this also drops all tracking, since what the packs know describes the contents
// of the former buffer.
void gpu_hd_textures_set_vram(uint16_t* vram) {
    native_vram = vram;
    if (session) reset_tracking(*session);
}

void gpu_hd_textures_reset_tracking() {
    if (session) reset_tracking(*session);
}

// Call this after the words have reached VRAM, because they are read back from there. Both packs
// see the upload, whichever of them answers draws, and places that have a replacement are
// remembered for restage.
void gpu_hd_textures_track_upload(int x, int y, int w, int h) {
    if (!session || !native_vram || w < 1 || w > 1024 || h < 1 || h > 512) return;
    HdTextureSession& s = *session;
    // An upload that covers the whole of VRAM is taken as a fresh start and is not hashed as a
    // texture.
    if (w == 1024 && h == 512) {
        reset_tracking(s);
        return;
    }
    std::vector<uint16_t> words;
    if (!read_rect(x, y, w, h, &words)) {
        reset_tracking(s);
        return;
    }
    uint32_t crc = 0;
    hd_texture_pack_track_upload(s.hd_pack, x & 1023, y & 511, (uint32_t)w, (uint32_t)h, words.data(), words.size(),
                                 &crc);
    uint16_t joined[4];
    if (duck_texture_pack_track_upload(s.duck_pack, (uint16_t)(x & 1023), (uint16_t)(y & 511), (uint16_t)w,
                                       (uint16_t)h, native_vram, HD_TEXTURE_VRAM_WORDS) &&
        duck_texture_pack_newest_upload_replaced(s.duck_pack, joined))
        remember_restage(s, joined[0], joined[1], joined[2], joined[3]);
    if (s.hd_pack && hd_texture_pack_has_texture(s.hd_pack, crc)) remember_restage(s, x, y, w, h);
}

// Drops tracking for words about to be overwritten. Coordinates wrap, an empty rectangle is
// ignored, and one larger than VRAM resets everything.
void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    if (!session || w <= 0 || h <= 0) return;
    HdTextureSession& s = *session;
    if (w > 1024 || h > 512) {
        reset_tracking(s);
        return;
    }
    hd_texture_pack_invalidate(s.hd_pack, (uint32_t)(x & 1023), (uint32_t)(y & 511), (uint32_t)w, (uint32_t)h);
    duck_texture_pack_invalidate(s.duck_pack, (uint16_t)(x & 1023), (uint16_t)(y & 511), (uint16_t)w, (uint16_t)h);
}

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

// Call this before the words move and end_copy afterwards. The name-keyed pack reads VRAM at both
// points and can carry tracking along with the copy; the upload-hash pack just forgets the
// destination.
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (!session || !native_vram) return;
    HdTextureSession& s = *session;
    // Drops a copy that was begun but never ended, so that its end cannot be applied to this one.
    s.copy_pending = false;
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        reset_tracking(s);
        return;
    }
    hd_texture_pack_invalidate(s.hd_pack, (uint32_t)(dx & 1023), (uint32_t)(dy & 511), (uint32_t)w, (uint32_t)h);
    const int r = duck_texture_pack_begin_copy(s.duck_pack, (uint16_t)(sx & 1023), (uint16_t)(sy & 511),
                                               (uint16_t)(dx & 1023), (uint16_t)(dy & 511), (uint16_t)w, (uint16_t)h,
                                               native_vram, HD_TEXTURE_VRAM_WORDS);
    s.copy_pending = r > 0;
    // With no copy in progress the name-keyed pack has nothing to finish later, so its destination
    // is invalidated like any other overwrite.
    if (r <= 0)
        duck_texture_pack_invalidate(s.duck_pack, (uint16_t)(dx & 1023), (uint16_t)(dy & 511), (uint16_t)w,
                                     (uint16_t)h);
}

void gpu_hd_textures_end_copy() {
    if (!session || !session->copy_pending) return;
    session->copy_pending = false;
    duck_texture_pack_end_copy(session->duck_pack, native_vram, HD_TEXTURE_VRAM_WORDS);
}

// Rebuilds tracking after VRAM has been replaced as a whole, for instance by restored contents.
// The remembered places outlive the reset and are offered to the packs again.
void gpu_hd_textures_restage() {
    if (!session) return;
    HdTextureSession& s = *session;
    reset_tracking(s);
    if ((!s.hd_pack && !s.duck_pack) || !native_vram) return;
    // Both formats: the uploads that had replacements, tracked again where
    // the restored VRAM still holds the same words.
    const std::vector<uint64_t> rects = s.restage_rects;
    std::vector<uint16_t> words;
    for (uint64_t r : rects) {
        const int x = (int)(r & 0xFFFF), y = (int)((r >> 16) & 0xFFFF), w = (int)((r >> 32) & 0xFFFF),
                  h = (int)(r >> 48);
        if (s.duck_pack)
            duck_texture_pack_retrack(s.duck_pack, (uint16_t)x, (uint16_t)y, (uint16_t)w, (uint16_t)h, native_vram,
                                      HD_TEXTURE_VRAM_WORDS);
        if (!s.hd_pack) continue;
        if (!read_rect(x, y, w, h, &words)) return;
        // The hash is taken from the words now in VRAM, so a place that has since been overwritten
        // matches no texture and is passed over.
        if (hd_texture_pack_has_texture(s.hd_pack, hd_texture_crc32_words_le(words.data(), words.size())))
            hd_texture_pack_track_upload(s.hd_pack, x, y, (uint32_t)w, (uint32_t)h, words.data(), words.size(),
                                         nullptr);
    }
}

// =================================================================== draws

void gpu_hd_textures_observe_draw(uint16_t texpage, int clut_x, int clut_y, const UvLimits* limits,
                                  uint32_t texture_window, int semi) {
    // For draws that are only to be dumped: no image is looked up, and the query is not even built
    // unless dumping is on and has not failed.
    if (!session || !session->dump || session->dump_failed || !native_vram) return;
    HdTextureDrawQuery q;
    if (!hd_texture_draw_query_build(native_vram, texpage, (uint16_t)clut_x, (uint16_t)clut_y, limits,
                                     texture_window, &q))
        return;
    ++session->draw_queries;
    dump_query(q, semi);
}

int gpu_hd_textures_acquire_gl_draw(uint16_t texpage, int clut_x, int clut_y, const UvLimits* limits,
                                    uint32_t texture_window, int semi, GpuHdTextureImage* image) {
    return acquire_draw(texpage, clut_x, clut_y, limits, texture_window, semi, image, true);
}

int gpu_hd_textures_acquire_draw(uint16_t texpage, int clut_x, int clut_y, const UvLimits* limits,
                                 uint32_t texture_window, int semi, GpuHdTextureImage* image) {
    return acquire_draw(texpage, clut_x, clut_y, limits, texture_window, semi, image, false);
}

void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
    if (!image) return;
    // Frees the owner and then clears the image, so releasing the same image twice does no harm.
    // It needs no session, so it also works after a shutdown.
    release_owner(image->owner);
    *image = GpuHdTextureImage{};
}

void gpu_hd_textures_note_applied() {
    if (session) ++session->applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
    if (!session) return;
    if (evicted)
        ++session->gl_evictions;
    else
        ++session->gl_uploads;
}

// The order of the nine values is part of the interface, since callers can tell them apart only by
// index. Without a session they are all zero.
void gpu_hd_textures_counters(uint64_t out[9]) {
    std::fill(out, out + 9, 0);
    if (!session) return;
    const HdTextureSession& s = *session;
    const uint64_t v[9] = {s.draw_queries,       s.matched_draws,      s.ready_draws,
                           s.applied_draws,      s.composition_hits,   s.composition_builds,
                           s.composition_pixels, s.gl_uploads,         s.gl_evictions};
    std::copy(v, v + 9, out);
}

uint64_t gpu_hd_textures_undecodable_draws() { return session ? session->undecodable_draws : 0; }

// =============================================== residency and diagnostics

namespace {

constexpr uint8_t RESIDENCY_MAGIC[4] = {'P', 'H', 'D', 'R'};
constexpr uint32_t RESIDENCY_VERSION = 3;
constexpr size_t RESIDENCY_HEADER = 24;
constexpr size_t RESIDENCY_RECT_BYTES = 8;
// Version 2, which every blob before the name-keyed places had: the first
// four words, then the upload-hash pack's state to the end.
constexpr uint32_t RESIDENCY_VERSION_2 = 2;
constexpr size_t RESIDENCY_HEADER_2 = 16;
// A load takes at most what the session keeps for restaging (the save
// never writes more) and reads no further than this many places.
constexpr uint64_t RESIDENCY_MAX_READ = MAX_RESTAGE_RECTS * 64;

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// The top byte is widened before the shift because a byte of 128 or more shifted left by 24 would
// overflow a signed int. The other three fit.
uint32_t get_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

uint16_t get_u16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// The uploads the name-keyed pack has replacements for whose words still
// stand in VRAM: a name-keyed pack keeps no tracking state of its own that
// would mean anything to another process, so the blob carries the places
// and the loader tracks them again from the restored VRAM.
std::vector<uint64_t> duck_residency_rects(const HdTextureSession& s) {
    std::vector<uint64_t> out;
    if (!s.duck_pack) return out;
    for (uint64_t r : s.restage_rects) {
        const uint16_t x = (uint16_t)(r & 0xFFFF), y = (uint16_t)((r >> 16) & 0xFFFF),
                       w = (uint16_t)((r >> 32) & 0xFFFF), h = (uint16_t)(r >> 48);
        if (duck_texture_pack_upload_replaced_at(s.duck_pack, x, y, w, h, native_vram, HD_TEXTURE_VRAM_WORDS))
            out.push_back(r);
    }
    return out;
}

}  // namespace

// Layout, little-endian: "PHDR", version 3, the CRC-32 of the whole native
// VRAM, the upload-hash pack's identity (0 without one), the size n of its
// upload-tracking state (0 without one), the count m of name-keyed uploads;
// then the n state bytes and m places of 8 bytes (x, y, width, height).
int gpu_hd_textures_residency_save(uint8_t** out_blob, size_t* out_len) {
    if (out_blob) *out_blob = nullptr;
    if (out_len) *out_len = 0;
    if (!out_blob || !out_len) return 0;
    if (!session || !native_vram || (!session->hd_pack && !session->duck_pack)) return 0;
    std::vector<uint64_t> rects;
    try {
        rects = duck_residency_rects(*session);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    void* state = nullptr;
    size_t n = 0;
    if (session->hd_pack && !hd_texture_pack_tracking_state_save(session->hd_pack, &state, &n)) return 0;
    // An upload-hash pack is worth saving even with no places, since its state is in the blob; a
    // name-keyed pack has only the places.
    if (!session->hd_pack && rects.empty()) return 0;  // nothing to keep
    // For example, a name-keyed session with two places has n = 0 and gives 24 + 0 + 16 = 40
    // bytes.
    const size_t size = RESIDENCY_HEADER + n + RESIDENCY_RECT_BYTES * rects.size();
    // Allocated with malloc and handed to the caller, who frees it with free. The out parameters
    // are set only at the very end, so on failure they stay null and zero.
    uint8_t* blob = static_cast<uint8_t*>(std::malloc(size));
    if (!blob) {
        std::free(state);
        return 0;
    }
    std::memcpy(blob, RESIDENCY_MAGIC, 4);
    put_u32(blob + 4, RESIDENCY_VERSION);
    put_u32(blob + 8, hd_texture_crc32_words_le(native_vram, HD_TEXTURE_VRAM_WORDS));
    put_u32(blob + 12, session->hd_pack ? hd_texture_pack_identity(session->hd_pack) : 0);
    put_u32(blob + 16, (uint32_t)n);
    put_u32(blob + 20, (uint32_t)rects.size());
    if (n) std::memcpy(blob + RESIDENCY_HEADER, state, n);
    std::free(state);
    uint8_t* p = blob + RESIDENCY_HEADER + n;
    for (uint64_t r : rects)
        for (int i = 0; i < 4; ++i, p += 2) {
            // Takes x, y, w and h in turn, since they are packed from the low 16 bits upwards.
            const uint16_t v = (uint16_t)(r >> (16 * i));
            p[0] = (uint8_t)v;
            p[1] = (uint8_t)(v >> 8);
        }
    *out_blob = blob;
    *out_len = size;
    return 1;
}

namespace {

struct ResidencyPlace {
    uint16_t x, y, w, h;
    // Edges may coincide, so a place contains an exact copy of itself. The sums are done in int
    // and cannot wrap at 16 bits.
    bool contains(const ResidencyPlace& o) const {
        return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h;
    }
};

// The places a load tracks again, bounded by VRAM rather than by the file:
// in the blob's order, none outside VRAM, none inside one taken before it
// (a copy included), at most MAX_RESTAGE_RECTS of them and
// MAX_RESTAGE_TEXELS words together; the rest are counted as refused. So
// the hashing a load does never passes a few times the VRAM's words.
std::vector<ResidencyPlace> residency_places(const uint8_t* p, uint64_t m, uint64_t* refused) {
    std::vector<ResidencyPlace> taken;
    uint64_t texels = 0;
    *refused = 0;
    for (uint64_t i = 0; i < m; ++i, p += RESIDENCY_RECT_BYTES) {
        // Once the list is full, or 16384 places have been read, the rest are refused together
        // without being looked at, which bounds the work however large m is.
        if (taken.size() >= MAX_RESTAGE_RECTS || i >= RESIDENCY_MAX_READ) {
            *refused += m - i;
            break;
        }
        const ResidencyPlace r{get_u16(p), get_u16(p + 2), get_u16(p + 4), get_u16(p + 6)};
        const uint64_t area = (uint64_t)r.w * r.h;
        // Places do not wrap here: one reaching past the right or bottom edge counts as outside.
        // Order matters too: (16, 32, 16, 16) is refused after (0, 0, 64, 256), which contains it,
        // but in the opposite order both are taken if the word limit allows.
        if (!area || (uint32_t)r.x + r.w > 1024 || (uint32_t)r.y + r.h > 512 || texels + area > MAX_RESTAGE_TEXELS ||
            std::any_of(taken.begin(), taken.end(), [&](const ResidencyPlace& t) { return t.contains(r); })) {
            ++*refused;
            continue;
        }
        taken.push_back(r);
        texels += area;
    }
    return taken;
}

}  // namespace

// Restores tracking from a saved blob. The blob is checked against the current VRAM and pack
// before any tracking changes, so a refused blob leaves the session as it was. VRAM must already
// hold the restored contents when this is called.
int gpu_hd_textures_residency_load(const uint8_t* blob, size_t size, GpuHdResidencyPlaces* places) {
    if (places) *places = GpuHdResidencyPlaces{};
    if (!blob || size < RESIDENCY_HEADER_2) return 0;
    if (!session || !native_vram || (!session->hd_pack && !session->duck_pack)) return 0;
    // The VRAM events the loaded state caused reach the packs first, so
    // that none of them drops the tracking restored here.
    gl_renderer_render_thread_sync("hd_residency");
    HdTextureSession& s = *session;
    const uint8_t* b = blob;
    if (std::memcmp(b, RESIDENCY_MAGIC, 4) != 0) return 0;
    const uint32_t version = get_u32(b + 4);
    uint64_t n, m;
    size_t header;
    if (version == RESIDENCY_VERSION_2) {
        // The layout of version 3 with no name-keyed places.
        header = RESIDENCY_HEADER_2;
        // Version 2 stores no use of a length here: whatever follows the 16 header bytes is taken
        // as the state.
        n = size - RESIDENCY_HEADER_2;
        m = 0;
    } else if (version == RESIDENCY_VERSION && size >= RESIDENCY_HEADER) {
        header = RESIDENCY_HEADER;
        n = get_u32(b + 16);
        m = get_u32(b + 20);
        // The size must match exactly, which also keeps the reads of state and places inside the
        // blob. The sum is done in 64 bits, so large counts cannot wrap it.
        if ((uint64_t)size != RESIDENCY_HEADER + n + RESIDENCY_RECT_BYTES * m) return 0;
    } else {
        return 0;
    }
    if (get_u32(b + 12) != (s.hd_pack ? hd_texture_pack_identity(s.hd_pack) : 0u)) return 0;
    // State bytes must be present exactly when an upload-hash pack is. This also stops a version 2
    // blob with trailing bytes from loading into a name-keyed session.
    if ((n != 0) != (s.hd_pack != nullptr)) return 0;
    // The tracking describes words at fixed places, so it means something only if the whole of
    // VRAM is the same as when it was saved.
    if (get_u32(b + 8) != hd_texture_crc32_words_le(native_vram, HD_TEXTURE_VRAM_WORDS)) return 0;
    const uint8_t* state = b + header;
    if (s.hd_pack && !hd_texture_pack_tracking_state_check(state, (size_t)n)) return 0;
    std::vector<ResidencyPlace> taken;
    uint64_t refused = m;
    if (s.duck_pack) {
        try {
            // Done before the state is loaded, so running out of memory here still leaves the
            // tracking untouched.
            taken = residency_places(state + n, m, &refused);
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    if (s.hd_pack && !hd_texture_pack_tracking_state_load(s.hd_pack, state, (size_t)n)) return 0;
    uint64_t restored = 0;
    for (const ResidencyPlace& r : taken)
        if (duck_texture_pack_retrack(s.duck_pack, r.x, r.y, r.w, r.h, native_vram, HD_TEXTURE_VRAM_WORDS)) {
            remember_restage(s, r.x, r.y, r.w, r.h);
            ++restored;
        }
    if (places) *places = GpuHdResidencyPlaces{m, restored, refused};
    return 1;
}

void gpu_hd_textures_get_diag(GpuHdTextureDiag* out) {
    if (!out) return;
    *out = GpuHdTextureDiag{};
    out->root = "";
    out->diagnostic = "";
    if (!session) return;
    // The render thread catches up first, so that the figures include the draws already queued.
    gl_renderer_render_thread_sync("hd_diag");
    HdTextureSession& s = *session;
    DuckTexturePackInfo duck;
    duck_texture_pack_get_info(s.duck_pack, &duck);
    // This pointer and the diagnostic text below belong to the session and are valid only until it
    // is replaced or shut down.
    out->root = s.root.c_str();
    out->active = s.replacements || s.dump;
    out->replacements = s.replacements;
    // Reports whether dumping really runs: after a failure this is false although the switch is
    // still on.
    out->dump = s.dump && !s.dump_failed;
    out->format = s.hd_pack ? 1 : 2;
    out->draw_queries = s.draw_queries;
    out->matched_draws = s.matched_draws;
    out->ready_draws = s.ready_draws;
    out->applied_draws = s.applied_draws;
    out->dumped_textures = duck.dumped_textures;
    if (s.hd_pack) {
        HdTexturePackInfo hd;
        hd_texture_pack_get_info(s.hd_pack, &hd);
        out->replacement_count = hd.replacements;
    } else {
        out->replacement_count = duck.replacement_count;
    }
    out->pending_dump_sources = duck.pending_dump_sources;
    out->composition_hits = s.composition_hits;
    out->composition_builds = s.composition_builds;
    out->composition_pixels = s.composition_pixels;
    out->gl_uploads = s.gl_uploads;
    out->gl_evictions = s.gl_evictions;
    // The decode and dump figures come from the name-keyed pack even when an upload-hash pack
    // answers the draws.
    out->decoded_images = duck.decoded_images;
    out->decode_evictions = duck.decode_evictions;
    out->decoded_bytes = duck.decoded_bytes;
    std::string text = duck.diagnostic ? duck.diagnostic : "";
    if (!s.dump_error.empty()) text += (text.empty() ? "" : "; ") + s.dump_error;
    // A text is appended only when it differs from the last one, so repeated calls do not grow the
    // list. Earlier texts are kept because callers may still hold pointers to them.
    if (s.diagnostics.empty() || s.diagnostics.back() != text) s.diagnostics.push_back(std::move(text));
    out->diagnostic = s.diagnostics.back().c_str();
}
