/*
 * Finds PNG replacements for textured draws by content hash. Creating a pack indexes PNGs named by
 * an upload hash and a palette hash. VRAM uploads are hashed and tracked as the fragments still
 * intact, and later writes trim these. A draw matches when one tracked upload covers all the words
 * it samples and that upload's hash, paired with the current palette's, has an entry. Images are
 * then requested, decoded on a worker thread and acquired by reference count. The decode mutex
 * guards that cache alone, so callers must not track and match on one pack at the same time.
 */
#include "textures/hd_texture_pack.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <stb/stb_image.h>

#include "machine/crc32.h"
#include "platform/file.h"
#include "textures/texture_pack_files.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t VRAM_W = 1024, VRAM_H = 512;
// The tracking grid has 32 by 16 cells of 32 by 32 VRAM words each: 32 * 16 = 512.
constexpr size_t CELL_COUNT = 512;
// Bytes of decoded RGBA8 pixels the cache may keep: exactly one 4096 by 4096 image (4096 * 4096 *
// 4).
constexpr uint64_t DEFAULT_BUDGET = 67108864;
constexpr size_t MAX_QUEUE = 32;
// Limits shared by saving and parsing a tracking state. At both counts a state takes 24 + 20 *
// 8192 + 12 * 262144 = 3,309,592 bytes, within the byte limit.
constexpr uint32_t STATE_MAX_UPLOADS = 8192;
constexpr uint64_t STATE_MAX_FRAGMENTS = 262144;
constexpr uint64_t STATE_MAX_BYTES = 8388608;

// An item goes from queued to decoding and ends ready or failed. Eviction takes ready items only,
// so a failed one stays and its file is not tried again.
enum ItemState : int { ITEM_QUEUED = 0, ITEM_DECODING = 1, ITEM_READY = 2, ITEM_FAILED = 3 };

struct Rect {
    uint32_t x, y, w, h;
};

// A piece of an upload that is still intact in VRAM. src_x and src_y are its place inside the
// upload as it arrived; wrapping and trimming must keep them right for the match origin.
struct Fragment {
    uint32_t x, y, w, h;
    uint32_t src_x, src_y;
};

// One tracked upload. The hash, width and height describe it as it arrived and do not change when
// later writes trim its fragments.
struct Upload {
    uint64_t serial;
    uint32_t hash;
    uint16_t width, height;
    Rect bounds;
    std::vector<Fragment> fragments;
    std::vector<uint16_t> cells;
};

// One PNG under its key. When ambiguous is set, several files share the key and none of them is
// used; path then names the first in sorted order.
struct EntryRecord {
    uint32_t upload_hash;
    uint32_t clut_hash;
    std::string path;
    std::string label;
    bool ambiguous;
};

struct DecodedImage {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
};

// The path is copied here so that the worker needs nothing of the pack but the cache. bytes is the
// image's share of used_bytes, and last_use is the tick that orders eviction.
struct DecodeItem {
    int state = ITEM_QUEUED;
    std::string path;
    std::shared_ptr<DecodedImage> image;
    uint64_t bytes = 0;
    uint64_t last_use = 0;
};

// The mutex covers the items, queue, budget, counters and stop flag. wake signals a new key in the
// queue or the stop.
struct DecodeCache {
    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<uint64_t, DecodeItem> items;
    std::deque<uint64_t> queue;
    std::thread worker;
    uint64_t budget_bytes = DEFAULT_BUDGET;
    uint64_t used_bytes = 0;
    uint64_t tick = 0;
    bool worker_started = false;
    bool stop = false;
};

// What the handle in HdTexturePixels points to. Its shared reference keeps the pixels alive after
// the cache evicts them or the pack is destroyed.
struct PixelsHolder {
    std::shared_ptr<DecodedImage> image;
};

// Upload hash in the high half, palette hash in the low: 0x1A and 0xFF give 0x0000001A000000FF.
inline uint64_t make_key(uint32_t upload, uint32_t clut) { return (uint64_t)upload << 32 | clut; }

inline bool overlaps(const Rect& a, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return a.x < x + w && x < a.x + a.w && a.y < y + h && y < a.y + a.h;
}

// An empty rectangle is skipped, not merged; its 0,0 origin would otherwise stretch the result to
// the corner of VRAM.
Rect rect_union(const Rect& a, const Rect& b) {
    if (a.w == 0 || a.h == 0) return b;
    if (b.w == 0 || b.h == 0) return a;
    const uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const uint32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect fragments_bounds(const std::vector<Fragment>& frags) {
    Rect r{0, 0, 0, 0};
    for (const Fragment& f : frags) r = rect_union(r, Rect{f.x, f.y, f.w, f.h});
    return r;
}

}  // namespace

struct HdTexturePack {
    std::string root;
    std::string replacement_dir;
    std::unordered_map<uint64_t, EntryRecord> entries;
    std::unordered_set<uint32_t> upload_hashes;
    uint32_t identity = 0;
    uint64_t png_count = 0;
    uint64_t ambiguous_count = 0;
    uint64_t hashes_ini_count = 0;

    uint64_t next_serial = 1;
    // uploads_by_serial stores places in this vector, so erasing or reordering elements must be
    // followed by upload_index_rebuild.
    std::vector<Upload> uploads;
    std::vector<std::vector<uint64_t>> cells = std::vector<std::vector<uint64_t>>(CELL_COUNT);
    std::unordered_map<uint64_t, size_t> uploads_by_serial;  // serial -> place in uploads
    // Encloses the bounds of all uploads. Trimming an upload does not shrink it before the next
    // rebuild, so it may be too large but not too small.
    Rect tracked_bounds{0, 0, 0, 0};

    DecodeCache decode;

    HdTexturePack() = default;
    HdTexturePack(const HdTexturePack&) = delete;
    HdTexturePack& operator=(const HdTexturePack&) = delete;
    ~HdTexturePack();
};

