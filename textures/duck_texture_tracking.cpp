// Name-keyed texture packs: VRAM content hashing, the Sources that uploads
// and texture pages are captured into, the Uploads that follow where their
// words still stand, palette records of what draws used, and finalising a
// Source into dump jobs for the worker.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "textures/duck_texture_pack.h"
#include "textures/duck_texture_pack_internal.h"

namespace {

// Words are staged low byte first in a buffer of 8192 words (16 KiB) and
// handed to XXH3 a buffer at a time: updates that large take the library's
// block path, so a rectangle read row by row hashes as fast as the same
// bytes held contiguously. The digest is that of the whole byte string.
constexpr size_t STAGE_WORDS = 8192;

// Words may arrive in runs of whatever length: the digest depends on their order alone, not on
// where one feed call ends and the next begins. That lets a VRAM rectangle and its packed copy
// share a hash.
struct HashStream {
    XXH3_state_t state;
    size_t staged = 0;
    alignas(64) uint8_t stage[STAGE_WORDS * 2];

    HashStream() {
        // The state is a plain member, which needs the full struct that XXH_STATIC_LINKING_ONLY
        // exposes, and it holds garbage until it is initialised and reset.
        XXH3_INITSTATE(&state);
        XXH3_64bits_reset(&state);
    }
    void feed(const uint16_t* words, size_t count) {
        while (count) {
            const size_t n = std::min(count, STAGE_WORDS - staged);
            uint8_t* out = stage + staged * 2;
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(out, words, n * 2);
            } else {
                for (size_t i = 0; i < n; ++i) {
                    out[2 * i] = (uint8_t)words[i];
                    out[2 * i + 1] = (uint8_t)(words[i] >> 8);
                }
            }
            staged += n;
            words += n;
            count -= n;
            if (staged == STAGE_WORDS) {
                XXH3_64bits_update(&state, stage, sizeof stage);
                staged = 0;
            }
        }
    }
    uint64_t digest() {
        // A partly filled stage has not reached the library yet, so without this the tail of the
        // input would be left out of the hash.
        if (staged) XXH3_64bits_update(&state, stage, staged * 2);
        staged = 0;
        return XXH3_64bits_digest(&state);
    }
};

// XXH3-64 of rows rows of w words each, stride apart.
uint64_t hash_rows(const uint16_t* first, size_t stride, uint32_t w, uint32_t rows) {
    HashStream h;
    for (uint32_t r = 0; r < rows; ++r) h.feed(first + (size_t)r * stride, w);
    return h.digest();
}

// A page is 256 texels wide at each depth, but rectangles here count 16-bit words: four texels a
// word make 64, two make 128, one makes 256.
DuckRect page_rect(uint16_t texpage_x, uint16_t texpage_y, uint8_t depth) {
    return DuckRect{texpage_x, texpage_y, depth == 0 ? 64u : depth == 1 ? 128u : 256u, 256};
}

// The row is cut at the right edge of VRAM instead of wrapping. An 8-bit palette at clut_x 896
// gives 128 entries, and a clut_x of 1024 or more gives an empty row that overlaps nothing.
DuckRect palette_row(uint16_t clut_x, uint16_t clut_y, uint8_t depth) {
    const uint32_t full = depth == 0 ? 16 : 256;
    return DuckRect{clut_x, clut_y, std::min<uint32_t>(full, clut_x < 1024 ? 1024u - clut_x : 0u), 1};
}

void empty_caches(DuckTexturePack* pack) {
    pack->hash_cache.clear();
    pack->match_cache.clear();
}

// Drops every Upload and PageSource naming s, keeping the others' order.
void unlink_source(DuckTexturePack* pack, const DuckSource* s) {
    std::erase_if(pack->uploads, [s](const DuckUpload& u) { return u.source.get() == s; });
    std::erase_if(pack->page_sources, [s](const DuckPageSource& p) { return p.source.get() == s; });
}

