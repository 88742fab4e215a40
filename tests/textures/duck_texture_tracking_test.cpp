// VRAM sources of name-keyed packs: the content hashes against one-shot
// XXH3 and xxhsum, uploads split, dropped and joined by writes, the snapshot
// budget and the Source limit, the dump producer's queue limits, and the
// decode cache.
#include <xxhash.h>

#include <atomic>
#include <random>
#include <thread>

#include "duck_fixture.h"

using duck_test::name_of;
using duck_test::p4_key;
using duck_test::run_output;

namespace {

std::vector<uint16_t> noise_vram(uint32_t seed) {
    std::vector<uint16_t> v(524288);
    std::mt19937 gen(seed);
    for (uint16_t& w : v) w = (uint16_t)gen();
    return v;
}

uint64_t one_shot(const std::vector<uint16_t>& vram, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<uint8_t> bytes;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            const uint16_t v = vram[(y + r) * 1024 + x + c];
            bytes.push_back((uint8_t)v);
            bytes.push_back((uint8_t)(v >> 8));
        }
    return XXH3_64bits(bytes.data(), bytes.size());
}

std::vector<DuckRect> upload_rects(const DuckTexturePack* p) {
    std::vector<DuckRect> v;
    for (const DuckUpload& u : p->uploads) v.push_back(u.rect);
    return v;
}

bool same(const std::vector<DuckRect>& a, const std::vector<DuckRect>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].w != b[i].w || a[i].h != b[i].h) return false;
    return true;
}

class DuckTracking : public DuckPackDir {
protected:
    DuckTexturePack* pack_with(const std::string& yaml) {
        const fs::path root = dir / ("p" + std::to_string(++count));
        text(root / "config.yaml", yaml);
        return open(root);
    }
    int track(DuckTexturePack* p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return duck_texture_pack_track_upload(p, (uint16_t)x, (uint16_t)y, (uint16_t)w, (uint16_t)h, vram.data(),
                                              vram.size());
    }
    std::vector<uint16_t> vram = noise_vram(1);
    int count = 0;
};

}  // namespace

TEST_F(DuckTracking, HashesEqualOneShotXxh3) {
    struct Case {
        uint32_t x, y, w, h;
    } cases[] = {{0, 0, 1, 1}, {3, 5, 17, 9}, {1000, 500, 24, 12}, {0, 0, 1024, 512}, {512, 1, 1024 - 512, 511}};
    DuckTexturePack* p = pack_with("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x * 100000 + c.y);
        const uint64_t want = one_shot(vram, c.x, c.y, c.w, c.h);
        EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), (uint16_t)c.x, (uint16_t)c.y, (uint16_t)c.w,
                                         (uint16_t)c.h),
                  want);
        // From an array holding the rectangle row by row, and from a
        // snapshot that contains it.
        std::vector<uint16_t> rows;
        for (uint32_t r = 0; r < c.h; ++r)
            rows.insert(rows.end(), vram.begin() + (c.y + r) * 1024 + c.x, vram.begin() + (c.y + r) * 1024 + c.x + c.w);
        EXPECT_EQ(duck_texture_hash_words_le(rows.data(), rows.size()), want);
        const DuckRect outer{c.x ? c.x - 1 : 0, c.y ? c.y - 1 : 0, 0, 0};
        DuckRect cap{outer.x, outer.y, std::min(1024u, c.x + c.w + 1) - outer.x, std::min(512u, c.y + c.h + 1) - outer.y};
        DuckSourceRef s = duck_capture_source(p, cap, vram.data(), 0);
        ASSERT_TRUE(s);
        EXPECT_EQ(duck_snapshot_hash(*s, DuckRect{c.x - cap.x, c.y - cap.y, c.w, c.h}), want);
        EXPECT_EQ(s->hash, one_shot(vram, cap.x, cap.y, cap.w, cap.h));
    }
    // xxhsum over the same bytes, written as a file.
    const fs::path f = dir / "rect.bin";
    {
        std::ofstream out(f, std::ios::binary);
        for (uint32_t r = 0; r < 7; ++r)
            for (uint32_t c = 0; c < 33; ++c) {
                const uint16_t v = vram[(40 + r) * 1024 + 100 + c];
                out.put((char)(uint8_t)v).put((char)(uint8_t)(v >> 8));
            }
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  (unsigned long long)duck_texture_hash_rect(vram.data(), vram.size(), 100, 40, 33, 7));
    EXPECT_NE(run_output("xxhsum -H3 '" + f.string() + "'").find(hex), std::string::npos);

    // Refusals hash nothing; no words at all is the empty string.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 1000, 0, 25, 1), 0u);  // would wrap
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 500, 1, 13), 0u);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), 524287, 0, 0, 1, 1), 0u);
    EXPECT_EQ(duck_texture_hash_rect(nullptr, 524288, 0, 0, 1, 1), 0u);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 0, 1), 0u);
    EXPECT_EQ(duck_texture_hash_words_le(vram.data(), 524289), 0u);
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 1), 0u);
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 0), XXH3_64bits("", 0));
}