namespace {

// ------------------------------------------------------------ names and keys

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Accepts one to eight hex digits of either case, with no sign or prefix. The length limit keeps
// the value in 32 bits, and out is written on success only.
bool parse_hex_group(const std::string& s, size_t b, size_t e, uint32_t* out) {
    if (e <= b || e - b > 8) return false;
    uint32_t v = 0;
    for (size_t i = b; i < e; ++i) {
        const char c = s[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = (uint32_t)(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = (uint32_t)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = (uint32_t)(c - 'A' + 10);
        else
            return false;
        v = v << 4 | d;
    }
    *out = v;
    return true;
}

// Reads exactly two hex groups with one dash between them. Leading zeros do not matter: "1a-ff"
// and "0000001A-00FF" give the same pair.
bool parse_key_text(const std::string& s, uint32_t* first, uint32_t* second) {
    const size_t dash = s.find('-');
    if (dash == std::string::npos || s.find('-', dash + 1) != std::string::npos) return false;
    uint32_t a, b;
    if (!parse_hex_group(s, 0, dash, &a) || !parse_hex_group(s, dash + 1, s.size(), &b)) return false;
    *first = a;
    *second = b;
    return true;
}

bool parse_png_filename(const fs::path& p, uint32_t* first, uint32_t* second) {
    const std::string name = p.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (ext != ".png") return false;
    return parse_key_text(name.substr(0, dot), first, second);
}

// Hashes.ini holds a line per texture of the pack: 16 MiB is room for
// several hundred thousand labels. A larger file, or one that is no regular
// file (a FIFO would block the load), reads as one that cannot be opened.
constexpr size_t HASHES_INI_MAX_BYTES = 16u << 20;

// Fills labels from lines of the form key=label. Lines that do not parse are skipped, a later line
// for a key replaces an earlier one, and an unreadable file adds nothing, which costs only the
// labels.
void parse_hashes_ini(const fs::path& path, std::unordered_map<uint64_t, std::string>* labels) {
    std::string text;
    if (platform_read_file(path, HASHES_INI_MAX_BYTES, &text) != 0) return;
    std::istringstream in(std::move(text));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        uint32_t a, b;
        if (!parse_key_text(trim(line.substr(0, eq)), &a, &b)) continue;
        std::string label = trim(line.substr(eq + 1));
        if (label.empty()) continue;
        (*labels)[make_key(a, b)] = std::move(label);
    }
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// --------------------------------------------------------------- tracking

std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // VRAM wraps at both edges, so a rectangle becomes one to four pieces. At x 1000 and 64 wide,
    // the first piece is 24 words at x 1000 and the second 40 words at x 0 with src_x 24. A size
    // of zero or beyond VRAM yields none. Negative positions cast to unsigned wrap too: -16 masks
    // to 1008.
    std::vector<Fragment> out;
    if (w < 1 || w > VRAM_W || h < 1 || h > VRAM_H) return out;
    const uint32_t x0 = x & (VRAM_W - 1), y0 = y & (VRAM_H - 1);
    const uint32_t w0 = std::min(w, VRAM_W - x0), h0 = std::min(h, VRAM_H - y0);
    out.push_back({x0, y0, w0, h0, 0, 0});
    if (w > w0) out.push_back({0, y0, w - w0, h0, w0, 0});
    if (h > h0) out.push_back({x0, 0, w0, h - h0, 0, h0});
    if (w > w0 && h > h0) out.push_back({0, 0, w - w0, h - h0, w0, h0});
    return out;
}

std::vector<Rect> physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<Rect> out;
    for (const Fragment& f : physical_fragments(x, y, w, h)) out.push_back({f.x, f.y, f.w, f.h});
    return out;
}

// Appends to out the pieces of frag that lie outside rect.
void subtract_fragment(const Fragment& f, const Rect& r, std::vector<Fragment>& out) {
    if (!(f.x < r.x + r.w && r.x < f.x + f.w && f.y < r.y + r.h && r.y < f.y + f.h)) {
        out.push_back(f);
        return;
    }
    // The rest is cut into full-width strips above and below and side pieces between them, which
    // do not overlap. Taking 16..31 by 16..31 out of a 64 by 64 fragment at 0,0 leaves 64x16,
    // 64x32, 16x16 and 32x16. Each source offset moves by as much as its piece's origin. A fully
    // covered fragment leaves nothing.
    const uint32_t top = std::max(f.y, r.y), bottom = std::min(f.y + f.h, r.y + r.h);
    const uint32_t left = std::max(f.x, r.x), right = std::min(f.x + f.w, r.x + r.w);
    if (top > f.y) out.push_back({f.x, f.y, f.w, top - f.y, f.src_x, f.src_y});
    if (f.y + f.h > bottom) out.push_back({f.x, bottom, f.w, f.y + f.h - bottom, f.src_x, f.src_y + (bottom - f.y)});
    if (left > f.x) out.push_back({f.x, top, left - f.x, bottom - top, f.src_x, f.src_y + (top - f.y)});
    if (f.x + f.w > right)
        out.push_back({right, top, f.x + f.w - right, bottom - top, f.src_x + (right - f.x), f.src_y + (top - f.y)});
}

// Lists the upload in each grid cell its bounds touch. u.cells must be empty on entry, or the
// serial would be listed twice.
void upload_index_add(HdTexturePack* pack, size_t place) {
    Upload& u = pack->uploads[place];
    if (u.fragments.empty() || u.bounds.w == 0 || u.bounds.h == 0) return;
    pack->uploads_by_serial[u.serial] = place;
    const uint32_t cx0 = u.bounds.x >> 5, cy0 = u.bounds.y >> 5;
    // The minus one keeps a rectangle that ends at a cell edge out of the next cell: x 30 with
    // width 2 ends in column 31 >> 5 = 0, with width 4 in column 33 >> 5 = 1.
    const uint32_t cx1 = std::min<uint32_t>((u.bounds.x + u.bounds.w - 1) >> 5, 31);
    const uint32_t cy1 = std::min<uint32_t>((u.bounds.y + u.bounds.h - 1) >> 5, 15);
    for (uint32_t cy = cy0; cy <= cy1; ++cy)
        for (uint32_t cx = cx0; cx <= cx1; ++cx) {
            const uint16_t c = (uint16_t)(cx + cy * 32);
            pack->cells[c].push_back(u.serial);
            u.cells.push_back(c);
        }
}

// Works from the recorded cells, so the caller may already have changed the bounds.
void upload_index_remove(HdTexturePack* pack, Upload& u) {
    for (uint16_t c : u.cells) {
        auto& list = pack->cells[c];
        list.erase(std::remove(list.begin(), list.end(), u.serial), list.end());
    }
    u.cells.clear();
    pack->uploads_by_serial.erase(u.serial);
}

void upload_index_clear(HdTexturePack* pack) {
    for (auto& list : pack->cells) list.clear();
    pack->uploads_by_serial.clear();
    for (Upload& u : pack->uploads) u.cells.clear();
}

// Needed whenever places in uploads change. It also recomputes tracked_bounds from scratch.
void upload_index_rebuild(HdTexturePack* pack) {
    upload_index_clear(pack);
    pack->tracked_bounds = {0, 0, 0, 0};
    for (size_t i = 0; i < pack->uploads.size(); ++i) {
        upload_index_add(pack, i);
        pack->tracked_bounds = i == 0 ? pack->uploads[i].bounds
                                      : rect_union(pack->tracked_bounds, pack->uploads[i].bounds);
    }
}

// Gathers the uploads listed in the cells under the rectangles, which must already be split at the
// VRAM edges. Cells are coarse, so callers still have to test the fragments.
void upload_index_collect(const HdTexturePack* pack, const Rect* rects, size_t n, std::vector<uint64_t>& out) {
    out.clear();
    for (size_t i = 0; i < n; ++i) {
        const Rect& r = rects[i];
        if (r.w == 0 || r.h == 0) continue;
        const uint32_t cx0 = r.x >> 5, cy0 = r.y >> 5;
        const uint32_t cx1 = std::min<uint32_t>((r.x + r.w - 1) >> 5, 31);
        const uint32_t cy1 = std::min<uint32_t>((r.y + r.h - 1) >> 5, 15);
        for (uint32_t cy = cy0; cy <= cy1; ++cy)
            for (uint32_t cx = cx0; cx <= cx1; ++cx) {
                const auto& list = pack->cells[cx + cy * 32];
                out.insert(out.end(), list.begin(), list.end());
            }
    }
    // An upload that spans several cells is found several times. Sorting puts its duplicates side
    // by side for unique and leaves the serials in ascending order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

void append_u16_le(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
void append_u32_le(std::vector<uint8_t>& b, uint32_t v) {
    append_u16_le(b, v & 0xFFFF);
    append_u16_le(b, v >> 16);
}
void append_u64_le(std::vector<uint8_t>& b, uint64_t v) {
    append_u32_le(b, (uint32_t)v);
    append_u32_le(b, (uint32_t)(v >> 32));
}

uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t rd32(const uint8_t* p) { return (uint32_t)rd16(p) | (uint32_t)rd16(p + 2) << 16; }
uint64_t rd64(const uint8_t* p) { return (uint64_t)rd32(p) | (uint64_t)rd32(p + 4) << 32; }

// The piece must lie wholly inside both VRAM and its upload. VramMarks relies on the VRAM half to
// index its bits.
bool fragment_valid(const Fragment& f, uint32_t width, uint32_t height) {
    return f.w != 0 && f.h != 0 && f.x <= 1023 && f.y <= 511 && f.x + f.w <= VRAM_W && f.y + f.h <= VRAM_H &&
           f.src_x < width && f.src_y < height && f.src_x + f.w <= width && f.src_y + f.h <= height;
}

// One bit per VRAM word, marked for the fragments of one upload and
// cleared again after it, so overlaps are found in time linear in the
// fragments' rows.
class VramMarks {
public:
    VramMarks() : bits_(VRAM_H * (VRAM_W / 64), 0) {}
    // Marks the rectangle; false when any of its words was marked already.
    bool mark(const Fragment& f) {
        bool clash = false;
        for (uint32_t y = f.y; y < f.y + f.h; ++y) {
            uint64_t* row = &bits_[(size_t)y * (VRAM_W / 64)];
            for_words(f.x, f.w, [&](uint32_t i, uint64_t m) {
                if (row[i] & m) clash = true;
                row[i] |= m;
            });
        }
        return !clash;
    }
    void clear(const Fragment& f) {
        for (uint32_t y = f.y; y < f.y + f.h; ++y) {
            uint64_t* row = &bits_[(size_t)y * (VRAM_W / 64)];
            for_words(f.x, f.w, [&](uint32_t i, uint64_t m) { row[i] &= ~m; });
        }
    }

private:
    // Calls fn with each 64-bit word index and the mask of the bits covered there. For x 60 and w
    // 10 that is word 0 with its top four bits, then word 1 with its low six.
    template <class F>
    static void for_words(uint32_t x, uint32_t w, F&& fn) {
        uint32_t end = x + w;
        while (x < end) {
            const uint32_t i = x >> 6, lo = x & 63;
            const uint32_t n = std::min<uint32_t>(64 - lo, end - x);
            const uint64_t m = (n == 64 ? ~0ull : ((1ull << n) - 1)) << lo;
            fn(i, m);
            x += n;
        }
    }
    std::vector<uint64_t> bits_;
};

// Reads a little-endian state: a 24-byte header, then 20 bytes for each upload followed by 12 for
// each of its fragments. The outputs are written only after the whole blob has passed, so a
// refusal leaves the caller's data alone. A null out gives a check without a result.
bool parse_tracking_state(const void* data, size_t size, uint64_t* out_next, std::vector<Upload>* out) {
    if (!data || size < 24 || size > STATE_MAX_BYTES) return false;
    const uint8_t* p = (const uint8_t*)data;
    if (std::memcmp(p, "HDT1", 4) != 0 || rd32(p + 4) != 1) return false;
    const uint64_t next = rd64(p + 8);
    const uint32_t count = rd32(p + 16);
    if (next == 0 || rd32(p + 20) != 0 || count > STATE_MAX_UPLOADS) return false;
    size_t pos = 24;
    uint64_t total_frags = 0, max_serial = 0;
    std::unordered_set<uint64_t> serials;
    std::vector<Upload> uploads;
    VramMarks marks;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - pos < 20) return false;
        Upload u;
        u.serial = rd64(p + pos);
        u.hash = rd32(p + pos + 8);
        const uint32_t width = rd16(p + pos + 12), height = rd16(p + pos + 14);
        const uint32_t n = rd32(p + pos + 16);
        pos += 20;
        if (u.serial == 0 || width < 1 || width > VRAM_W || height < 1 || height > VRAM_H || n == 0) return false;
        // Tested before the reserve below, so a count in the blob cannot ask for unbounded memory.
        if (total_frags + n > STATE_MAX_FRAGMENTS) return false;
        total_frags += n;
        u.width = (uint16_t)width;
        u.height = (uint16_t)height;
        u.fragments.reserve(n);
        bool ok = true;
        for (uint32_t k = 0; k < n; ++k) {
            if (size - pos < 12) {
                ok = false;
                break;
            }
            const uint8_t* q = p + pos;
            Fragment f{rd16(q), rd16(q + 2), rd16(q + 4), rd16(q + 6), rd16(q + 8), rd16(q + 10)};
            pos += 12;
            if (!fragment_valid(f, width, height) || !marks.mark(f)) {
                if (fragment_valid(f, width, height)) marks.clear(f);
                ok = false;
                break;
            }
            u.fragments.push_back(f);
        }
        // Clearing just what was marked hands the next upload an empty bitmap. Overlaps are
        // therefore refused within one upload, not between uploads.
        for (const Fragment& f : u.fragments) marks.clear(f);
        if (!ok) return false;
        u.bounds = fragments_bounds(u.fragments);
        if (!serials.insert(u.serial).second) return false;
        max_serial = std::max(max_serial, u.serial);
        uploads.push_back(std::move(u));
    }
    // Trailing bytes are refused. next must lie above each stored serial, or a later upload would
    // be given one already in use.
    if (pos != size || max_serial >= next) return false;
    *out_next = next;
    if (out) *out = std::move(uploads);
    return true;
}

// ------------------------------------------------------------- decoding

void evict_decode_cache(DecodeCache* c, uint64_t incoming) {
    // Drops the least recently used ready items until incoming more bytes fit, or none are left;
    // the mutex must be held. With a budget of 100, 80 used and 30 incoming, items go until at
    // most 70 are used. A borrowed image's memory lives on until its last holder is released.
    while (c->budget_bytes < c->used_bytes + incoming) {
        auto victim = c->items.end();
        for (auto it = c->items.begin(); it != c->items.end(); ++it)
            if (it->second.state == ITEM_READY &&
                (victim == c->items.end() || it->second.last_use < victim->second.last_use))
                victim = it;
        if (victim == c->items.end()) return;
        c->used_bytes -= victim->second.bytes;
        c->items.erase(victim);
    }
}

// Thread body. It takes one key at a time and reads and decodes with the mutex released, so
// callers asking for images do not wait for the decode, then stores the result under the mutex.
void decode_worker(DecodeCache* c) {
    texture_pack_lower_thread_priority();
    for (;;) {
        std::unique_lock<std::mutex> lock(c->mutex);
        c->wake.wait(lock, [&] { return c->stop || !c->queue.empty(); });
        if (c->stop) return;
        const uint64_t key = c->queue.front();
        c->queue.pop_front();
        auto it = c->items.find(key);
        if (it == c->items.end()) continue;
        it->second.state = ITEM_DECODING;
        // Copied for use without the lock: a new request can rehash the map and invalidate the
        // iterator, and the budget can change.
        const std::string path = it->second.path;
        const uint64_t budget = c->budget_bytes;
        lock.unlock();

        std::shared_ptr<DecodedImage> image;
        std::vector<uint8_t> data;
        try {
            if (texture_pack_read_file(path, &data)) {
                // The header says how much memory the pixels take: an image
                // above the budget is refused before it is decoded.
                int w = 0, h = 0, comp = 0;
                if (stbi_info_from_memory(data.data(), (int)data.size(), &w, &h, &comp) && w > 0 && h > 0 &&
                    (uint64_t)w * (uint64_t)h * 4 <= budget) {
                    int dw = 0, dh = 0, dc = 0;
                    stbi_uc* px = stbi_load_from_memory(data.data(), (int)data.size(), &dw, &dh, &dc, 4);
                    if (px && dw > 0 && dh > 0) {
                        try {
                            auto img = std::make_shared<DecodedImage>();
                            img->pixels.assign(px, px + (size_t)dw * dh * 4);
                            img->width = (uint32_t)dw;
                            img->height = (uint32_t)dh;
                            image = std::move(img);
                        } catch (...) {
                        }
                    }
                    if (px) stbi_image_free(px);
                }
            }
        } catch (...) {
            image.reset();
        }

        lock.lock();
        it = c->items.find(key);
        if (it != c->items.end()) {
            bool stored = false;
            if (image) {
                const uint64_t size = (uint64_t)image->width * image->height * 4;
                // The budget may have shrunk during the decode, so it is tested again. Eviction
                // cannot remove this item, which is still marked decoding, and erasing others
                // leaves its iterator valid.
                if (size <= c->budget_bytes) {
                    evict_decode_cache(c, size);
                    if (c->budget_bytes >= c->used_bytes + size) {
                        it->second.state = ITEM_READY;
                        it->second.image = image;
                        it->second.bytes = size;
                        it->second.last_use = ++c->tick;
                        c->used_bytes += size;
                        stored = true;
                    }
                }
            }
            // Also reached when the pixels do not fit the budget; the image then counts as failed
            // from here on.
            if (!stored) it->second.state = ITEM_FAILED;
        }
        lock.unlock();
    }
}

}  // namespace

