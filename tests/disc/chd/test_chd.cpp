// CHD images: the reader against the cue/bin of the same disc for every
// codec, cooked tracks, identity, and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "disc/chd/chd_file.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "tests/disc/chd/chd_writer.h"

namespace {

namespace fs = std::filesystem;

// CHD_FIXTURE_DIR has to be defined by the build as a string literal. Nothing checks here that the
// file exists.
fs::path fixture(const std::string& name) {
    return fs::path(CHD_FIXTURE_DIR) / name;
}

// A file that cannot be opened gives an empty vector and no error, so tests that index into the
// result need a readable fixture.
std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncation matters because several tests reuse one file name: a shorter image must not keep the
// tail of the longer one before it.
void write_all(const fs::path& p, const std::vector<uint8_t>& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Reads header fields such as the map offset at byte 40. The first byte ends up highest: six zero
// bytes, then 01 2C, give 300.
uint64_t be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// Owns a temporary directory that is deleted with everything in it when the object goes out of
// scope, so paths from file() are usable only while it lives. The random name keeps tests that run
// at the same time apart.
class Scratch {
public:
    Scratch() {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("kv_chd_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    ~Scratch() {
        // The error_code overload reports a failed removal instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A second call with the same name replaces the contents. Passing {} creates an empty file,
    // which some tests use just to obtain a path.
    fs::path file(const std::string& name, const std::vector<uint8_t>& data) const {
        const fs::path p = dir_ / name;
        write_all(p, data);
        return p;
    }

private:
    fs::path dir_;
};

// Reads every sector both ways; a damaged image may fail reads but must
// never crash. Returns the number of successful raw reads.
uint32_t read_everything(PS1::ISOReader& r) {
    uint8_t raw[2352], user[2048];
    uint32_t ok = 0;
    const uint32_t n = r.GetSectorCount();
    // The bound is inclusive on purpose: the last pass asks for the sector just past the end,
    // which has to be handled too.
    for (uint32_t lba = 0; lba <= n; ++lba) {
        ok += r.ReadRawSector(lba, raw) ? 1 : 0;
        r.ReadSector(lba, user);
    }
    return ok;
}

// The parameter is a fixture name without its extension.
class ChdCodec : public ::testing::TestWithParam<const char*> {};

// Compares layout, raw sectors and user data with the cue sheet as reference, then checks the same
// file through the C interface. A missing CHD skips the test, while a missing cue sheet fails it.
TEST_P(ChdCodec, SameDiscAsCueBin) {
    const fs::path chd_path = fixture(std::string(GetParam()) + ".chd");
    if (!fs::exists(chd_path)) GTEST_SKIP() << chd_path << " was not built (chdman absent)";
    PS1::ISOReader chd, cue;
    ASSERT_TRUE(chd.Open(chd_path.string()));
    ASSERT_TRUE(cue.Open(fixture("disc.cue").string()));

    // The loops below run to the cue's count, so equal counts are settled first; otherwise a short
    // CHD would show up as a read failure.
    ASSERT_EQ(chd.GetSectorCount(), cue.GetSectorCount());
    ASSERT_EQ(chd.TrackCount(), 3);
    ASSERT_EQ(chd.TrackCount(), cue.TrackCount());
    for (int t = 1; t <= cue.TrackCount(); ++t) {
        EXPECT_EQ(chd.TrackStartLBA(t), cue.TrackStartLBA(t)) << t;
        EXPECT_EQ(chd.TrackPregapLBA(t), cue.TrackPregapLBA(t)) << t;
        EXPECT_EQ(chd.TrackIsAudio(t), cue.TrackIsAudio(t)) << t;
    }
    EXPECT_EQ(chd.GetVolumeID(), "CHDTEST");

    uint8_t a[2352], b[2352];
    for (uint32_t lba = 0; lba < cue.GetSectorCount(); ++lba) {
        ASSERT_TRUE(chd.ReadRawSector(lba, a)) << lba;
        ASSERT_TRUE(cue.ReadRawSector(lba, b)) << lba;
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "raw sector " << lba;
        // ReadSector delivers 2048 bytes of user data, so the rest of each buffer still holds the
        // raw sector and is left out of the comparison.
        ASSERT_TRUE(chd.ReadSector(lba, a)) << lba;
        ASSERT_TRUE(cue.ReadSector(lba, b)) << lba;
        ASSERT_EQ(0, std::memcmp(a, b, 2048)) << "user data " << lba;
    }
    // LBAs start at 0, so the sector count itself is the first one out of range.
    EXPECT_FALSE(chd.ReadRawSector(cue.GetSectorCount(), a));

    // Reading backwards crosses hunks in the other direction.
    for (uint32_t lba = cue.GetSectorCount(); lba-- > 0;) {
        ASSERT_TRUE(chd.ReadRawSector(lba, a));
        ASSERT_TRUE(cue.ReadRawSector(lba, b));
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "raw sector " << lba;
    }

    // chd_verify checks the image as a whole, which sector reads through ISOReader do not do.
    chd_file* f = nullptr;
    ASSERT_EQ(chd_open(chd_path.c_str(), CHD_OPEN_READ, nullptr, &f), CHDERR_NONE);
    EXPECT_EQ(chd_verify(f), CHDERR_NONE);
    chd_close(f);
}

// All of these are compared with the same disc.cue, so a fixture added here must hold that very
// disc, whatever its codec or gap layout.
INSTANTIATE_TEST_SUITE_P(Codecs, ChdCodec,
                         ::testing::Values("cdzl", "cdlz", "cdfl", "cdzs", "mixed", "none", "gaps", "chd_tool"));

// Old-style track records carry no pregap: each track starts where its
// frames start, and the sectors stay where they were.
TEST(Chd, OldTrackRecordsKeepTheSectors) {
    PS1::ISOReader chd, cue;
    ASSERT_TRUE(chd.Open(fixture("chtr.chd").string()));
    ASSERT_TRUE(cue.Open(fixture("disc.cue").string()));
    ASSERT_EQ(chd.GetSectorCount(), cue.GetSectorCount());
    ASSERT_EQ(chd.TrackCount(), 3);
    for (int t = 1; t <= 3; ++t) {
        // Without a pregap in the record, a track's start and pregap positions coincide, both at
        // the place where the cue sheet puts the pregap.
        EXPECT_EQ(chd.TrackStartLBA(t), cue.TrackPregapLBA(t));
        EXPECT_EQ(chd.TrackPregapLBA(t), cue.TrackPregapLBA(t));
    }
    uint8_t a[2352], b[2352];
    // A sample of the disc is enough here: sectors 0, 7, 14 and so on.
    for (uint32_t lba = 0; lba < cue.GetSectorCount(); lba += 7) {
        ASSERT_TRUE(chd.ReadRawSector(lba, a));
        ASSERT_TRUE(cue.ReadRawSector(lba, b));
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << lba;
    }
}

// Hunks from the real encoders: libFLAC's predictors and Rice coding for an
// audio track, liblzma for a data track (with its end marker after the data).
TEST(Chd, RealEncoderHunksDecode) {
    Scratch s;
    const uint32_t sectors = 61;  // not a whole number of hunks
    // Rounds up to a multiple of four: (61 + 3) & ~3 = 64. The three added frames stay zero; the
    // reader counts them, but their contents are not compared.
    const uint32_t frame_count = (sectors + 3) & ~3u;
    std::vector<uint8_t> audio(size_t{sectors} * 2352), data(size_t{sectors} * 2352);
    std::vector<uint8_t> audio_frames(size_t{frame_count} * 2448), data_frames(size_t{frame_count} * 2448);
    // Fixed seed for a small generator whose unsigned arithmetic wraps by definition, so the
    // images have the same contents on every run.
    uint32_t x = 7;
    // A sector holds 588 stereo samples of 4 bytes, 588 * 4 = 2352.
    for (uint32_t i = 0; i < sectors * 588; ++i) {
        x = x * 1103515245u + 12345u;
        // A sine that a predictor can follow, plus noise from -48 to 48 that leaves a residual to
        // code. The peak stays near 12048, and near 20030 on the right, so neither cast overflows
        // 16 bits.
        const int16_t l = static_cast<int16_t>(12000 * std::sin(i * 0.05) + static_cast<int>((x >> 16) % 97) - 48);
        const int16_t r = static_cast<int16_t>(-20000 * std::sin(i * 0.011) + static_cast<int>((x >> 20) % 31));
        uint8_t* p = &audio[size_t{i} * 4];
        // Low byte first, the order in which the reader has to hand audio back.
        p[0] = static_cast<uint8_t>(l);
        p[1] = static_cast<uint8_t>(l >> 8);
        p[2] = static_cast<uint8_t>(r);
        p[3] = static_cast<uint8_t>(r >> 8);
    }
    for (size_t i = 0; i < data.size(); ++i) {
        x = x * 1103515245u + 12345u;
        // Zero at each seventh byte and a letter from A to H elsewhere: repetitive enough to
        // compress, yet not constant.
        data[i] = static_cast<uint8_t>(i % 7 ? 'A' + (x >> 16) % 8 : 0);
    }
    for (uint32_t sct = 0; sct < sectors; ++sct) {
        for (uint32_t i = 0; i < 2352; ++i) {
            // i ^ 1 swaps the bytes of each pair, 0 with 1 and 2 with 3, so the high byte comes
            // first, as flac_frames expects. The data track is copied unswapped.
            audio_frames[size_t{sct} * 2448 + i] = audio[size_t{sct} * 2352 + (i ^ 1)];  // stored big-endian
            data_frames[size_t{sct} * 2448 + i] = data[size_t{sct} * 2352 + i];
        }
        // Byte 5 of the subcode carries the sector number, at most 60, so that the check at the
        // end can tell which frame it got.
        data_frames[size_t{sct} * 2448 + 2352 + 5] = static_cast<uint8_t>(sct);  // some subcode
    }
    // The files are created empty to obtain their paths; write_chd then overwrites them.
    const fs::path a = s.file("audio.chd", {}), d = s.file("data.chd", {});
    chd_test::write_chd(a, CHD_CODEC_CD_FLAC, "AUDIO", audio_frames, frame_count);
    chd_test::write_chd(d, CHD_CODEC_CD_LZMA, "MODE2_RAW", data_frames, frame_count);

    // The audio is expected in its original little-endian order, so this also proves that the
    // reader swaps it back, while data sectors must come through unchanged.
    for (const auto& [path, expect] : {std::pair{a, &audio}, std::pair{d, &data}}) {
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(path.string()));
        ASSERT_EQ(r.GetSectorCount(), frame_count);
        uint8_t buf[2352];
        for (uint32_t lba = 0; lba < sectors; ++lba) {
            ASSERT_TRUE(r.ReadRawSector(lba, buf)) << path << " " << lba;
            ASSERT_EQ(0, std::memcmp(buf, expect->data() + size_t{lba} * 2352, 2352)) << path << " " << lba;
        }
    }
    chd_file* f = nullptr;
    ASSERT_EQ(chd_open(d.c_str(), CHD_OPEN_READ, nullptr, &f), CHDERR_NONE);
    // ISOReader returns no subcode, so it is read through the C interface. Hunk 1 holds frames 8
    // to 15, which puts frame 10 third: 2 * 2448 + 2352 + 5 = byte 7253.
    std::vector<uint8_t> hunk(chd_get_header(f)->hunkbytes);
    ASSERT_EQ(chd_read(f, 1, hunk.data()), CHDERR_NONE);
    EXPECT_EQ(hunk[2448 * 2 + 2352 + 5], 10);  // subcode of frame 10 survives
    chd_close(f);
}

TEST(Chd, IdentityMatchesCueBin) {
    const auto a = KorvantelV4::identify_disc(fixture("cdlz.chd"), "", 0, false, false, nullptr);
    const auto b = KorvantelV4::identify_disc(fixture("disc.cue"), "", 0, false, false, nullptr);
    EXPECT_TRUE(a.error.empty()) << a.error;
    // Comparing the two results alone would also pass if both were empty, so the serial is held to
    // a literal and the fingerprint must not be empty.
    EXPECT_EQ(a.serial, "SLUS-12345");
    EXPECT_EQ(a.serial, b.serial);
    EXPECT_EQ(a.region, b.region);
    EXPECT_EQ(a.toc_fingerprint, b.toc_fingerprint);
    EXPECT_FALSE(a.toc_fingerprint.empty());
}

// The parameter is the track type as spelled in the fixture's file name, cooked_<type>.chd.
class ChdCooked : public ::testing::TestWithParam<const char*> {};

// Tracks stored without their sync and header keep the user data at the
// start of the frame (after the subheader for the 2,336-byte types).
TEST_P(ChdCooked, ReadsLikeTheIso) {
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(fixture(std::string("cooked_") + GetParam() + ".chd").string()));
    const std::vector<uint8_t> iso = read_all(fixture("disc.iso"));
    // The ISO holds 2048 bytes per sector, so its size gives the expected count.
    ASSERT_EQ(r.GetSectorCount(), iso.size() / 2048);
    uint8_t buf[2352];
    for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) {
        ASSERT_TRUE(r.ReadSector(lba, buf));
        ASSERT_EQ(0, std::memcmp(buf, iso.data() + size_t{lba} * 2048, 2048)) << lba;
    }
    // No whole sectors are stored, as with a 2048-byte image file.
    EXPECT_FALSE(r.ReadRawSector(16, buf));

    const std::vector<uint8_t> blob = read_all(fixture("blob.dat"));
    // Ten spare bytes give ReadFile room to return too much. It must report the exact file size,
    // not the buffer size; the spare bytes are then cut off before comparing.
    std::vector<uint8_t> got(blob.size() + 10);
    ASSERT_EQ(r.ReadFile("BLOB.DAT", got.data(), got.size()), blob.size());
    got.resize(blob.size());
    EXPECT_EQ(got, blob);
}

INSTANTIATE_TEST_SUITE_P(Types, ChdCooked,
                         ::testing::Values("MODE1", "MODE2", "MODE2_FORM1", "MODE2_FORM2", "MODE2_FORM_MIX"));

// Changes one header byte per case and expects a specific error from the C interface and a plain
// refusal from ISOReader.
TEST(Chd, HeaderFaultsRefuseTheOpen) {
    const std::vector<uint8_t> good = read_all(fixture("cdzl.chd"));
    // Covers the highest offset patched below and also catches a missing fixture, which read_all
    // returns as empty.
    ASSERT_GT(good.size(), 124u);
    Scratch s;
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
        chd_error expect;
    };
    // Offset 15 is the low byte of the version, 16 the first codec byte, and 110 lies in the
    // parent hash, where any nonzero byte names a parent. Offsets 32 and 56 are the top bytes of
    // the disc and hunk sizes, so 0x7F makes a hunk of about 2 GiB. At 42 the same value moves the
    // map offset to 127 TiB or beyond.
    const Case cases[] = {
        {"v4", 15, 4, CHDERR_UNSUPPORTED_VERSION},
        {"v3", 15, 3, CHDERR_UNSUPPORTED_VERSION},
        {"bad tag", 0, 'X', CHDERR_INVALID_FILE},
        {"parent", 110, 0x5A, CHDERR_REQUIRES_PARENT},
        {"unknown codec", 16, 'x', CHDERR_UNSUPPORTED_FORMAT},
        {"huge hunk", 56, 0x7F, CHDERR_INVALID_FILE},
        {"huge disc", 32, 0x7F, CHDERR_INVALID_FILE},
        {"map outside", 42, 0x7F, CHDERR_INVALID_FILE},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.offset] = c.value;
        const fs::path p = s.file("bad.chd", bad);
        chd_file* f = nullptr;
        EXPECT_EQ(chd_open(p.c_str(), CHD_OPEN_READ, nullptr, &f), c.expect) << c.name;
        // A refused open must leave the handle null, which is why nothing is closed here.
        EXPECT_EQ(f, nullptr);
        PS1::ISOReader r;
        EXPECT_FALSE(r.Open(p.string())) << c.name;
        // The refused reader must not expose tracks from a partly parsed image.
        EXPECT_EQ(r.TrackCount(), 0);
    }
}