// The strips of u left outside the written piece p, appended to out.
void split_upload(const DuckUpload& u, const DuckRect& p, std::vector<DuckUpload>& out) {
    const DuckRect& r = u.rect;
    // The two rectangles must overlap. If they did not, the unsigned subtractions below would wrap
    // to huge strips.
    const uint32_t ox0 = std::max(r.x, p.x), oy0 = std::max(r.y, p.y);
    const uint32_t ox1 = std::min(r.x + r.w, p.x + p.w), oy1 = std::min(r.y + r.h, p.y + p.h);
    // Top and bottom strips take the full width, and left and right only the rows between, so no
    // word lands in two strips. Writing 16x16 at (16,16) into a 64x64 Upload at (0,0) leaves 64x16
    // on top, 64x32 below, 16x16 on the left and 32x16 on the right.
    const DuckRect strips[4] = {
        {r.x, r.y, r.w, oy0 - r.y},
        {r.x, oy1, r.w, r.y + r.h - oy1},
        {r.x, oy0, ox0 - r.x, oy1 - oy0},
        {ox1, oy0, r.x + r.w - ox1, oy1 - oy0},
    };
    for (const DuckRect& s : strips)
        if (s.w && s.h) out.push_back(DuckUpload{u.source, s, u.splits + 1});
}

// Forgets what depended on the words in p, which must not cross a VRAM edge;
// duck_texture_pack_invalidate cuts wrapped writes up first. Sources are not dropped here, only
// marked for retiring.
void invalidate_piece(DuckTexturePack* pack, const DuckRect& p) {
    bool touched = false;
    for (const DuckUpload& u : pack->uploads)
        if (duck_overlaps(u.rect, p)) {
            touched = true;
            break;
        }
    // The list is rebuilt aside and swapped in at the end, so running out of memory half way
    // leaves the old list whole.
    if (touched) {
        std::vector<DuckUpload> next;
        // One split turns an Upload into at most four, a net gain of three.
        next.reserve(pack->uploads.size() + 3);
        for (const DuckUpload& u : pack->uploads) {
            if (!duck_overlaps(u.rect, p)) {
                // A split needs room for four strips. An Upload that is fully covered, has been
                // split as often as the configuration allows, or finds no such room is dropped
                // whole.
                if (next.size() <= DUCK_MAX_UPLOADS - 1) next.push_back(u);
            } else if (u.splits < pack->config.max_vram_write_splits && !duck_covers(p, u.rect) &&
                       next.size() <= DUCK_MAX_UPLOADS - 4) {
                split_upload(u, p, next);
            }
        }
        pack->uploads.swap(next);
        pack->retire_due = true;
    }
    const size_t pages_before = pack->page_sources.size();
    // A page capture ends when its page is written, and also when palette words that one of its
    // records was read from are written, even though the page's own pixels still stand.
    std::erase_if(pack->page_sources, [&p](const DuckPageSource& ps) {
        if (duck_overlaps(ps.source->rect, p)) return true;
        for (const DuckPaletteRecord& r : ps.source->palette_records)
            if (r.depth < 2 && duck_overlaps(DuckRect{r.clut_x, r.clut_y, r.palette_count, 1}, p)) return true;
        return false;
    });
    if (pack->page_sources.size() != pages_before) pack->retire_due = true;
    std::erase_if(pack->hash_cache, [&p](const DuckRegionHash& h) { return duck_overlaps(DuckRect{h.x, h.y, h.w, h.h}, p); });
    // A cached match rests on both the page and the palette, so a write to either one ends it.
    // 16-bit pages have no palette to check.
    std::erase_if(pack->match_cache, [&p](const DuckMatchCache& m) {
        if (duck_overlaps(page_rect(m.texpage_x, m.texpage_y, m.depth), p)) return true;
        return m.depth < 2 && duck_overlaps(palette_row(m.clut_x, m.clut_y, m.depth), p);
    });
}

}  // namespace

// ============================================================ inside the pack

uint64_t duck_snapshot_hash(const DuckSource& source, const DuckRect& rect) {
    // The rectangle is relative to the Source's top left corner, not to VRAM, and rows are one
    // Source width apart in the snapshot.
    return hash_rows(source.pixels.data() + (size_t)rect.y * source.rect.w + rect.x, source.rect.w, rect.w, rect.h);
}

