// texpack_probe end to end: a pack on disk and a GPU recording that uploads
// a 4-bit texture and its palette, then draws it twice.
#include <zlib.h>

#include <array>
#include <cstdio>
#include <string>

#include "pack_fixture.h"
#include "textures/duck_texture_pack.h"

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
    std::vector<uint8_t> rec = {'K', 'V', 'G', 'P', 'R', 'E', 'C', '1'};
    put(rec, 0, 0xE3000000u);
    put(rec, 0, 0xE4000000u | 511u << 10 | 1023u);
    upload(rec, 0, 480, 16, 1, clut);
    upload(rec, 64, 0, 16, 16, tex);
    put(rec, 0, 0xE1000001u);
    for (uint32_t w : {0x64808080u, 200u << 16 | 200u, 480u << 6 << 16, 16u << 16 | 64u}) put(rec, 0, w);
    put(rec, 2, 1);
    ASSERT_TRUE(png_make::write((dir / "rec.bin").string(), rec));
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
