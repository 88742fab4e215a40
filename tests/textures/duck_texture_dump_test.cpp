// Texture dumps of name-keyed packs: the stored-deflate PNG writer checked
// from outside (exact bytes, Python's zlib, pngcheck, stb_image), and dumps
// end to end from textures uploaded with the GPU's own GP0 A0h command.
#include <stb/stb_image.h>

#include <unistd.h>

#include <cstring>

#include "duck_fixture.h"
#include "gpu_fixture.h"
#include "host/png_writer.h"

using duck_test::flush;
using duck_test::run_output;

namespace {

// The script reads the PNG on its own terms: it checks the CRC of each chunk over type and body,
// joins the IDAT bodies, inflates them, then walks the deflate blocks by hand from offset 2, just
// past the zlib header. Each step skips a 5-byte header plus LEN bytes, which is right for stored
// blocks alone. The Adler-32 sits after the final block. For a 1 x 1 RGBA image it prints "IHDR
// IDAT IEND 7801 5 1:5", where 1:5 is the final flag and the block length. A failed assert ends
// the script with a non-zero status.
const char* const PNG_CHECK_PY = R"(import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
assert d[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, kinds = 8, b'', []
while pos < len(d):
    n, = struct.unpack('>I', d[pos:pos + 4])
    t, body = d[pos + 4:pos + 8], d[pos + 8:pos + 8 + n]
    assert zlib.crc32(t + body) == struct.unpack('>I', d[pos + 8 + n:pos + 12 + n])[0], t
    kinds.append(t.decode())
    if t == b'IDAT':
        idat += body
    pos += 12 + n
raw = zlib.decompress(idat)
blocks, p = [], 2
while True:
    final = idat[p]
    ln, nln = struct.unpack('<HH', idat[p + 1:p + 5])
    assert ln ^ nln == 0xFFFF
    blocks.append('%d:%d' % (final, ln))
    p += 5 + ln
    if final & 1:
        break
assert zlib.adler32(raw) == struct.unpack('>I', idat[p:p + 4])[0]
print(' '.join(kinds), idat[:2].hex(), len(raw), ' '.join(blocks))
)";

// The result keeps the newline that Python prints, so expected strings must end in one. The
// "failed: " prefix makes any non-zero exit differ from an expected layout, even when the script
// had printed nothing.
std::string layout(const fs::path& dir, const fs::path& p) {
    int st = 0;
    const std::string out = run_output("python3 '" + (dir / "png_check.py").string() + "' '" + p.string() + "'", &st);
    return st == 0 ? out : "failed: " + out;
}

// A file that cannot be opened gives an empty vector rather than an exception, so a size check is
// what reports it.
std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool write_rgba(const fs::path& p, const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return false;
    const int ok = png_write_channels(f, px.data(), w, h, 4);
    // The file is closed first, whatever the writer returned, and a failing fclose counts as a
    // failed write, since buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok == 1;
}

// Asking stb_image for 4 channels gives RGBA whatever the file holds, so the result compares
// directly with RGBA input. A file that does not decode gives an empty vector.
std::vector<uint8_t> stb_pixels(const fs::path& p, int* w, int* h) {
    int c = 0;
    stbi_uc* d = stbi_load(p.c_str(), w, h, &c, 4);
    if (!d) return {};
    std::vector<uint8_t> v(d, d + (size_t)*w * *h * 4);
    stbi_image_free(d);
    return v;
}

// Each test creates the pack itself, after SetUp has made the folder, so that it can put a config
// file there first. The folder is at once the pack's root and the place for the script and scratch
// files.
class DuckDumpTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        std::string tmpl = (fs::temp_directory_path() / "kv-duckdump-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and
        // dir is taken from tmpl only afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        std::ofstream(dir / "png_check.py") << PNG_CHECK_PY;
    }
    void TearDown() override {
        // The pack goes before its folder is removed and before the GPU fixture is torn down, so
        // it never outlives either.
        duck_texture_pack_destroy(pack);
        std::error_code ec;
        fs::remove_all(dir, ec);
        GpuTest::TearDown();
    }
    // GP0 A0h: the words go into VRAM through the GPU's own upload path.
    void upload(int x, int y, int w, int h, const std::vector<uint16_t>& src) {
        // The command takes the destination next and then the size, height in the upper half and
        // width in the lower. Pixels follow two to a word, the earlier one in the low half; an odd
        // count is padded with a zero upper half.
        std::vector<uint32_t> cmd{0xA0000000u, xy(x, y), (uint32_t)h << 16 | (uint32_t)w};
        for (size_t i = 0; i < src.size(); i += 2)
            cmd.push_back(src[i] | (i + 1 < src.size() ? (uint32_t)src[i + 1] << 16 : 0));
        for (uint32_t c : cmd) gpu_write_gp0(c);
        // Reading VRAM back proves that the upload landed before the pack is told of it. An ASSERT
        // here leaves only this helper, not the calling test.
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) ASSERT_EQ(px(x + c, y + r), src[(size_t)r * w + c]);
        // The pack learns of the upload through this call, made after the words are in VRAM.
        // 524288 is the VRAM size in 16-bit units, 1024 x 512.
        ASSERT_EQ(duck_texture_pack_track_upload(pack, (uint16_t)x, (uint16_t)y, (uint16_t)w, (uint16_t)h, vram,
                                                 524288),
                  1);
    }
    // A 4-bit texture of 64 x 16 texels whose indices run 3, 4, 5.
    static std::vector<uint16_t> texture() {
        std::vector<uint16_t> words(16 * 16);
        for (int v = 0; v < 16; ++v)
            for (int w = 0; w < 16; ++w) {
                uint16_t word = 0;
                // Texel u = w * 4 + k of row v has index 3 + (u + v) % 3, with the leftmost texel
                // in the lowest four bits. The first word of row 0 holds 3, 4, 5, 3 and so is
                // 0x3543. The pixel checks further down use the same formula.
                for (int k = 0; k < 4; ++k) word |= (uint16_t)((3 + (w * 4 + k + v) % 3) << (4 * k));
                words[(size_t)v * 16 + w] = word;
            }
        return words;
    }
    // The draw covers texels 0 to 63 by 0 to 15 of the given page, with the palette at (0, 480),
    // where the tests upload it. In these tests the result is 1 for a new dump, 0 when there is
    // nothing new and -1 while a dump error stands. The buffer starts empty, so msg never shows
    // text of an earlier call.
    int draw(uint16_t texpage, int semi, std::string* msg = nullptr) {
        HdTextureDrawQuery q;
        const UvLimits uv{0, 0, 63, 15};
        EXPECT_TRUE(hd_texture_draw_query_build(vram, texpage, 0, 480, &uv, 0, &q));
        char buf[256] = "";
        const int r = duck_texture_pack_dump_draw(pack, &q, semi, buf, sizeof buf);
        if (msg) *msg = buf;
        return r;
    }
    std::string xxhsum_of(const std::vector<uint16_t>& words) {
        const fs::path f = dir / "words.bin";
        {
            // Each word is written low byte first, whatever the host's byte order. The inner scope
            // closes the stream, and so flushes it, before xxhsum reads the file.
            std::ofstream out(f, std::ios::binary);
            for (uint16_t w : words) out.put((char)(uint8_t)w).put((char)(uint8_t)(w >> 8));
        }
        const std::string out = duck_test::xxhsum_h3(f);
        return out;
    }

    fs::path dir;
    DuckTexturePack* pack = nullptr;
};

}  // namespace

