// Kernel services of the built-in BIOS, exercised by guest probes run
// through psxrun: side-loaded into the BIOS (--exe) and booted from their
// discs. Pads (each call form, --pad1), root counters with their events,
// the CD-ROM calls (blocking and asynchronous against the file on the
// disc), card files on bu00: (and a damaged card left as it was), and the
// unserved-call count of summary.json.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
        expect_lines(r, {"kpad: buffers 00 41 ff bf | ff before ff\n", "kpad: old init 2 cleared 1 word 00004000\n",
                         "kpad: old get 00004000\n", "kpad: stopped 12345678\n", "kpad: done\n"});
    }
    // Without a controller: no answer on either port, no buttons.
    const RunResult r = psxrun("pad_none", "--exe " + kProbes + "pad_probe.exe --frames 60");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_lines(r, {"kpad: buffers ff", "kpad: old init 2 cleared 1 word 00000000\n", "kpad: old get 00000000\n"});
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
                         "kcd: missing -1\n", "kcd: done\n"});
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

}  // namespace
