// The same CPU-bound guest program (sieve, CRC-32, insertion sort) run
// through its translated code and in the interpreter (each a few times, the
// fastest run counting). The interpreter runs it twice over: as the game's
// text without translations (interpreted through the dispatcher, which every
// transfer goes back to) and as code in the overlay region (where loaded
// code runs until its shards are compiled). Each engine is reported as a multiple of the
// console's real time: guest cycles at 33,868,800 Hz divided by the host
// seconds the run took; the two interpreted forms also as a ratio (the
// dispatcher's round trips against the interpreter's own chaining, on the
// same program).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/dirty_ram.h"
#include "machine/memory.h"
#include "runtime/psx_bios_backend.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "machine/psx_icache.h"

namespace kvg_bench { extern const PsxGameTables k_psx_game_tables; }

namespace {

const PsxBiosDispatchEntry kNoRows[1] = {{0xFFFFFFFFu, 0, nullptr}};
const PsxBiosDispatchTable kNoBios = {kNoRows, 0, 0, 0, 0};
void no_bios_dispatch(CPUState *ctx, uint32_t addr) { psx_dispatch_run(&kNoBios, ctx, addr, 0); }
void no_bios_dispatch_call(CPUState *ctx, uint32_t addr, uint32_t ret) { psx_dispatch_run(&kNoBios, ctx, addr, ret); }
const PsxBiosImage kImage = {0, 0, 0, 0, 0, 0, 0, "", "CGBENCH", 0};
const PsxBiosBackend kBackend = {&kImage, no_bios_dispatch, no_bios_dispatch_call, nullptr, 0, nullptr, 0};
const PsxGameDispatchEntry kNoGameRows[1] = {{0, 0, 0, 0, nullptr}};

struct Exe {
    uint32_t pc0 = 0, t_addr = 0;
    std::vector<uint8_t> text;
};

bool load(const char *path, Exe &e)
{
    std::ifstream f(path, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(f)), {});
    if (d.size() < 0x800 || d.compare(0, 8, "PS-X EXE") != 0)
        return false;
    uint32_t size;
    std::memcpy(&e.pc0, d.data() + 0x10, 4);
    std::memcpy(&e.t_addr, d.data() + 0x18, 4);
    std::memcpy(&size, d.data() + 0x1C, 4);
    if (size > d.size() - 0x800 || size > 0x1F0000)
        return false;
    e.text.assign(d.begin() + 0x800, d.begin() + 0x800 + size);
    return true;
}

struct Run {
    uint64_t cycles;
    double seconds;
    uint32_t v0;
    uint32_t checksum;
};

enum class Mode { translated, interpreted, overlay };

Run run(const Exe &exe, const PsxGameTables *tables, Mode mode = Mode::interpreted)
{
    std::memset(g_psx_ram, 0, 0x200000);
    const uint32_t off = exe.t_addr & 0x1FFFFF;
    std::memcpy(g_psx_ram + off, exe.text.data(), exe.text.size());
    static std::vector<uint8_t> image;
    image = exe.text;
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    dirty_ram_reset_for_boot();
    const uint32_t floor = g_overlay_region_floor;
    if (mode == Mode::overlay)
        g_overlay_region_floor = off;  // the program lies in the overlay region
    else
        dirty_ram_register_text_image(off, image.data(), (uint32_t)image.size());
    PsxGameTables interp_only{};
    if (!tables && mode == Mode::interpreted) {
        interp_only.rows = kNoGameRows;
        interp_only.text_lo = off;
        interp_only.text_hi = off + (uint32_t)exe.text.size();
        interp_only.index_lo = off;
        tables = &interp_only;
    }
    psx_game_tables_set(mode == Mode::overlay ? nullptr : tables);
    psx_bios_activate(&kBackend);
    CPUState ctx{};
    memory_install_ops(&ctx);
    ctx.ld_pending_reg = PSX_LD_NONE;
    ctx.ld_last = PSX_LD_NONE;
    const auto t0 = std::chrono::steady_clock::now();
    psx_dispatch(&ctx, exe.pc0 & 0x1FFFFFFFu);
    const auto t1 = std::chrono::steady_clock::now();
    Run r;
    r.cycles = psx_get_cycle_count();
    r.seconds = std::chrono::duration<double>(t1 - t0).count();
    r.v0 = ctx.gpr[2];
    r.checksum = 0;
    for (uint32_t k = 0; k < 0x200000; k += 4) {
        uint32_t w;
        std::memcpy(&w, g_psx_ram + k, 4);
        r.checksum = r.checksum * 31u + w;
    }
    psx_game_tables_set(nullptr);
    g_overlay_region_floor = floor;
    return r;
}

}  // namespace

