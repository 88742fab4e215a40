// Matching draws against uploads made through the GPU's own CPU-to-VRAM
// command (GP0 A0h), tracked from the words that landed in VRAM.
#include <zlib.h>

#include <filesystem>

#include "gpu_fixture.h"
#include "png_make.h"
#include "textures/hd_texture_pack.h"

namespace fs = std::filesystem;

namespace {

uint32_t crc_of(const std::vector<uint16_t>& w) { return (uint32_t)crc32(0, (const Bytef*)w.data(), (uInt)(w.size() * 2)); }

std::vector<uint16_t> words_of(int w, int h, uint16_t seed) {
    std::vector<uint16_t> v((size_t)w * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = (uint16_t)((i * 40503u + seed * 977u) & 0x7FFF);
    return v;
}

std::string key_name(uint32_t a, uint32_t b) {
    char s[32];
    std::snprintf(s, sizeof s, "%08X-%08X.png", a, b);
    return s;
}

class HdTextureMatchTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        std::string tmpl = (fs::temp_directory_path() / "kv-hdmatch-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        hd_texture_pack_destroy(pack);
        std::error_code ec;
        fs::remove_all(dir, ec);
        GpuTest::TearDown();
    }
    void add_file(const std::string& name) {
        std::vector<uint8_t> px(16, 0x80);
        ASSERT_TRUE(png_make::write((dir / name).string(), png_make::rgba(2, 2, px)));
    }
    void open() {
        char err[256];
        ASSERT_EQ(hd_texture_pack_create(dir.string().c_str(), &pack, err, sizeof err), 1) << err;
    }
    // GP0 A0h upload, then tracked from the words now in VRAM (wrapping).
    uint32_t upload(int x, int y, int w, int h, const std::vector<uint16_t>& src) {
        std::vector<uint32_t> cmd{0xA0000000u, xy(x, y), (uint32_t)h << 16 | (uint32_t)w};
        for (size_t i = 0; i < src.size(); i += 2)
            cmd.push_back(src[i] | (i + 1 < src.size() ? (uint32_t)src[i + 1] << 16 : 0));
        for (uint32_t c : cmd) gpu_write_gp0(c);
        std::vector<uint16_t> landed;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) landed.push_back(px(x + c, y + r));
        EXPECT_EQ(landed, src);
        uint32_t crc = 0;
        EXPECT_EQ(hd_texture_pack_track_upload(pack, x, y, (uint32_t)w, (uint32_t)h, landed.data(), landed.size(), &crc), 1);
        return crc;
    }
    int match(uint16_t texpage, uint16_t cx, uint16_t cy, int u0, int u1, int v0, int v1, HdTextureMatch* m) {
        return hd_texture_pack_match_draw(pack, texpage, cx, cy, (uint8_t)u0, (uint8_t)u1, (uint8_t)v0, (uint8_t)v1, vram,
                                          1024 * 512, m);
    }

    fs::path dir;
    HdTexturePack* pack = nullptr;
};

}  // namespace

