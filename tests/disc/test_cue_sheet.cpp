/*
 * Writes small cue sheets and placeholder track files into a scratch folder, parses them and
 * checks the resulting files, tracks and queries. The table test turns each parsed sheet into two
 * short strings, so one row can state a whole result and a mismatch prints readably. Track files
 * must be on disk before the parse, because the expected strings include whether each file was
 * found. Further tests cover unreadable sheets, usability, path resolution and extension matching.
 */
#include <gtest/gtest.h>

#include "disc/cue_sheet.h"
#include "disc_test_util.h"

using namespace disc_test;
using KorvantelV4::CueSheet;
using KorvantelV4::parse_cue_sheet;

namespace {

// Files appear in sheet order, one bracket per entry, so a dropped, added or reordered FILE line
// changes the string. An absent WAVE file gives "[a.wav other missing]".
std::string describe_files(const CueSheet& s) {
    std::string out;
    for (const auto& f : s.files)
        out += "[" + f.name + (f.binary ? " bin" : " other") + (f.exists ? " ok" : " missing") + "]";
    return out;
}

std::string describe_tracks(const CueSheet& s) {
    std::string out;
    for (const auto& t : s.tracks) {
        // to_string drops the leading zero of the sheet, so TRACK 01 prints as 1. The f number is
        // a position in s.files, counted from 0.
        out += "[" + std::to_string(t.number) + (t.audio ? " A" : " D") + " f" +
               std::to_string(t.file_index) + " i1=" + std::to_string(t.index1);
        // Frame 0 is a valid INDEX 00 position, so the flag decides here and not the value: a
        // track can print i0=0. A gap of zero below prints nothing, the same as no gap at all.
        if (t.has_index0) out += " i0=" + std::to_string(t.index0);
        if (t.pregap) out += " pre=" + std::to_string(t.pregap);
        if (t.postgap) out += " post=" + std::to_string(t.postgap);
        out += "]";
    }
    return out;
}

struct CueCase {
    const char* what;
    const char* text;
    const char* files;   // expected describe_files
    const char* tracks;  // expected describe_tracks
};

// Expected times are frames at 75 per second: 50:02:00 is (50*60+2)*75 = 225150, and 00:75:00 is
// 75*75 = 5625. POSTGAP 0:1:2147483647 comes to 75 more than a signed 32-bit count holds and is
// dropped, while 0:0:2147483647 just fits. "ok" and "missing" depend on the files ParseTable
// creates, so a row that names a new file expects "missing" unless the test writes it too.
const CueCase kCases[] = {
    {"two files, quoted names with blanks, any letter case, CRLF",
     "REM comment\r\nfile \"Track 01.bin\" binary\r\n  Track 01 MODE2/2352\r\n    index 01 00:00:00\r\n"
     "FILE \"Track 02.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n",
     "[Track 01.bin bin ok][Track 02.bin bin ok]", "[1 D f0 i1=0][2 A f1 i1=150 i0=0]"},
    {"one file, audio at 50 minutes",
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
     "INDEX 00 50:00:00\nINDEX 01 50:02:00\n",
     "[a.bin bin ok]", "[1 D f0 i1=0][2 A f0 i1=225150 i0=225000]"},
    {"INDEX before FILE or TRACK commits nothing; second INDEX 01 ignored",
     "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"a.bin\" BINARY\nINDEX 01 00:00:00\n"
     "TRACK 01 MODE2/2352\nINDEX 01 00:00:10\nINDEX 01 00:00:20\n",
     "[a.bin bin ok]", "[1 D f0 i1=10]"},
    {"a FILE line between TRACK and INDEX 01 drops the track",
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nFILE b.bin BINARY\nINDEX 01 00:00:00\n",
     "[a.bin bin ok][b.bin bin missing]", ""},
    {"PREGAP counts before INDEX 01 only, POSTGAP after it only",
     "FILE a.bin BINARY\nTRACK 01 AUDIO\nPOSTGAP 00:01:00\nPREGAP 00:02:00\nINDEX 01 00:00:00\n"
     "PREGAP 00:05:00\nPOSTGAP 00:03:00\n",
     "[a.bin bin ok]", "[1 A f0 i1=0 pre=150 post=225]"},
    {"FILE inside another word or a title is no FILE line: the pending track stays",
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nTITLE \"PROFILE\"\nTITLE \"my profile\nREM FILE b.bin BINARY\n"
     "FILES a.bin BINARY\nINDEX 01 00:00:00\n",
     "[a.bin bin ok]", "[1 D f0 i1=0]"},
    {"the keyword stands alone: blanks or a quote after it, or the end of the line",
     "  FILE\t\"Track 01.bin\" BINARY\nFILE\"a.bin\" BINARY\nFILE\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
     "[Track 01.bin bin ok][a.bin bin ok]", "[1 D f1 i1=0]"},
    {"a UTF-8 byte-order mark before the first keyword, and only there",
     "\xEF\xBB\xBF" "FILE \"Track 01.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
     "\xEF\xBB\xBF" "FILE \"Track 02.bin\" BINARY\r\nFILE \"Track 02.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n"
     "    INDEX 01 00:00:00\r\n",
     "[Track 01.bin bin ok][Track 02.bin bin ok]", "[1 D f0 i1=0][2 A f1 i1=0]"},
    {"empty quoted name adds nothing; WAVE and lower-case binary",
     "FILE \"\" BINARY\nFILE a.wav WAVE\nFILE a.bin binary\n", "[a.wav other missing][a.bin bin ok]", ""},
    {"TRACK without a type word is ignored",
     "FILE a.bin BINARY\nTRACK 01\nINDEX 01 00:00:00\n", "[a.bin bin ok]", ""},
    // Times are computed in 64 bits; one that does not fit a 32-bit frame
    // count makes its line malformed. Out-of-range seconds stay accepted.
    {"overflowing times are ignored, ss >= 60 accepted",
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nPREGAP 2147483647:00:00\nINDEX 00 99999999999999999999:00:00\n"
     "INDEX 01 00:75:00\nPOSTGAP 0:1:2147483647\nTRACK 02 MODE2/2352\nINDEX 01 0:0:2147483647\n",
     "[a.bin bin ok]", "[1 D f0 i1=5625][2 D f0 i1=2147483647]"},
};

}  // namespace

