// psxrun as a program: exit status, TTY text in summary.json, and the PNG
// and WAV files with the sizes the run implies.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <signal.h>

#include "tests/support/png_read.h"
#include "tests/support/program_until.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_temp_cwd.h"
#include "tests/support/writer_temps.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin/psxrun";
const std::string kGuest = std::string(KV_BINARY_DIR) + "/guest";

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// program: psxrun, or a link to it whose folder is then the program folder.
int run(const std::string &args, const fs::path &out, const std::string &program = kBin)
{
    fs::remove_all(out);
    const std::string cmd = program + " " + args + " --out " + out.string() + " 2>" + (out.string() + ".err");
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
    const std::string help(o.begin(), o.end());
    EXPECT_EQ(help.rfind("usage: psxrun [--bios ROM]", 0), 0u);
    EXPECT_TRUE(e.empty()) << std::string(e.begin(), e.end());
    // After the synopsis, a line for each option that takes something,
    // saying what it takes.
    for (const char *line : {"\n  --rewind K@FRAME      after frame FRAME goes back to the K-th newest rewind entry\n",
                             "\n  --vram-crcs FILE      writes a line per frame: the frame number and the VRAM's CRC-32\n",
                             "\n  --pad1 HEXBUTTONS     player 1's buttons, 1 to 4 hex digits, active low: a 0 bit is a\n",
                             "\n  --save-slot N@FRAME   saves to slot N after frame FRAME\n",
                             "N is 0..11, as in the file names", "the messages, like the save-state menu, count from 1"})
        EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
    for (const char *option : {"--bios", "--disc", "--exe", "--frames", "--out", "--interp-only", "--memcard-dir",
                               "--record-gpu", "--debug-port", "--save-root", "--load-slot", "--game"})
        EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << option << "\n" << help;
}

// Every line of a run numbers a slot the same way, from 1 as the save-state
// menu does (the options count from 0, as the file names do); a requested
// save or load that fails, or that the run ends before, makes the run exit 1.
TEST(Psxrun, SlotLinesCountFromOneAndFailedSlotsExitOne)
{
    const fs::path dir = fs::path(KV_BINARY_DIR) / "psxrun_test_slots";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string disc = "--disc " + std::string(KV_BINARY_DIR) + "/demo/demo.cue --save-root " +
                             (dir / "saves").string();
    auto err_of = [&](const fs::path &out) {
        const std::vector<uint8_t> e = read_file(out.string() + ".err");
        return std::string(e.begin(), e.end());
    };
    // The slot numbers of every line that names a slot.
    auto slot_numbers = [](const std::string &err) {
        std::vector<std::string> numbers;
        for (size_t at = err.find("slot "); at != std::string::npos; at = err.find("slot ", at + 5)) {
            size_t end = at + 5;
            while (end < err.size() && std::isdigit((unsigned char)err[end]))
                ++end;
            if (end > at + 5)
                numbers.push_back(err.substr(at + 5, end - at - 5));
        }
        return numbers;
    };
    struct Case {
        std::string args;
        int status;
        std::vector<std::string> lines;  // each on stderr
        std::string slot;                // the number every line that names a slot shows
    } cases[] = {
        {"--frames 100 --save-slot 2@80", 0, {"savestate: SAVED slot 3 ", "psxrun: save slot 3 done (audio frame "}, "3"},
        {"--frames 20 --load-slot 2", 0, {"savestate: LOADED slot 3 ", "psxrun: load slot 3 done\n"}, "3"},
        {"--frames 20 --load-slot 6", 1, {"savestate: LOAD FAILED slot 7 ", "psxrun: load slot 7 FAILED\n"}, "7"},
        {"--frames 10 --save-slot 0@50", 1, {"psxrun: save slot 1 FAILED: the run ended before it was made\n"}, "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const fs::path out = dir / "out";
        EXPECT_EQ(run(disc + " " + c.args, out), c.status) << err_of(out);
        const std::string err = err_of(out);
        for (const std::string &line : c.lines)
            EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
        const std::vector<std::string> numbers = slot_numbers(err);
        EXPECT_FALSE(numbers.empty()) << err;
        for (const std::string &n : numbers)
            EXPECT_EQ(n, c.slot) << err;
        EXPECT_TRUE(fs::exists(out / "summary.json")) << "the run's files are written either way";
    }
    // In the demo's folder in the BIOS's: the demo disc boots no serial, so
    // the folder is named by the program's text.
    std::vector<fs::path> saved;
    for (const auto &e : fs::recursive_directory_iterator(dir / "saves"))
        if (e.path().filename() == "state_80010000_slot02.pst")
            saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].parent_path().parent_path(), dir / "saves" / "openbios");
    EXPECT_EQ(saved[0].parent_path().filename().string().rfind("exe-", 0), 0u) << saved[0];
    fs::remove_all(dir);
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

