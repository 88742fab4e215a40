// disc_info and exe_info as programs: what they print about real images and
// about files that are not what they claim to be.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/tool_test_util.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin/";

std::string line_of(const std::string &out, const std::string &key)
{
    const size_t at = out.find("\n" + key);
    if (at == std::string::npos)
        return {};
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// The region is the disc's own, from the serial it boots; an expected
// serial only decides the verdict, which is the launcher's: the game's ID on
// the disc or not, and why a disc is refused.
TEST(DiscInfo, RegionIsTheDiscsOwn)
{
    const std::string demo = std::string(KV_BINARY_DIR) + "/demo/demo.cue";
    const std::string slus = tooltest::guest_dir() + "/serial_disc.cue";
    const std::string ok = "verdict:     Disc verified", refused = "verdict:     Disc verification failed";
    struct Case {
        std::string args;
        int status;
        std::string serial, region, verdict, game_id, why;
    } cases[] = {
        {demo, 0, "serial:      (none)", "region:      (unknown)", ok, "", ""},
        {"--serial KVDEMO " + demo, 0, "serial:      (none)", "region:      (unknown)", ok,
         "game id:     KVDEMO (on the disc)", ""},
        {"--serial SLUS-99999 " + demo, 1, "serial:      (none)", "region:      (unknown)", refused,
         "game id:     SLUS-99999 (not on the disc)", "why:         This disc does not carry the game's ID SLUS-99999."},
        {"--serial SCES-00001 " + demo, 1, "serial:      (none)", "region:      (unknown)", refused,
         "game id:     SCES-00001 (not on the disc)", "why:         This disc does not carry the game's ID SCES-00001."},
        {slus, 0, "serial:      SLUS-90741", "region:      NTSC-U", ok, "", ""},
        {"--serial SLUS-90741 " + slus, 0, "serial:      SLUS-90741", "region:      NTSC-U", ok,
         "game id:     SLUS-90741 (on the disc)", ""},
        {"--serial SCES-00001 " + slus, 1, "serial:      SLUS-90741", "region:      NTSC-U", refused,
         "game id:     SCES-00001 (not on the disc)",
         "why:         This disc is SLUS-90741, not SCES-00001, the game's disc."},
        {"--serial SLPS-00001 " + slus, 1, "serial:      SLUS-90741", "region:      NTSC-U", refused,
         "game id:     SLPS-00001 (not on the disc)",
         "why:         This disc is SLUS-90741, not SLPS-00001, the game's disc."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const tooltest::RunResult r = tooltest::run(kBin + "disc_info --no-crc " + c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_EQ(line_of(r.output, "serial:"), c.serial) << r.output;
        EXPECT_EQ(line_of(r.output, "region:"), c.region) << r.output;
        EXPECT_EQ(line_of(r.output, "verdict:"), c.verdict) << r.output;
        EXPECT_EQ(line_of(r.output, "game id:"), c.game_id) << r.output;
        EXPECT_EQ(line_of(r.output, "why:"), c.why) << r.output;
    }
}

// A file that is not a PS-X EXE: the message quotes its magic with every
// byte that is not printable text escaped, so none reaches the terminal raw.
TEST(ExeInfo, BadMagicIsPrintedEscaped)
{
    const fs::path dir = tooltest::scratch_dir("exe_info_magic");
    std::vector<uint8_t> image = tooltest::read_file(tooltest::guest_dir() + "/hello.exe");
    ASSERT_GT(image.size(), 2048u);
    struct Case {
        std::string magic;  // eight bytes
        std::string shown;  // what the message quotes
    } cases[] = {
        {std::string("\x1b[2J\x07\x01\xff\\", 8), "got '\\x1b[2J\\x07\\x01\\xff\\x5c'"},
        {std::string("MZ\x90\x00\x03\x00\x00\x00", 8), "got 'MZ\\x90'"},
        {std::string("\xc3\xa9t\xc3\xa9 ok", 8), "got '\xc3\xa9t\xc3\xa9 ok'"},  // UTF-8 text stays
        {std::string("\x7f" "ELF\x02\x01\x01\x00", 8), "got '\\x7fELF\\x02\\x01\\x01'"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        std::copy(c.magic.begin(), c.magic.end(), image.begin());
        const fs::path file = dir / ("bad" + std::to_string(n++) + ".exe");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(image.data()), image.size());
        const tooltest::RunResult r = tooltest::run(kBin + "exe_info '" + file.string() + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "Invalid magic identifier. Expected 'PS-X EXE', " + c.shown + "\n");
        for (const char ch : r.output)
            EXPECT_TRUE((unsigned char)ch >= 0x20 || ch == '\n') << "control byte " << int(ch);
    }
    fs::remove_all(dir);
}

}  // namespace
