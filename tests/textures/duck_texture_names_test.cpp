// The texture name grammar in both directions: names that parse and write
// back in their canonical form, and names that are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "textures/duck_texture_pack.h"

namespace {

constexpr const char* H = "00000000DEADBEEF";
constexpr const char* PH = "0123456789ABCDEF";

std::string s(const std::string& a) { return a; }

struct Accept {
    std::string name;       // as written on disk
    std::string canonical;  // what the key writes back (no extension)
    DuckTextureKey key;
};

}  // namespace

TEST(DuckTextureNames, RoundTrip) {
    const std::string p4 = s("texupload-P4-") + H + "-" + PH + "-64x32-4-2-8x16-P3-5";
    const std::string page8 = s("texpage-P8-") + H + "-" + PH + "-128x256-2-0-254x256-P0-255";
    const std::string c16 = s("texupload-C16-") + H + "-256x4-0-1-256x3";
    const std::string page16 = s("texpage-C16-") + H + "-256x256-0-0-256x256";
    const std::string st = s("texupload-STP8-") + H + "-" + PH + "-8x8-2-0-4x8-P0-16";
    const Accept table[] = {
        {p4 + ".png", p4, {0xDEADBEEF, 0x0123456789ABCDEF, 64, 32, 4, 2, 8, 16, 0, 0, 0, 3, 5}},
        {page8 + ".webp", page8, {0xDEADBEEF, 0x0123456789ABCDEF, 128, 256, 2, 0, 254, 256, 1, 1, 0, 0, 255}},
        {c16 + ".JPEG", c16, {0xDEADBEEF, 0, 256, 4, 0, 1, 256, 3, 0, 2, 0, 0, 0}},
        {page16 + ".jpg", page16, {0xDEADBEEF, 0, 256, 256, 0, 0, 256, 256, 1, 2, 0, 0, 0}},
        {st, st, {0xDEADBEEF, 0x0123456789ABCDEF, 8, 8, 2, 0, 4, 8, 0, 1, 1, 0, 16}},
        // Lower-case digits, leading zeros and a second extension.
        {"texupload-P4-00000000deadbeef-0123456789abcdef-064x0032-004-0002-008x016-P03-005.old.png", p4,
         {0xDEADBEEF, 0x0123456789ABCDEF, 64, 32, 4, 2, 8, 16, 0, 0, 0, 3, 5}},
    };
    for (const Accept& a : table) {
        SCOPED_TRACE(a.name);
        DuckTextureKey k;
        std::memset(&k, 0xCD, sizeof k);
        ASSERT_EQ(duck_texture_parse_name(a.name.c_str(), &k), 1);
        EXPECT_EQ(k.hash, a.key.hash);
        EXPECT_EQ(k.palette_hash, a.key.palette_hash);
        EXPECT_EQ(k.source_width, a.key.source_width);
        EXPECT_EQ(k.source_height, a.key.source_height);
        EXPECT_EQ(k.x, a.key.x);
        EXPECT_EQ(k.y, a.key.y);
        EXPECT_EQ(k.w, a.key.w);
        EXPECT_EQ(k.h, a.key.h);
        EXPECT_EQ(k.kind, a.key.kind);
        EXPECT_EQ(k.format, a.key.format);
        EXPECT_EQ(k.semi_transparent, a.key.semi_transparent);
        EXPECT_EQ(k.palette_min, a.key.palette_min);
        EXPECT_EQ(k.palette_max, a.key.palette_max);
        char buf[192];
        ASSERT_EQ(duck_texture_format_name(&k, buf, sizeof buf), 1);
        EXPECT_EQ(std::string(buf), a.canonical);
    }
}

