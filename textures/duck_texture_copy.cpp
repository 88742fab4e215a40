// Name-keyed texture packs: VRAM-to-VRAM copies (by default a copy only
// invalidates its destination; with ConvertCopiesToWrites an upload the
// copy lands inside is captured again after it), and carrying the tracking
// of a pack into the pack that replaces it.
#include <new>
#include <unordered_map>

#include "textures/duck_texture_pack.h"
#include "textures/duck_texture_pack_internal.h"

extern "C" {

// First half of a pair around the actual copy: this runs while VRAM still holds the old pixels,
// and duck_texture_pack_end_copy runs once they have moved. A return of 1 means that the end call
// has work to do; after 0 it does nothing.
int duck_texture_pack_begin_copy(DuckTexturePack* pack, uint16_t src_x, uint16_t src_y, uint16_t dst_x,
                                 uint16_t dst_y, uint16_t w, uint16_t h, const uint16_t* vram, uint64_t vram_words) {
    if (!vram || vram_words < DUCK_VRAM_WORDS || !pack) return 0;
    // Drops what is left of a begin whose end never came, so that an old list is not captured by a
    // later copy.
    pack->pending_copies.clear();
    pack->copy_in_progress = false;
    if (w == 0 || h == 0 || (uint32_t)src_x + w > DUCK_VRAM_W || (uint32_t)src_y + h > DUCK_VRAM_H ||
        (uint32_t)dst_x + w > DUCK_VRAM_W || (uint32_t)dst_y + h > DUCK_VRAM_H) {
        duck_texture_pack_invalidate(pack, dst_x, dst_y, w, h);
        return 0;
    }
    if (pack->config.convert_copies_to_writes) {
        try {
            const DuckRect d{dst_x, dst_y, w, h};
            // The walk goes over a copy, which also holds a reference to each source, because
            // duck_finalize_source gets the whole pack while the loop is running.
            const std::vector<DuckUpload> walk = pack->uploads;
            for (const DuckUpload& u : walk) {
                if (!duck_overlaps(u.rect, d)) continue;
                if (!duck_finalize_source(pack, u.source, false)) return 0;
                // The source's rectangle is kept beside the upload's, since an upload may be just
                // a piece of the area its source was captured from.
                if (duck_covers(u.rect, d))
                    pack->pending_copies.push_back(DuckPendingCopy{u.source->rect, u.rect, u.splits});
            }
            const size_t before = pack->uploads.size();
            // The covering uploads leave the list before the invalidation below and come back in
            // duck_texture_pack_end_copy with their new content.
            std::erase_if(pack->uploads, [&d](const DuckUpload& u) { return duck_covers(u.rect, d); });
            if (pack->uploads.size() != before) pack->retire_due = true;
        } catch (...) {
            pack->pending_copies.clear();
            return 0;
        }
    }
    duck_texture_pack_invalidate(pack, dst_x, dst_y, w, h);
    pack->copy_in_progress = true;
    return 1;
}

// Captures the uploads noted by duck_texture_pack_begin_copy again, now from the changed VRAM. The
// flag drops first, so a second call, or one after a failure, returns 0.
int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, uint64_t vram_words) {
    if (!pack || !pack->copy_in_progress || !vram || vram_words < DUCK_VRAM_WORDS) return 0;
    pack->copy_in_progress = false;
    try {
        for (const DuckPendingCopy& pc : pack->pending_copies) {
            DuckSourceRef s = duck_capture_source(pack, pc.source_rect, vram, 0);
            if (!s) {
                pack->pending_copies.clear();
                return 0;
            }
            pack->uploads.push_back(DuckUpload{std::move(s), pc.upload_rect, pc.splits});
        }
    } catch (...) {
        pack->pending_copies.clear();
        return 0;
    }
    pack->pending_copies.clear();
    // Cached results were found against the old uploads, and the raised revision lets a caller see
    // that its own are out of date.
    pack->match_cache.clear();
    ++pack->revision;
    return 1;
}

// Everything is built in locals and swapped in at the end, so a failure leaves the tracking of dst
// as it was.
int duck_texture_pack_copy_tracking(DuckTexturePack* dst, DuckTexturePack* src) {
    if (!dst || !src) return 0;
    if (dst == src) return 1;
    try {
        std::vector<DuckUpload> uploads = src->uploads;
        std::vector<DuckPageSource> pages = src->page_sources;
        std::unordered_map<const DuckSource*, DuckSourceRef> clones;
        std::deque<DuckSourceRef> order;
        uint64_t bytes = 0, records = 0;
        const bool same_root = dst->root == src->root;
        // Uploads and pages that share one source in src must share one clone in dst, so clones
        // are looked up by the old pointer. That also counts the pixels of a shared source once.
        const auto clone = [&](DuckSourceRef& ref) {
            auto it = clones.find(ref.get());
            if (it == clones.end()) {
                auto c = std::make_shared<DuckSource>(*ref);
                c->owner = dst;
                // Under another root the recorded palettes have to be dumped again, so the clone
                // is marked as pending. Under the same root it keeps the state it had.
                if (!same_root && !c->palette_records.empty()) c->pending = 1;
                bytes += 2ull * c->pixels.size();
                records += c->palette_records.size();
                order.push_back(c);
                it = clones.emplace(ref.get(), std::move(c)).first;
            }
            ref = it->second;
        };
        for (DuckUpload& u : uploads) clone(u.source);
        for (DuckPageSource& p : pages) clone(p.source);
        if (dst->snapshot_budget < bytes) return 0;
        // The old sources of dst are about to be dropped, so their dumps go out first.
        if (duck_texture_pack_flush_dumps(dst, nullptr, 0) == -1) return 0;
        dst->uploads.swap(uploads);
        dst->page_sources.swap(pages);
        dst->sources.swap(order);
        dst->snapshot_bytes = bytes;
        dst->palette_record_count = records;
        dst->retire_due = false;
        if (same_root) dst->dump_history = src->dump_history;
    } catch (...) {
        return 0;
    }
    dst->pending_copies.clear();
    dst->copy_in_progress = false;
    dst->hash_cache.clear();
    dst->match_cache.clear();
    ++dst->revision;
    return 1;
}

}  // extern "C"
