// BIOS profile reader: a full profile, defaults, the image search by model
// token, and the error messages.
#include <string>

#include "config/bios_profile.h"
#include "temp_dir.h"

using KorvantelV4::BiosConfig;
using KorvantelV4::load_bios_config;

namespace {

// Each test works in the folder dir that comes from TempDirTest: it writes a profile and sometimes
// image files there, calls load_bios_config, and compares the returned BiosConfig or the text of
// the exception. SetUp adds the root marker, so paths in a profile resolve against dir and not
// against the profiles folder. error_of and path_text use the same profile path and have to stay
// in step, because most of the expected messages begin with that path.
class BiosProfile : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        write("CMakeLists.txt", "");  // marks the project root
    }

    // Success comes back as "(no error)", so an error that fails to appear shows up as a plain
    // text mismatch. Only std::runtime_error and types derived from it are caught; another
    // exception type escapes and fails the test.
    std::string error_of(const std::string &text)
    {
        const auto p = write("profiles/bios.toml", text);
        try {
            load_bios_config(p);
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        return "(no error)";
    }

    std::string path_text() const { return (dir / "profiles/bios.toml").string(); }
};

// The tests derive their variants by replacing exact pieces of this text. Changing a spelling here
// makes find return npos in those tests, and replace then throws std::out_of_range.
const char k_minimal[] = R"(
[program]
name = "OpenBIOS"
rom = "bios/openbios.bin"
load_address = "0xBFC00000"
text_size = "80000"
[recompiler]
seeds = "seeds.txt"
)";

} // namespace

TEST_F(BiosProfile, FullProfile)
{
    write("bios/openbios.bin", "");
    // Hex values appear both with and without "0x", and both spellings must read the same:
    // load_address has no prefix here, entry_pc has one.
    const auto p = write("profiles/bios.toml", R"(
[program]
name = "OpenBIOS"
id = "ob1"
rom = "bios/openbios.bin"
load_address = "BFC00000"
entry_pc = "0xBFC00100"
text_size = "0x80000"

[image]
sha256 = "ab12"
redistributable = true

[recompiler]
seeds = "tools/seeds.txt"
out_dir = "gen/bios"
strict = false
out_stem = "ob"

[[recompiler.bios_vectors]]
ram_addr = "A0"
index_reg = 9
table_rom_addr = "0xBFC10000"
table_count = 4294967298   # the low 32 bits are kept
table_ram_addr = "200"

[[recompiler.bios_vectors]]
ram_addr = "B0"
index_reg = 9
table_rom_addr = "0xBFC10400"
table_count = 96

[[recompiler.bios_aliases]]
ram_addr = "0x80001000"
target_key = "0xBFC02000"

[recompiler.address_model]
normalize_mask = "1fffffff"
[[recompiler.address_model.copy]]
name = "kernel"
rom_lo = "BFC10000"
rom_hi = "BFC18000"
ram_lo = "500"
runtime_base = "0"
dispatch_key = "ram"
kernel_bless = true
[[recompiler.address_model.copy]]
name = "shell"
rom_lo = "BFC18000"
rom_hi = "BFC40000"
ram_lo = "80030000"
runtime_base = "80030000"
dispatch_key = "rom"

[[recompiler.install_slots]]
ram_addr = "0x80000080"
[[recompiler.install_slots]]
ram_addr = "0x800000A0"
len = "8"
resume = "none"

[recompiler.runtime_exports]
shell_entry_phys = "30000"
deliver_event_ret = "0x1234"
)");
    const BiosConfig c = load_bios_config(p);
    EXPECT_EQ(c.path, p);
    // The profile lies in dir/profiles but the root is dir, so "bios/openbios.bin" becomes
    // dir/bios/openbios.bin and not dir/profiles/bios/openbios.bin.
    EXPECT_EQ(c.project_root, dir);
    EXPECT_EQ(c.name, "OpenBIOS");
    EXPECT_EQ(c.id, "ob1");
    EXPECT_EQ(c.rom, dir / "bios/openbios.bin");
    EXPECT_EQ(c.load_address, 0xBFC00000u);
    EXPECT_EQ(c.entry_pc, 0xBFC00100u);
    EXPECT_EQ(c.text_size, 0x80000u);
    EXPECT_EQ(c.sha256, "ab12");
    EXPECT_TRUE(c.redistributable);
    EXPECT_EQ(c.seeds, dir / "tools/seeds.txt");
    EXPECT_EQ(c.out_dir, dir / "gen/bios");
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.out_stem, "ob");
    ASSERT_EQ(c.bios_vectors.size(), 2u);
    EXPECT_EQ(c.bios_vectors[0].ram_addr, 0xA0u);
    // 4294967298 is 2^32 + 2, so keeping the low 32 bits leaves 2.
    EXPECT_EQ(c.bios_vectors[0].table_count, 2u);
    EXPECT_EQ(c.bios_vectors[0].table_ram_addr, 0x200u);
    // The second vector gives no table_ram_addr, which reads as 0.
    EXPECT_EQ(c.bios_vectors[1].table_ram_addr, 0u);
    ASSERT_EQ(c.bios_aliases.size(), 1u);
    EXPECT_EQ(c.bios_aliases[0].target_key, 0xBFC02000u);
    ASSERT_EQ(c.copies.size(), 2u);
    // dispatch_key becomes a bool: "ram" gives true, "rom" gives false. The second copy also
    // leaves out kernel_bless, which then is false.
    EXPECT_TRUE(c.copies[0].dispatch_ram);
    EXPECT_TRUE(c.copies[0].kernel_bless);
    EXPECT_FALSE(c.copies[1].dispatch_ram);
    EXPECT_FALSE(c.copies[1].kernel_bless);
    EXPECT_EQ(c.copies[1].ram_lo, 0x80030000u);
    ASSERT_EQ(c.install_slots.size(), 2u);
    // The first slot names only its address, so 16 and JALR are the defaults; the second slot
    // overrides both.
    EXPECT_EQ(c.install_slots[0].len, 16u);
    EXPECT_EQ(c.install_slots[0].resume, KorvantelV4::BIOS_SLOT_RESUME_JALR);
    EXPECT_EQ(c.install_slots[1].len, 8u);
    EXPECT_EQ(c.install_slots[1].resume, KorvantelV4::BIOS_SLOT_RESUME_NONE);
    // "30000" has no prefix and is still hex: 0x30000, not decimal 30000.
    EXPECT_EQ(c.shell_entry_phys, 0x30000u);
    EXPECT_EQ(c.deliver_event_ret, 0x1234u);
}