TEST_F(DuckTracking, WritesSplitOrDropUploads) {
    // Splits 0: one word written inside drops the whole upload, and its
    // Source goes in the same call.
    DuckTexturePack* p = pack_with("");
    ASSERT_EQ(track(p, 0, 0, 64, 64), 1);
    ASSERT_EQ(p->sources.size(), 1u);
    const uint64_t rev = duck_texture_pack_revision(p);
    duck_texture_pack_invalidate(p, 20, 20, 1, 1);
    EXPECT_TRUE(p->uploads.empty());
    EXPECT_TRUE(p->sources.empty());
    EXPECT_EQ(p->snapshot_bytes, 0u);
    EXPECT_EQ(duck_texture_pack_revision(p), rev + 1);

    // Splits 1: four strips, top, bottom, left, right; a write into a strip
    // drops it; a write covering an upload drops it whatever the limit.
    p = pack_with("MaxVRAMWriteSplits: 1\n");
    ASSERT_EQ(track(p, 0, 0, 64, 64), 1);
    const uint64_t hash = p->uploads[0].source->hash;
    duck_texture_pack_invalidate(p, 16, 16, 8, 8);
    EXPECT_TRUE(same(upload_rects(p), {{0, 0, 64, 16}, {0, 24, 64, 40}, {0, 16, 16, 8}, {24, 16, 40, 8}}));
    for (const DuckUpload& u : p->uploads) {
        EXPECT_EQ(u.splits, 1u);
        EXPECT_EQ(u.source->hash, hash);
    }
    EXPECT_EQ(p->sources.size(), 1u);
    duck_texture_pack_invalidate(p, 0, 30, 1, 1);
    EXPECT_TRUE(same(upload_rects(p), {{0, 0, 64, 16}, {0, 16, 16, 8}, {24, 16, 40, 8}}));
    ASSERT_EQ(track(p, 100, 0, 8, 8), 1);
    duck_texture_pack_invalidate(p, 96, 0, 16, 16);
    EXPECT_EQ(p->uploads.size(), 3u);

    // Writes wrap at the VRAM edges; an upload that would wrap is not
    // tracked but still cuts what lies under both of its pieces.
    p = pack_with("");
    ASSERT_EQ(track(p, 1000, 0, 24, 4), 1);
    ASSERT_EQ(track(p, 0, 0, 40, 4), 1);
    ASSERT_EQ(track(p, 200, 0, 8, 4), 1);
    EXPECT_EQ(track(p, 1000, 0, 64, 4), 0);
    EXPECT_TRUE(same(upload_rects(p), {{200, 0, 8, 4}}));
    EXPECT_EQ(p->sources.size(), 1u);
    // x = 512 with w = 1024 is two pieces of 512 columns; w = 1025 resets.
    ASSERT_EQ(track(p, 0, 100, 4, 4), 1);
    ASSERT_EQ(track(p, 600, 100, 4, 4), 1);
    ASSERT_EQ(track(p, 0, 300, 4, 4), 1);
    duck_texture_pack_invalidate(p, 512, 100, 1024, 1);
    EXPECT_TRUE(same(upload_rects(p), {{200, 0, 8, 4}, {0, 300, 4, 4}}));
    const uint64_t before = duck_texture_pack_revision(p);
    duck_texture_pack_invalidate(p, 0, 0, 1025, 1);
    EXPECT_TRUE(p->uploads.empty());
    EXPECT_TRUE(p->sources.empty());
    EXPECT_GT(duck_texture_pack_revision(p), before);
    duck_texture_pack_invalidate(p, 0, 0, 0, 5);  // nothing
    EXPECT_EQ(track(nullptr, 0, 0, 1, 1), 0);
    EXPECT_EQ(duck_texture_pack_track_upload(p, 0, 0, 1, 1, vram.data(), 524287), 0);
}

