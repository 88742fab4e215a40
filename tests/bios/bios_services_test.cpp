// Kernel services of the built-in BIOS, exercised by guest probes run
// through psxrun: side-loaded into the BIOS (--exe) and booted from their
// discs. Pads (each call form, --pad1), root counters with their events,
// the CD-ROM calls (blocking and asynchronous against the file on the
// disc), card files on bu00: (and a damaged card left as it was), the
// unserved-call count of summary.json; the interrupt services (an exit hook
// installed with HookEntryInt, ChangeClearPad and ChangeClearRCnt, the old
// pad word pacing a frame loop), printf, GetID's region and the runtime's
// handling of coprocessor words it does nothing for or cannot execute;
// and programs that use the kernel as SDK-built ones do (a program's own
// exception handler, coprocessor unusable, Exec and Load, console input,
// I/O widths, the MDEC's 4-bit output).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/memcard.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuild = KV_BINARY_DIR;
const std::string kProbes = kBuild + "/tests/bios/";
const std::string kFixtures = BIOS_FIXTURES;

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

void spill(const fs::path &p, const std::string &bytes)
{
    FILE *f = std::fopen(p.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

struct RunResult {
    int status = -1;
    std::string summary, err;
    fs::path dir;
};

// psxrun with args into a fresh output folder (kept when keep is set).
RunResult psxrun(const std::string &name, const std::string &args, bool keep = false)
{
    RunResult r;
    r.dir = fs::path(kBuild) / "bios_services_test" / name;
    if (!keep)
        fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    const std::string cmd =
        kBuild + "/bin/psxrun " + args + " --out " + r.dir.string() + " > " + (r.dir / "stderr.txt").string() + " 2>&1";
    const int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.summary = slurp(r.dir / "summary.json");
    r.err = slurp(r.dir / "stderr.txt");
    return r;
}

// The TTY text of a summary with JSON's \n turned back into new lines.
std::string tty(const std::string &summary)
{
    std::string out;
    for (size_t i = 0; i < summary.size(); ++i) {
        if (summary[i] == '\\' && i + 1 < summary.size()) {
            out += summary[i + 1] == 'n' ? '\n' : summary[i + 1];
            ++i;
        } else {
            out += summary[i];
        }
    }
    return out;
}

void expect_lines(const RunResult &r, std::initializer_list<const char *> lines)
{
    const std::string t = tty(r.summary);
    for (const char *line : lines)
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t << "\n" << r.err;
}

// Side-loading: the BIOS boots, reaches the point where it would load a
// boot file and starts the side-loaded program there instead; with and
// without a disc in the drive.
TEST(BiosServices, SideLoadedProgramStartsWhereTheBootFileWould)
{
    const RunResult r = psxrun("sideload", "--exe " + kProbes + "pad_probe.exe --frames 40 --pad1 BFFF");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_lines(r, {"openbios: korvantel built-in BIOS\n",
                     "openbios: BOOT = side-loaded program (TCB 4, EVENT 16, STACK 801FFF00)\n",
                     "openbios: starting 80010000\n", "kpad: start\n", "kpad: done\n"});
    EXPECT_NE(r.summary.find("\"bios\": \"OPENBIOS\""), std::string::npos);
    // No shell message: a program was there to start.
    EXPECT_EQ(r.summary.find("insert a disc"), std::string::npos);
    EXPECT_NE(r.summary.find("\"unserved_calls\": {\"count\": 0, \"calls\": []}"), std::string::npos) << r.summary;

    // The kernel probe side-loaded with its disc in the drive: the same
    // answers as booted from the disc (the default table sizes are the ones
    // its SYSTEM.CNF asks for), and its one unserved call counted.
    const RunResult k = psxrun("sideload_kernel", "--exe " + kProbes + "kernel_probe.exe --disc " + kProbes +
                                                      "kernel_probe_disc.cue --frames 70");
    ASSERT_EQ(k.status, 0) << k.err;
    expect_lines(k, {"kt: tables 300 1c0\n", "kt: event f1000000 waits 3 test 0 close 1\n", "kt: card 1 1 1\n",
                     "kt: file 1 2048 1 2040 1 0 close 2 missing -1\n",
                     "openbios: unserved call A0(9Eh), returns 0\nkt: unserved 0\n", "kt: done\n"});
    EXPECT_NE(k.summary.find("\"unserved_calls\": {\"count\": 1, \"calls\": [\"A0(9Eh)\"]}"), std::string::npos)
        << k.summary;

    // A disc in the drive stays there; the side-loaded program still runs.
    const RunResult d = psxrun("sideload_disc", "--exe " + kProbes + "pad_probe.exe --disc " + kFixtures +
                                                    "/cd_probe_disc.cue --frames 40");
    ASSERT_EQ(d.status, 0) << d.err;
    expect_lines(d, {"kpad: start\n"});
    EXPECT_EQ(d.summary.find("kcd:"), std::string::npos);
}

// Each pad form sees the cross held on pad 1 (--pad1 BFFF) and no pad 2.
TEST(BiosServices, PadsThroughEachCallForm)
{
    for (const std::string &how : {"--exe " + kProbes + "pad_probe.exe", "--disc " + kProbes + "pad_probe_disc.cue"}) {
        SCOPED_TRACE(how);
        const RunResult r = psxrun("pad", how + " --frames 60 --pad1 BFFF");
        ASSERT_EQ(r.status, 0) << r.err;
        // The old form's word as the console's kernel stores it: each pad's
        // two button bytes as received (low active), the first byte in the
        // upper half; 0xFFFF for the missing pad 2.
        expect_lines(r, {"kpad: buffers 00 41 ff bf | ff before ff\n", "kpad: old init 2 cleared 0 word ffffffbf\n",
                         "kpad: old get ffffffbf\n", "kpad: stopped 12345678\n", "kpad: done\n"});
    }
    // Without a controller: no answer on either port, no buttons.
    const RunResult r = psxrun("pad_none", "--exe " + kProbes + "pad_probe.exe --frames 60");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_lines(r, {"kpad: buffers ff", "kpad: old init 2 cleared 0 word ffffffff\n", "kpad: old get ffffffff\n"});
}

// Counter 2 at 0x8000 system-clock cycles interrupts about 17 times a frame.
TEST(BiosServices, RootCounterTargetsDeliverTheirEvents)
{
    const RunResult r = psxrun("rcnt", "--exe " + kProbes + "rcnt_probe.exe --frames 40");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string t = tty(r.summary);
    const size_t at = t.find("krc: set ");
    ASSERT_NE(at, std::string::npos) << t;
    int set = 0, start = 0, waits = 0, hits = 0, below = 0, reset = 0, stop = 0, still = 0, bad = -1;
    ASSERT_EQ(std::sscanf(t.c_str() + at, "krc: set %d start %d waits %d hits %d below %d reset %d stop %d still %d bad %d",
                          &set, &start, &waits, &hits, &below, &reset, &stop, &still, &bad),
              9)
        << t;
    EXPECT_EQ(set, 1);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(waits, 5);
    // 10 frames of 564,480 cycles: 172 targets.
    EXPECT_GE(hits, 165);
    EXPECT_LE(hits, 180);
    EXPECT_EQ(below, 1);
    EXPECT_EQ(reset, 1);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(still, 1);
    EXPECT_EQ(bad, 0);
}

// FNV-1a of the first three sectors of the disc's DATA.BIN.
std::string data_sum()
{
    const std::string d = slurp(kFixtures + "/data.bin");
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < 3 * 2048 && i < d.size(); ++i)
        h = (h ^ (uint8_t)d[i]) * 16777619u;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", h);
    return buf;
}

TEST(BiosServices, CdAsynchronousReadMatchesTheBlockingOne)
{
    const std::string disc = kFixtures + "/cd_probe_disc.cue";
    const std::string sum = "kcd: same 1 1 file 6144 sum " + data_sum() + "\n";
    for (const std::string &how : {"--disc " + disc, "--exe " + kProbes + "cd_probe.exe --disc " + disc}) {
        SCOPED_TRACE(how);
        const RunResult r = psxrun("cd", how + " --frames 120");
        ASSERT_EQ(r.status, 0) << r.err;
        expect_lines(r, {"kcd: lbn 1 blocking 3 seek 1 1 async 1 early 0 done 1 errors 0 status 1 1\n", sum.c_str(),
                         "kcd: interrupts off 3 same 1\n", "kcd: missing -1\n", "kcd: done\n"});
    }
}

std::string card_pattern()
{
    std::string s(8192, '\0');
    for (int i = 0; i < 8192; ++i)
        s[i] = (char)(uint8_t)(i * 31 + 7);
    return s;
}

TEST(BiosServices, CardFilesOnBu00SurviveToASecondRun)
{
    const fs::path cards = fs::path(kBuild) / "bios_services_test" / "card_files";
    fs::remove_all(cards);
    fs::create_directories(cards);
    const std::string args = "--exe " + kProbes + "card_probe.exe --frames 300 --memcard-dir " + cards.string();
    const RunResult r = psxrun("card1", args);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_lines(r, {"kcard: create 1 again -1 write 8192 1 beyond 0 odd -1 errors 0\n",
                     "kcard: list KVTEST/8192\n", "kcard: read 8192 same 1\n",
                     "kcard: list KVSAVE/8192 KVGONE/16384\n", "kcard: rename 1 0 two-block 1 erase 1 0\n",
                     "kcard: list KVSAVE/8192\n", "kcard: errors 0\n", "kcard: done\n"});

    // The card file holds the file where the card format puts it: directory
    // entry 1 in use (first block, 8 KiB, "KVSAVE", valid check byte) and
    // its data in block 1.
    const std::string card = slurp(cards / "card1.mcd");
    ASSERT_EQ(card.size(), MEMCARD_BYTES);
    EXPECT_EQ(card.substr(0, 2), "MC");
    const uint8_t *e = reinterpret_cast<const uint8_t *>(card.data()) + 128;
    EXPECT_EQ(e[0], 0x51);
    EXPECT_EQ(e[4] | e[5] << 8 | e[6] << 16, 8192);
    EXPECT_EQ(e[8] | e[9] << 8, 0xFFFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e) + 10), "KVSAVE");
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i)
        x ^= e[i];
    EXPECT_EQ(x, e[127]);
    EXPECT_TRUE(card.substr(8192, 8192) == card_pattern());
    // The erased two-block file: its entries marked deleted.
    EXPECT_EQ((uint8_t)card[2 * 128], 0xA1);
    EXPECT_EQ((uint8_t)card[3 * 128], 0xA3);

    const RunResult again = psxrun("card2", args);
    ASSERT_EQ(again.status, 0) << again.err;
    expect_lines(again, {"kcard: second run read 8192 same 1 close 1\n", "kcard: list KVSAVE/8192\n"});
    EXPECT_TRUE(slurp(cards / "card1.mcd") == card);
}

