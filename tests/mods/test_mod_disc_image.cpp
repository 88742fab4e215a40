// Disc images of the mod runtime: the derived disc built with xdelta3 from
// a tools/mkdisc disc (checked with sha256sum), its reuse and its failures,
// the decoder lookup, cue FILE lines, argument quoting, and image and range
// hashes checked against sha256sum and Python's hashlib (raw, cooked and
// chdman CHD images).
#include <cstdlib>
#include <sys/stat.h>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "mod_runtime_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

using namespace KorvantelV4;
using namespace modtest;

namespace {

const std::string k_xdelta3 = std::string(KV_BINARY_DIR) + "/bin/xdelta3";

// Sets an environment variable for one scope.
struct ScopedEnv {
    std::string name;
    ScopedEnv(const char *n, const char *value) : name(n)
    {
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~ScopedEnv() { unsetenv(name.c_str()); }
};

std::vector<fs::path> leftovers(const fs::path &cache)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(cache, ec))
        out.push_back(e.path().filename());
    return out;
}

// A stock disc, a patched disc of the same layout, the delta between them,
// and a mods root (with the decoder beside it) holding a legacy package
// that ships the delta.
struct Derived {
    TempDir dir;
    fs::path mods = dir / "mods";
    fs::path stock = dir / "stock.bin";
    fs::path target = dir / "target.bin";
    fs::path package;
    std::string target_sha;
    uint64_t target_size = 0;

    Derived()
    {
        EXPECT_TRUE(make_disc(stock, {{"HELLO.TXT", "hello from the stock disc\n"}}));
        EXPECT_TRUE(make_disc(target, {{"HELLO.TXT", "hello from a modded disc!\n"}}));
        target_sha = sha256sum(target);
        target_size = fs::file_size(target);
        package = mods / "installed" / "mod.delta" / "1.0.0";
        fs::create_directories(package);
        EXPECT_EQ(run(k_xdelta3 + " -e -f -s " + quoted(stock) + " " + quoted(target) + " " +
                      quoted(package / "delta.vcdiff")),
                  0);
        write_package(mods, "mod.delta", "1.0.0",
                      "[[target]]\ngame_id = \"GAME\"\n"
                      "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" +
                          sha256sum(package / "delta.vcdiff") + "\"\noutput_size = " + std::to_string(target_size) +
                          "\noutput_sha256 = \"" + target_sha + "\"\n",
                      1);
        fs::create_symlink(k_xdelta3, dir / "xdelta3");
    }

    RuntimeMods &start()
    {
        std::string error;
        EXPECT_TRUE(mod_runtime_initialize(mods, "GAME", 0x80010000, fs::path(), &error)) << error;
        RuntimeMods &m = RuntimeMods::state();
        EXPECT_TRUE(m.manager.set_enabled("mod.delta", true, &error)) << error;
        return m;
    }

    // The committed plan's derived-disc entry under another name and with
    // the given changes, for materialize_derived_disc.
    ModResolution plan(const std::string &fingerprint) const
    {
        ModResolution p;
        p.ok = true;
        p.fingerprint = fingerprint;
        p.derived_discs.push_back(ModResolution::DerivedDisc{"vcdiff", package / "delta.vcdiff",
                                                             sha256sum(package / "delta.vcdiff"), target_size,
                                                             target_sha, "mod.delta"});
        return p;
    }
};

} // namespace

