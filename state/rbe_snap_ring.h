// A bounded ring of machine-state images, each tagged with a caller-chosen
// unsigned tick. When full, storing a new tick evicts the image with the
// smallest tick. The ring owns the images stored in it (malloc'd buffers it
// frees with free() once it has taken their bytes; pieces equal to those of
// the image stored before are kept once). Plain data: one thread, no
// knowledge of the contents.
#pragma once

#include <cstddef>
#include <cstdint>

struct rbe_snap_ring;

// Fills *out_blob / *out_size with a new malloc'd image; non-zero on success.
struct rbe_snap_provider {
    int (*fn)(void *user, uint32_t tick, uint8_t **out_blob, size_t *out_size);
    void *user;
};
// Reads one stored image (the ring keeps it).
struct rbe_snap_consumer {
    int (*fn)(void *user, uint32_t tick, const uint8_t *blob, size_t size);
    void *user;
};

// 40 slots for n = 0, n for 1..512, 512 above; null when memory runs out.
rbe_snap_ring *rbe_snap_ring_create(uint32_t n);
void rbe_snap_ring_destroy(rbe_snap_ring *ring);
void rbe_snap_ring_clear(rbe_snap_ring *ring);
uint32_t rbe_snap_ring_depth(const rbe_snap_ring *ring);
uint32_t rbe_snap_ring_count(const rbe_snap_ring *ring);
int rbe_snap_ring_has(const rbe_snap_ring *ring, uint32_t tick);
// 1 stored (the ring now owns `blob`), 0 refused (the blob stays the caller's).
int rbe_snap_ring_store(rbe_snap_ring *ring, uint32_t tick, uint8_t *blob, size_t size);
// The image of tick (null, size 0 when absent): the ring's own copy, valid
// until the next call on the ring.
const uint8_t *rbe_snap_ring_peek(const rbe_snap_ring *ring, uint32_t tick, size_t *out_size);
int rbe_snap_ring_save(rbe_snap_ring *ring, uint32_t tick, rbe_snap_provider provider);
int rbe_snap_ring_load(const rbe_snap_ring *ring, uint32_t tick, rbe_snap_consumer consumer);
int rbe_snap_ring_drop_tick(rbe_snap_ring *ring, uint32_t tick);
// Drops every image whose tick is greater than `tick`; the number dropped.
uint32_t rbe_snap_ring_drop_after(rbe_snap_ring *ring, uint32_t tick);
// Smallest / largest stored tick; 0 when empty (ask rbe_snap_ring_count first).
uint32_t rbe_snap_ring_oldest_tick(const rbe_snap_ring *ring);
uint32_t rbe_snap_ring_newest_tick(const rbe_snap_ring *ring);
