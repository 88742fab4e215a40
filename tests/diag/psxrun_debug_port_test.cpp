// The headless runner with --debug-port: a real guest runs while a client
// talks to the debug server over loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/diag/loopback_client.h"
#include "tests/support/command_output.h"
#include "tests/support/scoped_temp_cwd.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin/psxrun";
const std::string kSpin = std::string(KV_BINARY_DIR) + "/guest/interp/interp_spin.exe";

pid_t spawn(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

std::string slurp(const fs::path &p)
{
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A file's bytes as they are.
std::string slurp_binary(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// "%08X.bin" of a file's CRC-32 as Python's zlib computes it.
std::string python_crc32(const fs::path &p)
{
    return command_output("python3 -c 'import sys,zlib; print(\"%08X.bin\" % zlib.crc32(open(sys.argv[1],\"rb\").read()))' " +
                          p.string());
}

// The runner with its standard error in a file.
pid_t spawn_logged(const std::vector<std::string> &args, const std::string &err_file)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

std::string hex_of(const std::string &bytes)
{
    static const char d[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

std::string unhex(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += (char)std::stoi(h.substr(i, 2), nullptr, 16);
    return out;
}

// The text of a string member ("key":"...") of a reply.
std::string member(const std::string &reply, const std::string &key)
{
    const std::string k = "\"" + key + "\":\"";
    const size_t p = reply.find(k);
    if (p == std::string::npos)
        return "<none>";
    const size_t q = reply.find('"', p + k.size());
    return reply.substr(p + k.size(), q - p - k.size());
}

// The guest's TTY text as the server reports it.
std::string guest_tty(int port)
{
    return unhex(member(kvtest::request(port, "{\"cmd\":\"guest_tty_dump\",\"id\":1,\"tail\":65536}\n"), "hex"));
}

// Asks for the TTY until it holds text (a bounded number of requests).
bool tty_reaches(int port, const std::string &text)
{
    for (int i = 0; i < 5000; ++i)
        if (guest_tty(port).find(text) != std::string::npos)
            return true;
    return false;
}

uint32_t le32(const std::string &b, size_t at)
{
    return (uint32_t)(unsigned char)b[at] | (uint32_t)(unsigned char)b[at + 1] << 8 |
           (uint32_t)(unsigned char)b[at + 2] << 16 | (uint32_t)(unsigned char)b[at + 3] << 24;
}

// Until the runner's server accepts a connection; false when the runner
// ended first.
bool wait_listening(pid_t pid, int port)
{
    int fd = -1;
    while ((fd = kvtest::connect_loopback(port)) < 0) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) != 0)
            return false;
    }
    close(fd);
    return true;
}

int wait_exit(pid_t pid)
{
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The runner on a guest (args) with its debug server on a free port and its
// standard error in stderr.txt, once the guest's TTY shows ready.
struct Runner {
    pid_t pid = -1;
    int port = 0;
};
// program: psxrun, or a link to it whose folder is then the program folder.
::testing::AssertionResult start_runner(std::vector<std::string> args, const std::string &ready, Runner &r,
                                        const std::string &program = kBin)
{
    r.port = kvtest::free_loopback_port();
    args.insert(args.begin(), program);
    args.insert(args.end(), {"--frames", "100000000", "--out", ".", "--debug-port", std::to_string(r.port)});
    r.pid = spawn_logged(args, "stderr.txt");
    if (r.pid <= 0)
        return ::testing::AssertionFailure() << "psxrun did not start";
    if (!wait_listening(r.pid, r.port))
        return ::testing::AssertionFailure() << "psxrun ended before listening";
    if (!tty_reaches(r.port, ready))
        return ::testing::AssertionFailure() << "the guest never printed " << ready;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(PsxrunDebugPort, PingCaptureMarkAndQuit)
{
    ScopedTempCwd cwd;
    const int port = kvtest::free_loopback_port();
    ASSERT_GT(port, 0);
    const pid_t pid = spawn({kBin, "--exe", kSpin, "--frames", "100000000", "--out", ".", "--debug-port",
                             std::to_string(port)});
    ASSERT_GT(pid, 0);
    // Wait until the server listens (or the runner has ended).
    ASSERT_TRUE(wait_listening(pid, port)) << "psxrun ended before listening";

    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"ping\",\"id\":4}\n"),
              "{\"id\":4,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    // The bare word runs on the emulation thread: the frame counter moves.
    const std::string p1 = kvtest::request(port, "ping\n");
    ASSERT_EQ(p1.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << p1;
    EXPECT_NE(p1.find("\"dispatch_miss_total\":0,\"dispatch_miss_unique\":0,\"segment_miss_total\":0}"),
              std::string::npos)
        << p1;

    const std::string mark = kvtest::request(port, "{\"cmd\":\"capture_mark\",\"id\":2}\n");
    EXPECT_EQ(mark.rfind("{\"id\":2,\"ok\":true,\"op\":\"mark\",\"already_frozen\":false,\"frozen\":true,\"marks\":1,", 0),
              0u)
        << mark;
    EXPECT_NE(mark.find("\"wide_ok\":false}"), std::string::npos) << mark;
    const std::string again = kvtest::request(port, "{\"cmd\":\"capture_mark\",\"id\":3}\n");
    EXPECT_NE(again.find("\"already_frozen\":true,\"frozen\":true,\"marks\":1,"), std::string::npos) << again;
    const std::string rel = kvtest::request(port, "{\"cmd\":\"capture_mark\",\"op\":\"release\",\"id\":5}\n");
    EXPECT_NE(rel.find("\"op\":\"release\",\"already_frozen\":false,\"frozen\":false"), std::string::npos) << rel;
    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"nosuch\",\"id\":6}\n"),
              "{\"id\":6,\"ok\":false,\"error\":\"unknown command\"}\n");

    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"quit\":true}\n");
    // The run ends at the next frame with its outputs written, and says who
    // ended it.
    EXPECT_EQ(wait_exit(pid), 0);
    const std::string summary = slurp("summary.json");
    EXPECT_NE(summary.find("\"stop\": \"ended by the debug client\"\n"), std::string::npos) << summary;
    EXPECT_EQ(kvtest::connect_loopback(port), -1);
}

TEST(PsxrunDiagnostics, FailFastDispatchLeavesNoteReportAndDump)
{
    ScopedTempCwd cwd;
    const pid_t pid = spawn({kBin, "--exe", std::string(KV_DIAG_GUEST_DIR) + "/diag_jump_rom.exe", "--frames", "600",
                             "--out", "."});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), 1);
    const std::string note = slurp("psx_crash.txt");
    EXPECT_EQ(note.rfind("FAIL-FAST unknown dispatch: addr=0xBFC0F000", 0), 0u) << note;
    const std::string report = slurp("psx_last_run_report.json");
    EXPECT_NE(report.find("\"reason\":\"fatal\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"addr\":\"0xBFC0F000\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"fatal_message\":\"FAIL-FAST unknown dispatch"), std::string::npos) << report;
    bool dump = false;
    for (const auto &e : fs::directory_iterator("."))
        dump = dump || e.path().filename().string().rfind("psx_freeze_dump_fatal_", 0) == 0;
    EXPECT_TRUE(dump);
    EXPECT_TRUE(fs::exists("summary.json"));
}

