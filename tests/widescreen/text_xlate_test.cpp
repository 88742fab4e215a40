// Run-time text translation: tables read from translation files, the
// dispatch hook's copies below the guest stack, in-place messages, VRAM
// patches applied by a GPU upload, and debug replies that parse as JSON.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "interp_fixture.h"
#include "machine/memory.h"
#include "runtime/psx_cpu_state.h"
#include "widescreen/text_xlate.h"

namespace interp_test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kText = 0x80100000u;  // a record, preceded by 00
constexpr uint32_t kSp = 0x801FFF00u;

class Xlate : public Interp {
protected:
    void SetUp() override
    {
        Interp::SetUp();
        unsetenv("PSX_LANG");
        unsetenv("PSX_XLATE_CAPTURE");
        base = fs::path(KV_BINARY_DIR) / "xlate_test" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(base);
        fs::create_directories(base / "translations");
    }
    void TearDown() override
    {
        // Translation and capture off for whatever runs next in this program.
        setenv("PSX_LANG", "off", 1);
        setenv("PSX_XLATE_CAPTURE", "0", 1);
        testing::internal::CaptureStderr();
        text_xlate_init(nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        unsetenv("PSX_LANG");
        unsetenv("PSX_XLATE_CAPTURE");
        Interp::TearDown();
    }
    void table(const std::string &name, const std::string &text)
    {
        std::ofstream(base / "translations" / name, std::ios::binary) << text;
    }
    // Loads the tables; returns the summary line.
    std::string init(const char *lang = "en")
    {
        testing::internal::CaptureStderr();
        text_xlate_init(base.string().c_str(), lang);
        return testing::internal::GetCapturedStderr();
    }
    std::string reply(const char *command)
    {
        std::vector<char> buf(1 << 20);
        const int n = text_xlate_debug_json(command, buf.data(), (int)buf.size());
        return std::string(buf.data(), (size_t)n);
    }
    void put_bytes(uint32_t addr, const std::vector<uint8_t> &b)
    {
        uint8_t *ram = memory_get_ram_ptr();
        for (size_t k = 0; k < b.size(); ++k)
            ram[(addr + k) & 0x1FFFFF] = b[k];
    }
    std::vector<uint8_t> bytes_at(uint32_t addr, size_t n)
    {
        const uint8_t *ram = memory_get_ram_ptr();
        std::vector<uint8_t> out;
        for (size_t k = 0; k < n; ++k)
            out.push_back(ram[(addr + k) & 0x1FFFFF]);
        return out;
    }
    // One dispatch with a0 pointing at the katakana record "アイウ".
    void dispatch_katakana()
    {
        put_bytes(kText - 1, {0x00, 0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x00});
        ctx.gpr[4] = kText;
        ctx.gpr[29] = kSp;
        ctx.gpr[31] = 0x80012340u;
        text_xlate_on_dispatch(&ctx, 0x80050000u);
    }
    fs::path base;
};

const char *kKatakana = "src_hex = \"834183438345\"\n";

TEST_F(Xlate, LaterFileWinsAndTheHookCopiesBelowTheStack)
{
    table("a.toml", std::string("[[entry]]\n") + kKatakana + "en = \"XY\"\n");
    table("b.toml", std::string("[[entry]]\n") + kKatakana + "en = \"AB\"\n");
    table("notes.txt", std::string("[[entry]]\n") + kKatakana + "en = \"QQ\"\n");
    EXPECT_EQ(init(), "[xlate] loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s) in " +
                          (base / "translations").string() + " (lang=en apply=on)\n");
    dispatch_katakana();
    const uint32_t z = (kSp - 2304) & ~7u;
    EXPECT_EQ(ctx.gpr[4], z);
    EXPECT_EQ(bytes_at(z, 5), (std::vector<uint8_t>{0x82, 0x60, 0x82, 0x61, 0x00}));
    // A call that passes the copy itself is not translated again.
    ctx.gpr[4] = z + 2;
    text_xlate_on_dispatch(&ctx, 0x80050000u);
    EXPECT_EQ(ctx.gpr[4], z + 2);
}

// Files that fail to open or parse are skipped and the others load: one
// nested deeper than the parser can take (it would exhaust the stack), one
// whose long line holds many values (the parser's time grows with the
// line's length times its values), a FIFO (it would block the start), and a
// broken table. A long line of one string is no fault: a 64x32 VRAM patch
// (8,192 hex digits a picture) loads.
TEST_F(Xlate, UnreadableOrHostileFilesAreSkipped)
{
    table("a.toml", std::string("[[entry]]\n") + kKatakana + "en = \"AB\"\n");
    table("deep.toml", "x = " + std::string(20000, '[') + std::string(20000, ']') + "\n");
    std::string busy = "x = [1";
    for (int i = 0; i < 3000; ++i)
        busy += ",1";
    table("busy.toml", busy + "]\n");
    table("broken.toml", "[[entry]\n");
    ASSERT_EQ(mkfifo((base / "translations" / "fifo.toml").c_str(), 0600), 0);
    table("wide.toml", "[[vram_patch]]\nx = 0\ny = 0\nw = 64\nh = 32\nsrc_hex = \"" + std::string(8192, '0') +
                           "\"\nen_hex = \"" + std::string(8192, 'f') + "\"\n");
    EXPECT_EQ(init(), "[xlate] loaded 1 entries + 0 glyph-labels + 1 vram-patches + 0 msg-inplace from 2 file(s) in " +
                          (base / "translations").string() + " (lang=en apply=on)\n");
}

TEST_F(Xlate, EachTranslatedArgumentGetsItsOwnCopy)
{
    table("t.toml", std::string("[[entry]]\n") + kKatakana + "en = \"AB\"\n[[entry]]\nsrc_hex = \"82a082a282a4\"\n"
                                                             "en = \"CDE\"\nterm = \"ffff\"\n");
    init();
    put_bytes(kText - 1, {0x00, 0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x00});
    put_bytes(kText + 0x100, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00});
    ctx.gpr[4] = kText;
    ctx.gpr[5] = kText + 0x100;
    ctx.gpr[29] = kSp;
    text_xlate_on_dispatch(&ctx, 0x80050000u);
    const uint32_t first = (kSp - 2304) & ~7u;
    EXPECT_EQ(ctx.gpr[4], first);
    EXPECT_LT(ctx.gpr[5], first);
    EXPECT_EQ(ctx.gpr[5] % 8, 0u);
    EXPECT_EQ(bytes_at(ctx.gpr[4], 5), (std::vector<uint8_t>{0x82, 0x60, 0x82, 0x61, 0x00}));
    EXPECT_EQ(bytes_at(ctx.gpr[5], 8), (std::vector<uint8_t>{0x82, 0x62, 0x82, 0x63, 0x82, 0x64, 0xFF, 0xFF}));
}