TEST(Chd, OnlyRegularFilesOpen) {
    Scratch s;
    // The file x exists only to learn the scratch directory's path.
    const fs::path dir = s.file("x", {}).parent_path();
    const fs::path fifo = dir / "pipe.chd";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it for reading must not wait for a writer
    fs::create_directory(dir / "folder.chd");
    PS1::ISOReader r;
    // A blocking open would hang the test here instead of failing it, as no process ever opens the
    // pipe for writing.
    EXPECT_FALSE(r.Open(fifo.string()));
    EXPECT_FALSE(r.Open((dir / "folder.chd").string()));
    EXPECT_FALSE(r.Open((dir / "absent.chd").string()));
}

TEST(Chd, TruncatedFilesFailToOpen) {
    Scratch s;
    for (const char* name : {"cdlz.chd", "none.chd"}) {
        const std::vector<uint8_t> good = read_all(fixture(name));
        // The cuts fall at an empty file, inside the 8-byte tag, inside the 124-byte header, right
        // after it, 76 bytes further on, halfway, and one byte short of complete. The fixtures
        // must be longer than 200 bytes for the iterators to stay in range.
        for (size_t len : {size_t{0}, size_t{7}, size_t{100}, size_t{124}, size_t{200}, good.size() / 2,
                           good.size() - 1}) {
            const fs::path p = s.file("cut.chd", std::vector<uint8_t>(good.begin(), good.begin() + len));
            PS1::ISOReader r;
            EXPECT_FALSE(r.Open(p.string())) << name << " cut at " << len;
        }
    }
}

