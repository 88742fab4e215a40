// The rewind snapshot ring: eviction by smallest tick, replacement, drops,
// provider/consumer paths and null handling. Every image is a malloc'd
// buffer whose first byte names it, so the sanitizer catches a leaked,
// double-freed or wrongly kept image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "state/rbe_snap_ring.h"

namespace {

uint8_t *make_blob(uint8_t tag, size_t size = 16)
{
    auto *b = static_cast<uint8_t *>(malloc(size));
    memset(b, tag, size);
    return b;
}

std::vector<uint32_t> ticks_of(const rbe_snap_ring *r, uint32_t upto)
{
    std::vector<uint32_t> out;
    for (uint32_t t = 0; t <= upto; ++t)
        if (rbe_snap_ring_has(r, t)) out.push_back(t);
    return out;
}

}  // namespace

TEST(SnapRing, DepthIsClampedAtCreation)
{
    const struct {
        uint32_t n, depth;
    } cases[] = {{0, 40}, {1, 1}, {50, 50}, {512, 512}, {513, 512}, {100000, 512}};
    for (const auto &c : cases) {
        rbe_snap_ring *r = rbe_snap_ring_create(c.n);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(rbe_snap_ring_depth(r), c.depth) << c.n;
        EXPECT_EQ(rbe_snap_ring_count(r), 0u);
        rbe_snap_ring_destroy(r);
    }
}

TEST(SnapRing, FullRingEvictsTheSmallestTick)
{
    rbe_snap_ring *r = rbe_snap_ring_create(0);
    for (uint32_t t = 1; t <= 41; ++t) ASSERT_EQ(rbe_snap_ring_store(r, t, make_blob(uint8_t(t)), 16), 1);
    EXPECT_EQ(rbe_snap_ring_count(r), 40u);
    EXPECT_FALSE(rbe_snap_ring_has(r, 1));
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 2u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r), 41u);

    // A tick older than everything stored still evicts the smallest stored one.
    ASSERT_EQ(rbe_snap_ring_store(r, 0, make_blob(0xEE), 16), 1);
    EXPECT_FALSE(rbe_snap_ring_has(r, 2));
    EXPECT_TRUE(rbe_snap_ring_has(r, 0));
    EXPECT_EQ(rbe_snap_ring_count(r), 40u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 0u);

    // Ticks compare as unsigned: 0xFFFFFFFF is the newest.
    ASSERT_EQ(rbe_snap_ring_store(r, 0xFFFFFFFFu, make_blob(1), 16), 1);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r), 0xFFFFFFFFu);
    EXPECT_FALSE(rbe_snap_ring_has(r, 0));
    rbe_snap_ring_destroy(r);
}

TEST(SnapRing, StoringAPresentTickReplacesItsImage)
{
    rbe_snap_ring *r = rbe_snap_ring_create(4);
    ASSERT_EQ(rbe_snap_ring_store(r, 7, make_blob(0x11, 8), 8), 1);
    ASSERT_EQ(rbe_snap_ring_store(r, 9, make_blob(0x22, 8), 8), 1);
    ASSERT_EQ(rbe_snap_ring_store(r, 7, make_blob(0x33, 24), 24), 1);
    EXPECT_EQ(rbe_snap_ring_count(r), 2u);
    size_t size = 0;
    const uint8_t *b = rbe_snap_ring_peek(r, 7, &size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(b[23], 0x33);
    rbe_snap_ring_destroy(r);
}

TEST(SnapRing, RefusalsLeaveTheBlobWithTheCaller)
{
    rbe_snap_ring *r = rbe_snap_ring_create(2);
    uint8_t *blob = make_blob(5);
    EXPECT_EQ(rbe_snap_ring_store(nullptr, 1, blob, 16), 0);
    EXPECT_EQ(rbe_snap_ring_store(r, 1, blob, 0), 0);
    EXPECT_EQ(rbe_snap_ring_store(r, 1, nullptr, 16), 0);
    EXPECT_EQ(rbe_snap_ring_count(r), 0u);
    free(blob);  // still ours

    size_t size = 99;
    EXPECT_EQ(rbe_snap_ring_peek(r, 3, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(rbe_snap_ring_drop_tick(r, 3), 0);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r), 0u);

    // Every operation accepts a null ring.
    EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_has(nullptr, 0), 0);
    EXPECT_EQ(rbe_snap_ring_peek(nullptr, 0, &size), nullptr);
    EXPECT_EQ(rbe_snap_ring_drop_after(nullptr, 0), 0u);
    EXPECT_EQ(rbe_snap_ring_drop_tick(nullptr, 0), 0);
    rbe_snap_ring_clear(nullptr);
    rbe_snap_ring_destroy(nullptr);
    rbe_snap_ring_destroy(r);
}