TEST_F(BiosProfile, DefaultsAndGameTable)
{
    std::string text = k_minimal;
    // The counts 9 and 17 are the lengths of "[program]" and "bios/openbios.bin"; they must change
    // together with the searched text.
    text.replace(text.find("[program]"), 9, "[game]");
    text.replace(text.find("bios/openbios.bin"), 17, "images/SCPH-5501.bin");
    const BiosConfig c = load_bios_config(write("profiles/bios.toml", text));
    // Without entry_pc the entry point is the load address.
    EXPECT_EQ(c.entry_pc, 0xBFC00000u);
    EXPECT_TRUE(c.strict);
    // Without out_stem the stem is the image's file name less its extension, even though no such
    // image exists here.
    EXPECT_EQ(c.out_stem, "SCPH-5501");
    EXPECT_EQ(c.out_dir, dir / "generated");
    EXPECT_EQ(c.rom, dir / "images/SCPH-5501.bin") << "nothing found: the resolved path stays";
    EXPECT_TRUE(c.id.empty() && c.sha256.empty() && c.bios_vectors.empty());

    // [program] wins over [game].
    const BiosConfig both = load_bios_config(
        write("profiles/bios.toml", std::string(k_minimal) + "[game]\nname = \"other\"\n"));
    // The appended [game] table holds only a name. That the load succeeds shows that the table
    // passed over need not have the required keys.
    EXPECT_EQ(both.name, "OpenBIOS");
}

