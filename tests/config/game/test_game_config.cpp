#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config_test_util.h"

using namespace KorvantelV4;
using config_test::error_of;
using config_test::write_file;

namespace {

const std::filesystem::path k_hello = std::filesystem::path(KV_BINARY_DIR) / "guest" / "hello.exe";

std::vector<uint8_t> read_bytes(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::vector<uint8_t> &b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = uint8_t(v >> (8 * i));
}

void write_bytes(const std::filesystem::path &p, const std::vector<uint8_t> &b)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// A project folder (marked by .git) holding game.toml in sub/dir, so that
// relative paths must resolve against the root two folders up.
struct Project {
    std::filesystem::path root = config_test::fresh_dir();
    std::filesystem::path toml = root / "sub" / "dir" / "game.toml";
    Project() { write_file(root / ".git", ""); }
    GameConfig load(const std::string &text)
    {
        write_file(toml, text);
        return load_game_config(toml);
    }
    std::string fail(const std::string &text)
    {
        write_file(toml, text);
        return error_of([&] { load_game_config(toml); });
    }
};

const char *k_recompiler = "[recompiler]\nseeds = \"seeds.txt\"\n";

} // namespace

TEST(GameConfig, HeaderOfARealExecutableFillsTheLoadKeys)
{
    Project p;
    std::filesystem::copy_file(k_hello, p.root / "hello.exe");
    const auto exe = read_bytes(k_hello);
    const GameConfig c = p.load(std::string("[game]\nname = \"Hello\"\nexe = \"hello.exe\"\n") + k_recompiler);
    EXPECT_EQ(c.exe_path, p.root / "hello.exe");
    EXPECT_EQ(c.project_root, p.root);
    EXPECT_EQ(c.load_address, le32(exe, 0x18));
    EXPECT_EQ(c.entry_pc, le32(exe, 0x10));
    EXPECT_EQ(c.text_size, (le32(exe, 0x1C) + 4095u) & ~4095u);
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);  // header word at 0x38 is zero
    EXPECT_EQ(c.out_stem, "hello");
    EXPECT_EQ(c.seeds_path, p.root / "seeds.txt");
    EXPECT_EQ(c.out_dir, p.root / "generated");

    // A payload four bytes longer rounds up to the next 4 KiB; a nonzero
    // word at 0x38 becomes the stack base; keys given in the file win.
    auto grown = exe;
    grown.insert(grown.end(), 4, 0);
    put32(grown, 0x1C, le32(exe, 0x1C) + 4);
    put32(grown, 0x38, 0x801FFF00u);
    write_bytes(p.root / "grown.exe", grown);
    const GameConfig g = p.load(std::string("[game]\nname = \"G\"\nexe = \"grown.exe\"\nentry_pc = \"80010010\"\n") +
                                k_recompiler);
    EXPECT_EQ(g.text_size, ((le32(exe, 0x1C) + 4) + 4095u) & ~4095u);
    EXPECT_EQ(g.stack_base, 0x801FFF00u);
    EXPECT_EQ(g.entry_pc, 0x80010010u);
    EXPECT_EQ(g.load_address, le32(exe, 0x18));
}

TEST(GameConfig, BadHeaderDisablesTheFallback)
{
    Project p;
    auto bad = read_bytes(k_hello);
    bad[0] = 'X';  // magic broken
    write_bytes(p.root / "bad.exe", bad);
    const std::string game = "[game]\nname = \"B\"\nexe = \"bad.exe\"\n";
    const std::string no_load = "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header (";
    EXPECT_EQ(p.fail(game + k_recompiler).rfind(no_load + "Invalid magic identifier", 0), 0u);
    EXPECT_EQ(p.fail(game + "load_address = \"80010000\"\n" + k_recompiler)
                  .rfind("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header "
                         "(Invalid magic identifier",
                         0),
              0u);
    // A missing executable is named, so the user knows which file to look for.
    EXPECT_EQ(p.fail("[game]\nname = \"B\"\nexe = \"gone.exe\"\n" + std::string(k_recompiler)),
              no_load + "Failed to open file: " + (p.root / "gone.exe").string() + ")");
    // With load_address and text_size given, entry_pc falls back to the load address.
    const GameConfig c = p.load(game + "load_address = \"80010000\"\ntext_size = \"2000\"\n" + k_recompiler);
    EXPECT_EQ(c.entry_pc, 0x80010000u);
    EXPECT_EQ(c.text_size, 0x2000u);
    // All four keys given: the executable is never opened, even when missing.
    const GameConfig m = p.load(std::string("[game]\nname = \"M\"\nexe = \"nowhere.exe\"\nload_address = \"1\"\n") +
                                "entry_pc = \"2\"\ntext_size = \"3\"\nstack_base = \"4\"\n" + k_recompiler);
    EXPECT_EQ(m.stack_base, 4u);
}

