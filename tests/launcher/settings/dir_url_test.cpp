// Folder texts as file URLs: encoding, network and drive forms (as text on
// this host), and the checks against the file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/launcher_dir_url.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

// Checks two functions that work in layers: one turns a path into a file URL purely as text, the
// other first tests the folder on disk and then returns a URL or an error. The disk test takes its
// expected URLs from the text function, so it proves the lookup and leaves the encoding to the
// text table.
TEST(DirectoryUrl, PathsAsText)
{
    // Encoding goes byte by byte with uppercase hex, so the two UTF-8 bytes of one accented letter
    // become %C3%A9.
    const struct {
        const char *path, *url;
    } cases[] = {
        {"/home/u/My Disc", "file:///home/u/My%20Disc"},
        {"//server/share/dir", "file://server/share/dir"},
        {"\\\\server\\share\\dir", "file://server/share/dir"},
        {"/a/./b/../c", "file:///a/c"},
        {"/x/caf\xC3\xA9", "file:///x/caf%C3%A9"},
        {"/#%&+=?[] ", "file:///%23%25%26%2B%3D%3F%5B%5D%20"},
        {"/keep-._~Az09", "file:///keep-._~Az09"},
        {"C:\\", "file:///C:/"},
        {"C:\\Games\\My Disc", "file:///C:/Games/My%20Disc"},
        {"C:x", "file:///C%3Ax"},  // a drive colon not followed by a slash
        {"rel/dir", "file:///rel/dir"},
        {"", "file:///"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(launcher_directory_path_url(fs::path(c.path)), c.url) << c.path;
}

TEST(DirectoryUrl, FoldersOnDisk)
{
    ScopedTempCwd tmp;
    // Read after the temporary folder is entered, so absolute and relative texts name the same
    // place.
    const fs::path here = fs::current_path();
    fs::create_directories("My Disc/sub");
    std::ofstream("file.txt") << "x";
    std::string url, error;

    EXPECT_TRUE(launcher_directory_url((here / "My Disc").c_str(), url, error));
    EXPECT_EQ(url, launcher_directory_path_url(here / "My Disc"));
    EXPECT_NE(url.find("/My%20Disc"), std::string::npos);
    EXPECT_EQ(error, "");

    // Relative text against the working folder; dot segments disappear.
    EXPECT_TRUE(launcher_directory_url("My Disc/./sub/..", url, error));
    // Normalising "sub/.." leaves a trailing slash, hence the added "/". The next text ends in a
    // name and gets none.
    EXPECT_EQ(url, launcher_directory_path_url(here / "My Disc") + "/");
    EXPECT_TRUE(launcher_directory_url("My Disc/./sub/../sub", url, error));
    EXPECT_EQ(url, launcher_directory_path_url(here / "My Disc" / "sub"));

    const struct {
        const char *folder;
        const char *error;
    } failures[] = {
        {"file.txt", "The selected folder does not exist."},
        {"missing", "The selected folder does not exist."},
        {"", "No folder selected."},
        {nullptr, "No folder selected."},
    };
    for (const auto &f : failures) {
        // Stale text shows that a failure clears the URL and replaces the error.
        url = "stale";
        error = "stale";
        EXPECT_FALSE(launcher_directory_url(f.folder, url, error));
        EXPECT_EQ(url, "");
        EXPECT_EQ(error, f.error) << (f.folder ? f.folder : "(null)");
    }
    // A stray byte, a cut sequence, an overlong slash and a surrogate, all invalid UTF-8. None
    // exists on disk, yet the error speaks of the path's form, so that check comes before the
    // lookup.
    for (const char *bad : {"My Disc/\xFF", "caf\xC3", "\xC0\xAF", "\xED\xA0\x80"}) {
        url = "stale";
        EXPECT_FALSE(launcher_directory_url(bad, url, error));
        EXPECT_EQ(url, "");
        EXPECT_EQ(error.rfind("Invalid folder path: ", 0), 0u) << error;
    }

    // A status query that fails for another reason reports the system's text.
    if (geteuid() != 0) {
        fs::create_directories("locked/inner");
        // Without search permission on the parent, the inner folder's status can't be read. Root
        // would pass regardless.
        chmod("locked", 0);
        EXPECT_FALSE(launcher_directory_url("locked/inner", url, error));
        EXPECT_EQ(error, std::error_code(EACCES, std::generic_category()).message());
        // Restored so that the temporary tree can be removed.
        chmod("locked", 0755);
    }
}
