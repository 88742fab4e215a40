#include "platform/file.h"
#include "platform/paths.h"
#include "tests/support/writer_temps.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A fresh folder per test (tests run in parallel processes).
class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(KV_BINARY_DIR) / "test-tmp" / "platform" / (std::string(info->name()) + "-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static void put(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string get(const fs::path &p) {
        std::ifstream f(p, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
    fs::path dir;
};

TEST_F(PlatformFiles, AtomicReplaceWritesAndKeepsMode) {
    fs::path target = dir / "state.toml";
    std::string err;
    // New file.
    ASSERT_TRUE(platform_write_file_atomic(target, "one", 3, &err)) << err;
    EXPECT_EQ(get(target), "one");
    // Replacement keeps the old file's permission bits; no temporary remains.
    chmod(target.c_str(), 0600);
    std::string big(300000, 'x');
    ASSERT_TRUE(platform_write_file_atomic(target, big.data(), big.size(), &err)) << err;
    EXPECT_EQ(get(target), big);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(writer_temps(dir).empty());
    // Empty contents are a valid file too.
    ASSERT_TRUE(platform_write_file_atomic(target, nullptr, 0, &err)) << err;
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(PlatformFiles, AtomicReplaceFailuresKeepTheOldFile) {
    std::string err;
    // 1. The write itself fails part way (file-size limit reached).
    fs::path target = dir / "card1.mcd";
    put(target, "old contents");
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string big(131072, 'n');
    bool ok = platform_write_file_atomic(target, big.data(), big.size(), &err);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    const size_t quote = err.find("card1.mcd.");
    ASSERT_NE(quote, std::string::npos) << err;
    EXPECT_EQ(writer_temp_target(err.substr(quote, err.find('\'', quote) - quote)), "card1.mcd") << err;
    EXPECT_EQ(get(target), "old contents");
    EXPECT_TRUE(writer_temps(dir).empty());

    // 2. The rename fails (the name is a non-empty folder): folder intact,
    //    temporary removed.
    fs::path folder_target = dir / "taken";
    fs::create_directories(folder_target / "inside");
    EXPECT_FALSE(platform_write_file_atomic(folder_target, "new", 3, &err));
    EXPECT_TRUE(fs::is_directory(folder_target / "inside"));
    EXPECT_TRUE(writer_temps(dir).empty());

    // 3. The temporary cannot be created (a name the folder can hold, whose
    //    temporary's name it cannot): the old file stays, nothing is left.
    const fs::path long_target = dir / std::string(250, 'c');
    put(long_target, "old contents");
    EXPECT_FALSE(platform_write_file_atomic(long_target, "new", 3, &err));
    EXPECT_NE(err.find("cannot create a temporary for '" + long_target.string() + "'"), std::string::npos) << err;
    EXPECT_EQ(get(long_target), "old contents");
    EXPECT_TRUE(writer_temps(dir).empty());

    // 4. Names of the old fixed form, or anything else beside the file,
    //    neither stop the write nor are touched by it.
    fs::create_directories(dir / "card1.mcd.tmp");
    ASSERT_TRUE(platform_write_file_atomic(target, "new", 3, &err)) << err;
    EXPECT_EQ(get(target), "new");
    EXPECT_TRUE(fs::is_directory(dir / "card1.mcd.tmp"));

    // 5. The folder does not exist.
    EXPECT_FALSE(platform_write_file_atomic(dir / "missing" / "x", "new", 3, &err));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(PlatformFiles, CommitOfACallerWrittenTemporary) {
    fs::path target = dir / "packs.bin";
    put(target, "old");
    fs::path temp;
    FILE *f = platform_fopen_temp(target, &temp);
    ASSERT_TRUE(f);
    EXPECT_EQ(temp.parent_path(), dir);
    EXPECT_EQ(writer_temps(dir, "packs.bin"), std::vector<fs::path>{temp});
    std::fputs("new", f);
    std::fclose(f);
    std::string err;
    ASSERT_TRUE(platform_commit_file(temp, target, &err)) << err;
    EXPECT_EQ(get(target), "new");
    EXPECT_FALSE(fs::exists(temp));

    // Failure: the temporary is removed and the target stays.
    fs::path folder_target = dir / "busy";
    fs::create_directories(folder_target / "inside");
    fs::path busy_temp;
    f = platform_fopen_temp(folder_target, &busy_temp);
    ASSERT_TRUE(f);
    std::fclose(f);
    EXPECT_FALSE(platform_commit_file(busy_temp, folder_target, &err));
    EXPECT_FALSE(fs::exists(busy_temp));
    EXPECT_TRUE(fs::is_directory(folder_target / "inside"));
    EXPECT_FALSE(platform_commit_file(dir / "never-written.tmp", target, &err));
    EXPECT_EQ(get(target), "new");
}

// The output writer against each kind of thing at the name: new files and
// replaced regular files are written (keeping the old file's mode); a hard
// or symbolic link is replaced and what it shared or led to keeps its
// contents; a FIFO or a folder is refused before anything is opened and
// stays. A writer dropped without a commit leaves the old file and no
// temporary.
TEST_F(PlatformFiles, OutputWriterReplacesLinksAndRefusesFifos) {
    const fs::path outside = dir / "outside.txt";
    put(outside, "outside");
    enum Kind { Nothing, Regular, HardLink, SymLink, Fifo, Folder };
    const struct {
        Kind kind;
        int error;  // of the open; 0 when written
    } cases[] = {{Nothing, 0}, {Regular, 0}, {HardLink, 0}, {SymLink, 0}, {Fifo, EINVAL}, {Folder, EISDIR}};
    for (const auto &c : cases) {
        const fs::path target = dir / ("out" + std::to_string(c.kind));
        switch (c.kind) {
        case Nothing: break;
        case Regular: put(target, "old"); chmod(target.c_str(), 0640); break;
        case HardLink: fs::create_hard_link(outside, target); break;
        case SymLink: fs::create_symlink(outside, target); break;
        case Fifo: ASSERT_EQ(mkfifo(target.c_str(), 0644), 0); break;
        case Folder: fs::create_directory(target); break;
        }
        std::string err;
        {
            PlatformOutputFile out(target);
            EXPECT_EQ(out.error(), c.error) << c.kind;
            if (out.file()) std::fputs("new", out.file());
            EXPECT_EQ(out.commit(&err), c.error == 0) << c.kind << " " << err;
        }
        EXPECT_EQ(get(outside), "outside") << c.kind;
        EXPECT_TRUE(writer_temps(dir).empty()) << c.kind;
        const auto st = fs::symlink_status(target);
        if (c.error == 0) {
            EXPECT_TRUE(fs::is_regular_file(st)) << c.kind;
            EXPECT_EQ(get(target), "new") << c.kind;
        } else {
            EXPECT_EQ(fs::is_fifo(st), c.kind == Fifo);
            EXPECT_EQ(fs::is_directory(st), c.kind == Folder);
        }
        if (c.kind == Regular) EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
    }
    EXPECT_EQ(fs::hard_link_count(outside), 1u);

    // Dropped without a commit, or a whole-buffer write refused.
    const fs::path kept = dir / "kept.json";
    put(kept, "old");
    {
        PlatformOutputFile out(kept);
        ASSERT_TRUE(out.file());
        std::fputs("half", out.file());
        EXPECT_EQ(writer_temps(dir, "kept.json"), std::vector<fs::path>{out.temp()});
    }
    EXPECT_EQ(get(kept), "old");
    EXPECT_TRUE(writer_temps(dir).empty());
    std::string err;
    EXPECT_TRUE(platform_write_output(kept, "whole", 5, &err)) << err;
    EXPECT_EQ(get(kept), "whole");
    EXPECT_FALSE(platform_write_output(dir / "out4", "x", 1, &err));
    EXPECT_NE(err.find("out4"), std::string::npos) << err;
}

// The capped reader: each kind of path it refuses, and the size limit as a
// boundary (a sparse file far past the cap is refused without being read).
TEST_F(PlatformFiles, CappedReadRefusesWhatIsNotASmallRegularFile) {
    put(dir / "ok.ini", "0123456789");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink("ok.ini", dir / "link.ini");
    {
        std::ofstream sparse(dir / "sparse", std::ios::binary);
        sparse.seekp((3ll << 30) - 1);
        sparse.put('x');
    }
    const struct {
        const char *name;
        size_t cap;
        int want;
    } cases[] = {
        {"ok.ini", 10, 0},         {"link.ini", 10, 0},   {"ok.ini", 9, EFBIG},       {"missing", 10, ENOENT},
        {"folder", 10, EISDIR},    {"fifo", 10, EINVAL},  {"sparse", 1 << 20, EFBIG},
    };
    for (const auto &c : cases) {
        std::string text = "untouched";
        EXPECT_EQ(platform_read_file(dir / c.name, c.cap, &text), c.want) << c.name << " cap " << c.cap;
        EXPECT_EQ(text, c.want == 0 ? "0123456789" : "untouched") << c.name;
    }
    std::vector<uint8_t> bytes;
    EXPECT_EQ(platform_read_file("/dev/zero", 1 << 20, &bytes), EINVAL);
    EXPECT_EQ(platform_read_file(dir / "ok.ini", 64, &bytes), 0);
    EXPECT_EQ(bytes.size(), 10u);
}

TEST_F(PlatformFiles, CaseInsensitiveLookupInOneFolder) {
    fs::create_directories(dir / "bios");
    put(dir / "bios" / "openbios.bin", "rom");
    struct Row {
        fs::path asked;
        fs::path found;  // empty: none
    };
    const Row rows[] = {
        {dir / "bios" / "OpenBIOS.BIN", dir / "bios" / "openbios.bin"},
        {dir / "bios" / "openbios.bin", dir / "bios" / "openbios.bin"},
        {dir / "bios" / "OPENBIOS.BIN", dir / "bios" / "openbios.bin"},
        {dir / "bios" / "OpenBIOS.BI", {}},
        {dir / "BIOS" / "openbios.bin", {}},  // the folder itself is taken as written
        {dir / "nowhere" / "x", {}},
        {dir / "bios" / "", {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.asked.string());
        EXPECT_EQ(platform_find_file_nocase(r.asked), r.found);
    }
    // Several case variants: the exact one wins, else the first by byte order.
    put(dir / "bios" / "OpenBIOS.BIN", "other");
    EXPECT_EQ(platform_find_file_nocase(dir / "bios" / "openbios.bin"), dir / "bios" / "openbios.bin");
    EXPECT_EQ(platform_find_file_nocase(dir / "bios" / "OpenBIOS.BIN"), dir / "bios" / "OpenBIOS.BIN");
    EXPECT_EQ(platform_find_file_nocase(dir / "bios" / "OPENBIOS.bin"), dir / "bios" / "OpenBIOS.BIN");

    // Relative names are looked up from the working folder.
    fs::path old_cwd = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(platform_find_file_nocase("bios/OPENbios.bin"), fs::path("bios/OpenBIOS.BIN"));
    put(dir / "Top.TXT", "t");
    EXPECT_EQ(platform_find_file_nocase("top.txt"), fs::path("Top.TXT"));
    fs::current_path(old_cwd);
}

TEST(PlatformPaths, ProgramFolderIsTheExecutables) {
    std::string exe = platform_program_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(fs::path(exe).filename(), "platform_tests");
    std::string dir = platform_program_dir();
    EXPECT_TRUE(fs::equivalent(dir, fs::path(KV_BINARY_DIR) / "bin"));
    EXPECT_NE(dir.back(), '/');
}

}  // namespace