// An executable not taken off the disc yet: the header of the disc's boot
// file fills the load keys; without a [recompiler] block there is no seed
// list (the translator starts from the entry point).
TEST(GameConfig, DiscBootFileFillsTheLoadKeysOfAnExecutableNotYetExtracted)
{
    Project p;
    for (const char *f : {"serial_disc.cue", "serial_disc.bin"})
        std::filesystem::copy_file(std::filesystem::path(KV_BINARY_DIR) / "guest" / f, p.root / f);
    const auto exe = read_bytes(k_hello);
    const GameConfig c =
        p.load("[game]\nname = \"Own\"\nid = \"SLUS-90741\"\nexe = \"SLUS_907.41\"\ndiscs = [\"serial_disc.cue\"]\n");
    EXPECT_EQ(c.load_address, le32(exe, 0x18));
    EXPECT_EQ(c.entry_pc, le32(exe, 0x10));
    EXPECT_EQ(c.text_size, (le32(exe, 0x1C) + 4095u) & ~4095u);
    EXPECT_TRUE(c.seeds_path.empty());
    EXPECT_EQ(c.out_dir, p.root / "generated");
    // Neither the executable nor a disc to read it from: the reason is the
    // executable's.
    EXPECT_EQ(p.fail("[game]\nname = \"B\"\nexe = \"SLUS_907.41\"\ndiscs = [\"none.cue\"]\n"),
              "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header (Failed to open "
              "file: " + (p.root / "SLUS_907.41").string() + ")");
}

TEST(GameConfig, FrameErrorsCarryTheAbsolutePath)
{
    Project p;
    const std::string abs = p.toml.string();
    EXPECT_EQ(error_of([&] { load_game_config(p.root / "none.toml"); }),
              "game config not found: " + (p.root / "none.toml").string());
    const std::string syntax = p.fail("[game\nname = 1\n");
    EXPECT_EQ(syntax.rfind("TOML syntax error in " + abs + ": ", 0), 0u) << syntax;
    // Deep nesting is refused before the recursive parser sees it.
    EXPECT_EQ(p.fail("x = " + std::string(100000, '[') + std::string(100000, ']') + "\n"),
              "TOML syntax error in " + abs + ": arrays or inline tables nested deeper than 100 levels");
    // A 70,000-part dotted key and a line the parser would take seconds
    // over are refused the same way.
    std::string dotted;
    for (int i = 0; i < 70000; ++i)
        dotted += "a.";
    EXPECT_EQ(p.fail(dotted + "a = 1\n"),
              "TOML syntax error in " + abs + ": dotted keys or table names nested deeper than 100 levels");
    std::string strings = "x = [";
    for (int i = 0; i < 20000; ++i)
        strings += "\"abcdefghijkl\",";
    EXPECT_EQ(p.fail(strings + "]\n"), "TOML syntax error in " + abs +
                                            ": line 1 is longer than 4096 bytes (write long arrays over several lines)");
    EXPECT_EQ(p.fail("[other]\nx = 1\n"), abs + ": missing [game] (or [program]) block");
    EXPECT_EQ(p.fail("[game]\nname = \"n\"\n"), abs + ": [game] missing 'exe' or 'rom' field");
    const std::string game = "[game]\nname = \"n\"\nexe = \"x\"\nload_address = \"0\"\ntext_size = \"1000\"\n";
    // [recompiler] and its seed list are optional.
    EXPECT_TRUE(p.load(game + "[recompiler]\nout_dir = \"o\"\n").seeds_path.empty());
    EXPECT_EQ(p.fail(game + k_recompiler + "discovery = \"Reachable\"\n"),
              abs + ": [recompiler].discovery must be 'whole-image' or 'reachable'");
    EXPECT_EQ(p.fail(game + "entry_pc = \"zz\"\n" + k_recompiler),
              "config field 'game.entry_pc': expected hex string, got 'zz' (stoul)");
    // A runtime-block error surfaces only after the other blocks passed.
    EXPECT_EQ(p.fail(game + k_recompiler + "[audio]\nbuffer_ms = 10\n"), "[audio] buffer_ms out of range (30..500): 10");
    // A relative argument is made absolute against the current folder.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(p.toml.parent_path());
    const std::string rel = error_of([] { load_game_config("missing.toml"); });
    std::filesystem::current_path(cwd);
    EXPECT_EQ(rel, "game config not found: " + (p.toml.parent_path() / "missing.toml").string());
}