TEST(ModDerivedDisc, BuiltOnceThenReusedWhileIntact)
{
    Derived d;
    ScopedEnv env("KORVANTEL_XDELTA3", nullptr);
    d.start();
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit(d.dir / "stock.cue", &error, true)) << error;
    const std::string first = testing::internal::GetCapturedStdout();
    const fs::path image = mod_runtime_effective_disc_path();
    EXPECT_EQ(image, d.mods / "cache" / (mod_runtime_fingerprint() + ".bin"));
    EXPECT_EQ(sha256sum(image), d.target_sha);
    EXPECT_NE(first.find("korvantel: building derived disc for mod.delta...\n"), std::string::npos) << first;
    EXPECT_NE(first.find("korvantel: cached derived disc " + image.string() + "\n"), std::string::npos) << first;
    EXPECT_EQ(leftovers(d.mods / "cache"), std::vector<fs::path>{image.filename()});

    // The second commit builds nothing while the image is intact.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit(d.dir / "stock.cue", &error, true)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("derived disc"), std::string::npos);
    EXPECT_EQ(mod_runtime_effective_disc_path(), image);

    // Altered bytes of the right size, or the wrong size: built again.
    std::vector<uint8_t> bytes;
    read_file(image, bytes, nullptr);
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> edit;
    };
    const Case cases[] = {
        {"one byte flipped", [](std::vector<uint8_t> &b) { b[100] ^= 0xFF; }},
        {"last byte flipped", [](std::vector<uint8_t> &b) { b.back() ^= 0x01; }},
        {"one byte short", [](std::vector<uint8_t> &b) { b.pop_back(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> changed = bytes;
        c.edit(changed);
        write_bytes(image, changed);
        ASSERT_NE(sha256sum(image), d.target_sha);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(mod_runtime_commit(d.dir / "stock.cue", &error, true)) << error;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("korvantel: building derived disc for mod.delta...\n"), std::string::npos) << out;
        EXPECT_EQ(mod_runtime_effective_disc_path(), image);
        EXPECT_EQ(sha256sum(image), d.target_sha);
        EXPECT_EQ(leftovers(d.mods / "cache"), std::vector<fs::path>{image.filename()});
    }
}

TEST(ModDerivedDisc, FailuresLeaveNoFile)
{
    Derived d;
    RuntimeMods &m = d.start();
    m.disc_path = d.dir / "stock.cue";
    const fs::path cache = d.mods / "cache";
    write_text(d.dir / "exit2.sh", "#!/bin/sh\nexit 2\n");
    fs::permissions(d.dir / "exit2.sh", fs::perms::owner_all);
    write_text(d.dir / "not-executable", "#!/bin/sh\nexit 0\n");
    fs::permissions(d.dir / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
    write_text(d.dir / "nofile.cue", "TRACK 01 MODE2/2352\n");

    struct Case {
        const char *name;
        std::string decoder;  // KORVANTEL_XDELTA3 ("-": unset)
        std::function<void(ModResolution &)> edit;
        fs::path disc;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"wrong output hash", "-", [](ModResolution &p) { p.derived_discs[0].output_sha256 = std::string(64, '1'); },
         {}, "mod.delta: derived disc checksum failed"},
        {"wrong output size", "", [](ModResolution &p) { p.derived_discs[0].output_size += 2352; }, {},
         "mod.delta: derived disc has the wrong output size"},
        {"wrong patch hash", "-", [](ModResolution &p) { p.derived_discs[0].patch_sha256 = std::string(64, '2'); },
         {}, "mod.delta: derived-disc patch checksum failed"},
        {"decoder exits 2", (d.dir / "exit2.sh").string(), [](ModResolution &) {}, {},
         "trusted xdelta3 decoder failed with exit code 2"},
        {"decoder missing", (d.dir / "none").string(), [](ModResolution &) {}, {},
         "this mod needs the trusted xdelta3 decoder, but it is missing: " + (d.dir / "none").string()},
        {"decoder cannot start", (d.dir / "not-executable").string(), [](ModResolution &) {}, {},
         "cannot start trusted xdelta3 decoder (Windows error 13)"},
        {"cue without a file", "-", [](ModResolution &) {}, d.dir / "nofile.cue",
         "disc CUE has no source file: " + (d.dir / "nofile.cue").string()},
    };
    for (const Case &c : cases) {
        ScopedEnv env("KORVANTEL_XDELTA3", c.decoder == "-" ? nullptr : c.decoder.c_str());
        m.disc_path = c.disc.empty() ? d.dir / "stock.cue" : c.disc;
        ModResolution plan = d.plan(std::string(64, 'f'));
        c.edit(plan);
        fs::path out = "stale";
        std::string error;
        EXPECT_FALSE(materialize_derived_disc(m, plan, out, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
        EXPECT_TRUE(leftovers(cache).empty()) << c.name;
    }

    // A plan without a derived disc needs nothing.
    ModResolution none;
    fs::path out = "stale";
    std::string error;
    EXPECT_TRUE(materialize_derived_disc(m, none, out, &error));
    EXPECT_TRUE(out.empty());

    // Through installation, a failing decoder keeps the stock disc.
    ScopedEnv env("KORVANTEL_XDELTA3", (d.dir / "exit2.sh").c_str());
    EXPECT_FALSE(mod_runtime_commit(d.dir / "stock.cue", &error, true));
    EXPECT_EQ(error, "trusted xdelta3 decoder failed with exit code 2");
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    EXPECT_TRUE(mod_runtime_fingerprint().empty());
    EXPECT_FALSE(fs::exists(d.mods / "state.toml"));
}

TEST(ModDerivedDisc, DecoderLookup)
{
    {
        ScopedEnv env("KORVANTEL_XDELTA3", "/opt/tools/xd");
        EXPECT_EQ(derived_disc_decoder("/games/k/mods"), fs::path("/opt/tools/xd"));
    }
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        ScopedEnv env("KORVANTEL_XDELTA3", value);
        EXPECT_EQ(derived_disc_decoder("/games/k/mods"), fs::path("/games/k/xdelta3"));
        EXPECT_EQ(derived_disc_decoder("/games/k/mods/"), fs::path("/games/k/xdelta3"));
    }
}

TEST(ModDiscImage, CueFileLines)
{
    TempDir dir;
    struct Case {
        std::string cue;
        std::string file;  // relative to dir; "" = no file
    } cases[] = {
        {"FILE game.bin BINARY\nTRACK 01 MODE2/2352\n", "game.bin"},
        {"  \tfile \"my game (1).bin\" BINARY\n", "my game (1).bin"},
        {"REM x\r\nFILE \"sub\\data.bin\" BINARY\r\nFILE second.bin BINARY\r\n", "sub/data.bin"},
        {"FILE \"unterminated.bin BINARY\nFILE next.bin BINARY\n", "next.bin"},
        {"FILE\nFILE   \nFILE x\n", "x"},
        {"FILE ../up.bin BINARY\n", "../up.bin"},
        {"FILE /abs/disc.bin BINARY\n", "/abs/disc.bin"},
        {"TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        write_text(dir / "d.CUE", c.cue);
        std::string error;
        const fs::path got = raw_image_path(dir / "d.CUE", &error);
        if (c.file.empty()) {
            EXPECT_TRUE(got.empty()) << c.cue;
            EXPECT_EQ(error, "disc CUE has no source file: " + (dir / "d.CUE").string()) << c.cue;
        } else {
            EXPECT_EQ(got, (dir / c.file).lexically_normal()) << c.cue;
        }
    }
    std::string error;
    EXPECT_TRUE(raw_image_path(dir / "none.cue", &error).empty());
    EXPECT_EQ(error, "cannot open disc CUE: " + (dir / "none.cue").string());
    EXPECT_EQ(raw_image_path(dir / "game.iso", &error), dir / "game.iso");
}

TEST(ModDiscImage, QuotingWindowsArguments)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"plain", L"plain"},
        {L"", L""},
        {L"C:\\Program Files\\xdelta3.exe", L"\"C:\\Program Files\\xdelta3.exe\""},
        {L"a\\b", L"a\\b"},
        {L"dir with space\\", L"\"dir with space\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"back\\\"quote", L"\"back\\\\\\\"quote\""},
        {L"tab\there", L"\"tab\there\""},
        {L"line\nfeed", L"\"line\nfeed\""},
        {L"v\vt", L"\"v\vt\""},
        {L"a\\\\ b", L"\"a\\\\ b\""},
    };
    for (const auto &[in, want] : cases)
        EXPECT_EQ(quote_windows_argument(in), want);
}