// The offset of the first copy of `needle` in `hay`, npos when there is none
// or more than one.
size_t only_copy(const std::string &hay, const std::string &needle)
{
    const size_t at = hay.find(needle);
    return at != std::string::npos && hay.find(needle, at + 1) == std::string::npos ? at : std::string::npos;
}

std::string hex_of(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string slurp_text(const fs::path &p)
{
    const std::vector<uint8_t> b = read_file(p);
    return std::string(b.begin(), b.end());
}

// The guest's console text of a run's summary (JSON-escaped newlines).
std::string last_word_line(const std::string &json)
{
    const std::string key = "modprobe: word ";
    const size_t at = json.rfind(key);
    return at == std::string::npos ? std::string() : json.substr(at + key.size(), 8);
}

// Where the modprobe guest's patchable bytes lie: its data word 11111111
// in RAM, and its "stock" text on the disc (the sector, the offset in its
// 2,048 bytes of user data, and that offset from the start of user data).
struct ModprobeSites {
    bool found = false;
    uint32_t word_addr = 0;
    uint32_t lba = 0, in_sector = 0;
    uint64_t user_offset = 0;
};

ModprobeSites modprobe_sites()
{
    ModprobeSites at;
    const std::string exe = slurp_text(kGuest + "/modprobe/modprobe.exe");
    const std::string disc = slurp_text(kGuest + "/modprobe/modprobe_disc.bin");
    const size_t word_at = only_copy(exe, std::string("\x11\x11\x11\x11", 4));
    const size_t text_at = only_copy(disc, std::string("stock\0", 6));
    if (word_at == std::string::npos || word_at < 2048 || text_at == std::string::npos || text_at % 2352 < 24)
        return at;
    at.word_addr = le32(reinterpret_cast<const uint8_t *>(exe.data()) + 0x18) + (uint32_t)(word_at - 2048);
    at.lba = (uint32_t)(text_at / 2352);
    at.in_sector = (uint32_t)(text_at % 2352 - 24);
    at.user_offset = (uint64_t)at.lba * 2048 + at.in_sector;
    at.found = true;
    return at;
}

// The probe's game description in dir, with its executable beside it and
// the probe disc.
void write_probe_game(const fs::path &dir)
{
    fs::copy_file(kGuest + "/modprobe/modprobe.exe", dir / "modprobe.exe");
    std::ofstream(dir / "game.toml") << "[game]\nname = \"Probe\"\nid = \"KVPROBE-00001\"\nexe = \""
                                     << (dir / "modprobe.exe").string() << "\"\ndisc = \"" << kGuest
                                     << "/modprobe/modprobe_disc.cue\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
}

// --game with a package that patches the boot EXE on the disc (a disc write)
// and a data word of the running program (an executable write), the disc
// taken from the description, the package in the mods folder of psxrun's
// program folder (here a link to psxrun beside the description): the first run prints the disc-patched text,
// finds the patched word and puts it back to stock before its state is
// saved; the second run loads that state and the executable write applies
// again.
TEST(Psxrun, GameModPlanAppliesDiscAndExeWritesAcrossStates)
{
    const fs::path dir = fs::path(KV_BINARY_DIR) / "psxrun_test_modplan";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const ModprobeSites at = modprobe_sites();
    ASSERT_TRUE(at.found);
    const uint32_t word_addr = at.word_addr;
    const uint64_t user_offset = at.user_offset;

    write_probe_game(dir);
    const fs::path pkg = dir / "mods" / "installed" / "kv.probe" / "1.0.0";
    fs::create_directories(pkg);
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%08X", word_addr);
    std::ofstream(pkg / "manifest.toml")
        << "format_version = 9\nid = \"kv.probe\"\nversion = \"1.0.0\"\nname = \"Probe\"\n"
           "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
           "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = "
        << user_offset << "\nexpected = \"" << hex_of("stock") << "\"\nreplace = \"" << hex_of("moded")
        << "\"\n[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " << addr
        << "\nexpected = \"11111111\"\nreplace = \"22222222\"\n";
    std::ofstream(dir / "mods" / "state.toml") << "format_version = 2\n\n[[package]]\nid = \"kv.probe\"\nenabled = true\n";

    const std::string game = "--game " + (dir / "game.toml").string() + " --save-root " + (dir / "saves").string();
    const fs::path out = dir / "out";
    const std::string linked = (dir / "psxrun").string();
    fs::create_symlink(kBin, linked);
    ASSERT_EQ(run(game + " --frames 90 --save-slot 3@60", out, linked), 0) << slurp_text(out.string() + ".err");
    std::string json = slurp_text(out / "summary.json");
    EXPECT_NE(json.find("modprobe: text moded\\n"), std::string::npos) << json;
    EXPECT_NE(json.find("modprobe: word 22222222\\nmodprobe: word 11111111\\n"), std::string::npos) << json;
    EXPECT_EQ(last_word_line(json), "11111111") << json;
    EXPECT_NE(slurp_text(out.string() + ".err").find("psxrun: save slot 4 done"), std::string::npos);

    ASSERT_EQ(run(game + " --frames 30 --load-slot 3", out, linked), 0) << slurp_text(out.string() + ".err");
    EXPECT_NE(slurp_text(out.string() + ".err").find("psxrun: load slot 4 done"), std::string::npos);
    json = slurp_text(out / "summary.json");
    EXPECT_EQ(last_word_line(json), "22222222") << json;
    fs::remove_all(dir);
}

// A package written with natural TOML types: the patch's address as a hex
// string, a boolean option whose default is the TOML boolean and a
// condition on it written as one. psxrun takes it and the patch applies;
// a manifest with a key of the wrong type is ignored with a message that
// names the package, the entry, the key and the type it takes.
TEST(Psxrun, GameModPackageInNaturalTomlTypesLoads)
{
    const fs::path dir = fs::path(KV_BINARY_DIR) / "psxrun_test_natural_types";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const ModprobeSites at = modprobe_sites();
    ASSERT_TRUE(at.found);
    const uint32_t word_addr = at.word_addr;
    write_probe_game(dir);
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%08X", word_addr);
    auto manifest = [&](const std::string &id, const std::string &default_value) {
        const fs::path pkg = dir / "mods" / "installed" / id / "1.0.0";
        fs::create_directories(pkg);
        std::ofstream(pkg / "manifest.toml")
            << "format_version = 9\nid = \"" << id << "\"\nversion = \"1.0.0\"\nname = \"Probe\"\n"
            << "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
            << "[[option]]\nfeature = \"main\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\ndefault = "
            << default_value << "\n[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = \"" << addr
            << "\"\nexpected = \"11111111\"\nreplace = \"22222222\"\nwhen_option = \"on\"\nwhen_value = true\n";
        return pkg / "manifest.toml";
    };
    manifest("kv.natural", "true");
    const fs::path wrong = manifest("kv.wrong", "1");
    std::ofstream(dir / "mods" / "state.toml") << "format_version = 2\n\n[[package]]\nid = \"kv.natural\"\n"
                                                  "enabled = true\n";
    const fs::path out = dir / "out";
    // psxrun linked into the folder takes the mods folder there.
    const std::string linked = (dir / "psxrun").string();
    fs::create_symlink(kBin, linked);
    ASSERT_EQ(run("--game " + (dir / "game.toml").string() + " --frames 90", out, linked), 0)
        << slurp_text(out.string() + ".err");
    const std::string json = slurp_text(out / "summary.json");
    EXPECT_NE(json.find("modprobe: word 22222222\\n"), std::string::npos) << json;
    EXPECT_NE(slurp_text(out.string() + ".err")
                  .find(wrong.string() + ": package \"kv.wrong\", option 1 \"on\" (feature \"main\"): \"default\" must be "
                                         "true or false (a boolean, or the string \"true\" or \"false\"), not an "
                                         "integer (1) (line 16)\n"),
              std::string::npos)
        << slurp_text(out.string() + ".err");
    fs::remove_all(dir);
}

// A package whose guard does not hold: the refusal names the package, the
// patch and the bytes expected beside those found, the game runs
// unmodified to its frames, and psxrun exits 1 as its --help says. For an
// executable write (checked when the program is entered) and a disc write
// (checked as the drive reads the sector).
TEST(Psxrun, GameModPlanRefusedByItsGuardNamesThePatchAndExitsOne)
{
    const fs::path dir = fs::path(KV_BINARY_DIR) / "psxrun_test_modguard";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const ModprobeSites at = modprobe_sites();
    ASSERT_TRUE(at.found);
    const uint32_t word_addr = at.word_addr;
    const std::string sector = "LBA " + std::to_string(at.lba) + "+" + std::to_string(at.in_sector);
    write_probe_game(dir);
    const std::string linked = (dir / "psxrun").string();
    fs::create_symlink(kBin, linked);
    char addr[16], last[16];
    std::snprintf(addr, sizeof addr, "0x%08X", word_addr);
    std::snprintf(last, sizeof last, "0x%08X", word_addr + 3);  // the byte that differs
    struct Case {
        const char *name;
        std::string patch;  // the second [[patch]] entry, after a disc patch whose guard holds elsewhere
        std::string refusal, detail;
    } cases[] = {
        {"executable", std::string("target = \"main_exe\"\naddress = \"") + addr + "\"\nexpected = \"11111112\"\n" +
                           "replace = \"22222222\"\n",
         std::string(" rejected at ") + last + " (expected-byte guard failed; booting unmodified)",
         std::string("korvantel: mod plan guard: package \"kv.guard\" patch 2 (feature \"main\") expects 11 11 11 12 at ") +
             addr + ", found 11 11 11 11"},
        {"disc", "target = \"disc_user\"\noffset = " + std::to_string(at.user_offset) + "\nexpected = \"" +
                     hex_of("stocK") + "\"\nreplace = \"" + hex_of("moded") + "\"\n",
         " rejected at " + sector + " (expected-byte guard failed; disc overlay disabled)",
         "korvantel: mod plan guard: package \"kv.guard\" patch 2 (feature \"main\") expects 73 74 6F 63 4B at " +
             sector + ", found 73 74 6F 63 6B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pkg = dir / "mods" / "installed" / "kv.guard" / "1.0.0";
        fs::remove_all(dir / "mods");
        fs::create_directories(pkg);
        std::ofstream(pkg / "manifest.toml")
            << "format_version = 9\nid = \"kv.guard\"\nversion = \"1.0.0\"\nname = \"Guard\"\n"
               "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
               "[[option]]\nfeature = \"main\"\nid = \"never\"\nlabel = \"Never\"\ntype = \"boolean\"\n"
               "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = \"0x80000000\"\nexpected = \"00\"\n"
               "replace = \"01\"\nwhen_option = \"never\"\nwhen_value = true\n"
               "[[patch]]\nfeature = \"main\"\n"
            << c.patch;
        std::ofstream(dir / "mods" / "state.toml") << "format_version = 2\n\n[[package]]\nid = \"kv.guard\"\nenabled = true\n";
        const fs::path out = dir / "out";
        EXPECT_EQ(run("--game " + (dir / "game.toml").string() + " --frames 60", out, linked), 1);
        const std::string err = slurp_text(out.string() + ".err");
        EXPECT_NE(err.find(c.refusal + "\n" + c.detail + "\n"), std::string::npos) << err;
        EXPECT_NE(err.find("\npsxrun: the mod plan was refused by its expected-byte guard; the game ran unmodified\n"),
                  std::string::npos)
            << err;
        // The run itself went on, unmodified, and wrote its outputs.
        const std::string json = slurp_text(out / "summary.json");
        EXPECT_NE(json.find("modprobe: text stock\\n"), std::string::npos) << json;
        EXPECT_EQ(last_word_line(json), "11111111") << json;
    }
    fs::remove_all(dir);
}

// Options that would lose a request or that pass a limit say so, in one
// line, before anything runs: a second save, load or rewind would replace
// the first; a frame count past the cap names the cap.
TEST(Psxrun, RepeatedRequestsAndCountsPastTheCapAreRefusedWithTheReason)
{
    const fs::path out = fs::path(KV_BINARY_DIR) / "psxrun_test_repeat";
    const std::string disc = "--disc " + std::string(KV_BINARY_DIR) + "/demo/demo.cue --save-root " +
                             (fs::path(KV_BINARY_DIR) / "psxrun_test_repeat_saves").string();
    const struct {
        std::string args, message;
    } cases[] = {
        {"--save-slot 1@10 --save-slot 2@20",
         "psxrun: --save-slot given twice (1@10, then 2@20): a run makes one save; run again for another\n"},
        {"--load-slot 1 --load-slot 1", "psxrun: --load-slot given twice (1, then 1): a run makes one load"},
        {"--rewind 1@5 --rewind 2@6", "psxrun: --rewind given twice: a run goes back once\n"},
        {"--frames 100000001", "psxrun: --frames 100000001 is more than the 100000000 frames a run may ask for\n"},
        {"--frames 99999999999999999999999", "is more than the 100000000 frames a run may ask for\n"},
        {"--frames 0", "psxrun: --frames needs a positive count\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(disc + " " + c.args, out), 1);
        const std::vector<uint8_t> e = read_file(out.string() + ".err");
        const std::string err(e.begin(), e.end());
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(out / "summary.json")) << "nothing ran";
    }
}

// Something other than a state file at a requested slot's name (a FIFO, a
// folder) is refused as what it is; the run goes on, writes its files and
// exits 1; the FIFO is left alone.
TEST(Psxrun, SlotNameThatIsNoFileIsRefusedAsWhatItIs)
{
    const fs::path dir = fs::path(KV_BINARY_DIR) / "psxrun_test_slot_kinds";
    fs::remove_all(dir);
    const std::string disc = "--disc " + std::string(KV_BINARY_DIR) + "/demo/demo.cue --save-root " +
                             (dir / "saves").string() + " --frames 20 ";
    // The demo's slot folder, as a first run names it.
    fs::create_directories(dir);
    const fs::path first = dir / "first";
    ASSERT_EQ(std::system((kBin + " " + disc + "--out " + first.string() + " >" + first.string() + ".out 2>&1").c_str()),
              0);
    const std::string said = slurp_text(first.string() + ".out"), key = "korvantel: save-state slots in ";
    ASSERT_NE(said.find(key), std::string::npos) << said;
    const size_t from = said.find(key) + key.size();
    const fs::path states = said.substr(from, said.find('\n', from) - from);
    ASSERT_EQ(states.parent_path(), dir / "saves" / "openbios");
    fs::create_directories(states / "state_80010000_slot04.pst");
    ASSERT_EQ(mkfifo((states / "state_80010000_slot03.pst").c_str(), 0644), 0);
    const struct {
        std::string args, line;
    } cases[] = {
        {"--load-slot 3", "psxrun: load slot 4 refused: " + (states / "state_80010000_slot03.pst").string() +
                              " is a FIFO, not a save state\n"},
        {"--save-slot 3@5", "psxrun: save slot 4 refused: " + (states / "state_80010000_slot03.pst").string() +
                                " is a FIFO, not a save state\n"},
        {"--load-slot 4", "psxrun: load slot 5 refused: " + (states / "state_80010000_slot04.pst").string() +
                              " is a folder, not a save state\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const fs::path out = dir / "out";
        EXPECT_EQ(run(disc + c.args, out), 1);
        const std::string err = slurp_text(out.string() + ".err");
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(err.find("missing"), std::string::npos) << err;
        EXPECT_TRUE(fs::exists(out / "summary.json")) << err;
    }
    EXPECT_TRUE(fs::is_fifo(states / "state_80010000_slot03.pst"));
    fs::remove_all(dir);
}

// The member of the last-run report as text (a quoted string's contents).
std::string report_member(const std::string &json, const std::string &key)
{
    const size_t k = json.find("\"" + key + "\":\"");
    if (k == std::string::npos)
        return "<absent>";
    const size_t at = k + key.size() + 4;
    return json.substr(at, json.find('"', at) - at);
}

// What a run that a signal ended leaves: status 128 + the signal, every
// output in place with the signal as the summary's stop, no partial file,
// and the last-run report naming the signal.
void expect_ended_by(const ProgramUntil &r, const fs::path &work, const fs::path &out, int sig, const char *name)
{
    EXPECT_TRUE(r.in_time) << r.out;
    EXPECT_EQ(r.status, 128 + sig) << r.out;
    const std::string json = slurp_text(out / "summary.json");
    EXPECT_EQ(field(json, "stop"), std::string("\"ended by ") + name + "\"") << json << r.out;
    for (const char *f : {"vram.png", "display.png", "audio.wav"})
        EXPECT_TRUE(fs::is_regular_file(out / f)) << f;
    for (const fs::directory_entry &e : fs::directory_iterator(out))
        EXPECT_NE(e.path().extension(), ".tmp") << "partial file " << e.path();
    const std::vector<uint8_t> wav = read_file(out / "audio.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.size(), 44 + le32(&wav[40])) << "the header holds the data's size";
    const std::string report = slurp_text(work / "psx_last_run_report.json");
    EXPECT_EQ(report_member(report, "reason"), "exit") << report;
    EXPECT_EQ(report_member(report, "exit_origin"), name) << report;
}

std::vector<std::string> plain_env()
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("PSX_", 0) != 0)
            env.push_back(*e);
    return env;
}

// Every signal that ends a process, sent while the run is under way (the
// save line shows it has begun), ends it at the next frame with its files.
TEST(Psxrun, SignalsEndTheRunWithItsOutputsAndReport)
{
    const struct {
        int sig;
        const char *name;
    } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},   {SIGHUP, "SIGHUP"},       {SIGUSR1, "SIGUSR1"},
                   {SIGQUIT, "SIGQUIT"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},       {SIGXCPU, "SIGXCPU"},
                   {SIGPROF, "SIGPROF"}, {SIGSTKFLT, "SIGSTKFLT"}};
    for (const auto &s : signals) {
        SCOPED_TRACE(s.name);
        ScopedTempCwd cwd;
        const fs::path work = fs::current_path(), out = work / "out";
        const ProgramUntil r =
            program_until({kBin, "--disc", std::string(KV_BINARY_DIR) + "/demo/demo.cue", "--frames", "100000000",
                           "--save-root", (work / "saves").string(), "--save-slot", "0@30", "--out", out.string()},
                          plain_env(), work.string(), "psxrun: save slot 1 done", s.sig, 30000);
        expect_ended_by(r, work, out, s.sig, s.name);
    }
}

