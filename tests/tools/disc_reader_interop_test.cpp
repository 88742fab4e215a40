// Discs written by tools/mkdisc open in the runtime's own disc reader and
// identify as the boot serial they carry.

#include <gtest/gtest.h>

#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "tool_test_util.h"

using namespace tooltest;

TEST(DiscImage, RuntimeReaderOpensMkdiscImages)
{
    const auto exe = read_file(guest_dir() + "/hello.exe");
    {
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(guest_dir() + "/hello.cue"));
        EXPECT_EQ(r.GetVolumeID(), "HELLO");
        ASSERT_EQ(r.TrackCount(), 1);
        EXPECT_FALSE(r.TrackIsAudio(1));
        // The 100 spare bytes let the returned count prove that the read stops at the file's size
        // and not at the buffer's end; they are cut off before the contents are compared.
        std::vector<uint8_t> buf(exe.size() + 100);
        EXPECT_EQ(r.ReadFile("PSX.EXE", buf.data(), buf.size()), exe.size());
        buf.resize(exe.size());
        EXPECT_EQ(buf, exe);
    }

    const std::string serial_cue = guest_dir() + "/serial_disc.cue";
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(serial_cue));
    ASSERT_EQ(r.TrackCount(), 2);
    PS1::ISOFileEntry cnf;
    // Lower case and no ";1" suffix: the lookup has to match without either.
    ASSERT_TRUE(r.FindFile("system.cnf", cnf));
    EXPECT_TRUE(r.TrackIsAudio(2));
    const uint32_t data_end = r.TrackPregapLBA(2);
    EXPECT_EQ(r.TrackStartLBA(2), data_end + 150);
    // The audio track holds 44100 / 5 * 4 = 35280 bytes, exactly 15 sectors of 2352, so the
    // round-up adds none and the total is data_end + 165.
    EXPECT_EQ(r.GetSectorCount(), data_end + 150 + (44100 / 5 * 4 + 2351) / 2352);
    PS1::ISOFileEntry boot;
    ASSERT_TRUE(r.FindFile("\\SLUS_907.41", boot));
    EXPECT_EQ(boot.size, exe.size());

    // The expected serial is passed in lower case, yet must match the upper-case form derived from
    // the disc.
    auto id = KorvantelV4::identify_disc(serial_cue, "slus-90741", 0, false, false, nullptr);
    EXPECT_TRUE(id.opened);
    EXPECT_TRUE(id.iso_found);
    EXPECT_EQ(id.serial, "SLUS-90741");
    EXPECT_TRUE(id.serial_match);
    EXPECT_EQ(id.tracks, 2);
    EXPECT_EQ(id.error, "");
}