TEST(ModDiscImage, ImageHashes)
{
    TempDir dir;
    ASSERT_TRUE(make_disc(dir / "a.bin", {{"DATA.TXT", std::string(7000, 'z')}}, "--iso " + quoted(dir / "a.iso")));
    const std::string bin_sha = python_range_sha(dir / "a.bin", 0, fs::file_size(dir / "a.bin"), false);
    ASSERT_EQ(bin_sha, sha256sum(dir / "a.bin"));
    std::string hex, error;
    // A cue sheet hashes its data file, as does the file itself.
    for (const char *name : {"a.cue", "a.bin"}) {
        ASSERT_TRUE(sha256_file(dir / name, hex, &error)) << error;
        EXPECT_EQ(hex, bin_sha) << name;
    }
    ASSERT_TRUE(sha256_file(dir / "a.iso", hex, &error)) << error;
    EXPECT_EQ(hex, sha256sum(dir / "a.iso"));
    hex = "stale";
    EXPECT_TRUE(sha256_file(fs::path(), hex, &error));
    EXPECT_TRUE(hex.empty());
    EXPECT_FALSE(sha256_file(dir / "none.bin", hex, &error));
    EXPECT_EQ(error.rfind("cannot fingerprint image: ", 0), 0u) << error;
    EXPECT_TRUE(hex.empty());

    // chdman's CHD (stored uncompressed: this chdman's compressed CD hunks
    // do not read back): the digest covers the raw sectors.
    ASSERT_EQ(run("chdman createcd -f -c none -i " + quoted(dir / "a.cue") + " -o " + quoted(dir / "a.chd") + " >/dev/null 2>&1"),
              0);
    ASSERT_TRUE(sha256_file(dir / "a.chd", hex, &error)) << error;
    EXPECT_EQ(hex, bin_sha);
    write_text(dir / "broken.chd", "not a CHD");
    EXPECT_FALSE(sha256_file(dir / "broken.chd", hex, &error));
    EXPECT_EQ(error, "cannot decode image fingerprint: " + (dir / "broken.chd").string());
}

