#include "state/rbe_snap_ring.h"

#include <cstdlib>
#include <cstring>

// Images are kept in fixed-size pieces. A piece whose bytes equal the piece
// at the same offset of the image stored just before is shared with it
// (counted references), so a history of machine states that differ in a few
// pages costs little more than those pages. The bytes handed out are always
// the whole image exactly as stored: peek and load put the pieces of the
// image they are asked for together in one buffer the ring keeps.

namespace {

constexpr size_t kPiece = 4096;

struct Piece {
    uint32_t refs;
    uint32_t len;
    uint8_t data[1];
};

struct SnapSlot {
    uint32_t used;
    uint32_t tick;
    Piece **pieces;
    uint64_t size;
    uint64_t serial;  // which store put this image here (never reused)
};

inline size_t piece_count(uint64_t size) { return static_cast<size_t>((size + kPiece - 1) / kPiece); }

void pieces_release(Piece **pieces, size_t n)
{
    if (!pieces) return;
    for (size_t k = 0; k < n; ++k)
        if (pieces[k] && --pieces[k]->refs == 0) free(pieces[k]);
    free(pieces);
}

}  // namespace

struct rbe_snap_ring {
    SnapSlot *slots;
    uint32_t slot_count;
    uint32_t used;
    uint32_t cursor;
    int32_t last;          // slot of the newest store, -1 when none
    uint64_t next_serial;  // serial of the next store
    // The image last put together for peek or load.
    uint8_t *flat;
    size_t flat_cap;
    uint64_t flat_serial;  // 0: none
};

static SnapSlot *ring_find(const rbe_snap_ring *ring, uint32_t tick)
{
    for (uint32_t i = 0; i < ring->slot_count; ++i)
        if (ring->slots[i].used && ring->slots[i].tick == tick) return &ring->slots[i];
    return nullptr;
}

static void slot_free(rbe_snap_ring *ring, SnapSlot *s)
{
    pieces_release(s->pieces, piece_count(s->size));
    if (ring->last >= 0 && &ring->slots[ring->last] == s) ring->last = -1;
    *s = SnapSlot{};
    if (ring->used > 0) --ring->used;
}

// The pieces of blob, sharing every piece equal to the one at the same
// offset of `like` (may be null); null when memory runs out.
static Piece **pieces_make(const uint8_t *blob, uint64_t size, const SnapSlot *like)
{
    const size_t n = piece_count(size);
    Piece **pieces = static_cast<Piece **>(calloc(n, sizeof(Piece *)));
    if (!pieces) return nullptr;
    const size_t like_n = like && like->pieces ? piece_count(like->size) : 0;
    for (size_t k = 0; k < n; ++k) {
        const size_t off = k * kPiece;
        const uint32_t len = static_cast<uint32_t>(size - off < kPiece ? size - off : kPiece);
        if (k < like_n) {
            Piece *p = like->pieces[k];
            if (p->len == len && std::memcmp(p->data, blob + off, len) == 0) {
                ++p->refs;
                pieces[k] = p;
                continue;
            }
        }
        Piece *p = static_cast<Piece *>(malloc(offsetof(Piece, data) + len));
        if (!p) {
            pieces_release(pieces, n);
            return nullptr;
        }
        p->refs = 1;
        p->len = len;
        std::memcpy(p->data, blob + off, len);
        pieces[k] = p;
    }
    return pieces;
}

// The whole image of s in the ring's buffer; null when memory runs out.
static const uint8_t *slot_flat(rbe_snap_ring *ring, const SnapSlot *s)
{
    if (ring->flat_serial == s->serial) return ring->flat;
    if (ring->flat_cap < s->size) {
        uint8_t *grown = static_cast<uint8_t *>(realloc(ring->flat, static_cast<size_t>(s->size)));
        if (!grown) return nullptr;
        ring->flat = grown;
        ring->flat_cap = static_cast<size_t>(s->size);
    }
    const size_t n = piece_count(s->size);
    for (size_t k = 0; k < n; ++k) std::memcpy(ring->flat + k * kPiece, s->pieces[k]->data, s->pieces[k]->len);
    ring->flat_serial = s->serial;
    return ring->flat;
}

rbe_snap_ring *rbe_snap_ring_create(uint32_t n)
{
    const uint32_t count = n == 0 ? 40u : (n > 512u ? 512u : n);
    auto *ring = static_cast<rbe_snap_ring *>(calloc(1, sizeof(rbe_snap_ring)));
    if (!ring) return nullptr;
    ring->slots = static_cast<SnapSlot *>(calloc(count, sizeof(SnapSlot)));
    if (!ring->slots) {
        free(ring);
        return nullptr;
    }
    ring->slot_count = count;
    ring->last = -1;
    ring->next_serial = 1;
    return ring;
}

void rbe_snap_ring_clear(rbe_snap_ring *ring)
{
    if (!ring) return;
    for (uint32_t i = 0; i < ring->slot_count; ++i) {
        pieces_release(ring->slots[i].pieces, piece_count(ring->slots[i].size));
        ring->slots[i] = SnapSlot{};
    }
    ring->used = 0;
    ring->cursor = 0;
    ring->last = -1;
    free(ring->flat);
    ring->flat = nullptr;
    ring->flat_cap = 0;
    ring->flat_serial = 0;
}