// The stop's advice fits the address: a ROM address without code is a gap
// that a seed fills; a jump through text is no code address at all.
TEST(PsxrunDiagnostics, FailFastAdviceFitsTheAddress)
{
    struct Case {
        const char *guest, *addr, *advice, *not_said;
    } cases[] = {
        {"diag_jump_rom", "0xBFC0F000", "(recompiler discovery gap: if addr is BIOS ROM, seed it", "no code address"},
        {"diag_jump_bad", "0x69206F74",
         "(addr is no code address, neither RAM nor BIOS ROM: the guest jumped through a corrupt pointer or return "
         "address, which no seed mends; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
         "seed it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.guest);
        ScopedTempCwd cwd;
        const pid_t pid = spawn_logged({kBin, "--exe", std::string(KV_DIAG_GUEST_DIR) + "/" + c.guest + ".exe",
                                        "--frames", "600", "--out", "."},
                                       "stderr.txt");
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_exit(pid), 1);
        const std::string err = slurp("stderr.txt");
        EXPECT_NE(err.find(std::string("FATAL: FAIL-FAST unknown dispatch: addr=") + c.addr), std::string::npos)
            << err;
        EXPECT_NE(err.find(c.advice), std::string::npos) << err;
        EXPECT_EQ(err.find(c.not_said), std::string::npos) << err;
        const std::string note = slurp("psx_crash.txt");
        EXPECT_NE(note.find(c.advice), std::string::npos) << note;
    }
}

TEST(PsxrunDiagnostics, SigintIsTheExitOrigin)
{
    ScopedTempCwd cwd;
    const int port = kvtest::free_loopback_port();
    const pid_t pid = spawn({kBin, "--exe", kSpin, "--frames", "100000000", "--out", ".", "--debug-port",
                             std::to_string(port)});
    ASSERT_GT(pid, 0);
    // Running once the server answers.
    ASSERT_TRUE(wait_listening(pid, port));
    kill(pid, SIGINT);
    EXPECT_EQ(wait_exit(pid), 128 + SIGINT);
    const std::string report = slurp("psx_last_run_report.json");
    EXPECT_NE(report.find("\"reason\":\"exit\",\"exit_origin\":\"SIGINT\""), std::string::npos) << report;
}

TEST(PsxrunDebugPort, RefusedPortArgument)
{
    ScopedTempCwd cwd;
    for (const char *bad : {"0", "70000", "-1", "x"}) {
        const pid_t pid = spawn({kBin, "--exe", kSpin, "--frames", "1", "--out", ".", "--debug-port", bad});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_exit(pid), 1) << bad;
    }
}

TEST(PsxrunDebugPort, MemoryRegistersAndTtyOfAGuestProgram)
{
    ScopedTempCwd cwd;
    const std::string exe_path = std::string(KV_DIAG_GUEST_DIR) + "/diag_debug_port.exe";
    const std::string exe = slurp(exe_path);
    ASSERT_GT(exe.size(), 0x900u);
    const uint32_t text_addr = le32(exe, 0x18), text_size = le32(exe, 0x1C);
    ASSERT_GE(text_size, 256u);
    Runner run;
    ASSERT_TRUE(start_runner({"--exe", exe_path}, "debug_port: ready\n", run));
    const int port = run.port;
    const pid_t pid = run.pid;

    // The program's first 256 bytes as loaded, three ways.
    char addr[16];
    std::snprintf(addr, sizeof addr, "%08X", text_addr);
    const std::string want = hex_of(exe.substr(0x800, 256));
    const std::string rr = kvtest::request(port, std::string("{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"") + addr +
                                                     "\",\"len\":256}\n");
    EXPECT_EQ(member(rr, "hex"), want) << rr;
    const std::string dr = kvtest::request(port, std::string("{\"cmd\":\"dump_ram\",\"id\":3,\"addr\":\"") + addr +
                                                     "\",\"len\":256}\n");
    EXPECT_EQ(member(dr, "hex"), want);
    const std::string mw = kvtest::request(port, std::string("{\"cmd\":\"mem_words\",\"id\":4,\"addr\":\"") + addr +
                                                     "\",\"count\":4}\n");
    char words[128];
    std::snprintf(words, sizeof words, "\"words\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}", le32(exe, 0x800),
                  le32(exe, 0x804), le32(exe, 0x808), le32(exe, 0x80C));
    EXPECT_NE(mw.find(words), std::string::npos) << mw;

    // The loaded program's pages are modified RAM: "overlay_dump" from its
    // page writes each run of them, the file named by the CRC-32 that
    // Python's zlib computes over the file.
    char lo[16];
    std::snprintf(lo, sizeof lo, "0x%X", text_addr & 0x1FFFF000u);
    const std::string od =
        kvtest::request(port, std::string("{\"cmd\":\"overlay_dump\",\"id\":8,\"lo\":\"") + lo + "\",\"dir\":\"ov\"}\n");
    ASSERT_EQ(od.rfind("{\"id\":8,\"ok\":true,\"regions\":[{\"addr\":", 0), 0u) << od;
    const std::regex entry("\\{\"addr\":\"0x([0-9A-F]{8})\",\"size\":([0-9]+),\"crc32\":\"0x([0-9A-F]{8})\",\"file\":\"([^\"]+)\"\\}");
    int regions = 0;
    bool text_seen = false;
    for (std::sregex_iterator it(od.begin(), od.end(), entry), end; it != end; ++it, ++regions) {
        const uint32_t addr = (uint32_t)std::stoul((*it)[1], nullptr, 16), size = (uint32_t)std::stoul((*it)[2]);
        const std::string file = (*it)[4];
        EXPECT_EQ(file, std::string((*it)[3]) + ".bin");
        const std::string data = slurp_binary(fs::path("ov") / file);
        EXPECT_EQ(data.size(), size) << file;
        EXPECT_EQ(python_crc32(fs::path("ov") / file), file) << od;
        const uint32_t phys = text_addr & 0x1FFFFFFFu;
        if (phys >= addr && phys - addr + 256 <= size) {
            text_seen = true;
            EXPECT_EQ(hex_of(data.substr(phys - addr, 256)), want);
        }
    }
    EXPECT_GE(regions, 1) << od;
    EXPECT_TRUE(text_seen) << od;

    // The registers: the program's own code is running (in whichever
    // segment it was entered).
    const std::string regs = kvtest::request(port, "{\"cmd\":\"get_registers\",\"id\":5}\n");
    ASSERT_EQ(regs.rfind("{\"id\":5,\"ok\":true,\"frame\":", 0), 0u) << regs;
    const uint32_t pc = (uint32_t)std::stoul(member(regs, "pc"), nullptr, 16) & 0x1FFFFFFFu;
    EXPECT_GE(pc, text_addr & 0x1FFFFFFFu) << regs;
    EXPECT_LT(pc, (text_addr & 0x1FFFFFFFu) + text_size) << regs;

    // A byte written by the debugger changes what the program prints.
    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"write_ram\",\"id\":6,\"addr\":\"80180000\",\"val\":\"5a\"}\n"),
              "{\"id\":6,\"ok\":true}\n");
    EXPECT_TRUE(tty_reaches(port, "flag=5a\n"));
    const std::string irq = kvtest::request(port, "{\"cmd\":\"irqctx_ring\",\"id\":7,\"count\":4}\n");
    EXPECT_EQ(irq.rfind("{\"id\":7,\"ok\":true,\"total\":", 0), 0u) << irq;
    const std::string tty = guest_tty(port);

    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"quit\":true}\n");
    EXPECT_EQ(wait_exit(pid), 0);
    // The runner's TTY lines, the same text.
    std::istringstream err(slurp("stderr.txt"));
    std::string line, lines;
    while (std::getline(err, line))
        if (line.rfind("tty: ", 0) == 0)
            lines += line.substr(5) + "\n";
    EXPECT_EQ(lines.substr(0, tty.size()), tty);
    EXPECT_NE(tty.find("debug_port: ready\nflag=5a\n"), std::string::npos) << tty;
}

namespace {

// The number after "key": in a reply (-1 when absent).
long long num(const std::string &reply, const std::string &key)
{
    const size_t p = reply.find("\"" + key + "\":");
    return p == std::string::npos ? -1 : std::atoll(reply.c_str() + p + key.size() + 3);
}

// The count of one opcode in a "gpu_opcodes" reply (0 when not listed).
long long opcode_count(const std::string &reply, const char *op)
{
    const long long n = num(reply, op);
    return n < 0 ? 0 : n;
}

}  // namespace