HdTexturePack::~HdTexturePack() {
    {
        // Set under the mutex so that the worker cannot test the condition, miss the change and
        // then sleep through the notify.
        std::lock_guard<std::mutex> lock(decode.mutex);
        decode.stop = true;
    }
    decode.wake.notify_all();
    // Waits for an image in progress; keys still queued are dropped. The worker uses the cache
    // inside this object, which must outlive it.
    if (decode.worker.joinable()) decode.worker.join();
}

extern "C" {

// =================================================================== index

int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* err, size_t err_size) {
    // Builds a pack from root, or from the environment variable when root is null or empty.
    // Returns 1 and gives the caller ownership, ended with hd_texture_pack_destroy. On failure it
    // returns 0, leaves *out_pack null and writes the reason to err.
    if (err && err_size) err[0] = 0;
    if (!out_pack) {
        texture_pack_write_error(err, err_size, "out_pack is null");
        return 0;
    }
    *out_pack = nullptr;
    try {
        std::string root_text;
        if (root && *root) {
            root_text = root;
        } else {
            const char* env = std::getenv("KORVANTEL_HD_TEXTURE_ROOT");
            if (!env || !*env) {
                texture_pack_write_error(err, err_size, "HD asset root is unset (KORVANTEL_HD_TEXTURE_ROOT)");
                return 0;
            }
            root_text = env;
        }
        std::error_code ec;
        fs::path rp = fs::absolute(fs::path(std::u8string(root_text.begin(), root_text.end())), ec);
        if (ec || !fs::is_directory(rp = rp.lexically_normal(), ec)) {
            texture_pack_write_error(err, err_size, "HD asset root is not a directory");
            return 0;
        }

        // Two layouts are accepted: the root holds key-named PNGs itself, or it holds Hashes.ini
        // and one directory whose name ends in -texture-replacements. A single matching PNG in the
        // root selects the first.
        bool layout_a = false;
        {
            fs::directory_iterator it(rp, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                std::error_code sec;
                uint32_t a, b;
                if (fs::is_regular_file(it->status(sec)) && parse_png_filename(it->path(), &a, &b)) {
                    layout_a = true;
                    break;
                }
            }
        }
        fs::path repl_dir, hashes_ini;
        if (layout_a) {
            repl_dir = rp;
            hashes_ini = rp / "Hashes.ini";
            // In this layout the ini may sit beside the PNG directory instead. It may also be
            // missing, and then the entries have empty labels.
            if (!fs::is_regular_file(hashes_ini, ec)) hashes_ini = rp.parent_path() / "Hashes.ini";
        } else {
            hashes_ini = rp / "Hashes.ini";
            if (!fs::is_regular_file(hashes_ini, ec)) {
                texture_pack_write_error(err, err_size, "no numeric PNGs or Hashes.ini + replacement directory found");
                return 0;
            }
            std::vector<fs::path> found;
            fs::directory_iterator it(rp, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                std::error_code sec;
                if (fs::is_directory(it->status(sec)) &&
                    ends_with(texture_pack_lower_ascii(texture_pack_utf8_of(it->path().filename())), "-texture-replacements"))
                    found.push_back(it->path());
            }
            if (found.size() != 1) {
                texture_pack_write_error(err, err_size, "pack root must contain exactly one *-texture-replacements directory");
                return 0;
            }
            repl_dir = found[0];
        }

        std::unique_ptr<HdTexturePack> pack(new HdTexturePack);
        pack->root = texture_pack_utf8_of(rp);
        pack->replacement_dir = texture_pack_utf8_of(repl_dir.lexically_normal());

        std::unordered_map<uint64_t, std::string> labels;
        parse_hashes_ini(hashes_ini, &labels);
        pack->hashes_ini_count = labels.size();

        std::vector<fs::path> pngs;
        {
            fs::directory_iterator it(repl_dir, ec), end;
            if (ec) {
                texture_pack_write_error(err, err_size, "failed to scan replacement directory");
                return 0;
            }
            for (; it != end; it.increment(ec)) {
                if (ec) break;
                std::error_code sec;
                uint32_t a, b;
                if (fs::is_regular_file(it->status(sec)) && parse_png_filename(it->path(), &a, &b))
                    pngs.push_back(it->path());
            }
            if (ec) {
                texture_pack_write_error(err, err_size, "failed to scan replacement directory");
                return 0;
            }
        }
        if (pngs.empty()) {
            texture_pack_write_error(err, err_size, "replacement directory has no numeric PNGs");
            return 0;
        }
        // Directory order is unspecified. Sorting makes the same file the recorded one for a
        // shared key on each run.
        std::sort(pngs.begin(), pngs.end(), texture_pack_path_less);
        for (const fs::path& p : pngs) {
            ++pack->png_count;
            uint32_t a = 0, b = 0;
            parse_png_filename(p, &a, &b);
            const uint64_t key = make_key(a, b);
            auto found = pack->entries.find(key);
            if (found != pack->entries.end()) {
                // Counted once per key: three files with one key add one to ambiguous_count but
                // three to png_count.
                if (!found->second.ambiguous) {
                    found->second.ambiguous = true;
                    ++pack->ambiguous_count;
                }
                continue;
            }
            auto lab = labels.find(key);
            pack->entries.emplace(
                key, EntryRecord{a, b, texture_pack_utf8_of(p.lexically_normal()), lab == labels.end() ? "" : lab->second, false});
            pack->upload_hashes.insert(a);
        }

        // The identity hashes the keys in sorted order, since the map's own order may differ
        // between runs. Adding a key or renaming a file to a new one feeds in different bytes;
        // editing a PNG or a label does not.
        std::vector<uint64_t> keys;
        keys.reserve(pack->entries.size());
        for (const auto& e : pack->entries) keys.push_back(e.first);
        std::sort(keys.begin(), keys.end());
        uint32_t h = 0x811C9DC5u;
        for (uint64_t k : keys)
            for (int i = 0; i < 8; ++i) {
                h ^= (uint8_t)(k >> (8 * i));
                h *= 0x01000193u;
            }
        // hd_texture_pack_identity returns 0 for no pack, so a hash of 0 becomes 1.
        pack->identity = h ? h : 1;
        *out_pack = pack.release();
        return 1;
    } catch (const std::exception& e) {
        texture_pack_write_error(err, err_size, e.what());
        return 0;
    }
}

