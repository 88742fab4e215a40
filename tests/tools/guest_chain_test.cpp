// Guest tool chain: the cross-built programs are MIPS I code, the PS-X EXE
// writer produces what the loader and our parser accept, flat and ROM images
// have the promised layout, and the runtime's 64-bit helpers compute what
// native 64-bit arithmetic computes.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "config/ps1_exe.h"
#include "tool_test_util.h"

using namespace tooltest;

namespace {

// Compares the guest build's files with a second source of truth: the ELF an image was linked as,
// its flat image, or the result of PS1ExeParser. read_elf supplies the ELF side and returns
// whatever it filled in before hitting malformed input, so the tests assert sizes and section
// names before they index into bytes. Other tests run mkexe and mkdisc as commands and judge exit
// status, message and leftover files. The last two link guest code built for the host: the 64-bit
// helpers under kvt_ names, and hello_main, whose console text comes back through bios_putchar
// into s_hello_output, the only mutable state at file scope.
struct ElfSection {
    uint32_t type = 0, addr = 0, offset = 0, size = 0;
};

struct Elf {
    uint32_t entry = 0;
    uint32_t flags = 0;
    // Looking up an absent name with [] inserts an all-zero section, so a missing section shows up
    // as address 0 and size 0 rather than as an error.
    std::map<std::string, ElfSection> sections;
};

// Just enough ELF32 reading for the checks below, independent of mkexe.
Elf read_elf(const std::vector<uint8_t> &d)
{
    Elf e;
    // 52 bytes is the ELF32 header; the fixed-offset reads below, the last ending at byte 52, rely
    // on this check.
    if (d.size() < 52 || std::memcmp(d.data(), "\x7f" "ELF", 4) != 0)
        return e;
    e.entry = le32(&d[24]);
    e.flags = le32(&d[36]);
    uint32_t shoff = le32(&d[32]);
    uint16_t shentsize = le16(&d[46]), shnum = le16(&d[48]), shstrndx = le16(&d[50]);
    // The sums are widened to 64 bits because a 32-bit sum could wrap and pass: 0xFFFFFFF0 + 0x20
    // would become 0x10. A file with no sections leaves here too, since shstrndx >= 0 holds for
    // any index.
    if (shentsize < 40 || shstrndx >= shnum || uint64_t(shoff) + uint64_t(shnum) * shentsize > d.size())
        return e;
    const uint8_t *strsh = &d[shoff + shstrndx * shentsize];
    uint32_t stroff = le32(strsh + 16), strsize = le32(strsh + 20);
    if (uint64_t(stroff) + strsize > d.size())
        return e;
    for (uint16_t i = 0; i < shnum; ++i) {
        const uint8_t *sh = &d[shoff + i * shentsize];
        uint32_t name = le32(sh);
        if (name >= strsize)
            continue;
        // strnlen stops at the end of the string table, so a last name without a terminator is cut
        // there instead of being read on into other bytes.
        std::string n(reinterpret_cast<const char *>(&d[stroff + name]),
                      strnlen(reinterpret_cast<const char *>(&d[stroff + name]), strsize - name));
        // The values follow ElfSection's field order (type, addr, offset, size), so reordering
        // that struct would silently swap them. When two sections share a name, the later one
        // wins.
        e.sections[n] = {le32(sh + 4), le32(sh + 12), le32(sh + 16), le32(sh + 20)};
    }
    return e;
}

// Instructions the R3000 (MIPS I) does not have: MIPS32 multiply and count,
// traps, conditional moves, LL/SC, branch-likely.
const std::set<std::string> k_forbidden = {
    "mul", "clz", "clo", "teq", "tne", "tge", "tgeu", "tlt", "tltu", "teqi", "tnei",
    "movn", "movz", "ll", "sc", "sync", "madd", "maddu", "msub", "msubu",
    "beql", "bnel", "blezl", "bgtzl", "bltzl", "bgezl", "ei", "di", "ext", "ins",
    "seb", "seh", "wsbh", "rotr", "rotrv",
};

} // namespace

