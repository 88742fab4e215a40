// Matching draws of name-keyed packs: texupload entries through tracked
// uploads and texpage entries through the page content, their order,
// reduced palettes, semi-transparent variants, the match limits and the
// budgets; VRAM-to-VRAM copies and tracking carried into a reopened pack.
#include <random>

#include "duck_fixture.h"


namespace {

std::vector<uint16_t> noise_vram(uint32_t seed) {
    std::vector<uint16_t> v(524288);
    std::mt19937 gen(seed);
    for (uint16_t& w : v) w = (uint16_t)(gen() & 0x7FFF);
    return v;
}

DuckTextureKey c16(uint8_t kind, uint64_t hash, uint16_t sw, uint16_t sh, uint16_t x, uint16_t y, uint16_t w,
                   uint16_t h, uint8_t st = 0) {
    return duck_test::c16_key(kind, hash, sw, sh, x, y, w, h, st);
}

class DuckMatch : public DuckPackDir {
protected:
    void SetUp() override {
        DuckPackDir::SetUp();
        png(dir / "target.png");
    }
    // A pack whose entries are aliases to one image, in the order given.
    DuckTexturePack* pack_of(const std::vector<DuckTextureKey>& keys, const std::string& settings = "") {
        const fs::path root = dir / ("p" + std::to_string(++count));
        png(root / "replacements" / "t.png");
        std::string yaml = settings + "Aliases:\n";
        for (const DuckTextureKey& k : keys) yaml += "  " + duck_test::name_of(k) + ": t.png\n";
        text(root / "config.yaml", yaml);
        DuckTexturePack* p = open(root);
        EXPECT_EQ(p->entries.size(), keys.size());
        return p;
    }
    int track(DuckTexturePack* p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return duck_texture_pack_track_upload(p, (uint16_t)x, (uint16_t)y, (uint16_t)w, (uint16_t)h, vram.data(),
                                              vram.size());
    }
    HdTextureDrawQuery query(uint16_t px, uint16_t py, uint8_t depth, int u0, int u1, int v0, int v1,
                             uint16_t cx = 0, uint16_t cy = 0) {
        return HdTextureDrawQuery{px, py, depth, (uint8_t)u0, (uint8_t)u1, (uint8_t)v0, (uint8_t)v1, cx, cy,
                                  vram.data(), vram.size()};
    }
    int parts(DuckTexturePack* p, const HdTextureDrawQuery& q, int semi = 0) {
        n = 0;
        return duck_texture_pack_match_parts(p, &q, semi, out, 64, &n);
    }
    uint64_t rect_hash(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return duck_texture_hash_rect(vram.data(), vram.size(), (uint16_t)x, (uint16_t)y, (uint16_t)w, (uint16_t)h);
    }

    std::vector<uint16_t> vram = noise_vram(5);
    DuckTextureMatch out[64];
    uint64_t n = 0;
    int count = 0;
};

}  // namespace