TEST(Chd, DamagedMapOrMetadataFailsTheOpen) {
    const std::vector<uint8_t> good = read_all(fixture("mixed.chd"));
    // The header stores the map's file offset at byte 40.
    const uint64_t map = be64(good.data() + 40);
    // The edit below touches map + 19, so the file has to reach beyond that.
    ASSERT_LT(map + 20, good.size());
    Scratch s;

    std::vector<uint8_t> bad = good;
    // The coded bits start after the 16-byte map header.
    bad[map + 16 + 3] ^= 0x10;  // a bit of the coded map: its CRC-16 no longer matches
    PS1::ISOReader r;
    EXPECT_FALSE(r.Open(s.file("map.chd", bad).string()));

    // Overwrites the first match in place, so the file keeps its size and the map and hunk offsets
    // stay valid; the refusal then comes from the text itself. If the text is not found, the check
    // fails and an unchanged copy is returned.
    auto patch_text = [&](const char* from, const char* to) {
        std::vector<uint8_t> b = good;
        const std::string text(b.begin(), b.end());
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) std::memcpy(b.data() + at, to, std::strlen(to));
        return b;
    };
    EXPECT_FALSE(r.Open(s.file("m1.chd", patch_text("TRACK:2", "TRACK:3")).string()));  // out of sequence
    EXPECT_FALSE(r.Open(s.file("m2.chd", patch_text("TYPE:MODE2_RAW", "TYPE:MODE2_RAX")).string()));
    EXPECT_FALSE(r.Open(s.file("m3.chd", patch_text("FRAMES:", "FRAMEZ:")).string()));
    // A record length running past the end of the file.
    std::vector<uint8_t> len = good;
    // The record starts at 124 with a 4-byte tag and a flag byte, so byte 5 is the top of the
    // 24-bit length. 0xFF there means at least 0xFF0000 bytes, about 16 MB.
    len[124 + 5] = 0xFF;
    EXPECT_FALSE(r.Open(s.file("m4.chd", len).string()));
    // No track record at all.
    EXPECT_FALSE(r.Open(s.file("m5.chd", patch_text("CHT2", "XXXX")).string()));
    // The one reader served all these attempts and must still be without a disc.
    EXPECT_EQ(r.TrackCount(), 0);
}

