// The built-in BIOS end to end: the generated backend record describes the
// image next to the program, and psxrun boots discs through the BIOS (the
// hello disc, the demo disc with its frame, pad and tone), or stays in the
// shell when a disc cannot be booted.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/bios_hle.h"
#include "machine/memcard.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "tests/support/png_read.h"

// The built-in backend's dispatch table (generated).
extern const PsxBiosDispatchTable OpenBIOS_dispatch;

namespace fs = std::filesystem;

namespace {

const std::string kBuild = KV_BINARY_DIR;
const std::string kBios = kBuild + "/bin/bios/openbios.bin";

std::string slurp(const fs::path &p)
{
    std::string out;
    FILE *f = std::fopen(p.string().c_str(), "rb");
    if (!f)
        return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

std::string shell_output(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

struct RunResult {
    int status = -1;
    std::string summary;
    fs::path dir;
};

RunResult psxrun(const std::string &name, const std::string &args, bool keep_dir = false, const std::string &env = "")
{
    RunResult r;
    r.dir = fs::path(kBuild) / "bios_boot_test" / name;
    if (!keep_dir)
        fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    const std::string cmd = env + (env.empty() ? "" : " ") + kBuild + "/bin/psxrun " + args + " --out " + r.dir.string() + " > " +
                            (r.dir / "stderr.txt").string() + " 2>&1";
    const int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.summary = slurp(r.dir / "summary.json");
    return r;
}

uint64_t json_number(const std::string &j, const std::string &key)
{
    const size_t k = j.find("\"" + key + "\": ");
    if (k == std::string::npos)
        return 0;
    return std::strtoull(j.c_str() + k + key.size() + 4, nullptr, 10);
}

// The runner's PNG as packed RGB rows.
bool read_rgb(const fs::path &p, uint32_t &w, uint32_t &h, std::vector<uint8_t> &rgb)
{
    PngRgb png;
    if (!png_read_rgb(p, png))
        return false;
    w = png.width;
    h = png.height;
    rgb = std::move(png.rgb);
    return true;
}

TEST(BuiltInBios, BackendRecordDescribesTheImageNextToThePrograms)
{
    ASSERT_GE(psx_bios_builtin_registry_count, 1u);
    const PsxBiosBackend *b = psx_bios_builtin_registry[0];
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->image, nullptr);
    EXPECT_STREQ(b->image->model, "OPENBIOS");
    EXPECT_EQ(b->image->built_in, 1u);
    EXPECT_EQ(b->image->rom_size, 524288u);
    EXPECT_EQ(fs::file_size(kBios), 524288u);
    const std::string sum = shell_output("sha256sum " + kBios);
    ASSERT_GE(sum.size(), 64u);
    EXPECT_EQ(sum.substr(0, 64), b->image->digest);
    EXPECT_EQ(psx_bios_find("OPENBIOS"), b);
}

// Address of a global symbol of the BIOS ELF as the cross nm prints it (0 when absent).
uint32_t bios_symbol(const std::string &name)
{
    const std::string out = shell_output("mipsel-linux-gnu-nm " + kBuild + "/bios/openbios.elf");
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        const size_t sp = line.rfind(' ');
        if (sp != std::string::npos && line.substr(sp + 1) == name)
            return (uint32_t)std::strtoull(line.c_str(), nullptr, 16);
    }
    return 0;
}

// The image record carries the shell entry (the physical address the
// dispatcher is asked to run, for the boot skip) and the DeliverEvent anchor
// (the address event handlers return to, in run form); both have dispatch
// rows, and with them both HLE tiers can be switched on for this BIOS.
TEST(BuiltInBios, ImageRecordCarriesTheShellAndDeliverEventAnchors)
{
    const uint32_t shell = bios_symbol("shell_entry");
    const uint32_t deliver = bios_symbol("k_deliver_event");
    ASSERT_NE(shell, 0u);
    ASSERT_NE(deliver, 0u);
    const PsxBiosBackend *b = psx_bios_find("OPENBIOS");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->image->shell_anchor, shell & 0x1FFFFFFFu);
    EXPECT_EQ(b->image->deliver_event_anchor, deliver);
    EXPECT_NE(psx_bios_table_find(&OpenBIOS_dispatch, shell & 0x1FFFFFFFu), nullptr);
    EXPECT_NE(psx_bios_table_find(&OpenBIOS_dispatch, deliver & 0x1FFFFFFFu), nullptr);