// Copies rect out of VRAM into a new Source, first evicting the oldest ones until the byte, Upload
// and Source limits leave room. The caller must have checked that rect lies inside VRAM. An empty
// reference means no capture was made.
DuckSourceRef duck_capture_source(DuckTexturePack* pack, const DuckRect& rect, const uint16_t* vram, uint8_t kind) {
    const uint64_t need = 2ull * rect.w * rect.h;
    // Checked before the loop, as a capture larger than the whole budget would otherwise evict
    // every Source and still not fit.
    if (pack->snapshot_budget < need) {
        pack->dump_error = "upload snapshot exceeds bounded authoring budget";
        return {};
    }
    while (pack->snapshot_bytes + need > pack->snapshot_budget || pack->uploads.size() >= DUCK_MAX_UPLOADS ||
           pack->sources.size() >= DUCK_MAX_SOURCES) {
        if (pack->sources.empty()) return {};
        const DuckSourceRef oldest = pack->sources.front();
        // Finalising comes before unlinking because the dump images are made from the snapshot. If
        // it fails, the Source stays tracked and the new capture is given up.
        if (!duck_finalize_source(pack, oldest, false)) return {};
        unlink_source(pack, oldest.get());
        pack->snapshot_bytes -= 2ull * oldest->pixels.size();
        pack->sources.pop_front();
        pack->match_cache.clear();
    }
    auto s = std::make_shared<DuckSource>();
    s->rect = rect;
    s->kind = kind;
    s->owner = pack;
    s->pixels.resize((size_t)rect.w * rect.h);
    for (uint32_t r = 0; r < rect.h; ++r)
        std::memcpy(s->pixels.data() + (size_t)r * rect.w, vram + (size_t)(rect.y + r) * DUCK_VRAM_W + rect.x,
                    (size_t)rect.w * 2);
    s->hash = duck_texture_hash_words_le(s->pixels.data(), s->pixels.size());
    pack->sources.push_back(s);
    // Counted only once the Source is in the list, so an allocation that throws earlier leaves the
    // byte count matching the list.
    pack->snapshot_bytes += need;
    return s;
}

// Finalises and drops the Sources that no Upload or PageSource names any more. The rest keep their
// order, which duck_capture_source relies on to evict the oldest first.
void duck_retire_unused(DuckTexturePack* pack) {
    pack->retire_due = false;
    std::unordered_set<const DuckSource*> named;
    for (const DuckUpload& u : pack->uploads) named.insert(u.source.get());
    for (const DuckPageSource& p : pack->page_sources) named.insert(p.source.get());
    std::deque<DuckSourceRef> kept;
    for (const DuckSourceRef& s : pack->sources) {
        if (named.count(s.get())) {
            kept.push_back(s);
        } else if (duck_finalize_source(pack, s, false)) {
            pack->snapshot_bytes -= 2ull * s->pixels.size();
        } else {
            // A Source whose dumps could not be handed over stays, still counted in the budget,
            // and the flag is raised again so that a later invalidation retries it.
            kept.push_back(s);
            pack->retire_due = true;
            if (pack->dump_error.empty()) pack->dump_error = "texture dump could not be finalized";
        }
    }
    pack->sources.swap(kept);
}