void rbe_snap_ring_destroy(rbe_snap_ring *ring)
{
    if (!ring) return;
    rbe_snap_ring_clear(ring);
    free(ring->slots);
    free(ring);
}

uint32_t rbe_snap_ring_depth(const rbe_snap_ring *ring) { return ring ? ring->slot_count : 0; }
uint32_t rbe_snap_ring_count(const rbe_snap_ring *ring) { return ring ? ring->used : 0; }
int rbe_snap_ring_has(const rbe_snap_ring *ring, uint32_t tick) { return ring && ring_find(ring, tick) ? 1 : 0; }

int rbe_snap_ring_store(rbe_snap_ring *ring, uint32_t tick, uint8_t *blob, size_t size)
{
    if (!ring || !blob || size == 0) return 0;
    SnapSlot *present = ring_find(ring, tick);
    const SnapSlot *like = ring->last >= 0 ? &ring->slots[ring->last] : present;
    Piece **pieces = pieces_make(blob, size, like);
    if (!pieces) return 0;
    // Stored: the ring owns the blob, whose bytes now live in the pieces.
    free(blob);
    uint32_t idx = 0;
    if (present) {
        idx = static_cast<uint32_t>(present - ring->slots);
        pieces_release(present->pieces, piece_count(present->size));
    } else if (ring->used < ring->slot_count) {
        for (uint32_t k = 0; k < ring->slot_count; ++k) {
            idx = (ring->cursor + k) % ring->slot_count;
            if (!ring->slots[idx].used) break;
        }
        ++ring->used;
    } else {
        for (uint32_t i = 1; i < ring->slot_count; ++i)
            if (ring->slots[i].tick < ring->slots[idx].tick) idx = i;
        pieces_release(ring->slots[idx].pieces, piece_count(ring->slots[idx].size));
    }
    SnapSlot &s = ring->slots[idx];
    s.used = 1;
    s.tick = tick;
    s.pieces = pieces;
    s.size = size;
    s.serial = ring->next_serial++;
    ring->last = static_cast<int32_t>(idx);
    if (!present) ring->cursor = (idx + 1) % ring->slot_count;
    return 1;
}

const uint8_t *rbe_snap_ring_peek(const rbe_snap_ring *ring, uint32_t tick, size_t *out_size)
{
    const SnapSlot *s = ring ? ring_find(ring, tick) : nullptr;
    const uint8_t *img = s ? slot_flat(const_cast<rbe_snap_ring *>(ring), s) : nullptr;
    if (out_size) *out_size = img ? static_cast<size_t>(s->size) : 0;
    return img;
}

int rbe_snap_ring_save(rbe_snap_ring *ring, uint32_t tick, rbe_snap_provider provider)
{
    if (!ring || !provider.fn) return 0;
    uint8_t *blob = nullptr;
    size_t size = 0;
    const int rc = provider.fn(provider.user, tick, &blob, &size);
    if (!rc || !blob || size == 0) {
        // A provider that fails keeps nothing the ring would own.
        if (!rc) return rc;
        free(blob);
        return rc;
    }
    const int stored = rbe_snap_ring_store(ring, tick, blob, size);
    if (!stored) free(blob);
    return stored;
}

int rbe_snap_ring_load(const rbe_snap_ring *ring, uint32_t tick, rbe_snap_consumer consumer)
{
    if (!ring || !consumer.fn) return 0;
    const SnapSlot *s = ring_find(ring, tick);
    if (!s) return 0;
    const uint8_t *img = slot_flat(const_cast<rbe_snap_ring *>(ring), s);
    if (!img) return 0;
    return consumer.fn(consumer.user, tick, img, static_cast<size_t>(s->size));
}

int rbe_snap_ring_drop_tick(rbe_snap_ring *ring, uint32_t tick)
{
    SnapSlot *s = ring ? ring_find(ring, tick) : nullptr;
    if (!s) return 0;
    slot_free(ring, s);
    return 1;
}

uint32_t rbe_snap_ring_drop_after(rbe_snap_ring *ring, uint32_t tick)
{
    if (!ring) return 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < ring->slot_count; ++i) {
        if (ring->slots[i].used && ring->slots[i].tick > tick) {
            slot_free(ring, &ring->slots[i]);
            ++dropped;
        }
    }
    return dropped;
}

static uint32_t ring_extreme(const rbe_snap_ring *ring, bool newest)
{
    if (!ring) return 0;
    bool any = false;
    uint32_t best = 0;
    for (uint32_t i = 0; i < ring->slot_count; ++i) {
        const SnapSlot &s = ring->slots[i];
        if (!s.used) continue;
        if (!any || (newest ? s.tick > best : s.tick < best)) best = s.tick;
        any = true;
    }
    return best;
}

uint32_t rbe_snap_ring_oldest_tick(const rbe_snap_ring *ring) { return ring_extreme(ring, false); }
uint32_t rbe_snap_ring_newest_tick(const rbe_snap_ring *ring) { return ring_extreme(ring, true); }