TEST(CueSheet, ParseTable) {
    for (const CueCase& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new folder per row, removed at the end of the iteration, keeps one row's files from
        // changing what the next one finds.
        TempDir dir;
        write_text(dir / "a.bin", "x");
        write_text(dir / "Track 01.bin", "x");
        write_text(dir / "Track 02.bin", "x");
        // The text is written in binary mode, so the CRLF line ends and byte-order marks of the
        // table reach the parser unchanged.
        write_text(dir / "game.cue", c.text);
        const CueSheet s = parse_cue_sheet(dir / "game.cue");
        // Holds for the rows without tracks as well: parsed tells that the sheet was read, not
        // that it described a disc.
        EXPECT_TRUE(s.parsed);
        EXPECT_EQ(describe_files(s), c.files);
        EXPECT_EQ(describe_tracks(s), c.tracks);
    }
}

TEST(CueSheet, QueriesAndMissingSheet) {
    TempDir dir;
    EXPECT_FALSE(parse_cue_sheet(dir / "none.cue").parsed);
    EXPECT_FALSE(parse_cue_sheet(dir / "none.cue").usable());
    // A folder with a sheet's name exists, and on some hosts even opens as a stream before reading
    // fails, so existence alone must not count as parsed.
    fs::create_directories(dir / "folder.cue");
    EXPECT_FALSE(parse_cue_sheet(dir / "folder.cue").parsed);

    write_text(dir / "d.bin", "x");
    write_text(dir / "a.cue",
               "FILE m.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
               "FILE d.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    CueSheet s = parse_cue_sheet(dir / "a.cue");
    EXPECT_FALSE(s.usable());  // m.bin is missing
    // A missing file still keeps the type its FILE line gave it, so m.bin counts as binary here.
    EXPECT_FALSE(s.has_non_binary_file());
    // The audio track lies in file 0 and the MODE2 track in file 1, so the answer follows the data
    // track and not the first file.
    EXPECT_EQ(s.data_file_index(), 1u);
    write_text(dir / "m.bin", "x");
    // The sheet is parsed afresh, as s was filled while m.bin was still absent.
    EXPECT_TRUE(parse_cue_sheet(dir / "a.cue").usable());

    // A sheet with files but no committed track is still usable.
    write_text(dir / "b.cue", "FILE d.bin BINARY\n");
    s = parse_cue_sheet(dir / "b.cue");
    EXPECT_TRUE(s.usable());
    // With no track to point at a file, the index falls back to 0.
    EXPECT_EQ(s.data_file_index(), 0u);

    // A line far longer than any sheet's (a binary file given as a sheet) is
    // ignored as a whole; the lines around it still count.
    write_text(dir / "long.cue", "FILE d.bin BINARY\nREM " + std::string(100000, 'x') +
                                     " FILE m.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00");
    s = parse_cue_sheet(dir / "long.cue");
    // One file shows that the " FILE m.bin" tail of the long line was not taken for a line of its
    // own. The track shows that parsing went on afterwards, and that a last line without a newline
    // counts.
    ASSERT_EQ(s.files.size(), 1u);
    ASSERT_EQ(s.tracks.size(), 1u);
}

TEST(CueSheet, ResolvesBackslashesAndLetterCase) {
    TempDir dir;
    write_text(dir / "sub" / "track.bin", "x");
    write_text(dir / "game.cue", "FILE \"sub\\TRACK.BIN\" BINARY\n");
    const CueSheet s = parse_cue_sheet(dir / "game.cue");
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_TRUE(s.files[0].exists);
    // The resolved path carries the spelling found on disk, while name below keeps the sheet's own
    // text, backslash and capitals included.
    EXPECT_EQ(s.files[0].path, dir / "sub" / "track.bin");
    EXPECT_EQ(s.files[0].name, "sub\\TRACK.BIN");
    // The folder part must match as the host compares names.
    EXPECT_FALSE(fs::exists(KorvantelV4::resolve_cue_relative_file(dir.path(), "SUB/track.bin")));
    // Absolute names are used as they are.
    EXPECT_EQ(KorvantelV4::resolve_cue_relative_file("/elsewhere", (dir / "sub/track.bin").string()),
              dir / "sub/track.bin");
}

TEST(CueSheet, ExtensionTest) {
    using KorvantelV4::path_has_extension_ci;
    EXPECT_TRUE(path_has_extension_ci("GAME.CUE", ".cue"));
    EXPECT_TRUE(path_has_extension_ci("dir.x/game.Chd", ".chd"));
    // A name that is nothing but ".cue" has no stem in front of the dot and so no extension, as in
    // std::filesystem.
    EXPECT_FALSE(path_has_extension_ci(".cue", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("cue", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("game.cuex", ".cue"));
}