// Gaps and track lengths in the track records are bounded by what the
// image stores and by the length of a disc: a silent pregap of 2^31 sectors,
// a huge postgap or a track longer than the stored frames refuse the open
// (at once, instead of a disc that takes an hour to identify).
TEST(Chd, GapsAndLengthsBeyondTheImageAreRefused) {
    const std::vector<uint8_t> good = read_all(fixture("gaps.chd"));
    Scratch s;
    // Both texts must have the same length, so that the rest of the record stays in place and the
    // new number is the sole reason for a refusal.
    auto patch_text = [&](const char* from, const char* to) {
        EXPECT_EQ(std::strlen(from), std::strlen(to));
        std::vector<uint8_t> b = good;
        const std::string text(b.begin(), b.end());
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) std::memcpy(b.data() + at, to, std::strlen(to));
        return b;
    };
    PS1::ISOReader r;
    // Opening the intact image first shows that the refusals below come from the patches. It also
    // leaves a disc loaded, which the failed open that follows must clear.
    ASSERT_TRUE(r.Open(fixture("gaps.chd").string()));
    // Longer numbers get their room from shortened fields beside them: PGTYPE:AUDIO becomes
    // PGTYPE:X so that 150 can grow to 2147483647 with the text still 44 characters long.
    const struct {
        const char *from, *to;
    } cases[] = {
        {"PREGAP:150 PGTYPE:AUDIO PGSUB:NONE POSTGAP:0", "PREGAP:2147483647 PGTYPE:X PGSUB:N POSTGAP:0"},
        {"PGTYPE:AUDIO PGSUB:NONE POSTGAP:0", "PGTYPE:A PGSUB:N POSTGAP:99999999"},
        {"FRAMES:45 PREGAP:150", "FRAMES:9999 PREGAP:0"},
        {"PREGAP:150 PGTYPE:AUDIO", "PREGAP:-15 PGTYPE:AUDIO"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        EXPECT_FALSE(r.Open(s.file("g" + std::to_string(n++) + ".chd", patch_text(c.from, c.to)).string()));
        EXPECT_EQ(r.TrackCount(), 0);
    }
}