TEST(ModDiscImage, RangeHashes)
{
    TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 20000; ++i)
        text += std::to_string(i * 7919) + ",";
    ASSERT_TRUE(make_disc(dir / "a.bin", {{"DATA.TXT", text}}, "--iso " + quoted(dir / "a.iso")));
    ASSERT_EQ(run("chdman createcd -f -c none -i " + quoted(dir / "a.cue") + " -o " + quoted(dir / "a.chd") + " >/dev/null 2>&1"),
              0);
    const uint64_t raw_size = fs::file_size(dir / "a.bin");
    const uint64_t user_size = raw_size / 2352 * 2048;
    struct Case {
        ModPatchTarget target;
        uint64_t offset, length;
    } cases[] = {
        {ModPatchTarget::disc_user, 2040, 16},            // across a user-data boundary
        {ModPatchTarget::disc_user, 16 * 2048, 2048 * 3}, // whole sectors
        {ModPatchTarget::disc_user, user_size - 16, 16},  // up to the end
        {ModPatchTarget::disc_user, 5, 0},
        {ModPatchTarget::disc_raw, 2350, 10},
        {ModPatchTarget::disc_raw, raw_size - 3000, 3000},
    };
    for (const Case &c : cases) {
        const bool user = c.target == ModPatchTarget::disc_user;
        const std::string want = python_range_sha(dir / "a.bin", c.offset, c.length, user);
        for (const char *image : {"a.cue", "a.bin", "a.chd"}) {
            std::string hex, error;
            ASSERT_TRUE(sha256_disc_range(dir / image, c.target, c.offset, c.length, hex, &error))
                << image << " " << c.offset << ": " << error;
            EXPECT_EQ(hex, want) << image << " " << c.offset << "+" << c.length;
        }
        if (user) {
            std::string hex, error;
            ASSERT_TRUE(sha256_disc_range(dir / "a.iso", c.target, c.offset, c.length, hex, &error)) << error;
            EXPECT_EQ(hex, python_range_sha(dir / "a.iso", c.offset, c.length, false)) << c.offset;
        }
    }

    // A FIFO under the image's name is refused by the open, never waited on.
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    struct Refusal {
        const char *image;
        ModPatchTarget target;
        uint64_t offset, length;
        std::string message;
    } refusals[] = {
        {"a.bin", ModPatchTarget::disc_user, user_size - 16, 17, "overlay expected range exceeds stock image"},
        {"a.cue", ModPatchTarget::disc_raw, raw_size, 1, "overlay expected range exceeds stock image"},
        {"a.bin", ModPatchTarget::disc_raw, UINT64_MAX, 2, "overlay expected range exceeds stock image"},
        {"a.chd", ModPatchTarget::disc_user, user_size - 16, 17, "overlay expected range exceeds stock CHD"},
        {"none.bin", ModPatchTarget::disc_raw, 0, 1, "cannot open stock image range: " + (dir / "none.bin").string()},
        {"none.chd", ModPatchTarget::disc_raw, 0, 1, "cannot open stock CHD range: " + (dir / "none.chd").string()},
        {"none.cue", ModPatchTarget::disc_raw, 0, 1, "cannot open disc CUE: " + (dir / "none.cue").string()},
        {"pipe.bin", ModPatchTarget::disc_raw, 0, 1, "cannot open stock image range: " + (dir / "pipe.bin").string()},
    };
    for (const Refusal &r : refusals) {
        std::string hex = "stale", error;
        EXPECT_FALSE(sha256_disc_range(dir / r.image, r.target, r.offset, r.length, hex, &error)) << r.image;
        EXPECT_EQ(error, r.message) << r.image;
    }
}
