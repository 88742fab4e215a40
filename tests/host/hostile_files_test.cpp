// korvantel among hostile files: FIFOs, device links and folders where it
// keeps its sidecars and temporaries, a disc that is a device, a derived
// disc whose patch expands past its declared size, a settings file that is
// no file, a game file nested past the guard. Every run must end by itself
// (the timeout only detects a hang), lose nothing and, where it can, run
// the guest.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/program_folder.h"
#include "tests/support/read_file.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Exit statuses of timeout(1) when it had to end the program.
bool hung(int status) { return status == 124 || status == 137; }

struct Tree : ProgramFolder {
    // Runs the program from the working folder without a display, under a
    // generous timeout and, when given, a file-size limit in KiB. With
    // stop_at the program is ended once that line shows on its output (for
    // runs whose guest never ends); `stopped` tells whether it did.
    Outcome run(const std::vector<std::string> &args, long fsize_kib = 0, const char *stop_at = nullptr,
                bool *stopped = nullptr)
    {
        std::vector<std::string> envs;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.rfind("PSX_", 0) == 0 ||
                name.rfind("LNG_", 0) == 0 || name.rfind("SDL_", 0) == 0 || name == "APPIMAGE")
                continue;
            envs.push_back(entry);
        }
        const fs::path err_file = root / "stderr.txt";
        envs.push_back("KV_ERR=" + err_file.string());
        std::vector<const char *> envp;
        for (const std::string &e : envs)
            envp.push_back(e.c_str());
        envp.push_back(nullptr);
        // (bash's ulimit -f counts KiB; a write past it fails with EFBIG
        // once SIGXFSZ is ignored, and ends the writer otherwise)
        std::string script = fsize_kib > 0 ? "ulimit -f " + std::to_string(fsize_kib) + "; " : "";
        script += "exec timeout -s KILL 120 \"$0\" \"$@\" 2>\"$KV_ERR\"";
        std::vector<std::string> argv = {"/bin/bash", "-c", script, program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        PlatformProcessOptions o;
        o.cwd = work.c_str();
        o.envp = envp.data();
        o.pipe_stdout = true;
        Outcome r;
        PlatformProcess *p = platform_process_spawn(argv, o);
        if (!p) {
            ADD_FAILURE() << "cannot start the program";
            return r;
        }
        std::string line;
        while (platform_process_read_line(p, &line)) {
            r.out += line + "\n";
            if (stop_at && line == stop_at) {
                if (stopped)
                    *stopped = true;
                platform_process_kill(p);
                break;
            }
        }
        platform_process_wait(p, -1, &r.status);
        platform_process_close(p);
        const std::vector<uint8_t> e = read_file(err_file.string());
        r.err.assign(e.begin(), e.end());
        return r;
    }
};

bool names_fifo(const fs::path &p)
{
    std::error_code ec;
    return fs::is_fifo(fs::symlink_status(p, ec));
}

std::string sha256(const fs::path &p)
{
    std::string out;
    platform_process_run({"sha256sum", p.string()}, nullptr, &out, nullptr);
    return out.substr(0, 64);
}

const char kGuestDone[] = "tty: hello: all checks passed\n";