TEST(DuckTextureNames, Refused) {
    const std::string ok = s("texupload-P4-") + H + "-" + PH + "-64x32-4-2-8x16-P3-5";
    ASSERT_EQ(duck_texture_parse_name((ok + ".png").c_str(), nullptr), 0);
    DuckTextureKey probe;
    ASSERT_EQ(duck_texture_parse_name(ok.c_str(), &probe), 1);  // no extension at all is a name
    // Padding a decimal field with zeros makes a valid name of any length.
    const auto padded = [&](size_t total) {
        const std::string head = s("texupload-P4-") + H + "-" + PH + "-64x32-", tail = "4-2-8x16-P3-5.png";
        return head + std::string(total - head.size() - tail.size(), '0') + tail;
    };
    ASSERT_EQ(padded(192).size(), 192u);
    EXPECT_EQ(duck_texture_parse_name(padded(192).c_str(), &probe), 1);

    const std::string refused[] = {
        padded(193),
        s("texupload-P4-") + "0000000DEADBEEF" + "-" + PH + "-64x32-4-2-8x16-P3-5.png",   // 15 digits
        s("texupload-P4-") + "000000000DEADBEEF" + "-" + PH + "-64x32-4-2-8x16-P3-5.png", // 17 digits
        s("texupload-P4-") + H + "-" + PH + "-64X32-4-2-8x16-P3-5.png",                   // upper-case X
        s("texupload-P4-") + H + "-" + PH + "-64x32-4-2-8x16-P3-16.png",                  // P4 above 15
        s("texupload-P4-") + H + "-" + PH + "-64x32-4-2-8x16-P6-5.png",                   // min above max
        s("texupload-C16-") + H + "-" + PH + "-64x32-4-2-8x16-P3-5.png",                  // C16 with ten fields
        s("texupload-P4-") + H + "-64x32-4-2-8x16.png",                                   // P4 with seven
        s("texupload-P4-") + H + "-" + PH + "-64x32-4-2-8x16-P3.png",                     // nine fields
        s("texupload-P4-") + H + "-" + PH + "-64x32-4-2-8x16-P3-5-1.png",                 // eleven
        s("texupload-ST-") + H + "-256x4-0-1-256x3.png",                                  // ST alone
        s("texupload-stC16-") + H + "-256x4-0-1-256x3.png",                               // st in lower case
        s("texpage-C16-") + H + "-256x255-0-0-256x255.png",                               // page not 256 rows
        s("texupload-P4-") + H + "-" + PH + "-64x32-5-2-8x16-P3-5.png",                   // x not a multiple of 4
        s("texupload-P4-") + H + "-" + PH + "-2x32-4-2-8x16-P3-5.png",                    // wider than its source
        s("texupload-P4-") + H + "-" + PH + "-0x32-0-0-4x16-P3-5.png",                    // zero size
        s("texupload-P4-") + H + "-" + PH + "-64x32--4-8x16-P3-5.png",                    // empty field
        s("texupload-P4-") + H + "-" + PH + "-64x32-+4-2-8x16-P3-5.png",                  // sign
        s("texupload-C16-") + H + "-256x4-0-1-256x3.txt",                                 // not an image
        s("sub/texupload-C16-") + H + "-256x4-0-1-256x3.png",
        s("..\\texupload-C16-") + H + "-256x4-0-1-256x3.png",
        s("vram-write-") + H + "-256x4-0-1-256x3.png",
        s("texupload-C16-") + H + "-256x4-0-1-65536x3.png",                               // above u16
        "",
    };
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        DuckTextureKey k;
        std::memset(&k, 0xCD, sizeof k);
        const DuckTextureKey before = k;
        EXPECT_EQ(duck_texture_parse_name(name.c_str(), &k), 0);
        EXPECT_EQ(std::memcmp(&k, &before, sizeof k), 0);  // untouched
    }

    // Writing: an invalid key writes nothing; a short buffer gets a cut name.
    DuckTextureKey bad{};
    char buf[192] = "unchanged";
    EXPECT_EQ(duck_texture_format_name(&bad, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "unchanged");
    EXPECT_EQ(duck_texture_format_name(&probe, buf, 10), 0);
    EXPECT_STREQ(buf, "texupload");
    EXPECT_EQ(duck_texture_format_name(&probe, buf, 0), 0);
    EXPECT_EQ(duck_texture_format_name(nullptr, buf, sizeof buf), 0);
}
