// Name-keyed texture packs: matching a textured draw against the pack's
// entries, through the tracked uploads under it (texupload names) and the
// content of its texture page (texpage names), with per-call budgets and a
// cache of whole results per draw description.
#include <algorithm>
#include <array>
#include <new>

#include "textures/duck_texture_pack.h"
#include "textures/duck_texture_pack_internal.h"

namespace {

// Counts the entries looked at in one call, over the upload pass and the page pass together.
constexpr int MAX_EXAMINATIONS = 4096;
constexpr int MAX_PAGE_GROUPS = 4096;
// Counts only regions that are not in the hash cache. A full 4-bit page is 64 words by 256 lines,
// or 32768 bytes, so 128 of them fit.
constexpr uint64_t MAX_HASHED_BYTES = 4194304;
// Applies before deduplication, while MAX_MATCHES applies to what is left after it.
constexpr size_t MAX_CANDIDATES = 256;
constexpr size_t MAX_MATCHES = 64;

// Palette hashes of one call, by run length: every candidate of a draw
// hashes a run from the same first CLUT word.
struct PaletteRuns {
    // Indexed by the run length itself, which goes up to 256, hence 257 slots. A slot has no
    // meaning until its known flag is set.
    std::array<uint64_t, 257> hash;
    std::array<bool, 257> known{};
};

// Tells whether the draw's CLUT has the content the key was named for. The cheap range checks come
// first, and a run is hashed once per length for the whole call.
bool palette_ok(const HdTextureDrawQuery& q, const DuckTextureKey& k, PaletteRuns& runs) {
    if (q.depth == 2) return k.palette_hash == 0;
    // A reversed range must go before the length is computed, as max - min + 1 would wrap around.
    if (k.palette_max < k.palette_min || (q.depth == 0 && k.palette_max > 15)) return false;
    if (q.clut_x > 1023 || q.clut_x % 16 != 0 || q.clut_y >= 512) return false;
    const uint32_t full = q.depth == 0 ? 15 : 255;
    uint32_t len;
    // A key for the full range is cut at the right edge of VRAM: an 8-bit CLUT at x 896 hashes 128
    // words, not 256. A partial range has to fit whole.
    if (k.palette_min == 0 && k.palette_max == full) {
        len = std::min<uint32_t>(full + 1, 1024u - q.clut_x);
    } else {
        // Only the length depends on the range: a key with P4-11 hashes 8 words starting at
        // clut_x.
        len = (uint32_t)k.palette_max - k.palette_min + 1;
        if ((uint32_t)q.clut_x + k.palette_max > 1023) return false;
    }
    if (!runs.known[len]) {
        runs.hash[len] = duck_texture_hash_words_le(q.vram + (size_t)q.clut_y * DUCK_VRAM_W + q.clut_x, len);
        runs.known[len] = true;
    }
    return runs.hash[len] == k.palette_hash;
}

// Compares the VRAM pointer and not the pixels, so a cached result holds only as long as
// match_cache is cleared when the tracked content changes, as duck_texture_pack_end_copy does.
bool same_draw(const DuckMatchCache& m, const HdTextureDrawQuery& q, bool semi) {
    return m.texpage_x == q.texpage_x && m.texpage_y == q.texpage_y && m.depth == q.depth && m.u_min == q.u_min &&
           m.u_max == q.u_max && m.v_min == q.v_min && m.v_max == q.v_max && m.clut_x == q.clut_x &&
           m.clut_y == q.clut_y && m.vram == q.vram && m.semi == semi;
}

// Equal for deduplication: every field but the key's source size, x, y and
// semi-transparency, the entry id and the path.
bool same_candidate(const DuckTextureMatch& a, const DuckTextureMatch& b) {
    // Origin and clip are part of the comparison, so one image seen through two pieces of a split
    // upload stays two candidates.
    const DuckTextureKey &ka = a.key, &kb = b.key;
    return ka.hash == kb.hash && ka.palette_hash == kb.palette_hash && ka.w == kb.w && ka.h == kb.h &&
           ka.kind == kb.kind && ka.format == kb.format && ka.palette_min == kb.palette_min &&
           ka.palette_max == kb.palette_max && a.origin_x == b.origin_x && a.origin_y == b.origin_y &&
           a.rect_w == b.rect_w && a.rect_h == b.rect_h && a.clip_x == b.clip_x && a.clip_y == b.clip_y &&
           a.clip_w == b.clip_w && a.clip_h == b.clip_h;
}

// Order of the results: page entries before upload entries, then larger images first, then the
// lower entry id. Pieces of the same entry follow from top to bottom and left to right.
bool before(const DuckTextureMatch& a, const DuckTextureMatch& b) {
    if (a.key.kind != b.key.kind) return a.key.kind > b.key.kind;  // texpage first
    const uint32_t area_a = (uint32_t)a.rect_w * a.rect_h, area_b = (uint32_t)b.rect_w * b.rect_h;
    if (area_a != area_b) return area_a > area_b;
    if (a.entry_id != b.entry_id) return a.entry_id < b.entry_id;
    if (a.clip_y != b.clip_y) return a.clip_y < b.clip_y;
    return a.clip_x < b.clip_x;
}

// The bounds are half-open, and an empty intersection adds nothing. Callers can therefore pass the
// plain maximum and minimum of their limits without testing them.
void append(std::vector<DuckTextureMatch>& c, const DuckTexturePack* pack, size_t index, int32_t ox, int32_t oy,
            int32_t lo_u, int32_t lo_v, int32_t hi_u, int32_t hi_v) {
    if (lo_u >= hi_u || lo_v >= hi_v) return;
    const DuckTextureEntry& e = pack->entries[index];
    DuckTextureMatch m{};
    m.key = e.key;
    // Ids start at 1, so 0 stays free to mean no entry; readers subtract 1 to index pack->entries.
    m.entry_id = index + 1;
    // Points into the pack's own entry, so the match must not outlive the pack.
    m.path = e.path.c_str();
    m.origin_x = ox;
    m.origin_y = oy;
    m.rect_w = e.key.w;
    m.rect_h = e.key.h;
    m.clip_x = lo_u;
    m.clip_y = lo_v;
    m.clip_w = (uint16_t)(hi_u - lo_u);
    m.clip_h = (uint16_t)(hi_v - lo_v);
    c.push_back(m);
}

// The search proper (steps 4 to 10); false when a budget was exceeded.
bool search(DuckTexturePack* pack, const HdTextureDrawQuery& q, const DuckRect& qr, bool semi,
            std::vector<DuckTextureMatch>& cands, int* result) {
    // VRAM rectangles count 16-bit words across, while keys and draw coordinates count texels; t
    // converts between them, 4 to a word at 4 bits.
    const int32_t t = (int32_t)duck_texels_per_word(q.depth);
    const int32_t px = q.texpage_x, py = q.texpage_y;
    PaletteRuns runs;
    int examinations = 0;
    bool over = false;

    for (const DuckUpload& u : pack->uploads) {
        if (!duck_overlaps(u.rect, qr)) continue;
        // Set before the lookup, so a source under a draw counts as used even if the pack has no
        // entry for it.
        u.source->used = 1;
        auto list = pack->upload_index[q.depth].find(u.source->hash);
        if (list == pack->upload_index[q.depth].end()) continue;
        const DuckRect& s = u.source->rect;
        for (size_t index : list->second) {
            // Counted before the filters below, so entries that are turned down use up the budget
            // too.
            if (++examinations > MAX_EXAMINATIONS) return false;
            const DuckTextureKey& k = pack->entries[index].key;
            if (k.source_width != s.w || k.source_height != s.h) continue;
            // The replaced area in VRAM words. At 4 bits, a source at x 320 with a key x of 64 and
            // width of 32 gives x 336 and width 8.
            const DuckRect er{s.x + k.x / (uint32_t)t, s.y + k.y, k.w / (uint32_t)t, k.h};
            if (!duck_overlaps(er, qr)) continue;
            if (cands.size() >= MAX_CANDIDATES) return false;
            if (!palette_ok(q, k, runs)) continue;
            // Where the image's top left corner falls in texels of the draw's page. It can be
            // negative: a source at x 320, a page at 384 and a key x of 64 at 4 bits give 64 - 256
            // = -192.
            const int32_t ox = k.x + ((int32_t)s.x - px) * t, oy = k.y + (int32_t)s.y - py;
            // The visible part is what the draw samples, the image covers and the upload piece
            // still holds. The draw's maxima are inclusive, hence the + 1 on the upper bounds.
            const int32_t lo_u = std::max({(int32_t)q.u_min, ox, ((int32_t)u.rect.x - px) * t});
            const int32_t lo_v = std::max({(int32_t)q.v_min, oy, (int32_t)u.rect.y - py});
            const int32_t hi_u = std::min({(int32_t)q.u_max + 1, ox + k.w, ((int32_t)(u.rect.x + u.rect.w) - px) * t});
            const int32_t hi_v = std::min({(int32_t)q.v_max + 1, oy + k.h, (int32_t)(u.rect.y + u.rect.h) - py});
            append(cands, pack, index, ox, oy, lo_u, lo_v, hi_u, hi_v);
        }
    }

    int groups = 0;
    uint64_t hashed = 0;
    // Page entries with the same rectangle share a group, so the region is hashed once and the
    // hash then finds the entries.
    for (const DuckTexturePageGroup& g : pack->page_index[q.depth]) {
        const DuckRect gr{(uint32_t)px + g.x / (uint32_t)t, (uint32_t)py + g.y, g.w / (uint32_t)t, g.h};
        if (!duck_overlaps(gr, qr)) continue;
        const DuckRegionHash* cached = nullptr;
        for (const DuckRegionHash& r : pack->hash_cache)
            if (r.vram == q.vram && r.x == gr.x && r.y == gr.y && r.w == gr.w && r.h == gr.h) {
                cached = &r;
                break;
            }
        if (++groups > MAX_PAGE_GROUPS) return false;
        if (!cached) {
            // Added up before any hashing, so the call gives up instead of doing the work that
            // would pass the limit.
            hashed += 2ull * gr.w * gr.h;
            if (hashed > MAX_HASHED_BYTES) return false;
        }
        uint64_t hash;
        if (cached) {
            hash = cached->hash;
        } else {
            hash = duck_texture_hash_rect(q.vram, q.vram_words, (uint16_t)gr.x, (uint16_t)gr.y, (uint16_t)gr.w,
                                          (uint16_t)gr.h);
            // A limit of 0 turns the cache off. Otherwise the oldest region makes room for the new
            // one.
            if (pack->hash_cache_limit > 0) {
                if (pack->hash_cache.size() >= pack->hash_cache_limit) pack->hash_cache.pop_front();
                pack->hash_cache.push_back(DuckRegionHash{gr.x, gr.y, gr.w, gr.h, hash, q.vram});
            }
        }
        auto list = g.by_hash.find(hash);
        if (list == g.by_hash.end()) continue;
        for (size_t index : list->second) {
            if (++examinations > MAX_EXAMINATIONS) return false;
            // With the list full, the rest of the group is only counted, and the search fails
            // after the loop.
            if (cands.size() >= MAX_CANDIDATES) {
                over = true;
                continue;
            }
            const DuckTextureKey& k = pack->entries[index].key;
            if (!palette_ok(q, k, runs)) continue;
            const int32_t lo_u = std::max<int32_t>(q.u_min, g.x), lo_v = std::max<int32_t>(q.v_min, g.y);
            const int32_t hi_u = std::min({(int32_t)q.u_max + 1, ((int32_t)(gr.x + gr.w) - px) * t, (int32_t)g.x + k.w});
            const int32_t hi_v = std::min({(int32_t)q.v_max + 1, (int32_t)g.y + g.h, (int32_t)g.y + k.h});
            append(cands, pack, index, g.x, g.y, lo_u, lo_v, hi_u, hi_v);
        }
        if (over) return false;
    }

    // Deduplication: a later equal candidate replaces a kept one only when
    // its semi-transparency agrees with the draw's and the kept one's not.
    std::vector<DuckTextureMatch> kept;
    // For a semi-transparent draw, an ST name replaces an equal plain one kept earlier. If both
    // agree with the draw, or neither does, the first stays.
    for (const DuckTextureMatch& c : cands) {
        auto same = std::find_if(kept.begin(), kept.end(), [&c](const DuckTextureMatch& k) { return same_candidate(k, c); });
        if (same == kept.end())
            kept.push_back(c);
        else if ((c.key.semi_transparent != 0) == semi && (same->key.semi_transparent != 0) != semi)
            *same = c;
    }
    cands.swap(kept);
    if (cands.size() > MAX_MATCHES) {
        *result = -1;
        // This ends with true and a result of -1: the search itself stayed within its budgets, so
        // the caller adds no budget note.
        cands.clear();
        return true;
    }
    // One ambiguous entry among the candidates spoils the whole draw: the result is 2 and no
    // matches are handed out.
    for (const DuckTextureMatch& c : cands)
        if (pack->entries[c.entry_id - 1].ambiguous) {
            *result = 2;
            cands.clear();
            return true;
        }
    if (cands.empty()) {
        *result = 0;
        return true;
    }
    std::sort(cands.begin(), cands.end(), before);
    *result = 1;
    return true;
}

}  // namespace