TEST(SnapRing, DropsAndClearFreeSlotsForReuse)
{
    rbe_snap_ring *r = rbe_snap_ring_create(4);
    for (uint32_t t : {5u, 10u, 15u, 20u}) ASSERT_EQ(rbe_snap_ring_store(r, t, make_blob(uint8_t(t)), 16), 1);
    EXPECT_EQ(rbe_snap_ring_drop_after(r, 10), 2u);
    EXPECT_EQ(ticks_of(r, 30), (std::vector<uint32_t>{5, 10}));
    EXPECT_EQ(rbe_snap_ring_count(r), 2u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 5u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r), 10u);

    // The freed slots are used before anything is evicted.
    ASSERT_EQ(rbe_snap_ring_store(r, 11, make_blob(11), 16), 1);
    ASSERT_EQ(rbe_snap_ring_store(r, 12, make_blob(12), 16), 1);
    EXPECT_EQ(ticks_of(r, 30), (std::vector<uint32_t>{5, 10, 11, 12}));
    EXPECT_EQ(rbe_snap_ring_drop_tick(r, 5), 1);
    EXPECT_EQ(rbe_snap_ring_count(r), 3u);
    ASSERT_EQ(rbe_snap_ring_store(r, 13, make_blob(13), 16), 1);
    EXPECT_EQ(ticks_of(r, 30), (std::vector<uint32_t>{10, 11, 12, 13}));

    rbe_snap_ring_clear(r);
    EXPECT_EQ(rbe_snap_ring_count(r), 0u);
    EXPECT_EQ(rbe_snap_ring_depth(r), 4u);
    EXPECT_EQ(rbe_snap_ring_has(r, 10), 0);
    ASSERT_EQ(rbe_snap_ring_store(r, 1, make_blob(1), 16), 1);
    EXPECT_EQ(rbe_snap_ring_count(r), 1u);
    rbe_snap_ring_destroy(r);
}

TEST(SnapRing, ProviderAndConsumerCallbacks)
{
    struct Prov {
        int rc;
        bool give_blob;
        uint32_t seen_tick;
    };
    auto provide = [](void *user, uint32_t tick, uint8_t **out, size_t *size) -> int {
        auto *p = static_cast<Prov *>(user);
        p->seen_tick = tick;
        if (p->give_blob) {
            *out = make_blob(uint8_t(tick), 32);
            *size = 32;
        }
        return p->rc;
    };
    rbe_snap_ring *r = rbe_snap_ring_create(3);

    Prov ok{1, true, 0};
    EXPECT_EQ(rbe_snap_ring_save(r, 42, rbe_snap_provider{provide, &ok}), 1);
    EXPECT_EQ(ok.seen_tick, 42u);
    EXPECT_TRUE(rbe_snap_ring_has(r, 42));

    Prov fail{0, false, 0};
    EXPECT_EQ(rbe_snap_ring_save(r, 43, rbe_snap_provider{provide, &fail}), 0);
    Prov no_blob{7, false, 0};
    EXPECT_EQ(rbe_snap_ring_save(r, 44, rbe_snap_provider{provide, &no_blob}), 7);
    EXPECT_EQ(rbe_snap_ring_count(r), 1u);

    struct Seen {
        uint32_t tick;
        size_t size;
        uint8_t first;
    } seen{};
    auto consume = [](void *user, uint32_t tick, const uint8_t *blob, size_t size) -> int {
        auto *s = static_cast<Seen *>(user);
        *s = Seen{tick, size, blob[0]};
        return 5;
    };
    EXPECT_EQ(rbe_snap_ring_load(r, 42, rbe_snap_consumer{consume, &seen}), 5);
    EXPECT_EQ(seen.tick, 42u);
    EXPECT_EQ(seen.size, 32u);
    EXPECT_EQ(seen.first, 42);
    EXPECT_TRUE(rbe_snap_ring_has(r, 42));  // the ring keeps it
    EXPECT_EQ(rbe_snap_ring_load(r, 99, rbe_snap_consumer{consume, &seen}), 0);
    rbe_snap_ring_destroy(r);
}