TEST(GuestToolChain, ProgramsAreMipsIWithoutLaterInstructions)
{
    for (const char *name : {"hello", "snippet_sum", "rom_minimal"}) {
        SCOPED_TRACE(name);
        std::string elf = guest_dir() + "/" + name + ".elf";
        RunResult h = run(std::string(KV_GUEST_READELF) + " -h " + elf);
        ASSERT_EQ(h.status, 0) << h.output;
        EXPECT_NE(h.output.find("mips1"), std::string::npos) << h.output;

        // Without --no-show-raw-insn the hex instruction word would follow the tab and be taken
        // for the mnemonic, and nothing would ever match k_forbidden.
        RunResult d = run(std::string(KV_GUEST_OBJDUMP) + " -d --no-show-raw-insn " + elf);
        ASSERT_EQ(d.status, 0) << d.output;
        std::istringstream lines(d.output);
        std::string line;
        int instructions = 0;
        while (std::getline(lines, line)) {
            // "80010000:\tlui\tt0,0x8020"
            auto tab = line.find(":\t");
            if (tab == std::string::npos)
                continue;
            std::string rest = line.substr(tab + 2);
            // An instruction without operands, such as nop, has no separator; find_first_of then
            // gives npos and substr keeps the whole text. The full mnemonic is compared, so the
            // legal mult is not mistaken for mul.
            std::string mnemonic = rest.substr(0, rest.find_first_of("\t "));
            ++instructions;
            EXPECT_EQ(k_forbidden.count(mnemonic), 0u) << line;
        }
        // Guards against an empty pass: if the disassembly format changed and no line were
        // recognised, the loop would find nothing forbidden.
        EXPECT_GT(instructions, 10);
    }
}

TEST(GuestToolChain, HelloExeMatchesItsElfAndPassesTheParser)
{
    auto exe = read_file(guest_dir() + "/hello.exe");
    auto flat = read_file(guest_dir() + "/hello.bin");
    Elf elf = read_elf(read_file(guest_dir() + "/hello.elf"));
    // The least possible file is the 2048-byte header plus one 2048-byte payload block, which also
    // covers the header reads below.
    ASSERT_GE(exe.size(), 4096u);
    ASSERT_FALSE(flat.empty());
    ASSERT_TRUE(elf.sections.count(".text") && elf.sections.count(".bss"));

    EXPECT_EQ(std::string(reinterpret_cast<const char *>(exe.data()), 8), "PS-X EXE");
    const uint8_t *h = exe.data();
    uint32_t entry = le32(h + 0x10), load = le32(h + 0x18), size = le32(h + 0x1C);
    EXPECT_EQ(entry, elf.entry);
    EXPECT_EQ(load, 0x80010000u);
    EXPECT_EQ(load, elf.sections[".text"].addr);
    EXPECT_EQ(size % 2048, 0u);
    // The payload is rounded up to whole 2048-byte blocks: a flat image of 5000 bytes gives 7047 /
    // 2048 = 3 blocks, so 6144.
    EXPECT_EQ(size, (flat.size() + 2047) / 2048 * 2048);
    EXPECT_EQ(exe.size(), 2048u + size);
    EXPECT_EQ(le32(h + 0x28), elf.sections[".bss"].addr);
    EXPECT_EQ(le32(h + 0x2C), elf.sections[".bss"].size);
    EXPECT_EQ(le32(h + 0x30), 0x801FFF00u);
    EXPECT_STREQ(reinterpret_cast<const char *>(h + 0x4C), "korvantel test program");
    // The payload is the flat image followed by zero padding.
    ASSERT_TRUE(std::equal(flat.begin(), flat.end(), exe.begin() + 2048));
    for (size_t i = 2048 + flat.size(); i < exe.size(); ++i)
        ASSERT_EQ(exe[i], 0) << "padding byte " << i;

    std::string error;
    auto parsed = Korvantel::PS1ExeParser::parse_file(guest_dir() + "/hello.exe", error);
    ASSERT_TRUE(parsed.has_value()) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(parsed->header.entry_point, entry);
    EXPECT_EQ(parsed->payload.size(), size);
}