TEST_F(Xlate, LanguageRowsAndPatchBounds)
{
    table("t.toml", std::string("[[entry]]\n") + kKatakana + "en = \"AB\"\nfr = \"\"\n"
                    "[[vram_patch]]\nx = 1000\ny = 0\nw = 24\nh = 1\nsrc_hex = \"" + std::string(96, '0') +
                    "\"\nen_hex = \"" + std::string(96, '1') + "\"\n"
                    "[[vram_patch]]\nx = 1000\ny = 0\nw = 25\nh = 1\nsrc_hex = \"" + std::string(100, '0') +
                    "\"\nen_hex = \"" + std::string(100, '1') + "\"\n"
                    "[[glyph_label]]\naddr = 0x80100400\nsrc_hex = \"8341\"\nen = \"A\"\n");
    table("u.toml", "entry = 5\nglyph_label = [1, 2]\n");  // not arrays of tables: nothing
    EXPECT_NE(init().find("1 entries + 1 glyph-labels + 1 vram-patches"), std::string::npos);
    // PSX_LANG outranks the caller; a row whose language text is empty is skipped.
    setenv("PSX_LANG", "fr", 1);
    testing::internal::CaptureStderr();
    text_xlate_set_language("de");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("0 entries + 1 glyph-labels + 1 vram-patches"),
              std::string::npos);
    testing::internal::CaptureStderr();
    text_xlate_set_language("it");  // still fr: nothing reloads
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(reply("stats").find("\"lang\":\"fr\""), std::string::npos);
    // jp keeps entries (captures show as translated) but applies nothing.
    setenv("PSX_LANG", "jp", 1);
    testing::internal::CaptureStderr();
    text_xlate_set_language(nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace "
                                                          "from 2 file(s)"),
              std::string::npos);
    EXPECT_NE(reply("stats").find("\"apply\":false"), std::string::npos);
}