// Turns a draw's inclusive texel range into a rectangle of VRAM words. False means the query is
// malformed or leaves VRAM, and then rect is untouched.
bool duck_query_rect(const HdTextureDrawQuery& q, DuckRect* rect) {
    if (!q.vram || q.vram_words < DUCK_VRAM_WORDS || q.depth > 2) return false;
    if (q.u_max < q.u_min || q.v_max < q.v_min) return false;
    // The mask admits multiples of 64 from 0 to 960. A 4-bit page always fits from there, while
    // the wider 8-bit and 16-bit pages need the next check.
    if ((q.texpage_x & ~0x3C0u) != 0 || (q.texpage_y != 0 && q.texpage_y != 256)) return false;
    if ((q.depth == 1 && q.texpage_x + 128 > 1024) || (q.depth == 2 && q.texpage_x + 256 > 1024)) return false;
    const uint32_t t = duck_texels_per_word(q.depth);
    // Both ends are rounded down to their word before the width is taken. With four texels a word,
    // page x 640 and u from 5 to 18, the words run from 641 to 644: x is 641 and w is 18/4 + 1 -
    // 5/4 = 4.
    const DuckRect r{q.texpage_x + q.u_min / t, (uint32_t)q.texpage_y + q.v_min, q.u_max / t + 1 - q.u_min / t,
                     (uint32_t)q.v_max - q.v_min + 1};
    if (r.w == 0 || r.h == 0 || q.texpage_x + q.u_max / t + 1 > 1024 || r.y + r.h > 512) return false;
    *rect = r;
    return true;
}

// Notes that a draw read rect of the source with the current palette. True means something new was
// learnt: a new record, a larger box, or the first semi-transparent use. False covers both nothing
// new and a refusal. The rect must lie inside the Source's.
bool duck_record_usage(DuckTexturePack* pack, const DuckSourceRef& source, const DuckRect& rect,
                       const HdTextureDrawQuery& q, bool semi) {
    DuckSource& s = *source;
    s.used = 1;
    // Zeroed so that the comparison of whole palette arrays below also holds for records that fill
    // 16 entries, or none.
    DuckPaletteRecord rec{};
    rec.rect = DuckRect{rect.x - s.rect.x, rect.y - s.rect.y, rect.w, rect.h};
    rec.depth = q.depth;
    rec.clut_x = q.clut_x;
    rec.clut_y = q.clut_y;
    rec.semi = semi ? 1 : 0;
    if (q.depth < 2) {
        if (q.clut_x % 16 != 0 || q.clut_x >= 1024 || q.clut_y >= 512) return false;
        rec.palette_count = (uint16_t)std::min<uint32_t>(q.depth == 0 ? 16 : 256, 1024u - q.clut_x);
        std::memcpy(rec.palette, q.vram + (size_t)q.clut_y * DUCK_VRAM_W + q.clut_x, (size_t)rec.palette_count * 2);
        rec.palette_hash = duck_texture_hash_words_le(rec.palette, rec.palette_count);
    }
    for (DuckPaletteRecord& r : s.palette_records) {
        // The hash rejects most mismatches cheaply; the full comparison keeps two palettes with
        // colliding hashes apart.
        if (r.depth != rec.depth || r.palette_hash != rec.palette_hash ||
            std::memcmp(r.palette, rec.palette, sizeof r.palette) != 0)
            continue;
        // Equal colours at another place get their own record, because invalidate_piece ends page
        // captures by palette position.
        if (rec.depth < 2 && (r.clut_x != rec.clut_x || r.clut_y != rec.clut_y)) continue;
        DuckRect box = rec.rect;
        if (r.rect.w && r.rect.h) {
            // The box grows to enclose both uses, including what lies between. An 8x8 box at (0,0)
            // and another at (16,4) become 24x12 at (0,0).
            const uint32_t x0 = std::min(r.rect.x, rec.rect.x), y0 = std::min(r.rect.y, rec.rect.y);
            const uint32_t x1 = std::max(r.rect.x + r.rect.w, rec.rect.x + rec.rect.w);
            const uint32_t y1 = std::max(r.rect.y + r.rect.h, rec.rect.y + rec.rect.h);
            box = DuckRect{x0, y0, x1 - x0, y1 - y0};
        }
        const bool grew = box.x != r.rect.x || box.y != r.rect.y || box.w != r.rect.w || box.h != r.rect.h;
        // Worked out before r is updated, since afterwards the old box and flag could no longer be
        // compared.
        const bool result = grew || (semi && !r.semi);
        r.rect = box;
        r.semi |= rec.semi;
        // Marks the Source for the next checkpoint, which passes over Sources with nothing new.
        if (result) s.pending = 1;
        return result;
    }
    // The limit is shared by all Sources of the pack. Finalising without keeping records empties
    // them oldest first until one slot is free; this may include s itself, which the caller's
    // reference keeps alive.
    if (pack->palette_record_count >= DUCK_MAX_PALETTE_RECORDS) {
        // Copied: finalising may drop Sources from the list being walked.
        const std::vector<DuckSourceRef> walk(pack->sources.begin(), pack->sources.end());
        for (const DuckSourceRef& o : walk) {
            if (o->owner != pack || o->palette_records.empty()) continue;
            if (!duck_finalize_source(pack, o, false)) return false;
            if (pack->palette_record_count <= DUCK_MAX_PALETTE_RECORDS - 1) break;
        }
        if (pack->palette_record_count >= DUCK_MAX_PALETTE_RECORDS) {
            pack->dump_error = "palette record budget exhausted";
            return false;
        }
    }
    s.palette_records.push_back(rec);
    ++pack->palette_record_count;
    s.pending = 1;
    return true;
}