// A BIOS function the game calls through another segment than its table's
// is recorded once per call, with the address called and its home.
TEST(PsxrunDebugPort, BiosCallsThroughAnotherSegmentAreSegmentMisses)
{
    ScopedTempCwd cwd;
    Runner run;
    ASSERT_TRUE(start_runner({"--exe", std::string(KV_DIAG_GUEST_DIR) + "/diag_segmiss.exe"}, "segmiss: ready\n", run));
    const std::string tty = guest_tty(run.port);
    EXPECT_NE(tty.find("abc\n"), std::string::npos) << tty;
    const size_t at = tty.find("segmiss: ");
    ASSERT_NE(at, std::string::npos) << tty;
    const std::string called = tty.substr(at + 9, 8), home = tty.substr(at + 18, 8);
    const std::string r = kvtest::request(run.port, "{\"cmd\":\"segment_misses\",\"id\":2}\n");
    EXPECT_EQ(num(r, "total"), 3) << r;
    EXPECT_EQ(num(r, "unique"), 1) << r;
    std::string lower_called = called, lower_home = home;
    for (char &c : lower_called)
        c = (char)std::tolower((unsigned char)c);
    for (char &c : lower_home)
        c = (char)std::tolower((unsigned char)c);
    EXPECT_TRUE(r.find(called) != std::string::npos || r.find(lower_called) != std::string::npos) << r;
    EXPECT_TRUE(r.find(home) != std::string::npos || r.find(lower_home) != std::string::npos) << r;
    EXPECT_NE(r.find("\"bios\""), std::string::npos) << r;
    EXPECT_EQ(kvtest::request(run.port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"quit\":true}\n");
    EXPECT_EQ(wait_exit(run.pid), 0);
}

TEST(PsxrunDebugPort, GpuStateAndPacketCountsOfADrawingProgram)
{
    ScopedTempCwd cwd;
    const std::string exe_path = std::string(KV_DIAG_GUEST_DIR) + "/diag_draw.exe";
    Runner run;
    ASSERT_TRUE(start_runner({"--exe", exe_path}, "draw: ready\n", run));
    const int port = run.port;
    const pid_t pid = run.pid;

    // The display area the program set through GP1.
    const std::string st = kvtest::request(port, "{\"cmd\":\"gpu_state\",\"id\":1}\n");
    ASSERT_EQ(st.rfind("{\"id\":1,\"ok\":true,\"display_x\":64,\"display_y\":32,\"width\":320,", 0), 0u) << st;
    EXPECT_NE(st.find("\"depth\":15,\"depth24\":0,\"disabled\":0,\"h_display\":[608,3168],\"v_display\":[16,256],"),
              std::string::npos)
        << st;

    // Its GP0 list, counted by opcode between two queries.
    const std::string before = kvtest::request(port, "{\"cmd\":\"gpu_opcodes\",\"id\":2}\n");
    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"write_ram\",\"id\":3,\"addr\":\"80180000\",\"val\":\"1\"}\n"),
              "{\"id\":3,\"ok\":true}\n");
    ASSERT_TRUE(tty_reaches(port, "draw: done\n"));
    const std::string after = kvtest::request(port, "{\"cmd\":\"gpu_opcodes\",\"id\":4}\n");
    ASSERT_EQ(after.rfind("{\"id\":4,\"ok\":true,\"opcodes\":{", 0), 0u) << after;
    const struct {
        const char *op;
        long long n;
    } want[] = {{"0x02", 3}, {"0x20", 5}, {"0xE3", 1}, {"0xE4", 1}, {"0xE5", 1}};
    for (const auto &w : want)
        EXPECT_EQ(opcode_count(after, w.op) - opcode_count(before, w.op), w.n) << w.op << "\n" << before << "\n" << after;
    const std::string st2 = kvtest::request(port, "{\"cmd\":\"gpu_state\",\"id\":5}\n");
    EXPECT_NE(st2.find("\"draw_area\":[0,0,319,239],\"draw_offset\":[0,0]"), std::string::npos) << st2;

    // Time moves between two queries.
    const std::string v1 = kvtest::request(port, "{\"cmd\":\"vblank_rate\",\"id\":6}\n");
    const std::string t1 = kvtest::request(port, "{\"cmd\":\"timers_state\",\"id\":7}\n");
    std::string v2, t2;
    for (int i = 0; i < 2000 && (v2.empty() || v2 == v1); ++i)
        v2 = kvtest::request(port, "{\"cmd\":\"vblank_rate\",\"id\":6}\n");
    ASSERT_EQ(v1.rfind("{\"id\":6,\"ok\":true,\"cycle_paced_raise\":", 0), 0u) << v1;
    EXPECT_NE(v1, v2);
    EXPECT_GE(num(v2, "cycle_paced_raise") + num(v2, "delivered"), num(v1, "cycle_paced_raise") + num(v1, "delivered"));
    EXPECT_NE(v2.find("\"video_standard\":\"NTSC\""), std::string::npos) << v2;
    for (int i = 0; i < 2000 && (t2.empty() || t2 == t1); ++i)
        t2 = kvtest::request(port, "{\"cmd\":\"timers_state\",\"id\":7}\n");
    ASSERT_EQ(t1.rfind("{\"id\":7,\"ok\":true,\"timers\":[{\"ch\":0,", 0), 0u) << t1;
    EXPECT_NE(t1, t2);

    const std::string snap = kvtest::request(port, "{\"cmd\":\"snapshot_status\",\"id\":9}\n");
    EXPECT_EQ(snap.rfind("{\"id\":9,\"ok\":true,\"callback_active\":false,", 0), 0u) << snap;
    const std::string vi = kvtest::request(port, "{\"cmd\":\"video_info\",\"id\":10}\n");
    EXPECT_NE(vi.find("\"display_x\":64,\"display_y\":32,\"display_w\":320,"), std::string::npos) << vi;

    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"quit\",\"id\":11}\n"), "{\"id\":11,\"ok\":true,\"quit\":true}\n");
    EXPECT_EQ(wait_exit(pid), 0);
}

