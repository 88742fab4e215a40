/*
 * Checks which path is mounted, which path supplies the data and what message is given when a disc
 * is requested by file name. A table of small folders drives the first test: a row's files are
 * written to a fresh temporary folder, resolve_disc_path is called on one name in it, and the
 * result is compared field by field with the row's expectation. The second test covers requests
 * that do not fit the table: an empty path, a relative path and a directory.
 */
#include <gtest/gtest.h>

#include "disc/disc_path.h"
#include "disc_test_util.h"

using namespace disc_test;
using KorvantelV4::DiscPathResolution;
using KorvantelV4::resolve_disc_path;

namespace {

// The names hold spaces, so the sheet has to quote them. Rows that expect this sheet to be mounted
// write both track files, because a sheet with a missing FILE does not take over a track's
// request. INDEX 01 of the audio track lies 150 frames into its file (2 seconds of 75 frames).
const char* kTwoTrackCue =
    "FILE \"Track 01.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
    "FILE \"Track 02.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n";

// The paths are kept relative because the temporary folder's name is known only at run time; the
// test joins them to it before comparing.
struct Expect {
    const char* mount;  // file name relative to the folder ("" = empty path)
    const char* data;
    // In the table a redirected row also sets uses_cue, while a row that fell back leaves it
    // false, since the image is then mounted without its sheet. All three are false both for a
    // plain image and for a request that could not be resolved.
    bool uses_cue, redirected, fell_back;
    // Compared as the full text, so a change to the resolver's wording must be made here too. An
    // empty string requires that no message is given.
    const char* notice;
};

struct Case {
    const char* what;
    // An empty list leaves the folder bare, which is how an absent cue with nothing beside it is
    // set up.
    std::vector<std::pair<const char*, const char*>> files;  // name, content
    const char* request;
    Expect expect;
};

}  // namespace

