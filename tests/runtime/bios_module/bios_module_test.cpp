// BIOS modules: loading real shared libraries that break one rule each,
// acquiring a backend from the cache or through a fake builder (a Python
// script in a tool chain folder made by the test), and the builder's
// command line and progress lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "machine/crc32.h"
#include "overlay/overlay_loader.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_bios_module.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

// The variant picks one prebuilt test library: "good" gives bm_good.so in KV_TEST_MODULE_DIR.
std::string module_file(const char *variant) { return std::string(KV_TEST_MODULE_DIR) + "/bm_" + variant + ".so"; }

// Returns an empty string when the load succeeds, so comparing the result with an expected message
// also fails if a broken module is accepted by mistake.
std::string load_error(const std::string &path) {
    char err[256] = "";
    const PsxBiosBackend *b = psx_bios_module_load(path.c_str(), err, sizeof err);
    return b ? "" : err;
}

// The temporary stream closes at the end of the statement, so the text is on disk when the
// function returns. Binary mode writes "\r\n" exactly as given. A failed open goes unreported, so
// the parent folder must exist first.
void write_text(const fs::path &p, const std::string &text) {
    std::ofstream(p, std::ios::binary) << text;
}


// The fake builder: records its arguments one per line (JSON), prints
// progress lines the reporter knows, copies the module named by
// KV_TEST_BUILD_SOURCE to --out and exits with KV_TEST_BUILD_EXIT.
const char *kBuilder = R"PY(import json, os, shutil, sys
args = sys.argv[1:]
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "argv.json"), "w") as f:
    json.dump(args, f)
print("dump: reading the image")
print("  emit: 1234 functions")
print("emit: warning: opcode 0x2F at 0xBFC01234")
print("a plain line", flush=True)
sys.stderr.write("compile: OpenBIOS_full_00.c\n")
sys.stderr.flush()
print("self-check: ok")
src = os.environ.get("KV_TEST_BUILD_SOURCE", "")
if src:
    shutil.copyfile(src, args[args.index("--out") + 1])
sys.stdout.write("PSX_BIOS_MODULE_PUBLISHED")
sys.exit(int(os.environ.get("KV_TEST_BUILD_EXIT", "0")))
)PY";

// The backend registry only grows, and a module loaded once is found there
// again: each case puts the registry back as it found it, so that a later
// case loads, registers and builds for itself.
struct RegistryRestore {
    // Read while the fixture is constructed, before SetUp or the test body can register anything.
    uint32_t count = psx_bios_registry_seeded_count();
    ~RegistryRestore() {
        // Clears every slot from the saved count to the end of the table, so no pointer registered
        // by the case survives beyond the restored count.
        for (uint32_t i = count; i < PSX_BIOS_REGISTRY_MAX; ++i) psx_bios_registry[i] = nullptr;
        psx_bios_registry_count = count;
    }
};

// For cases that call the loader directly: they need the registry restored, but no program folder,
// BIOS image or tool chain.
class BiosModuleLoad : public ::testing::Test {
protected:
    RegistryRestore registry_;
};

// Records what the reporter sends, in order. The sink is static so that it fits a plain function
// pointer, and the object itself travels as ctx; it must therefore stay alive for as long as
// reports can arrive. The text is copied into a string, so it can be compared after the call has
// returned.
struct Progress {
    std::vector<std::pair<float, std::string>> lines;
    static void sink(void *ctx, float fraction, const char *text) {
        static_cast<Progress *>(ctx)->lines.emplace_back(fraction, text);
    }
};

