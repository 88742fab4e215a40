// The text-image guard: SYSTEM.CNF forms, a local executable against the
// disc's boot file, where the reference lands in RAM and which bytes it
// holds, and the line that says what happened.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/dirty_ram.h"
#include "machine/memory.h"
#include "runtime/psx_dispatch.h"
#include "disc/iso_reader.h"
#include "host/text_guard.h"
#include "host_test_util.h"

namespace fs = std::filesystem;
using hosttest::TempDir;

namespace {

// Compared as a whole line. The cases below expect it for four different causes, so it does not
// tell them apart.
const char kNotArmed[] = "korvantel: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native "
                         "text dispatch will be conservative\n";

// The whole file, with its 2048-byte header in front. The tests take the text as whatever follows
// that header.
std::string hello_exe() { return hosttest::read_file(hosttest::guest_dir() / "hello.exe"); }

// The second address is the first one past the text: a load address of 0x80010000 with 0x800 bytes
// prints 0x80010000..0x80010800. The load address is printed as passed, not reduced to a physical
// one.
std::string armed_line(uint32_t load, size_t text_bytes, const std::string &source)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "korvantel: text image guard armed (0x%08X..0x%08X, %s)\n", load,
                  (uint32_t)(load + text_bytes), source.c_str());
    return buf;
}

// Returns all that arming printed, which may be two lines. Arming also has a lasting effect: the
// reference it registers is what the later range checks compare RAM with.
std::string arm(const std::string &exe, uint32_t load, const std::string &disc)
{
    testing::internal::CaptureStdout();
    arm_text_image_guard(exe, load, disc);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(TextGuard, LocalExecutableAtKseg0LandsAtItsPhysicalAddress)
{
    TempDir tmp;
    const std::string exe = hello_exe();
    // Must hold before 2048 is subtracted, since the unsigned difference would wrap to a huge size
    // for a shorter file.
    ASSERT_GT(exe.size(), 2048u);
    hosttest::write_file(tmp / "GAME.EXE", exe);
    const size_t text = exe.size() - 2048;

    EXPECT_EQ(arm((tmp / "GAME.EXE").string(), 0x80010000u, ""), armed_line(0x80010000u, text, "local EXE"));
    ASSERT_TRUE(dirty_ram_text_image_registered());

    // The reference covers exactly [0x10000, 0x10000 + text) and holds the
    // bytes after the header: put them in RAM, mark the page rewritten so
    // the bytes are compared, then change one.
    std::memcpy(g_psx_ram + 0x10000, exe.data() + 2048, text);
    // Address 0x10000 divided by a page size of 0x1000 is 16, hence bit 16 of the first word.
    dirty_ram_bitmap[0] |= 1u << 16;  // page 0x10
    const PsxGameCodeRange inside{0x80010000u, (uint32_t)text};
    // Starts 4 bytes ahead of the reference and ends 4 bytes inside it. Being partly covered is
    // not enough.
    const PsxGameCodeRange before{0x8000FFFCu, 8};
    // One byte longer than the reference. All its other bytes match, so only the length can refuse
    // it.
    const PsxGameCodeRange past{0x80010000u, (uint32_t)text + 1};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(&inside, 1), 1);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(&before, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(&past, 1), 0);
    // XOR with 0xFF changes the byte whatever its value, and doing it again below restores it.
    // Offset 5 lies in the page marked above, so the byte is really compared.
    g_psx_ram[0x10000 + 5] ^= 0xFF;
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(&inside, 1), 0);
    g_psx_ram[0x10000 + 5] ^= 0xFF;
    // The bitmap is global, so the mark is taken back for the tests that follow.
    dirty_ram_bitmap[0] &= ~(1u << 16);
}

// A disc that boots decides over a local executable, and SYSTEM.CNF decides over the configured
// name. A source that yields no text is passed over, and the guard stays unarmed only when none is
// left.
TEST(TextGuard, SourcesInOrder)
{
    TempDir tmp;
    const std::string exe = hello_exe();
    const size_t text = exe.size() - 2048;
    const std::string exe_tool = (hosttest::guest_dir() / "hello.exe").string();
    // A disc booting SLUS_907.41 through the standard SYSTEM.CNF, and one
    // whose SYSTEM.CNF spells the device in capitals and the name in mixed
    // case, and one naming a file it does not hold.
    ASSERT_TRUE(hosttest::mkdisc("--boot " + exe_tool + " --boot-name SLUS_907.41 -o " + (tmp / "std.bin").string()));
    // No spaces around the equals sign here, unlike gone.cnf below, so both spellings of the line
    // are covered. The disc holds MAIN.EXE, so the look-up has to ignore case while the printed
    // name keeps the spelling of SYSTEM.CNF.
    hosttest::write_file(tmp / "caps.cnf", "BOOT=CDROM:\\Main.Exe;1\r\n");
    ASSERT_TRUE(hosttest::mkdisc("--file " + exe_tool + "=MAIN.EXE --file " + (tmp / "caps.cnf").string() +
                                 "=SYSTEM.CNF -o " + (tmp / "caps.bin").string()));
    hosttest::write_file(tmp / "gone.cnf", "BOOT = cdrom:\\GONE.EXE;1\r\n");
    ASSERT_TRUE(hosttest::mkdisc("--file " + exe_tool + "=MAIN.EXE --file " + (tmp / "gone.cnf").string() +
                                 "=SYSTEM.CNF -o " + (tmp / "gone.bin").string()));
    // Just the header, so the file exists and can be read but has zero bytes of text.
    hosttest::write_file(tmp / "header_only.exe", exe.substr(0, 2048));
    const std::string std_cue = (tmp / "std.cue").string();

    struct Case {
        const char *what;
        std::string exe, disc, line;
    };
    const std::vector<Case> cases = {
        {"SYSTEM.CNF names the boot file", "", std_cue, armed_line(0x80010000u, text, "disc SLUS_907.41")},
        {"a header-only local EXE gives nothing; the disc does", (tmp / "header_only.exe").string(), std_cue,
         armed_line(0x80010000u, text, "disc SLUS_907.41")},
        {"the configured name on the disc: what boots is what SYSTEM.CNF names", "C:\\game\\slus_907.41",
         std_cue, armed_line(0x80010000u, text, "disc SLUS_907.41")},
        {"a local EXE and a disc that boots: the disc's boot file", exe_tool, std_cue,
         armed_line(0x80010000u, text, "disc SLUS_907.41")},
        {"a configured name not on the disc: SYSTEM.CNF decides", "/nowhere/OTHER.EXE", std_cue,
         armed_line(0x80010000u, text, "disc SLUS_907.41")},
        {"capitals in the device, case kept for the look-up", "", (tmp / "caps.cue").string(),
         armed_line(0x80010000u, text, "disc Main.Exe")},
        {"SYSTEM.CNF names a file the disc lacks", "", (tmp / "gone.cue").string(), kNotArmed},
        {"a header-only local EXE and no disc", (tmp / "header_only.exe").string(), "", kNotArmed},
        {"no disc image at that path", "", (tmp / "none.cue").string(), kNotArmed},
        {"no source at all", "", "", kNotArmed},
    };
    // The rows run in one process, so a row that expects the warning must get it even after
    // earlier rows have armed the guard.
    for (const Case &c : cases)
        EXPECT_EQ(arm(c.exe, 0x80010000u, c.disc), c.line) << c.what;
}

