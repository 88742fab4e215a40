#include "harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "runtime/dirty_ram.h"
#include "machine/memory.h"
#include "runtime/psx_bios_backend.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "diag/psx_fatal.h"

namespace kvg_shape { extern const PsxGameTables k_psx_game_tables; }
namespace kvg_suite { extern const PsxGameTables k_psx_game_tables; }
namespace kvg_dslot { extern const PsxGameTables k_psx_game_tables; }
namespace kvg_smc { extern const PsxGameTables k_psx_game_tables; }
namespace kvg_alias { extern const PsxGameTables k_psx_game_tables; }
namespace kvg_hello { extern const PsxGameTables k_psx_game_tables; }
namespace kvg_slice { extern const PsxGameTables k_psx_game_tables; }
namespace kvg_hotloop { extern const PsxGameTables k_psx_game_tables; }
namespace kvg_cu2 { extern const PsxGameTables k_psx_game_tables; }

namespace cgtest {

// Each generated program defines the same table name in a namespace of its own; these accessors
// let tests choose one without declaring the namespaces.
const PsxGameTables *tables_shape() { return &kvg_shape::k_psx_game_tables; }
const PsxGameTables *tables_suite() { return &kvg_suite::k_psx_game_tables; }
const PsxGameTables *tables_dslot() { return &kvg_dslot::k_psx_game_tables; }
const PsxGameTables *tables_smc() { return &kvg_smc::k_psx_game_tables; }
const PsxGameTables *tables_alias() { return &kvg_alias::k_psx_game_tables; }
const PsxGameTables *tables_hello() { return &kvg_hello::k_psx_game_tables; }
const PsxGameTables *tables_slice() { return &kvg_slice::k_psx_game_tables; }
const PsxGameTables *tables_hotloop() { return &kvg_hotloop::k_psx_game_tables; }
const PsxGameTables *tables_cu2() { return &kvg_cu2::k_psx_game_tables; }

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot open " + path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

uint32_t symbol_addr(const char *map, const char *sym)
{
    // The linker map lists "0x<addr>   sym" lines.
    const std::string m = read_file(std::string(CG_GUEST_DIR) + "/" + map);
    // The leading space and the newline make the whole name match: "main" does not find "domain"
    // or "main_loop".
    const std::string needle = std::string(" ") + sym + "\n";
    const size_t at = m.find(needle);
    if (at == std::string::npos)
        return 0;
    // Steps back to the nearest "0x" before the name. 18 characters hold the prefix and up to 16
    // digits; stoul stops at the first character that is not hexadecimal.
    const size_t line = m.rfind("0x", at);
    return (uint32_t)std::stoul(m.substr(line, 18), nullptr, 16);
}

Exe load_exe(const std::string &path)
{
    const std::string d = read_file(path);
    Exe e;
    // The header takes 0x800 bytes and the text follows it. This check comes first so that the
    // subtraction in the size test below cannot wrap.
    if (d.size() < 0x800 || d.compare(0, 8, "PS-X EXE") != 0)
        throw std::runtime_error(path + " is not a PS-X EXE");
    uint32_t size;
    std::memcpy(&e.pc0, d.data() + 0x10, 4);
    std::memcpy(&e.t_addr, d.data() + 0x18, 4);
    std::memcpy(&size, d.data() + 0x1C, 4);
    if (size > d.size() - 0x800 || size > 0x1F0000)
        throw std::runtime_error(path + ": bad text size");
    e.text.assign(d.begin() + 0x800, d.begin() + 0x800 + size);
    return e;
}

namespace {

// Leaves the dispatcher by exception, which run_exe turns into the result's fatal text; a null
// message becomes "fatal" so that the stop still shows.
[[noreturn]] void throwing_halt(const char *msg) { throw std::runtime_error(msg ? msg : "fatal"); }

// The BIOS table of these runs is empty: every address goes to the RAM-code
// dispatcher, which picks translated game code or the interpreter.
const PsxBiosDispatchEntry kNoRows[1] = {{0xFFFFFFFFu, 0, nullptr}};
const PsxBiosDispatchTable kNoBios = {kNoRows, 0, 0, 0, 0};

// A backend over that table, so that nested guest calls made by the
// interpreter (psx_dispatch_call) come back to the same loop.
void no_bios_dispatch(CPUState *ctx, uint32_t addr) { psx_dispatch_run(&kNoBios, ctx, addr, 0); }
void no_bios_dispatch_call(CPUState *ctx, uint32_t addr, uint32_t ret) { psx_dispatch_run(&kNoBios, ctx, addr, ret); }
const PsxBiosImage kNoBiosImage = {0, 0, 0, 0, 0, 0, 0, "", "CGTEST", 0};
const PsxBiosBackend kNoBiosBackend = {&kNoBiosImage, no_bios_dispatch, no_bios_dispatch_call, nullptr, 0, nullptr, 0};

const PsxGameDispatchEntry kNoGameRows[1] = {{0, 0, 0, 0, nullptr}};
std::vector<uint8_t> s_image;  // reference text for the text guard
// Points at the current run's tty string, so it must be set before the hook below can be called.
std::string *s_tty;

// The BIOS call vectors: putchar (A0:3C, B0:3D) prints, every call returns
// to r31 with v0 = 0.
int bios_vectors(CPUState *ctx, uint32_t phys)
{
    // Zero leaves any other address to the dispatcher.
    if (phys != 0xA0 && phys != 0xB0 && phys != 0xC0)
        return 0;
    // The function number is in t1 (r9) and the character in a0 (r4).
    const uint32_t fn = ctx->gpr[9];
    if ((phys == 0xA0 && fn == 0x3C) || (phys == 0xB0 && fn == 0x3D))
        s_tty->push_back((char)ctx->gpr[4]);
    ctx->gpr[2] = 0;
    return 1;
}

}  // namespace

RunResult run_exe(const Exe &exe, const PsxGameTables *tables, const std::function<void(CPUState &)> &setup,
                  bool run_program)
{
    RunResult r;
    std::memset(g_psx_ram, 0, 0x200000);
    // Drops the segment bits: a load address of 0x80010000 becomes RAM offset 0x10000.
    const uint32_t off = exe.t_addr & 0x1FFFFF;
    std::memcpy(g_psx_ram + off, exe.text.data(), exe.text.size());

    psx_cycles_reset_for_boot();
    psx_icache_reset();
    dirty_ram_reset_for_boot();
    s_image.assign(exe.text.begin(), exe.text.end());
    dirty_ram_register_text_image(off, s_image.data(), (uint32_t)s_image.size());

    // Interpreted run: the same text window, no rows.
    PsxGameTables interp_only{};
    // The local table stays installed until the end of the run, so it is declared at function
    // scope.
    if (!tables) {
        interp_only.rows = kNoGameRows;
        interp_only.text_lo = off;
        interp_only.text_hi = off + (uint32_t)exe.text.size();
        interp_only.index_lo = off;
        tables = &interp_only;
    }
    psx_game_tables_set(tables);

    CPUState &ctx = r.ctx;
    memory_install_ops(&ctx);
    ctx.ld_pending_reg = PSX_LD_NONE;
    ctx.ld_last = PSX_LD_NONE;
    ctx.cop0[PSX_COP0_SR] = 0;
    // These globals outlive a run, and one that ended by an exception may have left them set.
    g_psx_cyc_bb_defer = 0;
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;

    psx_fatal_reset_latch();
    psx_fatal_set_handler(throwing_halt);
    const PsxBiosBackend *saved_backend = psx_bios_active;
    psx_bios_activate(&kNoBiosBackend);
    s_tty = &r.tty;
    g_psx_bios_hle_hook = bios_vectors;
    try {
        // Inside the try block, so a fatal stop raised during setup is recorded too.
        if (setup)
            setup(ctx);
        if (run_program)
            psx_dispatch_run(&kNoBios, &ctx, exe.pc0 & 0x1FFFFFFFu, 0);
    } catch (const std::exception &e) {
        r.fatal = e.what();
    }
    // Reached after a normal end and a fatal one alike; the cycles and RAM of a stopped run are
    // still reported.
    psx_fatal_set_handler(nullptr);
    g_psx_bios_hle_hook = nullptr;
    psx_bios_active = saved_backend;
    r.cycles = psx_get_cycle_count();
    r.ram.assign(g_psx_ram, g_psx_ram + 0x200000);
    psx_game_tables_set(nullptr);
    return r;
}

}  // namespace cgtest
