// psxrun as a program: exit status, TTY text in summary.json, and the PNG
// and WAV files with the sizes the run implies.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include "tests/support/png_read.h"
#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin/psxrun";
const std::string kGuest = std::string(KV_BINARY_DIR) + "/guest";

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

int run(const std::string &args, const fs::path &out)
{
    fs::remove_all(out);
    const std::string cmd = kBin + " " + args + " --out " + out.string() + " 2>" + (out.string() + ".err");
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string field(const std::string &json, const std::string &key)
{
    const size_t k = json.find("\"" + key + "\": ");
    if (k == std::string::npos)
        return {};
    const size_t s = k + key.size() + 4;
    const size_t e = json.find_first_of(",\n}", json[s] == '"' ? json.find('"', s + 1) : s);
    return json.substr(s, e - s);
}

TEST(Psxrun, HelloSideLoadedOnTheTestRom)
{
    const fs::path out = fs::path(KV_BINARY_DIR) / "psxrun_test_hello";
    ASSERT_EQ(run("--bios " + kGuest + "/rom_minimal.bin --exe " + kGuest + "/hello.exe --frames 30", out), 0);
    const std::vector<uint8_t> js = read_file(out / "summary.json");
    const std::string json(js.begin(), js.end());
    EXPECT_NE(json.find("hello from korvantel\\n"), std::string::npos) << json;
    EXPECT_NE(json.find("hello: all checks passed\\n"), std::string::npos) << json;
    EXPECT_EQ(json.find("FAIL"), std::string::npos);
    EXPECT_EQ(field(json, "bios"), "\"MINIMAL\"");
    EXPECT_EQ(field(json, "frames"), "0");  // the program returned before the first VBlank
    // The summary says that the guest returned, and with what.
    EXPECT_EQ(field(json, "stop"), "\"the guest returned after 0 frames (v0 = 0, 0x00000000)\"");
    EXPECT_GT(std::stoull(field(json, "interpreted_instructions")), 10000u);

    PngRgb vram, disp;
    ASSERT_TRUE(png_read_rgb(out / "vram.png", vram));
    EXPECT_EQ(vram.width, 1024u);
    EXPECT_EQ(vram.height, 512u);
    ASSERT_TRUE(png_read_rgb(out / "display.png", disp));
    EXPECT_GT(disp.width, 0u);

    // 44,100 Hz stereo 16-bit for the guest time that passed.
    const std::vector<uint8_t> wav = read_file(out / "audio.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(&wav[24]), 44100u);
    EXPECT_EQ(wav[22], 2);
    const uint64_t cycles = std::stoull(field(json, "guest_cycles"));
    EXPECT_EQ(le32(&wav[40]), cycles * 44100 / 33868800 * 4);
    EXPECT_EQ(wav.size(), 44 + le32(&wav[40]));
}

// --help is an answer, not a mistake: the usage on stdout and status 0.
TEST(Psxrun, HelpPrintsTheUsageAndSucceeds)
{
    const fs::path out = fs::path(KV_BINARY_DIR) / "psxrun_test_help";
    fs::create_directories(out);
    const std::string cmd = kBin + " --help >" + (out / "out.txt").string() + " 2>" + (out / "err.txt").string();
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    const std::vector<uint8_t> o = read_file(out / "out.txt"), e = read_file(out / "err.txt");
    EXPECT_EQ(std::string(o.begin(), o.end()).rfind("usage: psxrun [--bios ROM]", 0), 0u);
    EXPECT_TRUE(e.empty()) << std::string(e.begin(), e.end());
}

TEST(Psxrun, SpinningProgramRunsItsFramesAndShowsTheDisplay)
{
    const fs::path out = fs::path(KV_BINARY_DIR) / "psxrun_test_spin";
    ASSERT_EQ(run("--exe " + kGuest + "/interp/interp_spin.exe --frames 4", out), 0);
    const std::vector<uint8_t> js = read_file(out / "summary.json");
    const std::string json(js.begin(), js.end());
    EXPECT_EQ(field(json, "frames"), "4");
    EXPECT_NE(json.find("spin: display filled\\n"), std::string::npos) << json;
    EXPECT_EQ(std::stoull(field(json, "guest_cycles")), 4u * 564480u);  // NTSC frames

    PngRgb disp;
    ASSERT_TRUE(png_read_rgb(out / "display.png", disp));
    EXPECT_EQ(disp.width, 320u);
    EXPECT_EQ(disp.height, 240u);
    const uint8_t *px = disp.at(160, 120);
    EXPECT_GT(px[0], 0xF0);  // red
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 0);
    const std::vector<uint8_t> wav = read_file(out / "audio.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(le32(&wav[40]), 4ull * 564480 * 44100 / 33868800 * 4);
}

TEST(Psxrun, DiscBootAndRefusals)
{
    const fs::path out = fs::path(KV_BINARY_DIR) / "psxrun_test_disc";
    ASSERT_EQ(run("--disc " + kGuest + "/hello_disc.cue --frames 600", out), 0);
    const std::vector<uint8_t> js = read_file(out / "summary.json");
    EXPECT_NE(std::string(js.begin(), js.end()).find("hello: all checks passed"), std::string::npos);

    struct Case {
        std::string args;
        const char *message;
    } cases[] = {
        {"--exe /nonexistent/x.exe", "cannot load"},
        {"--bios " + kGuest + "/rom_minimal.bin --exe " + kGuest + "/hello.exe --disc " + kGuest + "/hello_disc.cue",
         "at most one of --disc and --exe"},
        {"--exe a --frames 0", "--frames"},
        {"--bios /nonexistent/rom.bin --exe a", "BIOS image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(c.args, out), 1);
        const std::vector<uint8_t> err = read_file(out.string() + ".err");
        EXPECT_NE(std::string(err.begin(), err.end()).find(c.message), std::string::npos);
    }
}

// With the built-in BIOS (found beside the program) an image that cannot be
// opened is an error as with any other ROM, not a run with an empty drive;
// a FIFO given as an image or an EXE is refused without waiting for a
// writer; a memory-card folder whose card names would not fit is refused
// before anything is created.
TEST(Psxrun, UnusableInputsAreOneLineErrors)
{
    const fs::path out = fs::path(KV_BINARY_DIR) / "psxrun_test_refuse";
    const fs::path fx = fs::path(KV_BINARY_DIR) / "psxrun_test_refuse_fx";
    fs::remove_all(fx);
    fs::create_directories(fx / "folder.bin");
    ASSERT_EQ(mkfifo((fx / "fifo.bin").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((fx / "fifo.exe").c_str(), 0644), 0);
    { std::FILE *f = std::fopen((fx / "empty.bin").c_str(), "wb"); ASSERT_TRUE(f); std::fclose(f); }
    std::string deep = (fx / "cards").string();
    for (int i = 0; i < 6; ++i)
        deep += "/" + std::string(100, char('a' + i));

    struct Case {
        std::string args, message;
    } cases[] = {
        {"--disc " + (fx / "missing.bin").string(), "cannot open disc image"},
        {"--disc " + (fx / "folder.bin").string(), "cannot open disc image"},
        {"--disc " + (fx / "fifo.bin").string(), "cannot open disc image"},
        {"--disc " + (fx / "empty.bin").string(), "cannot open disc image"},
        {"--exe " + (fx / "fifo.exe").string(), "cannot load"},
        {"--disc " + kGuest + "/hello_disc.cue --memcard-dir " + deep, "memory-card folder name is too long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(c.args + " --frames 5", out), 1);
        const std::vector<uint8_t> e = read_file(out.string() + ".err");
        const std::string err(e.begin(), e.end());
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(fs::exists(out / "summary.json")) << "nothing ran";
    }
    EXPECT_FALSE(fs::exists(fx / "cards")) << "no card folder under a cut-off name";
    fs::remove_all(fx);
}

}  // namespace