TEST_F(Xlate, InPlaceMessageFitsItsSource)
{
    // 7 source bytes, a 5-character text (10 bytes): written as 6 bytes and a
    // nul. A 2-character text on 9 bytes with ffff: filled to 8, then FF FF.
    table("t.toml", "[[entry]]\nsrc_hex = \"83418343834541\"\nen = \"ABCDE\"\nram_addr = 0x80100200\n"
                    "[[entry]]\nsrc_hex = \"834183438345834741\"\nen = \"AB\"\nterm = \"ffff\"\n"
                    "ram_addr = 0x80100300\n");
    init();
    put_bytes(0x80100200u, {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x41, 0xEE});
    put_bytes(0x80100300u, {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x41, 0xEE, 0xEE});
    ctx.gpr[29] = kSp;
    for (int k = 0; k < 512; ++k)  // one call in 512 runs the in-place passes
        text_xlate_on_dispatch(&ctx, 0x80050000u);
    EXPECT_EQ(bytes_at(0x80100200u, 8), (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x00, 0xEE}));
    EXPECT_EQ(bytes_at(0x80100300u, 11),
              (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82, 0x40, 0x81, 0x40, 0x81, 0xFF, 0xFF, 0xEE}));
    EXPECT_NE(reply("stats").find("\"msg_inplace\":2,\"msg_inplace_patched\":2,\"msg_inplace_pending\":0"),
              std::string::npos);
}

TEST_F(Xlate, VramPatchAppliedByAnUploadThatContainsIt)
{
    const std::string src(16 * 16 * 4, 'a');  // pixels 0xAAAA
    std::string repl;
    for (int k = 0; k < 16 * 16; ++k)
        repl += "007c";  // 0x7C00
    table("t.toml", "[[vram_patch]]\nx = 100\ny = 100\nw = 16\nh = 16\nsrc_hex = \"" + src + "\"\nen_hex = \"" +
                        repl + "\"\n");
    init();
    struct Case {
        const char *name;
        uint32_t x;
        uint16_t expect;
    } cases[] = {
        {"upload beside the patch", 104, 0xAAAA},
        {"upload around the patch", 96, 0x7C00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gpu_reset_state(1);
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(96u << 16 | c.x);
        gpu_write_gp0(32u << 16 | 32u);
        for (int k = 0; k < 32 * 32 / 2; ++k)
            gpu_write_gp0(0xAAAAAAAAu);
        EXPECT_EQ(gr_vram_read(104, 100), c.expect);
        EXPECT_EQ(gr_vram_read(115, 115), c.expect);
        EXPECT_EQ(gr_vram_read(116, 100), 0xAAAA);
    }
    EXPECT_NE(reply("vpatch").find("\"applied_now\":0,\"patches\":[{\"x\":100,\"y\":100,\"w\":16,\"h\":16,"
                                   "\"applied\":1}]"),
              std::string::npos);
}

TEST_F(Xlate, DebugRepliesAreJson)
{
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    setenv("PSX_LANG", "e\"n\\", 1);
    table("t.toml", std::string("[[entry]]\n") + kKatakana + "'e\"n\\' = \"AB\"\n"
                    "[[glyph_label]]\naddr = 0x80100400\nsrc_hex = \"83418343\"\nwidth = 8\n"
                    "'e\"n\\' = \"say \\\"OK\\\" \\\\ \\n\\u0001\"\n");
    init();
    dispatch_katakana();
    const fs::path out = base / "replies.txt";
    {
        std::ofstream f(out);
        for (const char *c : {"stats", "glyph", "vpatch", "all", "todo", "reload"})
            f << reply(c) << "\n";
    }
    std::ofstream(base / "check.py") << "import json, sys\n"
                                        "r = [json.loads(l) for l in open(sys.argv[1])]\n"
                                        "assert r[0]['lang'] == 'e\"n\\\\', r[0]['lang']\n"
                                        "assert r[0]['table_entries'] == 1 and r[0]['distinct_captured'] == 1\n"
                                        "assert r[1][0]['en'] == 'say \"OK\" \\\\ \\n\\x01', r[1][0]['en']\n"
                                        "assert r[2]['patches'] == []\n"
                                        "assert r[3][0]['hex'] == '834183438345' and r[3][0]['xl'] is True\n"
                                        "assert r[4] == [] and r[5] == {'reloaded': True, 'entries': 1}\n";
    const std::string cmd = "python3 '" + (base / "check.py").string() + "' '" + out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    unsetenv("PSX_XLATE_CAPTURE");
}

}  // namespace
}  // namespace interp_test
