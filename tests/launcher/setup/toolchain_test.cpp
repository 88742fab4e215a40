// The portable tool chain from a loopback HTTP server (Python's): a pack
// whose SHA-256 matches installs into the cache; one changed byte fails
// with the checksum text and leaves the cache as it was; unsafe entry
// names and links are refused; a picked ZIP installs without a download.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/launcher_toolchain.h"
#include "platform/process.h"
#include "tests/support/command_output.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

// Writes a ZIP with Python's zipfile: entries "name=text", "name=@link"
// (a symbolic link entry) or "name=!text" (an executable).
void make_zip(const fs::path &zip, const std::vector<std::string> &entries)
{
    // The script takes the archive's path as its argument and builds each entry from a ZipInfo,
    // because that is where a file mode can be set.
    std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
    for (const std::string &e : entries) {
        // Splits at the first '=', so a body may contain more of them. Every entry needs one:
        // without it, name and body would both be the whole string.
        const size_t eq = e.find('=');
        std::string name = e.substr(0, eq), body = e.substr(eq + 1);
        // Unix modes in octal: 0100644 is a plain file, 0120777 a symbolic link and 0100755 an
        // executable. ZIP keeps them in the upper 16 bits of external_attr, hence the shift below.
        // std::to_string writes decimal (0100644 becomes 33188), which Python reads as the same
        // number.
        int mode = 0100644;
        if (!body.empty() && body[0] == '@') {
            mode = 0120777;
            body = body.substr(1);
        } else if (!body.empty() && body[0] == '!') {
            mode = 0100755;
            body = body.substr(1);
        }
        // Name and body land inside single-quoted Python literals, so entries must not contain
        // quotes, backslashes or line breaks.
        script += "i = zipfile.ZipInfo(" + std::string("'") + name + "'); i.external_attr = " + std::to_string(mode) +
                  " << 16; i.compress_type = zipfile.ZIP_DEFLATED\nz.writestr(i, '" + body + "')\n";
    }
    script += "z.close()\n";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before python3 reads it. For pack.zip it is pack.py in the same folder.
    std::ofstream(fs::path(zip).replace_extension(".py")) << script;
    ASSERT_EQ(std::system(("python3 '" + fs::path(zip).replace_extension(".py").string() + "' '" + zip.string() + "'")
                              .c_str()),
              0);
}

std::string sha256_text(const fs::path &p)
{
    // sha256sum prints the digest, a space and then the file name; the digest is what comes before
    // the first space.
    const std::string out = command_output("sha256sum '" + p.string() + "'");
    return out.substr(0, out.find(' '));
}

// One line per entry, with the digest after each regular file, so comparing two listings shows
// files added, removed or changed in content. A folder that does not exist gives an empty string,
// because the iterator reports through ec and does not throw.
std::string listing(const fs::path &dir)
{
    std::string out;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec))
        out += e.path().string() + (e.is_regular_file(ec) ? " " + sha256_text(e.path()) : "") + "\n";
    return out;
}

// Python's HTTP server on a free loopback port, serving `dir`.
class LoopbackServer {
public:
    explicit LoopbackServer(const fs::path &dir)
    {
        PlatformProcessOptions o;
        o.pipe_stdout = true;
        o.stderr_to_stdout = true;
        // Port 0 lets the system choose a free port, which the server names in its first line of
        // output. With -u that line comes through the pipe at once and is not held in Python's
        // buffer.
        p_ = platform_process_spawn(std::vector<std::string>{"python3", "-u", "-m", "http.server", "0", "--bind",
                                                             "127.0.0.1", "--directory", dir.string()},
                                    o);
        std::string line;
        if (p_ && platform_process_read_line(p_, &line)) {
            const size_t at = line.find(" port ");
            if (at != std::string::npos)
                port_ = std::atoi(line.c_str() + at + 6);
        }
    }
    ~LoopbackServer() { platform_process_close(p_); }
    std::string url(const std::string &file) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + file;
    }
    bool ok() const { return port_ > 0; }

private:
    PlatformProcess *p_ = nullptr;
    int port_ = 0;
};

// The order of the members matters: tmp has to change the working folder before here and cache
// read it, or the tests would use a cache in the folder they were started from. Destruction runs
// in reverse, so the folder outlives the environment setting.
struct ToolchainTree {
    ScopedTempCwd tmp;
    fs::path here = fs::current_path();
    ScopedEnv cache{"XDG_CACHE_HOME", (fs::current_path() / "cache").c_str()};
    fs::path served = here / "served";
    ToolchainTree() { fs::create_directories(served); }
};

}  // namespace

