// Upload tracking: fragments at the VRAM edges, cuts by later writes, the
// CRCs against zlib, and the "HDT1" tracking state.
#include <zlib.h>

#include <cstring>
#include <numeric>

#include "pack_fixture.h"

namespace {

// A rectangle of VRAM words that still holds part of an upload: x and y are its place in VRAM, sx
// and sy the place of its first word inside the upload. {0, 500, 40, 12, 24, 0} holds upload
// columns 24 to 63 at VRAM column 0.
struct Frag {
    uint16_t x, y, w, h, sx, sy;
    bool operator==(const Frag&) const = default;
};
struct SavedUpload {
    uint64_t serial;
    uint32_t crc;
    uint16_t w, h;
    std::vector<Frag> frags;
};

// Returns the tracking state as a vector, which lets tests compare whole packs byte for byte. The
// library allocates the buffer and the caller must free it, so the bytes are copied out first.
std::vector<uint8_t> save(const HdTexturePack* p) {
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(p, &data, &size), 1);
    std::vector<uint8_t> out((uint8_t*)data, (uint8_t*)data + size);
    std::free(data);
    return out;
}

// Values are put together from single bytes, low byte first, so neither the host's byte order nor
// the alignment of p matters.
uint16_t r16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t r32(const uint8_t* p) { return r16(p) | (uint32_t)r16(p + 2) << 16; }
uint64_t r64(const uint8_t* p) { return r32(p) | (uint64_t)r32(p + 4) << 32; }

// Decodes the uploads of a saved state. It does not compare offsets with the size, so pass it only
// what save returned for a successful call.
std::vector<SavedUpload> uploads_of(const std::vector<uint8_t>& s) {
    std::vector<SavedUpload> out;
    // The header takes 24 bytes: magic 4, version 4, next serial 8, upload count 4 (at offset 16)
    // and a reserved word 4.
    size_t pos = 24;
    for (uint32_t i = 0; i < r32(&s[16]); ++i) {
        SavedUpload u{r64(&s[pos]), r32(&s[pos + 8]), r16(&s[pos + 12]), r16(&s[pos + 14]), {}};
        const uint32_t n = r32(&s[pos + 16]);
        // An upload record is 20 bytes (serial 8, CRC 4, width 2, height 2, fragment count 4),
        // followed by 12 bytes for each fragment.
        pos += 20;
        for (uint32_t k = 0; k < n; ++k, pos += 12) {
            const uint8_t* q = &s[pos];
            u.frags.push_back({r16(q), r16(q + 2), r16(q + 4), r16(q + 6), r16(q + 8), r16(q + 10)});
        }
        out.push_back(u);
    }
    return out;
}

// Builder of tracking states for the refusal table.
struct State {
    std::vector<uint8_t> b;
    // Writes the header only. count is taken as given and not checked against the records added
    // later, so a test can make the two disagree.
    explicit State(uint64_t next, uint32_t count, const char* magic = "HDT1", uint32_t version = 1,
                   uint32_t reserved = 0) {
        b.insert(b.end(), magic, magic + 4);
        u32(version);
        u64(next);
        u32(count);
        u32(reserved);
    }
    void u16(uint32_t v) { b.push_back((uint8_t)v), b.push_back((uint8_t)(v >> 8)); }
    void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
    void u64(uint64_t v) { u32((uint32_t)v), u32((uint32_t)(v >> 32)); }
    // Appends one upload record and returns the builder for chaining. A count of -1 writes the
    // true number of fragments, any other value is written as it is. The CRC is a fixed number,
    // since a state carries no words to check it against.
    State& upload(uint64_t serial, uint32_t w, uint32_t h, std::vector<Frag> frags, int count = -1) {
        u64(serial);
        u32(0x1234);
        u16(w);
        u16(h);
        u32(count < 0 ? (uint32_t)frags.size() : (uint32_t)count);
        for (const Frag& f : frags)
            for (uint16_t v : {f.x, f.y, f.w, f.h, f.sx, f.sy}) u16(v);
        return *this;
    }
};