    ASSERT_EQ(psx_bios_activate(b), 1);
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 1);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
    psx_bios_hle_configure(0, 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
}

TEST(BuiltInBios, HelloDiscBootsThroughSystemCnf)
{
    const RunResult r = psxrun("hello", "--disc " + kBuild + "/guest/hello_disc.cue --frames 600");
    ASSERT_EQ(r.status, 0) << slurp(r.dir / "stderr.txt");
    EXPECT_NE(r.summary.find("\"bios\": \"OPENBIOS\""), std::string::npos);
    EXPECT_NE(r.summary.find("openbios: BOOT = \\\\PSX.EXE;1"), std::string::npos) << r.summary;
    EXPECT_NE(r.summary.find("hello: all checks passed"), std::string::npos) << r.summary;
    EXPECT_GT(json_number(r.summary, "raised_vblank"), 0u);
    // The demo's translated code is installed, but hello's text is not the
    // text it was translated from: the guard sends all of it to the interpreter.
    EXPECT_EQ(json_number(r.summary, "translated_game_calls"), 0u);
    EXPECT_GT(json_number(r.summary, "interpreted_game_instructions"), 1000u);
}

// A program booted from its disc is handed the registers a side-loaded one
// gets: s0 holds Exec's record, s1..s7 are clear, whatever the shell's wait
// for the drive and the disc reads left in them (programs whose start-up
// reads a callee-saved register before setting it depend on this).
TEST(BuiltInBios, DiscBootHandsOverTheRegistersOfASideLoad)
{
    const std::string guest = kBuild + "/guest/handover/";
    std::map<std::string, std::string> lines;
    for (const char *mode : {"exe", "disc"}) {
        SCOPED_TRACE(mode);
        const bool disc = std::string(mode) == "disc";
        const RunResult r = psxrun(std::string("sregs_") + mode,
                                   (disc ? "--disc " + guest + "sregs_disc.cue" : "--exe " + guest + "sregs.exe") +
                                       " --frames 600");
        ASSERT_EQ(r.status, 0) << slurp(r.dir / "stderr.txt");
        const size_t at = r.summary.find("sregs: s0=");
        ASSERT_NE(at, std::string::npos) << r.summary;
        lines[mode] = r.summary.substr(at, r.summary.find("\\n", at) - at);
        EXPECT_EQ(lines[mode].substr(18), " s1=00000000 s2=00000000 s3=00000000 s4=00000000 s5=00000000 s6=00000000 "
                                          "s7=00000000")
            << lines[mode];
    }
    EXPECT_EQ(lines["disc"], lines["exe"]);
}