TEST(GameConfig, PrecedenceInsideTheGameTable)
{
    Project p;
    const std::string nums = "load_address = \"80010000\"\ntext_size = \"1000\"\n";
    // [game] wins over [program]; exe over rom; discs over disc.
    GameConfig c = p.load("[program]\nname = \"P\"\nrom = \"p.bin\"\n" + nums + "[game]\nname = \"G\"\nexe = \"dir/g.EXE\"\n" +
                          "rom = \"r.bin\"\ndiscs = [\"a.cue\", \"/abs/b.cue\"]\ndisc = \"c.cue\"\n" +
                          "disc_serials = [\"SLUS-1\"]\ndisc_sha1 = \"ABCdef\"\ndisc_crc = \"DEADBEEF\"\n" +
                          "players = 7\n" + nums + k_recompiler);
    EXPECT_EQ(c.name, "G");
    EXPECT_EQ(c.exe_path, p.root / "dir" / "g.EXE");
    EXPECT_EQ(c.out_stem, "g");
    ASSERT_EQ(c.disc_paths.size(), 2u);
    EXPECT_EQ(c.disc_paths[0], p.root / "a.cue");
    EXPECT_EQ(c.disc_paths[1], std::filesystem::path("/abs/b.cue"));
    EXPECT_EQ(c.disc_serials, std::vector<std::string>{"SLUS-1"});
    EXPECT_EQ(c.disc_sha1, "abcdef");
    EXPECT_TRUE(c.has_disc_crc);
    EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(c.players, 7);

    // [program] alone is read like [game]; an empty discs array leaves no disc.
    c = p.load("[program]\nname = \"P\"\nrom = \"bios/p.bin\"\ndiscs = []\ndisc = \"c.cue\"\n" + nums + k_recompiler);
    EXPECT_EQ(c.name, "P");
    EXPECT_EQ(c.exe_path, p.root / "bios" / "p.bin");
    EXPECT_TRUE(c.disc_paths.empty());
    EXPECT_EQ(c.out_stem, "p");
}

TEST(GameConfig, AbsentOptionalBlocksGiveDefaults)
{
    Project p;
    const GameConfig c = p.load(std::string("[game]\nname = \"n\"\nexe = \"x\"\nload_address = \"0\"\n") +
                                "text_size = \"1000\"\n" + k_recompiler);
    EXPECT_TRUE(c.native_wide);
    EXPECT_TRUE(c.offer);
    EXPECT_FALSE(c.offer_vulkan);
    EXPECT_EQ(c.cull_screen_w_imms, (std::vector<uint32_t>{0x140, 0x141}));
    EXPECT_EQ(c.cull_screen_h_imms, (std::vector<uint32_t>{0xE0, 0xF1}));
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.discovery, "whole-image");
    EXPECT_TRUE(c.bios_thunks_path.empty());
    EXPECT_TRUE(c.patches.empty());
    EXPECT_EQ(c.players, 1);
    EXPECT_FALSE(c.has_disc_crc);

    const RuntimeConfig def;
    const RuntimeConfig &r = c.runtime;
    EXPECT_EQ(r.language, "en");
    EXPECT_EQ(r.renderer, 1);
    EXPECT_EQ(r.buffer_ms, 180);
    EXPECT_EQ(r.aspect_w, 4);
    EXPECT_EQ(r.aspect_h, 3);
    EXPECT_EQ(r.p1_mode, 1);
    EXPECT_EQ(r.p2_mode, 1);
    EXPECT_TRUE(r.multitap && r.multitap_analog);
    EXPECT_FALSE(r.has_multitap || r.has_multitap_analog || r.has_pad_mode);
    EXPECT_EQ(r.tessaly_mode, "stock");
    EXPECT_EQ(r.supersample, 1000);
    EXPECT_EQ(r.vsync, 1);
    EXPECT_EQ(r.internal_resolution, 0);
    EXPECT_EQ(r.dynamic_resolution_min, 720);
    EXPECT_EQ(r.fmv_skip_no_xa_hold, 4);
    EXPECT_TRUE(r.openbios && r.bios_hle && r.hle_scheduler && r.antialiasing && r.accurate_blending);
    EXPECT_DOUBLE_EQ(r.pgxp_depth_threshold, 4096.0);
    EXPECT_DOUBLE_EQ(r.scanline_strength, 0.5);
    EXPECT_FALSE(r.has_memcard_dir || r.has_debug_port || r.has_controller || r.has_tessaly_timing);
}