// Gives repeatable words. The seed is xored into each one, so two patterns of the same length with
// different seeds differ in every word.
std::vector<uint16_t> pattern(size_t n, uint16_t seed) {
    std::vector<uint16_t> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = (uint16_t)(i * 2654435761u >> 7) ^ seed;
    return w;
}

}  // namespace

using HdTextureTracking = PackDir;

TEST_F(HdTextureTracking, UploadAtTheCornerWrapsIntoFourFragmentsWithZlibCrc) {
    png(dir / "1-2.png");
    HdTexturePack* p = open(dir);
    const auto words = pattern(64 * 32, 7);
    // A start value of 1 shows that the call really writes the CRC.
    uint32_t crc = 1;
    ASSERT_EQ(hd_texture_pack_track_upload(p, 1000, 500, 64, 32, words.data(), words.size(), &crc), 1);
    // zlib reads the words as they lie in memory, so this comparison expects a little-endian host.
    EXPECT_EQ(crc, (uint32_t)crc32(0, (const Bytef*)words.data(), (uInt)(words.size() * 2)));
    EXPECT_EQ(crc, hd_texture_crc32_words_le(words.data(), words.size()));
    const auto ups = uploads_of(save(p));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].serial, 1u);
    EXPECT_EQ(ups[0].crc, crc);
    // 1024 - 1000 leaves 24 columns before the right edge and 40 wrap to column 0; 512 - 500
    // leaves 12 rows and 20 wrap to row 0. The vectors are compared in order, so the sequence of
    // the pieces matters too.
    const std::vector<Frag> want = {
        {1000, 500, 24, 12, 0, 0}, {0, 500, 40, 12, 24, 0}, {1000, 0, 24, 20, 0, 12}, {0, 0, 40, 20, 24, 12}};
    EXPECT_EQ(ups[0].frags, want);
    // Its bounds span the whole VRAM: a write in the middle still reaches
    // the index but cuts nothing, one at (20, 5) cuts the last fragment.
    hd_texture_pack_invalidate(p, 500, 250, 4, 4);
    EXPECT_EQ(uploads_of(save(p))[0].frags, want);
    hd_texture_pack_invalidate(p, 20, 5, 1, 1);
    // The hole lies inside the 40 x 20 piece and splits it into four, which with the three
    // untouched pieces makes 7.
    EXPECT_EQ(uploads_of(save(p))[0].frags.size(), 7u);
    EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 4), 0u);
    EXPECT_EQ(hd_texture_crc32_words_le(words.data(), 0), 0u);
}

TEST_F(HdTextureTracking, ClutCrcWrapsWithinItsRow) {
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = (uint16_t)(i * 31 + 5);
    std::vector<uint16_t> pal;
    // Sixteen entries from column 1020 take 1020..1023 and then 0..11 of the same row; the palette
    // does not run on into row 301.
    for (int i = 0; i < 16; ++i) pal.push_back(vram[300 * 1024 + ((1020 + i) & 1023)]);
    const uint32_t want = (uint32_t)crc32(0, (const Bytef*)pal.data(), 32);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 300, 0), want);
    // Rows wrap as well: 812 is 300 modulo 512.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 300 + 512, 0), want);
    pal.clear();
    // Depth 1 uses 256 entries, 512 bytes. From column 900 that is 124 words up to the edge and
    // 132 from column 0.
    for (int i = 0; i < 256; ++i) pal.push_back(vram[7 * 1024 + ((900 + i) & 1023)]);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 900, 7, 1), (uint32_t)crc32(0, (const Bytef*)pal.data(), 512));
    // Depth 2 has no palette, so its hash is 0, the same value that refused arguments give.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 0, 0, 2), 0u);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 0, 0, 3), 0u);
    EXPECT_EQ(hd_texture_hash_clut(nullptr, vram.size(), 0, 0, 0), 0u);
    // A VRAM buffer one word short is refused even though row 0 would fit in it.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size() - 1, 0, 0, 0), 0u);
}