TEST(Chd, DamagedHunkFailsOnlyItsReads) {
    std::vector<uint8_t> bad = read_all(fixture("cdzl.chd"));
    const uint64_t map = be64(bad.data() + 40);
    // The map header begins with a 4-byte length, then the 48-bit offset of the first hunk, high
    // byte first, as write_chd lays it out.
    const uint64_t first = (uint64_t{bad[map + 4]} << 40) | (uint64_t{bad[map + 5]} << 32) |
                           (uint64_t{bad[map + 6]} << 24) | (uint64_t{bad[map + 7]} << 16) |
                           (uint64_t{bad[map + 8]} << 8) | bad[map + 9];
    bad[first + 40] ^= 0xFF;  // inside the first hunk (LBAs 0-7)
    Scratch s;
    PS1::ISOReader r;
    // The damage lies in hunk data, not in the header, map or metadata, so the open itself has to
    // succeed.
    ASSERT_TRUE(r.Open(s.file("hunk.chd", bad).string()));
    uint8_t buf[2352];
    EXPECT_FALSE(r.ReadRawSector(3, buf));
    // Sector 16 belongs to hunk 2 (16 / 8), which is intact; one failed hunk must not spoil the
    // others.
    EXPECT_TRUE(r.ReadRawSector(16, buf));
    EXPECT_FALSE(r.ReadSector(0, buf));  // the failed hunk is not cached
    EXPECT_TRUE(r.ReadSector(16, buf));

    chd_file* f = nullptr;
    ASSERT_EQ(chd_open(s.file("hunk.chd", bad).c_str(), CHD_OPEN_READ, nullptr, &f), CHDERR_NONE);
    std::vector<uint8_t> hunk(chd_get_header(f)->hunkbytes);
    EXPECT_NE(chd_read(f, 0, hunk.data()), CHDERR_NONE);
    EXPECT_EQ(chd_read(f, 2, hunk.data()), CHDERR_NONE);
    // Hunks are numbered from 0, so the total is the first index out of range.
    EXPECT_EQ(chd_read(f, chd_get_header(f)->totalhunks, hunk.data()), CHDERR_HUNK_OUT_OF_RANGE);
    // One bad hunk is enough to fail the check of the whole image.
    EXPECT_NE(chd_verify(f), CHDERR_NONE);
    chd_close(f);
}