void hd_texture_pack_destroy(HdTexturePack* pack) { delete pack; }

void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out) {
    if (!out) return;
    *out = HdTexturePackInfo{};
    if (!pack) return;
    out->root = pack->root.c_str();
    out->replacement_dir = pack->replacement_dir.c_str();
    out->png_count = pack->png_count;
    // Usable keys only: four files of which two share a key make 3 entries, 1 of them ambiguous,
    // so 2 replacements.
    out->replacements = pack->entries.size() - pack->ambiguous_count;
    out->ambiguous = pack->ambiguous_count;
    out->hashes_ini_entries = pack->hashes_ini_count;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack ? pack->identity : 0; }

// Looks at the upload hash alone, whatever the palette, and says yes for ambiguous entries too.
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t upload_hash) {
    return pack && pack->upload_hashes.count(upload_hash) ? 1 : 0;
}

int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t upload_hash, uint32_t clut_hash,
                           HdTextureEntryInfo* out) {
    // Returns 1 with the entry, 0 for an unknown key, 2 for an ambiguous one and -1 without a
    // pack. The texts in out belong to the pack and end with it.
    if (out) *out = HdTextureEntryInfo{};
    if (!pack) return -1;
    auto it = pack->entries.find(make_key(upload_hash, clut_hash));
    if (it == pack->entries.end()) return 0;
    if (it->second.ambiguous) return 2;
    if (out) *out = {it->second.upload_hash, it->second.clut_hash, it->second.path.c_str(), it->second.label.c_str()};
    return 1;
}