TEST(PsxrunDebugPort, CdromReadsOfABootedDisc)
{
    ScopedTempCwd cwd;
    const std::string cue = std::string(KV_DIAG_GUEST_DIR) + "/diag_disc.cue";
    const std::string bin = slurp(std::string(KV_DIAG_GUEST_DIR) + "/diag_disc.bin");
    ASSERT_GT(bin.size(), 20u * 2352);
    const std::string cue2 = std::string(KV_DIAG_GUEST_DIR) + "/diag_disc2.cue";
    const std::string bin2 = slurp(std::string(KV_DIAG_GUEST_DIR) + "/diag_disc2.bin");
    ASSERT_NE(bin2.size(), bin.size());
    Runner run;
    ASSERT_TRUE(start_runner({"--disc", cue, "--disc", cue2}, "debug_port: ready\n", run));
    const int port = run.port;
    const pid_t pid = run.pid;

    // The BIOS read the volume descriptor (sector 16) on its way to the
    // program, through the data port: the sector history holds it, the CD
    // DMA read log (DMA transfers only) has nothing of it.
    const std::string hist = kvtest::request(port, "{\"cmd\":\"cdrom_sector_history\",\"id\":1,\"lba\":\"10\"}\n");
    ASSERT_EQ(hist.rfind("{\"id\":1,\"ok\":true,\"total\":", 0), 0u) << hist;
    EXPECT_NE(hist.find("{\"seq\":"), std::string::npos) << hist;
    EXPECT_NE(hist.find(",\"lba\":16,\"size\":"), std::string::npos) << hist;
    EXPECT_EQ(hist.find(",\"lba\":17,"), std::string::npos) << hist;
    // The descriptor's bytes as stored (up to 128): type 1, "CD001".
    EXPECT_NE(hist.find("4344303031"), std::string::npos) << hist;
    const std::string log = kvtest::request(port, "{\"cmd\":\"cd_read_log\",\"id\":2,\"tail\":65536,\"lba_lo\":16,\"lba_hi\":16}\n");
    ASSERT_EQ(log.rfind("{\"id\":2,\"ok\":true,\"total\":", 0), 0u) << log;
    EXPECT_EQ(num(log, "count"), num(log, "total") < 65536 ? num(log, "total") : 65536) << log;

    // The last delivered sector's bytes are the image's.
    const std::string dump = kvtest::request(port, "{\"cmd\":\"cdrom_sector_dump\",\"id\":3,\"len\":2340}\n");
    ASSERT_EQ(dump.rfind("{\"id\":3,\"ok\":true,\"current\":", 0), 0u) << dump;
    const size_t lp = dump.find("\"last\":{\"lba\":");
    ASSERT_NE(lp, std::string::npos);
    const long long lba = std::atoll(dump.c_str() + lp + 14);
    ASSERT_GE(lba, 16);
    ASSERT_LE((size_t)(lba + 1) * 2352, bin.size());
    const std::string bytes = unhex(member(dump, "hex"));
    ASSERT_GE(bytes.size(), 2048u) << dump.substr(0, 300);
    EXPECT_NE(bin.substr((size_t)lba * 2352, 2352).find(bytes), std::string::npos) << dump.substr(0, 300);
    const std::string state = kvtest::request(port, "{\"cmd\":\"cdrom_state\",\"id\":4}\n");
    EXPECT_NE(state.find("\"has_disc\":1,"), std::string::npos) << state;
    // The second disc of the roster goes in; a third does not exist.
    const std::string sel0 = kvtest::request(port, "{\"cmd\":\"disc_select\",\"id\":5}\n");
    EXPECT_EQ(sel0.rfind("{\"id\":5,\"ok\":true,\"count\":2,\"selected\":1,\"discs\":[\"" + cue + "\",\"" + cue2 + "\"]", 0),
              0u)
        << sel0;
    EXPECT_EQ(num(sel0, "sectors"), (long long)(bin.size() / 2352)) << sel0;
    const std::string sel = kvtest::request(port, "{\"cmd\":\"disc_select\",\"id\":6,\"n\":2}\n");
    EXPECT_EQ(sel.rfind("{\"id\":6,\"ok\":true,\"count\":2,\"selected\":2,", 0), 0u) << sel;
    EXPECT_EQ(num(sel, "sectors"), (long long)(bin2.size() / 2352)) << sel;
    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"disc_select\",\"id\":7,\"n\":3}\n").rfind(
                  "{\"id\":7,\"ok\":false,\"count\":2,\"selected\":2,", 0),
              0u);

    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"quit\":true}\n");
    EXPECT_EQ(wait_exit(pid), 0);
}

namespace {

// The size and the decoded rows of an 8-bit RGB PNG, as Python's zlib reads
// it: "WxH <sha256 of the filtered rows>" ("bad" when it does not parse).
std::string python_png_rows(const fs::path &p)
{
    return command_output(
        "python3 -c '\n"
        "import sys,zlib,struct,hashlib\n"
        "d=open(sys.argv[1],\"rb\").read()\n"
        "assert d[:8]==b\"\\x89PNG\\r\\n\\x1a\\n\"\n"
        "i=8;idat=b\"\";w=h=0\n"
        "while i<len(d):\n"
        " n,=struct.unpack(\">I\",d[i:i+4]);t=d[i+4:i+8];c=d[i+8:i+8+n]\n"
        " assert zlib.crc32(t+c)==struct.unpack(\">I\",d[i+8+n:i+12+n])[0]\n"
        " if t==b\"IHDR\": w,h=struct.unpack(\">II\",c[:8]); assert c[8:10]==b\"\\x08\\x02\"\n"
        " if t==b\"IDAT\": idat+=c\n"
        " i+=12+n\n"
        "raw=zlib.decompress(idat)\n"
        "assert len(raw)==h*(3*w+1)\n"
        "print(\"%dx%d %s\" % (w,h,hashlib.sha256(raw).hexdigest()))\n"
        "' " + p.string() + " 2>/dev/null || echo bad");
}

}  // namespace

// "screenshot" writes the displayed frame with the program's PNG writer:
// the same picture the runner writes as display.png at the end.
TEST(PsxrunDebugPort, ScreenshotOfTheDisplayedFrame)
{
    ScopedTempCwd cwd;
    Runner run;
    ASSERT_TRUE(start_runner({"--exe", std::string(KV_DIAG_GUEST_DIR) + "/diag_draw.exe"}, "draw: ready\n", run));
    EXPECT_EQ(kvtest::request(run.port, "{\"cmd\":\"write_ram\",\"id\":1,\"addr\":\"80180000\",\"val\":\"1\"}\n"),
              "{\"id\":1,\"ok\":true}\n");
    ASSERT_TRUE(tty_reaches(run.port, "draw: done\n"));
    const std::string shot = kvtest::request(run.port, "{\"cmd\":\"screenshot\",\"id\":2,\"path\":\"shot.png\"}\n");
    EXPECT_EQ(shot.rfind("{\"id\":2,\"ok\":true,\"path\":\"shot.png\",\"width\":320,\"height\":240,\"frame\":", 0), 0u)
        << shot;
    const struct {
        const char *line, *reply;
    } refused[] = {
        {"{\"cmd\":\"screenshot\",\"id\":3,\"path\":\"/tmp/x.png\"}\n",
         "{\"id\":3,\"ok\":false,\"error\":\"file name must be relative\"}\n"},
        {"{\"cmd\":\"screenshot\",\"id\":4,\"path\":\"../x.png\"}\n",
         "{\"id\":4,\"ok\":false,\"error\":\"file name must not contain ..\"}\n"},
        {"{\"cmd\":\"screenshot\",\"id\":5,\"path\":\"no/such/dir.png\"}\n",
         "{\"id\":5,\"ok\":false,\"error\":\"cannot open file\"}\n"},
    };
    for (const auto &r : refused)
        EXPECT_EQ(kvtest::request(run.port, r.line), r.reply);
    EXPECT_EQ(kvtest::request(run.port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"quit\":true}\n");
    EXPECT_EQ(wait_exit(run.pid), 0);
    const std::string rows = python_png_rows("shot.png");
    EXPECT_EQ(rows.rfind("320x240 ", 0), 0u) << rows;
    EXPECT_EQ(rows, python_png_rows("display.png"));
}

// A client that never reads a 4 MiB reply and one whose line starts with
// NUL, against a running machine: the guest goes on, the next clients are
// served at once (both before the held reply is given up, which happens
// after 2 s without progress), and the held reply is whole once read.
TEST(PsxrunDebugPort, StuckAndNulFirstClientsHoldUpNothing)
{
    ScopedTempCwd cwd;
    Runner run;
    ASSERT_TRUE(start_runner({"--exe", std::string(KV_DIAG_GUEST_DIR) + "/diag_debug_port.exe"},
                             "debug_port: ready\n", run));
    // A small receive buffer so the reply fills it at once.
    const int stuck = kvtest::connect_loopback(run.port, 4096);
    ASSERT_GE(stuck, 0);
    ASSERT_TRUE(kvtest::send_text(stuck, "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"80000000\",\"len\":2097152}\n"));
    const int nul = kvtest::connect_loopback(run.port);
    ASSERT_GE(nul, 0);
    ASSERT_TRUE(kvtest::send_text(nul, std::string("\0{\"cmd\":\"frame\",\"id\":2}\n", 25)));

    // The frame counter moves while the reply waits on its reader.
    const long long f0 = num(kvtest::request(run.port, "{\"cmd\":\"frame\",\"id\":3}\n"), "frame");
    ASSERT_GE(f0, 0);
    long long f1 = f0;
    for (int i = 0; i < 5000 && f1 < f0 + 3; ++i)
        f1 = num(kvtest::request(run.port, "{\"cmd\":\"frame\",\"id\":3}\n"), "frame");
    EXPECT_GE(f1, f0 + 3);
    // The NUL-first line was answered with nothing and closed.
    EXPECT_EQ(kvtest::read_to_close(nul), "");
    close(nul);
    const std::string big = kvtest::read_to_close(stuck);
    close(stuck);
    EXPECT_EQ(big.size(), std::string("{\"id\":1,\"ok\":true,\"addr\":\"0x80000000\",\"len\":2097152,\"hex\":\"\"}\n").size() +
                              2 * 2097152u);
    EXPECT_EQ(big.rfind("{\"id\":1,\"ok\":true,\"addr\":\"0x80000000\",\"len\":2097152,\"hex\":\"", 0), 0u);
    EXPECT_EQ(kvtest::request(run.port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"quit\":true}\n");
    EXPECT_EQ(wait_exit(run.pid), 0);
}

// A guest that stops fatally, under the runner with a debug port: its files
// are written, the server answers about the stopped machine, and "quit"
// ends the process with the fatal status.
TEST(PsxrunDebugPort, FatalStopStaysLiveUntilQuit)
{
    ScopedTempCwd cwd;
    const int port = kvtest::free_loopback_port();
    const pid_t pid = spawn_logged({kBin, "--exe", std::string(KV_DIAG_GUEST_DIR) + "/diag_jump_rom.exe", "--frames",
                                    "600", "--out", ".", "--debug-port", std::to_string(port)},
                                   "stderr.txt");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_listening(pid, port));
    const std::string live = "TCP debug server stays live on port " + std::to_string(port);
    for (;;) {
        if (slurp("stderr.txt").find(live) != std::string::npos)
            break;
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, WNOHANG), 0) << slurp("stderr.txt");
    }
    EXPECT_NE(slurp("stderr.txt").find("FATAL: FAIL-FAST unknown dispatch: addr=0xBFC0F000"), std::string::npos);
    EXPECT_TRUE(fs::exists("summary.json"));
    EXPECT_NE(slurp("psx_last_run_report.json").find("\"reason\":\"fatal\""), std::string::npos);
    const std::string regs = kvtest::request(port, "{\"cmd\":\"get_registers\",\"id\":5}\n");
    ASSERT_EQ(regs.rfind("{\"id\":5,\"ok\":true,\"frame\":", 0), 0u) << regs;
    const std::string tty = guest_tty(port);
    EXPECT_NE(tty.find("jump_rom: calling 0xBFC0F000\n"), std::string::npos) << tty;
    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"quit\":true}\n");
    EXPECT_EQ(wait_exit(pid), 1);
}

