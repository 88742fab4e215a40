// settings.toml writer: exact layout, value spellings, relative paths and
// the failure results.
#include <unistd.h>

#include <functional>
#include <string>

#include "config/settings_writer.h"
#include "temp_dir.h"

using KorvantelV4::UserSettings;
using KorvantelV4::relative_to_folder;
using KorvantelV4::save_user_settings;

namespace {

// Every saved file is expected to begin with exactly this text, its closing blank line included.
// The tests fill a UserSettings record, save it and search the text that comes back. Most fields
// in the record are paired with a has_ flag, and a field whose flag is not set must leave no line
// in the file. Changing the header, the padding before '=' or a section title in the writer
// therefore means changing the strings here too.
const char k_header[] = "# korvantel user settings - written by the launcher. Safe to hand-edit.\n"
                        "# Overrides the bundled game.toml; the command line overrides this file.\n\n";

class SettingsWriter : public TempDirTest {
protected:
    // EXPECT_TRUE does not stop the test, so the file is read back even after a failed save.
    std::string save(const UserSettings &s)
    {
        const std::filesystem::path file = dir / "settings.toml";
        EXPECT_TRUE(save_user_settings(file, s));
        return read(file);
    }
};

} // namespace

TEST_F(SettingsWriter, UntouchedRecordWritesOnlyTheFixedSections)
{
    // [video] and [audio] are written even when empty; other sections, such as [bios] and
    // [controller], appear only once they have something to hold.
    EXPECT_EQ(save(UserSettings{}), std::string(k_header) + "[video]\n\n[audio]\n");
}