// Seeded mutations of a small CHD: every open and read must fail cleanly or
// succeed, never crash (the suite runs under the sanitizers).
TEST(Chd, MutatedFilesNeverCrash) {
    const std::vector<uint8_t> good = read_all(fixture("mixed.chd"));
    const uint64_t map = be64(good.data() + 40);
    // The fixed seed makes std::mt19937 repeat its sequence, so a failing iteration can be
    // reproduced.
    std::mt19937 rng(20261217);
    Scratch s;
    int opened = 0;
    for (int iter = 0; iter < 250; ++iter) {
        std::vector<uint8_t> bad = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            size_t at;
            // Three of the four draws aim at the header, the metadata and the region from the map
            // to the end. Picking positions evenly over the whole file would rarely hit these
            // small structures. The metadata case can reach byte 423, so the fixture must be
            // larger than that.
            switch (rng() % 4) {
                case 0: at = rng() % 124; break;                                     // header
                case 1: at = 124 + rng() % 300; break;                               // metadata
                case 2: at = static_cast<size_t>(map + rng() % (good.size() - map)); break;  // map
                default: at = rng() % good.size(); break;                            // anywhere
            }
            // Flips a single bit. Two flips may land on the same bit and cancel out, which does no
            // harm here.
            bad[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        // One image in ten, 25 of the 250, is also cut to a random length, which may be 0.
        if (iter % 10 == 0) bad.resize(rng() % bad.size());
        PS1::ISOReader r;
        if (r.Open(s.file("fuzz.chd", bad).string())) {
            ++opened;
            read_everything(r);
        }
    }
    // If every mutated image were refused, the read paths would go untested, so at least one has
    // to open.
    EXPECT_GT(opened, 0);
}

}  // namespace

