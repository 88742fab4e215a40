// Game option declarations (game_options.toml) and the ".options" values
// file saved from and loaded for guest RAM.
#include <sys/stat.h>
#include <cstring>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "machine/memory.h"
#include "temp_dir.h"
#include "tests/support/writer_temps.h"

using KorvantelV4::GameOption;
using KorvantelV4::load_game_options;

namespace {

// The declaration tests need only files: load_game_options turns a TOML file into a list or
// throws. The values tests further down use another fixture and a set of C functions that work on
// one configured option table, so configure has to come before a store, save or JSON call. A value
// from the file reaches the game as the result of psx_game_option_store, while saving goes the
// other way, from guest RAM to the file.
class GameOptionDecls : public TempDirTest {};

// Returns "(no error)" on success, so a case that should fail and does not is easy to tell apart.
// Exceptions not derived from std::runtime_error pass through and fail the test.
std::string error_of(const std::filesystem::path &p)
{
    try {
        load_game_options(p);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST_F(GameOptionDecls, ReadsOptionsInFileOrder)
{
    // An empty path, an absent file and a file without any [[option]] all mean "no options" and
    // are not errors.
    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_game_options(dir / "absent.toml").empty());
    EXPECT_TRUE(load_game_options(write("none.toml", "[other]\nx = 1\n")).empty());

    const auto opts = load_game_options(write("game_options.toml", R"(
[[option]]
name = "volume"
addr = "0x8001F000"
size = 1
max = 5

[[option]]
name = "lang"
addr = "8001f002"
size = 2
init_store_pc = "80012340"
min = 3          # ignored without max

[[option]]
name = "speed"
addr = "0x1F0004"
size = 1
min = -2
max = 9
)"));
    ASSERT_EQ(opts.size(), 3u);
    EXPECT_EQ(opts[0].name, "volume");
    EXPECT_EQ(opts[0].addr, 0x8001F000u);
    // max alone is enough to make a range; min then starts at 0.
    EXPECT_TRUE(opts[0].has_range);
    EXPECT_EQ(opts[0].min, 0);
    EXPECT_EQ(opts[0].max, 5);
    EXPECT_EQ(opts[1].addr, 0x8001F002u);
    EXPECT_EQ(opts[1].size, 2u);
    EXPECT_EQ(opts[1].init_store_pc, 0x80012340u);
    // Without max there is no range, and the min of 3 from the file is dropped, leaving 0.
    EXPECT_FALSE(opts[1].has_range);
    EXPECT_EQ(opts[1].min, 0);
    EXPECT_EQ(opts[2].min, -2);
    EXPECT_EQ(opts[2].max, 9);
}

TEST_F(GameOptionDecls, Errors)
{
    const std::string head = "[[option]]\nname = \"vol\"\n";
    struct Case {
        std::string text;
        std::string message;  // exact, or a prefix when it ends in '*'
    };
    // 4294967297 is 2^32 + 1: cut to 32 bits before the check it would pass as size 1, so the full
    // number has to be checked and printed. The case max = -1 fails against the default min of 0.
    // "min" is written after "max" in one case, so the comparison cannot depend on the order of
    // the keys.
    const Case cases[] = {
        {head + "addr = \"0x10\"\nsize = 3\n", "game_options [[option]] 'vol' size must be 1 or 2: 3"},
        {head + "addr = \"0x10\"\nsize = 4294967297\n", "game_options [[option]] 'vol' size must be 1 or 2: 4294967297"},
        {head + "addr = \"0x10\"\nsize = 1\nmax = 5\nmin = 6\n", "game_options 'vol' max (5) < min (6)"},
        {head + "addr = \"0x10\"\nsize = 1\nmax = -1\n", "game_options 'vol' max (-1) < min (0)"},
        {head + "addr = \"zz\"\nsize = 1\n",
         "config field 'game_options [[option]] 'vol' addr': expected hex string, got 'zz' (stoul)"},
        {head + "addr = \"1\"\nsize = 1\ninit_store_pc = \"q\"\n",
         "config field 'game_options 'vol' init_store_pc': expected hex string, got 'q' (stoul)"},
        {head + "size = 1\n", "*addr"},                 // missing key: the TOML library's error
        {head + "addr = 16\nsize = 1\n", "*"},          // wrong type
        {"option = [1, 2]\n", "*"},                     // element that is not a table
        {"[[option]\n", "*"},                           // syntax error
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string got = error_of(write("game_options.toml", c.text));
        // Asserted before the wording is looked at, because for messages that end in '*' this is
        // the whole check.
        ASSERT_NE(got, "(no error)");
        if (!c.message.empty() && c.message.back() == '*')
            continue;
        // A leading '*' asks for the rest anywhere in the message: "*addr" passes when the text
        // contains "addr".
        if (c.message[0] == '*')
            EXPECT_NE(got.find(c.message.substr(1)), std::string::npos) << got;
        else
            EXPECT_EQ(got, c.message);
    }
}

// ---- values file -------------------------------------------------------------

namespace {

// Guest RAM outlives a single test, so SetUp clears the 0x100 bytes from physical 0x1F000 where
// configure places its options. Nothing is configured yet at that point: a test first writes
// game.options if it wants values loaded, then calls configure.
class GameOptionValues : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ram = memory_get_ram_ptr();
        std::memset(ram + 0x1F000, 0, 0x100);
        values = dir / "game.options";
    }

    // Option i gets two bytes at 0x8001F000 + 2 * i, so the third one lies at 0x8001F004. Empty
    // mins or maxs are passed as null, meaning no limits. A failing ASSERT_EQ leaves only this
    // helper; the calling test goes on.
    void configure(std::vector<const char *> names, std::vector<int32_t> mins = {}, std::vector<int32_t> maxs = {})
    {
        std::vector<uint32_t> addrs;
        std::vector<uint8_t> sizes;
        for (size_t i = 0; i < names.size(); ++i) {
            addrs.push_back(0x8001F000u + uint32_t(i) * 2);
            sizes.push_back(2);
        }
        ASSERT_EQ(game_options_configure(values.c_str(), addrs.data(), sizes.data(), names.data(),
                                         mins.empty() ? nullptr : mins.data(), maxs.empty() ? nullptr : maxs.data(),
                                         int(names.size())),
                  0);
    }

    std::string json()
    {
        char buf[4096];
        game_options_debug_json(buf, sizeof buf);
        return buf;
    }

    uint8_t *ram = nullptr;
    std::filesystem::path values;
};

} // namespace

TEST_F(GameOptionValues, LinesAndBases)
{
    // The prefix of a number picks its base: 0x10 is 16 and 010 is octal 8. "abc" has no digits
    // and reads as 0.
    write("game.options", "# comment volume=99\n"
                          "\n"
                          "format_version=1\n"
                          "volume=0x10\n"
                          "lang=010\n"
                          "mode=abc\n"
                          " speed = 7\n"  // spaces belong to the name: no match
                          "bright=7\r\n"
                          "unknown=5\n"
                          "no equals sign\n"
                          "range=101\n"
                          "range=50\n");
    // The first five options accept -100 to 100, so the 0 read for "mode" is in range; "range"
    // accepts 0 to 100, which drops 101 and keeps 50.
    configure({"volume", "lang", "mode", "speed", "bright", "range"}, {-100, -100, -100, -100, -100, 0},
              {100, 100, 100, 100, 100, 100});
    // The second argument is the value the game is about to store, and the result is the value to
    // use instead: the one from the file, or the game's own if there is none.
    EXPECT_EQ(psx_game_option_store(0x8001F000, 1), 16u);
    EXPECT_EQ(psx_game_option_store(0x0001F002, 1), 8u) << "any segment: physical address compared";
    EXPECT_EQ(psx_game_option_store(0xA001F004, 1), 0u) << "no digits read as 0, in range";
    EXPECT_EQ(psx_game_option_store(0x8001F006, 1), 1u) << "' speed ' is another name";
    EXPECT_EQ(psx_game_option_store(0x8001F008, 1), 7u);
    EXPECT_EQ(psx_game_option_store(0x8001F00A, 1), 50u) << "later line wins, out of range dropped";
    EXPECT_EQ(psx_game_option_store(0x8002F000, 9), 9u) << "no option there";
    // The five matches are volume, lang, mode, bright and range=50; the one rejected is range=101.
    // The format line, the unknown name and the line without an equals sign add to neither count.
    const std::string j = json();
    EXPECT_NE(j.find("\"have_file\":1,\"fopen\":1,\"matched\":5,\"rejected\":1,\"version_rejected\":0"), std::string::npos)
        << j;
}

TEST_F(GameOptionValues, NewerFormatVersionRefusesTheFile)
{
    // volume=3 stands above the version line and must still not take effect, so the version
    // decides about the whole file, not only the lines after it.
    write("game.options", "volume=3\nformat_version=2\nlang=4\n");
    configure({"volume", "lang"});
    EXPECT_EQ(psx_game_option_store(0x8001F000, 1), 1u) << "file not loaded, the game's own value stands";
    EXPECT_NE(json().find("\"have_file\":0,\"fopen\":1,\"matched\":0,\"rejected\":0,\"version_rejected\":1"),
              std::string::npos)
        << json();
}

// A values file that is a FIFO, a device or larger than any the writer
// makes counts as one that does not open: nothing waits, nothing loads.
TEST_F(GameOptionValues, FilesThatAreNoValuesFileDoNotOpen)
{
    // Nobody writes to this FIFO, and a plain blocking open for reading would wait for a writer
    // without end.
    ASSERT_EQ(mkfifo(values.c_str(), 0600), 0);
    configure({"volume"});
    EXPECT_NE(json().find("\"have_file\":0,\"fopen\":0,"), std::string::npos) << json();
    std::filesystem::remove(values);
    // Reading /dev/zero never reaches an end of file.
    std::filesystem::create_symlink("/dev/zero", values);
    configure({"volume"});
    EXPECT_NE(json().find("\"have_file\":0,\"fopen\":0,"), std::string::npos) << json();
    std::filesystem::remove(values);
    // Nine bytes for the first line plus 65536 more go over the 64 KB limit, so even the valid
    // line at the start is not used.
    write("game.options", "volume=3\n" + std::string(64 * 1024, '#'));
    configure({"volume"});
    EXPECT_EQ(psx_game_option_store(0x8001F000, 1), 1u);
    // 9 + (65536 - 9) is exactly 65536 bytes, the largest size that still loads.
    write("game.options", "volume=3\n" + std::string(64 * 1024 - 9, '#'));
    configure({"volume"});
    EXPECT_EQ(psx_game_option_store(0x8001F000, 1), 3u) << "a file at the limit loads";
}

// Lines longer than 255 characters are read in pieces, each its own line.
TEST_F(GameOptionValues, LongLinesAreReadInPieces)
{
    // The first piece is the 255 '#' characters, so "volume=9" begins a piece of its own and
    // counts as a setting, not as part of the comment. The 250 'x' characters fit in one piece and
    // leave the line after them alone.
    write("game.options", std::string(255, '#') + "volume=9\n" + std::string(250, 'x') + "\nlang=4\n");
    configure({"volume", "lang"});
    EXPECT_EQ(psx_game_option_store(0x8001F000, 1), 9u);
    EXPECT_EQ(psx_game_option_store(0x8001F002, 1), 4u);
}

TEST_F(GameOptionValues, CountAndNamesAreCut)
{
    std::vector<std::string> storage;
    for (int i = 0; i < 40; ++i)
        storage.push_back("opt" + std::to_string(i + 100) + "_with_a_name_of_forty_characters");  // 40
    // The pointers are taken only after storage has stopped growing, since growth can move the
    // strings.
    std::vector<const char *> names;
    for (auto &s : storage)
        names.push_back(s.c_str());
    // The file must use the name cut to 31 characters.
    write("game.options", storage[0] + "=5\n" + storage[1].substr(0, 31) + "=6\n");
    configure(names);
    // 40 options were passed and 32 are kept.
    EXPECT_NE(json().find("\"count\":32,"), std::string::npos);
    // The uncut name in the file matches nothing, so the game's own 1 stands.
    EXPECT_EQ(psx_game_option_store(0x8001F000, 1), 1u);
    EXPECT_EQ(psx_game_option_store(0x8001F002, 1), 6u);
}

TEST_F(GameOptionValues, SaveAndLoadAgainstGuestRam)
{
    configure({"volume", "lang"});
    game_options_save_now();
    EXPECT_FALSE(std::filesystem::exists(values)) << "all zero and nothing loaded: no file";

    // Guest RAM is little-endian: 0x34 then 0x12 is 0x1234, or 4660. FF FF has to be saved as
    // 65535, not as -1.
    ram[0x1F000] = 0x34;
    ram[0x1F001] = 0x12;
    ram[0x1F002] = 0xFF;
    ram[0x1F003] = 0xFF;
    game_options_save_now();
    const std::string text = read(values);
    // The first line is a comment and is cut off here; the rest must match exactly.
    EXPECT_EQ(text.substr(text.find('\n') + 1), "format_version=1\nvolume=4660\nlang=65535\n");
    EXPECT_EQ(text[0], '#');
    EXPECT_TRUE(writer_temps(values.parent_path()).empty());

    // Loaded again: values come back; with one option at 0 the file is
    // still rewritten because it was loaded.
    configure({"volume", "lang"});
    // The game stores 0, as it might on start-up, and gets the saved 4660 back.
    EXPECT_EQ(psx_game_option_store(0x8001F000, 0), 4660u);
    // Four bytes cover both options. The save takes its numbers from RAM, so the file now gets
    // zeros although other values were loaded.
    std::memset(ram + 0x1F000, 0, 4);
    game_options_save_now();
    EXPECT_NE(read(values).find("volume=0\nlang=0\n"), std::string::npos);
}

TEST_F(GameOptionValues, DebugJsonTruncatesSafely)
{
    write("game.options", "vol\"x=1\n");
    configure({"vol\"x", "b"});
    const std::string full = json();
    // The quote in the name has to be escaped in the JSON. Without limits, min and max show the
    // whole int32 range. loaded is 1 while cur is 0, since RAM was cleared and no store has been
    // made.
    EXPECT_NE(full.find("\"fields\":[{\"name\":\"vol\\\"x\",\"addr\":\"0x8001F000\",\"size\":2,\"min\":-2147483648,"
                        "\"max\":2147483647,\"loaded\":1,\"valid\":1,\"cur\":0},{\"name\":\"b\""),
              std::string::npos)
        << full;
    EXPECT_EQ(full.substr(full.size() - 2), "]}");
    char big[4096];
    // The result is the text length without the terminator.
    EXPECT_EQ(game_options_debug_json(big, sizeof big), int(full.size()));
    // Eight spare bytes follow the size passed in. For size 10 the text is 9 characters, the
    // terminator sits at index 9, and index 10 must still hold '@'; for size 1 only the terminator
    // fits.
    for (size_t size : {1u, 10u, 100u}) {
        std::vector<char> small(size + 8, '@');
        game_options_debug_json(small.data(), size);
        EXPECT_EQ(std::strlen(small.data()), size - 1);
        EXPECT_EQ(small[size], '@') << "nothing written past the buffer";
    }
}