class BiosModuleTest : public ::testing::Test {
protected:
    // Member objects are constructed before SetUp runs, so cwd_ is already in effect when the
    // paths here are built from the current folder.
    void SetUp() override {
        root_ = fs::current_path() / "program";
        fs::create_directories(root_);
        // A 512 KiB image made known through the test row.
        std::vector<uint8_t> rom(524288);
        // i * 7 alone repeats every 256 bytes; i >> 11 adds one more for each 2 KiB block. Byte 0
        // is 0 and byte 2048 is 14336 + 1, which is 1 after the cut to eight bits, so no two
        // blocks are alike.
        for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7 + (i >> 11));
        crc_ = crc32_compute(rom.data(), rom.size());
        image_ = (fs::current_path() / "SCPH-TEST.BIN").string();
        write_bytes(image_, rom);
        // This row is what lets the generated image be recognised: the CRC and size must match the
        // file just written. "TEST1" turns up again in the cache file name and as the builder's
        // --stem.
        psx_bios_module_set_test_image("TEST1", "TEST-1", crc_, 524288u);
        char fp[32];
        // The size goes in the upper 32 bits and the CRC in the lower 32. 524288 is 0x80000, so
        // the text is "80000" followed by all eight CRC digits, leading zeros included.
        std::snprintf(fp, sizeof fp, "%llx", (unsigned long long)(uint64_t(524288u) << 32 | crc_));
        setenv("KV_TEST_BIOS_FP", fp, 1);
        // The environment belongs to the whole process, and the builder inherits it, so values set
        // by an earlier test would still apply. With both unset, the fake builder copies no module
        // and exits 0.
        unsetenv("KV_TEST_BUILD_SOURCE");
        unsetenv("KV_TEST_BUILD_EXIT");
    }
    void TearDown() override {
        // A test hands over the address of a local Progress, which is gone once its body ends;
        // clearing the sink keeps the next test from reporting into it.
        psx_bios_module_set_progress(nullptr, nullptr);
        psx_bios_module_set_test_image(nullptr, nullptr, 0, 0);
    }
    static void write_bytes(const std::string &p, const std::vector<uint8_t> &b) {
        FILE *f = std::fopen(p.c_str(), "wb");
        // A fatal assertion leaves only this helper, which has to return void for it; the calling
        // SetUp carries on.
        ASSERT_NE(f, nullptr);
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
    // The tool chain beside the program: Python, the fake builder, the tool
    // and either tcc or a GCC named by compiler.txt.
    void make_toolchain(bool with_tcc, bool with_gcc) {
        const fs::path tc = root_ / "overlay_toolchain";
        fs::create_directories(tc / "python");
        fs::create_symlink("/usr/bin/python3", tc / "python" / "python");
        write_text(tc / "bios_module_build.py", kBuilder);
        // Empty files are enough for the tool and for tcc below, since the fake builder only
        // records their paths and never runs them.
        write_text(tc / "korvantel-bios", "");
        if (with_tcc) {
            fs::create_directories(tc / "tcc");
            write_text(tc / "tcc" / "tcc", "");
        }
        // The trailing blanks and "\r\n" are deliberate: the path has to reach the builder
        // trimmed, as the rebuild test checks against its last argument.
        if (with_gcc) write_text(tc / "compiler.txt", "/usr/bin/gcc  \r\n");
    }
    // Built from the same root, stem and CRC as an acquire of the test image, so a file placed
    // here is the one that acquire finds.
    std::string cache_path() {
        char buf[1400];
        EXPECT_EQ(psx_bios_module_cache_path(root_.c_str(), "TEST1", crc_, buf, sizeof buf), 1);
        return buf;
    }
    // Reads what the latest builder run recorded, as each run overwrites argv.json. If no builder
    // ran, the file is missing and the result is empty.
    std::vector<std::string> builder_args() {
        std::ifstream in(root_ / "overlay_toolchain" / "argv.json");
        std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A flat JSON array of strings; undo the escapes json.dump makes.
        std::vector<std::string> out;
        for (size_t i = 0; i < json.size(); ++i) {
            if (json[i] != '"') continue;
            std::string s;
            for (++i; i < json.size() && json[i] != '"'; ++i) {
                if (json[i] == '\\') ++i;
                s += json[i];
            }
            out.push_back(s);
        }
        return out;
    }
    // buf starts out empty, so *err never carries over a message from an earlier call.
    const PsxBiosBackend *acquire(int allow_build, std::string *err) {
        char buf[256] = "";
        const PsxBiosBackend *b = psx_bios_module_acquire(image_.c_str(), root_.c_str(), allow_build, buf, sizeof buf);
        *err = buf;
        return b;
    }

    // Members are destroyed in reverse order: the temporary folder object goes first and the
    // registry is restored last.
    RegistryRestore registry_;
    ScopedTempCwd cwd_;
    fs::path root_;
    std::string image_;
    uint32_t crc_ = 0;
};