TEST_F(HdTextureMatchTest, DrawsFindTheUploadThatHoldsEverySampledWord) {
    const auto tex4 = words_of(16, 8, 1), clut = words_of(16, 1, 2), tex15 = words_of(256, 4, 3);
    const auto half1 = words_of(8, 4, 4), half2 = words_of(8, 4, 5), other = words_of(16, 8, 6);
    add_file(key_name(crc_of(tex4), crc_of(clut)));
    add_file(key_name(crc_of(tex15), 0));
    add_file(key_name(crc_of(half1), 0));
    add_file(key_name(crc_of(half2), 0));
    add_file(key_name(crc_of(half2), 0).substr(0, 9) + "0.PNG");  // a second file of that key
    open();
    upload(0, 480, 16, 1, clut);        // palette (no entry of its own)
    upload(64, 0, 16, 8, tex4);         // 4-bit page 1
    upload(80, 0, 16, 8, other);        // same cells, no entry
    upload(512, 256, 256, 4, tex15);    // 15-bit page 8 of the lower half
    upload(832, 0, 8, 4, half1);        // two halves of page 13
    upload(840, 0, 8, 4, half2);

    const uint16_t page4 = 1, page15 = 8 | 0x10 | 2 << 7, page13 = 13 | 2 << 7;
    HdTextureMatch m{};
    ASSERT_EQ(match(page4, 0, 480, 0, 63, 0, 7, &m), 1);
    EXPECT_EQ(m.upload_hash, crc_of(tex4));
    EXPECT_EQ(m.clut_hash, crc_of(clut));
    EXPECT_EQ(m.upload_serial, 2u);
    EXPECT_EQ(m.upload_width, 16);
    EXPECT_EQ(m.upload_height, 8);
    EXPECT_EQ(fs::path(m.path).filename().string(), key_name(crc_of(tex4), crc_of(clut)));
    EXPECT_STREQ(m.label, "");
    // Eight words right of the left edge, third row.
    ASSERT_EQ(match(page4, 0, 480, 32, 63, 2, 5, &m), 1);
    EXPECT_EQ(m.origin_x, 8);
    EXPECT_EQ(m.origin_y, 2);
    // Another palette gives another key; sampling past the upload fits none.
    EXPECT_EQ(match(page4, 16, 480, 0, 63, 0, 7, &m), 0);
    EXPECT_EQ(m.path, nullptr);
    EXPECT_EQ(match(page4, 0, 480, 0, 67, 0, 7, &m), 0);

    // Wrapped u: [200, 255] and [0, 10] lie in the same upload.
    ASSERT_EQ(match(page15, 0, 0, 200, 10, 0, 3, &m), 1);
    EXPECT_EQ(m.upload_hash, crc_of(tex15));
    EXPECT_EQ(m.clut_hash, 0u);
    EXPECT_EQ(m.origin_x, 200);
    EXPECT_EQ(m.origin_y, 0);
    EXPECT_EQ(match(page15, 0, 0, 200, 10, 2, 4, &m), 0);  // row 4 is not uploaded
    EXPECT_EQ(match(page15, 0, 0, 200, 10, 3, 0, &m), 0);  // wrapped v reaches rows 255..
    // Half in one upload and half in another: neither.
    EXPECT_EQ(match(page13, 0, 0, 0, 15, 0, 3, &m), 0);
    ASSERT_EQ(match(page13, 0, 0, 0, 7, 0, 3, &m), 1);
    EXPECT_EQ(m.upload_hash, crc_of(half1));
    EXPECT_EQ(match(page13, 0, 0, 8, 15, 0, 3, &m), 2);  // ambiguous entry
    EXPECT_EQ(m.path, nullptr);

    // A fill over row 6 of the 4-bit texture: draws over it fail, draws of
    // the rows left still match with their origin.
    gp0({0x02000000u, xy(64, 6), 1u << 16 | 16u});
    hd_texture_pack_invalidate(pack, 64, 6, 16, 1);
    EXPECT_EQ(match(page4, 0, 480, 0, 63, 0, 7, &m), 0);
    EXPECT_EQ(match(page4, 0, 480, 0, 63, 0, 5, &m), 1);
    ASSERT_EQ(match(page4, 0, 480, 4, 63, 7, 7, &m), 1);
    EXPECT_EQ(m.origin_x, 1);
    EXPECT_EQ(m.origin_y, 7);
    // Rewriting the palette changes the key.
    upload(0, 480, 16, 1, words_of(16, 1, 9));
    EXPECT_EQ(match(page4, 0, 480, 0, 63, 0, 5, &m), 0);
}

TEST_F(HdTextureMatchTest, RefusedQueries) {
    add_file("1-0.png");
    open();
    HdTextureMatch m{};
    m.upload_hash = 7;
    EXPECT_EQ(match(3 << 7, 0, 0, 0, 1, 0, 1, &m), -1);
    EXPECT_EQ(m.upload_hash, 0u);
    HdTextureDrawQuery q{};
    q.vram = vram;
    q.vram_words = 1024 * 512;
    EXPECT_EQ(hd_texture_pack_match(nullptr, &q, &m), -1);
    EXPECT_EQ(hd_texture_pack_match(pack, nullptr, &m), -1);
    q.depth = 3;
    EXPECT_EQ(hd_texture_pack_match(pack, &q, &m), -1);
    q.depth = 2;
    EXPECT_EQ(hd_texture_pack_match(pack, &q, &m), 0);  // nothing tracked
    q.vram_words = 524287;
    EXPECT_EQ(hd_texture_pack_match(pack, &q, &m), -1);
    q.vram_words = 524288;
    q.vram = nullptr;
    EXPECT_EQ(hd_texture_pack_match(pack, &q, &m), -1);
}