// The resource limits through the shell, as a user meets them: the CPU-time
// limit's SIGXCPU ends the run as a signal does; past the file-size limit
// the writes fail with their error (SIGXFSZ does not end the process), the
// run says which file, ends with status 1 and leaves its report and no
// partial file.
TEST(Psxrun, ResourceLimitsEndTheRunWithItsReport)
{
    const std::string demo = std::string(KV_BINARY_DIR) + "/demo/demo.cue";
    {
        ScopedTempCwd cwd;
        const fs::path work = fs::current_path(), out = work / "out";
        // A soft limit: the kernel sends SIGXCPU once it is used up.
        const ProgramUntil r = program_bounded(
            {"/bin/bash", "-c", "ulimit -S -t 4 && exec \"$0\" \"$@\"", kBin, "--disc", demo, "--frames", "100000000",
             "--out", out.string()},
            plain_env(), work.string(), 300000);
        expect_ended_by(r, work, out, SIGXCPU, "SIGXCPU");
    }
    {
        ScopedTempCwd cwd;
        const fs::path work = fs::current_path(), out = work / "out";
        const ProgramUntil r = program_bounded(
            {"/bin/bash", "-c", "ulimit -f 64 && exec \"$0\" \"$@\"", kBin, "--disc", demo, "--frames", "400",
             "--record-gpu", (work / "gpu.rec").string(), "--out", out.string()},
            plain_env(), work.string(), 300000);
        EXPECT_TRUE(r.in_time) << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("psxrun: GPU recording " + (work / "gpu.rec").string() + " stopped at frame "),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("File too large\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("psxrun: cannot write the output files in " + out.string() + ": "), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(": File too large\n"), std::string::npos) << r.out;
        EXPECT_TRUE(writer_temps(out).empty());
        EXPECT_FALSE(fs::exists(out / "audio.wav"));
        EXPECT_TRUE(fs::is_regular_file(out / "summary.json"));
        const std::string report = slurp_text(work / "psx_last_run_report.json");
        EXPECT_EQ(report_member(report, "reason"), "exit") << report;
    }
}

}  // namespace