// The online-play disc rules are the same for a CHD as for the cue sheet it
// was made from: judged on the table of contents, whatever the image kind.
TEST(Chd, NetplayRulesAsForTheCue) {
    // The cue sheet's own identity supplies the track count and fingerprint for the matching case,
    // so no values need to be kept in step with the fixture.
    const auto plain = KorvantelV4::identify_disc(fixture("disc.cue"), "", 0, false, false, nullptr);
    ASSERT_FALSE(plain.toc_fingerprint.empty());
    // A null chd_message means that the CHD must be refused with the same message as the cue
    // sheet; any other text is compared literally.
    struct Case {
        const char* what;
        KorvantelV4::NetplayDiscExpect expect;
        const char* chd_message;  // "" = accepted
        bool cue_ok;
    };
    // The rule that demands a cue sheet is the one case where the two differ: the cue passes and
    // the CHD is refused, although both hold the same disc. The track count and fingerprint rules
    // treat them alike.
    const Case cases[] = {
        {"no rule", {}, "", true},
        {"its own fingerprint and track count", {false, plain.tracks, false, 0, plain.toc_fingerprint}, "", true},
        {"cue sheet required", {true, 0, false, 0, ""},
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.", true},
        {"another track count", {false, plain.tracks + 1, false, 0, ""}, nullptr, false},
        {"another fingerprint", {false, 0, false, 0, std::string(64, '0')},
         "Disc TOC fingerprint does not match this build's required dump.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto chd = KorvantelV4::identify_disc(fixture("cdlz.chd"), "", 0, false, false, &c.expect);
        const auto cue = KorvantelV4::identify_disc(fixture("disc.cue"), "", 0, false, false, &c.expect);
        EXPECT_EQ(cue.netplay_ok, c.cue_ok) << cue.netplay_message;
        // Null has to be handled before the other branch, since building a std::string from a null
        // pointer is undefined.
        if (c.chd_message == nullptr) {
            EXPECT_FALSE(chd.netplay_ok);
            EXPECT_EQ(chd.netplay_message, cue.netplay_message);
        } else {
            // An empty message and an accepted disc must go together: a refusal has to say why,
            // and an accepted disc carries no text.
            EXPECT_EQ(chd.netplay_ok, std::string(c.chd_message).empty()) << chd.netplay_message;
            EXPECT_EQ(chd.netplay_message, c.chd_message);
        }
    }
    // An image that cannot be opened is no disc for online play either.
    const auto none = KorvantelV4::identify_disc(fixture("absent.chd"), "", 0, false, false, nullptr);
    EXPECT_FALSE(none.opened);
    EXPECT_FALSE(none.netplay_ok);
}