TEST(GuestToolChain, FlatSnippetAndRomImageLayout)
{
    // The snippet starts with its first instruction at its link address.
    auto snippet = read_file(guest_dir() + "/snippet_sum.bin");
    Elf selt = read_elf(read_file(guest_dir() + "/snippet_sum.elf"));
    ASSERT_GE(snippet.size(), 8u);
    EXPECT_EQ(selt.sections[".text"].addr, 0x80100000u);
    EXPECT_EQ(selt.entry, 0x80100000u);
    EXPECT_EQ(le32(snippet.data()), 0x3C088010u); // lui t0, 0x8010 (table address)
    // The flat image starts at the link address, so an address difference is a file offset. If
    // .data were missing, its address 0 would wrap this to 0x7FF00000 and the size check below
    // would stop the test before the read.
    uint32_t data_at = selt.sections[".data"].addr - 0x80100000u;
    ASSERT_EQ(snippet.size(), data_at + 16u);
    EXPECT_EQ(le32(&snippet[data_at + 12]), 4000u);

    // The ROM is 512 KiB: code at the reset vector, the ROM copy of .data
    // right after the code and constants, 0xFF fill up to the end.
    auto rom_elf_bytes = read_file(guest_dir() + "/rom_minimal.elf");
    auto rom = read_file(guest_dir() + "/rom_minimal.bin");
    Elf relf = read_elf(rom_elf_bytes);
    ASSERT_EQ(rom.size(), 524288u);
    EXPECT_EQ(relf.entry, 0xBFC00000u);
    // Later [] lookups may insert into the map, but a std::map insertion leaves this reference
    // valid.
    const ElfSection &text = relf.sections[".text"];
    ASSERT_EQ(text.addr, 0xBFC00000u);
    ASSERT_LE(uint64_t(text.offset) + text.size, rom_elf_bytes.size());
    EXPECT_TRUE(std::equal(rom.begin(), rom.begin() + text.size, rom_elf_bytes.begin() + text.offset));
    // The offset of the ROM copy is built from section sizes, then rounded up to a word: 0x1236 +
    // 3 = 0x1239, masked to 0x1238.
    uint32_t data_load = text.size + relf.sections[".rodata"].size;
    data_load = (data_load + 3) & ~3u;
    EXPECT_EQ(le32(&rom[data_load]), 0x01234567u); // s_seed's initial value
    EXPECT_EQ(rom.back(), 0xFF);
    // The first byte after the copy of .data must already be fill, so nothing else follows it
    // there.
    EXPECT_EQ(rom[data_load + relf.sections[".data"].size], 0xFF);
}

TEST(GuestToolChain, MkexeFlatModeAndAnalysisBound)
{
    auto dir = scratch_dir("mkexe_flat");
    std::string out = (dir / "snippet.exe").string();
    // No --entry is given, so the entry point is expected to equal the load address. The BSS
    // begins at load + 2048, directly behind the single padded block.
    RunResult r = run(mkexe_cmd() + " --bin " + guest_dir() + "/snippet_sum.bin --load 0x80100000"
                      " --bss 0x80100800:0x100 --analysis-bound 0x20 -o " + out);
    ASSERT_EQ(r.status, 0) << r.output;
    std::string error;
    auto exe = Korvantel::PS1ExeParser::parse_file(out, error);
    ASSERT_TRUE(exe.has_value()) << error;
    EXPECT_EQ(exe->header.load_address, 0x80100000u);
    EXPECT_EQ(exe->header.entry_point, 0x80100000u);
    EXPECT_EQ(exe->header.image_size, 2048u);
    EXPECT_EQ(exe->header.bss_address, 0x80100800u);
    EXPECT_EQ(exe->analysis_bound, 0x20u);
}