TEST(BuiltInBios, DemoDiscDrawsPlaysAndReadsThePad)
{
    const RunResult r = psxrun("demo", "--disc " + kBuild + "/demo/demo.cue --frames 120 --pad1 BFFF");
    ASSERT_EQ(r.status, 0) << slurp(r.dir / "stderr.txt");
    const std::string &j = r.summary;
    EXPECT_NE(j.find("openbios: starting 80010000"), std::string::npos) << j;
    EXPECT_NE(j.find("demo: korvantel built-in demo"), std::string::npos) << j;
    EXPECT_NE(j.find("demo: pad 1 bfff"), std::string::npos) << j;  // cross held
    EXPECT_EQ(json_number(j, "frames"), 120u);
    // The demo waits for VBLANK through a kernel event: the interrupts reach
    // the BIOS handler.
    EXPECT_GT(json_number(j, "delivered_vblank"), 30u);

    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(read_rgb(r.dir / "display.png", w, h, rgb));
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 240u);
    auto px = [&](uint32_t x, uint32_t y) { return &rgb[((size_t)y * w + x) * 3]; };
    // Background (cleared to a dark blue each frame) in the corners, the
    // shaded cube in the middle with more than a few distinct colours.
    EXPECT_EQ(px(2, 2)[2] > px(2, 2)[0], true);
    EXPECT_EQ(std::memcmp(px(2, 2), px(317, 237), 3), 0);
    int differing = 0;
    std::vector<uint32_t> colours;
    for (uint32_t y = 90; y < 150; y += 6)
        for (uint32_t x = 130; x < 190; x += 6) {
            const uint8_t *p = px(x, y);
            if (std::memcmp(p, px(2, 2), 3) != 0)
                ++differing;
            const uint32_t c = p[0] << 16 | p[1] << 8 | p[2];
            if (std::find(colours.begin(), colours.end(), c) == colours.end())
                colours.push_back(c);
        }
    EXPECT_GT(differing, 80);
    EXPECT_GT(colours.size(), 20u);

    // Pixel for pixel the reference frame committed with this test.
    uint32_t rw = 0, rh = 0;
    std::vector<uint8_t> ref;
    ASSERT_TRUE(read_rgb(fs::path(KV_SOURCE_DIR) / "tests/bios/demo_frame_120.png", rw, rh, ref));
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_TRUE(ref == rgb) << "display.png differs from tests/bios/demo_frame_120.png";

    // The tone: SPU voice 0 reaches the whole-run audio.
    const std::string wav = slurp(r.dir / "audio.wav");
    ASSERT_GT(wav.size(), 44u);
    int peak = 0;
    for (size_t o = 44; o + 1 < wav.size(); o += 2) {
        const int s = (int16_t)((uint8_t)wav[o] | (uint8_t)wav[o + 1] << 8);
        peak = std::max(peak, std::abs(s));
    }
    EXPECT_GT(peak, 200);
}

TEST(BuiltInBios, DiscsThatCannotBootLeaveTheShellMessage)
{
    const std::string fx = BIOS_FIXTURES;
    const struct {
        const char *name;
        std::string args;
    } cases[] = {
        {"nodisc", "--frames 60"},
        {"nocnf", "--disc " + fx + "/nocnf.cue --frames 90"},
        {"badexe", "--disc " + fx + "/badexe.cue --frames 90"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = psxrun(c.name, c.args);
        // A disc given that the BIOS cannot boot fails the run once it shows the shell.
        EXPECT_EQ(r.status, std::string(c.name) == "nodisc" ? 0 : 1) << slurp(r.dir / "stderr.txt");
        EXPECT_NE(r.summary.find("openbios: no bootable disc - insert a disc"), std::string::npos) << r.summary;
        EXPECT_EQ(r.summary.find("openbios: starting"), std::string::npos) << r.summary;
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(read_rgb(r.dir / "display.png", w, h, rgb));
        // The message box is drawn (white text on blue at its first letter).
        bool white = false;
        for (uint32_t y = 100; y < 115 && !white; ++y)
            for (uint32_t x = 36; x < 80; ++x)
                if (rgb[((size_t)y * w + x) * 3] > 0xF0 && rgb[((size_t)y * w + x) * 3 + 2] > 0xF0)
                    white = true;
        EXPECT_TRUE(white);
    }
}

}  // namespace

