// Disc resolution and validation on discs made by the project's disc tool:
// normalisation to the owning cue sheet, the game-ID check and its texts,
// the per-disc tables, and (through the start-up probe in a program folder
// of the test's own) --disc, the configured path, disc.cfg and the prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/disc_resolve.h"
#include "host_test_util.h"

namespace fs = std::filesystem;
using hosttest::TempDir;

namespace {

// A disc whose boot file SLUS_907.41 gives the serial SLUS-90741; dir/stem.bin
// and dir/stem.cue.
bool make_disc(const fs::path &dir, const std::string &stem)
{
    fs::create_directories(dir);
    return hosttest::mkdisc("--boot " + (hosttest::guest_dir() / "hello.exe").string() +
                            " --boot-name SLUS_907.41 -o " + (dir / (stem + ".bin")).string());
}

struct TablesReset {
    ~TablesReset()
    {
        g_disc_serials.clear();
        g_disc_netplay_fps.clear();
        g_netplay_disc_expect = {};
    }
};

}  // namespace

TEST(DiscTables, StemKeysSerialsRosterAndNetplayExpectation)
{
    TablesReset reset;
    EXPECT_EQ(disc_stem_key("/games/Disc1.cue"), "DISC1");
    EXPECT_EQ(disc_stem_key("disc1.tar.bin"), "DISC1.TAR");

    // Without per-disc serials the game id is expected of every disc.
    EXPECT_EQ(expected_serial_for_disc("/x/any.cue", "SLUS-90741"), "SLUS-90741");
    g_disc_serials["DISC1"] = "SLUS-00001";
    EXPECT_EQ(expected_serial_for_disc("/x/disc1.bin", "SLUS-90741"), "SLUS-00001");
    EXPECT_EQ(expected_serial_for_disc("/x/Disc3.cue", "SLUS-90741"), "");

    const std::vector<fs::path> roster = {"/a/Disc2.cue", "/b/disc1.bin", "/c/DISC1.chd"};
    EXPECT_EQ(roster_index_for_disc(roster, "/elsewhere/Disc1.cue"), 1);
    EXPECT_EQ(roster_index_for_disc(roster, "/a/Disc4.cue"), -1);
    EXPECT_EQ(roster_index_for_disc(roster, ""), -1);

    g_netplay_disc_expect.require_cue = true;
    g_netplay_disc_expect.required_tracks = 2;
    g_netplay_disc_expect.required_disc_fp = "game-wide";
    g_disc_netplay_fps["DISC2"] = "disc-two";
    const KorvantelV4::NetplayDiscExpect one = netplay_expect_for_disc("/x/Disc1.cue");
    EXPECT_TRUE(one.require_cue);
    EXPECT_EQ(one.required_tracks, 2);
    EXPECT_EQ(one.required_disc_fp, "game-wide");
    EXPECT_EQ(netplay_expect_for_disc("/y/disc2.bin").required_disc_fp, "disc-two");
}

