/*
 * Checks what identify_disc reports for fixture discs, for tiny images built in memory and for
 * files that cannot be read as discs. Expected hashes and checksums come from the host's sha256sum
 * and python3, so the code under test is not compared with itself. The last test identifies two
 * fixtures once and then applies different netplay expectations to copies of the results.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "disc/disc_identity.h"
#include "disc_test_util.h"

using namespace disc_test;
using KorvantelV4::DiscIdentity;
using KorvantelV4::identify_disc;
using KorvantelV4::NetplayDiscExpect;

namespace {

// sha256sum prints 64 hex digits before the file name, and substr keeps just those. If the command
// gives no output the result is an empty string, which the size check in the first test catches.
// The path sits in single quotes, so it must not contain one.
std::string sha256sum_of_text(const TempDir& dir, const std::string& text) {
    write_text(dir / "toc.txt", text);
    const std::string out = run("sha256sum '" + (dir / "toc.txt").string() + "'");
    return out.substr(0, 64);
}

uint32_t python_crc32(const fs::path& p) {
    const std::string out =
        run("python3 -c \"import sys,zlib;print(zlib.crc32(open(sys.argv[1],'rb').read()))\" '" + p.string() + "'");
    // The checksum arrives as decimal text, up to 4294967295, which unsigned long can hold. Empty
    // output makes stoul throw, and that fails the calling test.
    return static_cast<uint32_t>(std::stoul(out));
}

// A 2048-byte-sector image of `sectors` sectors with a bare primary volume
// descriptor at sector 16 (no directories) and `text` at sector 20.
std::vector<uint8_t> bare_image(size_t sectors, const std::string& text) {
    // At least 17 sectors are needed, since the descriptor fills bytes 32768 to 34815. The zero
    // fill leaves no usable root directory, so a serial can be found only by scanning the data.
    std::vector<uint8_t> img(sectors * 2048, 0);
    uint8_t* pvd = &img[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    // The volume name field is 32 bytes padded with blanks; the tests expect "BARE DISC" back
    // without the padding.
    std::memset(pvd + 40, ' ', 32);
    std::memcpy(pvd + 40, "BARE DISC", 9);
    // The text starts at byte 40960 and must fit in the rest of the image, as its length is not
    // checked. A 17-sector image has no sector 20, so nothing is copied.
    if (!text.empty() && sectors > 20) std::memcpy(&img[20 * 2048], text.data(), text.size());
    return img;
}

}  // namespace

TEST(DiscIdentity, FixtureCueAndItsTrackFile) {
    TempDir tmp;
    // The fingerprint is the hash of this exact text, so field order and the final newline matter.
    // For track 2, start=374 and pregap=224 lie 150 frames apart.
    const std::string toc =
        "korvantel-toc-v1\ntracks=2\nleadout=674\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=374,pregap=224\n";
    const std::string fp = sha256sum_of_text(tmp, toc);
    ASSERT_EQ(fp.size(), 64u);
    // The CRC of the track file is expected for both paths below: opening the cue must checksum
    // disc.bin, not the sheet's text.
    const uint32_t crc = python_crc32(fixture("disc.bin"));

    for (const char* path : {"disc.cue", "disc.bin"}) {
        SCOPED_TRACE(path);
        // The expected serial is passed in lower case and still has to match the upper-case one
        // read from the disc.
        const DiscIdentity id = identify_disc(fixture(path), "slus-00001", crc, true, true, nullptr);
        EXPECT_TRUE(id.opened);
        EXPECT_TRUE(id.iso_found);
        EXPECT_EQ(id.volume_id, "KV TEST");
        EXPECT_EQ(id.serial, "SLUS-00001");
        EXPECT_EQ(id.region, "NTSC-U");
        EXPECT_TRUE(id.has_expected_serial);
        EXPECT_TRUE(id.serial_match);
        EXPECT_TRUE(id.crc_computed);
        EXPECT_EQ(id.crc32, crc);
        EXPECT_TRUE(id.crc_match);
        EXPECT_TRUE(id.uses_cue);
        // Both paths end up using the cue, but only the .bin one got there by redirection.
        EXPECT_EQ(id.redirected_to_cue, std::string(path) == "disc.bin");
        EXPECT_TRUE(id.toc_ok);
        EXPECT_EQ(id.tracks, 2);
        EXPECT_EQ(id.leadout_lba, 674u);
        EXPECT_EQ(id.toc_fingerprint, fp);
        EXPECT_TRUE(id.netplay_ok);
        EXPECT_EQ(id.error, "");
    }

    // The bare ISO is a single data track; a wrong expected CRC is reported.
    const DiscIdentity iso = identify_disc(fixture("disc.iso"), "", 1234, true, true, nullptr);
    EXPECT_EQ(iso.toc_fingerprint,
              sha256sum_of_text(tmp, "korvantel-toc-v1\ntracks=1\nleadout=224\nt=1,a=0,start=0,pregap=0\n"));
    EXPECT_EQ(iso.crc32, python_crc32(fixture("disc.iso")));
    // A mismatch clears this flag alone; the computed CRC and the serial are still filled in.
    EXPECT_FALSE(iso.crc_match);
    EXPECT_FALSE(iso.uses_cue);
    EXPECT_EQ(iso.serial, "SLUS-00001");
    EXPECT_FALSE(iso.has_expected_serial);
}

TEST(DiscIdentity, SerialScanTable) {
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        const char* expected;
        const char* serial;
        const char* region;
        bool match;
    };
    // A boot-file name becomes a serial by turning the underscore into a hyphen and dropping the
    // dot: SLES_906.33 gives SLES-90633. The region follows the four-letter prefix. With no serial
    // on the disc, the prefix of the expected one decides, so SCES-12345 gives PAL while serial
    // stays empty.
    const Case cases[] = {
        {"serial from the scan when there is no SYSTEM.CNF", bare_image(40, "xx CDROM:\\SLES_906.33;1\r\n"), "",
         "SLES-90633", "PAL", false},
        {"boot-file form of the expected serial", bare_image(40, "BOOT = cdrom:\\SLUS_907.41;1"), "slus-90741",
         "SLUS-90741", "NTSC-U", true},
        {"a different serial does not match", bare_image(40, "BOOT = cdrom:\\SLUS_907.42;1"), "SLUS-90741",
         "SLUS-90742", "NTSC-U", false},
        {"tokens without a serial are skipped",
         bare_image(40, "cdrom:PSX.EXE;1 cdrom:/DATA/SCPS_100.99 cdrom:"), "", "SCPS-10099", "NTSC-J", false},
        {"no serial: region of the expected one", bare_image(40, "cdrom:"), "SCES-12345", "", "PAL", false},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_all(tmp / "d.iso", c.image);
        const DiscIdentity id = identify_disc(tmp / "d.iso", c.expected, 0, false, false, nullptr);
        EXPECT_TRUE(id.iso_found);
        EXPECT_EQ(id.volume_id, "BARE DISC");
        EXPECT_EQ(id.serial, c.serial);
        EXPECT_EQ(id.region, c.region);
        // An empty expected serial yields no match even when the disc has a serial.
        EXPECT_EQ(id.serial_match, c.match);
        EXPECT_FALSE(id.crc_computed);
    }
}

TEST(DiscIdentity, DescriptorLocationsAndFailures) {
    TempDir tmp;
    // 2048-byte image of exactly 34,816 bytes: found at 32768; one byte less
    // is not examined.
    auto img = bare_image(17, "");
    // 17 sectors of 2048 bytes make 34,816, so the image ends exactly with the descriptor sector.
    write_all(tmp / "a.iso", img);
    EXPECT_TRUE(identify_disc(tmp / "a.iso", "", 0, false, false, nullptr).iso_found);
    img.pop_back();
    write_all(tmp / "b.iso", img);
    DiscIdentity id = identify_disc(tmp / "b.iso", "", 0, false, true, nullptr);
    // opened and iso_found are separate results: the short file can be read, yet no descriptor is
    // found in it.
    EXPECT_TRUE(id.opened);
    EXPECT_FALSE(id.iso_found);
    EXPECT_FALSE(id.crc_computed);
    EXPECT_EQ(id.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");

    // A cue whose track files are all missing: the TOC cannot be read, and the
    // raw path reads the cue text itself.
    write_text(tmp / "lost.cue", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    // Left at its defaults, and netplay is still refused, because a TOC that cannot be opened
    // fails before any particular demand matters.
    NetplayDiscExpect any;
    id = identify_disc(tmp / "lost.cue", "", 0, false, false, &any);
    EXPECT_FALSE(id.toc_ok);
    EXPECT_TRUE(id.opened);
    EXPECT_FALSE(id.iso_found);
    EXPECT_EQ(id.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_message, "Disc TOC could not be opened for netplay.");

    id = identify_disc(tmp / "absent.bin", "", 0, false, false, nullptr);
    EXPECT_FALSE(id.opened);
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.error, "Could not open the disc image or its CUE-referenced BIN file.");

    id = identify_disc(tmp / "absent.cue", "", 0, false, false, nullptr);
    // An unreadable sheet has its own message, which gives the file name without its folder.
    EXPECT_EQ(id.error, "The cue sheet \"absent.cue\" could not be read.");

    write_text(tmp / "game.chd", "not a chd");
    // The content is plain text, so it is the extension that leads to the CHD message.
    id = identify_disc(tmp / "game.chd", "", 0, false, true, nullptr);
    EXPECT_FALSE(id.opened);
    EXPECT_EQ(id.error, "Could not open or decode the CHD disc image.");
}

TEST(DiscIdentity, NetplayRules) {
    const DiscIdentity cue = identify_disc(fixture("disc.cue"), "", 0, false, false, nullptr);
    const DiscIdentity iso = identify_disc(fixture("disc.iso"), "", 0, false, false, nullptr);
    struct Case {
        // Points at cue or iso above, which must outlive the table.
        const DiscIdentity* id;
        NetplayDiscExpect expect;
        const char* message;  // "" = accepted
    };
    // The fields demand, in order, a full cue, a track count, a lead-out check with its LBA, and a
    // fingerprint. A count of 0 or -1, a false flag or an empty fingerprint leaves that rule out.
    // Each refused row breaks a single rule, such as lead-out 674 against 675, so its message is
    // certain.
    const Case cases[] = {
        {&cue, {true, 2, true, 674, cue.toc_fingerprint}, ""},
        {&cue, {false, -1, false, 0, ""}, ""},
        {&iso, {true, 0, false, 0, ""},
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {&cue, {false, 3, false, 0, ""},
         "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
        {&cue, {false, 0, true, 675, ""}, "Disc lead-out LBA 674 != required 675."},
        {&cue, {false, 0, false, 0, iso.toc_fingerprint},
         "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const Case& c : cases) {
        // The call writes its verdict into the object, so a copy keeps the shared results
        // unchanged for later rows.
        DiscIdentity id = *c.id;
        KorvantelV4::apply_netplay_disc_expect(id, c.expect);
        EXPECT_EQ(id.netplay_ok, std::string(c.message).empty());
        EXPECT_EQ(id.netplay_message, c.message);
    }
}