TEST_F(SettingsWriter, ValueSpellings)
{
    struct Case {
        const char *what;
        std::function<void(UserSettings &)> set;
        const char *line;  // expected line, or the key that must be absent when absent is set
        bool absent;
    };
    // 1080 is a preset and gets its name, 1000 is not and stays a bare number, and 0 writes no
    // line. Numbers outside the known choices fall back to a fixed word: vsync 7 gives "on",
    // renderer 9 gives "software". Doubles keep six significant digits, so 1.23456789 becomes
    // 1.23457. Pad index 2 is player three, hence p3_mode. An empty player name leaves out the
    // whole [netplay] section.
    const Case cases[] = {
        {"preset by name", [](auto &s) { s.has_internal_resolution = true; s.internal_resolution = 1080; },
         "internal_resolution = \"1080p\"\n", false},
        {"other count bare", [](auto &s) { s.has_internal_resolution = true; s.internal_resolution = 1000; },
         "internal_resolution = 1000\n", false},
        {"unset resolution", [](auto &s) { s.has_internal_resolution = true; s.internal_resolution = 0; },
         "internal_resolution", true},
        {"display", [](auto &s) { s.has_dynamic_resolution_min = true; s.dynamic_resolution_min = -1; },
         "dynamic_resolution_min = \"display\"\n", false},
        {"adaptive", [](auto &s) { s.has_vsync = true; s.vsync = -1; }, "vsync             = \"adaptive\"\n", false},
        {"unknown vsync", [](auto &s) { s.has_vsync = true; s.vsync = 7; }, "vsync             = \"on\"\n", false},
        {"renderer", [](auto &s) { s.has_renderer = true; s.renderer = 9; }, "renderer          = \"software\"\n", false},
        {"double as integer", [](auto &s) { s.has_scanline_strength = true; s.scanline_strength = 1.0; },
         "scanline_strength = 1\n", false},
        {"six digits", [](auto &s) { s.has_fov_scale = true; s.fov_scale = 1.23456789; }, "fov_scale         = 1.23457\n",
         false},
        {"retired key", [](auto &s) { s.has_turbo_loads = true; s.turbo_loads = true; }, "turbo_loads", true},
        {"pad mode", [](auto &s) { s.has_pad_mode[2] = true; s.pad_mode[2] = 7; }, "p3_mode   = \"analog\"\n", false},
        {"escaped name", [](auto &s) { s.has_player_name = true; s.player_name = "a\"b\\c\x01"; },
         "player_name = \"a\\\"b\\\\c\\u0001\"\n", false},
        {"empty name", [](auto &s) { s.has_player_name = true; }, "[netplay]", true},
        {"aspect", [](auto &s) { s.has_aspect_ratio = true; s.aspect_ratio_num = 21; s.aspect_ratio_den = 9; },
         "aspect_ratio      = \"21:9\"\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each case, so only the field under test has its flag set.
        UserSettings s;
        c.set(s);
        const std::string text = save(s);
        // One comparison serves both kinds of case: the left side is true when the text is
        // missing, and that must agree with absent.
        EXPECT_EQ(text.find(c.line) == std::string::npos, c.absent) << text;
    }
}

TEST_F(SettingsWriter, DeadzoneLineFollowsPlayerOne)
{
    UserSettings s;
    // The two values differ on purpose: the shared deadzone line has to show player one's 5000,
    // not the global 3000.
    s.has_deadzone[0] = true;
    s.deadzone[0] = 5000;
    s.has_global_deadzone = true;
    s.global_deadzone = 3000;
    const std::string text = save(s);
    EXPECT_NE(text.find("\n[controller]\np1_deadzone = 5000\ndeadzone  = 5000\n"), std::string::npos) << text;
}

TEST_F(SettingsWriter, PathsInsideTheFolderBecomeRelative)
{
    std::filesystem::create_directories(dir / "bios");
    std::filesystem::create_directories(dir / "sub");
    UserSettings s;
    s.has_bios_path = true;
    s.bios_path = dir / "bios" / "scph1001.bin";
    s.has_disc_path = true;
    // This resolves to outside.cue next to dir. A path outside the folder is written as it was
    // given, with its ".." parts still in it.
    s.disc_path = dir / "sub" / ".." / ".." / "outside.cue";  // would need ".."
    s.has_card1 = true;
    s.card1 = "relative/card.mcd";  // not absolute: kept
    const std::string text = save(s);
    EXPECT_NE(text.find("\n[bios]\npath = \"bios/scph1001.bin\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("path = \"" + s.disc_path.string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("card1   = \"relative/card.mcd\"\n"), std::string::npos) << text;

    // Through a symbolic link to the folder the path is still inside.
    std::filesystem::create_directory_symlink(dir, dir.parent_path() / (dir.filename().string() + "_link"));
    const std::filesystem::path link = dir.parent_path() / (dir.filename().string() + "_link");
    // The link and dir are spelled differently but lead to the same folder, so comparing the path
    // texts alone would not find the file inside.
    EXPECT_EQ(relative_to_folder(link / "bios" / "x.bin", dir), std::filesystem::path("bios/x.bin"));
    // The link lies beside dir, not in it, so the test removes it itself; this deletes the link
    // and not the folder behind it.
    std::filesystem::remove(link);
    // The folder itself becomes "." and not an empty path, and an empty folder argument leaves the
    // path unchanged.
    EXPECT_EQ(relative_to_folder(dir, dir), std::filesystem::path("."));
    EXPECT_EQ(relative_to_folder(dir / "a", ""), dir / "a");
}

TEST_F(SettingsWriter, FailuresReportFalse)
{
    UserSettings s;
    s.has_renderer = true;
    // A plain file used as the parent folder: neither the folder nor settings.toml can be created
    // there.
    const std::filesystem::path blocker = write("plain_file", "x");
    EXPECT_FALSE(save_user_settings(blocker / "settings.toml", s)) << "parent is a file";
    EXPECT_FALSE(save_user_settings(dir, s)) << "a folder";

    // A parent folder that does not exist yet is created.
    EXPECT_TRUE(save_user_settings(dir / "new" / "deeper" / "settings.toml", s));

    const std::filesystem::path ro = write("ro.toml", "keep me\n");
    std::filesystem::permissions(ro, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
    // Run without root rights, because root could write to the file in spite of its mode.
    EXPECT_FALSE(run_unprivileged([&] { return save_user_settings(ro, s); }));
    // The refused save must not have emptied or cut the old file.
    EXPECT_EQ(read(ro), "keep me\n");
}
