// moderation.ini: the file written byte for byte, the read rules, and the
// list's edits and queries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "launcher/online/moderation.h"
#include "platform/process.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

// Drives the ignore and block list through its public calls, against a moderation.ini in a
// temporary working directory. The process has one list, which outlasts a test, so tests begin
// with a reset or a load, and a load replaces what an earlier test left. Once a load has run,
// setting an entry also writes the file, which is why the tests read it back without calling save.
std::string slurp(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write(const char *path, const std::string &text)
{
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // a load or sha256sum opens it.
    std::ofstream(path, std::ios::binary) << text;
}

// Has to equal the launcher's own text to the byte. It ends in one newline with no blank line
// after it, because each section brings its own; an empty list is this text alone.
const char k_header[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

std::string sha256(const std::string &path)
{
    std::string out, err, error;
    platform_process_run({"sha256sum", path}, nullptr, &out, &err, {}, &error);
    return out.substr(0, 64);
}

TEST(Moderation, SaveBeforeLoadIsRefusedAndWritesNothing)
{
    ScopedTempCwd cwd;
    recomp_moderation_reset_for_tests();  // as a fresh process: nothing loaded yet
    // Saving is refused until a load has run, so a list that was not read yet cannot overwrite the
    // one on disk.
    EXPECT_EQ(recomp_moderation_save(), -1);
    recomp_moderation_set("early", "Early", 1);  // memory only
    EXPECT_EQ(recomp_moderation_level("early"), 1);
    EXPECT_FALSE(std::ifstream("moderation.ini").good());
}

TEST(Moderation, WrittenFileMatchesItsReference)
{
    ScopedTempCwd cwd;
    EXPECT_EQ(recomp_moderation_load(""), 0);  // "." and no file yet
    EXPECT_EQ(recomp_moderation_count(), 0);
    recomp_moderation_set("id-one", "Player One", 1);
    recomp_moderation_set("id-two", "", 2);
    recomp_moderation_set("id-three", "Three", 1);
    // Entries keep list order within their section, so id-two, set second, comes after id-three.
    // The empty label still leaves the space after the equals sign.
    const std::string reference = std::string(k_header) + "\n[ignored]\nid-one = Player One\nid-three = Three\n" +
                                  "\n[blocked]\nid-two = \n";
    write("reference.ini", reference);
    EXPECT_EQ(sha256("moderation.ini"), sha256("reference.ini"));
    EXPECT_EQ(slurp("moderation.ini"), reference);

    // Level 2 over an ignored entry moves it under [blocked]; removing the
    // first entry moves the last into its place.
    recomp_moderation_set("id-one", "", 2);
    EXPECT_EQ(recomp_moderation_is_blocked("id-one"), 1);
    EXPECT_EQ(recomp_moderation_is_ignored("id-one"), 1);
    // Level 0 removes. Of one, two, three the last moves into index 0, leaving three, two: index 0
    // reads id-three, and index 2 is past the end and answers 0.
    recomp_moderation_set("id-one", nullptr, 0);
    EXPECT_EQ(slurp("moderation.ini"),
              std::string(k_header) + "\n[ignored]\nid-three = Three\n\n[blocked]\nid-two = \n");
    char id[16], label[8];
    int level = -1;
    ASSERT_EQ(recomp_moderation_get(0, id, sizeof id, label, sizeof label, &level), 1);
    EXPECT_STREQ(id, "id-three");
    EXPECT_EQ(level, 1);
    EXPECT_EQ(recomp_moderation_get(2, id, sizeof id, nullptr, 0, &level), 0);
    recomp_moderation_set("id-three", nullptr, 0);
    recomp_moderation_set("id-two", nullptr, 0);
    EXPECT_EQ(slurp("moderation.ini"), std::string(k_header));
}

TEST(Moderation, ReadRules)
{
    ScopedTempCwd cwd;
    // Four entries come out: abc, def, the 39 j's and quiet. Lines ahead of a known section are
    // dropped, friend1 included, and so is the line with nothing before its equals sign. Spaces,
    // tabs and carriage returns around a heading or an entry are trimmed.
    std::string text = "stray before any header\n[friends]\nfriend1 = Pal\n  [blocked]  \r\n"
                       "abc=Some Name\n\tdef  \n=x\n# note\n; note\n\n" +
                       std::string(40, 'i') + " = too long\n" + std::string(39, 'j') + " = " +
                       std::string(70, 'L') + "\n[ignored]\nquiet = Quiet One \r\n";
    write("moderation.ini", text);
    recomp_moderation_load(".");
    ASSERT_EQ(recomp_moderation_count(), 4);
    char id[64], label[80];
    int level = 0;
    recomp_moderation_get(0, id, sizeof id, label, sizeof label, &level);
    EXPECT_STREQ(id, "abc");
    EXPECT_STREQ(label, "Some Name");
    EXPECT_EQ(level, 2);
    recomp_moderation_get(1, id, sizeof id, label, sizeof label, &level);
    EXPECT_STREQ(id, "def");
    EXPECT_STREQ(label, "");
    recomp_moderation_get(2, id, sizeof id, label, sizeof label, &level);
    // 39 characters is the longest id kept, and the 40 i's were dropped whole. A label is merely
    // cut, here from 70 to 63.
    EXPECT_EQ(std::string(id), std::string(39, 'j'));
    EXPECT_EQ(std::string(label), std::string(63, 'L'));
    recomp_moderation_get(3, id, sizeof id, label, sizeof label, &level);
    EXPECT_STREQ(id, "quiet");
    EXPECT_STREQ(label, "Quiet One");
    EXPECT_EQ(level, 1);
    EXPECT_EQ(recomp_moderation_level("friend1"), 0);
    EXPECT_EQ(recomp_moderation_level("ABC"), 0);  // case-sensitive
    EXPECT_EQ(recomp_moderation_level(""), 0);
    EXPECT_EQ(recomp_moderation_level(nullptr), 0);

    // The 513th entry line is dropped.
    std::string many = "[ignored]\n";
    for (int i = 0; i < 513; ++i)
        many += "p" + std::to_string(i) + " = n\n";
    write("moderation.ini", many);
    recomp_moderation_load(nullptr);
    EXPECT_EQ(recomp_moderation_count(), 512);
    EXPECT_EQ(recomp_moderation_level("p511"), 1);
    EXPECT_EQ(recomp_moderation_level("p512"), 0);
    recomp_moderation_set("p999", "new", 1);  // full: nothing
    EXPECT_EQ(recomp_moderation_level("p999"), 0);
}

// A list that is a FIFO, a device or far larger than any list reads as a
// missing one: the load neither waits nor reads on.
TEST(Moderation, FilesThatAreNoListReadAsMissing)
{
    ScopedTempCwd cwd;
    // Opening a FIFO for reading normally blocks until a writer comes, and this one has none.
    ASSERT_EQ(mkfifo("moderation.ini", 0600), 0);
    EXPECT_EQ(recomp_moderation_load("."), 0);
    EXPECT_EQ(recomp_moderation_count(), 0);
    std::remove("moderation.ini");
    ASSERT_EQ(symlink("/dev/zero", "moderation.ini"), 0);
    EXPECT_EQ(recomp_moderation_load("."), 0);
    EXPECT_EQ(recomp_moderation_count(), 0);
    std::remove("moderation.ini");
    // The entry stands ahead of 2 MiB of newlines, so a load that parsed the start and then
    // stopped would find it; level 0 shows that the whole file is refused.
    write("moderation.ini", "[blocked]\nbig = Big\n" + std::string(2u << 20, '\n'));
    EXPECT_EQ(recomp_moderation_load("."), 0);
    EXPECT_EQ(recomp_moderation_level("big"), 0);
}

TEST(Moderation, BlockedList)
{
    ScopedTempCwd cwd;
    recomp_moderation_load(".");
    char buf[10] = "junk";
    EXPECT_EQ(recomp_moderation_blocked_list(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
    recomp_moderation_set("aaaaa", "", 2);
    recomp_moderation_set("ignored", "", 1);
    recomp_moderation_set("bbbbbbb", "", 2);
    recomp_moderation_set("cccc", "", 2);
    // The result is the full length without the terminator, 5 + 1 + 7 + 1 + 4 = 18, whatever the
    // buffer can hold. Only whole ids are written: aaaaa;bbbbbbb would need 14 bytes and there are
    // 10.
    EXPECT_EQ(recomp_moderation_blocked_list(buf, sizeof buf), 18u);
    EXPECT_STREQ(buf, "aaaaa");
    EXPECT_EQ(recomp_moderation_blocked_list(nullptr, 0), 18u);
    char big[32];
    EXPECT_EQ(recomp_moderation_blocked_list(big, sizeof big), 18u);
    EXPECT_STREQ(big, "aaaaa;bbbbbbb;cccc");
}

}  // namespace