TEST_F(HdTextureTracking, CutsAndBadArgumentsChangeOnlyWhatTheyShould) {
    png(dir / "1-2.png");
    HdTexturePack* p = open(dir);
    const auto words = pattern(16 * 16, 1);
    uint32_t crc = 0;
    ASSERT_EQ(hd_texture_pack_track_upload(p, 100, 100, 16, 16, words.data(), words.size(), &crc), 1);
    const auto before = save(p);
    // Nothing happens for empty or oversized rectangles, nor for bad uploads.
    for (auto [w, h] : {std::pair{0u, 4u}, {1025u, 4u}, {4u, 0u}, {4u, 513u}}) {
        hd_texture_pack_invalidate(p, 100, 100, w, h);
        EXPECT_EQ(save(p), before);
    }
    struct Bad {
        uint32_t w, h;
        size_t count;
        const uint16_t* words;
    };
    // The first three entries pass more words than their size needs, so it is the size that gets
    // them refused. The fourth is one word short of 16 x 16.
    for (const Bad& b : {Bad{0, 4, 256, words.data()}, Bad{1025, 1, 2048, words.data()}, Bad{4, 513, 4096, words.data()},
                         Bad{16, 16, 255, words.data()}, Bad{16, 16, 256, nullptr}}) {
        // A value left from the call before would hide a missing write, so crc is set to 9 and a
        // refused upload must turn it into 0.
        crc = 9;
        EXPECT_EQ(hd_texture_pack_track_upload(p, 100, 100, b.w, b.h, b.words, b.count, &crc), 0);
        EXPECT_EQ(crc, 0u);
        // The state includes the next serial, so this also shows that a refused upload uses none
        // up.
        EXPECT_EQ(save(p), before);
    }
    // A 1 x 1 hole leaves four pieces around it.
    hd_texture_pack_invalidate(p, 107, 108, 1, 1);
    // The pieces come in the order above, below, left, right. Those above and below keep the full
    // width of 16, the side pieces are one row high, and the right one starts at 108 - 100 = 8 in
    // the upload.
    const std::vector<Frag> four = {
        {100, 100, 16, 8, 0, 0}, {100, 109, 16, 7, 0, 9}, {100, 108, 7, 1, 0, 8}, {108, 108, 8, 1, 8, 8}};
    EXPECT_EQ(uploads_of(save(p))[0].frags, four);
    // The same rectangle uploaded again replaces the older upload.
    ASSERT_EQ(hd_texture_pack_track_upload(p, 100, 100, 16, 16, words.data(), words.size(), &crc), 1);
    auto ups = uploads_of(save(p));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].serial, 2u);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(p), 1u);
    // Reset forgets the uploads but keeps the serials going.
    hd_texture_pack_reset_tracking(p);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(p), 0u);
    const auto empty = save(p);
    ASSERT_EQ(empty.size(), 24u);
    // Offset 8 holds the next serial. Uploads 1 and 2 were made, so 3 follows even though no
    // upload is left.
    EXPECT_EQ(r64(&empty[8]), 3u);
    // A null pack saves the empty state with serial 1.
    const auto null_state = save(nullptr);
    ASSERT_EQ(null_state.size(), 24u);
    EXPECT_EQ(std::memcmp(null_state.data(), "HDT1\x01\0\0\0\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24), 0);
}

TEST_F(HdTextureTracking, NegativePositionsWrapAroundVram) {
    png(dir / "1-2.png");
    HdTexturePack* p = open(dir);
    const auto a = pattern(16, 1), b = pattern(16, 2);
    // The CRC output is optional and may be null.
    ASSERT_EQ(hd_texture_pack_track_upload(p, 1016, 511, 16, 1, a.data(), a.size(), nullptr), 1);
    // (-8, -1) is the same place: the newer upload replaces the older one.
    ASSERT_EQ(hd_texture_pack_track_upload(p, -8, -1, 16, 1, b.data(), b.size(), nullptr), 1);
    auto ups = uploads_of(save(p));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].serial, 2u);
    const std::vector<Frag> want = {{1016, 511, 8, 1, 0, 0}, {0, 511, 8, 1, 8, 0}};
    EXPECT_EQ(ups[0].frags, want);
    // The position wraps to (1020, 511), so the cut covers columns 1020..1023 and 0..3. That
    // leaves 1016..1019 and 4..7, and the second piece now starts at upload column 8 + 4 = 12.
    hd_texture_pack_invalidate(p, (uint32_t)-4, (uint32_t)-1, 8, 1);
    ups = uploads_of(save(p));
    ASSERT_EQ(ups.size(), 1u);
    const std::vector<Frag> cut = {{1016, 511, 4, 1, 0, 0}, {4, 511, 4, 1, 12, 0}};
    EXPECT_EQ(ups[0].frags, cut);
}