TEST(GuestToolChain, ToolsRefuseBadInputWithoutLeavingOutput)
{
    auto dir = scratch_dir("refuse");
    const std::string d = dir.string();
    {
        // Each stream is a temporary destroyed at the end of its statement, so the files are
        // flushed and closed before a tool reads them. Three bytes cannot be whole 4-byte stereo
        // samples, and the 64 bytes of 0x11 are non-zero so that a BSS over them is a conflict.
        std::ofstream(dir / "odd.pcm", std::ios::binary) << "abc";
        std::ofstream(dir / "notelf", std::ios::binary) << "this is not an ELF file";
        std::ofstream(dir / "code.bin", std::ios::binary) << std::string(64, '\x11');
    }
    const std::string hello = guest_dir() + "/hello.exe";
    // For "load past RAM end" the 64 bytes alone would end at 0x807FFF40; padded to a 2048-byte
    // block they end at 0x80800700.
    struct Case {
        const char *what;
        std::string cmd;
        std::string output;
        std::string message;
    } cases[] = {
        {"file name with a blank", mkdisc_cmd() + " --file " + hello + "=BAD\\ NAME.EXE -o " + d + "/a.bin",
         d + "/a.bin", "not a valid disc file name"},
        {"name with two dots", mkdisc_cmd() + " --file " + hello + "=A.B.C -o " + d + "/b.bin",
         d + "/b.bin", "not a valid disc file name"},
        {"same file twice", mkdisc_cmd() + " --file " + hello + " --file " + hello + " -o " + d + "/c.bin",
         d + "/c.bin", "on the disc twice"},
        {"missing audio", mkdisc_cmd() + " --boot " + hello + " --audio " + d + "/none.pcm -o " + d + "/e.bin",
         d + "/e.bin", "does not exist"},
        {"audio not whole samples", mkdisc_cmd() + " --boot " + hello + " --audio " + d + "/odd.pcm -o " + d + "/f.bin",
         d + "/f.bin", "not whole 16-bit stereo samples"},
        {"missing input file", mkdisc_cmd() + " --file " + d + "/absent.exe -o " + d + "/g.bin",
         d + "/g.bin", "cannot read"},
        {"not an ELF", mkexe_cmd() + " " + d + "/notelf -o " + d + "/h.exe", d + "/h.exe", "not an ELF file"},
        {"load outside RAM", mkexe_cmd() + " --bin " + d + "/code.bin --load 0x1F000000 -o " + d + "/i.exe",
         d + "/i.exe", "not in main RAM"},
        {"load past RAM end", mkexe_cmd() + " --bin " + d + "/code.bin --load 0x807FFF00 -o " + d + "/j.exe",
         d + "/j.exe", "runs past the end of main RAM"},
        {"entry in another segment", mkexe_cmd() + " --bin " + d + "/code.bin --load 0x80010000 --entry 0x00010000 -o " + d + "/k.exe",
         d + "/k.exe", "different segments"},
        {"BSS over code", mkexe_cmd() + " --bin " + d + "/code.bin --load 0x80010000 --bss 0x80010010:0x100 -o " + d + "/l.exe",
         d + "/l.exe", "overlaps non-zero image bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = run(c.cmd);
        EXPECT_NE(r.status, 0) << r.output;
        // The message is checked as well as the status, so a command that fails for some other
        // reason does not count as the expected refusal.
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(c.output));
        EXPECT_FALSE(std::filesystem::exists(c.output + ".tmp"));
    }
}

// ---------------------------------------------------------------------------
// The runtime's 64-bit helpers, compiled for the host (int64_host.c).

extern "C" {
// C linkage carries no parameter types, so a declaration that no longer matches its helper would
// still link; keep these in step by hand.
uint64_t kvt_ashldi3(uint64_t, int);
uint64_t kvt_lshrdi3(uint64_t, int);
int64_t kvt_ashrdi3(int64_t, int);
uint64_t kvt_muldi3(uint64_t, uint64_t);
uint64_t kvt_udivdi3(uint64_t, uint64_t);
uint64_t kvt_umoddi3(uint64_t, uint64_t);
int64_t kvt_divdi3(int64_t, int64_t);
int64_t kvt_moddi3(int64_t, int64_t);
}