// Turns each palette record into a PNG job for the worker. With keep_records the records stay and
// can go on growing, as checkpoints want; without it they are released. On false they are kept, so
// a later call can try again.
bool duck_finalize_source(DuckTexturePack* pack, const DuckSourceRef& source, bool keep_records) {
    DuckSource& s = *source;
    if (s.owner != pack) return true;
    const DuckTexturePackConfig& cfg = pack->config;
    bool ok = true;
    for (const DuckPaletteRecord& rec : s.palette_records) {
        const uint32_t t = duck_texels_per_word(rec.depth);
        DuckRect rect = rec.rect;
        // Kind 1 is a page capture, and kind 0 an upload.
        if (s.kind == 1 && cfg.dump_full_texture_pages) rect = DuckRect{0, 0, s.rect.w, s.rect.h};
        if (rec.depth == 2 && !cfg.dump_c16_textures) continue;
        // The thresholds are in texels across and rows down, so the width in words is scaled
        // first.
        if (t * rect.w < cfg.dump_texture_width_threshold || rect.h < cfg.dump_texture_height_threshold) continue;
        DuckTextureKey key{};
        // An upload is named by the hash of its whole snapshot, with x, y, w and h locating the
        // part used. A page is hashed over just the dumped rectangle, so changes elsewhere on the
        // page do not alter its name.
        key.hash = s.kind == 0 ? s.hash : duck_snapshot_hash(s, rect);
        key.palette_hash = rec.palette_hash;
        key.source_width = (uint16_t)s.rect.w;
        key.source_height = (uint16_t)s.rect.h;
        key.x = (uint16_t)(t * rect.x);
        key.y = (uint16_t)rect.y;
        key.w = (uint16_t)(t * rect.w);
        key.h = (uint16_t)rect.h;
        key.kind = s.kind;
        key.format = rec.depth;
        key.semi_transparent = rec.semi && !cfg.dump_texture_force_alpha_channel ? 1 : 0;
        if (rec.depth < 2) {
            key.palette_max = rec.depth == 0 ? 15 : 255;
            if (cfg.reduce_palette_range) {
                const uint32_t bits = rec.depth == 0 ? 4 : 8, mask = (1u << bits) - 1;
                // Starting from the opposite extremes makes the first texel set both ends.
                uint32_t lo = mask, hi = 0;
                for (uint32_t y = rect.y; y < rect.y + rect.h; ++y) {
                    const uint16_t* row = s.pixels.data() + (size_t)y * s.rect.w;
                    for (uint32_t x = rect.x; x < rect.x + rect.w; ++x)
                        for (uint32_t k = 0; k < t; ++k) {
                            // The leftmost texel sits in the lowest bits: the 4-bit word 0x3210
                            // yields 0, 1, 2, 3.
                            const uint32_t index = (row[x] >> (bits * k)) & mask;
                            lo = std::min(lo, index);
                            hi = std::max(hi, index);
                        }
                }
                // Texels may index past a palette that was cut at the VRAM edge. With 128 entries
                // recorded, both ends are held to 127.
                const uint32_t top = rec.palette_count ? rec.palette_count - 1u : 0u;
                lo = std::min(lo, top);
                hi = std::min(hi, top);
                key.palette_min = (uint8_t)lo;
                key.palette_max = (uint8_t)hi;
                // The run starts at palette entry 0, as matching hashes it.
                key.palette_hash = hi >= lo ? duck_texture_hash_words_le(rec.palette, hi - lo + 1) : 0;
            }
        }
        char name[DUCK_NAME_MAX];
        if (!duck_texture_format_name(&key, name, sizeof name) || !name[0]) continue;
        // Tested before the image is built, so a repeated texture costs no decoding.
        if (pack->dump_history->names.count(name)) continue;

        auto image = std::make_shared<DuckImage>();
        image->width = t * rect.w;
        image->height = rect.h;
        image->rgba.resize((size_t)image->width * image->height * 4);
        uint8_t* out = image->rgba.data();
        for (uint32_t v = 0; v < image->height; ++v) {
            const uint16_t* row = s.pixels.data() + (size_t)(rect.y + v) * s.rect.w + rect.x;
            for (uint32_t u = 0; u < image->width; ++u) {
                const uint16_t word = row[u / t];
                // Colours go from 5 to 8 bits with rounding: 1 becomes 8, 16 becomes 132, 31
                // becomes 255. Unless alpha is forced, the word 0 is fully transparent, and bit 15
                // gives alpha 143 in semi-transparent dumps.
                uint16_t c;
                if (rec.depth == 0)
                    c = rec.palette[(word >> (4 * (u % 4))) & 15];
                else if (rec.depth == 1)
                    c = rec.palette[(word >> (8 * (u % 2))) & 255];
                else
                    c = word;
                *out++ = (uint8_t)(((c & 31) * 255 + 15) / 31);
                *out++ = (uint8_t)((((c >> 5) & 31) * 255 + 15) / 31);
                *out++ = (uint8_t)((((c >> 10) & 31) * 255 + 15) / 31);
                *out++ = cfg.dump_texture_force_alpha_channel ? 255
                         : c == 0                             ? 0
                         : (c & 0x8000) && key.semi_transparent ? 143
                                                                : 255;
            }
        }
        // Taken before the image is moved into the job. The worker later subtracts width * height
        // * 4, the same number.
        const uint64_t bytes = image->rgba.size();

        DuckWorker& w = pack->worker;
        std::unique_lock<std::mutex> lock(w.mutex);
        // If the thread cannot be started this sets w.error, which the loop below checks before
        // waiting; otherwise it would wait for a worker that does not exist.
        duck_worker_start_locked(pack);
        bool handed = false;
        for (;;) {
            if (!w.error.empty()) {
                pack->dump_error = w.error;
                ok = false;
                break;
            }
            if (w.dumps.size() <= DUCK_MAX_QUEUED_DUMPS && w.queued_dump_bytes + bytes <= DUCK_MAX_QUEUED_DUMP_BYTES) {
                handed = true;
                break;
            }
            // A full queue holds the caller back until the worker has taken a job or finished
            // writing one, as it signals after both.
            w.wake.wait(lock);
        }
        if (!handed) continue;
        DuckDumpHistory& hist = *pack->dump_history;
        // The set and the queue hold the same names, and the oldest is forgotten when full. If
        // that texture comes round again it is queued once more, and the worker leaves the
        // existing file alone.
        if (hist.order.size() > DUCK_MAX_DUMP_NAMES - 1) {
            hist.names.erase(hist.order.front());
            hist.order.pop_front();
        }
        hist.names.insert(name);
        hist.order.push_back(name);
        w.queued_dump_bytes += bytes;
        w.dumps.push_back(DuckDump{pack->dumps_dir / (std::string(name) + ".png"), std::move(image)});
        ++pack->dumped_textures;
        w.wake.notify_one();
    }
    // Records and the pending mark survive a failure. Names already queued are in the history, so
    // a retry does not queue them twice while they are remembered there.
    if (!ok) return false;
    s.pending = 0;
    if (keep_records) return true;
    pack->palette_record_count -= s.palette_records.size();
    s.palette_records.clear();
    return true;
}

