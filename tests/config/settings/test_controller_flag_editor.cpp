// In-place [controller] flag editor of game.toml.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <toml.hpp>

#include "config/controller_flag_editor.h"
#include "platform/file.h"
#include "temp_dir.h"
#include "tests/support/writer_temps.h"

using KorvantelV4::upsert_game_toml_controller_bool;

namespace {

// Adds nothing to TempDirTest but a suite name. The tests call the editor on small files and look
// at its bool result and at the whole file text, byte for byte, since the rest of a hand-written
// game.toml has to survive an edit. Refused edits must return false and leave the old text, and
// the last test runs the editor in a second process to watch the file while it is being replaced.
class FlagEditor : public TempDirTest {};

// Number of lines that set multitap_analog, however spelled.
int key_count(const toml::value &v)
{
    // Looks at the parsed table, so a quoted key counts like a bare one and the result is 1 or 0.
    // A key set twice never gets this far, because TOML forbids it and toml::parse throws.
    return v.contains("controller") && toml::find(v, "controller").contains("multitap_analog") ? 1 : 0;
}

} // namespace

TEST_F(FlagEditor, EditsTable)
{
    struct Case {
        const char *what;
        std::string before;
        std::string after;
    };
    // An existing key line is rewritten whole, so its indent, odd spacing and trailing comment go.
    // A missing key goes after the last non-blank line of the section: with "multitap_analog_x =
    // 1", two blank lines and [audio], it lands directly below multitap_analog_x. Without a
    // section, a blank line and a new header are appended, after a newline if the last line had
    // none. Commented lines, longer keys and [controller.extra] must not match.
    const Case cases[] = {
        {"no section", "[game]\nname = \"x\"", "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
        {"empty file", "", "\n[controller]\nmultitap_analog = true\n"},
        {"replace, keep the rest",
         "# top\n[controller]\nmultitap = true\nmultitap_analog = false # old\n\n[video]\nx = 1\n",
         "# top\n[controller]\nmultitap = true\nmultitap_analog = true\n\n[video]\nx = 1\n"},
        {"tab indent and comment", "[controller]\n\tmultitap_analog=false   # why\n",
         "[controller]\nmultitap_analog = true\n"},
        {"padded spacing", "[controller]\nmultitap_analog \t  = false\n", "[controller]\nmultitap_analog = true\n"},
        {"quoted key", "[controller]\n\"multitap_analog\" = false\n", "[controller]\nmultitap_analog = true\n"},
        {"commented key and longer key",
         "[controller]\n# multitap_analog = false\nmultitap_analog_x = 1\n\n\n[audio]\n",
         "[controller]\n# multitap_analog = false\nmultitap_analog_x = 1\nmultitap_analog = true\n\n\n[audio]\n"},
        {"empty section then blanks", "[controller]\n\n\n[audio]\nv = 1",
         "[controller]\nmultitap_analog = true\n\n\n[audio]\nv = 1"},
        {"CR LF becomes LF", "[game]\r\nname = \"x\"\r\n[controller]\r\nmultitap_analog = false\r\n",
         "[game]\nname = \"x\"\n[controller]\nmultitap_analog = true\n"},
        {"CR LF, no section", "a = 1\r\n", "a = 1\n\n[controller]\nmultitap_analog = true\n"},
        {"spaced header, subtable first", "[controller.extra]\nq = 1\n[ controller ] # main\nmultitap = false\n",
         "[controller.extra]\nq = 1\n[ controller ] # main\nmultitap = false\nmultitap_analog = true\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = write("game.toml", c.before);
        ASSERT_TRUE(upsert_game_toml_controller_bool(p, "multitap_analog", true));
        EXPECT_EQ(read(p), c.after);
        // Parsing the result checks that it is valid TOML with the flag set, apart from the
        // comparison with the expected text.
        const toml::value v = toml::parse(p.string());
        EXPECT_EQ(key_count(v), 1);
        EXPECT_TRUE(toml::find<bool>(v, "controller", "multitap_analog"));
        // A second call with the same value changes nothing.
        ASSERT_TRUE(upsert_game_toml_controller_bool(p, "multitap_analog", true));
        // Where the first call inserted the key, the second one finds it and takes the replacing
        // path, so no second key or header may appear.
        EXPECT_EQ(read(p), c.after);
    }
}

TEST_F(FlagEditor, MissingFileIsCreated)
{
    const auto p = dir / "game.toml";
    ASSERT_TRUE(upsert_game_toml_controller_bool(p, "multitap_analog", false));
    // The result is the same as for an empty file, leading blank line included.
    EXPECT_EQ(read(p), "\n[controller]\nmultitap_analog = false\n");
}

TEST_F(FlagEditor, RefusalsLeaveTheFileAlone)
{
    const std::string original = "[game]\nname = \"keep\"\n";
    const auto p = write("game.toml", original);
    // An empty and a null key are both refused, and neither may crash.
    EXPECT_FALSE(upsert_game_toml_controller_bool(p, "", true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(p, nullptr, true));

    // An inline controller table cannot be edited as text; appending a
    // header would make the file unreadable.
    const std::string inline_text = "controller = { multitap = true }\n";
    const auto q = write("inline.toml", inline_text);
    EXPECT_FALSE(upsert_game_toml_controller_bool(q, "multitap_analog", true));
    EXPECT_EQ(read(q), inline_text);

    // A folder in place of the file, and a path below a plain file.
    std::filesystem::create_directory(dir / "folder.toml");
    EXPECT_FALSE(upsert_game_toml_controller_bool(dir / "folder.toml", "multitap_analog", true));
    // p is a plain file, so nothing can exist or be created below it.
    EXPECT_FALSE(upsert_game_toml_controller_bool(p / "x.toml", "multitap_analog", true));

    // Unreadable and read-only files are left exactly as they were.
    std::filesystem::permissions(p, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                        std::filesystem::perms::others_write);
    // Root is not held back by permission bits, so the call is made through run_unprivileged; the
    // refusal would not show in a test run as root.
    EXPECT_FALSE(run_unprivileged([&] { return upsert_game_toml_controller_bool(p, "multitap_analog", true); }));
    // Replacing a file by rename needs write permission on its folder, not on the file, so this
    // case pins down that the file's own read-only mode counts. It also makes the file readable
    // again for the comparison below.
    std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                        std::filesystem::perms::others_read);
    EXPECT_FALSE(run_unprivileged([&] { return upsert_game_toml_controller_bool(p, "multitap_analog", true); }));
    EXPECT_EQ(read(p), original);
    // A refused edit must not leave a temporary file behind either.
    EXPECT_TRUE(writer_temps(p.parent_path()).empty());
}

TEST_F(FlagEditor, WritesThroughSymlinks)
{
    const auto real = write("real.toml", "[controller]\nmultitap_analog = false\n");
    std::filesystem::create_symlink(real, dir / "link.toml");
    ASSERT_TRUE(upsert_game_toml_controller_bool(dir / "link.toml", "multitap_analog", true));
    // A rename onto the link's own path would turn the link into a plain file, so the new text has
    // to go to the file it points to.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.toml"));
    EXPECT_EQ(read(real), "[controller]\nmultitap_analog = true\n");
}

// Another process reading the file while edits go on, and a writer killed at
// some point of its work, always see either the old or the new file, never
// a mixture or a cut-off text: the new text goes to a temporary file first.
TEST_F(FlagEditor, ReadersAndKillsSeeOldOrNew)
{
    // The padding brings the file to about 99 KB, so a write in place would take long enough for a
    // reader to catch it half done.
    std::string body = "[game]\nname = \"x\"\n";
    for (int i = 0; i < 5000; ++i)
        body += "# padding line " + std::to_string(i) + "\n";
    // The two texts differ only in the last value; any other content counts as torn.
    const std::string old_text = body + "[controller]\nmultitap_analog = false\n";
    const std::string new_text = body + "[controller]\nmultitap_analog = true\n";
    const auto p = write("game.toml", old_text);
    for (int round = 0; round < 4; ++round) {
        // The child never leaves its loop, so it runs none of the test framework's code; SIGKILL
        // ends it.
        const pid_t pid = fork();
        if (pid == 0) {
            for (;;) {
                upsert_game_toml_controller_bool(p, "multitap_analog", true);
                upsert_game_toml_controller_bool(p, "multitap_analog", false);
            }
        }
        int torn = 0;
        // The rounds make 150, 187, 224 and 261 reads, so the kill falls at a different point of
        // the writer's work each time.
        for (int i = 0; i < 150 + round * 37; ++i) {
            const std::string now = read(p);
            torn += !(now == old_text || now == new_text);
        }
        kill(pid, SIGKILL);
        // Once the child has been waited for it can write no more, so the next read sees the final
        // state.
        waitpid(pid, nullptr, 0);
        EXPECT_EQ(torn, 0) << "round " << round;
        const std::string now = read(p);
        EXPECT_TRUE(now == old_text || now == new_text) << "round " << round << ": " << now.size() << " bytes";
        // SIGKILL gives the writer no chance to clean up, so a leftover temporary file is expected
        // here and is not a failure.
        for (const auto &left : writer_temps(p.parent_path(), p.filename().string()))
            std::filesystem::remove(left);  // the killed writer's
    }
}