// With "translated", "interpreted" or "overlay" as the argument only that run is made
// (for profiling); the summary line needs both.
int main(int argc, char **argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    Exe exe;
    if (!load(CG_BENCH_EXE, exe)) {
        std::fprintf(stderr, "bench_codegen: cannot read %s\n", CG_BENCH_EXE);
        return 1;
    }
    if (!only.empty()) {
        const Run r = run(exe, only == "translated" ? &kvg_bench::k_psx_game_tables : nullptr,
                          only == "overlay" ? Mode::overlay : Mode::interpreted);
        std::printf("%s: %llu cycles in %.4f s\n", only.c_str(), (unsigned long long)r.cycles, r.seconds);
        return 0;
    }
    // Each engine runs several times and its fastest run counts, so that
    // other work on the machine disturbs the figures less; every run must
    // end in the same state. The two interpreted forms take turns run by
    // run, so that a change in the machine's speed touches both alike and
    // their ratio (the text image's round trips against the interpreter's
    // own chaining, on the same program) holds even where the machine
    // drifts.
    constexpr int kInterpRuns = 5, kTransRuns = 7;
    auto take = [](const Run &r, Run &best, bool first, const char *what) {
        if (first) {
            best = r;
            return true;
        }
        if (r.checksum != best.checksum || r.cycles != best.cycles) {
            std::fprintf(stderr, "bench_codegen: %s runs disagree\n", what);
            return false;
        }
        if (r.seconds < best.seconds)
            best.seconds = r.seconds;
        return true;
    };
    Run interp{}, ovl{}, trans{};
    for (int k = 0; k < kInterpRuns; ++k) {
        if (!take(run(exe, nullptr, Mode::interpreted), interp, k == 0, "interpreted") ||
            !take(run(exe, nullptr, Mode::overlay), ovl, k == 0, "overlay-region"))
            return 1;
    }
    for (int k = 0; k < kTransRuns; ++k) {
        if (!take(run(exe, &kvg_bench::k_psx_game_tables, Mode::translated), trans, k == 0, "translated"))
            return 1;
    }
    if (interp.checksum != trans.checksum || interp.v0 != trans.v0 || ovl.checksum != trans.checksum ||
        ovl.v0 != trans.v0 || ovl.cycles != interp.cycles) {
        std::fprintf(stderr, "bench_codegen: translated and interpreted runs disagree\n");
        return 1;
    }
    const double guest_t = (double)trans.cycles / PSX_CPU_CLOCK_HZ;
    const double guest_i = (double)interp.cycles / PSX_CPU_CLOCK_HZ;
    const double xt = guest_t / trans.seconds;
    const double xi = guest_i / interp.seconds;
    std::printf("guest program: %llu cycles translated, %llu interpreted\n", (unsigned long long)trans.cycles,
                (unsigned long long)interp.cycles);
    std::printf("host seconds (fastest of %d and %d runs): %.3f translated, %.3f interpreted\n", kTransRuns,
                kInterpRuns, trans.seconds, interp.seconds);
    std::printf("translated: %.2f x real time, interpreted: %.2f x real time, ratio: %.2f\n", xt, xi, xt / xi);
    std::printf("interpreted in the overlay region: %.3f host s, %.2f x real time\n", ovl.seconds,
                guest_i / ovl.seconds);
    std::printf("interpreted through the dispatcher: %.3f of the speed in the overlay region\n",
                ovl.seconds / interp.seconds);
    return 0;
}
