// The reply buffer and the argument helpers of the debug commands, run
// without the transport.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

std::string run_with(DebugCommandHandler h, const char *line = "tcmd")
{
    debug_commands_set_extra("tcmd", h);
    size_t len = 0;
    const char *r = debug_server_run_line(line, &len);
    debug_commands_set_extra(nullptr, nullptr);
    return r ? std::string(r, len) : std::string("<none>");
}

bool python_json_ok(const std::string &text)
{
    FILE *p = popen("python3 -c 'import json,sys; json.loads(sys.stdin.read())'", "w");
    if (!p)
        return false;
    std::fwrite(text.data(), 1, text.size(), p);
    return pclose(p) == 0;
}

}  // namespace

TEST(DebugJson, GetInt)
{
    const struct {
        const char *line, *key;
        int want;
    } cases[] = {
        {"{\"n\":12}", "n", 12},
        {"{\"n\":\"12\"}", "n", 12},
        {"{\"n\" : -3}", "n", -3},
        {"{\"n\":0x1F}", "n", 31},
        {"{\"n\":010}", "n", 8},
        {"{\"n\":true}", "n", 1},
        {"{\"n\" : false}", "n", 0},
        {"{\"n\":null}", "n", -1},
        {"{\"n\":+4}", "n", -1},
        {"{\"m\":4}", "n", -1},
        {"{\"n\":99999999999}", "n", 2147483647},
        {"{\"n\":-99999999999}", "n", -2147483647 - 1},
        {"{\"t\":\"k\",\"n\":\"5\"}", "n", 5},
        // The first occurrence counts, also as another key's value.
        {"{\"name\":\"n\",\"n\":6}", "n", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_get_int(c.line, c.key, -1), c.want) << c.line;
}

TEST(DebugJson, GetStr)
{
    char out[16];
    const struct {
        const char *line, *key;
        const char *want;  // null: absent
    } cases[] = {
        {"{\"a\":255}", "a", "0xFF"},
        {"{\"a\":\"255\"}", "a", "255"},
        {"{\"a\":abc}", "a", "abc"},
        {"{\"a\":12ab}", "a", "12ab"},
        {"{\"a\":7,\"b\":1}", "a", "0x7"},
        {"{\"a\":,\"b\":1}", "a", ""},
        {"{\"a\":", "a", ""},
        {"{\"a\":\"x\\\"y\"}", "a", "x\\"},
        {"{\"a\":\"0123456789abcdefghij\"}", "a", "0123456789abcde"},
        {"{\"b\":1}", "a", nullptr},
        {"{\"k\":\"a\",\"a\":9}", "a", ""},
    };
    for (const auto &c : cases) {
        const char *r = json_get_str(c.line, c.key, out, sizeof out);
        if (!c.want) {
            EXPECT_EQ(r, nullptr) << c.line;
        } else {
            ASSERT_EQ(r, out) << c.line;
            EXPECT_STREQ(out, c.want) << c.line;
        }
    }
    EXPECT_EQ(json_get_str("{\"a\":1}", "a", out, 0), nullptr);
    EXPECT_EQ(json_get_str(nullptr, "a", out, sizeof out), nullptr);
}

TEST(DebugJson, EscapeAndWordArrays)
{
    char out[64];
    json_escape_string(out, sizeof out, "a\tb\"c\\d\x01\xC3\xA9");
    EXPECT_STREQ(out, "a\\u0009b\\\"c\\\\d\\u0001\xC3\xA9");
    json_escape_string(out, 1, "\t");
    EXPECT_STREQ(out, "");
    json_escape_string(out, 1, "x");
    EXPECT_STREQ(out, "");
    // An escape that does not fit ends the text before it.
    json_escape_string(out, 6, "ab\tc");
    EXPECT_STREQ(out, "ab");
    json_escape_string(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");

    std::vector<uint32_t> words(100);
    for (uint32_t i = 0; i < words.size(); ++i)
        words[i] = 0x80010000u + i;
    char buf[64];
    size_t pos = 0;
    append_word_array(buf, sizeof buf, &pos, words.data(), 2);
    EXPECT_STREQ(buf, "[\"0x80010000\",\"0x80010001\"]");
    EXPECT_EQ(pos, std::strlen(buf));
    // A long array is cut short and still closed.
    pos = 0;
    append_word_array(buf, sizeof buf, &pos, words.data(), 100);
    EXPECT_EQ(pos, std::strlen(buf));
    EXPECT_LT(pos, sizeof buf);
    EXPECT_EQ(buf[pos - 1], ']');
    EXPECT_TRUE(python_json_ok(buf)) << buf;
    EXPECT_STREQ(buf, "[\"0x80010000\",\"0x80010001\",\"0x80010002\",\"0x80010003\"]");
}

TEST(DebugReply, PiecesFormatsAndTheCap)
{
    // Piece by piece: one object over several lines.
    const std::string pieces = run_with([](int id, const char *) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"items\":[", id);
        debug_server_send_line("1");
        debug_server_send_line(",");
        debug_server_send_line("2\n");
        debug_server_send_line("]}");
    }, "{\"cmd\":\"tcmd\",\"id\":3}");
    EXPECT_EQ(pieces, "{\"id\":3,\"ok\":true,\"items\":[\n1\n,\n2\n\n]}\n");
    EXPECT_TRUE(python_json_ok(pieces));

    // A formatted text longer than the stack buffer goes through the heap.
    const std::string big = run_with([](int, const char *) {
        const std::string s(70000, 'q');
        debug_server_send_fmt("{\"s\":\"%s\"}", s.c_str());
    });
    EXPECT_EQ(big.size(), 70000u + 8 + 1);
    EXPECT_EQ(big.substr(big.size() - 3), "\"}\n");

    // Outside a command every append is ignored.
    debug_server_send_line("stray");
    debug_server_send_fmt("%s", "stray");
    EXPECT_EQ(run_with([](int, const char *) {}), "");

    // 64 MiB cap: the text that would cross it is left out, later small
    // texts still fit.
    const std::string capped = run_with([](int, const char *) {
        const std::string mib(1 << 20, 'm');
        for (int i = 0; i < 70; ++i)
            debug_server_send_line(mib.c_str());
        debug_server_send_line("x");
    });
    EXPECT_EQ(capped.size(), 63u * ((1u << 20) + 1) + 2);
    EXPECT_EQ(capped.substr(capped.size() - 2), "x\n");
}

