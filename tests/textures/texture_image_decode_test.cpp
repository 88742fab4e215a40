// Decoding of replacement images: real PNG files written with zlib, JPEG
// made by ImageMagick, WebP made by libwebp's own tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "png_make.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_temp_cwd.h"
#include "textures/texture_image_decode.h"

namespace {

// 64 MiB, which is exactly 8192 x 2048 pixels at 4 bytes each. Cases that are not about the
// caller's budget pass this value, so a refusal there comes from some other check.
const uint64_t kBudget = 67108864;

// Returns tightly packed RGBA rows, top row first. The casts wrap modulo 256, but at the 6 x 4
// size used below nothing wraps: the last column has red 200 and alpha 155. Alpha differs per
// column, so a decoder that dropped it would fail the exact comparison.
std::vector<uint8_t> gradient_rgba(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            px.insert(px.end(), {(uint8_t)(x * 40), (uint8_t)(y * 60), (uint8_t)(x * 7 + y), (uint8_t)(255 - x * 20)});
    return px;
}

// True only when the shell exits with 0, so a tool that is not installed also stops the calling
// test. The redirection binds to the last command of the string; in a chain joined by && the
// earlier ones still print.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

struct PngCase {
    const char* name;
    uint8_t depth, colour;
    std::vector<uint8_t> rows;
    // Bytes in one row of samples, which follows from depth and channels: two 8-bit RGB pixels
    // take 6, two 16-bit RGBA pixels take 16, two palette indices take 2.
    size_t row_bytes;
    // RGB triples indexed by the samples; empty for the types that carry their colour directly.
    std::vector<uint8_t> plte;
    std::vector<uint8_t> want;  // 2 x 2 RGBA
};

}  // namespace

TEST(TextureImageDecode, PngColourTypesDecodeToRgba) {
    // Sources without alpha must come out with alpha 255. The palette rows 0, 1, 2, 0 become red,
    // green, blue, red. 16-bit samples are big-endian and shrink to their high byte, so 0xABCD
    // gives 0xAB.
    const std::vector<PngCase> cases = {
        {"rgb8", 8, 2, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, 6, {},
         {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255}},
        {"rgba8", 8, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 8, {},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"palette", 8, 3, {0, 1, 2, 0}, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255},
         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255}},
        {"rgba16",
         16,
         6,
         {0x12, 0x00, 0x34, 0x00, 0x56, 0x00, 0xFF, 0xFF, 0xAB, 0xCD, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         16,
         {},
         {0x12, 0x34, 0x56, 0xFF, 0xAB, 0x00, 0x10, 0x80, 0, 0, 0, 0, 255, 255, 255, 255}},
    };
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = png_make::encode(2, 2, c.depth, c.colour, c.rows, c.row_bytes, c.plte);
        DecodedTextureImage img{};
        std::string err;
        ASSERT_TRUE(texture_image_decode(file.data(), file.size(), kBudget, img, err)) << err;
        EXPECT_EQ(err, "");
        EXPECT_EQ(img.width, 2);
        EXPECT_EQ(img.height, 2u);
        EXPECT_EQ(img.pixels, c.want);
        TextureImageProbe p{};
        ASSERT_TRUE(texture_image_probe(file.data(), file.size(), kBudget, p, err));
        // The probe reports 0 for PNG; the next test expects 1 for JPEG and 2 for WebP.
        EXPECT_EQ(p.format, 0u);
    }
}