TEST_F(BiosModuleLoad, EachBrokenRuleHasItsMessage) {
    char expect_hash[64];
    // Flipping one bit of the host's hash gives a value that can never equal it, whatever the
    // host's hash is. The text is built at run time so that the row needs no change when the hash
    // does.
    std::snprintf(expect_hash, sizeof expect_hash, "codegen hash %08x != host %08x",
                  psx_bios_module_codegen_hash_host() ^ 0x00010000u, psx_bios_module_codegen_hash_host());
    const std::pair<std::string, std::string> rows[] = {
        {module_file("noinit"), "not a BIOS module (exports missing)"},
        {module_file("abi"), "ABI tag 00000002 != host 00000001"},
        {module_file("hash"), expect_hash},
        {module_file("refuse"), "module init refused the callback tables"},
        {module_file("incomplete"), "module descriptor incomplete"},
        {module_file("missing"), "module file missing"},
        {std::string(KV_TEST_MODULE_DIR), "module file missing"},  // a folder
    };
    const uint32_t before = psx_bios_registry_seeded_count();
    for (const auto &[path, message] : rows) EXPECT_EQ(load_error(path), message) << path;
    // A refused module must leave no entry behind, even when it was refused as late as its init or
    // descriptor.
    EXPECT_EQ(psx_bios_registry_count, before);

    // Not a shared library at all.
    ScopedTempCwd cwd;
    write_text("junk.so", "not an ELF file");
    // The file exists, so it gets past the "module file missing" check and fails in the system's
    // loader. Only the start of the message is compared, because the rest is the loader's own
    // wording.
    EXPECT_EQ(load_error((fs::current_path() / "junk.so").string()).rfind("LoadLibrary failed (", 0), 0u);

    // The good module registers its backend once.
    char err[256];
    const PsxBiosBackend *b = psx_bios_module_load(module_file("good").c_str(), err, sizeof err);
    ASSERT_NE(b, nullptr) << err;
    EXPECT_EQ(psx_bios_registry_count, before + 1);
    EXPECT_STREQ(b->image->model, "TEST-1");
    EXPECT_EQ(std::string(psx_bios_module_last_message()).rfind("loaded " + module_file("good") + " (TEST-1, CRC ", 0),
              0u);
    // A second load of the same path gives back the same pointer and adds no second entry.
    EXPECT_EQ(psx_bios_module_load(module_file("good").c_str(), err, sizeof err), b);
    EXPECT_EQ(psx_bios_registry_count, before + 1);
}

TEST_F(BiosModuleLoad, FullRegistryRefusesTheModule) {
    // Static because the registry keeps the pointers until registry_ is destroyed, which happens
    // after the test body has returned.
    static PsxBiosImage image = {};
    static PsxBiosBackend fillers[PSX_BIOS_REGISTRY_MAX];
    // There are as many fillers as slots, so the table fills up whatever it held before;
    // registrations beyond that must leave the count at the maximum, as asserted next.
    for (PsxBiosBackend &f : fillers) {
        f.image = &image;
        psx_bios_register(&f);
    }
    ASSERT_EQ(psx_bios_registry_count, PSX_BIOS_REGISTRY_MAX);
    EXPECT_EQ(load_error(module_file("good")), "backend registry full");
}

TEST_F(BiosModuleLoad, CallbackTableAndCachePath) {
    PsxBiosModuleCallbacks t;
    psx_bios_module_fill_callbacks(&t);
    EXPECT_EQ(t.size, 176u);
    EXPECT_EQ(t.reserved, 0u);
    EXPECT_NE(t.segment_miss_record_kind, nullptr);
    EXPECT_EQ(*t.ram_mask, 0x1FFFFFu);
    char buf[1400];
    ASSERT_EQ(psx_bios_module_cache_path("/opt/kv", "SCPH1001", 0x37157331u, buf, sizeof buf), 1);
    char expect[256];
    // The host's codegen hash is part of the folder name, so a host with another hash looks in
    // another folder.
    std::snprintf(expect, sizeof expect, "/opt/kv/cache/bios/linux-x64/bm1_%08x_f0/SCPH1001_37157331.so",
                  psx_bios_module_codegen_hash_host());
    EXPECT_STREQ(buf, expect);
    // A path that does not fit is refused, not cut short. Here 20 bytes are too few, and below,
    // 1380 characters of root plus 58 of fixed path make 1438, more than the 1400 in buf.
    EXPECT_EQ(psx_bios_module_cache_path("/opt/kv", "SCPH1001", 1, buf, 20), 0);
    EXPECT_EQ(psx_bios_module_cache_path(std::string(1380, 'a').c_str(), "SCPH1001", 1, buf, sizeof buf), 0);
    EXPECT_EQ(psx_bios_module_cache_path(nullptr, "SCPH1001", 1, buf, sizeof buf), 0);
    EXPECT_STREQ(psx_bios_module_known_id(0x37157331u, 524288u), "SCPH-1001");
    // The CRC alone does not identify an image: with a size one byte larger, the same CRC finds
    // nothing.
    EXPECT_EQ(psx_bios_module_known_id(0x37157331u, 524289u), nullptr);
}