TEST_F(DuckTracking, UploadsJoinBelowAndBeside) {
    DuckTexturePack* p = pack_with("MaxVRAMWriteCoalesceHeight: 16\nMaxVRAMWriteCoalesceWidth: 8\n");
    ASSERT_EQ(track(p, 0, 0, 64, 16), 1);
    ASSERT_EQ(track(p, 0, 16, 64, 16), 1);
    ASSERT_EQ(p->uploads.size(), 1u);
    EXPECT_TRUE(same(upload_rects(p), {{0, 0, 64, 32}}));
    EXPECT_EQ(p->uploads[0].source->hash, one_shot(vram, 0, 0, 64, 32));
    ASSERT_EQ(track(p, 0, 32, 64, 16), 1);  // compared with 16, not 48
    EXPECT_TRUE(same(upload_rects(p), {{0, 0, 64, 48}}));
    EXPECT_EQ(p->sources.size(), 1u);
    EXPECT_EQ(p->snapshot_bytes, 2u * 64 * 48);
    ASSERT_EQ(track(p, 64, 0, 8, 48), 1);  // beside
    EXPECT_TRUE(same(upload_rects(p), {{0, 0, 72, 48}}));
    ASSERT_EQ(track(p, 72, 0, 9, 48), 1);  // too wide
    EXPECT_EQ(p->uploads.size(), 2u);

    // Below the limit of 15 nothing joins; a Source a draw was found over
    // is used and does not join either.
    p = pack_with("MaxVRAMWriteCoalesceHeight: 15\n");
    ASSERT_EQ(track(p, 0, 0, 64, 16), 1);
    ASSERT_EQ(track(p, 0, 16, 64, 16), 1);
    EXPECT_EQ(p->uploads.size(), 2u);
    p = pack_with("MaxVRAMWriteCoalesceHeight: 16\n");
    ASSERT_EQ(track(p, 0, 0, 64, 16), 1);
    HdTextureDrawQuery q{0, 0, 2, 0, 15, 0, 15, 0, 0, vram.data(), 524288};
    EXPECT_EQ(duck_texture_pack_dump_draw(p, &q, 0, nullptr, 0), 0);  // C16 dumps are off
    EXPECT_EQ(p->uploads[0].source->used, 1);
    ASSERT_EQ(track(p, 0, 16, 64, 16), 1);
    EXPECT_EQ(p->uploads.size(), 2u);
}

TEST_F(DuckTracking, SnapshotBudgetAndSourceLimit) {
    DuckTexturePack* p = pack_with("MaxHashCacheVRAMUsageMB: 0\n");
    EXPECT_EQ(track(p, 0, 0, 1, 1), 0);
    EXPECT_EQ(p->dump_error, "upload snapshot exceeds bounded authoring budget");
    p = pack_with("MaxHashCacheVRAMUsageMB: 1\n");
    EXPECT_EQ(track(p, 0, 0, 1024, 512), 1);  // exactly 1 MiB
    EXPECT_EQ(p->snapshot_bytes, 1048576u);
    p = pack_with("MaxHashCacheVRAMUsageMB: 1\n");
    ASSERT_EQ(track(p, 0, 0, 1024, 300), 1);
    ASSERT_EQ(track(p, 0, 300, 1024, 212), 1);
    EXPECT_EQ(p->snapshot_bytes, 1048576u);
    // A page capture needs room: the oldest Source goes with its Upload.
    ASSERT_TRUE(duck_capture_source(p, DuckRect{0, 0, 64, 256}, vram.data(), 1));
    EXPECT_TRUE(same(upload_rects(p), {{0, 300, 1024, 212}}));
    EXPECT_EQ(p->sources.size(), 2u);
    EXPECT_EQ(p->snapshot_bytes, 2u * 1024 * 212 + 2u * 64 * 256);
    EXPECT_TRUE(p->dump_error.empty());

    // The 8193rd Source finalises and drops the oldest with its Upload.
    p = pack_with("");
    for (uint32_t k = 0; k < 8193; ++k) ASSERT_EQ(track(p, k % 1024, k / 1024, 1, 1), 1) << k;
    EXPECT_EQ(p->sources.size(), 8192u);
    EXPECT_EQ(p->uploads.size(), 8192u);
    EXPECT_EQ(p->uploads.front().rect.x, 1u);
    EXPECT_EQ(p->sources.front()->rect.x, 1u);
    EXPECT_EQ(p->snapshot_bytes, 2u * 8192);
}