TEST(TextureImageDecode, JpegAndWebpFromTheirTools) {
    ScopedTempCwd tmp;
    const auto src = gradient_rgba(6, 4);
    ASSERT_TRUE(png_make::write("src.png", png_make::rgba(6, 4, src)));
    // A flat second frame that differs from the gradient, so the animation has two distinct
    // pictures.
    ASSERT_TRUE(png_make::write("src2.png", png_make::rgba(6, 4, std::vector<uint8_t>(6 * 4 * 4, 0x80))));
    ASSERT_TRUE(run("convert -size 24x16 gradient:red-blue -quality 95 photo.jpg"));
    ASSERT_TRUE(run("cp photo.jpg photo_named.png"));
    // Lossless coding is what allows the decoded pixels to be compared with the source byte for
    // byte.
    ASSERT_TRUE(run("cwebp -quiet -lossless -exact src.png -o lossless.webp"));
    // The grep proves that the file really is animated; with a still image the refusal expected
    // below would not be tested.
    ASSERT_TRUE(run("img2webp -lossless -d 100 src.png src2.png -o anim.webp && webpinfo anim.webp | grep -q \"Animation: 1\""));

    DecodedTextureImage img{};
    TextureImageProbe p{};
    std::string err;
    // A JPEG decodes whatever its name says.
    for (const char* name : {"photo.jpg", "photo_named.png"}) {
        SCOPED_TRACE(name);
        const auto jpg = read_file(name);
        ASSERT_FALSE(jpg.empty());
        ASSERT_TRUE(texture_image_probe(jpg.data(), jpg.size(), kBudget, p, err)) << err;
        EXPECT_EQ(p.format, 1u);
        ASSERT_TRUE(texture_image_decode(jpg.data(), jpg.size(), kBudget, img, err)) << err;
        EXPECT_EQ(img.width, 24);
        EXPECT_EQ(img.height, 16u);
        ASSERT_EQ(img.pixels.size(), 24u * 16 * 4);
        // JPEG is lossy, so the colours are checked against thresholds rather than exact values.
        EXPECT_GT(img.pixels[0], 200);  // top row red
        EXPECT_LT(img.pixels[0 + 2], 60);
        // Row 15, column 0, blue channel: byte 15 * 24 * 4 + 2 = 1442.
        EXPECT_GT(img.pixels[(15 * 24) * 4 + 2], 200);  // bottom row blue
        EXPECT_EQ(img.pixels[3], 255);
    }

    const auto webp = read_file("lossless.webp");
    ASSERT_TRUE(texture_image_probe(webp.data(), webp.size(), kBudget, p, err)) << err;
    EXPECT_EQ(p.format, 2u);
    ASSERT_TRUE(texture_image_decode(webp.data(), webp.size(), kBudget, img, err)) << err;
    EXPECT_EQ(img.width, 6);
    EXPECT_EQ(img.height, 4u);
    EXPECT_EQ(img.pixels, src);

    const auto anim = read_file("anim.webp");
    ASSERT_FALSE(anim.empty());
    // Leaves a plausible 2 x 2 result in place, so the checks below show that a failed decode
    // clears it.
    img.pixels.assign(16, 7);
    img.width = 2;
    EXPECT_FALSE(texture_image_decode(anim.data(), anim.size(), kBudget, img, err));
    EXPECT_EQ(err, "animated WebP texture images are unsupported");
    EXPECT_TRUE(img.pixels.empty());
    EXPECT_EQ(img.width, 0);
    EXPECT_FALSE(texture_image_probe(anim.data(), anim.size(), kBudget, p, err));
    EXPECT_EQ(err, "animated WebP texture images are unsupported");
}

