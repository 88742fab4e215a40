#include "state/rbe_snap_ring.h"

#include <cstdlib>

namespace {

struct SnapSlot {
    uint32_t used;
    uint32_t tick;
    uint8_t *blob;
    uint64_t size;
};

}  // namespace

struct rbe_snap_ring {
    SnapSlot *slots;
    uint32_t slot_count;
    uint32_t used;
    uint32_t cursor;
};

static SnapSlot *ring_find(const rbe_snap_ring *ring, uint32_t tick)
{
    for (uint32_t i = 0; i < ring->slot_count; ++i)
        if (ring->slots[i].used && ring->slots[i].tick == tick) return &ring->slots[i];
    return nullptr;
}

static void slot_free(rbe_snap_ring *ring, SnapSlot *s)
{
    free(s->blob);
    s->blob = nullptr;
    s->size = 0;
    s->used = 0;
    s->tick = 0;
    if (ring->used > 0) --ring->used;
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
    return ring;
}

void rbe_snap_ring_clear(rbe_snap_ring *ring)
{
    if (!ring) return;
    for (uint32_t i = 0; i < ring->slot_count; ++i) {
        free(ring->slots[i].blob);
        ring->slots[i] = SnapSlot{};
    }
    ring->used = 0;
    ring->cursor = 0;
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
    if (SnapSlot *s = ring_find(ring, tick)) {
        if (s->blob != blob) free(s->blob);
        s->blob = blob;
        s->size = size;
        return 1;
    }
    uint32_t idx = 0;
    if (ring->used < ring->slot_count) {
        for (uint32_t k = 0; k < ring->slot_count; ++k) {
            idx = (ring->cursor + k) % ring->slot_count;
            if (!ring->slots[idx].used) break;
        }
        ++ring->used;
    } else {
        for (uint32_t i = 1; i < ring->slot_count; ++i)
            if (ring->slots[i].tick < ring->slots[idx].tick) idx = i;
        free(ring->slots[idx].blob);
    }
    SnapSlot &s = ring->slots[idx];
    s.used = 1;
    s.tick = tick;
    s.blob = blob;
    s.size = size;
    ring->cursor = (idx + 1) % ring->slot_count;
    return 1;
}

const uint8_t *rbe_snap_ring_peek(const rbe_snap_ring *ring, uint32_t tick, size_t *out_size)
{
    const SnapSlot *s = ring ? ring_find(ring, tick) : nullptr;
    if (out_size) *out_size = s ? static_cast<size_t>(s->size) : 0;
    return s ? s->blob : nullptr;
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
    return consumer.fn(consumer.user, tick, s->blob, static_cast<size_t>(s->size));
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