// A card without a valid header is damaged: the calls fail with the error
// event and the card file is left byte for byte as it was.
TEST(BiosServices, DamagedCardIsNeverRewritten)
{
    const fs::path cards = fs::path(kBuild) / "bios_services_test" / "damaged_cards";
    fs::remove_all(cards);
    fs::create_directories(cards);
    std::string junk(MEMCARD_BYTES, '\0');
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = (char)(i * 13 + 5);
    // A formatted card whose directory entry 3 fails its check byte.
    std::string broken(MEMCARD_BYTES, '\0');
    memcard_format(reinterpret_cast<uint8_t *>(broken.data()));
    broken[3 * 128 + 20] ^= 0x40;
    for (const std::string *card : {&junk, &broken}) {
        SCOPED_TRACE(card == &junk ? "junk" : "broken entry");
        spill(cards / "card1.mcd", *card);
        const RunResult r =
            psxrun("damaged", "--exe " + kProbes + "card_probe.exe --frames 300 --memcard-dir " + cards.string());
        ASSERT_EQ(r.status, 0) << r.err;
        expect_lines(r, {"kcard: create 0 again -1 write -1 0 beyond -1 odd -2 errors 2\n", "kcard: list\n",
                         "kcard: rename 0 0 two-block 0 erase 0 0\n", "kcard: done\n"});
        EXPECT_TRUE(slurp(cards / "card1.mcd") == *card);
    }
}