TEST_F(DuckTracking, ProducersWaitForRoomInTheDumpQueue) {
    // Ten 16 x 16 C16 textures, each its own upload and record.
    DuckTexturePack* p = pack_with("DumpC16Textures: true\n");
    for (uint32_t k = 0; k < 10; ++k) {
        ASSERT_EQ(track(p, k * 16, 0, 16, 16), 1);
        HdTextureDrawQuery q{0, 0, 2, (uint8_t)(k * 16), (uint8_t)(k * 16 + 15), 0, 15, 0, 0, vram.data(), 524288};
        ASSERT_EQ(duck_texture_pack_dump_draw(p, &q, 0, nullptr, 0), 1);
    }
    std::atomic<bool> done{false};
    std::unique_lock<std::mutex> writer(duck_png_writer_mutex());  // the worker stalls on its first PNG
    std::thread producer([&] {
        EXPECT_EQ(duck_texture_pack_checkpoint_dumps(p, nullptr, 0), 1);
        done = true;
    });
    // One job taken and being written, seven queued... and an eighth, since
    // a producer appends while at most seven wait; then it has to wait.
    for (;;) {
        std::lock_guard<std::mutex> lock(p->worker.mutex);
        if (p->worker.dumps.size() == 8 && p->worker.writing) break;
        std::this_thread::yield();
    }
    {
        std::lock_guard<std::mutex> lock(p->worker.mutex);
        EXPECT_EQ(p->dumped_textures, 9u);
        EXPECT_EQ(p->worker.queued_dump_bytes, 9u * 16 * 16 * 4);
    }
    EXPECT_FALSE(done.load());
    writer.unlock();
    producer.join();
    EXPECT_EQ(flush(p), 1);
    EXPECT_EQ(p->dumped_textures, 10u);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(p->dumps_dir)) files += e.path().extension() == ".png";
    EXPECT_EQ(files, 10u);
    EXPECT_EQ(p->worker.queued_dump_bytes, 0u);
}

TEST_F(DuckTracking, ProducersWaitWhenQueuedImagesPass32MiB) {
    // Five 1024-word-wide 4-bit sources, each dumped as 4096 x 512 texels
    // (8 MiB of RGBA): the writing one and three queued fill 32 MiB.
    DuckTexturePack* p = pack_with("ReducePaletteRange: false\n");
    for (int k = 0; k < 5; ++k) {
        auto s = std::make_shared<DuckSource>();
        s->rect = DuckRect{0, 0, 1024, 512};
        s->pixels.assign(524288, (uint16_t)k);
        s->hash = (uint64_t)k + 1;
        s->owner = p;
        p->sources.push_back(s);
        HdTextureDrawQuery q{0, 0, 0, 0, 255, 0, 255, 0, (uint16_t)(500 + k), vram.data(), 524288};
        ASSERT_TRUE(duck_record_usage(p, s, DuckRect{0, 0, 1024, 512}, q, false));
    }
    std::atomic<bool> done{false};
    std::unique_lock<std::mutex> writer(duck_png_writer_mutex());
    std::thread producer([&] {
        EXPECT_EQ(duck_texture_pack_checkpoint_dumps(p, nullptr, 0), 1);
        done = true;
    });
    for (;;) {
        std::lock_guard<std::mutex> lock(p->worker.mutex);
        if (p->worker.dumps.size() == 3 && p->worker.writing) break;
        std::this_thread::yield();
    }
    {
        std::lock_guard<std::mutex> lock(p->worker.mutex);
        EXPECT_EQ(p->worker.queued_dump_bytes, 32u * 1048576);
        EXPECT_EQ(p->dumped_textures, 4u);
    }
    EXPECT_FALSE(done.load());
    writer.unlock();
    producer.join();
    EXPECT_EQ(flush(p), 1);
    EXPECT_EQ(p->dumped_textures, 5u);
}