// --game with a mod that patches the booted program, in the mods folder of
// psxrun's program folder (a link to psxrun in the working folder): the
// plan is committed for the disc as start-up does (the disc hash counted, the launch stages
// timed) and the program prints the patched text.
TEST(PsxrunDebugPort, GameModPlanPatchesTheBootedProgram)
{
    ScopedTempCwd cwd;
    const std::string exe = slurp_binary(std::string(KV_DIAG_GUEST_DIR) + "/diag_debug_port.exe");
    const std::string text = "debug_port: ready";
    const size_t at = exe.find(text);
    ASSERT_NE(at, std::string::npos);
    const uint32_t address = le32(exe, 0x18) + (uint32_t)(at - 2048) + 12;  // "ready"
    fs::copy_file(std::string(KV_DIAG_GUEST_DIR) + "/diag_debug_port.exe", "diag.exe");
    std::ofstream("game.toml") << "[game]\nname = \"Diag\"\nid = \"KVDIAG-00001\"\nexe = \"diag.exe\"\n"
                                  "[recompiler]\nseeds = \"seeds.txt\"\n";
    const fs::path pkg = fs::path("mods") / "installed" / "kv.patch" / "1.0.0";
    fs::create_directories(pkg);
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%08X", address);
    std::ofstream(pkg / "manifest.toml") << "format_version = 9\nid = \"kv.patch\"\nversion = \"1.0.0\"\nname = \"Patch\"\n"
                                            "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                                            "default_enabled = true\n[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\n"
                                            "address = "
                                         << addr << "\nexpected = \"" << hex_of("ready") << "\"\nreplace = \""
                                         << hex_of("moded") << "\"\n";
    std::ofstream(fs::path("mods") / "state.toml")
        << "format_version = 2\n\n[[package]]\nid = \"kv.patch\"\nenabled = true\n";
    fs::create_symlink(kBin, "psxrun");
    Runner run;
    ASSERT_TRUE(start_runner({"--disc", std::string(KV_DIAG_GUEST_DIR) + "/diag_disc.cue", "--game", "game.toml"},
                             "debug_port: moded\n", run, (fs::current_path() / "psxrun").string()))
        << slurp("stderr.txt");
    const std::string counters = kvtest::request(run.port, "{\"cmd\":\"mod_counters\",\"id\":1}\n");
    EXPECT_NE(counters.find("{\"name\":\"startup.disc_hash\",\"count\":1,"), std::string::npos) << counters;
    const std::string timings = kvtest::request(run.port, "{\"cmd\":\"host_launch_timings\",\"id\":2}\n");
    for (const char *stage : {"runtime_commit", "commit", "disc_hash", "resolve", "plugin_activation"})
        EXPECT_NE(timings.find(std::string("\"stage\":\"") + stage + "\""), std::string::npos) << stage << "\n" << timings;
    EXPECT_EQ(guest_tty(run.port).find("debug_port: ready"), std::string::npos);
    EXPECT_EQ(kvtest::request(run.port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"quit\":true}\n");
    EXPECT_EQ(wait_exit(run.pid), 0);
}

// --game with the VSync-query replay named on the demo's main, in either
// segment form: psxrun configures the replay as the program does, and the
// BIOS's entry into main reaches it once (main's a0 is no wait-mode query,
// so the replay hands the call back and main runs as before).
TEST(PsxrunDebugPort, GameVsyncQueryReplayMeetsItsRoutineInEitherSegment)
{
    for (const char *func : {"0x80010070", "0x00010070"}) {
        SCOPED_TRACE(func);
        ScopedTempCwd cwd;
        std::ofstream("game.toml") << "[game]\nname = \"Demo\"\nid = \"KVDEMO\"\nexe = \"" << KV_BINARY_DIR
                                   << "/demo/demo.exe\"\n[recompiler]\nseeds = \"demo.seeds\"\n"
                                      "[load_accel.vsync_query]\nfunc = \""
                                   << func
                                   << "\"\ncounter_addr = \"0x80100000\"\ngpustat_ptr_addr = \"0x80100004\"\n"
                                      "timer1_ptr_addr = \"0x80100008\"\ntimer1_cache_addr = \"0x8010000C\"\n";
        Runner run;
        ASSERT_TRUE(start_runner({"--disc", std::string(KV_BINARY_DIR) + "/demo/demo.cue", "--game", "game.toml"},
                                 "demo: pad 1 ffff\n", run))
            << slurp("stderr.txt");
        const std::string stats = kvtest::request(run.port, "{\"cmd\":\"vsync_query_hle\",\"id\":1}\n");
        EXPECT_NE(stats.find("\"calls\":1,\"handled\":0,\"fallback_mode\":1,"), std::string::npos) << stats;
        EXPECT_EQ(kvtest::request(run.port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"quit\":true}\n");
        EXPECT_EQ(wait_exit(run.pid), 0);
    }
}

namespace {

// The frame the bare "ping" reports.
long long ping_frame(int port)
{
    const std::string p = kvtest::request(port, "ping\n");
    const size_t at = p.find("\"frame\":");
    return at == std::string::npos ? -1 : std::atoll(p.c_str() + at + 8);
}

// Whether the emulation thread goes on: the frame counter moves within a
// bounded number of requests.
bool frames_move(int port)
{
    const long long first = ping_frame(port);
    for (int i = 0; first >= 0 && i < 5000; ++i)
        if (ping_frame(port) > first)
            return true;
    return false;
}

// The member names of a flat reply object, in order.
std::vector<std::string> keys_of(const std::string &reply)
{
    std::vector<std::string> keys;
    const std::regex key("[{,]\"([a-z_0-9]+)\":");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    return keys;
}

bool is_fifo(const fs::path &p)
{
    std::error_code ec;
    return fs::is_fifo(fs::symlink_status(p, ec));
}

// The commands that write a file, each with the request for the file at
// `name` (null: the command's default name) and the reply it gives when it
// cannot write there.
struct FileCommand {
    const char *cmd;
    const char *default_name;
    const char *refusal;  // the reply's text after {"id":N,
};
const FileCommand kFileCommands[] = {
    {"screenshot", "screenshot.png", "\"ok\":false,\"error\":\"cannot open file\"}\n"},
    {"dirty_block_dump_file", "dirty_block_log.json", "\"ok\":false,\"error\":\"open failed\"}\n"},
    {"dirty_insn_dump_file", "dirty_insn_log.json", "\"ok\":false,\"error\":\"open failed\"}\n"},
    {"event_ring_dump", "event_ring.json", "\"ok\":false,\"error\":\"event_ring file open failed\"}\n"},
    {"overlay_fp_dump", "overlay_fp.json", "\"ok\":false,\"error\":\"overlay_fp.json is a FIFO, not a file\"}\n"},
};

std::string file_request(const FileCommand &c, int id, const std::string &path_value = "")
{
    std::string line = "{\"cmd\":\"" + std::string(c.cmd) + "\",\"id\":" + std::to_string(id);
    if (!path_value.empty())
        line += ",\"path\":" + path_value;
    return line + "}\n";
}

// "quit", answered, and the runner's exit status 0.
::testing::AssertionResult quit_runner(const Runner &r)
{
    const std::string reply = kvtest::request(r.port, "{\"cmd\":\"quit\",\"id\":99}\n");
    if (reply != "{\"id\":99,\"ok\":true,\"quit\":true}\n")
        return ::testing::AssertionFailure() << "quit answered " << reply;
    const int status = wait_exit(r.pid);
    if (status != 0)
        return ::testing::AssertionFailure() << "exit status " << status;
    return ::testing::AssertionSuccess();
}

// A file outside the folder the runner works in; its contents.
std::string write_outside()
{
    const std::string text = "outside contents\n";
    std::ofstream("outside.txt") << text;
    return text;
}

}  // namespace

// The texture-pack, auto-UI and cull-margin commands answer with their keys
// in order; "ws_margin" fixes the margin the cull tests use and hands it
// back to the automatic rule.
TEST(PsxrunDebugPort, TextureAutoUiAndMarginCommands)
{
    ScopedTempCwd cwd;
    Runner run;
    ASSERT_TRUE(start_runner({"--exe", std::string(KV_DIAG_GUEST_DIR) + "/diag_draw.exe"}, "draw: ready\n", run));

    const std::vector<std::string> hd_keys = {
        "id", "ok", "root", "active", "replacements", "dump", "format", "draw_queries", "matched_draws",
        "ready_draws", "applied_draws", "dumped_textures", "replacement_count", "diagnostic", "pending_dump_sources",
        "composition_hits", "composition_builds", "composition_pixels", "gl_uploads", "gl_evictions",
        "decoded_images", "decode_evictions", "decoded_bytes", "backend", "replacement_backend_supported"};
    const std::string idle = kvtest::request(run.port, "{\"cmd\":\"hd_textures\",\"id\":1}\n");
    EXPECT_EQ(keys_of(idle), hd_keys) << idle;
    EXPECT_NE(idle.find("\"root\":\"\",\"active\":false,\"replacements\":false,\"dump\":false,"), std::string::npos)
        << idle;
    EXPECT_NE(idle.find("\"backend\":\"software\",\"replacement_backend_supported\":false}\n"), std::string::npos)
        << idle;
    fs::create_directory("pack");
    const std::string set =
        kvtest::request(run.port, "{\"cmd\":\"hd_textures\",\"id\":2,\"path\":\"pack\",\"replacements\":1}\n");
    EXPECT_EQ(keys_of(set), hd_keys) << set;
    EXPECT_NE(set.find("\"root\":\"" + (fs::current_path() / "pack").string() + "\",\"active\":true,"
                       "\"replacements\":true,\"dump\":false,"),
              std::string::npos)
        << set;
    const std::string reload = kvtest::request(run.port, "{\"cmd\":\"hd_textures\",\"id\":3,\"reload\":1}\n");
    EXPECT_NE(reload.find("\"active\":true,\"replacements\":true,"), std::string::npos) << reload;
    const std::string dumping = kvtest::request(run.port, "{\"cmd\":\"hd_textures\",\"id\":4,\"dump\":1}\n");
    EXPECT_NE(dumping.find("\"replacements\":true,\"dump\":true,"), std::string::npos) << dumping;
    const struct {
        std::string line, reply;
    } refused[] = {
        {"{\"cmd\":\"hd_textures\",\"id\":5,\"path\":\"/tmp\"}\n",
         "{\"id\":5,\"ok\":false,\"error\":\"file name must be relative\"}\n"},
        {"{\"cmd\":\"hd_textures\",\"id\":6,\"path\":7}\n",
         "{\"id\":6,\"ok\":false,\"error\":\"file name must be a string\"}\n"},
        // The JSON string is decoded: an escaped NUL names no file, an
        // escaped quote is part of the name, a bad escape is refused.
        {"{\"cmd\":\"hd_textures\",\"id\":6,\"path\":\"pack\\u0000copy\"}\n",
         "{\"id\":6,\"ok\":false,\"error\":\"file name must not contain a NUL character\"}\n"},
        {"{\"cmd\":\"hd_textures\",\"id\":6,\"path\":\"pa\\\"ck\"}\n",
         "{\"id\":6,\"ok\":false,\"error\":\"no texture-pack folder pa\\\"ck\"}\n"},
        {"{\"cmd\":\"hd_textures\",\"id\":6,\"path\":\"pack\\q\"}\n",
         "{\"id\":6,\"ok\":false,\"error\":\"bad escape in a string\"}\n"},
        // A folder that is not there is not made; a file is no folder.
        {"{\"cmd\":\"hd_textures\",\"id\":6,\"path\":\"missing/deep/tree\"}\n",
         "{\"id\":6,\"ok\":false,\"error\":\"no texture-pack folder missing/deep/tree\"}\n"},
        {"{\"cmd\":\"hd_textures\",\"id\":6,\"path\":\"plain.txt\"}\n",
         "{\"id\":6,\"ok\":false,\"error\":\"plain.txt is a file, not a folder\"}\n"},
        // A name longer than a name can be is too long, whatever its form.
        {"{\"cmd\":\"hd_textures\",\"id\":6,\"path\":\"" + std::string(600, 'p') + "\"}\n",
         "{\"id\":6,\"ok\":false,\"error\":\"file name too long\"}\n"},
        {"{\"cmd\":\"hd_textures\",\"id\":6,\"path\":\"" + std::string(300, 'p') + "\"}\n",
         "{\"id\":6,\"ok\":false,\"error\":\"file name too long\"}\n"},
    };
    std::ofstream("plain.txt") << "x";
    for (const auto &r : refused)
        EXPECT_EQ(kvtest::request(run.port, r.line), r.reply) << r.line;
    EXPECT_FALSE(fs::exists("missing")) << "no folder made for a refused pack";
    // The fingerprint dump answers a name it cannot write with its error.
    EXPECT_EQ(kvtest::request(run.port, "{\"cmd\":\"overlay_fp_dump\",\"id\":6,\"path\":\"pack\"}\n"),
              "{\"id\":6,\"ok\":false,\"error\":\"pack is a folder, not a file\"}\n");
    EXPECT_EQ(kvtest::request(run.port, "{\"cmd\":\"overlay_fp_dump\",\"id\":6,\"path\":\"/tmp/fp.json\"}\n"),
              "{\"id\":6,\"ok\":false,\"error\":\"file name must be relative\"}\n");
    // A decoded name that is there is the pack.
    fs::create_directory("pa\"ck");
    const std::string quoted = kvtest::request(run.port, "{\"cmd\":\"hd_textures\",\"id\":6,\"path\":\"pa\\\"ck\"}\n");
    EXPECT_NE(quoted.find("\"root\":\"" + (fs::current_path() / "pa\\\"ck").string() + "\",\"active\":true,"),
              std::string::npos)
        << quoted;
    const std::string ended = kvtest::request(run.port, "{\"cmd\":\"hd_textures\",\"id\":7,\"path\":\"\"}\n");
    EXPECT_NE(ended.find("\"root\":\"\",\"active\":false,"), std::string::npos) << ended;

    const std::string groups = kvtest::request(run.port, "{\"cmd\":\"ws_ui_groups\",\"id\":8}\n");
    EXPECT_EQ(keys_of(groups),
              (std::vector<std::string>{"id", "ok", "active", "squash", "dense", "rank", "disp_x", "disp_w",
                                        "join_gap", "rejected", "opcode", "not_axis", "degenerate", "too_big", "cap",
                                        "rank", "stale", "stale_why", "stale_addr", "backing_panels",
                                        "enclosed_parts", "n", "rank_dropped", "items"}))
        << groups;
    EXPECT_EQ(groups.substr(groups.size() - 3), "]}\n") << groups;

    // Without widescreen the automatic margin is 0; a fixed one is used as it
    // stands (also by the GPU state's snapshot) until handed back.
    const struct {
        const char *line, *reply_part, *ws_part;
    } margins[] = {
        {"{\"cmd\":\"ws_margin\",\"id\":9}\n", "{\"id\":9,\"ok\":true,\"override\":-1,\"x_margin\":0,", "\"x_margin\":0,"},
        {"{\"cmd\":\"ws_margin\",\"id\":10,\"px\":24}\n",
         "{\"id\":10,\"ok\":true,\"override\":24,\"x_margin\":24,\"activation_margin\":", "\"x_margin\":24,"},
        {"{\"cmd\":\"ws_margin\",\"id\":11,\"px\":-1}\n", "{\"id\":11,\"ok\":true,\"override\":-1,\"x_margin\":0,",
         "\"x_margin\":0,"},
        {"{\"cmd\":\"ws_margin\",\"id\":11,\"px\":1024}\n", "{\"id\":11,\"ok\":true,\"override\":1024,",
         "\"x_margin\":1024,"},
        // Past the bound, or not an integer: refused, the margin unchanged.
        {"{\"cmd\":\"ws_margin\",\"id\":11,\"px\":2147483647}\n",
         "{\"id\":11,\"ok\":false,\"error\":\"px must be at most 1024 (a negative px: automatic)\"}", "\"x_margin\":1024,"},
        {"{\"cmd\":\"ws_margin\",\"id\":11,\"px\":1025}\n",
         "{\"id\":11,\"ok\":false,\"error\":\"px must be at most 1024", "\"x_margin\":1024,"},
        {"{\"cmd\":\"ws_margin\",\"id\":11,\"px\":\"abc\"}\n",
         "{\"id\":11,\"ok\":false,\"error\":\"px must be an integer", "\"x_margin\":1024,"},
        {"{\"cmd\":\"ws_margin\",\"id\":11,\"px\":[]}\n", "{\"id\":11,\"ok\":false,\"error\":\"px must be an integer",
         "\"x_margin\":1024,"},
        {"{\"cmd\":\"ws_margin\",\"id\":11,\"px\":true}\n",
         "{\"id\":11,\"ok\":false,\"error\":\"px must be an integer", "\"x_margin\":1024,"},
        {"{\"cmd\":\"ws_margin\",\"id\":11,\"px\":1e9}\n", "{\"id\":11,\"ok\":false,\"error\":\"px must be an integer",
         "\"x_margin\":1024,"},
        {"{\"cmd\":\"ws_margin\",\"id\":11,\"px\":-5}\n", "{\"id\":11,\"ok\":true,\"override\":-1,\"x_margin\":0,",
         "\"x_margin\":0,"},
    };
    for (const auto &m : margins) {
        const std::string r = kvtest::request(run.port, m.line);
        EXPECT_EQ(r.rfind(m.reply_part, 0), 0u) << m.line << r;
        const std::string state = kvtest::request(run.port, "{\"cmd\":\"gpu_state\",\"id\":12}\n");
        const size_t ws = state.find("\"ws\":{");
        ASSERT_NE(ws, std::string::npos) << state;
        EXPECT_NE(state.find(m.ws_part, ws), std::string::npos) << state.substr(ws, 200);
    }
    EXPECT_TRUE(quit_runner(run));
}

// "help" and "list" answer with every command of the table and the keys it
// reads, the list diag/debug_commands.md holds. A key's value of another
// type is refused with the key's name before the command runs (nothing
// changes); JSON booleans and numbers are taken where the key is one.
TEST(PsxrunDebugPort, HelpListsTheCommandsAndArgumentsKeepTheirTypes)
{
    ScopedTempCwd cwd;
    Runner run;
    ASSERT_TRUE(start_runner({"--exe", std::string(KV_DIAG_GUEST_DIR) + "/diag_draw.exe"}, "draw: ready\n", run));

    const std::string help = kvtest::request(run.port, "help\n");
    ASSERT_EQ(help.rfind("{\"id\":0,\"ok\":true,\"commands\":[{\"name\":", 0), 0u) << help.substr(0, 200);
    const std::string list = kvtest::request(run.port, "{\"cmd\":\"list\",\"id\":3}\n");
    ASSERT_EQ(list.rfind("{\"id\":3,", 0), 0u) << list.substr(0, 200);
    EXPECT_EQ(list.substr(list.find(',')), help.substr(help.find(',')));
    std::vector<std::string> served, documented;
    const std::regex row("\\{\"name\":\"([a-z0-9_]+)\",\"args\":\"([^\"]*)\"\\}");
    for (std::sregex_iterator it(help.begin(), help.end(), row), end; it != end; ++it)
        served.push_back("- `" + (*it)[1].str() + "`" + ((*it)[2].length() ? " " + (*it)[2].str() : ""));
    std::istringstream doc(slurp(std::string(KV_SOURCE_DIR) + "/diag/debug_commands.md"));
    for (std::string l; std::getline(doc, l);)
        if (l.rfind("- `", 0) == 0)
            documented.push_back(l);
    EXPECT_GT(served.size(), 300u);
    EXPECT_EQ(served, documented) << "diag/debug_commands.md no longer lists what help answers";
    EXPECT_NE(std::find(served.begin(), served.end(), "- `mem_words` addr:hex count:number"), served.end());

    fs::create_directory("pack");
    const struct {
        std::string line, reply;  // the reply, or its start
    } cases[] = {
        {"{\"cmd\":\"ping\",\"id\":7}\n", "{\"id\":7,\"ok\":true,\"pong\":true,\"io_thread\":true}\n"},
        {"{\"cmd\":\"mem_words\",\"id\":8,\"addr\":\"80010000\",\"count\":\"abc\"}\n",
         "{\"id\":8,\"ok\":false,\"error\":\"count must be a number (got \\\"abc\\\")\"}\n"},
        {"{\"cmd\":\"mem_words\",\"id\":8,\"addr\":\"80010000\",\"count\":[2,{\"a\":1}]}\n",
         "{\"id\":8,\"ok\":false,\"error\":\"count must be a number (got [2,{\\\"a\\\":1}])\"}\n"},
        {"{\"cmd\":\"mem_words\",\"id\":8,\"addr\":\"0x8001OOOO\"}\n",
         "{\"id\":8,\"ok\":false,\"error\":\"addr must be a hex string such as \\\"80010000\\\" (got "
         "\\\"0x8001OOOO\\\")\"}\n"},
        {"{\"cmd\":\"mem_words\",\"id\":9,\"addr\":\"0x80010000\",\"count\":2}\n",
         "{\"id\":9,\"ok\":true,\"addr\":\"0x80010000\",\"words\":[\""},
        {"{\"cmd\":\"ws_margin\",\"id\":10,\"px\":-99999999999999999999}\n",
         "{\"id\":10,\"ok\":false,\"error\":\"px is out of range of an integer (got -99999999999999999999)\"}\n"},
        {"{\"cmd\":\"ws_margin\",\"id\":10,\"px\":99999999999}\n",
         "{\"id\":10,\"ok\":false,\"error\":\"px must be at most 1024"},
        {"{\"cmd\":\"hd_textures\",\"id\":11,\"dump\":\"yes\"}\n",
         "{\"id\":11,\"ok\":false,\"error\":\"dump must be true or false (got \\\"yes\\\")\"}\n"},
        {"{\"cmd\":\"hd_textures\",\"id\":12,\"path\":\"pack\",\"replacements\":true}\n",
         "{\"id\":12,\"ok\":true,\"root\":\"" + (fs::current_path() / "pack").string() +
             "\",\"active\":true,\"replacements\":true,\"dump\":false,"},
        {"{\"cmd\":\"hd_textures\",\"id\":13,\"path\":\"pack\",\"replacements\":false}\n",
         "{\"id\":13,\"ok\":true,\"root\":\"" + (fs::current_path() / "pack").string() +
             "\",\"active\":false,\"replacements\":false,\"dump\":false,"},
        {"{\"cmd\":\"hd_textures\",\"id\":14,\"path\":\"pack\",\"replacements\":false,\"dump\":true}\n",
         "{\"id\":14,\"ok\":true,\"root\":\"" + (fs::current_path() / "pack").string() +
             "\",\"active\":true,\"replacements\":false,\"dump\":true,"},
    };
    for (const auto &c : cases) {
        const std::string r = kvtest::request(run.port, c.line);
        EXPECT_EQ(r.substr(0, c.reply.size()), c.reply) << c.line;
    }
    EXPECT_TRUE(quit_runner(run));
}

// A FIFO where a command writes is refused at once (the emulation thread
// never waits for a reader and the FIFO stays); a hard link there is
// replaced by the new file, and the file it shared its contents with, outside
// the working folder, keeps them.
TEST(PsxrunDebugPort, FifosAndHardLinksAtCommandFileNames)
{
    ScopedTempCwd cwd;
    const std::string precious = write_outside();
    fs::create_directory("work");
    fs::current_path("work");
    Runner run;
    ASSERT_TRUE(start_runner({"--exe", std::string(KV_DIAG_GUEST_DIR) + "/diag_draw.exe"}, "draw: ready\n", run));
    // A displayed frame, for the screenshot to be written.
    EXPECT_EQ(kvtest::request(run.port, "{\"cmd\":\"write_ram\",\"id\":1,\"addr\":\"80180000\",\"val\":\"1\"}\n"),
              "{\"id\":1,\"ok\":true}\n");
    ASSERT_TRUE(tty_reaches(run.port, "draw: done\n"));
    int id = 2;
    for (const FileCommand &c : kFileCommands) {
        ASSERT_EQ(mkfifo(c.default_name, 0644), 0) << c.cmd;
        EXPECT_EQ(kvtest::request(run.port, file_request(c, id)), "{\"id\":" + std::to_string(id) + "," + c.refusal)
            << c.cmd;
        ++id;
        EXPECT_TRUE(frames_move(run.port)) << c.cmd;
        EXPECT_TRUE(is_fifo(c.default_name)) << c.cmd;
        fs::remove(c.default_name);
        fs::create_hard_link("../outside.txt", c.default_name);
        const std::string r = kvtest::request(run.port, file_request(c, id));
        EXPECT_EQ(r.find("\"ok\":false"), std::string::npos) << c.cmd << ": " << r;
        ++id;
        EXPECT_EQ(slurp_binary("../outside.txt"), precious) << c.cmd;
        EXPECT_NE(slurp_binary(c.default_name), precious) << c.cmd;
        EXPECT_EQ(fs::hard_link_count("../outside.txt"), 1u) << c.cmd;
    }
    EXPECT_TRUE(quit_runner(run));
    fs::current_path("..");
}

// A "path" that is not a quoted string names no file: every command that
// writes one refuses it with its own failure and creates nothing.
TEST(PsxrunDebugPort, NonStringPathsAreRefused)
{
    ScopedTempCwd cwd;
    Runner run;
    ASSERT_TRUE(start_runner({"--exe", std::string(KV_DIAG_GUEST_DIR) + "/diag_draw.exe"}, "draw: ready\n", run));
    int id = 1;
    for (const char *value : {"0xFFFFFFFF", "[]", "true", "null", "{}"}) {
        for (const FileCommand &c : kFileCommands) {
            const std::string want = "{\"id\":" + std::to_string(id) + "," +
                                     (std::string(c.cmd) == "screenshot" || std::string(c.cmd) == "overlay_fp_dump"
                                          ? std::string("\"ok\":false,\"error\":\"file name must be a string\"}\n")
                                          : std::string(c.refusal));
            EXPECT_EQ(kvtest::request(run.port, file_request(c, id, value)), want) << c.cmd << " " << value;
            ++id;
        }
        const std::string wav = "{\"cmd\":\"audio_wav\",\"id\":" + std::to_string(id) + ",\"path\":" + value + "}\n";
        EXPECT_EQ(kvtest::request(run.port, wav),
                  "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n")
            << value;
        ++id;
    }
    // Neither the value taken as a name nor the default name was written.
    for (const char *name : {"0xFFFFFFFF", "[]", "true", "null", "{", "screenshot.png", "dirty_block_log.json",
                             "dirty_insn_log.json", "event_ring.json", "overlay_fp.json"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(name))) << name;
    EXPECT_TRUE(quit_runner(run));
}

// The runner's own outputs: a FIFO at summary.json is refused (the run
// ends, says why and leaves the FIFO), a hard link at display.png is
// replaced while the file outside keeps its contents, and the other files
// are written.
TEST(PsxrunOutputs, FifoAndHardLinkAtOutputNames)
{
    ScopedTempCwd cwd;
    const std::string precious = write_outside();
    fs::create_directory("out");
    ASSERT_EQ(mkfifo("out/summary.json", 0644), 0);
    fs::create_hard_link("outside.txt", "out/display.png");
    const pid_t pid = spawn_logged({kBin, "--exe", kSpin, "--frames", "3", "--out", "out"}, "stderr.txt");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), 1);
    EXPECT_NE(slurp("stderr.txt").find("cannot write the output files in out"), std::string::npos)
        << slurp("stderr.txt");
    EXPECT_TRUE(is_fifo("out/summary.json"));
    EXPECT_EQ(slurp_binary("outside.txt"), precious);
    EXPECT_EQ(slurp_binary("out/display.png").substr(1, 3), "PNG");
    EXPECT_EQ(slurp_binary("out/vram.png").substr(1, 3), "PNG");
    EXPECT_EQ(slurp_binary("out/audio.wav").substr(0, 4), "RIFF");
    for (const auto &e : fs::directory_iterator("out"))
        EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
}