extern "C" {

// Returns 1 with the matches, 0 if there are none, 2 if an entry is ambiguous, and -1 for bad
// arguments, an exceeded limit or a buffer that is too small. out_count is nonzero only along with
// copied matches.
int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                  DuckTextureMatch* out, uint64_t capacity, uint64_t* out_count) {
    if (!out_count) return -1;
    *out_count = 0;
    if (!pack || !query || (!out && capacity)) return -1;
    const HdTextureDrawQuery& q = *query;
    DuckRect qr;
    if (!duck_query_rect(q, &qr)) return 0;
    const bool sb = semi != 0;
    try {
        // Failures are cached as well, so a draw that went over budget is not searched again until
        // its result leaves the cache.
        for (const DuckMatchCache& m : pack->match_cache)
            if (same_draw(m, q, sb)) {
                if (capacity < m.matches.size()) return -1;
                std::copy(m.matches.begin(), m.matches.end(), out);
                *out_count = m.matches.size();
                return m.result;
            }
        // Keeps its storage between calls on a thread, so it has to be emptied before each search.
        thread_local std::vector<DuckTextureMatch> cands;
        cands.clear();
        int result = 0;
        if (!search(pack, q, qr, sb, cands, &result)) {
            // The note is made once per pack, as the same scene would otherwise repeat it for draw
            // after draw.
            if (!pack->budget_noted) {
                duck_note(pack, "page candidate geometry/hash budget exceeded");
                pack->budget_noted = true;
            }
            result = -1;
            cands.clear();
        }
        if (pack->match_cache.size() >= DUCK_MAX_MATCH_CACHE) pack->match_cache.pop_front();
        pack->match_cache.push_back(DuckMatchCache{q.texpage_x, q.texpage_y, q.depth, q.u_min, q.u_max, q.v_min,
                                                   q.v_max, q.clut_x, q.clut_y, q.vram, q.vram_words, sb, result,
                                                   std::vector<DuckTextureMatch>(cands.begin(), cands.end())});
        // Tested after the result is cached, so a second call with a larger buffer is answered
        // from the cache.
        if (capacity < cands.size()) return -1;
        std::copy(cands.begin(), cands.end(), out);
        *out_count = cands.size();
        return result;
    } catch (...) {
        *out_count = 0;
        return -1;
    }
}