TEST(DiscValidation, GameIdCheckWarnsAndGoesOnMissingImageStops)
{
    TablesReset reset;
    TempDir tmp;
    ASSERT_TRUE(make_disc(tmp.path(), "Game"));
    const fs::path cue = tmp / "Game.cue";

    testing::internal::CaptureStderr();
    EXPECT_TRUE(validate_disc_for_launch(cue, "SLUS-90741"));
    EXPECT_TRUE(validate_disc_for_launch(cue, ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A wrong game's disc: warned with the launcher's reason (the expected id
    // in upper case) and the way to play it, accepted.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(validate_disc_for_launch(cue, "sces-00001"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Disc Image Warning: This disc is SLUS-90741, not SCES-00001, the game's disc.\n\nThis may be the wrong "
              "game or a corrupt image. The runtime will try to run it anyway.\n\nTo play this disc, write a "
              "game.toml for it and press Generate in the launcher's setup (see Playing your own disc in the "
              "README).\n");
    // Per-disc serials that do not list this disc expect nothing of it.
    g_disc_serials["OTHER"] = "SCES-00001";
    const DiscImageCheck unlisted = validate_disc_image(cue, "SCES-00001");
    EXPECT_TRUE(unlisted.opened && unlisted.iso_found && unlisted.serial_ok);
    g_disc_serials.clear();

    // An image without a file system: warned, accepted.
    hosttest::write_file(tmp / "noise.iso", std::string(2048 * 40, 'x'));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(validate_disc_for_launch(tmp / "noise.iso", ""));
    const std::string noise = testing::internal::GetCapturedStderr();
    EXPECT_EQ(noise.rfind("Disc Image Warning: ", 0), 0u) << noise;

    // A missing image: not found, refused.
    const fs::path missing = tmp / "Missing.cue";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_disc_for_launch(missing, ""));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Disc Image Not Found: ", 0), 0u) << err;
    const std::string tail = "\n\nSelected path:\n" + missing.string() + "\n";
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
}

TEST(DiscValidation, TrackFileResolvesToItsCueSheet)
{
    TempDir tmp;
    ASSERT_TRUE(make_disc(tmp.path(), "Game"));
    EXPECT_EQ(normalize_disc_path_for_launch(tmp / "Game.bin"), tmp / "Game.cue");
    EXPECT_EQ(resolve_persisted_disc_path("Game.bin", tmp.path()), tmp / "Game.cue");
    EXPECT_EQ(resolve_persisted_disc_path("", tmp.path()), fs::path());
    const std::string bin = (tmp / "Game.bin").string();
    EXPECT_EQ(resolve_disc_for_runtime({}, bin.c_str(), "SLUS-90741", "test"), tmp / "Game.cue");
}

// ---- Through the probe, in a program folder of the test's own ----------

namespace {

struct DiscProbe {
    TempDir tmp;
    fs::path dir = tmp / "prog";
    fs::path cwd = tmp / "cwd";
    fs::path probe;
    DiscProbe()
    {
        fs::create_directories(dir);
        fs::create_directories(cwd);
        probe = hosttest::install_probe(dir);
    }
    hosttest::RunResult disc(const std::string &args)
    {
        return hosttest::run_in(cwd, probe.string() + " disc --headless " + args);
    }
};

}  // namespace

TEST(DiscStartup, SourcesInOrder)
{
    DiscProbe p;
    ASSERT_TRUE(make_disc(p.dir / "discs", "Game"));
    ASSERT_TRUE(make_disc(p.dir / "discs", "Other"));
    const std::string game = (p.dir / "discs/Game.cue").string();
    const std::string other = (p.dir / "discs/Other.cue").string();
    hosttest::write_file(p.dir / "disc.cfg", "discs/Game.bin\n");

    // disc.cfg is relative to the program folder, not the working folder.
    hosttest::RunResult r = p.disc("");
    EXPECT_EQ(r.out, "result=" + game + "\n");
    EXPECT_EQ(r.err, "");

    // A configured relative path is found beside the program; a configured
    // path that exists nowhere is passed over silently.
    r = p.disc("--configured discs/Other.bin");
    EXPECT_EQ(r.out, "result=" + other + "\n");
    r = p.disc("--configured discs/Gone.cue");
    EXPECT_EQ(r.out, "result=" + game + "\n");
    EXPECT_EQ(r.err, "");

    // --disc naming a missing file is the only source tried.
    const std::string missing = (p.cwd / "missing.cue").string();
    r = p.disc("--override " + missing);
    EXPECT_EQ(r.out, "result=\n");
    EXPECT_EQ(r.err.rfind("Disc Image Not Found: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\n\nSelected path:\n" + missing + "\n"), std::string::npos) << r.err;

    // disc.cfg holding another game's disc (the game expects SCES-00001):
    // said and passed over; the game's own disc (SLUS-90741) is taken.
    r = p.disc("--fallback SCES-00001");
    EXPECT_EQ(r.out, "korvantel: the disc disc.cfg remembers (" + game +
                         ") was not taken: This disc is SLUS-90741, not SCES-00001, the game's disc.\nresult=\n");
    r = p.disc("--fallback SLUS-90741");
    EXPECT_EQ(r.out, "result=" + game + "\n");

    // Nothing usable and no prompt possible: what was dropped, the refusal
    // line, nothing stored.
    hosttest::write_file(p.dir / "disc.cfg", "discs/Gone.bin\n");
    r = p.disc("");
    EXPECT_EQ(r.out, "korvantel: the disc disc.cfg remembers (" + (p.dir / "discs/Gone.bin").string() +
                         ") no longer exists; it was dropped\nresult=\n");
    EXPECT_EQ(r.err, "korvantel: headless — cannot prompt for 'Select Korvantel disc image (.cue / .bin / .img / "
                     ".iso / .car / .chd)'.\n  Supply it on the command line:  --disc <path>   (or set it in "
                     "game.toml).\n");
    EXPECT_EQ(hosttest::read_file(p.dir / "disc.cfg"), "discs/Gone.bin\n");
}

TEST(DiscStartup, PickedTrackFileIsStoredAsItsCueSheet)
{
    DiscProbe p;
    ASSERT_TRUE(make_disc(p.tmp / "picked", "Game"));
    const fs::path bin = p.tmp / "bin";
    hosttest::install_dialog(bin, {(p.tmp / "picked/Missing.bin").string(), (p.tmp / "picked/Game.bin").string()});
    const hosttest::RunResult r =
        hosttest::run_in(p.cwd, "PATH='" + bin.string() + "':\"$PATH\" " + p.probe.string() + " disc");
    EXPECT_EQ(r.out, "result=" + (p.tmp / "picked/Game.cue").string() + "\n");
    EXPECT_EQ(hosttest::dialog_calls(bin), 2);
    EXPECT_EQ(r.err.rfind("Disc Image Not Found: ", 0), 0u) << r.err;
    // Outside the program folder: stored as an absolute path.
    EXPECT_EQ(hosttest::read_file(p.dir / "disc.cfg"), (p.tmp / "picked/Game.cue").string() + "\n");
}