TEST_F(BiosProfile, ImageFoundByModelToken)
{
    std::string text = k_minimal;
    // roms/SCPH-1001.bin is never created, so the reader has to look for another file that carries
    // the token 1001.
    text.replace(text.find("bios/openbios.bin"), 17, "roms/SCPH-1001.bin");
    write("roms/bios/1001.txt", "");         // right token, wrong extension
    write("roms/bios/scph-7001.ROM", "");     // other token
    write("roms/bios/1001.rom", "");          // found in the "bios" subfolder
    EXPECT_EQ(load_bios_config(write("profiles/bios.toml", text)).rom, dir / "roms/bios/1001.rom");

    write("roms/x-1001.BIN", "");             // the folder itself is searched first
    // The earlier files are still in place, so the same profile now resolves to a different image.
    // The match also shows that the token may stand after other text ("x-1001") and that the
    // extension may be in capitals.
    EXPECT_EQ(load_bios_config(write("profiles/bios.toml", text)).rom, dir / "roms/x-1001.BIN");
}

TEST_F(BiosProfile, Errors)
{
    const std::string p = path_text();
    // Replaces the first occurrence of from in the minimal profile. An empty to deletes the piece,
    // which is how the missing-key cases are made.
    auto with = [&](const std::string &from, const std::string &to) {
        std::string t = k_minimal;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        std::string text;
        std::string message;
    };
    // The [runtime] text has no [program] either, so its message shows that the [runtime] check
    // comes first. "RAM" and "JALR" are refused because these words are case-sensitive. Messages
    // about a bad hex string name the field but not the file, so they lack the path prefix.
    const Case cases[] = {
        {"[runtime]\nx = 1\n", p + ": a BIOS profile has no [runtime] block — it describes an image, not a "
                                   "preference. Runtime options belong in game.toml / settings.toml. (The "
                                   "BIOS-dependent HLE gating is expressed by [recompiler.runtime_exports]: "
                                   "shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
                                   "kernel-call HLE tier.)"},
        {"[image]\n", p + ": missing [program] (or [game]) block"},
        {with("rom = \"bios/openbios.bin\"", ""), p + ": [program] missing 'rom' or 'exe' field"},
        {with("[recompiler]\nseeds = \"seeds.txt\"", ""), p + ": missing [recompiler] block"},
        {with("seeds = \"seeds.txt\"", "strict = true"), p + ": [recompiler] missing 'seeds' field"},
        {with("\"0xBFC00000\"", "\"zz\""),
         "config field 'program.load_address': expected hex string, got 'zz' (stoul)"},
        {std::string(k_minimal) + "[recompiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n",
         p + ": address_model.normalize_mask must be 0x1FFFFFFF"},
        {std::string(k_minimal) + "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\nrom_hi = \"1\"\n"
                                  "ram_lo = \"2\"\nruntime_base = \"3\"\ndispatch_key = \"RAM\"\n",
         p + ": address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {std::string(k_minimal) + "[[recompiler.install_slots]]\nram_addr = \"80\"\nresume = \"JALR\"\n",
         p + ": install_slots 0x00000080: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'JALR'"},
        {std::string(k_minimal) + "[[recompiler.bios_aliases]]\nram_addr = \"q\"\ntarget_key = \"1\"\n",
         "config field 'bios_aliases.ram_addr': expected hex string, got 'q' (stoul)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(c.text), c.message);
    }

    // The TOML library's own errors: prefixes of a message only.
    EXPECT_EQ(error_of("[program\n").rfind("TOML syntax error in " + p + ": ", 0), 0u);
    EXPECT_NE(error_of(with("text_size = \"80000\"", "")), "(no error)");
    // bios_vectors is written here as a single table where an array of tables is expected.
    EXPECT_NE(error_of(std::string(k_minimal) + "[recompiler.bios_vectors]\nram_addr = \"1\"\n"), "(no error)");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // 100000 open brackets could exhaust the stack of a parser that recurses once per bracket; an
    // ordinary syntax error is expected.
    EXPECT_EQ(error_of("a = " + std::string(100000, '[')).rfind("TOML syntax error in ", 0), 0u);

    // error_of cannot be used here because it writes the file first. ADD_FAILURE is reached only
    // when the load returns without throwing.
    try {
        load_bios_config(dir / "absent.toml");
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + (dir / "absent.toml").string());
    }
}