// ================================================================ tracking

uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count) {
    if (!words || count == 0) return 0;
    // The CRC takes the low byte of each word first. A little-endian host already has the bytes in
    // that order; another host feeds them pair by pair to reach the same value.
    if constexpr (std::endian::native == std::endian::little) {
        return crc32_compute(words, count * 2);
    } else {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t b[2] = {(uint8_t)words[i], (uint8_t)(words[i] >> 8)};
            crc = crc32_update(crc, b, 2);
        }
        return ~crc;
    }
}

uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_words, uint16_t clut_x, uint16_t clut_y,
                              uint8_t depth) {
    if (depth >= 2 || !vram || vram_words < VRAM_W * VRAM_H) return 0;
    const uint32_t n = depth == 0 ? 16 : 256;
    uint16_t pal[256];
    const uint16_t* row = vram + (size_t)(clut_y & 511) * VRAM_W;
    // Copied out because a palette near the right edge wraps within its row: 16 colours at clut_x
    // 1016 are words 1016..1023 and then 0..7.
    for (uint32_t i = 0; i < n; ++i) pal[i] = row[(clut_x + i) & 1023];
    return hd_texture_crc32_words_le(pal, n);
}

// Takes a written rectangle away from the tracked uploads, so that draws stop matching words that
// have changed. A write that is not reported here leaves the old upload matching.
void hd_texture_pack_invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (!pack) return;
    w &= 0xFFFF;
    h &= 0xFFFF;
    if (w < 1 || w > VRAM_W || h < 1 || h > VRAM_H) return;
    const Rect& tb = pack->tracked_bounds;
    if (tb.w == 0 || tb.h == 0) return;
    // Summed in 64 bits: a position near 2^32 (a negative one from the
    // caller) wraps around VRAM and must not look like a small one.
    if ((uint64_t)x + w <= VRAM_W && (uint64_t)y + h <= VRAM_H && !overlaps(tb, x, y, w, h)) return;
    const std::vector<Rect> pieces = physical_rects(x, y, w, h);
    std::vector<uint64_t> candidates;
    upload_index_collect(pack, pieces.data(), pieces.size(), candidates);
    bool emptied = false;
    std::vector<Fragment> next;
    // Uploads that lose their last fragment stay in the vector until the loop ends; erasing one
    // here would shift the places other serials point to.
    for (uint64_t serial : candidates) {
        auto found = pack->uploads_by_serial.find(serial);
        if (found == pack->uploads_by_serial.end()) continue;
        const size_t place = found->second;
        Upload& u = pack->uploads[place];
        for (const Rect& r : pieces) {
            if (!overlaps(u.bounds, r.x, r.y, r.w, r.h)) continue;
            next.clear();
            for (const Fragment& f : u.fragments) subtract_fragment(f, r, next);
            u.fragments.swap(next);
            if (u.fragments.empty()) {
                u.bounds = {0, 0, 0, 0};
                upload_index_remove(pack, u);
                emptied = true;
            } else {
                u.bounds = fragments_bounds(u.fragments);
                upload_index_remove(pack, u);
                upload_index_add(pack, place);
            }
        }
    }
    if (emptied) {
        pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                           [](const Upload& u) { return u.fragments.empty(); }),
                            pack->uploads.end());
        upload_index_rebuild(pack);
    }
}