// ---- Interrupt services, printf and the runtime's coprocessor words --------
// Programs of tests/guest/kernel/, side-loaded and booted from their discs.

const std::string kKernel = kBuild + "/guest/kernel/";

// The number after key in text (the first match), or -1.
long number_after(const std::string &text, const std::string &key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

// A dispatcher installed with HookEntryInt that acknowledges VBLANK and root
// counter 2 itself and leaves through ReturnFromException: 120 of its VBLANKs
// take 120 frames of guest time (258.4 interrupts of the counter), each
// interrupt reaches it once, and the interrupted code keeps its registers.
TEST(BiosServices, ExitHookDispatcherSeesEachInterruptOnce)
{
    for (const std::string &how : {"--exe " + kKernel + "kernel_hook.exe", "--disc " + kKernel + "kernel_hook_disc.cue"}) {
        SCOPED_TRACE(how);
        const RunResult r = psxrun("hook", how + " --frames 200");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string t = tty(r.summary);
        // Critical sections: 1 when interrupts were on, then 0; the kernel
        // acknowledged both lines until ChangeClearRCnt(n, 0).
        expect_lines(r, {"khook: enter 1 0 1 clear 1 1 0\n", "khook: churn 1 bad 0\n",
                         "khook: critical 0 pending 1 released 1\n", "khook: reset 1 calls 0\n", "khook: done\n"});
        const long timer = number_after(t, "khook: vblank 120 timer ");
        const long calls = number_after(t, " calls ");
        EXPECT_GE(timer, 256) << t;
        EXPECT_LE(timer, 261) << t;
        // A VBLANK and a counter interrupt pending together take one call.
        EXPECT_LE(calls, 120 + timer) << t;
        EXPECT_GE(calls, 120 + timer - 4) << t;
        EXPECT_NE(t.find(" nothing 0\n"), std::string::npos) << t;
        // No interrupt taken again and again: about 3.2 deliveries a frame.
        const long frames = number_after(r.summary, "\"frames\": ");
        const long delivered = number_after(r.summary, "\"delivered\": ");
        EXPECT_EQ(frames, 200);
        EXPECT_LE(delivered, 200 * 4) << r.summary;
    }
}

// ChangeClearPad and ChangeClearRCnt with pads started and an exit hook:
// the pad handler acknowledges VBLANK unless ChangeClearPad(0); the VBLANK
// handler before it does with ChangeClearRCnt(3, 1) (then the pads are not
// read); the counter's handler with ChangeClearRCnt(2, 1). What no kernel
// handler acknowledges reaches the hook, once per interrupt.
TEST(BiosServices, ClearFlagsDecideWhoAcknowledges)
{
    for (const char *pad : {"", " --pad1 FFFF"}) {
        SCOPED_TRACE(pad);
        const RunResult r = psxrun("clear", "--exe " + kKernel + "kernel_clear.exe --frames 150" + pad);
        ASSERT_EQ(r.status, 0) << r.err;
        expect_lines(r, {"kclear: start pad 1 0\n", "kclear: pad 1 rc3 0 rc2 1: hook vblank 0 timer 0 pads 10\n",
                         "kclear: pad 0 rc3 0 rc2 0: hook vblank 10 timer 21 pads 10\n",
                         "kclear: pad 0 rc3 1 rc2 0: hook vblank 0 timer 21 pads 0\n",
                         "kclear: pad 1 rc3 1 rc2 1: hook vblank 0 timer 0 pads 0\n", "kclear: stop pad 1\n",
                         "kclear: done\n"});
    }
}

// A frame loop paced by the old pad interface's word (B0 15h): the kernel
// writes it once per VBLANK, so the program draws a new picture every frame
// and VBLANK is taken 60 times a second of guest time, with and without a
// controller.
TEST(BiosServices, OldPadWordPacesAFrameLoop)
{
    struct Case {
        std::string how, pad, word;
    };
    const Case cases[] = {
        {"--exe " + kKernel + "kernel_oldpad.exe", "", "ffffffff"},
        {"--disc " + kKernel + "kernel_oldpad_disc.cue", " --pad1 BFFF", "ffffffbf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how + c.pad);
        const fs::path crcs = fs::path(kBuild) / "bios_services_test" / "oldpad_crcs.txt";
        const RunResult r = psxrun("oldpad", c.how + " --frames 240 --vram-crcs " + crcs.string() + c.pad);
        ASSERT_EQ(r.status, 0) << r.err;
        expect_lines(r, {("koldpad: init 2 refused 0 untouched 1 word " + c.word + "\n").c_str()});
        // 120 turns of the loop take 120 frames of guest time (263 scanlines
        // each, NTSC): VBLANK 60 times a second.
        const long scanlines = number_after(tty(r.summary), "koldpad: 120 frames in ");
        EXPECT_GE(scanlines, 119 * 263) << r.summary;
        EXPECT_LE(scanlines, 121 * 263) << r.summary;
        // From the program's first frames on, every frame's picture differs
        // from the one before.
        std::vector<std::string> lines;
        std::string text = slurp(crcs), line;
        for (char ch : text) {
            if (ch == '\n') {
                lines.push_back(line.substr(line.find(' ') + 1));
                line.clear();
            } else {
                line += ch;
            }
        }
        ASSERT_EQ(lines.size(), 240u);
        int same = 0;
        for (size_t i = 100; i < lines.size(); ++i)
            same += lines[i] == lines[i - 1];
        EXPECT_EQ(same, 0);
        EXPECT_EQ(number_after(r.summary, "\"raised_vblank\": "), 240);
    }
}

// The kernel's printf: conversions, flags, widths and precisions.
TEST(BiosServices, PrintfFormatsAsTheConsoleKernel)
{
    static const char *const expected[] = {
        "-42|17|4000000000",                  // %d|%i|%u
        "beef|BEEF|10|1234",                  // %x|%X|%o|%p
        "0xff|0XFF|010|0",                    // %#x|%#X|%#o|%#x of 0
        "   42|42   |00042",                  // %5d|%-5d|%05d
        "+7| 7|-7|-7",                        // %+d|% d with 7 and -7
        "005|     005|005     |",             // %.3d|%8.3d|%-8.3d
        "00000ABC|abc     |0x00000abc",       // %08X|%-8x|%#010x
        "abc|  x|y  |",                       // %c%c%c|%3c|%-3c
        "kernel|ke|    ab|ab    |",           // %s|%.2s|%6s|%-6s
        "    42|42    |0042",                 // %*d|%-*d|%.*d
        "42    |42",                          // %*d with -6, %.*d with -1
        "100%|%d",                            // %%
        "-1|ffff8000|-1|deadbeef",            // %hd|%hx (sign-extended, as the console)|%ld|%lx
        "||0",                                // %.0d|%.0x of 0, %#.0o of 0
        "0|0|0|0",                            // %x|%#x|%o|%#o of 0
        "+12   |+00012| 00012",               // %-+6d|%+06d|% 06d
        "2147483648|-2147483648",             // %u|%d of 0x80000000
        "kerne||(null)",                      // %.5s|%.0s|%s of a null pointer
        "    |  -1|0   |   f",                // %-4s of ""|%4d|%-4u|%4x
        "[5 .21]",                            // a flag after the width: %2-d is %-2d
    };
    const RunResult r = psxrun("printf", "--exe " + kKernel + "kernel_printf.exe --frames 30");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string t = tty(r.summary);
    size_t at = t.find("kprintf: start\n");
    ASSERT_NE(at, std::string::npos) << t;
    for (const char *want : expected) {
        SCOPED_TRACE(want);
        const size_t open = t.find("pf[", at);
        const size_t close = t.find("]\n", open);
        ASSERT_NE(close, std::string::npos) << t;
        EXPECT_EQ(t.substr(open + 3, close - open - 3), want);
        at = close;
    }
    EXPECT_EQ(t.find("pf[", at), std::string::npos) << "one row per expected text";
    expect_lines(r, {"count\nkprintf: n 5 len 6\n", "kprintf: done\n"});
}

// Coprocessor-0 words with the CO bit set that are not RFE (0x43E00000 and
// TLBP) do nothing, as on the R3000, and are noted; the run completes.
TEST(BiosServices, Cop0CommandsOtherThanRfeDoNothing)
{
    const RunResult r = psxrun("cop0", "--exe " + kKernel + "kernel_cop0.exe --frames 30");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_lines(r, {"kcop0: before\nkcop0: after 1236\n"});
    EXPECT_EQ(number_after(r.summary, "\"frames\": "), 30);
    EXPECT_NE(r.err.find("korvantel: COP0 command 00h (word 0x43E00000) at PC=0x"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("korvantel: COP0 command 08h (word 0x42000008) at PC=0x"), std::string::npos) << r.err;
}

// GTE command words with a function the GTE does not define (1Ah, 1Fh, 00h)
// raise nothing on the console and change no register: the program goes on
// and the run completes its frames.
TEST(BiosServices, UndefinedGteCommandsDoNothing)
{
    const RunResult r = psxrun("gteundef", "--exe " + kKernel + "kernel_gteundef.exe --frames 30");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_lines(r, {"kgteundef: before\nkgteundef: after 1237 ir1 123 mac1 456789 flag 400000\n"});
    EXPECT_EQ(number_after(r.summary, "\"frames\": "), 30);
}

// A word the runtime cannot execute, in the middle of a run, stops the run
// with its reason: exit 1, the reason on stderr and in summary.json.
TEST(BiosServices, RefusedInstructionStopsTheRunWithItsReason)
{
    const RunResult r = psxrun("refused", "--exe " + kKernel + "kernel_refused.exe --frames 30");
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string reason = "the interpreter cannot execute the word 0x7C000000 at PC=0x";
    EXPECT_NE(r.err.find("psxrun: fatal: " + reason), std::string::npos) << r.err;
    EXPECT_NE(r.summary.find("\"stop\": \"" + reason), std::string::npos) << r.summary;
    EXPECT_LT(number_after(r.summary, "\"frames\": "), 30);
    expect_lines(r, {"krefused: before\n"});
    EXPECT_EQ(tty(r.summary).find("krefused: after"), std::string::npos);
}

// GetID answers the licence text of the disc's region: SCEE for a disc that
// boots a European serial, SCEA for an American one.
TEST(BiosServices, GetIdAnswersTheDiscsRegion)
{
    const RunResult pal = psxrun("getid_pal", "--disc " + kKernel + "kernel_pal_disc.cue --frames 60");
    ASSERT_EQ(pal.status, 0) << pal.err;
    expect_lines(pal, {"kgetid: int 3 2 bytes 1 8: 00 20 00 SCEE\n"});
    const RunResult us = psxrun("getid_us", "--exe " + kKernel + "kernel_getid.exe --disc " + kBuild +
                                                "/guest/serial_disc.cue --frames 60");
    ASSERT_EQ(us.status, 0) << us.err;
    expect_lines(us, {"kgetid: int 3 2 bytes 1 8: 00 20 00 SCEA\n"});
}

// ---- Programs that use the kernel as SDK-built programs do ----------------------

const std::string kSdk = kBuild + "/guest/sdk/";

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A program's handler in the A0h 40h entry takes the exception over: it
// reads the context the kernel saved in the current thread's block and the
// program resumes where the handler said, with the saved v1 it edited.
// MTC2 with SR.CU2 clear raises coprocessor unusable (11, CE 2); with CU2
// set it reaches the GTE. SWC0 raises it with CU0 clear (CE 0) and does
// nothing with CU0 set. Without a program handler the kernel notes the
// exception and skips the word.
TEST(BiosServices, ProgramExceptionHandlerTakesOverAndResumesWhereItSays)
{
    const RunResult r = psxrun("sdk_exc", "--exe " + kSdk + "sdk_kexc.exe --frames 30");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_lines(r, {"kexc: cu2 clear: 1234 calls 1 code 11 ce 2 at mtc2 1\n",
                     "kexc: cu2 set: 99 calls 1 gte 00050007\n",
                     "kexc: swc0 cu0 clear: 1297 calls 1 code 11 ce 0 at swc0 1 word 11111111\n",
                     "kexc: swc0 cu0 set: 99 calls 1 word 11111111\n", "kexc: after the kernel's note: 99 calls 1\n",
                     "kexc: done\n"});
    const std::string t = tty(r.summary);
    const size_t note = t.find("openbios: exception 11 at ");
    ASSERT_NE(note, std::string::npos) << t;
    EXPECT_LT(note, t.find("kexc: after the kernel's note"));
    EXPECT_EQ(count_of(t, "openbios: exception"), 1u) << t;
}

// A parent booted from its disc (and the same program side-loaded with the
// disc in the drive) is entered with Exec's parameters 1 and 0; it finds
// its child with LoadTest, loads it with Load and starts it with Exec and
// three arguments: the child runs on the stack the record names with its
// BSS cleared, prints them and returns to the parent, whose Exec answers 1
// with the parent's registers back. LoadExec starts it with 1 and 0.
TEST(BiosServices, ParentStartsChildThroughExec)
{
    for (const std::string &how : {"--disc " + kSdk + "sdk_kexec_disc.cue",
                                   "--exe " + kSdk + "sdk_kexec.exe --disc " + kSdk + "sdk_kexec_disc.cue"}) {
        SCOPED_TRACE(how);
        const RunResult r = psxrun("sdk_exec", how + " --frames 200");
        ASSERT_EQ(r.status, 0) << r.err;
        expect_lines(r, {"kexec: entered with 1 0\n", "kexec: loadtest text 80100000\n",
                         "kexec: loadtest of a missing file 0\n", "kexec: load 1, entry as loadtest said 1\n",
                         "kchild: argc 3 argv set\nkchild: arg 0 one\nkchild: arg 1 two\nkchild: arg 2 three\n"
                         "kchild: stack below 801c0100: 1, bss 0\n"
                         "kexec: exec returned 1, sp kept 1, saved ra 1\n",
                         "kchild: argc 1 argv null\nkchild: stack below 801c0100: 1, bss 0\n"
                         "kexec: loadexec returned 1\nkexec: done\n"});
        EXPECT_NE(r.summary.find("\"unserved_calls\": {\"count\": 0"), std::string::npos) << r.summary;
    }
}

// A parent that carries its child inside itself copies it to the child's
// text address (RAM below the overlay region, outside the parent's own
// text) and starts it with Exec: the code the guest wrote runs as loaded
// code does, and the child returns to the parent.
TEST(BiosServices, ParentStartsTheChildItCopiedIntoRam)
{
    const RunResult r = psxrun("sdk_memexec", "--exe " + kSdk + "sdk_kmemexec.exe --frames 60");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_lines(r, {"kmemexec: start\nkchild: argc 0 argv null\nkchild: stack below 801c0100: 1, bss 0\n"
                     "kmemexec: exec returned 1, text 80060000\nkmemexec: done\n"});
    EXPECT_EQ(r.err.find("FAIL-FAST"), std::string::npos) << r.err;
    // The program's own return value, not Exec's 1.
    EXPECT_NE(r.summary.find("\"stop\": \"the guest returned after 0 frames (v0 = 0, 0x00000000)\""),
              std::string::npos)
        << r.summary;
}

// A program the built-in BIOS starts is reported with the value its main
// returned, not with the 1 that the BIOS's Exec answers once it is back:
// 42 from a program that returns 42, 0 from the hello program whose checks
// all pass.
TEST(BiosServices, ReturnedProgramIsReportedWithItsOwnValue)
{
    struct Case {
        const char *name, *exe, *line, *stop;
    };
    const std::string hello = kBuild + "/guest/hello.exe", kret = kSdk + "sdk_kret.exe";
    const Case cases[] = {
        {"ret42", kret.c_str(), "kret: returning 42\n", "the guest returned after 0 frames (v0 = 42, 0x0000002A)"},
        {"hello", hello.c_str(), "hello: all checks passed\n",
         "the guest returned after 0 frames (v0 = 0, 0x00000000)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = psxrun(std::string("returned_") + c.name, std::string("--exe ") + c.exe + " --frames 30");
        ASSERT_EQ(r.status, 0) << r.err;
        expect_lines(r, {c.line});
        EXPECT_NE(r.summary.find(std::string("\"stop\": \"") + c.stop + "\""), std::string::npos) << r.summary;
        EXPECT_NE(r.err.find(std::string("psxrun: ") + c.stop + "\n"), std::string::npos) << r.err;
    }
}

// With no terminal attached: ioctl answers 0, an unserved call made three
// times is noted once, and getchar waits for a character that never comes
// while interrupts are still served (the VBLANK event's handler counts 20
// frames); the run completes its frames.
TEST(BiosServices, ConsoleInputWithNoTerminalWaits)
{
    const RunResult r = psxrun("sdk_input", "--exe " + kSdk + "sdk_kinput.exe --frames 60");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_lines(r, {"kinput: ioctl 0\nopenbios: unserved call A0(9Eh), returns 0\nkinput: unserved three times\n",
                     "kinput: getchar\n", "kinput: 20 frames while getchar waits\n"});
    const std::string t = tty(r.summary);
    EXPECT_EQ(count_of(t, "openbios: unserved call"), 1u) << t;
    EXPECT_EQ(t.find("getchar returned"), std::string::npos) << t;
    EXPECT_EQ(number_after(r.summary, "\"frames\": "), 60);
}

// Byte and halfword accesses to SIO0's control register reach it and leave
// the mode register as it was; a word store to the SPU sets two registers
// and a word load reads both.
TEST(BiosServices, IoAccessesDecodeByTheirOwnAddress)
{
    const RunResult r = psxrun("sdk_io", "--exe " + kSdk + "sdk_kio.exe --frames 20");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_lines(r, {"kio: sio byte: mode 000d ctrl 0002 ctrl low 02\n", "kio: sio half: mode 000d ctrl 0000\n",
                     "kio: spu word: pitch 1000 start 0abc word 0abc1000\n"});
}

// The MDEC's 4-bit output: two pixels a byte, so one block is 8 words; a
// DMA of 8 words into an 8-word buffer leaves the words after it alone.
TEST(BiosServices, MdecFourBitOutputIsPacked)
{
    const RunResult r = psxrun("sdk_mdec", "--exe " + kSdk + "sdk_kmdec.exe --frames 20");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = "kmdec: done 1 out empty 1\n";
    for (int i = 0; i < 12; ++i)
        want += "kmdec: " + std::to_string(i) + (i < 8 ? " 88888888\n" : " deadbeef\n");
    // A block-mode read of more words than one block holds waits for the
    // next block and ends with it.
    want += "kmdec: 16 words: done after one block 0, after two 1, words 16 kept 4\n";
    expect_lines(r, {want.c_str()});
}

}  // namespace