TEST_F(HdTextureTracking, StateRoundTripsByteForByte) {
    png(dir / "1-2.png");
    HdTexturePack* p = open(dir);
    // Sizes and positions vary so that uploads overlap and cross the VRAM edges, and every fifth
    // step cuts a hole. The saved state then holds whole, cut and wrapped uploads.
    for (int i = 0; i < 40; ++i) {
        const uint32_t w = 8 + i % 24, h = 4 + i % 13;
        const auto words = pattern(w * h, (uint16_t)i);
        ASSERT_EQ(hd_texture_pack_track_upload(p, i * 37 % 1024, i * 53 % 512, w, h, words.data(), words.size(), nullptr), 1);
        if (i % 5 == 0) hd_texture_pack_invalidate(p, i * 41 % 1024, i * 13 % 512, 9, 7);
    }
    const auto a = save(p);
    HdTexturePack* q = open(dir);
    ASSERT_EQ(hd_texture_pack_tracking_state_check(a.data(), a.size()), 1);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(q, a.data(), a.size()), 1);
    EXPECT_EQ(save(q), a);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(q), hd_texture_pack_tracking_upload_count(p));
    // Loading a good state into a null pack counts as success, the counterpart of saving from one.
    EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, a.data(), a.size()), 1);
    // Both packs go on identically after the load.
    const auto words = pattern(32 * 32, 99);
    for (HdTexturePack* x : {p, q}) {
        hd_texture_pack_invalidate(x, 0, 0, 1024, 3);
        ASSERT_EQ(hd_texture_pack_track_upload(x, 512, 256, 32, 32, words.data(), words.size(), nullptr), 1);
    }
    // Equal bytes after the same further steps show that the load restored the next serial and the
    // order of the uploads as well.
    EXPECT_EQ(save(p), save(q));
}