// Each step removes the cause of the refusal before it, so the messages also pin down the order of
// the checks.
TEST_F(BiosModuleTest, RefusalsBeforeAnyBuild) {
    std::string err;
    // An image of the right size that matches no row.
    psx_bios_module_set_test_image(nullptr, nullptr, 0, 0);
    EXPECT_EQ(acquire(1, &err), nullptr);
    EXPECT_EQ(err, "no shipped profile matches this image (size/CRC)");
    psx_bios_module_set_test_image("TEST1", "TEST-1", crc_, 524288u);
    // Without permission to build.
    EXPECT_EQ(acquire(0, &err), nullptr);
    EXPECT_EQ(err, "not built yet");
    // Without a tool chain.
    EXPECT_EQ(psx_bios_module_supported(root_.c_str()), 0);
    EXPECT_EQ(acquire(1, &err), nullptr);
    EXPECT_EQ(err, "no overlay toolchain beside the executable (or no compiler)");
    // An unreadable image.
    char buf[64];
    EXPECT_EQ(psx_bios_module_acquire("/nonexistent/bios.bin", root_.c_str(), 1, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "cannot read the BIOS file");
    // The message is cut to the caller's buffer.
    char small[8];
    EXPECT_EQ(psx_bios_module_acquire(image_.c_str(), root_.c_str(), 0, small, sizeof small), nullptr);
    // Eight bytes hold seven characters and the terminator, so "not built yet" ends after "not
    // bui".
    EXPECT_STREQ(small, "not bui");
    EXPECT_EQ(psx_bios_module_is_cached(image_.c_str(), root_.c_str()), 0);
}

TEST_F(BiosModuleTest, StaleCachedModuleIsDeletedAndRebuilt) {
    make_toolchain(false, true);
    EXPECT_EQ(psx_bios_module_supported(root_.c_str()), 1);
    const std::string cached = cache_path();
    fs::create_directories(fs::path(cached).parent_path());
    // The file sits at the right path but carries the wrong codegen hash, so it can only be turned
    // down once it is loaded.
    fs::copy_file(module_file("hash"), cached);
    // Answers 1 for a module that the acquire below rejects: a cached file is no promise that it
    // will load.
    EXPECT_EQ(psx_bios_module_is_cached(image_.c_str(), root_.c_str()), 1);
    setenv("KV_TEST_BUILD_SOURCE", module_file("good").c_str(), 1);

    testing::internal::CaptureStdout();
    std::string err;
    const PsxBiosBackend *b = acquire(1, &err);
    // Taken before any assertion can leave the test, so that capturing ends and the log can be
    // shown on failure.
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(b, nullptr) << err << "\n" << log;
    EXPECT_NE(log.find("psx_bios_module: cached module " + cached + " rejected: codegen hash "), std::string::npos);
    EXPECT_NE(log.find("(rebuilding)"), std::string::npos);
    EXPECT_NE(log.find("psx_bios_module: building TEST1 backend from " + image_ + " with gcc"), std::string::npos);
    EXPECT_NE(log.find("self-check: ok"), std::string::npos);  // builder output echoed
    EXPECT_EQ(read_file(cached), read_file(module_file("good")));
    const std::vector<std::string> args = builder_args();
    // Guards the index below: size() is unsigned, and size() - 2 would wrap around on a short
    // list.
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--gcc");
    EXPECT_EQ(args.back(), "/usr/bin/gcc");

    // Registered now: the next acquire does not touch the disk.
    fs::remove(cached);
    // With the file gone and building not allowed, only the registry can still supply the backend.
    EXPECT_EQ(acquire(0, &err), b);
}

TEST_F(BiosModuleTest, BuilderGetsThePathAsOneArgumentAndReportsProgress) {
    make_toolchain(true, false);
    // A folder whose name a shell would split and run.
    const fs::path odd = fs::current_path() / "it's a \"bios\" $(touch x) `touch y`";
    fs::create_directories(odd);
    // Moving the file leaves its bytes alone, so the CRC in the test row still matches; only
    // image_ has to follow.
    fs::rename(image_, odd / "bios image.bin");
    image_ = (odd / "bios image.bin").string();
    setenv("KV_TEST_BUILD_SOURCE", module_file("good").c_str(), 1);
    Progress progress;
    psx_bios_module_set_progress(Progress::sink, &progress);

    testing::internal::CaptureStdout();
    std::string err;
    const PsxBiosBackend *b = acquire(1, &err);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(b, nullptr) << err << "\n" << log;
    // If a shell had expanded the folder name, its touch commands would have left these files in
    // the current folder.
    EXPECT_FALSE(fs::exists("x"));
    EXPECT_FALSE(fs::exists("y"));
    const std::string tc = (root_ / "overlay_toolchain").string();
    // The gcc tier when a compiler is on PATH, else the bundled tcc.
    std::vector<std::string> expect = {"--dump", image_, "--toolchain", tc, "--stem", "TEST1", "--out",
                                       cache_path(), "--flavor", "0", "--arch-abi", "linux-x64", "--compiler"};
    if (autocompile_toolchain_available()) {
        expect.push_back("gcc");
    } else {
        expect.insert(expect.end(), {"tcc", "--tcc", tc + "/tcc/tcc"});
    }
    EXPECT_EQ(builder_args(), expect);

    // The two "emit:" lines yield a single entry, and the closing PSX_BIOS_MODULE_PUBLISHED yields
    // none. A line of no known stage is passed on with -1 as its fraction. The "compile:" line
    // comes through stderr; the order holds because the builder flushes stdout before writing it.
    const std::vector<std::pair<float, std::string>> lines = {
        {0.02f, "Starting the BIOS build\u2026"},
        {0.05f, "dump: reading the image"},
        {0.15f, "Recompiling your BIOS image\u2026"},
        {-1.0f, "a plain line"},
        {0.30f, "Compiling the BIOS backend (this is the long step)\u2026"},
        {0.90f, "Checking the built backend\u2026"},
        {1.0f, "BIOS backend ready."},
    };
    EXPECT_EQ(progress.lines, lines);
}

TEST_F(BiosModuleTest, BuilderFailures) {
    make_toolchain(false, true);
    std::string err;
    testing::internal::CaptureStdout();
    // No build source is set, so this run writes no module either; the exit code is what gets
    // reported. With exit code 0 the missing file becomes the error.
    setenv("KV_TEST_BUILD_EXIT", "3", 1);
    EXPECT_EQ(acquire(1, &err), nullptr);
    EXPECT_EQ(err, "bios_module_build.py exited 3 (see log above)");
    setenv("KV_TEST_BUILD_EXIT", "0", 1);
    EXPECT_EQ(acquire(1, &err), nullptr);
    EXPECT_EQ(err, "builder reported success but wrote no module");
    // The builder now succeeds and delivers a file, so the refusal comes from loading the fresh
    // module.
    setenv("KV_TEST_BUILD_SOURCE", module_file("abi").c_str(), 1);
    EXPECT_EQ(acquire(1, &err), nullptr);
    EXPECT_EQ(err, "freshly built module rejected: ABI tag 00000002 != host 00000001");
    testing::internal::GetCapturedStdout();
}

// Uses no fixture, so the test has to clear the sink itself before its local Progress goes away.
TEST(BiosModuleProgress, LinesWithoutSinkAndLongLines) {
    psx_bios_module_report_line("compile: x");  // no sink: nothing happens
    Progress progress;
    psx_bios_module_set_progress(Progress::sink, &progress);
    // A line of nothing but blanks produces no entry, which is why one entry is expected in the
    // end.
    psx_bios_module_report_line("   \t");
    psx_bios_module_report_line(("note: " + std::string(300, 'z') + "\r").c_str());
    psx_bios_module_set_progress(nullptr, nullptr);
    ASSERT_EQ(progress.lines.size(), 1u);
    EXPECT_EQ(progress.lines[0].first, -1.0f);
    // The line is 6 + 300 characters plus a carriage return; the sink receives only 199 of them.
    EXPECT_EQ(progress.lines[0].second.size(), 199u);
}

}  // namespace
