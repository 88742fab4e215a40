// Save slots across processes: psxrun saves the demo disc's machine at one
// frame and runs on; a second psxrun loads that slot and runs the same number
// of frames. Both end on the same picture, VRAM and guest cycle, and the
// second one's audio is the first one's tail. state_info reads the slot.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin/";
const std::string kDisc = std::string(KV_BINARY_DIR) + "/demo/demo.cue";

int run(const std::string &cmd)
{
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string field(const std::string &json, const std::string &key)
{
    const size_t k = json.find("\"" + key + "\": ");
    if (k == std::string::npos)
        return {};
    const size_t s = k + key.size() + 4;
    return json.substr(s, json.find_first_of(",\n}", s) - s);
}

std::string text(const fs::path &p)
{
    const std::vector<uint8_t> v = read_file(p);
    return std::string(v.begin(), v.end());
}

TEST(StatePsxrun, DemoDiscSlotCarriesTheMachineAcrossProcesses)
{
    const fs::path dir = fs::path(KV_BINARY_DIR) / "state_psxrun_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string saves = (dir / "saves").string();
    ASSERT_EQ(run(kBin + "psxrun --disc " + kDisc + " --frames 400 --save-root " + saves + " --save-slot 0@200 --out " +
                  (dir / "a").string() + " 2>" + (dir / "a.err").string()),
              0)
        << text(dir / "a.err");
    const std::string a_err = text(dir / "a.err");
    const size_t done = a_err.find("psxrun: save slot 1 done (audio frame ");
    ASSERT_NE(done, std::string::npos) << a_err;
    const size_t saved_frame = std::stoull(a_err.substr(done + 38));
    fs::path slot;
    for (const auto &e : fs::recursive_directory_iterator(saves))
        if (e.path().extension() == ".pst")
            slot = e.path();
    ASSERT_FALSE(slot.empty());
    EXPECT_EQ(slot.parent_path().filename(), "openbios");
    EXPECT_TRUE(fs::exists(fs::path(slot).replace_extension(".thumb")));

    ASSERT_EQ(run(kBin + "psxrun --disc " + kDisc + " --frames 200 --save-root " + saves + " --load-slot 0 --out " +
                  (dir / "b").string() + " 2>" + (dir / "b.err").string()),
              0)
        << text(dir / "b.err");
    const std::string b_err = text(dir / "b.err");
    ASSERT_NE(b_err.find("psxrun: load slot 1 done"), std::string::npos) << b_err;

    const std::string ja = text(dir / "a" / "summary.json"), jb = text(dir / "b" / "summary.json");
    EXPECT_FALSE(field(ja, "end_cycle").empty());
    EXPECT_EQ(field(ja, "end_cycle"), field(jb, "end_cycle"));
    EXPECT_TRUE(read_file(dir / "a" / "display.png") == read_file(dir / "b" / "display.png"));
    EXPECT_TRUE(read_file(dir / "a" / "vram.png") == read_file(dir / "b" / "vram.png"));
    const std::vector<uint8_t> wa = read_file(dir / "a" / "audio.wav"), wb = read_file(dir / "b" / "audio.wav");
    // B's audio is A's from the saved moment on.
    ASSERT_GT(wb.size(), 44u + 4 * 44100);
    ASSERT_GE(wa.size(), 44 + 4 * saved_frame + (wb.size() - 44));
    EXPECT_TRUE(std::equal(wb.begin() + 44, wb.end(), wa.begin() + 44 + 4 * saved_frame)) << "B's audio is A's tail";

    // state_info: the header, 19 sections, and the checker's verdict.
    ASSERT_EQ(run(kBin + "state_info " + slot.string() + " >" + (dir / "info.txt").string()), 0);
    const std::string info = text(dir / "info.txt");
    EXPECT_NE(info.find("magic 50535842 version 9"), std::string::npos) << info;
    EXPECT_NE(info.find("framing: 19 sections"), std::string::npos) << info;
    EXPECT_NE(info.find("section   2 ram           zlib"), std::string::npos) << info;
    EXPECT_NE(info.find("compatible: yes"), std::string::npos) << info;
    EXPECT_EQ(run(kBin + "state_info " + slot.string() + " --bios 1 >" + (dir / "info2.txt").string()), 1);
    EXPECT_NE(text(dir / "info2.txt").find("compatible: no bios="), std::string::npos);
}

// A slot holding what no machine can hold is refused at load before any of
// it applies: r0 set, a resume pc in the I/O ports or in KSEG2, a status
// register of all ones. psxrun says so, runs its frames on from the machine
// it had and exits 1.
TEST(StatePsxrun, SlotWithImpossibleRegistersIsRefusedAndTheRunGoesOn)
{
    const fs::path dir = fs::path(KV_BINARY_DIR) / "state_psxrun_r0_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string saves = (dir / "saves").string();
    ASSERT_EQ(run(kBin + "psxrun --disc " + kDisc + " --frames 60 --save-root " + saves + " --save-slot 0@30 --out " +
                  (dir / "a").string() + " 2>" + (dir / "a.err").string()),
              0)
        << text(dir / "a.err");
    fs::path slot;
    for (const auto &e : fs::recursive_directory_iterator(saves))
        if (e.path().extension() == ".pst")
            slot = e.path();
    ASSERT_FALSE(slot.empty());
    ASSERT_EQ(run(std::string(KV_PYTHON) + " " + KV_DERIVE_IMAGES + " " + slot.string() + " " +
                  (dir / "derived").string()),
              0);

    for (const char *name : {"r0_set", "pc_io", "pc_kseg2", "sr_all_ones"}) {
        SCOPED_TRACE(name);
        fs::copy_file(dir / "derived" / (std::string(name) + ".pst"), slot, fs::copy_options::overwrite_existing);
        const fs::path out = dir / (std::string("b_") + name);
        const std::string err = out.string() + ".err";
        ASSERT_EQ(run("timeout -s KILL 300 " + kBin + "psxrun --disc " + kDisc + " --frames 120 --save-root " +
                      saves + " --load-slot 0 --out " + out.string() + " 2>" + err),
                  1)
            << text(err);
        const std::string b_err = text(err);
        EXPECT_NE(b_err.find("psxrun: load slot 1 FAILED"), std::string::npos) << b_err;
        EXPECT_EQ(b_err.find("LOADED slot"), std::string::npos) << b_err;
        EXPECT_EQ(b_err.find("FAIL-FAST"), std::string::npos) << b_err;
        EXPECT_EQ(field(text(out / "summary.json"), "frames"), "120") << text(out / "summary.json");
    }
    fs::remove_all(dir);
}

}  // namespace
