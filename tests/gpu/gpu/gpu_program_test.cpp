// The GPU's command ports driven by guest programs built with the cross
// compiler, run through psxrun on the built-in BIOS.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kBuild = KV_BINARY_DIR;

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
    const fs::path dir = fs::path(kBuild) / "gpu_program_test" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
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
}

}  // namespace
