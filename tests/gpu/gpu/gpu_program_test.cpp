// The GPU's command ports driven by guest programs built with the cross
// compiler, run through psxrun on the built-in BIOS.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/diag/loopback_client.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

const std::string kBuild = KV_BINARY_DIR;

// A fresh output folder for one run, inside a folder of this process's own
// (removed at exit): two runs of this program at once do not share one.
fs::path run_dir(const std::string &name)
{
    struct Base {
        fs::path path;
        Base()
        {
            std::string t = (fs::temp_directory_path() / "kv-gpu-program-XXXXXX").string();
            if (mkdtemp(t.data())) path = t;
        }
        ~Base()
        {
            std::error_code ec;
            if (!path.empty()) fs::remove_all(path, ec);
        }
    };
    static const Base base;
    const fs::path dir = base.path / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

struct RunResult {
    int status = -1;
    std::string tty, err;
};

// psxrun with args into a fresh folder; the TTY text of its summary with
// JSON's escapes undone.
RunResult psxrun(const std::string &name, const std::string &args)
{
    const fs::path dir = run_dir(name);
    const std::string cmd =
        kBuild + "/bin/psxrun " + args + " --out " + dir.string() + " > " + (dir / "stderr.txt").string() + " 2>&1";
    const int st = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    const std::string summary = slurp(dir / "summary.json");
    for (size_t i = 0; i < summary.size(); ++i) {
        if (summary[i] == '\\' && i + 1 < summary.size()) {
            r.tty += summary[i + 1] == 'n' ? '\n' : summary[i + 1];
            ++i;
        } else {
            r.tty += summary[i];
        }
    }
    r.err = slurp(dir / "stderr.txt");
    return r;
}

// GP1(09h) lets GP0(E1h) bit 11 through to GPUSTAT bit 15 and takes it
// back; GP1(0Ah)-(0Fh), (20h)-(3Fh) and their mirrors change nothing and
// the run goes on.
TEST(GpuProgram, Gp1TextureDisableAndIgnoredWords)
{
    const RunResult r = psxrun("gp1", "--exe " + kBuild + "/guest/gpucmd/gpucmd_gp1.exe --frames 30");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *line : {"gp1: before 09h 0\n", "gp1: allowed 1\n", "gp1: allowed, bit clear 0\n",
                             "gp1: ignored words changed 0 (stat ", "gp1: refused 0\n", "gp1: done\n"})
        EXPECT_NE(r.tty.find(line), std::string::npos) << line << "\n" << r.tty << "\n" << r.err;
    // The drawing mode E1h 805h with textures disabled: page 5, bit 15.
    const size_t at = r.tty.find("(stat ");
    ASSERT_NE(at, std::string::npos);
    const uint32_t stat = (uint32_t)std::stoul(r.tty.substr(at + 6, 8), nullptr, 16);
    EXPECT_EQ(stat & 0x800Fu, 0x8005u) << std::hex << stat;
    // A textured polygon's page attribute, as the console answers: bits 0-8
    // and, while GP1(09h) allows it, bit 11 (GPUSTAT bit 15).
    for (const char *line : {"gp1: page FFFF after E1 000 81ff\n", "gp1: page 0000 after E1 FFF 0600\n",
                             "gp1: page FFFF refused 01ff\n"})
        EXPECT_NE(r.tty.find(line), std::string::npos) << line << "\n" << r.tty << "\n" << r.err;
}

// GP0(1Fh) is the interrupt request: the run goes on, GPUSTAT bit 24 and
// I_STAT bit 1 rise, GP1(02h) clears the status bit, and a second request
// raises the line again.
TEST(GpuProgram, Gp0InterruptRequestRaisesTheGpuInterrupt)
{
    const RunResult r = psxrun("irq", "--exe " + kBuild + "/guest/gpucmd/gpucmd_irq.exe --frames 30");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *line : {"irq: before stat 0 line 0\n", "irq: requested stat 1 line 1\n",
                             "irq: acknowledged stat 0 line 0\n", "irq: again stat 1 line 1\n", "irq: done\n"})
        EXPECT_NE(r.tty.find(line), std::string::npos) << line << "\n" << r.tty << "\n" << r.err;
}