TEST(TextureImageDecode, HeaderLimitsAndMessages) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        uint64_t budget;
        const char* probe_err;  // "" = the header is accepted
        const char* decode_err;
    };
    // One byte short of the 8-byte PNG signature, so the type is not recognised at all, whereas
    // the equally short JPEG below is recognised by its start and fails on its header.
    const std::vector<uint8_t> sig7 = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A};
    const std::vector<uint8_t> jpeg7 = {0xFF, 0xD8, 0, 0, 0, 0, 0};
    std::vector<uint8_t> riff_junk = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '};
    // One byte over the encoded limit. The buffer after it sits exactly on the limit and gets as
    // far as the type check, which shows that the limit is inclusive and tested before the type.
    std::vector<uint8_t> huge(67108865, 0);
    std::vector<uint8_t> max_enc(67108864, 0);
    const auto ok = png_make::rgba(2, 2, gradient_rgba(2, 2));
    const char* payload = "malformed PNG/JPEG texture image payload";
    // Each size case isolates one limit. 8193 x 1 needs only 32,772 bytes, so just the side length
    // can refuse it. 4097 x 4096 needs 67,125,248 bytes and is refused even under a 2^40 budget,
    // so the caller can lower the 64 MiB cap but not raise it. A 2 x 2 image needs 16 bytes, hence
    // budgets 15 and 16. The truncated file keeps 33 bytes, the signature (8) and the IHDR chunk
    // (25): enough for the probe, not for the decoder.
    const std::vector<Case> cases = {
        {"empty", {}, kBudget, "texture image is empty", "texture image is empty"},
        {"png signature, 7 bytes", sig7, kBudget, "texture image must be PNG, JPEG, or WebP",
         "texture image must be PNG, JPEG, or WebP"},
        {"jpeg start, 7 bytes", jpeg7, kBudget, "malformed JPEG texture image header",
         "malformed JPEG texture image header"},
        {"riff junk", riff_junk, kBudget, "malformed WebP texture image header", "malformed WebP texture image header"},
        {"gif", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}, kBudget, "texture image must be PNG, JPEG, or WebP",
         "texture image must be PNG, JPEG, or WebP"},
        {"67,108,865 bytes", huge, kBudget, "texture image exceeds 64 MiB encoded limit",
         "texture image exceeds 64 MiB encoded limit"},
        {"67,108,864 zero bytes", max_enc, kBudget, "texture image must be PNG, JPEG, or WebP",
         "texture image must be PNG, JPEG, or WebP"},
        {"8192 x 2048 header", png_make::ihdr_file(8192, 2048, 8, 6), kBudget, "", payload},
        {"8192 x 2049 header", png_make::ihdr_file(8192, 2049, 8, 6), kBudget,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)",
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"8193 x 1 header", png_make::ihdr_file(8193, 1, 8, 6), kBudget,
         "texture image dimensions exceed 8192 pixels per side", "texture image dimensions exceed 8192 pixels per side"},
        {"4097 x 4096 with a huge budget", png_make::ihdr_file(4097, 4096, 8, 6), uint64_t(1) << 40,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)",
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"budget 0", ok, 0, "texture image exceeds decoded RGBA budget (maximum 64 MiB)",
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"budget 15 < 16", ok, 15, "texture image exceeds decoded RGBA budget (maximum 64 MiB)",
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"budget 16", ok, 16, "", ""},
        {"truncated png", std::vector<uint8_t>(ok.begin(), ok.begin() + 33), kBudget, "", payload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureImageProbe p{1, 1, 1};
        // Starts non-empty so that an accepted header must clear the old message, not merely leave
        // it alone.
        std::string err = "stale";
        // Empty input is passed as a null pointer with size 0, which must yield the "empty"
        // message.
        const bool probed = texture_image_probe(c.data.empty() ? nullptr : c.data.data(), c.data.size(), c.budget, p, err);
        EXPECT_EQ(err, c.probe_err);
        EXPECT_EQ(probed, *c.probe_err == 0);
        if (!probed) EXPECT_EQ(p.width, 0);
        // A filled 3 x 3 image (36 bytes) that every refused decode has to reset to no pixels and
        // zero size.
        DecodedTextureImage img{3, 3, std::vector<uint8_t>(36, 1)};
        const bool decoded = texture_image_decode(c.data.empty() ? nullptr : c.data.data(), c.data.size(), c.budget, img, err);
        EXPECT_EQ(err, c.decode_err);
        EXPECT_EQ(decoded, *c.decode_err == 0);
        if (!decoded) {
            EXPECT_TRUE(img.pixels.empty());
            EXPECT_EQ(img.width, 0);
            EXPECT_EQ(img.height, 0u);
        }
    }
    // The 8192 x 2048 header is exactly 64 MiB and passes the probe with its size.
    const auto edge = png_make::ihdr_file(8192, 2048, 8, 6);
    TextureImageProbe p{};
    std::string err;
    ASSERT_TRUE(texture_image_probe(edge.data(), edge.size(), kBudget, p, err));
    EXPECT_EQ(p.width, 8192);
    EXPECT_EQ(p.height, 2048u);
}