TEST_F(DuckMatch, CandidatesInOrder) {
    // An upload of 32 x 32 words on the 15-bit page at 512, two texupload
    // entries of it and one texpage entry of the whole page.
    const uint64_t up = rect_hash(512, 0, 32, 32);
    std::vector<uint16_t> copy;
    DuckTexturePack* p = pack_of({c16(0, up, 32, 32, 8, 8, 8, 8), c16(0, up, 32, 32, 0, 0, 32, 32),
                                  c16(1, rect_hash(512, 0, 256, 256), 256, 256, 0, 0, 256, 256)});
    ASSERT_EQ(track(p, 512, 0, 32, 32), 1);
    const HdTextureDrawQuery q = query(512, 0, 2, 0, 31, 0, 31);
    ASSERT_EQ(parts(p, q), 1);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(out[0].key.kind, 1);  // the texpage entry first
    EXPECT_EQ(out[0].entry_id, 3u);
    EXPECT_EQ(out[1].entry_id, 2u);  // then the larger texupload entry
    EXPECT_EQ(out[2].entry_id, 1u);
    EXPECT_EQ(out[2].origin_x, 8);
    EXPECT_EQ(out[2].clip_x, 8);
    EXPECT_EQ(out[2].clip_w, 8);
    EXPECT_EQ(out[1].clip_w, 32);
    EXPECT_EQ(out[0].clip_h, 32);
    EXPECT_EQ(p->uploads[0].source->used, 1);
    DuckTextureMatch one;
    EXPECT_EQ(duck_texture_pack_match_draw(p, &q, 0, &one), 2);  // two cover the whole box
    const HdTextureDrawQuery inner = query(512, 0, 2, 9, 12, 9, 12);
    ASSERT_EQ(parts(p, inner), 1);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[2].clip_x, 9);  // clipped to the draw's box
    EXPECT_EQ(out[2].clip_w, 4);

    // A write inside the upload drops it: only the page entry is left, and
    // it stops matching once the page content changed.
    vram[5 * 1024 + 520] ^= 1;
    duck_texture_pack_invalidate(p, 520, 5, 1, 1);
    ASSERT_EQ(parts(p, q), 0);
    vram[5 * 1024 + 520] ^= 1;
    duck_texture_pack_invalidate(p, 520, 5, 1, 1);
    ASSERT_EQ(parts(p, q), 1);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out[0].key.kind, 1);

    // Query-rectangle refusals answer 0 and cache nothing.
    const size_t cached = p->match_cache.size();
    HdTextureDrawQuery bad = query(960, 0, 1, 0, 1, 0, 1);
    EXPECT_EQ(parts(p, bad), 0);
    bad = query(960, 0, 0, 0, 1, 0, 1);
    EXPECT_EQ(parts(p, bad), 0);  // 4-bit at 960 passes the test, finds nothing
    EXPECT_EQ(p->match_cache.size(), cached + 1);
    bad = query(512, 0, 2, 0, 1, 0, 1);
    bad.vram_words = 524287;
    EXPECT_EQ(parts(p, bad), 0);
    EXPECT_EQ(p->match_cache.size(), cached + 1);
    EXPECT_EQ(duck_texture_pack_match_parts(p, &q, 0, nullptr, 1, &n), -1);
    EXPECT_EQ(duck_texture_pack_match_parts(p, &q, 0, out, 1, nullptr), -1);
}

TEST_F(DuckMatch, ReducedPaletteIsHashedFromTheFirstClutWord) {
    // A 4-bit texture of 16 x 16 words and a palette at (16, 300): the
    // entry P3-6 hashes the four words at columns 16 to 19.
    const fs::path f = dir / "pal.bin";
    {
        std::ofstream o(f, std::ios::binary);
        for (int c = 16; c < 20; ++c) o.put((char)(uint8_t)vram[300 * 1024 + c]).put((char)(vram[300 * 1024 + c] >> 8));
    }
    const std::string sum = duck_test::xxhsum_h3(f);
    DuckTextureKey k{};
    k.hash = rect_hash(64, 0, 16, 16);
    ASSERT_EQ(sum.size(), 16u);
    k.palette_hash = std::stoull(sum, nullptr, 16);
    EXPECT_EQ(k.palette_hash, duck_texture_hash_words_le(&vram[300 * 1024 + 16], 4));
    k.source_width = 16;
    k.source_height = 16;
    k.w = 64;
    k.h = 16;
    k.palette_min = 3;
    k.palette_max = 6;
    DuckTexturePack* p = pack_of({k});
    ASSERT_EQ(track(p, 64, 0, 16, 16), 1);
    const HdTextureDrawQuery q = query(64, 0, 0, 0, 63, 0, 15, 16, 300);
    ASSERT_EQ(parts(p, q), 1);
    // Entry 4 of the palette is outside the run; entry 3 is inside.
    vram[300 * 1024 + 20] ^= 1;
    duck_texture_pack_invalidate(p, 20, 300, 1, 1);
    EXPECT_EQ(parts(p, q), 1);
    vram[300 * 1024 + 19] ^= 1;
    duck_texture_pack_invalidate(p, 19, 300, 1, 1);
    EXPECT_EQ(parts(p, q), 0);
    // A palette not on a 16-word boundary never matches.
    EXPECT_EQ(parts(p, query(64, 0, 0, 0, 63, 0, 15, 17, 300)), 0);
}