// FIFOs at the temporary names of the card, the run report and the freeze
// heartbeat, at the remembered disc and at settings.toml; /dev/zero behind
// bios.cfg.
TEST(HostileFiles, FifosAndDevicesBesideTheProgramNeitherHoldNorStopIt)
{
    Tree t;
    for (const fs::path &p : {t.app / "card1.mcd.tmp", t.app / "disc.cfg", t.app / "settings.toml",
                              t.work / "psx_last_run_report.json.tmp", t.work / "psx_freeze_heartbeat.json.tmp"})
        ASSERT_EQ(mkfifo(p.c_str(), 0644), 0) << p;
    fs::create_symlink("/dev/zero", t.app / "bios.cfg");

    // A game whose disc is missing: the remembered one is looked for, the
    // FIFO passed over with a line, and the run ends for want of a disc.
    fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/hello.exe", t.work / "hello.exe");
    std::ofstream(t.work / "game.toml") << "[game]\nname = \"Hello\"\nid = \"HELO-00001\"\nexe = \"hello.exe\"\n"
                                           "discs = [\"missing.cue\"]\n[recompiler]\nseeds = \"seeds.txt\"\n";
    Outcome r = t.run({"--headless"});
    ASSERT_FALSE(hung(r.status)) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("korvantel: ignoring '" + (t.app / "disc.cfg").string() + "': not a regular file\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("korvantel: no disc image selected; exiting.\n"), std::string::npos) << r.err;
    EXPECT_TRUE(names_fifo(t.app / "disc.cfg"));
    fs::remove(t.work / "game.toml");

    // With a disc the guest runs to its end; the card and the run report are
    // written past the FIFOs at the old temporary names.
    std::error_code ec;
    fs::remove(t.app / "card1.mcd", ec);
    if (!names_fifo(t.app / "card1.mcd.tmp"))
        ASSERT_EQ(mkfifo((t.app / "card1.mcd.tmp").c_str(), 0644), 0);
    r = t.run({"--headless", "--disc", t.disc.string()});
    ASSERT_FALSE(hung(r.status)) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(kGuestDone), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file(t.app / "card1.mcd", ec));
    EXPECT_EQ(fs::file_size(t.app / "card1.mcd", ec), 131072u);
    // A writer's temporary is a name of its own: what lies at the old fixed
    // name is someone else's and left as it is.
    EXPECT_TRUE(names_fifo(t.app / "card1.mcd.tmp"));
    // (the report is written at every exit; the heartbeat only once a beat
    // falls due, which a short run may not reach: its FIFO must not hold
    // the run either way)
    EXPECT_TRUE(fs::is_regular_file(t.work / "psx_last_run_report.json", ec));
    EXPECT_GT(fs::file_size(t.work / "psx_last_run_report.json", ec), 0u);

    // settings.toml is said to be what it is and is left alone, both runs.
    const std::string said = "korvantel: " + (t.app / "settings.toml").string() +
                             " is a FIFO, not a settings file; it was not read and is left as it is\n";
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_TRUE(names_fifo(t.app / "settings.toml"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.app / "settings.toml.bad", ec)));
    EXPECT_TRUE(fs::is_symlink(t.app / "bios.cfg"));
}

// A disc that is a device: named directly, or by the FILE line of a cue.
// It is refused as a disc at once (it was hashed for ever before the
// machine started), and the machine still starts, without a disc.
TEST(HostileFiles, DiscThatIsADeviceIsRefusedAndTheMachineStartsWithout)
{
    Tree t;
    const fs::path dev = t.root / "discs" / "zero.bin";
    fs::create_symlink("/dev/zero", dev);
    std::ofstream(t.root / "discs" / "zero.cue") << "FILE \"zero.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                                    "    INDEX 01 00:00:00\n";
    for (const fs::path &disc : {dev, t.root / "discs" / "zero.cue"}) {
        SCOPED_TRACE(disc);
        bool started = false;
        const Outcome r = t.run({"--headless", "--disc", disc.string()}, 0,
                                "korvantel runtime: executing from PC=0xBFC00000", &started);
        EXPECT_TRUE(started) << r.out << r.err;
        EXPECT_FALSE(hung(r.status) && !started) << r.out << r.err;
        EXPECT_NE(r.err.find("Could not open the disc image or its CUE-referenced BIN file."), std::string::npos)
            << r.err;
    }
}