TEST_F(HdTextureTracking, RefusedStatesLeaveThePackAlone) {
    png(dir / "1-2.png");
    HdTexturePack* p = open(dir);
    const auto words = pattern(16 * 8, 3);
    ASSERT_EQ(hd_texture_pack_track_upload(p, 10, 10, 16, 8, words.data(), words.size(), nullptr), 1);
    const auto before = save(p);
    // f1 and f2 touch without sharing a word. f_overlap shares exactly one VRAM word, (3, 3), with
    // f1, while their places inside the upload stay apart.
    const Frag f1{0, 0, 4, 4, 0, 0}, f2{4, 0, 4, 4, 4, 0}, f_overlap{3, 3, 4, 4, 4, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int ok;
    };
    // Builds a state with a single upload, so that a case can change one value and leave the rest
    // valid.
    auto one = [&](uint64_t next, uint64_t serial, uint32_t w, uint32_t h, std::vector<Frag> fr, int count = -1) {
        return State(next, 1).upload(serial, w, h, fr, count).b;
    };
    // Only the sign of extra counts: one byte is added when it is positive, otherwise the last
    // byte is dropped.
    auto grow = [](std::vector<uint8_t> v, int extra) {
        if (extra > 0) v.push_back(0);
        else v.pop_back();
        return v;
    };
    // Serials must be unique, above 0 and below next. Fragments of one upload may not share a VRAM
    // word, yet fragments of different uploads may, which is why the overlap across uploads
    // expects 1.
    const std::vector<Case> cases = {
        {"good", one(6, 5, 8, 4, {f1, f2}), 1},
        {"serial equals next", one(5, 5, 8, 4, {f1, f2}), 0},
        {"serial 0", one(6, 0, 8, 4, {f1}), 0},
        {"next 0", one(0, 5, 8, 4, {f1}), 0},
        {"bad magic", State(6, 0, "HDT2").b, 0},
        {"version 2", State(6, 0, "HDT1", 2).b, 0},
        {"reserved", State(6, 0, "HDT1", 1, 1).b, 0},
        {"8193 uploads", State(6, 8193).b, 0},
        {"width 0", one(6, 5, 0, 4, {f1}), 0},
        {"width 1025", one(6, 5, 1025, 4, {f1}), 0},
        {"height 513", one(6, 5, 8, 513, {f1}), 0},
        {"no fragments", one(6, 5, 8, 4, {}), 0},
        {"fragment past the upload", one(6, 5, 4, 4, {f2}), 0},
        {"fragment past VRAM", one(6, 5, 8, 4, {{1020, 0, 8, 4, 0, 0}}), 0},
        {"fragment w 0", one(6, 5, 8, 4, {{0, 0, 0, 4, 0, 0}}), 0},
        {"overlap by one word", one(6, 5, 8, 8, {f1, f_overlap}), 0},
        {"count says more", one(6, 5, 8, 4, {f1}, 2), 0},
        {"one byte longer", grow(one(6, 5, 8, 4, {f1}), 1), 0},
        {"one byte shorter", grow(one(6, 5, 8, 4, {f1}), -1), 0},
        {"duplicate serial", State(9, 2).upload(5, 8, 4, {f1}).upload(5, 8, 4, {f2}).b, 0},
        {"overlap across uploads", State(9, 2).upload(5, 8, 8, {f1}).upload(6, 8, 8, {f_overlap}).b, 1},
        {"empty", {}, 0},
        {"header only", State(1, 0).b, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hd_texture_pack_tracking_state_check(c.bytes.data(), c.bytes.size()), c.ok);
        // Accepted states are not loaded into p: that would replace its upload, and the later
        // comparisons with before would fail.
        if (c.ok) continue;
        EXPECT_EQ(hd_texture_pack_tracking_state_load(p, c.bytes.data(), c.bytes.size()), 0);
        EXPECT_EQ(save(p), before);
    }
    // A null pointer is refused even when the size given is that of a valid header.
    EXPECT_EQ(hd_texture_pack_tracking_state_check(nullptr, 24), 0);
}

TEST_F(HdTextureTracking, StateWithTheMostFragmentsLoadsInOnePass) {
    // One 1024 x 512 upload kept as 262,144 pieces of 2 x 1 words: overlap
    // checks must not compare every pair (that would be 3.4e10 tests).
    State s(2, 1);
    // This record is written field by field: serial 1 (below the next serial 2), CRC, size and
    // fragment count. 512 pieces in each of 512 rows make 262,144.
    s.u64(1);
    s.u32(0xABCD);
    s.u16(1024);
    s.u16(512);
    s.u32(262144);
    for (uint16_t y = 0; y < 512; ++y)
        for (uint16_t x = 0; x < 1024; x += 2)
            for (uint16_t v : {x, y, (uint16_t)2, (uint16_t)1, x, y}) s.u16(v);
    png(dir / "1-2.png");
    HdTexturePack* p = open(dir);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(p, s.b.data(), s.b.size()), 1);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(p), 1u);
    // The save must reproduce the input exactly, so the load may neither merge nor reorder the
    // pieces.
    EXPECT_EQ(save(p), s.b);
    // One fragment more is refused.
    State t(3, 2);
    // Takes the big record over without its 24-byte header, since t has its own with two uploads
    // and next serial 3.
    t.b.insert(t.b.end(), s.b.begin() + 24, s.b.end());
    // This upload is valid by itself, and an overlap between uploads is allowed, so the total of
    // 262,145 fragments is what gets the state refused.
    t.upload(2, 1, 1, {{0, 0, 1, 1, 0, 0}});
    EXPECT_EQ(hd_texture_pack_tracking_state_check(t.b.data(), t.b.size()), 0);
}