// Large images that differ from one another in a few places share their
// equal pieces inside the ring; every image must still come back exactly as
// it was stored, after the images it shared with were evicted, replaced or
// dropped, and across piece boundaries and a short last piece.
TEST(SnapRing, ImagesThatShareBytesComeBackExact)
{
    constexpr size_t kSize = 3 * 4096 * 5 + 123;
    std::vector<std::vector<uint8_t>> want;
    auto image = [&](uint32_t n) {
        std::vector<uint8_t> v(kSize);
        for (size_t i = 0; i < kSize; ++i) v[i] = (uint8_t)(i * 7 + (i >> 12));
        // Each image changes one byte per some pieces, one at a piece edge,
        // and its last byte.
        for (size_t at = (n * 4099) % kSize; at < kSize; at += 5 * 4096) v[at] ^= (uint8_t)(n + 1);
        v[4095 * (n % 14)] ^= 0x5A;
        v[kSize - 1] = (uint8_t)n;
        return v;
    };
    rbe_snap_ring *r = rbe_snap_ring_create(4);
    auto store = [&](uint32_t tick, const std::vector<uint8_t> &v) {
        auto *b = static_cast<uint8_t *>(malloc(v.size()));
        memcpy(b, v.data(), v.size());
        ASSERT_EQ(rbe_snap_ring_store(r, tick, b, v.size()), 1);
    };
    auto check = [&](uint32_t tick, const std::vector<uint8_t> &v) {
        size_t size = 0;
        const uint8_t *b = rbe_snap_ring_peek(r, tick, &size);
        ASSERT_NE(b, nullptr) << "tick " << tick;
        ASSERT_EQ(size, v.size());
        EXPECT_EQ(memcmp(b, v.data(), size), 0) << "tick " << tick;
    };
    for (uint32_t t = 1; t <= 10; ++t) store(t, image(t));  // keeps 7..10
    for (uint32_t t = 7; t <= 10; ++t) check(t, image(t));
    store(9, image(99));  // replaced while 10 (stored after it) shares with it
    check(9, image(99));
    check(10, image(10));
    check(8, image(8));
    EXPECT_EQ(rbe_snap_ring_drop_after(r, 8), 2u);
    check(7, image(7));
    check(8, image(8));
    store(11, image(11));  // its neighbour in time was dropped
    check(11, image(11));
    check(7, image(7));
    // A consumer sees the same bytes.
    struct Seen {
        std::vector<uint8_t> bytes;
    } seen;
    auto consume = [](void *user, uint32_t, const uint8_t *blob, size_t size) {
        static_cast<Seen *>(user)->bytes.assign(blob, blob + size);
        return 1;
    };
    EXPECT_EQ(rbe_snap_ring_load(r, 8, rbe_snap_consumer{consume, &seen}), 1);
    EXPECT_EQ(seen.bytes, image(8));
    rbe_snap_ring_destroy(r);
}