TEST(DuckPngWriter, StoredBlocksAsZlibAndPngcheckReadThem) {
    std::string tmpl = (fs::temp_directory_path() / "kv-duckpng-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    std::ofstream(dir / "png_check.py") << PNG_CHECK_PY;

    // 1 x 1: the whole file, byte for byte.
    ASSERT_TRUE(write_rgba(dir / "one.png", {0x10, 0x20, 0x30, 0x40}, 1, 1));
    const std::vector<uint8_t> one = read_bytes(dir / "one.png");
    // 73 bytes are 8 of signature, 25 of IHDR, 28 of IDAT and 12 of IEND, which puts IDAT at
    // offset 33 and IEND at 61.
    ASSERT_EQ(one.size(), 73u);
    const uint8_t head[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                            0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0};
    EXPECT_EQ(std::memcmp(one.data(), head, sizeof head), 0);
    // The IDAT body of 16 bytes is the 2-byte zlib header, a 5-byte stored block header (length 5
    // and its complement 0xFFFA), a filter byte 0 with the four channels, and the Adler-32. The
    // checksum and the chunk's CRC are not compared here; the script verifies both kinds in the
    // cases below.
    const uint8_t idat[] = {0, 0, 0, 16, 'I', 'D', 'A', 'T', 0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF,
                            0x00, 0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(std::memcmp(one.data() + 33, idat, sizeof idat), 0);
    const uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(std::memcmp(one.data() + 61, iend, sizeof iend), 0);

    // The raw size is h * (1 + 4 * w), one filter byte for each row, and a stored block holds at
    // most 65535 bytes. 1 x 13107 gives exactly 65535 and must end in one full block with no empty
    // one after it. 128 x 128 gives 128 * 513 = 65664, which leaves 129 for a second block. 300 x
    // 200 gives 240200, three full blocks and 43595.
    struct Case {
        uint32_t w, h;
        const char* blocks;
    } cases[] = {{1, 1, "5 1:5"}, {1, 13107, "65535 1:65535"}, {128, 128, "65664 0:65535 1:129"},
                 {300, 200, "240200 0:65535 0:65535 0:65535 1:43595"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w * 100000 + c.h);
        std::vector<uint8_t> px((size_t)c.w * c.h * 4);
        for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i * 7 + i / 3);
        const fs::path p = dir / "img.png";
        ASSERT_TRUE(write_rgba(p, px, c.w, c.h));
        EXPECT_EQ(layout(dir, p), std::string("IHDR IDAT IEND 7801 ") + c.blocks + "\n");
        int st = 0;
        run_output("pngcheck -q '" + p.string() + "'", &st);
        EXPECT_EQ(st, 0);
        int w = 0, h = 0;
        EXPECT_EQ(stb_pixels(p, &w, &h), px);
    }
    // RGB stays the program's screenshot form, colour type 2.
    {
        FILE* rgb_file = std::fopen((dir / "rgb.png").c_str(), "wb");
        const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(png_write_channels(rgb_file, rgb, 2, 1), 1);
        EXPECT_EQ(std::fclose(rgb_file), 0);
    }
    // Offset 25 is the colour type: 8 bytes of signature, 8 of chunk length and type, 8 of width
    // and height, and 1 of bit depth come before it.
    EXPECT_EQ(read_bytes(dir / "rgb.png")[25], 2);
    FILE* f = std::fopen((dir / "bad.png").c_str(), "wb");
    const uint8_t any[8] = {};
    // A channel count of 2 is refused with 0.
    EXPECT_EQ(png_write_channels(f, any, 1, 1, 2), 0);
    std::fclose(f);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST_F(DuckDumpTest, DumpsOfUploadedTextures) {
    char err[256] = "";
    ASSERT_EQ(duck_texture_pack_create(dir.string().c_str(), &pack, err, sizeof err), 1) << err;
    std::vector<uint16_t> clut(16, 0x7FFF);
    clut[3] = 0x0000;  // transparent
    clut[4] = 0x8001;  // red 1, semi-transparency bit
    clut[5] = 0x0010;  // red 16
    upload(0, 480, 16, 1, clut);
    const std::vector<uint16_t> tex = texture();
    upload(64, 0, 16, 16, tex);   // page 1
    upload(128, 0, 16, 16, tex);  // page 2, drawn semi-transparent

    EXPECT_EQ(draw(1, 0), 1);
    EXPECT_EQ(draw(1, 0), 0);  // nothing new
    EXPECT_EQ(draw(2, 1), 1);
    // The counter takes no pack and may already have moved, so the checks below are all relative
    // to this reading.
    const uint64_t seq = duck_dump_sequence_now();
    ASSERT_EQ(flush(pack), 1);
    EXPECT_EQ(duck_dump_sequence_now(), seq + 2);

    // The palette hash expected in the name covers three entries from the start of the CLUT, as
    // many as the index range 3 to 5 holds.
    const std::string hash = xxhsum_of(tex), pal = xxhsum_of({clut[0], clut[1], clut[2]});
    ASSERT_EQ(hash.size(), 16u);
    // Both textures have the same content, so the two names differ only in the ST mark. 16x16 is
    // the upload in VRAM words, 64x16 the drawn texels, and P3-5 the range of indices used.
    const std::string plain = "texupload-P4-" + hash + "-" + pal + "-16x16-0-0-64x16-P3-5.png";
    const std::string semi = "texupload-STP4-" + hash + "-" + pal + "-16x16-0-0-64x16-P3-5.png";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "dumps")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{plain, semi}));

    // The name parses back into the key that wrote it.
    DuckTextureKey k;
    ASSERT_EQ(duck_texture_parse_name(plain.c_str(), &k), 1);
    EXPECT_EQ(k.palette_min, 3);
    EXPECT_EQ(k.palette_max, 5);
    EXPECT_EQ(k.w, 64);
    EXPECT_EQ(k.source_width, 16);
    int w = 0, h = 0;
    const std::vector<uint8_t> a = stb_pixels(dir / "dumps" / plain, &w, &h);
    const std::vector<uint8_t> b = stb_pixels(dir / "dumps" / semi, &w, &h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 16);
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 64; ++u) {
            const int index = 3 + (u + v) % 3;
            const uint8_t* p = &a[((size_t)v * 64 + u) * 4];
            const uint8_t* s = &b[((size_t)v * 64 + u) * 4];
            SCOPED_TRACE(u * 100 + v);
            // Colour 0x0000 is fully transparent in both dumps. A 5-bit channel c widens to c << 3
            // | c >> 2, so red 1 gives 8 and red 16 gives 128 + 4 = 132. Alpha drops to 143 only
            // where the colour has its top bit set and the draw was semi-transparent; index 5
            // lacks that bit and stays at 255.
            if (index == 3) {
                EXPECT_EQ(p[3], 0);
                EXPECT_EQ(s[3], 0);
            } else if (index == 4) {
                EXPECT_EQ(p[0], 8);
                EXPECT_EQ(p[3], 255);
                EXPECT_EQ(s[3], 143);
            } else {
                EXPECT_EQ(p[0], 132);
                EXPECT_EQ(p[1], 0);
                EXPECT_EQ(p[3], 255);
                EXPECT_EQ(s[3], 255);
            }
        }

    // An existing final file is left alone and costs a sequence number.
    const std::vector<uint16_t> tex3 = [&] {
        auto t = texture();
        t[0] = tex[1];  // other content, the same indices
        return t;
    }();
    upload(192, 0, 16, 16, tex3);
    const std::string third = "texupload-P4-" + xxhsum_of(tex3) + "-" + pal + "-16x16-0-0-64x16-P3-5.png";
    std::ofstream(dir / "dumps" / third) << "keep";
    EXPECT_EQ(draw(3, 0), 1);
    ASSERT_EQ(flush(pack), 1);
    EXPECT_EQ(duck_dump_sequence_now(), seq + 3);
    // Four bytes are the "keep" written above, so the dump did not replace the file.
    EXPECT_EQ(read_bytes(dir / "dumps" / third).size(), 4u);

    // Temporary files left by earlier runs (the old numberings, and this
    // process's id with the next number) are passed over: the dump is
    // written under a fresh name and the leftovers stay as they were.
    std::vector<uint16_t> tex4 = tex3;
    tex4[1] = tex[2];
    upload(256, 0, 16, 16, tex4);
    const std::string fourth = "texupload-P4-" + xxhsum_of(tex4) + "-" + pal + "-16x16-0-0-64x16-P3-5.png";
    const std::string pid = std::to_string((long)getpid());
    // The counter stands at seq + 3, so the next number tried is seq + 4. Only the .kvtmp name
    // collides with the writer's own, which is why a single number is lost and the dump goes out
    // under seq + 5.
    const std::vector<std::string> leftovers = {fourth + ".partial-" + std::to_string(seq + 4),
                                                fourth + ".partial-" + pid + "-" + std::to_string(seq + 4),
                                                fourth + "." + pid + "-" + std::to_string(seq + 4) + ".kvtmp"};
    for (const std::string& left : leftovers) std::ofstream(dir / "dumps" / left) << "left";
    EXPECT_EQ(draw(4, 0), 1);
    std::string msg;
    EXPECT_EQ(flush(pack, &msg), 1) << msg;
    EXPECT_EQ(duck_dump_sequence_now(), seq + 5);  // one number passed over
    EXPECT_EQ(stb_pixels(dir / "dumps" / fourth, &w, &h).size(), 64u * 16 * 4);
    for (const std::string& left : leftovers) EXPECT_EQ(read_bytes(dir / "dumps" / left).size(), 4u) << left;

    // A dump whose every temporary name is taken fails, and the failure
    // stays until the dump state is reset (or its error cleared).
    std::vector<uint16_t> tex5 = tex4;
    tex5[2] = tex[0];
    upload(320, 0, 16, 16, tex5);
    const std::string fifth = "texupload-P4-" + xxhsum_of(tex5) + "-" + pal + "-16x16-0-0-64x16-P3-5.png";
    std::vector<fs::path> taken;
    // The last number used was seq + 5, so these sixteen names, seq + 6 to seq + 21, block every
    // try the writer makes before it gives up.
    for (uint64_t n = seq + 6; n < seq + 6 + 16; ++n)
        taken.push_back(dir / "dumps" / (fifth + "." + pid + "-" + std::to_string(n) + ".kvtmp"));
    for (const fs::path& t : taken) std::ofstream(t) << "left";
    EXPECT_EQ(draw(5, 0), 1);
    EXPECT_EQ(flush(pack, &msg), -1);
    EXPECT_EQ(msg, "cannot create temporary texture dump PNG");
    EXPECT_EQ(draw(5, 0, &msg), -1);
    EXPECT_EQ(msg, "cannot create temporary texture dump PNG");
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack, &info);
    EXPECT_STREQ(info.diagnostic, "; cannot create temporary texture dump PNG");
    // The five are the plain and semi-transparent dumps and the third, fourth and fifth. The count
    // therefore includes the third, whose file already existed, and the fifth, which failed.
    EXPECT_EQ(info.dumped_textures, 5u);
    EXPECT_FALSE(fs::exists(dir / "dumps" / fifth));
    // Clearing the error retries: the failed dump is made again at the
    // next draw, under a name now free.
    for (const fs::path& t : taken) fs::remove(t);
    duck_texture_pack_clear_dump_error(pack);
    EXPECT_EQ(draw(5, 0), 1);
    ASSERT_EQ(flush(pack, &msg), 1) << msg;
    EXPECT_EQ(stb_pixels(dir / "dumps" / fifth, &w, &h).size(), 64u * 16 * 4);
    // Without the reset this repeated draw would give 0, as the second draw of page 1 did. The
    // reset forgets what was dumped but leaves the files on disk, which the check on the fourth
    // one shows.
    duck_texture_pack_reset_dump(pack);
    EXPECT_EQ(draw(5, 0), 1);
    ASSERT_EQ(flush(pack), 1);
    EXPECT_TRUE(fs::exists(dir / "dumps" / fourth));
    // No temporary file of ours is left behind: only the three leftovers.
    size_t partial = 0;
    for (const auto& e : fs::directory_iterator(dir / "dumps")) {
        const std::string name = e.path().filename().string();
        partial += name.find(".partial-") != std::string::npos ||
                   (name.size() > 6 && name.compare(name.size() - 6, 6, ".kvtmp") == 0);
    }
    EXPECT_EQ(partial, 3u);
}