// A derived disc whose patch writes far more than its manifest declares:
// the decoder is stopped once its output passes the size, so a run whose
// files may not grow past 16 MiB still meets the size refusal (the
// decoder writing on would have been stopped by the limit instead), and
// the cache holds nothing afterwards. A declared size past any disc is
// refused with the manifest.
TEST(HostileFiles, DerivedDiscPatchThatExpandsPastItsSizeIsStopped)
{
    Tree t;
    const fs::path stock = t.disc.parent_path() / "hello_disc.bin";
    const std::vector<uint8_t> bytes = read_file(stock.string());
    ASSERT_LT(bytes.size(), 8u << 20);
    const fs::path target = t.root / "target.bin";
    {
        std::ofstream out(target, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        const std::vector<char> zeros(1 << 20, 0);
        for (int i = 0; i < 64; ++i)
            out.write(zeros.data(), std::streamsize(zeros.size()));
    }
    const fs::path mods = t.app / "mods";
    const fs::path pkg = mods / "installed" / "mod.delta" / "1.0.0";
    fs::create_directories(pkg);
    const std::string xdelta3 = std::string(KV_BINARY_DIR) + "/bin/xdelta3";
    fs::create_symlink(xdelta3, t.app / "xdelta3");
    ASSERT_EQ(platform_process_run({xdelta3, "-e", "-9", "-s", stock.string(), target.string(),
                                    (pkg / "delta.vcdiff").string()},
                                   nullptr, nullptr, nullptr),
              0);
    ASSERT_LT(fs::file_size(pkg / "delta.vcdiff"), 1u << 20);
    fs::remove(target);
    auto manifest = [&](unsigned long long size) {
        std::ofstream(pkg / "manifest.toml") << "format_version = 1\nid = \"mod.delta\"\nversion = \"1.0.0\"\n"
                                                "name = \"Delta\"\n[[target]]\ngame_id = \"*\"\n"
                                                "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \""
                                             << sha256(pkg / "delta.vcdiff") << "\"\noutput_size = " << size
                                             << "\noutput_sha256 = \"" << std::string(64, 'a') << "\"\n";
    };
    std::ofstream(mods / "state.toml") << "format_version = 2\n\n[[package]]\nid = \"mod.delta\"\nenabled = true\n";

    manifest(bytes.size());
    Outcome r = t.run({"--headless", "--disc", t.disc.string()}, 16 * 1024);
    ASSERT_FALSE(hung(r.status)) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("mod.delta: derived disc has the wrong output size"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("korvantel runtime: executing from PC="), std::string::npos) << r.out;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(mods / "cache", ec))
        ADD_FAILURE() << "left in the cache: " << e.path();

    // 1,058,400,000 bytes is the largest disc; one byte more is no disc:
    // the manifest is set aside with that reason and the game runs without.
    manifest(1058400001ull);
    r = t.run({"--headless", "--disc", t.disc.string()});
    ASSERT_FALSE(hung(r.status)) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("korvantel: mod manifest ignored: " + (pkg / "manifest.toml").string()), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("derived_disc output_size is larger than any disc\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("building derived disc"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(kGuestDone), std::string::npos) << r.err;
}

// Dotted keys in inline tables nested over the lines of an array: each
// "{a.b = [" is three levels the parser descends (the inline table, table
// a, the array), so 45 of them nest 135 deep and are refused by the guard;
// 30 of them (90 deep) load.
TEST(HostileFiles, NestingOfDottedKeysAcrossArrayLinesIsCounted)
{
    Tree t;
    auto game = [&](int levels) {
        std::string text = "[game]\nname = \"Deep\"\nid = \"SLUS_000.00\"\n[extra]\nv = [\n";
        for (int i = 0; i < levels; ++i)
            text += "{a.b = [\n";
        text += "1\n";
        for (int i = 0; i < levels; ++i)
            text += "]}\n";
        text += "]\n";
        const fs::path p = t.work / ("deep" + std::to_string(levels) + ".toml");
        std::ofstream(p) << text;
        return p;
    };
    const fs::path deep = game(45);
    Outcome r = t.run({"--headless", "--game", deep.string()});
    ASSERT_FALSE(hung(r.status)) << r.out << r.err;
    EXPECT_NE(r.err.find("korvantel: failed to load --game " + deep.string() + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nested deeper than 100 levels"), std::string::npos) << r.err;
    const fs::path shallow = game(30);
    r = t.run({"--headless", "--game", shallow.string()});
    ASSERT_FALSE(hung(r.status)) << r.out << r.err;
    EXPECT_EQ(r.err.find("nested deeper"), std::string::npos) << r.err;
}

}  // namespace