TEST_F(DuckMatch, SemiTransparentVariantsAndLimits) {
    const uint64_t up = rect_hash(0, 0, 16, 16);
    for (int order = 0; order < 2; ++order) {
        const DuckTextureKey plain = c16(0, up, 16, 16, 0, 0, 16, 16), st = c16(0, up, 16, 16, 0, 0, 16, 16, 1);
        DuckTexturePack* p = order ? pack_of({st, plain}) : pack_of({plain, st});
        ASSERT_EQ(track(p, 0, 0, 16, 16), 1);
        const HdTextureDrawQuery q = query(0, 0, 2, 0, 15, 0, 15);
        ASSERT_EQ(parts(p, q, 1), 1);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(out[0].key.semi_transparent, 1) << order;
        ASSERT_EQ(parts(p, q, 0), 1);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(out[0].key.semi_transparent, 0) << order;
    }

    // 64 distinct matches answer 1, 65 answer -1.
    const uint64_t row = rect_hash(0, 100, 128, 1);
    for (int total : {64, 65}) {
        std::vector<DuckTextureKey> keys;
        for (int x = 0; x < total; ++x) keys.push_back(c16(0, row, 128, 1, (uint16_t)x, 0, 1, 1));
        DuckTexturePack* p = pack_of(keys);
        ASSERT_EQ(track(p, 0, 100, 128, 1), 1);
        const HdTextureDrawQuery q = query(0, 0, 2, 0, 127, 100, 100);
        EXPECT_EQ(parts(p, q), total == 64 ? 1 : -1);
        EXPECT_EQ(n, total == 64 ? 64u : 0u);
        // Capacity too small: -1 now, the true answer from the cache later.
        uint64_t got = 9;
        EXPECT_EQ(duck_texture_pack_match_parts(p, &q, 0, nullptr, 0, &got), -1);
        EXPECT_EQ(got, 0u);
    }
    {
        DuckTexturePack* p = pack_of({c16(0, row, 128, 1, 3, 0, 1, 1)});
        ASSERT_EQ(track(p, 0, 100, 128, 1), 1);
        const HdTextureDrawQuery q = query(0, 0, 2, 0, 127, 100, 100);
        uint64_t got = 0;
        EXPECT_EQ(duck_texture_pack_match_parts(p, &q, 0, nullptr, 0, &got), -1);
        EXPECT_EQ(duck_texture_pack_match_parts(p, &q, 0, out, 64, &got), 1);
        EXPECT_EQ(got, 1u);
        EXPECT_EQ(out[0].clip_x, 3);
    }

    // An ambiguous entry makes the draw ambiguous whatever else matches.
    {
        const fs::path root = dir / "amb";
        png(root / "replacements" / "a" / (duck_test::name_of(c16(0, up, 16, 16, 0, 0, 16, 16)) + ".png"));
        png(root / "replacements" / "b" / (duck_test::name_of(c16(0, up, 16, 16, 0, 0, 16, 16)) + ".png"));
        png(root / "replacements" / (duck_test::name_of(c16(0, up, 16, 16, 0, 0, 8, 8)) + ".png"));
        DuckTexturePack* p = open(root);
        ASSERT_EQ(track(p, 0, 0, 16, 16), 1);
        EXPECT_EQ(parts(p, query(0, 0, 2, 0, 15, 0, 15)), 2);
        EXPECT_EQ(n, 0u);
    }

    // More than 4096 examinations: -1, noted once in the pack's life.
    std::vector<DuckTextureKey> many;
    for (int k = 0; k < 4097; ++k) many.push_back(c16(0, rect_hash(0, 200, 1024, 8), 1024, 8, (uint16_t)(k % 1024), (uint16_t)(k / 1024), 1, 1));
    DuckTexturePack* p = pack_of(many);
    ASSERT_EQ(track(p, 0, 200, 1024, 8), 1);
    EXPECT_EQ(parts(p, query(0, 0, 2, 0, 255, 200, 207)), -1);
    EXPECT_EQ(parts(p, query(0, 0, 2, 0, 254, 200, 207)), -1);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(p, &info);
    EXPECT_STREQ(info.diagnostic, "page candidate geometry/hash budget exceeded");
}

