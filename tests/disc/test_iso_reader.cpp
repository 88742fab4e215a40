/*
 * Checks that a disc image or cue sheet opens into the right sector layout and that reads return
 * the exact stored bytes. Expected layouts are written as compact strings, which describe() builds
 * from the reader's spans (runs of sectors backed by a file or by silence) and its tracks. Fixture
 * discs are compared byte for byte with their source files, while layouts, truncated images and
 * failing opens use files made in temporary folders. The same reader is often opened again, so a
 * new open has to replace all state of the previous one. The plain function interface is tested
 * through its handle, including null handles and short buffers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "disc/disc_api.h"
#include "disc/iso_reader.h"
#include "disc_test_util.h"

using namespace disc_test;
using PS1::ISOReader;

namespace {

// A raw sector is 2352 bytes, of which a data sector carries 2048 bytes of user data. File sizes
// and offsets below are multiples of one or the other, depending on the image's form.
constexpr uint32_t kRaw = 2352;
constexpr uint32_t kUser = 2048;

// Writes spans as (start,count,source) and, after the bar, tracks as {number type start pregap}.
// For example, "(0,750,f0@0)(750,75,zero)" is 750 sectors from the start of file 0 followed by 75
// sectors of silence, and "{2 A 825 825}" is audio track 2 starting at LBA 825 with no separate
// pregap.
std::string describe(const ISOReader& r) {
    std::string out;
    for (const auto& s : r.Spans()) {
        out += "(" + std::to_string(s.start_lba) + "," + std::to_string(s.count) + ",";
        // A negative segment marks a span with no file behind it, so it has no file sector to
        // print.
        out += s.segment < 0 ? std::string("zero") : "f" + std::to_string(s.segment) + "@" +
                                                         std::to_string(s.file_sector);
        out += ")";
    }
    out += " |";
    for (const auto& t : r.Tracks())
        out += " {" + std::to_string(t.number) + (t.audio ? " A " : " D ") + std::to_string(t.start_lba) +
               " " + std::to_string(t.pregap_lba) + "}";
    return out;
}

// Turns two digits at a time into one byte, so "4101" gives 0x41, 0x01. The loop tests both
// characters before using them, so a single digit left at the end is dropped.
std::vector<uint8_t> hex(const char* h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(h + i, 2), nullptr, 16)));
    return out;
}

}  // namespace

// Every sector of the three fixture forms reads back as the source bytes.
TEST(IsoReader, FixtureImagesReadBackExactly) {
    const auto iso = read_all(fixture("disc.iso"));
    const auto bin = read_all(fixture("disc.bin"));
    const auto pcm = read_all(fixture("audio.pcm"));
    const uint32_t data_sectors = static_cast<uint32_t>(iso.size() / kUser);
    // Both images must hold the same number of sectors, or comparing them by LBA below would be
    // meaningless.
    ASSERT_EQ(bin.size(), size_t{data_sectors} * kRaw);

    uint8_t user[kUser];
    uint8_t raw[kRaw];
    for (const char* name : {"disc.iso", "disc.bin", "disc.cue"}) {
        SCOPED_TRACE(name);
        ISOReader r;
        ASSERT_TRUE(r.Open(fixture(name).string()));
        const bool is_iso = std::string(name) == "disc.iso";
        for (uint32_t lba = 0; lba < data_sectors; ++lba) {
            ASSERT_TRUE(r.ReadSector(lba, user)) << lba;
            ASSERT_EQ(0, std::memcmp(user, iso.data() + size_t{lba} * kUser, kUser)) << lba;
            if (is_iso) {
                // A 2048-byte image stores no raw sectors, so the raw read has to refuse and not
                // make one up.
                ASSERT_FALSE(r.ReadRawSector(lba, raw));
            } else {
                ASSERT_TRUE(r.ReadRawSector(lba, raw)) << lba;
                ASSERT_EQ(0, std::memcmp(raw, bin.data() + size_t{lba} * kRaw, kRaw)) << lba;
            }
        }
        EXPECT_EQ(r.GetVolumeID(), "KVTEST");
        // The count is asked of the reader because the cue form is longer than the data track. As
        // LBAs start at 0, the count itself is the first address past the end.
        const uint32_t count = r.GetSectorCount();
        EXPECT_FALSE(r.ReadSector(count, user));
        EXPECT_FALSE(r.ReadRawSector(count, raw));
    }

    // The cue adds an audio file: 150 sectors of INDEX 00 area, then the PCM.
    ISOReader r;
    ASSERT_TRUE(r.Open(fixture("disc.cue").string()));
    // With 224 data sectors this reads "(0,224,f0@0)(224,450,f1@0) | {1 D 0 0} {2 A 374 224}": the
    // 450 sectors are 150 of INDEX 00 area plus 300 of PCM.
    EXPECT_EQ(describe(r), "(0," + std::to_string(data_sectors) + ",f0@0)(" + std::to_string(data_sectors) +
                               ",450,f1@0) | {1 D 0 0} {2 A " + std::to_string(data_sectors + 150) + " " +
                               std::to_string(data_sectors) + "}");
    EXPECT_EQ(r.GetSectorCount(), data_sectors + 450);
    EXPECT_TRUE(r.TrackIsAudio(2));
    EXPECT_FALSE(r.TrackIsAudio(1));
    // Track 3 does not exist; such a number gives false and LBA 0.
    EXPECT_FALSE(r.TrackIsAudio(3));
    EXPECT_EQ(r.TrackStartLBA(3), 0u);
    const uint32_t start = r.TrackStartLBA(2);
    for (uint32_t i = 0; i < 300; ++i) {
        ASSERT_TRUE(r.ReadRawSector(start + i, raw));
        ASSERT_EQ(0, std::memcmp(raw, pcm.data() + size_t{i} * kRaw, kRaw)) << i;
    }
}

// Cue layouts → span and track tables (full-size files, created sparse).
TEST(IsoReader, CueLayoutTable) {
    // Large enough for the first row, whose INDEX 00 at 50:00:00 is sector 50 * 60 * 75 = 225000,
    // which leaves 5000 sectors for the audio track.
    constexpr uint64_t N = 230000;
    struct Case {
        const char* what;
        const char* cue;
        uint64_t a_sectors, b_sectors;
        const char* expect;  // describe(), or "fail"
    };
    // Positions are minutes:seconds:frames at 75 frames a second. In the POSTGAP row, INDEX 01 at
    // 00:10:00 is file sector 750; the 75 silent sectors go in before it, so track 2 starts at 825
    // while its data still comes from sector 750. In the refused row each gap is 470000 * 60 * 75
    // = 2115000000 sectors: two fit in 32 bits, the third does not.
    const Case cases[] = {
        {"one file, audio track with INDEX 00",
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 50:00:00\n"
         "INDEX 01 50:02:00\n",
         N, 0, "(0,225000,f0@0)(225000,5000,f0@225000) | {1 D 0 0} {2 A 225150 225000}"},
        {"second file with its own INDEX 00 area",
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 AUDIO\n"
         "INDEX 00 00:00:00\nINDEX 01 00:02:00\n",
         1000, 500, "(0,1000,f0@0)(1000,500,f1@0) | {1 D 0 0} {2 A 1150 1000}"},
        {"declared PREGAP inserts silence",
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:02:00\n"
         "INDEX 01 10:00:00\n",
         50000, 0, "(0,45000,f0@0)(45000,150,zero)(45150,5000,f0@45000) | {1 D 0 0} {2 A 45150 45000}"},
        {"POSTGAP after a track, before the next one",
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:01:00\nTRACK 02 AUDIO\n"
         "INDEX 01 00:10:00\n",
         1000, 0, "(0,750,f0@0)(750,75,zero)(825,250,f0@750) | {1 D 0 0} {2 A 825 825}"},
        {"INDEX past the end of its file is clamped; later tracks continue the sum",
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 10:00:00\n"
         "FILE b.bin BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n",
         100, 50, "(0,100,f0@0)(100,50,f1@0) | {1 D 0 0} {2 A 45000 100} {3 A 100 100}"},
        {"a sheet without a committed track is one data track",
         "FILE a.bin BINARY\nFILE b.bin BINARY\n", 10, 20, "(0,10,f0@0)(10,20,f1@0) | {1 D 0 0}"},
        {"gaps that push the disc past 32-bit LBAs are refused",
         "FILE a.bin BINARY\nTRACK 01 AUDIO\nPREGAP 470000:00:00\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
         "PREGAP 470000:00:00\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nPREGAP 470000:00:00\nINDEX 01 00:00:00\n",
         10, 0, "fail"},
        {"a WAVE file cannot be mounted",
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE b.wav WAVE\nTRACK 02 AUDIO\n"
         "INDEX 01 00:00:00\n",
         10, 0, "fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_sized(dir / "a.bin", c.a_sectors * kRaw);
        if (c.b_sectors) make_sized(dir / "b.bin", c.b_sectors * kRaw);
        // The WAVE file really exists, so that row fails because of the file's type and not
        // because it is missing.
        write_text(dir / "b.wav", "RIFF");
        write_text(dir / "g.cue", c.cue);
        ISOReader r;
        const bool ok = r.Open((dir / "g.cue").string());
        if (std::string(c.expect) == "fail") {
            // A refused sheet must leave no partial table behind, even when its first file was
            // usable.
            EXPECT_FALSE(ok);
            EXPECT_EQ(r.TrackCount(), 0);
            EXPECT_EQ(r.GetSectorCount(), 0u);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(describe(r), c.expect);
        // Zero spans read as silence through both reads.
        for (const auto& s : r.Spans()) {
            if (s.segment >= 0) continue;
            uint8_t raw[kRaw];
            // The buffer is filled with a nonzero pattern first, so the zeros checked below can
            // only come from the read.
            std::memset(raw, 0xAA, sizeof raw);
            ASSERT_TRUE(r.ReadRawSector(s.start_lba + s.count - 1, raw));
            EXPECT_EQ(raw[0], 0);
            EXPECT_EQ(raw[kRaw - 1], 0);
        }
    }
}

TEST(IsoReader, SubChannelQ) {
    uint8_t q[12];
    bool flag = false;
    ISOReader closed;
    EXPECT_FALSE(closed.ReadSubChannelQ(0, q, &flag));

    ISOReader r;
    ASSERT_TRUE(r.Open(fixture("disc.cue").string()));
    const uint32_t t2 = r.TrackStartLBA(2);
    ASSERT_EQ(t2, 374u);  // fixture layout: 224 data sectors + 150
    // Bytes 3 to 5 hold the time within the track and bytes 6 to 8 the time on the disc, in BCD
    // and 150 frames ahead of the LBA. LBA 374 gives 524 frames, or 00:06:74, and the next sector
    // rolls over to 00:07:00. The first byte is 41 for the data track and 01 for audio.
    struct Case {
        uint32_t lba;
        const char* q;
    } cases[] = {
        {0, "410101000000000200003020"},
        {t2, "010201000000000674003367"},
        {t2 + 1, "01020100000100070000cf3e"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(r.ReadSubChannelQ(c.lba, q, &flag));
        EXPECT_TRUE(flag);
        EXPECT_EQ(std::vector<uint8_t>(q, q + 12), hex(c.q)) << c.lba;
    }

    // Track 1 starting at 150: its pregap reads relative 00:00:00, index 01.
    TempDir dir;
    make_sized(dir / "a.bin", 1000 * kRaw);
    write_text(dir / "g.cue", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:02:00\n");
    ASSERT_TRUE(r.Open((dir / "g.cue").string()));
    ASSERT_TRUE(r.ReadSubChannelQ(150, q, &flag));
    EXPECT_EQ(std::vector<uint8_t>(q, q + 12), hex("410101000000000400009092"));
    // LBA 10 lies before INDEX 01, so the track time stays at zero while the disc time runs on: 10
    // + 150 = 160 frames, or 00:02:10.
    ASSERT_TRUE(r.ReadSubChannelQ(10, q, &flag));
    EXPECT_EQ(std::vector<uint8_t>(q, q + 12), hex("410101000000000210004323"));
}

TEST(IsoReader, OpenFailuresLeaveTheReaderClosed) {
    TempDir dir;
    write_text(dir / "empty.bin", "");
    write_text(dir / "game.chd", "not a chd");
    write_text(dir / "nofile.cue", "REM nothing\n");
    write_text(dir / "missing.cue", "FILE gone.bin BINARY\n");
    // FIFOs would block an open or a read; they are refused like folders.
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.cue").c_str(), 0600), 0);
    // This sheet is a regular file and only its FILE entry is a FIFO, so the refusal has to cover
    // the files a sheet names as well as the sheet.
    write_text(dir / "topipe.cue", "FILE pipe.bin BINARY\n");
    ISOReader r;
    for (const char* name : {"absent.bin", "empty.bin", "game.chd", "nofile.cue", "missing.cue", "", "pipe.bin",
                             "pipe.cue", "topipe.cue"}) {
        SCOPED_TRACE(name);
        // A good disc is opened before each failing one, so the checks below show that the failed
        // open cleared its sectors, tracks and volume name.
        ASSERT_TRUE(r.Open(fixture("disc.iso").string()));
        EXPECT_FALSE(r.Open((dir / name).string()));  // a folder for ""
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(r.GetSectorCount(), 0u);
        EXPECT_EQ(r.TrackCount(), 0);
        EXPECT_EQ(r.GetVolumeID(), "");
        uint8_t buf[kRaw];
        EXPECT_FALSE(r.ReadSector(0, buf));
    }
}

// A raw image cut short is read as what its size says; nothing past the end
// is addressable and no read misbehaves.
TEST(IsoReader, TruncatedImages) {
    TempDir dir;
    auto bin = read_all(fixture("disc.bin"));
    // The size is 48040 bytes, which is 23 whole sectors of 2048 with 936 bytes left over; the
    // partial sector is not counted.
    bin.resize(20 * kRaw + 1000);  // no longer a multiple of 2352: read as 2048-byte sectors
    write_all(dir / "cut.bin", bin);
    // Cutting further drops only the 1000 spare bytes. In the opposite order, the longer resize
    // would append zeros in place of disc data.
    bin.resize(20 * kRaw);  // raw, but the file system is gone
    write_all(dir / "short.bin", bin);

    uint8_t buf[kRaw];
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "cut.bin").string()));
    EXPECT_EQ(r.GetSectorCount(), (20 * kRaw + 1000) / kUser);
    EXPECT_EQ(r.GetVolumeID(), "");  // sector 16 no longer lines up
    EXPECT_TRUE(r.ReadSector(r.GetSectorCount() - 1, buf));
    EXPECT_FALSE(r.ReadSector(r.GetSectorCount(), buf));
    EXPECT_FALSE(r.ReadRawSector(0, buf));

    ASSERT_TRUE(r.Open((dir / "short.bin").string()));
    // Sector 16, which holds the volume descriptor, is among the 20 sectors kept, so the name can
    // still be read.
    EXPECT_EQ(r.GetVolumeID(), "KVTEST");
    PS1::ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));  // root directory lies beyond the end
    EXPECT_TRUE(r.ListFiles("").empty());
    EXPECT_EQ(r.ReadFile("SYSTEM.CNF", buf, sizeof buf), 0u);
}

TEST(IsoReader, PlainFunctionInterface) {
    EXPECT_EQ(iso_open(nullptr), nullptr);
    EXPECT_EQ(iso_open((fixture("") / "absent.cue").c_str()), nullptr);
    char buf[kRaw];
    uint8_t q[12];
    int synth = 0;
    // Without a handle the track count is 1 and not 0, while the sector count is 0 and reads
    // return 0.
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
    EXPECT_EQ(iso_read_sector(nullptr, 0, buf, kUser), 0);
    EXPECT_EQ(iso_read_cdda_sector(nullptr, 0, buf, kRaw), 0);
    iso_close(nullptr);

    IsoHandle h = iso_open(fixture("disc.cue").c_str());
    ASSERT_NE(h, nullptr);
    const auto pcm = read_all(fixture("audio.pcm"));
    EXPECT_EQ(iso_track_count(h), 2);
    EXPECT_EQ(iso_cdda_track_count(h), 2);
    EXPECT_EQ(iso_sector_count(h), 674u);
    EXPECT_EQ(iso_cdda_sector_count(h), 674u);
    EXPECT_EQ(iso_cdda_track_start_lba(h, 2), 374u);
    EXPECT_EQ(iso_cdda_track_pregap_lba(h, 2), 224u);
    EXPECT_EQ(iso_cdda_track_is_audio(h, 2), 1);
    EXPECT_EQ(iso_track_is_audio(h, 1), 0);
    // A buffer even one byte short of the sector is refused, and so is an 11-byte one for the 12
    // bytes of Q data.
    EXPECT_EQ(iso_read_sector(h, 16, buf, kUser - 1), 0);
    EXPECT_EQ(iso_read_raw_sector(h, 16, buf, kRaw - 1), 0);
    EXPECT_EQ(iso_read_subq(h, 0, q, 11, &synth), 0);
    ASSERT_EQ(iso_read_sector(h, 16, buf, kUser), 1);
    // The descriptor starts with a type byte, so its identifier begins at offset 1.
    EXPECT_EQ(0, std::memcmp(buf + 1, "CD001", 5));
    // Track 2 starts at LBA 374, so 375 is its second sector and matches the PCM from byte 2352
    // on.
    ASSERT_EQ(iso_read_cdda_sector(h, 375, buf, kRaw), 1);
    EXPECT_EQ(0, std::memcmp(buf, pcm.data() + kRaw, kRaw));
    ASSERT_EQ(iso_read_subq(h, 0, q, 12, &synth), 1);
    EXPECT_EQ(synth, 1);
    EXPECT_EQ(iso_read_raw_sector(h, 674, buf, kRaw), 0);
    iso_close(h);
}

// The project's disc builder: one BINARY file holding the data track and a
// CD-DA track with its two-second INDEX 00 area.
TEST(IsoReader, MkdiscImage) {
    const auto iso = read_all(fixture("mk.iso"));
    const auto bin = read_all(fixture("mk.bin"));
    const auto pcm = read_all(fixture("audio.pcm"));
    ISOReader r;
    ASSERT_TRUE(r.Open(fixture("mk.cue").string()));
    ASSERT_EQ(r.TrackCount(), 2);
    const uint32_t data_sectors = static_cast<uint32_t>(iso.size() / kUser);
    EXPECT_EQ(r.TrackPregapLBA(2), data_sectors);
    EXPECT_EQ(r.TrackStartLBA(2), data_sectors + 150);
    // The INDEX 00 area is stored in the image itself, so no silent sectors are inserted and each
    // LBA equals the sector's position in the file.
    EXPECT_EQ(size_t{r.GetSectorCount()} * kRaw, bin.size());
    EXPECT_EQ(r.GetVolumeID(), "KVMKDISC");

    uint8_t user[kUser];
    uint8_t raw[kRaw];
    for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) {
        ASSERT_TRUE(r.ReadRawSector(lba, raw)) << lba;
        ASSERT_EQ(0, std::memcmp(raw, bin.data() + size_t{lba} * kRaw, kRaw)) << lba;
        // Past the data track there is no counterpart in the 2048-byte image, so only the raw
        // bytes are compared there.
        if (lba < data_sectors) {
            ASSERT_TRUE(r.ReadSector(lba, user));
            ASSERT_EQ(0, std::memcmp(user, iso.data() + size_t{lba} * kUser, kUser)) << lba;
        }
    }
    for (uint32_t i = 0; i * kRaw < pcm.size(); ++i) {
        ASSERT_TRUE(r.ReadRawSector(r.TrackStartLBA(2) + i, raw));
        ASSERT_EQ(0, std::memcmp(raw, pcm.data() + size_t{i} * kRaw, kRaw)) << i;
    }

    for (const char* path : {"SYSTEM.CNF", "\\system.cnf", "DIR/FILE.BIN", "dir\\file.bin", "DIR/SUB", "BIG.DAT"}) {
        PS1::ISOFileEntry e;
        EXPECT_TRUE(r.FindFile(path, e)) << path;
    }
    // The array starts zeroed and the read is limited to 127 bytes, which keeps a terminator in
    // place for strstr.
    char cnf[128] = {};
    ASSERT_GT(r.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf), sizeof cnf - 1), 0u);
    EXPECT_NE(std::strstr(cnf, "BOOT = cdrom:\\SLUS_000.01;1"), nullptr);
}