TEST(DiscPath, ResolutionTable) {
    // For example, a request for "Track 02.bin" finds Game.cue, which names it and has both files
    // present. The sheet is mounted, and the data path becomes "Track 01.bin", the sheet's data
    // track, not the audio file that was asked for.
    const Case cases[] = {
        {"track file redirected to the cue that owns it",
         {{"Game.cue", kTwoTrackCue}, {"Track 01.bin", "x"}, {"Track 02.bin", "x"}},
         "Track 01.bin",
         {"Game.cue", "Track 01.bin", true, true, false,
          "Mounting \"Game.cue\" instead of \"Track 01.bin\" so the disc's 2 tracks (including CD audio) "
          "are available."}},
        {"the audio track file of a dump also mounts its cue",
         {{"Game.cue", kTwoTrackCue}, {"Track 01.bin", "x"}, {"Track 02.bin", "x"}},
         "Track 02.bin",
         {"Game.cue", "Track 01.bin", true, true, false,
          "Mounting \"Game.cue\" instead of \"Track 02.bin\" so the disc's 2 tracks (including CD audio) "
          "are available."}},
        {"single-track cue: redirected without notice",
         {{"game.cue", "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"}, {"game.bin", "x"}},
         "game.bin", {"game.cue", "game.bin", true, true, false, ""}},
        {"a cue with a missing FILE owns nothing",
         {{"game.cue", "FILE game.bin BINARY\nFILE gone.bin BINARY\n"}, {"game.bin", "x"}},
         "game.bin", {"game.bin", "game.bin", false, false, false, ""}},
        {"usable cue mounted as it is, data path from its data track",
         {{"Game.cue", kTwoTrackCue}, {"Track 01.bin", "x"}, {"Track 02.bin", "x"}},
         "Game.cue", {"Game.cue", "Track 01.bin", true, false, false, ""}},
        {"WAVE audio: fall back to the data file",
         {{"game.cue", "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                       "FILE audio.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"},
          {"game.bin", "x"}, {"audio.wav", "x"}},
         "game.cue",
         {"game.bin", "game.bin", false, false, true,
          "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to "
          "\"game.bin\". CD audio tracks described by the cue will not be available."}},
        {"all files missing, no sibling image",
         {{"game.cue", "FILE a.bin BINARY\nFILE \"b b.bin\" BINARY\n"}},
         "game.cue",
         {"game.cue", "game.cue", false, false, false,
          "The cue sheet \"game.cue\" references files that are not next to it: \"a.bin\", \"b b.bin\"."}},
        {"absent cue with an image of the same stem",
         {{"game.iso", "x"}},
         "game.cue",
         {"game.iso", "game.iso", false, false, true,
          "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to "
          "\"game.iso\". CD audio tracks described by the cue will not be available."}},
        {"absent cue, nothing beside it",
         {}, "game.cue",
         {"game.cue", "game.cue", false, false, false, "The cue sheet \"game.cue\" could not be read."}},
        {"WAVE only, no fallback",
         {{"game.cue", "FILE audio.wav WAVE\n"}, {"audio.wav", "x"}}, "game.cue",
         {"game.cue", "game.cue", false, false, false,
          "The cue sheet \"game.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed "
          "sector geometry and cannot be mounted."}},
        {"no FILE at all", {{"game.cue", "REM\n"}}, "game.cue",
         {"game.cue", "game.cue", false, false, false, "The cue sheet \"game.cue\" names no FILE."}},
        {"sibling image found with an upper-case extension",
         {{"Game.BIN", "x"}, {"game.BIN", "x"}}, "Game.cue",
         {"Game.BIN", "Game.BIN", false, false, true,
          "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to "
          "\"Game.BIN\". CD audio tracks described by the cue will not be available."}},
        {"stem differing only in case is no sibling", {{"game.BIN", "x"}}, "Game.cue",
         {"Game.cue", "Game.cue", false, false, false, "The cue sheet \"Game.cue\" could not be read."}},
        {"CHD mounted directly", {{"game.cue", kTwoTrackCue}, {"game.CHD", "x"}}, "game.CHD",
         {"game.CHD", "game.CHD", false, false, false, ""}},
        {"the cue with the track's stem wins",
         {{"a.cue", "FILE game.bin BINARY\n"}, {"game.cue", "FILE game.bin BINARY\n"}, {"z.cue", "FILE game.bin BINARY\n"},
          {"game.bin", "x"}},
         "game.bin", {"game.cue", "game.bin", true, true, false, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Images hold the single byte "x", so these rows depend on file names and cue text and not
        // on valid sectors.
        for (const auto& [name, text] : c.files) write_text(dir / name, text);
        const DiscPathResolution r = resolve_disc_path(dir / c.request);
        // The request is reported unchanged even when another file is mounted in its place.
        EXPECT_EQ(r.requested, dir / c.request);
        EXPECT_EQ(r.mount_path, dir / c.expect.mount);
        EXPECT_EQ(r.data_path, dir / c.expect.data);
        EXPECT_EQ(r.uses_cue, c.expect.uses_cue);
        EXPECT_EQ(r.redirected_to_cue, c.expect.redirected);
        EXPECT_EQ(r.fell_back, c.expect.fell_back);
        EXPECT_EQ(r.notice, c.expect.notice);
    }
}

TEST(DiscPath, EmptyRelativeAndFolderPaths) {
    // An empty request must stay empty; made absolute like the relative path below, it would turn
    // into the current folder.
    const DiscPathResolution empty = resolve_disc_path("");
    EXPECT_TRUE(empty.requested.empty());
    EXPECT_TRUE(empty.mount_path.empty());
    EXPECT_TRUE(empty.data_path.empty());
    EXPECT_FALSE(empty.uses_cue || empty.fell_back || empty.redirected_to_cue);
    EXPECT_TRUE(empty.notice.empty());

    // Nothing creates this file: the path is made absolute against the current folder whether or
    // not it exists.
    const DiscPathResolution rel = resolve_disc_path("some/disc.iso");
    EXPECT_TRUE(rel.requested.is_absolute());
    EXPECT_EQ(rel.requested, fs::current_path() / "some/disc.iso");

    TempDir dir;
    fs::create_directories(dir / "folder");
    // A directory passes straight through as both paths, without a search for images and without a
    // message.
    const DiscPathResolution folder = resolve_disc_path(dir / "folder");
    EXPECT_EQ(folder.mount_path, dir / "folder");
    EXPECT_EQ(folder.data_path, dir / "folder");
    EXPECT_TRUE(folder.notice.empty());
}