TEST_F(DuckMatch, CopiesIntoTrackedUploads) {
    for (int convert = 0; convert < 2; ++convert) {
        DuckTexturePack* p = pack_of({}, convert ? "ConvertCopiesToWrites: true\n" : "");
        ASSERT_EQ(track(p, 0, 0, 64, 64), 1);
        const uint64_t rev = duck_texture_pack_revision(p);
        ASSERT_EQ(duck_texture_pack_begin_copy(p, 300, 300, 10, 10, 8, 8, vram.data(), vram.size()), 1);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) vram[(10 + r) * 1024 + 10 + c] = vram[(300 + r) * 1024 + 300 + c];
        ASSERT_EQ(duck_texture_pack_end_copy(p, vram.data(), vram.size()), 1);
        EXPECT_GT(duck_texture_pack_revision(p), rev);
        if (convert) {
            ASSERT_EQ(p->uploads.size(), 1u);
            EXPECT_EQ(p->uploads[0].rect.w, 64u);
            EXPECT_EQ(p->uploads[0].source->hash, rect_hash(0, 0, 64, 64));
            EXPECT_EQ(p->sources.size(), 1u);
        } else {
            EXPECT_TRUE(p->uploads.empty());
            EXPECT_TRUE(p->sources.empty());
        }
        EXPECT_EQ(duck_texture_pack_end_copy(p, vram.data(), vram.size()), 0);  // no copy under way
    }
    DuckTexturePack* p = pack_of({});
    ASSERT_EQ(track(p, 1000, 0, 24, 4), 1);
    EXPECT_EQ(duck_texture_pack_begin_copy(p, 1010, 0, 1000, 0, 30, 2, vram.data(), vram.size()), 0);
    EXPECT_TRUE(p->uploads.empty());  // the destination was invalidated
    EXPECT_EQ(duck_texture_pack_begin_copy(p, 0, 0, 0, 0, 1, 1, vram.data(), 524287), 0);
}

TEST_F(DuckMatch, TrackingCarriedIntoAReopenedPack) {
    DuckTexturePack* a = pack_of({}, "DumpC16Textures: true\n");
    ASSERT_EQ(track(a, 0, 0, 16, 16), 1);
    ASSERT_EQ(track(a, 100, 0, 16, 16), 1);
    HdTextureDrawQuery q = query(0, 0, 2, 0, 15, 0, 15);
    ASSERT_EQ(duck_texture_pack_dump_draw(a, &q, 0, nullptr, 0), 1);
    EXPECT_EQ(duck_texture_pack_copy_tracking(a, a), 1);
    EXPECT_EQ(duck_texture_pack_copy_tracking(nullptr, a), 0);

    // The same root: clones owned by the new pack, one shared history.
    DuckTexturePack* b = open(fs::path(a->root));
    ASSERT_EQ(duck_texture_pack_copy_tracking(b, a), 1);
    ASSERT_EQ(b->uploads.size(), 2u);
    EXPECT_NE(b->uploads[0].source.get(), a->uploads[0].source.get());
    EXPECT_EQ(b->uploads[0].source->owner, b);
    EXPECT_EQ(b->uploads[0].source->hash, a->uploads[0].source->hash);
    EXPECT_EQ(b->sources.size(), 2u);
    EXPECT_EQ(b->snapshot_bytes, a->snapshot_bytes);
    EXPECT_EQ(b->palette_record_count, 1u);
    EXPECT_EQ(b->dump_history, a->dump_history);
    EXPECT_EQ(b->uploads[0].source->pending, 1);  // still pending from a's draw

    // Another root: carried Sources with records are pending for it too,
    // and it keeps its own history.
    ASSERT_EQ(flush(a), 1);
    EXPECT_EQ(a->uploads[0].source->pending, 0);
    DuckTexturePack* c = pack_of({}, "DumpC16Textures: true\n");
    ASSERT_EQ(duck_texture_pack_copy_tracking(c, a), 1);
    EXPECT_NE(c->dump_history, a->dump_history);
    EXPECT_EQ(c->uploads[0].source->pending, 0);  // a's records were dropped by its flush
    ASSERT_EQ(duck_texture_pack_dump_draw(a, &q, 0, nullptr, 0), 1);
    DuckTexturePack* d = pack_of({}, "DumpC16Textures: true\n");
    ASSERT_EQ(duck_texture_pack_copy_tracking(d, a), 1);
    EXPECT_EQ(d->uploads[0].source->pending, 1);
    ASSERT_EQ(flush(d), 1);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(d->dumps_dir)) files += e.path().extension() == ".png";
    EXPECT_EQ(files, 1u);

    // A pack whose budget cannot hold the carried snapshots keeps its own.
    DuckTexturePack* e = pack_of({}, "MaxHashCacheVRAMUsageMB: 0\n");
    EXPECT_EQ(duck_texture_pack_copy_tracking(e, a), 0);
    EXPECT_TRUE(e->uploads.empty());
}