// The GP0 words no command uses (E7h-FFh, F0h-FEh among them) are one word
// that does nothing: the run goes on to its end with status 0, GPUSTAT
// stays, and the word after each is a command of its own.
TEST(GpuProgram, UnusedGp0WordsAreOneWordNoOps)
{
    const RunResult r = psxrun("unused", "--exe " + kBuild + "/guest/gpucmd/gpucmd_unused.exe --frames 30");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *line : {"unused: words 25 changed 0 next missed 0\n", "unused: done\n"})
        EXPECT_NE(r.tty.find(line), std::string::npos) << line << "\n" << r.tty << "\n" << r.err;
    EXPECT_EQ(r.err.find("GP0"), std::string::npos) << r.err;
}

// The GP1(09h) permission is part of a saved state: saved while GP0(E1h)
// leaves textures on, loaded by another run, it still lets E1h 800h set
// GPUSTAT bit 15. The plain run prints the same.
TEST(GpuProgram, TextureDisablePermissionSurvivesAStateLoad)
{
    const std::string exe = "--exe " + kBuild + "/guest/gpucmd/gpucmd_texdis_state.exe";
    const fs::path saves = run_dir("texdis_saves");
    const RunResult plain = psxrun("texdis_plain", exe + " --frames 60");
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.tty.find("texdis: disabled 1\n"), std::string::npos) << plain.tty << "\n" << plain.err;
    const RunResult saved =
        psxrun("texdis_save", exe + " --save-root " + saves.string() + " --save-slot 1@10 --frames 20");
    ASSERT_EQ(saved.status, 0) << saved.err;
    ASSERT_NE(saved.err.find("psxrun: save slot 2 done"), std::string::npos) << saved.err;
    EXPECT_EQ(saved.tty.find("texdis: disabled"), std::string::npos) << saved.tty;
    const RunResult loaded = psxrun("texdis_load", exe + " --save-root " + saves.string() + " --load-slot 1 --frames 60");
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    ASSERT_NE(loaded.err.find("psxrun: load slot 2 done"), std::string::npos) << loaded.err;
    EXPECT_NE(loaded.tty.find("texdis: disabled 1\n"), std::string::npos) << loaded.tty << "\n" << loaded.err;
}

// The number after "key": in a reply (-1 when absent).
long long number_after(const std::string &reply, const std::string &key)
{
    const size_t p = reply.find("\"" + key + "\":");
    return p == std::string::npos ? -1 : std::stoll(reply.substr(p + key.size() + 3));
}

// psxrun on exe with its debug server on port, the environment's extra
// variables added; the process id once the server listens (-1 when the
// runner ended first).
pid_t start_runner(const std::string &exe, int port, const std::string &name, const std::vector<std::string> &env)
{
    const fs::path dir = run_dir(name);
    const std::vector<std::string> args = {kBuild + "/bin/psxrun", "--exe", exe, "--frames", "100000000", "--out",
                                           dir.string(), "--debug-port", std::to_string(port)};
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (char **e = environ; *e; ++e)
        envp.push_back(*e);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int fd = -1;
    while ((fd = kvtest::connect_loopback(port)) < 0) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) != 0)
            return -1;
    }
    close(fd);
    return pid;
}