TEST(DebugReply, UnknownCommandAndEmptyLine)
{
    size_t len = 0;
    const char *r = debug_server_run_line("{\"cmd\":\"nope\",\"id\":-4}", &len);
    EXPECT_EQ(std::string(r, len), "{\"id\":-4,\"ok\":false,\"error\":\"unknown command\"}\n");
    r = debug_server_run_line("", &len);
    EXPECT_EQ(len, 0u);
    // Command words compare exactly.
    r = debug_server_run_line("PING", &len);
    EXPECT_EQ(std::string(r, len), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
}

TEST(DebugFileName, StaysInTheWorkingFolder)
{
    ScopedTempCwd cwd;
    namespace fs = std::filesystem;
    fs::create_directory("sub");
    fs::create_directory_symlink("/tmp", "out");
    char out[4096];
    const char *err = nullptr;
    ASSERT_EQ(debug_server_file_name("shot.png", out, sizeof out, &err), 1);
    EXPECT_EQ(fs::path(out), fs::current_path() / "shot.png");
    ASSERT_EQ(debug_server_file_name("sub/./a.png", out, sizeof out, &err), 1);
    EXPECT_EQ(fs::path(out), fs::current_path() / "sub/a.png");
    const struct {
        const char *name;
        const char *why;
    } refused[] = {
        {"", "empty file name"},
        {"/etc/passwd", "file name must be relative"},
        {"../x.png", "file name must not contain .."},
        {"sub/../../x.png", "file name must not contain .."},
        {"out/x.png", "file name leads out of the working folder"},
    };
    for (const auto &c : refused) {
        err = nullptr;
        EXPECT_EQ(debug_server_file_name(c.name, out, sizeof out, &err), 0) << c.name;
        EXPECT_STREQ(err, c.why) << c.name;
        EXPECT_STREQ(out, "");
    }
    EXPECT_EQ(debug_server_file_name(nullptr, out, sizeof out, &err), 0);
    char tiny[4];
    EXPECT_EQ(debug_server_file_name("shot.png", tiny, sizeof tiny, &err), 0);
    EXPECT_STREQ(err, "file name too long");
}