int hd_texture_pack_track_upload(HdTexturePack* pack, int x, int y, uint32_t width, uint32_t height,
                                 const uint16_t* words, size_t word_count, uint32_t* out_hash) {
    if (out_hash) *out_hash = 0;
    if (!pack || !words) return 0;
    width &= 0xFFFF;
    height &= 0xFFFF;
    if (width < 1 || width > VRAM_W || height < 1 || height > VRAM_H) return 0;
    if (word_count < (size_t)width * height) return 0;
    const uint32_t crc = hd_texture_crc32_words_le(words, (size_t)width * height);
    // Must run before the new upload is added, which would otherwise be trimmed away by its own
    // rectangle. Older uploads lose the words it covers, so a word written twice counts for the
    // newer upload only.
    hd_texture_pack_invalidate(pack, (uint32_t)x, (uint32_t)y, width, height);
    Upload u;
    u.serial = pack->next_serial++;
    u.hash = crc;
    u.width = (uint16_t)width;
    u.height = (uint16_t)height;
    u.fragments = physical_fragments((uint32_t)x, (uint32_t)y, width, height);
    u.bounds = fragments_bounds(u.fragments);
    pack->uploads.push_back(std::move(u));
    upload_index_rebuild(pack);
    if (out_hash) *out_hash = crc;
    return 1;
}