TEST_F(DuckTracking, DecodeCache) {
    const fs::path rep = dir / "replacements";
    const std::string a = name_of(p4_key(1)), b = name_of(p4_key(2)), empty = name_of(p4_key(3)),
                      bad = name_of(p4_key(4)), big = name_of(p4_key(5));
    png(rep / (a + ".png"), 0x11, 3, 2);
    png(rep / "src.png", 0x22, 4, 4);
    ASSERT_EQ(std::system(("cwebp -quiet -lossless '" + (rep / "src.png").string() + "' -o '" +
                           (rep / (b + ".webp")).string() + "'")
                              .c_str()),
              0);
    text(rep / (empty + ".png"), "");
    text(rep / (bad + ".png"), "not an image");
    png(rep / (big + ".png"), 0x33, 64, 64);
    DuckTexturePack* p = open(dir);
    const auto id_of = [&](const std::string& n) { return (uint64_t)p->stems.at(n) + 1; };
    const auto settle = [&](uint64_t id) {
        int r;
        while ((r = duck_texture_pack_request_decode(p, id)) == 0) std::this_thread::yield();
        return r;
    };
    ASSERT_EQ(settle(id_of(a)), 1);
    ASSERT_EQ(settle(id_of(b)), 1);
    EXPECT_EQ(settle(id_of(empty)), -1);  // 0 bytes: never decoded
    EXPECT_EQ(settle(id_of(bad)), -1);
    DuckTexturePixels px;
    ASSERT_EQ(duck_texture_pack_acquire_decoded(p, id_of(b), &px), 1);
    EXPECT_EQ(px.width, 4u);
    EXPECT_EQ(px.height, 4u);
    EXPECT_EQ(px.stride, 16);
    EXPECT_EQ(px.pixels[0], 0x22);
    duck_texture_pixels_release(&px);
    EXPECT_EQ(duck_texture_pack_acquire_decoded(p, id_of(empty), &px), -1);
    EXPECT_EQ(px.pixels, nullptr);
    ASSERT_EQ(duck_texture_pack_acquire_decoded(p, id_of(a), &px), 1);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(p, &info);
    EXPECT_EQ(info.decoded_images, 2u);
    EXPECT_EQ(info.decoded_bytes, 3u * 2 * 4 + 4 * 4 * 4);
    // A smaller budget drops the least recently used image (b), while the
    // lent pixels of a stay valid after a is dropped too.
    duck_texture_pack_set_decode_budget(p, 24);
    DuckTexturePixels gone;
    EXPECT_EQ(duck_texture_pack_acquire_decoded(p, id_of(b), &gone), 0);
    duck_texture_pack_set_decode_budget(p, 0);
    EXPECT_EQ(px.pixels[5], 0x11);
    duck_texture_pixels_release(&px);
    duck_texture_pixels_release(&px);
    EXPECT_EQ(px.handle, nullptr);
    duck_texture_pack_get_info(p, &info);
    EXPECT_EQ(info.decode_evictions, 2u);
    EXPECT_EQ(info.decoded_bytes, 0u);
    EXPECT_EQ(duck_texture_pack_request_decode(p, id_of(big)), -1);  // budget 0
    // An image above the budget fails even with the cache empty.
    duck_texture_pack_set_decode_budget(p, 64 * 64 * 4 - 1);
    EXPECT_EQ(settle(id_of(big)), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(p, 0), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(p, p->entries.size() + 1), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(nullptr, 1), -1);
}
