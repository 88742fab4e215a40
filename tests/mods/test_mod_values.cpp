// Identifiers, versions, option values, encodings, hex strings, archive
// names, the LUI/ORI guard and the bounded whole-file reader.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "mod_test_util.h"
#include "mods/mod_packages.h"
#include "tests/support/read_file.h"

using namespace KorvantelV4;

// An id holds 1 to 96 characters: the 96-long string passes and the 97-long one fails. Dots are
// refused at either end but may repeat inside, as in "a..b", while '-' may lead and '_' may close.
// Capitals, slashes, spaces and bytes above ASCII are refused.
TEST(ModIds, ValidIdTable)
{
    // The id is a std::string so that rows can build their text by repetition at the length limit.
    struct Case {
        std::string id;
        bool ok;
    };
    const Case cases[] = {
        {"a", true},
        {std::string(96, 'x'), true},
        {"", false},
        {std::string(97, 'x'), false},
        {"mod.pack_1-x", true},
        {".a", false},
        {"a.", false},
        {"Mod", false},
        {"-a", true},
        {"a_", true},
        {"a..b", true},
        {"a/b", false},
        {"a b", false},
        {"caf\xc3\xa9", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valid_id(c.id), c.ok) << c.id;
}

// Three numeric parts are required, and text after a '-' is kept whole as the prerelease, '+'
// included, so "1.2.3-rc+build" gives "rc+build" while "1.2.3+b" is invalid. A bare trailing '-'
// leaves an empty prerelease. INT64_MAX is accepted as a part, and one more makes the version
// invalid instead of wrapping.
TEST(ModVersions, ParseTable)
{
    struct Case {
        std::string text;
        bool valid;
        int64_t major, minor, patch;
        std::string pre;
    };
    const Case cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3-rc.1", true, 1, 2, 3, "rc.1"},
        {"1.2.3-rc+build", true, 1, 2, 3, "rc+build"},
        {"007.0.1", true, 7, 0, 1, ""},
        {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
        {"9223372036854775808.0.0", false, 0, 0, 0, ""},
        {"-1.2.3", false, 0, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3.", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {" 1.2.3", false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {"1.2.3+b", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        const SemanticVersion v = parse_semver(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        // The numbers in the invalid rows are fillers; fields are compared when the row expects a
        // valid parse.
        if (c.valid) {
            EXPECT_EQ(v.major, c.major) << c.text;
            EXPECT_EQ(v.minor, c.minor) << c.text;
            EXPECT_EQ(v.patch, c.patch) << c.text;
            EXPECT_EQ(v.prerelease, c.pre) << c.text;
        }
    }
}

TEST(ModVersions, CompareAndSatisfy)
{
    // Reduces a result to -1, 0 or 1, so the test depends on the order and not on the magnitude
    // returned.
    auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    // Parts compare as numbers: 10 is above 9, though as text "10" would sort first.
    EXPECT_EQ(sign(compare_semver("1.10.0", "1.9.0")), 1);
    EXPECT_EQ(sign(compare_semver("1.0.0", "1.0.0-rc.1")), 1);
    // The prerelease compares as text, not by numeric identifiers: at the first difference '1' is
    // below '9', so rc.10 sorts before rc.9.
    EXPECT_EQ(sign(compare_semver("1.0.0-rc.10", "1.0.0-rc.9")), -1);
    EXPECT_EQ(sign(compare_semver("1.0.0-alpha", "1.0.0-beta")), -1);
    // Leading zeros vanish in parsing, so both sides are 1, 0, 0 and compare equal even though the
    // strings differ.
    EXPECT_EQ(sign(compare_semver("01.0.0", "1.0.0")), 0);
    EXPECT_EQ(sign(compare_semver("1.2.3-", "1.2.3")), 0);
    // "abc" does not parse, so the order comes from the raw bytes: 'a' (0x61) is above '1' (0x31).
    EXPECT_EQ(sign(compare_semver("abc", "1.0.0")), 1);

    struct Case {
        const char *version, *range;
        bool ok;
    };
    // "*" and an empty range accept even text that is no version. A caret needs the same major and
    // a version not below the operand; major 0 gets no special treatment, so 0.9.0 satisfies
    // ^0.2.3. A prerelease sorts below its release, which puts 1.0.0-beta outside ^1.0.0. Without
    // a known operator the two strings must be identical: "01.2.3" fails against "1.2.3", and '='
    // is no operator but part of the text.
    const Case cases[] = {
        {"garbage", "*", true},
        {"garbage", "", true},
        {"1.2.0", ">=1.2.0", true},
        {"1.1.9", ">=1.2.0", false},
        {"2.0.0", "<2.0.0", false},
        {"2.0.0-rc.1", "<2.0.0", true},
        {"1.2.0", "<=1.2.0", true},
        {"1.2.1", ">1.2.0", true},
        {"1.2.0", ">1.2.0", false},
        {"1.9.9", "^1.2.0", true},
        {"2.0.0", "^1.2.0", false},
        {"1.1.0", "^1.2.0", false},
        {"garbage", "^1.2.0", false},
        {"0.9.0", "^0.2.3", true},
        {"1.0.0", "^0.2.3", false},
        {"1.5.0-beta", "^1.0.0", true},
        {"1.0.0-beta", "^1.0.0", false},
        {"1.2.3", "1.2.3", true},
        {"01.2.3", "1.2.3", false},
        {"1.2.3", "=1.2.3", false},
        {"=1.2.3", "=1.2.3", true},
        // The operand is taken verbatim: " 1.0.0" is no version, and the
        // raw byte order puts "1.2.3" after the space.
        {"1.2.3", ">= 1.0.0", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(version_satisfies(c.version, c.range), c.ok) << c.version << " in " << c.range;
}

// One spelling is accepted for each number, the one that canonical_int64 prints. A plus sign, a
// leading zero, "-0" or surrounding blanks therefore fail, as does a value one past INT64_MAX.
TEST(ModValues, CanonicalIntegers)
{
    struct Case {
        std::string text;
        bool ok;
        int64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775807", true, INT64_MAX},
        {"42", true, 42},
        {"+1", false, 0},
        {"01", false, 0},
        {"-0", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"", false, 0},
        {"9223372036854775808", false, 0},
        {"1x", false, 0},
    };
    for (const Case &c : cases) {
        int64_t v = 0;
        EXPECT_EQ(parse_canonical_int64(c.text, v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value);
            // Printing the parsed value must give back the exact input, which ties the parser and
            // the printer together.
            EXPECT_EQ(canonical_int64(v), c.text);
        }
    }
}

TEST(ModValues, OptionValidity)
{
    ModOption b;
    b.type = ModOptionType::boolean;
    EXPECT_TRUE(valid_option_value(b, "true"));
    EXPECT_TRUE(valid_option_value(b, "false"));
    EXPECT_FALSE(valid_option_value(b, "True"));
    EXPECT_FALSE(valid_option_value(b, "1"));

    ModOption c;
    c.type = ModOptionType::choice;
    // The first string of each pair is the value that is matched, case included; the second,
    // "Slow", is not accepted as a value.
    c.choices = {{"fast", "Fast"}, {"slow", "Slow"}};
    EXPECT_TRUE(valid_option_value(c, "slow"));
    EXPECT_FALSE(valid_option_value(c, "Slow"));

    ModOption i;
    i.type = ModOptionType::integer;
    i.min = -10;
    i.max = 10;
    // Steps are counted from min, so the valid values here are -10, -5, 0, 5 and 10. For -4 the
    // distance from min is 6, which leaves 1 after division by 5.
    i.step = 5;
    EXPECT_TRUE(valid_option_value(i, "-5"));
    EXPECT_TRUE(valid_option_value(i, "10"));
    EXPECT_FALSE(valid_option_value(i, "-4"));
    EXPECT_FALSE(valid_option_value(i, "15"));
    // 5 is on the grid, but "05" is not its canonical spelling.
    EXPECT_FALSE(valid_option_value(i, "05"));
    // With step 0 no value passes, not even min itself, so the check must not divide by the step
    // first.
    i.step = 0;
    EXPECT_FALSE(valid_option_value(i, "-10"));
    EXPECT_FALSE(valid_option_value(i, "0"));
    // The full signed range with step 1: the difference is taken unsigned.
    i.min = INT64_MIN;
    i.max = INT64_MAX;
    i.step = 1;
    // The distance from INT64_MIN to INT64_MAX is 2^64 - 1, which a signed 64-bit subtraction
    // cannot hold.
    EXPECT_TRUE(valid_option_value(i, "9223372036854775807"));
    i.step = 3;  // 2^64 - 1 steps of 3 from the minimum; 2^64 - 2 is not one
    EXPECT_TRUE(valid_option_value(i, "9223372036854775807"));
    // One below the maximum lies 2^64 - 2 from min, which leaves remainder 2 when divided by 3.
    EXPECT_FALSE(valid_option_value(i, "9223372036854775806"));
}

// The addend is applied to both ends of the option's range, and both sums must fit the encoding.
// So -1..10 with addend 1 becomes 0..11 and fits u8, while 0..255 with addend 1 reaches 256 and
// does not. A sum that leaves int64_t counts as not fitting.
TEST(ModValues, EncodingFit)
{
    // Sets the type and the two bounds; the step stays at its default because the fit is judged
    // from the ends.
    auto range = [](int64_t lo, int64_t hi) {
        ModOption o;
        o.type = ModOptionType::integer;
        o.min = lo;
        o.max = hi;
        return o;
    };
    struct Case {
        int64_t lo, hi;
        ModValueEncoding enc;
        int64_t addend;
        bool ok;
    };
    const Case cases[] = {
        {-1, 10, ModValueEncoding::u8, 1, true},
        {0, 255, ModValueEncoding::u8, 1, false},
        {0, 255, ModValueEncoding::u8, 0, true},
        {1, 256, ModValueEncoding::u8, -1, true},
        {-1, 10, ModValueEncoding::u8, 0, false},
        {0, 65535, ModValueEncoding::u16le, 0, true},
        {0, 65536, ModValueEncoding::u16le, 0, false},
        {0, 4294967295, ModValueEncoding::u32le, 0, true},
        {0, 4294967296, ModValueEncoding::u32le, 0, false},
        {0, 4294967295, ModValueEncoding::mips_lui_ori_u32, 0, true},
        {0, INT64_MAX, ModValueEncoding::u32le, 1, false},       // overflow of max + addend
        {INT64_MIN, 0, ModValueEncoding::u32le, -1, false},      // underflow of min + addend
        {INT64_MIN, 0, ModValueEncoding::u32le, INT64_MAX, false},  // lo = -1
    };
    for (const Case &c : cases)
        EXPECT_EQ(option_range_fits_encoding(range(c.lo, c.hi), c.enc, c.addend), c.ok)
            << c.lo << ".." << c.hi << " enc " << int(c.enc) << " addend " << c.addend;
    // The value range is that of a u32, but the encoding covers two 4-byte instructions, hence 8
    // bytes.
    EXPECT_EQ(mod_encoding_width(ModValueEncoding::mips_lui_ori_u32), 8u);
    EXPECT_EQ(mod_encoding_width(ModValueEncoding::u16le), 2u);
}

// Digits of either case are read in pairs, with whitespace and underscores skipped. A successful
// parse replaces the vector's contents, as the second call shows.
TEST(ModValues, HexBytes)
{
    std::vector<uint8_t> b;
    ASSERT_TRUE(parse_hex_bytes("DE AD_be ef", b));
    EXPECT_EQ(b, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    ASSERT_TRUE(parse_hex_bytes("\t0a\n0B\r", b));
    EXPECT_EQ(b, (std::vector<uint8_t>{0x0A, 0x0B}));
    // Known contents are put in first, so that a failed parse that wrote to the vector would be
    // noticed.
    b = {1, 2, 3};
    EXPECT_FALSE(parse_hex_bytes("abc", b));
    EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3}));  // odd length: untouched
    EXPECT_FALSE(parse_hex_bytes("zz", b));
    // Four characters make an even count, so it is the 'x' that fails: no 0x prefix is understood.
    EXPECT_FALSE(parse_hex_bytes("0x12", b));
    // No digits at all is a success with zero bytes, and the separators-only string below behaves
    // the same.
    EXPECT_TRUE(parse_hex_bytes("", b));
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(parse_hex_bytes(" _ ", b));
    EXPECT_TRUE(b.empty());
}

// Both slashes separate parts, and ".." is allowed while the path stays at or below its start:
// "a/../b" goes to depth 1, 0, 1, but "a/../../x" reaches -1 and is refused. The name must end in
// a real part, so a trailing slash, "." or ".." fails. A leading slash, a drive prefix and lengths
// outside 1 to 512 fail too.
TEST(ModValues, SafeArchiveNames)
{
    struct Case {
        std::string name;
        bool ok;
    };
    const Case cases[] = {
        {"media/track01.bin", true},
        {"a/./b", true},
        {"a/../b", true},
        {"a\\b", true},
        {"a//b", true},
        {std::string(512, 'n'), true},
        {"/abs", false},
        {"\\abs", false},
        {"C:x", false},
        {"c:/x", false},
        {"../x", false},
        {"a/../../x", false},
        {"..\\..\\x", false},
        {"a\\..\\..\\x", false},
        {"a/", false},
        {"a\\", false},
        {".", false},
        {"..", false},
        {"a/..", false},
        {"a/.", false},
        {"", false},
        {std::string(513, 'n'), false},
    };
    // The message is cut to 40 characters because two rows hold names of over 500.
    for (const Case &c : cases)
        EXPECT_EQ(safe_archive_name(c.name), c.ok) << c.name.substr(0, 40);
}

TEST(ModValues, LuiOriPairFromTheAssembler)
{
    const std::vector<uint8_t> words = read_file(KV_LUI_ORI_WORDS);
    // Five 8-byte pairs are read at offsets 0 to 32, so fewer than 40 bytes must stop the test
    // before the pointer arithmetic.
    ASSERT_GE(words.size(), 40u);
    const uint8_t *w = words.data();
    // lui $v0,0x8001; ori $v0,$v0,0x1234
    EXPECT_EQ(words[0], 0x01);
    // The immediate 0x8001 is the low half of the LUI word, so little-endian storage puts 01 first
    // and 80 second.
    EXPECT_EQ(words[1], 0x80);
    EXPECT_TRUE(mips_lui_ori_pair(w));
    EXPECT_FALSE(mips_lui_ori_pair(w + 8));   // LUI of $zero
    EXPECT_FALSE(mips_lui_ori_pair(w + 16));  // ORI writes another register
    EXPECT_FALSE(mips_lui_ori_pair(w + 24));  // ORI reads another register
    EXPECT_FALSE(mips_lui_ori_pair(w + 32));  // not a LUI
    // A LUI with a non-zero rs field (no assembler writes one).
    std::vector<uint8_t> bad(w, w + 8);
    // The rs field starts at bit 21 of the word, which is bit 5 of the third byte in little-endian
    // order.
    bad[2] |= 0x20;  // rs = 1
    EXPECT_FALSE(mips_lui_ori_pair(bad.data()));
}

TEST(ModValues, Channels)
{
    ModChannel c = ModChannel::experimental;
    // Matching respects case, and an unknown name leaves the output alone; starting from
    // experimental makes a write of some default visible.
    EXPECT_FALSE(mod_channel_from_name("Stable", c));
    EXPECT_EQ(c, ModChannel::experimental);
    EXPECT_TRUE(mod_channel_from_name("developer", c));
    EXPECT_EQ(c, ModChannel::developer);
    // A value outside the enumerators is named "stable" instead of yielding a null pointer.
    EXPECT_STREQ(mod_channel_name(ModChannel(7)), "stable");
    EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
}

TEST(ModFiles, ReadFileLimitsAndMessages)
{
    modtest::TempDir dir;
    // The vector starts non-empty so that reading the empty file proves the old contents are
    // dropped.
    std::vector<uint8_t> bytes{9};
    std::string error;

    modtest::write_text(dir / "empty", "");
    EXPECT_TRUE(read_file(dir / "empty", bytes, &error));
    EXPECT_TRUE(bytes.empty());

    EXPECT_FALSE(read_file(dir / "missing", bytes, &error));
    EXPECT_EQ(error, "cannot open " + (dir / "missing").string());
    EXPECT_FALSE(read_file(dir.path(), bytes, &error));  // a folder is not read
    EXPECT_EQ(error, "cannot open " + dir.path().string());
    // Opening a FIFO for reading normally waits for a writer, and this test has none, so a
    // blocking open would hang here.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(read_file(dir / "fifo", bytes, &error));  // and a FIFO does not block
    EXPECT_EQ(error, "cannot open " + (dir / "fifo").string());

    // A sparse file of exactly 256 MiB is read whole; one byte more is not.
    const modtest::fs::path big = dir / "big.bin";
    // The comma expression first creates the file with one byte, since truncate needs an existing
    // file, and then yields its path. Growing it leaves a hole that reads as zeros, which the
    // check of the last byte relies on.
    ASSERT_EQ(truncate((modtest::write_text(big, "x"), big.c_str()), off_t(k_mod_read_file_limit)), 0);
    EXPECT_TRUE(read_file(big, bytes, &error));
    EXPECT_EQ(bytes.size(), k_mod_read_file_limit);
    EXPECT_EQ(bytes[0], 'x');
    EXPECT_EQ(bytes.back(), 0);
    bytes.clear();
    // clear() keeps the capacity, so this asks for the 256 MiB buffer to be released before the
    // next read.
    bytes.shrink_to_fit();
    ASSERT_EQ(truncate(big.c_str(), off_t(k_mod_read_file_limit + 1)), 0);
    EXPECT_FALSE(read_file(big, bytes, &error));
    EXPECT_EQ(error, big.string() + " is larger than 256 MiB");
    // The optional last argument replaces the whole size message, path included.
    EXPECT_FALSE(read_file(big, bytes, &error, "archive is too large"));
    EXPECT_EQ(error, "archive is too large");
}