TEST(LauncherToolchain, DownloadChecksumAndCache)
{
    ToolchainTree t;
    // The first '!' is only the marker for an executable: the body written for bin/cmake is
    // "#!/bin/sh".
    make_zip(t.served / "pack.zip", {"bin/cmake=!#!/bin/sh", "share/readme.txt=portable pack"});
    LoopbackServer server(t.served);
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(launcher_toolchain_cache(), t.here / "cache" / "korvantel" / "toolchains");
    EXPECT_EQ(launcher_toolchain_installed_version(), "");

    // The version is also the name of the folder under the cache. The empty second argument of the
    // install means that no ZIP was picked, so the pack comes from the URL.
    LauncherToolchainPack pack{server.url("pack.zip"), "cmake-clang-v1-3", sha256_text(t.served / "pack.zip")};
    std::string error;
    ASSERT_TRUE(launcher_toolchain_install(pack, "", &error, nullptr)) << error;
    const fs::path root = launcher_toolchain_cache() / "cmake-clang-v1-3";
    EXPECT_EQ(harness_slurp((root / "share" / "readme.txt").string()), "portable pack");
    struct stat st;
    ASSERT_EQ(stat((root / "bin" / "cmake").c_str(), &st), 0);
    // The archive stores 0100755 for this entry; the mask drops the file type and leaves the
    // permission bits, so unpacking must have kept the executable bits.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(launcher_toolchain_installed_version(), "cmake-clang-v1-3");

    // One changed byte: the download is refused and the cache stays.
    std::string bytes = harness_slurp((t.served / "pack.zip").string());
    // Flipping one bit in the middle keeps the length the same, so a comparison of sizes would not
    // notice the change.
    bytes[bytes.size() / 2] ^= 0x01;
    std::ofstream(t.served / "changed.zip", std::ios::binary) << bytes;
    // Taken after the good install, so the comparisons below cover the installed pack as well as
    // anything a refused download might leave in the cache.
    const std::string before = listing(t.here / "cache");
    LauncherToolchainPack changed{server.url("changed.zip"), "cmake-clang-v1-4", pack.sha256};
    EXPECT_FALSE(launcher_toolchain_install(changed, "", &error, nullptr));
    EXPECT_EQ(error, "Toolchain download does not match its checksum.");
    EXPECT_EQ(listing(t.here / "cache"), before);
    EXPECT_EQ(launcher_toolchain_installed_version(), "cmake-clang-v1-3");

    // A missing pack fails through curl; nothing changes either.
    LauncherToolchainPack missing{server.url("absent.zip"), "cmake-clang-v1-4", pack.sha256};
    EXPECT_FALSE(launcher_toolchain_install(missing, "", &error, nullptr));
    // Only the start of the text is fixed. rfind with position 0 can match nowhere but at the
    // beginning, which makes it a prefix test.
    EXPECT_EQ(error.rfind("Toolchain download failed", 0), 0u) << error;
    EXPECT_EQ(listing(t.here / "cache"), before);
}

TEST(LauncherToolchain, UnsafeEntriesAreRefusedAndAPickedZipInstalls)
{
    ToolchainTree t;
    // In the second row "a" goes one level down and the two ".." go two up, so the path ends one
    // level above the target although it does not start with "..".
    const struct {
        const char *entry, *why;
    } bad[] = {{"../x=escaped", "entry ../x leaves the archive's folder"},
               {"a/../../x=escaped", "entry a/../../x leaves the archive's folder"},
               {"/abs=escaped", "entry /abs is not a relative path"},
               {"bin/tool=@/etc/passwd", "entry bin/tool is a link"}};
    for (const auto &b : bad) {
        const fs::path zip = t.here / "bad.zip";
        // The good entry comes first, so a refusal that had already unpacked ok.txt would be
        // caught by the check that "out" does not exist.
        make_zip(zip, {"ok.txt=fine", b.entry});
        std::string error;
        EXPECT_FALSE(launcher_zip_unpack(zip, t.here / "out", &error)) << b.entry;
        EXPECT_EQ(error, b.why);
        EXPECT_FALSE(fs::exists(t.here / "out")) << "nothing is left";
        // Both "../x" rows would land here: out/../x and out/a/../../x are each the file x beside
        // "out".
        EXPECT_FALSE(fs::exists(t.here / "x"));
        EXPECT_FALSE(fs::exists("/abs"));
        // With a picked ZIP the pack needs neither an address nor a digest; the version is still
        // needed to name the folder.
        LauncherToolchainPack pack{"", "v-bad", ""};
        EXPECT_FALSE(launcher_toolchain_install(pack, zip.string(), &error, nullptr));
        EXPECT_EQ(error, std::string("The toolchain archive cannot be used: ") + b.why);
        EXPECT_EQ(launcher_toolchain_installed_version(), "");
    }
    std::ofstream(t.here / "junk.zip") << "not a zip at all, but long enough to look for a directory";
    std::string error;
    EXPECT_FALSE(launcher_zip_unpack(t.here / "junk.zip", t.here / "out", &error));
    EXPECT_EQ(error, "not a ZIP archive");

    // make_zip writes file entries only, so the archive has none for lib or lib/x and unpacking
    // has to create those folders itself.
    make_zip(t.here / "picked.zip", {"bin/ninja=!#!/bin/sh", "lib/x/y.txt=deep"});
    LauncherToolchainPack pack{"", "cmake-clang-v1-3", ""};
    ASSERT_TRUE(launcher_toolchain_install(pack, (t.here / "picked.zip").string(), &error, nullptr)) << error;
    EXPECT_EQ(harness_slurp((launcher_toolchain_cache() / "cmake-clang-v1-3" / "lib" / "x" / "y.txt").string()),
              "deep");
    EXPECT_EQ(launcher_toolchain_installed_version(), "cmake-clang-v1-3");
}
