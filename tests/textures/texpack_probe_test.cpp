// texpack_probe end to end: a pack on disk and a GPU recording that uploads
// a 4-bit texture and its palette, then draws it; and the round trip of a
// texture dumped through the OpenGL renderer, recoloured and drawn back as
// a replacement.
#include <zlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "gpu/sw_renderer.h"
#include "duck_fixture.h"
#include "pack_fixture.h"
#include "tests/support/xvfb.h"
#include "textures/duck_texture_pack.h"
#include "textures/texture_image_decode.h"

namespace {

std::string run(const std::string& args, int* status) {
    std::string out;
    FILE* p = popen((std::string(KV_BINARY_DIR) + "/bin/texpack_probe " + args + " 2>&1").c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    *status = pclose(p);
    return out;
}

std::vector<uint16_t> words_of(int n, uint16_t seed) {
    std::vector<uint16_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = (uint16_t)((i * 40503u + seed * 977u) & 0x7FFF);
    return v;
}

uint32_t crc_of(const std::vector<uint16_t>& w) { return (uint32_t)crc32(0, (const Bytef*)w.data(), (uInt)(w.size() * 2)); }

void put(std::vector<uint8_t>& f, uint32_t tag, uint32_t v) {
    for (uint32_t x : {tag, v})
        for (int s = 0; s < 32; s += 8) f.push_back((uint8_t)(x >> s));
}

void upload(std::vector<uint8_t>& f, int x, int y, int w, int h, const std::vector<uint16_t>& src) {
    put(f, 0, 0xA0000000u);
    put(f, 0, (uint32_t)y << 16 | (uint32_t)x);
    put(f, 0, (uint32_t)h << 16 | (uint32_t)w);
    for (size_t i = 0; i < src.size(); i += 2) put(f, 0, src[i] | (uint32_t)src[i + 1] << 16);
}

// A 4-bit texture at (64, 0) with its palette at (0, 480), drawn once whole.
std::vector<uint8_t> whole_texture_recording(const std::vector<uint16_t>& tex, const std::vector<uint16_t>& clut) {
    std::vector<uint8_t> rec = {'K', 'V', 'G', 'P', 'R', 'E', 'C', '1'};
    put(rec, 0, 0xE3000000u);
    put(rec, 0, 0xE4000000u | 511u << 10 | 1023u);
    upload(rec, 0, 480, 16, 1, clut);
    upload(rec, 64, 0, 16, 16, tex);
    put(rec, 0, 0xE1000001u);
    for (uint32_t w : {0x64808080u, 200u << 16 | 200u, 480u << 6 << 16, 16u << 16 | 64u}) put(rec, 0, w);
    put(rec, 2, 1);
    return rec;
}

}  // namespace

using TexpackProbe = PackDir;

TEST_F(TexpackProbe, PrintsThePackAndReplaysDraws) {
    const auto tex = words_of(16 * 8, 1), clut = words_of(16, 2);
    char name[40];
    std::snprintf(name, sizeof name, "%08X-%08X.png", crc_of(tex), crc_of(clut));
    png(dir / "pack" / name, 0x30, 32, 8);
    png(dir / "pack" / "AB-0.png");
    png(dir / "pack" / "ab-0.PNG");
    text(dir / "Hashes.ini", std::string(name).substr(0, 17) + " = brick wall\n");

    std::vector<uint8_t> rec = {'K', 'V', 'G', 'P', 'R', 'E', 'C', '1'};
    put(rec, 0, 0xE3000000u);
    put(rec, 0, 0xE4000000u | 511u << 10 | 1023u);
    upload(rec, 0, 480, 16, 1, clut);
    upload(rec, 64, 0, 16, 8, tex);
    put(rec, 0, 0xE1000001u);  // page 1, 4-bit
    // Textured rectangle 64 x 8 at (200, 200) sampling u 0..63, v 0..7.
    for (uint32_t w : {0x64808080u, 200u << 16 | 200u, 480u << 6 << 16, 8u << 16 | 64u}) put(rec, 0, w);
    // The same texture from row 2 on, 32 texels in.
    for (uint32_t w : {0x64808080u, 300u << 16 | 300u, (480u << 6) << 16 | 2u << 8 | 32u, 4u << 16 | 16u}) put(rec, 0, w);
    put(rec, 2, 1);
    ASSERT_TRUE(png_make::write((dir / "rec.bin").string(), rec));

    int status = -1;
    const std::string out = run((dir / "pack").string() + " --replay " + (dir / "rec.bin").string(), &status);
    EXPECT_EQ(status, 0) << out;
    char want[160];
    EXPECT_NE(out.find("layout A\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pngs 3\nreplacements 1\nambiguous 1\nhashes_ini 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("label 000000AB-00000000 ambiguous\n"), std::string::npos) << out;
    std::snprintf(want, sizeof want, "label %.17s = brick wall\n", name);
    EXPECT_NE(out.find(want), std::string::npos) << out;
    std::snprintf(want, sizeof want, "draw page 64,0 depth 0 u 0..63 v 0..7 clut 0,480: match %.17s upload #2 16x8 origin 0,0 decoded 32x8\n", name);
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_NE(out.find("origin 8,2 decoded 32x8\n"), std::string::npos) << out;
    EXPECT_NE(out.find("uploads 2\ndraws 2\nmatched 2\n"), std::string::npos) << out;

    EXPECT_NE(run((dir / "nothing").string(), &status).find("texpack_probe: HD asset root is not a directory"), std::string::npos);
    EXPECT_NE(status, 0);
}

TEST_F(TexpackProbe, ListsTheDumpsOfANameKeyedPack) {
    // A 4-bit texture whose indices run 1 and 2, drawn once whole.
    std::vector<uint16_t> tex(16 * 16, 0x2121), clut = words_of(16, 2);
    ASSERT_TRUE(png_make::write((dir / "rec.bin").string(), whole_texture_recording(tex, clut)));
    fs::create_directories(dir / "duck");

    int status = -1;
    const std::string out = run((dir / "duck").string() + " --replay " + (dir / "rec.bin").string() + " --dump", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("format name-keyed\nroot " + (dir / "duck").string() + "\nreplacements 0\n"), std::string::npos)
        << out;
    char want[160];
    std::snprintf(want, sizeof want, "upload 64,0 16x16 hash %016llX\n",
                  (unsigned long long)duck_texture_hash_words_le(tex.data(), tex.size()));
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_NE(out.find("draw page 64,0 depth 0 u 0..63 v 0..15 clut 0,480: recorded\n"), std::string::npos) << out;
    std::snprintf(want, sizeof want, "dump texupload-P4-%016llX-%016llX-16x16-0-0-64x16-P1-2.png\ndumped 1\n",
                  (unsigned long long)duck_texture_hash_words_le(tex.data(), tex.size()),
                  (unsigned long long)duck_texture_hash_words_le(clut.data(), 2));
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir / "duck" / "dumps"));
    // A second run writes nothing new: the file is there already.
    const std::string again = run((dir / "duck").string() + " --replay " + (dir / "rec.bin").string() + " --dump", &status);
    EXPECT_NE(again.find("dumped 0\n"), std::string::npos) << again;
    EXPECT_NE(run("--dump " + (dir / "duck").string(), &status).find("usage"), std::string::npos);
}

// A replay over a name-keyed pack says which draws a replacement takes:
// with the pack empty the draw matches nothing; with the texture's image in
// replacements/ the upload is in the pack and the draw takes the image,
// decoded at its own size.
TEST_F(TexpackProbe, NameKeyedReplayTellsWhichDrawsAReplacementTakes) {
    const std::vector<uint16_t> tex(16 * 16, 0x2121), clut = words_of(16, 2);
    ASSERT_TRUE(png_make::write((dir / "rec.bin").string(), whole_texture_recording(tex, clut)));
    const std::string rec = (dir / "rec.bin").string();
    fs::create_directories(dir / "duck" / "replacements");
    const unsigned long long th = duck_texture_hash_words_le(tex.data(), tex.size());
    char upload[96], name[128];
    std::snprintf(upload, sizeof upload, "upload 64,0 16x16 hash %016llX", th);
    std::snprintf(name, sizeof name, "texupload-P4-%016llX-%016llX-16x16-0-0-64x16-P1-2", th,
                  (unsigned long long)duck_texture_hash_words_le(clut.data(), 2));
    const std::string draw = "draw page 64,0 depth 0 u 0..63 v 0..15 clut 0,480: ";

    int status = -1;
    std::string out = run((dir / "duck").string() + " --replay " + rec, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(std::string(upload) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(draw + "no match\n"), std::string::npos) << out;
    EXPECT_NE(out.find("uploads 2\ndraws 1\nmatched 0\n"), std::string::npos) << out;

    png(dir / "duck" / "replacements" / (std::string(name) + ".png"), 0x50, 128, 32);
    out = run((dir / "duck").string() + " --replay " + rec, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(std::string(upload) + " in pack\n"), std::string::npos) << out;
    EXPECT_NE(out.find(draw + "match " + name + " origin 0,0 64x16 decoded 128x32\n"), std::string::npos) << out;
    EXPECT_NE(out.find("uploads 2\ndraws 1\nmatched 1\n"), std::string::npos) << out;
}

// Images that cannot be decoded are named with the reason and count as
// ignored, not as replacements; a pack whose images all fail exits 1, and
// one good image beside them is enough for 0. Both pack formats, and the
// session, which does not wait for decodes that failed.
TEST_F(TexpackProbe, ImagesThatDoNotDecodeAreNamedWithTheReason) {
    std::vector<uint8_t> good;
    for (int i = 0; i < 4 * 4; ++i) good.insert(good.end(), {10, 20, 30, 255});
    const std::vector<uint8_t> whole = png_make::rgba(4, 4, good);
    const std::vector<uint8_t> plte_less = png_make::encode(4, 4, 8, 3, std::vector<uint8_t>(16, 0), 4);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"empty", {}, "texture image is empty"},
        {"truncated", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() - 30),
         "malformed PNG/JPEG texture image payload"},
        {"palette-less", plte_less, "malformed PNG texture image header"},
        {"oversized", png_make::ihdr_file(100000, 100000, 8, 6), "texture image dimensions exceed 8192 pixels per side"},
    };
    int status = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A name-keyed pack.
        const fs::path duck = dir / (std::string("duck-") + c.what);
        const std::string bad = duck_test::name_of(duck_test::p4_key(0xA1)) + ".png";
        fs::create_directories(duck / "replacements");
        ASSERT_TRUE(png_make::write((duck / "replacements" / bad).string(), c.bytes));
        std::string out = run(duck.string(), &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_NE(out.find("undecodable replacements/" + bad + ": " + c.reason + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("replacements 0\nambiguous 0\nignored 1\n"), std::string::npos) << out;
        EXPECT_NE(out.find("texpack_probe: no replacement image of the pack can be decoded"), std::string::npos) << out;
        ASSERT_TRUE(png_make::write(
            (duck / "replacements" / (duck_test::name_of(duck_test::p4_key(0xB2)) + ".png")).string(), whole));
        out = run(duck.string(), &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("undecodable replacements/" + bad + ": "), std::string::npos) << out;
        EXPECT_NE(out.find("replacements 1\nambiguous 0\nignored 1\n"), std::string::npos) << out;

        // An upload-hash pack.
        const fs::path hd = dir / (std::string("hd-") + c.what);
        fs::create_directories(hd);
        ASSERT_TRUE(png_make::write((hd / "0000ABCD-00000000.png").string(), c.bytes));
        out = run(hd.string(), &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_NE(out.find(std::string("undecodable 0000ABCD-00000000.png: ") + c.reason + "\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find("pngs 1\nreplacements 0\n"), std::string::npos) << out;
    }
}

// Names that are not UTF-8: a folder's and a replacement's. The pack still
// loads with its two good replacements, the one in that folder among them,
// and the bad file name is noted like any other unusable name.
TEST_F(TexpackProbe, NamesThatAreNotUtf8CostOnlyThemselves) {
    const fs::path rep = dir / "duck" / "replacements";
    png(rep / (duck_test::name_of(duck_test::p4_key(0xA1)) + ".png"));
    png(rep / "\xC3\x28" / (duck_test::name_of(duck_test::p4_key(0xB2)) + ".png"));
    png(rep / "texupload-\xFF\xFE.png");
    int status = -1;
    const std::string out = run((dir / "duck").string(), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("format name-keyed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("replacements 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("invalid or unsupported replacement filename"), std::string::npos) << out;
}

namespace {

// A recording that shows a 320 x 240 frame at VRAM (0, 0) and draws the
// 4-bit texture at (64, 0) with its palette at (0, 480) as a raw 64 x 16
// sprite at (16, 16).
std::vector<uint8_t> sprite_recording(const std::vector<uint16_t>& tex, const std::vector<uint16_t>& clut) {
    std::vector<uint8_t> rec = {'K', 'V', 'G', 'P', 'R', 'E', 'C', '1'};
    for (uint32_t w : {0x03000000u, 0x05000000u, 0x08000001u}) put(rec, 1, w);
    put(rec, 0, 0xE3000000u);
    put(rec, 0, 0xE4000000u | 511u << 10 | 1023u);
    put(rec, 0, 0xE5000000u);
    upload(rec, 0, 480, 16, 1, clut);
    upload(rec, 64, 0, 16, 16, tex);
    put(rec, 0, 0xE1000001u);
    for (uint32_t w : {0x65808080u, 16u << 16 | 16u, 480u << 6 << 16, 16u << 16 | 64u}) put(rec, 0, w);
    put(rec, 2, 1);
    return rec;
}

// The sprite's pixels of the frame the probe wrote, as R G B A.
std::vector<uint8_t> sprite_pixels(const fs::path& frame) {
    std::ifstream in(frame, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DecodedTextureImage img;
    std::string err;
    std::vector<uint8_t> out;
    if (!texture_image_decode(bytes.data(), bytes.size(), TEXTURE_IMAGE_MAX_DECODED, img, err)) {
        ADD_FAILURE() << err;
        return out;
    }
    for (int y = 16; y < 32; ++y)
        for (int x = 16; x < 80; ++x)
            out.insert(out.end(), &img.pixels[((size_t)y * img.width + x) * 4], &img.pixels[((size_t)y * img.width + x) * 4 + 4]);
    return out;
}

// Every sprite pixel close to the colour.
bool all_near(const std::vector<uint8_t>& px, uint8_t r, uint8_t g, uint8_t b) {
    if (px.empty()) return false;
    for (size_t i = 0; i < px.size(); i += 4)
        if (std::abs(px[i] - r) > 8 || std::abs(px[i + 1] - g) > 8 || std::abs(px[i + 2] - b) > 8) return false;
    return true;
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

TEST_F(TexturePackDir, DumpedTextureRecolouredComesBackThroughOpenGL) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.ok());
    // The SDL video driver's D-Bus connection and Mesa outlive the tool.
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    const std::vector<uint16_t> tex(16 * 16, 0x2121), clut = words_of(16, 2);
    ASSERT_TRUE(png_make::write((dir / "rec.bin").string(), sprite_recording(tex, clut)));
    const std::string rec = (dir / "rec.bin").string();

    // Dumping through the OpenGL renderer: the sprite shows the game's own
    // texels and its texture goes to dumps/.
    fs::create_directories(dir / "game");
    int status = -1;
    std::string out = run("--session " + (dir / "game").string() + " --replay " + rec + " --dump --out " +
                              (dir / "o1").string(),
                          &status);
    ASSERT_EQ(status, 0) << out;
    const size_t at = out.find("dump texupload-P4-");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string dumped = out.substr(at + 5, out.find('\n', at) - at - 5);
    EXPECT_NE(out.find("diag format 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("images 0\n"), std::string::npos) << out;
    const uint32_t c1 = sw_pixel_to_rgb32(clut[1]);
    const std::vector<uint8_t> before = sprite_pixels(dir / "o1" / "frame.png");
    ASSERT_FALSE(before.empty());
    EXPECT_NEAR(before[0], (int)(c1 >> 16 & 255), 8);
    EXPECT_NEAR(before[1], (int)(c1 >> 8 & 255), 8);

    // Recoloured red by ImageMagick, as PNG in one pack and as lossless
    // WebP in another: the replay draws the red replacement, kind 2.
    const fs::path src = dir / "game" / "dumps" / dumped;
    const fs::path stem = fs::path(dumped).stem();
    fs::create_directories(dir / "red" / "replacements");
    fs::create_directories(dir / "webp" / "replacements");
    const fs::path red = dir / "red" / "replacements" / (stem.string() + ".png");
    ASSERT_EQ(sh("convert '" + src.string() + "' -channel RGB -evaluate set 0 -channel R -evaluate set 100% +channel '" +
                 red.string() + "'"),
              0);
    ASSERT_EQ(sh("cwebp -quiet -lossless '" + red.string() + "' -o '" +
                 (dir / "webp" / "replacements" / (stem.string() + ".webp")).string() + "'"),
              0);
    for (const char* pack : {"red", "webp"}) {
        const fs::path o = dir / (std::string("o-") + pack);
        out = run("--session " + (dir / pack).string() + " --replay " + rec + " --out " + o.string(), &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find("image kind 2 key "), std::string::npos) << out;
        EXPECT_NE(out.find(" drawn image_0.png\n"), std::string::npos) << out;
        EXPECT_NE(out.find("diag applied_draws "), std::string::npos) << out;
        EXPECT_EQ(out.find("diag applied_draws 0\n"), std::string::npos) << out;
        EXPECT_TRUE(all_near(sprite_pixels(o / "frame.png"), 255, 0, 0)) << pack;
    }

    // An upload-hash pack: a green image named by the zlib CRC-32s of the
    // upload and of the palette, kind 1.
    char name[40];
    std::snprintf(name, sizeof name, "%08X-%08X.png", crc_of(tex), crc_of(clut));
    fs::create_directories(dir / "hd");
    ASSERT_EQ(sh("convert -size 64x16 xc:'#00FF00' 'PNG32:" + (dir / "hd" / name).string() + "'"), 0);
    out = run("--session " + (dir / "hd").string() + " --replay " + rec + " --out " + (dir / "o-hd").string(), &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("diag format 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("image kind 1 key "), std::string::npos) << out;
    EXPECT_TRUE(all_near(sprite_pixels(dir / "o-hd" / "frame.png"), 0, 255, 0));
}

// A session over a pack whose only image, the one the sprite's draw takes,
// is cut short: the draw matches, its decode fails, the probe names the
// image and the reason and fails, and the frame shows the game's texels.
TEST_F(TexturePackDir, SessionWithAnUndecodableImageFails) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.ok());
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);  // as above
    const std::vector<uint16_t> tex(16 * 16, 0x2121), clut = words_of(16, 2);
    ASSERT_TRUE(png_make::write((dir / "rec.bin").string(), sprite_recording(tex, clut)));
    char name[128];
    std::snprintf(name, sizeof name, "texupload-P4-%016llX-%016llX-16x16-0-0-64x16-P1-2.png",
                  (unsigned long long)duck_texture_hash_words_le(tex.data(), tex.size()),
                  (unsigned long long)duck_texture_hash_words_le(clut.data(), 2));
    std::vector<uint8_t> px(64 * 16 * 4, 200);
    std::vector<uint8_t> cut = png_make::rgba(64, 16, px);
    cut.resize(cut.size() - 30);
    fs::create_directories(dir / "cut" / "replacements");
    ASSERT_TRUE(png_make::write((dir / "cut" / "replacements" / name).string(), cut));
    int status = -1;
    const std::string out = run("--session " + (dir / "cut").string() + " --replay " + (dir / "rec.bin").string() +
                                    " --out " + (dir / "o").string(),
                                &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find(std::string("undecodable replacements/") + name + ": malformed PNG/JPEG texture image payload\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("diag matched_draws 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("images 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("texpack_probe: no replacement image of the pack can be decoded"), std::string::npos) << out;
    const uint32_t c1 = sw_pixel_to_rgb32(clut[1]);
    const std::vector<uint8_t> frame = sprite_pixels(dir / "o" / "frame.png");
    ASSERT_FALSE(frame.empty());
    EXPECT_NEAR(frame[0], (int)(c1 >> 16 & 255), 8);
}