namespace {

// The sector the kernel probe writes to card 1 (sector 5): byte i is i * 7 + 1.
std::string probe_sector()
{
    std::string s(128, '\0');
    for (int i = 0; i < 128; ++i)
        s[i] = (char)(uint8_t)(i * 7 + 1);
    return s;
}

// The kernel's RAM copy as the generated record describes it, checked
// against the BIOS's own link map: the kernel window and its ROM copy, the
// two call tables as the ranges allowed to differ from the ROM, and a body
// row for every kernel function.
TEST(BuiltInBios, KernelCopyRecordComesFromTheImage)
{
    const PsxBiosBackend *b = psx_bios_find("OPENBIOS");
    ASSERT_NE(b, nullptr);
    const PsxBiosImage &img = *b->image;
    const std::string nm = shell_output("mipsel-linux-gnu-nm -S " + kBuild + "/bios/openbios.elf");
    struct Sym {
        uint32_t addr = 0, size = 0;
        char type = 0;
    };
    std::map<std::string, Sym> syms;
    std::istringstream lines(nm);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::vector<std::string> w;
        for (std::string t; f >> t;)
            w.push_back(t);
        Sym s;
        s.addr = (uint32_t)std::strtoull(w[0].c_str(), nullptr, 16);
        if (w.size() == 4) {
            s.size = (uint32_t)std::strtoul(w[1].c_str(), nullptr, 16);
            s.type = w[2][0];
        } else if (w.size() == 3) {
            s.type = w[1][0];
        } else {
            continue;
        }
        syms[w.back()] = s;
    }
    ASSERT_TRUE(syms.count("__kernel_start") && syms.count("__kernel_end") && syms.count("__kernel_load"));
    EXPECT_EQ(img.kernel_window_start, syms["__kernel_start"].addr);
    EXPECT_EQ(img.kernel_window_end, syms["__kernel_end"].addr);
    EXPECT_EQ(img.kernel_rom_offset, (syms["__kernel_load"].addr & 0x1FFFFFFFu) - 0x1FC00000u);
    EXPECT_EQ(img.kernel_window_start, 0x500u);  // where the console's kernel lives

    ASSERT_EQ(b->patch_range_count, 2u);
    const Sym c0 = syms["k_c0_table"], b0 = syms["k_b0_table"];
    EXPECT_EQ(b->patch_ranges[0].lo, c0.addr);
    EXPECT_EQ(b->patch_ranges[0].hi, c0.addr + c0.size);
    EXPECT_EQ(b->patch_ranges[1].lo, b0.addr);
    EXPECT_EQ(b->patch_ranges[1].hi, b0.addr + b0.size);

    ASSERT_GT(b->kernel_body_count, 50u);
    for (uint32_t i = 1; i < b->kernel_body_count; ++i)
        EXPECT_LT(b->kernel_bodies[i - 1].entry, b->kernel_bodies[i].entry);
    int functions = 0;
    for (const auto &[name, s] : syms) {
        if ((s.type != 'T' && s.type != 't') || s.addr < img.kernel_window_start || s.addr >= img.kernel_window_end ||
            name == "__kernel_start" || name == "k_c0_table" || name == "k_b0_table")
            continue;
        SCOPED_TRACE(name);
        ++functions;
        const PsxKernelBody *row = nullptr;
        for (uint32_t i = 0; i < b->kernel_body_count && !row; ++i)
            if (b->kernel_bodies[i].entry == s.addr)
                row = &b->kernel_bodies[i];
        ASSERT_NE(row, nullptr);
        EXPECT_LE(row->body_start, s.addr);
        EXPECT_GT(row->body_end, s.addr);
        EXPECT_LE(row->body_end, img.kernel_window_end);
        if (name == "k_c0_entry" || name == "k_b0_entry")  // the dispatchers span their tables
            EXPECT_GE(row->body_end, (name == "k_c0_entry" ? c0 : b0).addr + (name == "k_c0_entry" ? c0 : b0).size);
    }
    EXPECT_GT(functions, 50);
}