// With the translated code's text recorded, that text is the reference: the
// configured executable or the disc's boot file only decides the lines.
TEST(TextGuard, TranslatedTextIsTheReferenceWhateverTheGameNames)
{
    // A destructor does the clearing so that it also happens when an ASSERT leaves the test early.
    // Otherwise later tests would be judged against this text.
    struct Forget {
        ~Forget() { text_guard_set_translated_image(nullptr, 0, 0); }
    } forget;
    TempDir tmp;
    const std::string exe = hello_exe();
    const size_t text = exe.size() - 2048;
    const std::string translated = exe.substr(2048);
    std::string other = exe;
    // One byte changes, 8 bytes into the text. Size and address stay equal, so only comparing
    // contents can tell the two programs apart.
    other[2048 + 8] ^= 0x5A;
    hosttest::write_file(tmp / "SAME.EXE", exe);
    hosttest::write_file(tmp / "OTHER.EXE", other);
    // No boot name is given here, and the expected line below names the file PSX.EXE.
    ASSERT_TRUE(hosttest::mkdisc("--boot " + (tmp / "OTHER.EXE").string() + " -o " + (tmp / "other.bin").string()));
    // The address is given in physical form while the executable loads at 0x80010000. The first
    // case below shows that the two count as the same place.
    text_guard_set_translated_image(reinterpret_cast<const uint8_t *>(translated.data()), 0x00010000u,
                                    (uint32_t)translated.size());

    char differs[200];
    // Both sizes are the same number because the other program differs in one byte and not in
    // length.
    const auto differs_line = [&](const char *source) {
        std::snprintf(differs, sizeof differs,
                      "korvantel: the game's executable (%s, %zu bytes of text at 0x80010000) is not the one this "
                      "build translated (%zu bytes at 0x00010000): its code runs in the interpreter\n",
                      source, text, text);
        return std::string(differs);
    };
    const std::string by_code = armed_line(0x00010000u, text, "translated code");
    struct Case {
        const char *what;
        std::string exe, disc;
        uint32_t load;
        std::string lines;
    };
    // When the game's text and address match, one line names the game's own source. Otherwise the
    // guard is armed by the translated code, and a second line reports the difference if there is
    // an executable to compare. The same text at 0x80020000 counts as different, and replace()
    // swaps the 10 characters of the address in the expected line.
    const std::vector<Case> cases = {
        {"the translated executable", (tmp / "SAME.EXE").string(), "", 0x80010000u,
         armed_line(0x80010000u, text, "local EXE")},
        {"another executable", (tmp / "OTHER.EXE").string(), "", 0x80010000u, by_code + differs_line("local EXE")},
        {"another disc", "", (tmp / "other.cue").string(), 0x80010000u, by_code + differs_line("disc PSX.EXE")},
        {"the same text at another address", (tmp / "SAME.EXE").string(), "", 0x80020000u,
         by_code + differs_line("local EXE").replace(differs_line("local EXE").find("0x80010000"), 10, "0x80020000")},
        {"nothing to compare", "", "", 0x80010000u, by_code},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(arm(c.exe, c.load, c.disc), c.lines);
        // RAM holding the other program's text is refused; the translated
        // text is accepted.
        std::memcpy(g_psx_ram + 0x10000, other.data() + 2048, text);
        dirty_ram_bitmap[0] |= 1u << 16;
        // Stays at 0x80010000 even in the case that loads at 0x80020000, because the reference
        // lies where the translated code was recorded.
        const PsxGameCodeRange inside{0x80010000u, (uint32_t)text};
        // Holds also when OTHER.EXE is the configured game: its own text in RAM does not make the
        // translated code fit to run.
        EXPECT_EQ(dirty_ram_text_native_ok_ranges(&inside, 1), 0);
        std::memcpy(g_psx_ram + 0x10000, translated.data(), text);
        EXPECT_EQ(dirty_ram_text_native_ok_ranges(&inside, 1), 1);
        dirty_ram_bitmap[0] &= ~(1u << 16);
    }
}