// The debug server's quit, then the runner's exit status.
int quit_runner(int port, pid_t pid)
{
    kvtest::request(port, "{\"cmd\":\"quit\",\"id\":9}\n");
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// With PSX_POLLHACK_VBLANK=1 every 1,000th GPUSTAT read raises a VBlank
// and notes it in the event ring (a dequeue of source 16 with the value
// -1); without it no such note appears.
TEST(GpuProgram, GpustatPollSwitchNotesItsVblank)
{
    const std::string note = "\"name\":\"DEQ\",\"arg\":16,\"value\":\"0xFFFFFFFF\"";
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        const int port = kvtest::free_loopback_port();
        ASSERT_GT(port, 0);
        const pid_t pid = start_runner(kBuild + "/guest/gpucmd/gpucmd_poll.exe", port, on ? "poll_on" : "poll_off",
                                       {on ? "PSX_POLLHACK_VBLANK=1" : "PSX_POLLHACK_VBLANK=0"});
        ASSERT_GT(pid, 0) << "psxrun ended before listening";
        std::string ring;
        long long frame = 0;
        for (int i = 0; i < 5000 && frame < 20; ++i) {
            ring = kvtest::request(port, "{\"cmd\":\"event_ring_tail\",\"id\":1,\"n\":4000}\n");
            const size_t f = ring.rfind("\"frame\":");
            frame = f == std::string::npos ? 0 : std::stoll(ring.substr(f + 8));
            if (on && ring.find(note) != std::string::npos)
                break;
        }
        EXPECT_EQ(ring.find(note) != std::string::npos, on) << ring.substr(0, 2000);
        EXPECT_EQ(quit_runner(port, pid), 0);
    }
}

// Precise geometry switched on through the debug server while the runner
// draws a sprite whose corners the GTE projected at sub-pixel positions: the
// sprite is drawn as two triangles with those positions (counted as a
// rectangle bypass) and each triangle's detail reaches the triangle ring;
// the whole-pixel sprite beside it stays a rectangle and is not counted.
TEST(GpuProgram, PreciseSpriteCornersBreakTheSpriteIntoTriangles)
{
    const fs::path dir = run_dir("sprite");
    const int port = kvtest::free_loopback_port();
    ASSERT_GT(port, 0);
    const std::vector<std::string> args = {kBuild + "/bin/psxrun", "--exe", kBuild + "/guest/gpucmd/gpucmd_sprite.exe",
                                           "--frames", "100000000", "--out", dir.string(), "--debug-port",
                                           std::to_string(port)};
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int fd = -1;
    while ((fd = kvtest::connect_loopback(port)) < 0) {
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, WNOHANG), 0) << "psxrun ended before listening";
    }
    close(fd);
    const std::string on = kvtest::request(port, "{\"cmd\":\"pgxp\",\"id\":1,\"geometry\":1}\n");
    EXPECT_NE(on.find("\"ok\":true"), std::string::npos) << on;
    std::string stats;
    for (int i = 0; i < 5000; ++i) {
        stats = kvtest::request(port, "{\"cmd\":\"geom_correction\",\"id\":2}\n");
        if (number_after(stats, "rect_bypass") >= 3)
            break;
    }
    EXPECT_GE(number_after(stats, "rect_bypass"), 3) << stats;
    // Every precise sprite had all four corners precise; the CPU's has none.
    EXPECT_EQ(number_after(stats, "rect_partial"), 0) << stats;
    EXPECT_GE(number_after(stats, "tri_precise"), 6) << stats;
    const std::string ring = kvtest::request(port, "{\"cmd\":\"pgxp_tri_ring\",\"id\":3,\"count\":4}\n");
    EXPECT_GE(number_after(ring, "total"), 6) << ring;
    EXPECT_EQ(number_after(ring, "count"), 4) << ring;
    // The sprite's triangles, first and second half: vertex words 1, 3, 5
    // and 5, 3, 7 of the packet, each found precise (lookup 2).
    EXPECT_NE(ring.find("\"op\":\"0x2C\",\"pass\":0,\"v\":[[1,"), std::string::npos) << ring;
    EXPECT_NE(ring.find("\"op\":\"0x2C\",\"pass\":0,\"v\":[[5,"), std::string::npos) << ring;
    EXPECT_NE(ring.find(",130,102,"), std::string::npos) << ring;
    EXPECT_EQ(ring.find(",0,0]"), std::string::npos) << ring;  // no vertex without a lookup
    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"quit\":true}\n");
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

}  // namespace