// A program that patches the kernel's RAM copy: hooking a B0 table entry
// (inside a declared patch range) leaves the kernel translated, while the
// rewritten instruction of the A0 call that answers 1 makes exactly that
// function run in the interpreter, which shows the new answer 2. With the
// patch ranges switched off, the table words the kernel fills at start-up
// already refuse the dispatchers whose code spans them; the program still
// sees the same answers, from the interpreter.
TEST(BuiltInBios, PatchedKernelFunctionsRunInTheInterpreter)
{
    const struct {
        const char *name;
        const char *env;
        uint64_t patch_ranges;
    } cases[] = {
        {"kpatch", "", 2},
        {"kpatch_noranges", "PSX_KERNEL_PATCH_RANGES=0", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = psxrun(c.name, "--disc " + kBuild + "/tests/bios/kernel_patch_disc.cue --frames 60", false,
                                   c.env);
        ASSERT_EQ(r.status, 0) << slurp(r.dir / "stderr.txt");
        EXPECT_NE(r.summary.find("kp: hook 1234 restored 0 one 1 found 1 patched 2\\n"), std::string::npos)
            << r.summary;
        EXPECT_EQ(json_number(r.summary, "patch_ranges"), c.patch_ranges);
        if (c.patch_ranges) {
            EXPECT_EQ(json_number(r.summary, "refused"), 1u);
            EXPECT_EQ(json_number(r.summary, "mismatches"), 1u);
        } else {
            EXPECT_GT(json_number(r.summary, "refused"), 1u);
        }
    }
}

// One table of kernel expectations, printed by the probe program booted from
// its own disc: TCB and event table sizes from SYSTEM.CNF, SYSCALL 1 returns
// the old interrupt enable (1, then 0 while already inside), three VBLANK
// waits on a root-counter-3 event, a second thread entered twice through
// ChangeThread (result 1 each time, one step per entry), first-fit heap
// reuse and refusal, string compare, a raw card sector written and read
// back through card 1, and a call the kernel does not serve answering 0
// with a TTY note; the same with the kernel's RAM copy interpreted.
TEST(BuiltInBios, KernelServicesBehaveAsDocumented)
{
    const char *expected[] = {
        "kt: tables 300 1c0\\n",
        "kt: critical 1 0\\n",
        "kt: event f1000000 waits 3 test 0 close 1\\n",
        "kt: thread ff000001 change 1 steps 1 2 close 1\\n",
        "kt: heap 1 1 1\\n",
        "kt: strcmp 1 1\\n",
        "kt: card 1 1 1\\n",
        "kt: file 1 2048 1 2040 1 0 close 2 missing -1\\n",
        "openbios: unserved call A0(9Eh), returns 0\\nkt: unserved 0\\n",
        "kt: done\\n",
    };
    std::string blank(MEMCARD_BYTES, '\0');
    memcard_format(reinterpret_cast<uint8_t *>(blank.data()));
    std::string written = blank;
    written.replace(5 * 128, 128, probe_sector());
    // The kernel's RAM copy translated, and interpreted (with the program).
    for (const char *mode : {"", " --interp-only"}) {
        SCOPED_TRACE(mode);
        const RunResult r = psxrun(*mode ? "kernel_interp" : "kernel",
                                   "--disc " + kBuild + "/tests/bios/kernel_probe_disc.cue --frames 70" + mode);
        ASSERT_EQ(r.status, 0) << slurp(r.dir / "stderr.txt");
        for (const char *line : expected)
            EXPECT_NE(r.summary.find(line), std::string::npos) << line << "\n" << r.summary;
        // Printed once: the thread switches never re-ran the main program.
        EXPECT_EQ(r.summary.find("kt: done"), r.summary.rfind("kt: done"));

        // The sector went through the serial port into card 1's file
        // (created blank in the output folder), and card 2 was created blank.
        EXPECT_TRUE(slurp(r.dir / "card1.mcd") == written);
        EXPECT_TRUE(slurp(r.dir / "card2.mcd") == blank);
    }
}

// Card files that exist are kept: a whole card is only changed in the
// sector the probe writes; a card file of the wrong size makes the card
// absent (the probe's card calls fail) and is left as it was.
TEST(BuiltInBios, ExistingCardFilesAreKept)
{
    std::string whole(131072, '\0');
    for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = (char)(i * 13 + 5);
    const std::string shorter = whole.substr(0, 100000);
    const struct {
        const char *name;
        const std::string &card;
        const char *line;
    } cases[] = {
        {"card_whole", whole, "kt: card 1 1 1\\n"},
        {"card_short", shorter, "kt: card 0 0 0\\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fs::path(kBuild) / "bios_boot_test" / c.name;
        fs::remove_all(dir);
        fs::create_directories(dir / "cards");
        {
            FILE *f = std::fopen((dir / "cards" / "card1.mcd").string().c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(c.card.data(), 1, c.card.size(), f), c.card.size());
            std::fclose(f);
        }
        const RunResult r = psxrun(c.name,
                                   "--disc " + kBuild + "/tests/bios/kernel_probe_disc.cue --frames 100 --memcard-dir " +
                                       (dir / "cards").string(),
                                   true);
        ASSERT_EQ(r.status, 0) << slurp(r.dir / "stderr.txt");
        EXPECT_NE(r.summary.find(c.line), std::string::npos) << r.summary;
        std::string expected = c.card;
        if (expected.size() == 131072u)
            expected.replace(5 * 128, 128, probe_sector());
        EXPECT_TRUE(slurp(dir / "cards" / "card1.mcd") == expected);
        EXPECT_FALSE(fs::exists(r.dir / "card1.mcd"));  // not in the output folder
        EXPECT_EQ(fs::file_size(dir / "cards" / "card2.mcd"), 131072u);
    }
}

// The demo disc runs the demo's translated game code (the text the BIOS
// loaded equals the text it was translated from); the same boot with every
// RAM instruction interpreted gives the same frame and TTY.
TEST(BuiltInBios, InterpretedRunMatchesTheTranslatedRun)
{
    const std::string disc = "--disc " + kBuild + "/demo/demo.cue --frames 90";
    const RunResult a = psxrun("demo_normal", disc);
    const RunResult b = psxrun("demo_interp", disc + " --interp-only");
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_GT(json_number(a.summary, "translated_game_calls"), 90u);  // at least one per frame
    EXPECT_EQ(json_number(a.summary, "interpreted_game_instructions"), 0u);
    // The kernel's RAM copy runs translated too (kernel bless): nothing at all is interpreted.
    EXPECT_EQ(json_number(a.summary, "interpreted_instructions"), 0u);
    EXPECT_EQ(json_number(a.summary, "refused"), 0u);
    EXPECT_EQ(json_number(b.summary, "translated_game_calls"), 0u);
    EXPECT_GT(json_number(b.summary, "interpreted_game_instructions"), 10000u);
    // --interp-only interprets the kernel's RAM copy as well.
    EXPECT_GT(json_number(b.summary, "interpreted_instructions"),
              json_number(b.summary, "interpreted_game_instructions") + 100000u);
    auto tty = [](const std::string &j) {
        const size_t s = j.find("\"tty\": ");
        return j.substr(s, j.find('\n', s) - s);
    };
    EXPECT_EQ(tty(a.summary), tty(b.summary));
    EXPECT_EQ(slurp(a.dir / "display.png"), slurp(b.dir / "display.png"));
}

// A demo whose main differs in one instruction (the frame of its TTY note):
// the guard refuses the changed function, which runs interpreted and shows
// the changed behaviour, while the unchanged functions may stay translated.
TEST(BuiltInBios, ChangedGameTextRunsInTheInterpreter)
{
    const RunResult r = psxrun("demo_variant", "--disc " + kBuild + "/tests/bios/demo_variant_disc.cue --frames 90");
    ASSERT_EQ(r.status, 0) << slurp(r.dir / "stderr.txt");
    EXPECT_NE(r.summary.find("demo: 30 frames"), std::string::npos) << r.summary;
    EXPECT_EQ(r.summary.find("demo: 60 frames"), std::string::npos) << r.summary;
    EXPECT_GT(json_number(r.summary, "interpreted_game_instructions"), 10000u);
}

}  // namespace