extern "C" {

// ================================================================ hashing

uint64_t duck_texture_hash_words_le(const uint16_t* words, uint64_t count) {
    // 0 stands for refused input here. A count of zero is not refused, even with a null pointer.
    if (count > DUCK_VRAM_WORDS || (!words && count)) return 0;
    if (count == 0) return XXH3_64bits(nullptr, 0);
    return hash_rows(words, (size_t)count, (uint32_t)count, 1);
}

// Equals the hash of the same rows packed together, so the result can be compared directly with a
// Source's hash. It is 0 when the rectangle is empty or leaves VRAM, as nothing wraps here.
uint64_t duck_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint16_t x, uint16_t y, uint16_t w,
                                uint16_t h) {
    if (!vram || vram_words < DUCK_VRAM_WORDS || w < 1 || h < 1 || (uint32_t)x + w > DUCK_VRAM_W ||
        (uint32_t)y + h > DUCK_VRAM_H)
        return 0;
    return hash_rows(vram + (size_t)y * DUCK_VRAM_W + x, DUCK_VRAM_W, w, h);
}

// ================================================================ tracking

namespace {

// Expects VRAM to hold the new words already. Returns 1 once a Source and its Upload are in place,
// otherwise 0.
int track_upload(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h, const uint16_t* vram,
                 uint64_t vram_words, bool may_join) {
    if (!pack) return 0;
    // Done ahead of the checks: even an upload that cannot be captured has overwritten what was
    // tracked there.
    duck_texture_pack_invalidate(pack, x, y, w, h);
    if (!vram || vram_words < DUCK_VRAM_WORDS || w == 0 || h == 0 || (uint32_t)x + w > DUCK_VRAM_W ||
        (uint32_t)y + h > DUCK_VRAM_H)
        return 0;
    try {
        const DuckRect r{x, y, w, h};
        if (may_join && !pack->uploads.empty()) {
            const DuckUpload& last = pack->uploads.back();
            // Copied, because last dangles once the Upload is popped below.
            const DuckRect s = last.source->rect;
            const DuckTexturePackConfig& c = pack->config;
            // An image sent in strips is joined back into one: 64x16 at (320,0) followed by 64x16
            // at (320,16) becomes 64x32 at (320,0), if the height limit allows strips of 16.
            const bool below = h <= c.max_vram_write_coalesce_height && x == s.x && w == s.w && y == s.y + s.h;
            const bool beside = w <= c.max_vram_write_coalesce_width && y == s.y && h == s.h && x == s.x + s.w;
            // Only an Upload that is still whole and that no draw has used may grow, since growing
            // replaces its Source and hash. An unsplit Upload also means its words still stand in
            // VRAM, so the joined area can be read from there.
            if (last.splits == 0 && !last.source->used && (below || beside)) {
                const DuckRect joined{s.x, s.y, below ? s.w : s.w + w, below ? s.h + h : s.h};
                pack->uploads.pop_back();
                // Releases the shorter strip's snapshot before the joined one asks for room. Being
                // unused it has no palette records, so no dump comes of it.
                duck_retire_unused(pack);
                DuckSourceRef src = duck_capture_source(pack, joined, vram, 0);
                if (!src) return 0;
                pack->uploads.push_back(DuckUpload{std::move(src), joined, 0});
                pack->match_cache.clear();
                return 1;
            }
        }
        DuckSourceRef src = duck_capture_source(pack, r, vram, 0);
        if (!src) return 0;
        pack->uploads.push_back(DuckUpload{std::move(src), r, 0});
        pack->match_cache.clear();
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

bool has_upload_replacement(const DuckTexturePack* pack, uint64_t hash) {
    for (const auto& index : pack->upload_index)
        if (index.find(hash) != index.end()) return true;
    return false;
}

}  // namespace

int duck_texture_pack_track_upload(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                   const uint16_t* vram, uint64_t vram_words) {
    return track_upload(pack, x, y, w, h, vram, vram_words, true);
}

// Answers for the newest Upload only while it is whole, as its hash covers the full rectangle. The
// rect array is written only when 1 is returned.
int duck_texture_pack_newest_upload_replaced(const DuckTexturePack* pack, uint16_t rect[4]) {
    if (!pack || pack->uploads.empty()) return 0;
    const DuckUpload& u = pack->uploads.back();
    if (!u.source || u.splits != 0 || !has_upload_replacement(pack, u.source->hash)) return 0;
    rect[0] = (uint16_t)u.rect.x;
    rect[1] = (uint16_t)u.rect.y;
    rect[2] = (uint16_t)u.rect.w;
    rect[3] = (uint16_t)u.rect.h;
    return 1;
}

int duck_texture_pack_upload_replaced_at(const DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t w,
                                         uint16_t h, const uint16_t* vram, uint64_t vram_words) {
    if (!pack || !vram || vram_words < DUCK_VRAM_WORDS || w == 0 || h == 0 || (uint32_t)x + w > DUCK_VRAM_W ||
        (uint32_t)y + h > DUCK_VRAM_H)
        return 0;
    return has_upload_replacement(pack, duck_texture_hash_rect(vram, vram_words, x, y, w, h)) ? 1 : 0;
}

// Tracks a rectangle again when its present words have a replacement. Joining is turned off,
// because merged with a neighbour it would get another hash and lose that match.
int duck_texture_pack_retrack(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                              const uint16_t* vram, uint64_t vram_words) {
    if (!duck_texture_pack_upload_replaced_at(pack, x, y, w, h, vram, vram_words)) return 0;
    return track_upload(pack, x, y, w, h, vram, vram_words, false);
}

// Coordinates wrap round VRAM here, unlike in the hashing and capturing functions.
void duck_texture_pack_invalidate(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    if (!pack || w == 0 || h == 0) return;
    if (w > DUCK_VRAM_W || h > DUCK_VRAM_H) {
        duck_texture_pack_reset_tracking(pack);
        return;
    }
    ++pack->revision;
    const uint32_t x0 = x % DUCK_VRAM_W, y0 = y % DUCK_VRAM_H;
    const uint32_t w1 = std::min<uint32_t>(w, DUCK_VRAM_W - x0), h1 = std::min<uint32_t>(h, DUCK_VRAM_H - y0);
    // Up to four pieces, empty ones skipped. In a 1024-word-wide VRAM, a write at x 1000 with w 64
    // becomes 24 words at x 1000 and 40 at x 0.
    const DuckRect pieces[4] = {{x0, y0, w1, h1}, {0, y0, w - w1, h1}, {x0, 0, w1, h - h1}, {0, 0, w - w1, h - h1}};
    try {
        for (const DuckRect& p : pieces)
            if (p.w && p.h) invalidate_piece(pack, p);
    } catch (const std::bad_alloc&) {
        // Some pieces may not have been applied, so all tracking goes rather than leave an entry
        // describing overwritten words.
        pack->uploads.clear();
        pack->page_sources.clear();
        empty_caches(pack);
        pack->retire_due = true;
        return;
    }
    // Runs once after the last piece, when it is settled which Sources are still named.
    if (pack->retire_due) {
        try {
            duck_retire_unused(pack);
        } catch (const std::bad_alloc&) {
            pack->retire_due = true;
        }
    }
}

void duck_texture_pack_reset_tracking(DuckTexturePack* pack) {
    if (!pack) return;
    // Flushed first, while the Sources and their records still exist to make dumps from.
    const int r = duck_texture_pack_flush_dumps(pack, nullptr, 0);
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->pending_copies.clear();
    pack->copy_in_progress = false;
    // After a failed flush the Sources and their counts stay, so that the raised flag lets a later
    // invalidation try their dumps again.
    if (r != -1) {
        pack->sources.clear();
        pack->snapshot_bytes = 0;
        pack->palette_record_count = 0;
    } else {
        pack->retire_due = true;
    }
    empty_caches(pack);
    ++pack->revision;
}

}  // extern "C"