TEST_F(DuckDumpTest, TexturePagesAndThresholds) {
    // The settings must be on disk before the pack is created from this folder.
    std::ofstream(dir / "config.yaml") << "DumpTexturePages: true\nDumpFullTexturePages: true\n"
                                          "DumpTextureForceAlphaChannel: true\nDumpTextureWidthThreshold: 64\n";
    char err[256] = "";
    ASSERT_EQ(duck_texture_pack_create(dir.string().c_str(), &pack, err, sizeof err), 1) << err;
    std::vector<uint16_t> clut(16, 0x7FFF);
    clut[3] = 0;
    clut[4] = 0x8001;
    upload(0, 480, 16, 1, clut);
    upload(64, 0, 16, 16, texture());
    // The page is captured once per palette; the whole page is dumped,
    // opaque and never marked semi-transparent.
    EXPECT_EQ(draw(1, 1), 1);
    ASSERT_EQ(pack->page_sources.size(), 1u);
    EXPECT_EQ(pack->page_sources[0].source->kind, 1);
    // A 4-bit page is 256 texels wide, four to a VRAM word, hence 64.
    EXPECT_EQ(pack->page_sources[0].source->rect.w, 64u);
    EXPECT_EQ(draw(1, 1), 0);  // the same page and palette again: nothing new
    EXPECT_EQ(pack->page_sources.size(), 1u);
    // A write over the page's palette drops the page source; its Source,
    // now unreferenced, is finalised into a dump.
    gp0({0x02000000u, xy(0, 480), 1u << 16 | 16u});
    duck_texture_pack_invalidate(pack, 0, 480, 16, 1);
    EXPECT_TRUE(pack->page_sources.empty());
    EXPECT_EQ(pack->sources.size(), 1u);  // the texture's upload; the palette's was written over
    ASSERT_EQ(flush(pack), 1);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir / "dumps")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    DuckTextureKey k;
    ASSERT_EQ(duck_texture_parse_name(name.c_str(), &k), 1) << name;
    EXPECT_EQ(name.rfind("texpage-P4-", 0), 0u) << name;
    EXPECT_EQ(k.w, 256);
    EXPECT_EQ(k.h, 256);
    EXPECT_EQ(k.source_width, 64);
    // The hash can be recomputed from VRAM after the fill, because the fill touched only x 0 to 15
    // of row 480, outside the page at x 64 to 127, rows 0 to 255.
    EXPECT_EQ(k.hash, duck_texture_hash_rect(vram, 524288, 64, 0, 64, 256));
    int w = 0, h = 0;
    const std::vector<uint8_t> px = stb_pixels(files[0], &w, &h);
    ASSERT_EQ(px.size(), 256u * 256 * 4);
    // Only the alpha bytes are visited. Index 3 maps to 0x0000 here as well, which comes out with
    // alpha 0 in the dumps of the test above, so 255 throughout shows the forced alpha at work.
    for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 255);
}