TEST(GuestRuntime, Int64HelpersMatchNativeArithmetic)
{
    // The fixed seed makes a failing pair come up again on the next run.
    std::mt19937_64 rng(20261217);
    auto value = [&]() -> uint64_t {
        // Mix magnitudes so both the 32-bit fast path and the long division run.
        uint64_t v = rng();
        switch (rng() % 4) {
        case 0: return v & 0xFFFFFFFFu;
        case 1: return v >> (rng() % 64);
        default: return v;
        }
    };
    const uint64_t edges[] = {1, 2, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100000000ull,
                              0x7FFFFFFFFFFFFFFFull, 0x8000000000000001ull, ~0ull};
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    for (uint64_t a : edges)
        for (uint64_t b : edges)
            pairs.push_back({a, b});
    for (int i = 0; i < 20000; ++i)
        pairs.push_back({value(), value()});

    for (auto [a, b] : pairs) {
        ASSERT_EQ(kvt_muldi3(a, b), a * b) << a << " * " << b;
        // The edges hold no zero, but value() can return one, for instance when a small number is
        // shifted right by 63; native division by zero is undefined.
        if (b == 0)
            continue;
        ASSERT_EQ(kvt_udivdi3(a, b), a / b) << a << " / " << b;
        ASSERT_EQ(kvt_umoddi3(a, b), a % b) << a << " % " << b;
        int64_t sa = int64_t(a), sb = int64_t(b);
        // The quotient 2^63 does not fit in int64_t, so the native side would be undefined. The
        // edge pair 0x8000000000000001 and ~0 tests the nearest case that does fit.
        if (sa == INT64_MIN && sb == -1)
            continue;
        ASSERT_EQ(kvt_divdi3(sa, sb), sa / sb) << sa << " / " << sb;
        ASSERT_EQ(kvt_moddi3(sa, sb), sa % sb) << sa << " % " << sb;
    }
    // Counts stop at 63 because a native 64-bit shift by 64 is undefined. The values with the top
    // bit set make the arithmetic shift copy the sign; the one with it clear must bring in zeros.
    for (int s = 0; s < 64; ++s) {
        for (uint64_t v : {0x8123456789ABCDEFull, 0x0123456789ABCDEFull, ~0ull}) {
            ASSERT_EQ(kvt_ashldi3(v, s), v << s) << s;
            ASSERT_EQ(kvt_lshrdi3(v, s), v >> s) << s;
            ASSERT_EQ(kvt_ashrdi3(int64_t(v), s), int64_t(v) >> s) << s;
        }
    }
}

// ---------------------------------------------------------------------------
// The hello program's own expectations, checked on the host (hello_host.c).

extern "C" {
// hello_host.c renames the program's main to this, which keeps it from clashing with the test
// binary's own main.
int hello_main(void);
void bios_putchar(int c);
}

namespace {
std::string s_hello_output;
}

// Stands in for the console routine the guest code calls, collecting each character for the test
// below.
extern "C" void bios_putchar(int c) { s_hello_output.push_back(char(c)); }

TEST(GuestToolChain, HelloProgramExpectationsHoldOnTheHost)
{
    // Text left from an earlier pass in the same process, as with gtest's repeat option, could
    // otherwise satisfy or spoil the searches below.
    s_hello_output.clear();
    EXPECT_EQ(hello_main(), 0);
    EXPECT_NE(s_hello_output.find("hello from korvantel\n"), std::string::npos);
    EXPECT_NE(s_hello_output.find("hello: all checks passed\n"), std::string::npos) << s_hello_output;
    EXPECT_EQ(s_hello_output.find("FAIL"), std::string::npos) << s_hello_output;
}