// next_serial is kept, so uploads after a reset do not reuse earlier serials.
void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
    if (!pack) return;
    upload_index_clear(pack);
    pack->uploads.clear();
    pack->tracked_bounds = {0, 0, 0, 0};
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) { return pack ? pack->uploads.size() : 0; }

// Writes the layout parse_tracking_state reads, after applying the same limits. One upload with
// one fragment takes 24 + 20 + 12 = 56 bytes. A null pack gives a valid empty state. The blob
// comes from malloc and the caller frees it. It holds no pack identity, so telling packs apart is
// up to the caller.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_data, size_t* out_size) {
    if (out_data) *out_data = nullptr;
    if (out_size) *out_size = 0;
    if (!out_data || !out_size) return 0;
    try {
        std::vector<uint8_t> b;
        const uint64_t next = pack ? pack->next_serial : 1;
        static const std::vector<Upload> none;
        const std::vector<Upload>& uploads = pack ? pack->uploads : none;
        if (next == 0 || uploads.size() > STATE_MAX_UPLOADS) return 0;
        uint64_t frags = 0;
        for (const Upload& u : uploads) {
            if (u.serial == 0 || u.serial >= next || u.width == 0 || u.width > VRAM_W || u.height == 0 ||
                u.height > VRAM_H || u.fragments.empty())
                return 0;
            frags += u.fragments.size();
            if (frags > STATE_MAX_FRAGMENTS) return 0;
            for (const Fragment& f : u.fragments)
                if (!fragment_valid(f, u.width, u.height)) return 0;
        }
        const uint64_t total = 24 + 20 * (uint64_t)uploads.size() + 12 * frags;
        if (total > STATE_MAX_BYTES) return 0;
        b.reserve((size_t)total);
        b.insert(b.end(), {'H', 'D', 'T', '1'});
        append_u32_le(b, 1);
        append_u64_le(b, next);
        append_u32_le(b, (uint32_t)uploads.size());
        append_u32_le(b, 0);
        for (const Upload& u : uploads) {
            append_u64_le(b, u.serial);
            append_u32_le(b, u.hash);
            append_u16_le(b, u.width);
            append_u16_le(b, u.height);
            append_u32_le(b, (uint32_t)u.fragments.size());
            for (const Fragment& f : u.fragments)
                for (uint32_t v : {f.x, f.y, f.w, f.h, f.src_x, f.src_y}) append_u16_le(b, v);
        }
        void* mem = std::malloc(b.size());
        if (!mem) return 0;
        std::memcpy(mem, b.data(), b.size());
        *out_data = mem;
        *out_size = b.size();
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_check(const void* data, size_t size) {
    try {
        uint64_t next = 0;
        return parse_tracking_state(data, size, &next, nullptr) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* data, size_t size) {
    try {
        uint64_t next = 0;
        std::vector<Upload> uploads;
        // Parsed in full before the pack is touched, so a refused state leaves the tracking as it
        // was. The grid index is not stored and is rebuilt from the fragments.
        if (!parse_tracking_state(data, size, &next, &uploads)) return 0;
        if (!pack) return 1;
        upload_index_clear(pack);
        pack->uploads = std::move(uploads);
        pack->next_serial = next;
        upload_index_rebuild(pack);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

// ================================================================ matching

int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* q, HdTextureMatch* out) {
    // Returns 1 with the match, 0 when no upload fits, 2 when the answer is ambiguous and -1 for
    // an unusable query. The path and label in out point into the pack.
    if (out) *out = HdTextureMatch{};
    if (!pack || !q || q->depth > 2 || !q->vram || q->vram_words < VRAM_W * VRAM_H) return -1;
    // Texels per VRAM word: four at 4 bits, two at 8, one at 15.
    const uint32_t t = q->depth == 0 ? 4 : q->depth == 1 ? 2 : 1;
    uint32_t ur[2][2], vr[2][2];
    int nu = 0, nv = 0;
    // A maximum below the minimum means that the range wraps past 255, so it is split: 250..5
    // becomes 250..255 and 0..5.
    if (q->u_max < q->u_min) {
        ur[nu][0] = q->u_min, ur[nu++][1] = 255;
        ur[nu][0] = 0, ur[nu++][1] = q->u_max;
    } else {
        ur[nu][0] = q->u_min, ur[nu++][1] = q->u_max;
    }
    if (q->v_max < q->v_min) {
        vr[nv][0] = q->v_min, vr[nv++][1] = 255;
        vr[nv][0] = 0, vr[nv++][1] = q->v_max;
    } else {
        vr[nv][0] = q->v_min, vr[nv++][1] = q->v_max;
    }
    // Two ranges per axis give four rectangles, and the VRAM edges split each into at most four:
    // 16.
    Rect rects[16];
    size_t nr = 0;
    for (int vi = 0; vi < nv; ++vi)
        for (int ui = 0; ui < nu; ++ui) {
            const uint32_t x = q->texpage_x + ur[ui][0] / t, y = q->texpage_y + vr[vi][0];
            // Partly sampled words count in full: 4-bit texels 5..18 touch words 1..4, so w is 4 -
            // 1 + 1 = 4.
            const uint32_t w = ur[ui][1] / t - ur[ui][0] / t + 1, h = vr[vi][1] - vr[vi][0] + 1;
            for (const Rect& r : physical_rects(x, y, w, h)) rects[nr++] = r;
        }
    if (nr == 0) return -1;

    // The palette is hashed from VRAM as it is now, so one upload can match different PNGs as its
    // palette changes. A 15-bit draw has no palette and looks for a key whose second half is 0.
    const uint32_t clut = q->depth == 2 ? 0 : hd_texture_hash_clut(q->vram, q->vram_words, q->clut_x, q->clut_y, q->depth);
    thread_local std::vector<uint64_t> candidates;
    thread_local std::vector<Fragment> remain, next;
    upload_index_collect(pack, rects, nr, candidates);
    if (candidates.empty()) return 0;

    const Upload* accepted = nullptr;
    const EntryRecord* entry = nullptr;
    for (uint64_t serial : candidates) {
        auto found = pack->uploads_by_serial.find(serial);
        if (found == pack->uploads_by_serial.end()) continue;
        const Upload& u = pack->uploads[found->second];
        auto e = pack->entries.find(make_key(u.hash, clut));
        if (e == pack->entries.end()) continue;
        // One upload must cover the whole draw on its own. Its fragments are subtracted from each
        // sampled rectangle, and a remainder means that some words are not, or no longer, from
        // this upload.
        bool covered = !u.fragments.empty();
        for (size_t i = 0; covered && i < nr; ++i) {
            remain.assign(1, Fragment{rects[i].x, rects[i].y, rects[i].w, rects[i].h, 0, 0});
            for (const Fragment& f : u.fragments) {
                next.clear();
                const Rect fr{f.x, f.y, f.w, f.h};
                for (const Fragment& p : remain) subtract_fragment(p, fr, next);
                remain.swap(next);
                if (remain.empty()) break;
            }
            if (!remain.empty()) covered = false;
        }
        if (!covered) continue;
        // An ambiguous entry or a second upload that also covers the draw ends the search, since
        // neither leaves a single answer.
        if (e->second.ambiguous || accepted) return 2;
        accepted = &u;
        entry = &e->second;
    }
    if (!accepted) return 0;
    if (out) {
        out->upload_hash = entry->upload_hash;
        out->clut_hash = entry->clut_hash;
        out->path = entry->path.c_str();
        out->label = entry->label.c_str();
        out->upload_serial = accepted->serial;
        out->upload_width = accepted->width;
        out->upload_height = accepted->height;
        // Finds where the draw's first texel lies inside the upload, in words. With an upload at x
        // 320 and a 4-bit draw on page 320 from u 32, px is 32 / 4 + 320 = 328 and origin_x is 328
        // - 320 + 0 = 8.
        const uint32_t px = (q->u_min / t + q->texpage_x) & 1023, py = (q->texpage_y + q->v_min) & 511;
        for (const Fragment& f : accepted->fragments)
            if (px >= f.x && px < f.x + f.w && py >= f.y && py < f.y + f.h) {
                out->origin_x = (uint16_t)(px - f.x + f.src_x);
                out->origin_y = (uint16_t)(py - f.y + f.src_y);
                break;
            }
    }
    return 1;
}

// No texture window is applied here: the bounds must already include it. They are passed on
// unchecked, and a maximum below its minimum is taken as a wrap.
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               size_t vram_words, HdTextureMatch* out) {
    if (out) *out = HdTextureMatch{};
    const uint8_t depth = (uint8_t)((texpage >> 7) & 3);
    if (depth == 3) return -1;
    HdTextureDrawQuery q{};
    q.texpage_x = (uint16_t)((texpage & 15) * 64);
    q.texpage_y = (uint16_t)(texpage & 0x10 ? 256 : 0);
    q.depth = depth;
    q.u_min = u_min;
    q.u_max = u_max;
    q.v_min = v_min;
    q.v_max = v_max;
    q.clut_x = clut_x;
    q.clut_y = clut_y;
    q.vram = vram;
    q.vram_words = vram_words;
    return hd_texture_pack_match(pack, &q, out);
}

// ============================================================ decode cache

int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t upload_hash, uint32_t clut_hash) {
    // Returns 1 when the image is ready, 0 while it is pending and -1 when it cannot be had,
    // without waiting for the decode. entries is read without the lock because it does not change
    // after creation.
    if (!pack) return -1;
    const uint64_t key = make_key(upload_hash, clut_hash);
    auto e = pack->entries.find(key);
    if (e == pack->entries.end() || e->second.ambiguous) return -1;
    DecodeCache& c = pack->decode;
    try {
        std::unique_lock<std::mutex> lock(c.mutex);
        auto it = c.items.find(key);
        if (it != c.items.end()) {
            if (it->second.state == ITEM_READY) {
                it->second.last_use = ++c.tick;
                return 1;
            }
            return it->second.state == ITEM_FAILED ? -1 : 0;
        }
        if (c.budget_bytes == 0) return -1;
        // A full queue records nothing and still answers pending, so the image is queued only if
        // the caller asks again.
        if (c.queue.size() >= MAX_QUEUE) return 0;
        DecodeItem item;
        item.path = e->second.path;
        c.items.emplace(key, std::move(item));
        c.queue.push_back(key);
        if (!c.worker_started) {
            c.worker_started = true;
            c.worker = std::thread(decode_worker, &c);
        }
        c.wake.notify_one();
    } catch (const std::exception&) {
        return -1;
    }
    return 0;
}

// Lends the pixels of a ready image. It does not queue one, so an image not yet requested, or
// evicted since, gives 0. Each success needs one hd_texture_pixels_release, or the image stays in
// memory.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t upload_hash, uint32_t clut_hash,
                                    HdTexturePixels* out) {
    if (!out) return -1;
    *out = HdTexturePixels{};
    if (!pack) return -1;
    DecodeCache& c = pack->decode;
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.items.find(make_key(upload_hash, clut_hash));
    if (it == c.items.end()) return 0;
    if (it->second.state == ITEM_FAILED) return -1;
    if (it->second.state != ITEM_READY) return 0;
    PixelsHolder* holder = new (std::nothrow) PixelsHolder;
    if (!holder) return -1;
    holder->image = it->second.image;
    it->second.last_use = ++c.tick;
    out->pixels = holder->image->pixels.data();
    out->width = holder->image->width;
    out->height = holder->image->height;
    out->stride = holder->image->width * 4;
    out->handle = holder;
    return 1;
}

// The struct is cleared after the delete, so a second call on it deletes null and does nothing. A
// copy of the struct must not be released as well.
void hd_texture_pixels_release(HdTexturePixels* px) {
    if (!px) return;
    delete static_cast<PixelsHolder*>(px->handle);
    *px = HdTexturePixels{};
}

// Evicts at once down to the new budget. A budget of 0 drops the ready images and makes requests
// for new ones fail. An image being decoded is tested against the new value when it finishes.
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, size_t bytes) {
    if (!pack) return;
    std::lock_guard<std::mutex> lock(pack->decode.mutex);
    pack->decode.budget_bytes = bytes;
    evict_decode_cache(&pack->decode, 0);
}

}  // extern "C"