// For callers that want one image for the whole draw: runs the search for parts and accepts a
// match only if its clip holds the draw's full texel range.
int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                 DuckTextureMatch* out) {
    if (out) *out = DuckTextureMatch{};
    if (!out || !pack || !query) return -1;
    // As large as the most that a search can return, so the call below cannot fail for lack of
    // room.
    DuckTextureMatch matches[MAX_MATCHES];
    uint64_t n = 0;
    const int r = duck_texture_pack_match_parts(pack, query, semi, matches, MAX_MATCHES, &n);
    if (r != 1) return r;
    if (n == 0) return 0;
    const HdTextureDrawQuery& q = *query;
    const DuckTextureMatch* found = nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        const DuckTextureMatch& m = matches[i];
        // The maxima are inclusive: a clip from 0 with a width of 64 covers a u_max of 63, since
        // 64 > 63, but not one of 64.
        if (m.clip_x <= q.u_min && m.clip_y <= q.v_min && m.clip_x + m.clip_w > q.u_max &&
            m.clip_y + m.clip_h > q.v_max) {
            // Two images that each cover the draw leave no single answer, which is reported like
            // an ambiguous entry.
            if (found) return 2;
            found = &m;
        }
    }
    if (!found) return 0;
    *out = *found;
    return 1;
}

// Asks as for an opaque draw, which matters only where a plain name and an ST name are otherwise
// equal.
int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out) {
    return duck_texture_pack_match_draw(pack, query, 0, out);
}

}  // extern "C"