TEST(GameConfig, RecompilerPatchesAndLists)
{
    Project p;
    const std::string base = std::string("[game]\nname = \"n\"\nexe = \"x/\"\nload_address = \"0\"\n") +
                             "text_size = \"1000\"\n" + k_recompiler;
    auto patch = [](const char *id, const char *addr) {
        return std::string("[[recompiler.patch]]\nid = \"") + id + "\"\naddress = \"" + addr +
               "\"\nexpected = \"0\"\nreplacement = \"1\"\n";
    };
    const std::string abs = p.toml.string();
    const GameConfig ok = p.load(base + patch("a", "80010000") + patch("A", "80010004"));
    ASSERT_EQ(ok.patches.size(), 2u);
    EXPECT_EQ(ok.out_stem, "");  // exe text ends in a separator
    EXPECT_EQ(p.fail(base + patch("a", "80010000") + patch("b", "00010000")),
              abs + ": duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)");
    EXPECT_EQ(p.fail(base + patch("a", "80010002")),
              abs + ": recompiler patch 'a' address 0x80010002 is not instruction-aligned");
    EXPECT_EQ(p.fail(base + patch("a", "80010000") + patch("a", "80010004")),
              abs + ": duplicate [[recompiler.patch]] id 'a'");
    EXPECT_EQ(p.fail(base + patch("", "80010000")), "recompiler.patch.id must not be empty");

    // load_charge_batch without a list takes hot_funcs; vsync_query needs all five keys.
    const GameConfig l = p.load(base + "hot_funcs = [\"80010000\", \"80020000\"]\nload_charge_batch = true\n" +
                                "mod_instruction_sites = [\"A0001000\"]\n");
    EXPECT_EQ(l.load_charge_batch_funcs, l.hot_funcs);
    EXPECT_EQ(p.fail(base + "mod_instruction_sites = [\"C0001000\"]\n"), "mod instruction site must be aligned main RAM");
    EXPECT_EQ(p.fail(base + "[load_accel.vsync_query]\nfunc = \"80010000\"\n"),
              abs + ": [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                    "timer1_cache_addr must be set together");
    EXPECT_EQ(p.fail(base + "[netplay]\nlocal_viewport_aspect = \"16:9\"\n"),
              "[netplay] local_viewport_aspect requires local_viewport");
}

TEST(GameConfig, CheckToolPrintsRecordOrError)
{
    Project p;
    write_file(p.toml, std::string("[game]\nname = \"Tool\"\nexe = \"x\"\nload_address = \"80010000\"\n") +
                           "text_size = \"1000\"\n" + k_recompiler + "[controller]\np1_mode = \"Hybrid\"\n");
    const std::string cmd = std::string(KV_BINARY_DIR) + "/bin/config_check '" + p.toml.string() + "' 2>&1";
    auto run = [&](int &status) {
        std::string out;
        FILE *f = popen(cmd.c_str(), "r");
        char buf[512];
        while (f && fgets(buf, sizeof buf, f))
            out += buf;
        status = f ? pclose(f) : -1;
        return out;
    };
    int status = 0;
    EXPECT_NE(run(status).find("[controller] pad mode \"hybrid\" is not selectable"), std::string::npos);
    EXPECT_NE(status, 0);
    // A hex key with text after its digits is refused with the key and the
    // text, not read as the digits before it.
    for (const char *address : {"0x8001OOOO", "0x1_0000"}) {
        write_file(p.toml, std::string("[game]\nname = \"Tool\"\nexe = \"x\"\nload_address = \"") + address +
                               "\"\ntext_size = \"1000\"\n" + k_recompiler);
        const std::string out = run(status);
        EXPECT_NE(out.find(std::string("config field 'game.load_address': expected hex string, got '") + address +
                           "' (text after the digits: '"),
                  std::string::npos)
            << out;
        EXPECT_NE(status, 0) << address;
        EXPECT_EQ(out.find("load_address = 0x"), std::string::npos) << out;
    }
    write_file(p.toml, std::string("[game]\nname = \"Tool\"\nexe = \"x\"\nload_address = \"80010000\"\n") +
                           "text_size = \"1000\"\n" + k_recompiler);
    const std::string out = run(status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("load_address = 0x80010000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("name = \"Tool\"\n"), std::string::npos);
}

// What the file sets, apart from the defaults: by default only the keys
// the file holds (under the names they print as, whichever key of the file
// sets them), then how many members are left out; --all prints every
// member and marks the ones the file does not set.
TEST(GameConfig, CheckToolShowsWhatTheFileSets)
{
    Project p;
    write_file(p.toml, std::string("[game]\nname = \"Tool\"\nexe = \"x\"\nload_address = \"80010000\"\n") +
                           "text_size = \"1000\"\n" + k_recompiler +
                           "[widescreen]\nnative_wide = false\n[widescreen.cull]\nguard_pixels = 8\n"
                           "[controller]\ndefault_analog = false\n[localization]\ndefault = \"fr\"\n"
                           "[video]\nscanlines = true\n");
    auto run = [&](const std::string &args, int &status) {
        const std::string cmd = std::string(KV_BINARY_DIR) + "/bin/config_check " + args + " 2>&1";
        std::string out;
        FILE *f = popen(cmd.c_str(), "r");
        char buf[512];
        while (f && fgets(buf, sizeof buf, f))
            out += buf;
        status = f ? WEXITSTATUS(pclose(f)) : -1;
        return out;
    };
    auto lines = [](const std::string &text) {
        std::vector<std::string> out;
        size_t at = 0;
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(text.substr(at, nl - at));
        return out;
    };
    int status = 0;
    const std::string quoted = "'" + p.toml.string() + "'";
    const std::vector<std::string> set = lines(run(quoted, status));
    EXPECT_EQ(status, 0);
    const std::vector<std::string> want = {
        "config_path = \"" + p.toml.string() + "\"",
        "project_root = \"" + p.root.string() + "\"",
        "name = \"Tool\"",
        "exe_path = \"" + (p.root / "x").string() + "\"",
        "load_address = 0x80010000",
        "text_size = 0x00001000",
        "recompiler.seeds = \"" + (p.root / "seeds.txt").string() + "\"",
        "widescreen.native_wide = false",
        "widescreen.cull.guard_pixels = 8",
        "runtime.language = \"fr\"",
        "video.scanlines = true",
        "controller.has_pad_mode = true",
        "controller.p1_mode = digital",
        "controller.p2_mode = digital",
    };
    ASSERT_EQ(set.size(), want.size() + 1) << ::testing::PrintToString(set);
    EXPECT_EQ(std::vector<std::string>(set.begin(), set.end() - 1), want);
    EXPECT_EQ(set.back().rfind("(", 0), 0u) << set.back();
    EXPECT_NE(set.back().find(" more members at their defaults: config_check --all "), std::string::npos);

    // --all: the same lines where the file sets them, every other member
    // marked, in the same order.
    const std::vector<std::string> all = lines(run("--all " + quoted, status));
    EXPECT_EQ(status, 0);
    std::vector<std::string> unmarked;
    size_t marked = 0;
    for (const std::string &l : all) {
        if (l.size() > 19 && l.compare(l.size() - 19, 19, "  # not in the file") == 0)
            ++marked;
        else if (l.rfind("overlay_codegen_config_hash = ", 0) != 0)
            unmarked.push_back(l);
    }
    EXPECT_EQ(unmarked, want);
    EXPECT_EQ(set.back(), "(" + std::to_string(marked) + " more members at their defaults: config_check --all " +
                              p.toml.string() + " prints them)");
    EXPECT_NE(std::find(all.begin(), all.end(), "widescreen.offer_ultrawide = false  # not in the file"), all.end());

    EXPECT_EQ(run("--every " + quoted, status), "usage: config_check [--all] GAME_TOML\n");
    EXPECT_EQ(status, 2);
}

// config_check labels each load value by where the reader took it: the
// executable's header, the header of the disc's boot file (the executable
// not being there), or its own default, where the header's word that it
// reads for the stack base (0x38) is zero, as in hello's header, whose
// stack word at 0x30 holds 0x801FFF00. With load_address and text_size in
// the file, a default is a default like any other (not printed).
TEST(GameConfig, CheckToolLabelsLoadValuesByWhereTheyCame)
{
    Project p;
    const std::vector<uint8_t> exe = read_bytes(k_hello);
    ASSERT_EQ(le32(exe, 0x38), 0u);
    ASSERT_EQ(le32(exe, 0x30), 0x801FFF00u);
    write_bytes(p.root / "hello.exe", exe);
    std::vector<uint8_t> stacked = exe;
    put32(stacked, 0x38, 0x801FFE00u);
    write_bytes(p.root / "stacked.exe", stacked);
    const std::string disc = (std::filesystem::path(KV_BINARY_DIR) / "guest" / "serial_disc.cue").string();
    const auto hex = [](uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08X", v);
        return std::string(b);
    };
    const std::string load = hex(le32(exe, 0x18)), entry = hex(le32(exe, 0x10)),
                      text = hex((le32(exe, 0x1C) + 4095u) & ~4095u);
    const std::string from_exe = "  # from the executable's header", from_disc = "  # from the header of the disc's boot file",
                      stack_default = "stack_base = 0x801FFFF0  # the default: the header's word at 0x38, which the "
                                      "reader takes, is 0";
    struct Case {
        const char *what;
        std::string game;                  // the [game] keys after name
        std::vector<std::string> lines;    // printed
        std::vector<std::string> absent;   // not printed
    };
    const Case cases[] = {
        {"every key from the executable", "exe = \"hello.exe\"\n",
         {"load_address = " + load + from_exe, "entry_pc = " + entry + from_exe, "text_size = " + text + from_exe,
          stack_default},
         {}},
        {"a stack word in the header", "exe = \"stacked.exe\"\n", {"stack_base = 0x801FFE00" + from_exe}, {}},
        {"the executable not there: the disc's boot file", "exe = \"SLUS_907.41\"\ndiscs = ['" + disc + "']\n",
         {"load_address = " + load + from_disc, "entry_pc = " + entry + from_disc, "text_size = " + text + from_disc,
          stack_default},
         {}},
        {"load_address and text_size given", "exe = \"hello.exe\"\nload_address = \"80010000\"\ntext_size = \"2000\"\n",
         {"load_address = 0x80010000", "text_size = 0x00002000", "entry_pc = " + entry + from_exe},
         {"stack_base = "}},
        {"load_address and text_size given, no executable",
         "exe = \"gone.exe\"\nload_address = \"80010000\"\ntext_size = \"2000\"\n", {}, {"entry_pc = ", "stack_base = "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(p.toml, "[game]\nname = \"Labels\"\n" + c.game + k_recompiler);
        const std::string cmd = std::string(KV_BINARY_DIR) + "/bin/config_check '" + p.toml.string() + "' 2>&1";
        std::string out;
        FILE *f = popen(cmd.c_str(), "r");
        ASSERT_TRUE(f);
        char buf[512];
        while (fgets(buf, sizeof buf, f))
            out += buf;
        EXPECT_EQ(WEXITSTATUS(pclose(f)), 0) << out;
        for (const std::string &l : c.lines)
            EXPECT_NE(out.find(l + "\n"), std::string::npos) << l << "\n" << out;
        for (const std::string &l : c.absent)
            EXPECT_EQ(out.find("\n" + l), std::string::npos) << l << "\n" << out;
    }
}

// A folder or a FIFO given as the game config, or a FIFO as the executable
// it names, is refused in the reader's own words without waiting on a FIFO.
TEST(GameConfig, FoldersAndFifosAreRefused)
{
    Project p;
    const std::filesystem::path folder = p.root / "folder.toml";
    const std::filesystem::path fifo = p.root / "fifo.toml";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(error_of([&] { load_game_config(folder); }), "game config is a folder, not a file: " + folder.string());
    EXPECT_EQ(error_of([&] { load_game_config(fifo); }), "game config is not a regular file: " + fifo.string());

    ASSERT_EQ(mkfifo((p.root / "boot.exe").c_str(), 0644), 0);
    EXPECT_EQ(p.fail(std::string("[game]\nname = \"F\"\nexe = \"boot.exe\"\n") + k_recompiler),
              "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header (Not a regular "
              "file: " + (p.root / "boot.exe").string() + ")");

    const std::string cmd = std::string(KV_BINARY_DIR) + "/bin/config_check '" + folder.string() + "' 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_TRUE(f);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, f))
        out += buf;
    EXPECT_EQ(WEXITSTATUS(pclose(f)), 1);
    EXPECT_EQ(out, "game config is a folder, not a file: " + folder.string() + "\n");
}
