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
    EXPECT_EQ(slot.parent_path().parent_path().filename(), "openbios");
    EXPECT_EQ(slot.parent_path().filename().string().rfind("exe-", 0), 0u) << "the demo disc's folder: " << slot;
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

    // A file that is no save state (the disc's cue sheet, a few bytes) is
    // called so, with exit 1 as the help says.
    {
        FILE *f = std::fopen((dir / "short.pst").c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs("PSX", f);
        std::fclose(f);
    }
    const struct {
        std::string file, says;
    } nonstates[] = {{kDisc, "not a save state: it starts with "},
                     {(dir / "short.pst").string(), "not a save state: shorter than a machine-state header (36 bytes)"}};
    for (const auto &c : nonstates) {
        EXPECT_EQ(run(kBin + "state_info " + c.file + " >" + (dir / "info3.txt").string()), 1) << c.file;
        const std::string said = text(dir / "info3.txt");
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("compatible:"), std::string::npos) << said;
    }
    EXPECT_EQ(run(kBin + "state_info --help >" + (dir / "help.txt").string()), 0);
    EXPECT_NE(text(dir / "help.txt").find("1 not compatible or not a save state"), std::string::npos);
}

// A fresh folder `dir`: psxrun saves slot 0 of the demo at frame 30 (of
// `frames`) into dir/saves, and the state derivation script writes its
// edited copies of that slot into dir/derived. *slot is the saved file.
void save_and_derive(const fs::path &dir, int frames, fs::path *slot)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string saves = (dir / "saves").string();
    ASSERT_EQ(run(kBin + "psxrun --disc " + kDisc + " --frames " + std::to_string(frames) + " --save-root " + saves +
                  " --save-slot 0@30 --out " + (dir / "a").string() + " 2>" + (dir / "a.err").string()),
              0)
        << text(dir / "a.err");
    for (const auto &e : fs::recursive_directory_iterator(saves))
        if (e.path().extension() == ".pst")
            *slot = e.path();
    ASSERT_FALSE(slot->empty());
    ASSERT_EQ(run(std::string(KV_PYTHON) + " " + KV_DERIVE_IMAGES + " " + slot->string() + " " +
                  (dir / "derived").string()),
              0);
}

// A slot holding what no machine can hold, or what the run cannot go on
// from, is refused at load before any of it applies: r0 set; a resume pc
// in the I/O ports, KSEG2, expansion region 1 (physical, KSEG0, KSEG1) or
// the BIOS ROM past its code, none of which the dispatcher runs; a status
// register with bits the CPU holds at zero, or one that takes interrupts
// through the ROM vectors; a GPU collecting a packet its command switch
// cannot run (a polyline, or longer than its command). psxrun names the reason, runs its frames on from
// the machine it had and exits 1. state_info gives the loader's verdict on
// the same files.
TEST(StatePsxrun, SlotWithImpossibleRegistersIsRefusedAndTheRunGoesOn)
{
    const fs::path dir = fs::path(KV_BINARY_DIR) / "state_psxrun_r0_test";
    const std::string saves = (dir / "saves").string();
    fs::path slot;
    ASSERT_NO_FATAL_FAILURE(save_and_derive(dir, 60, &slot));

    struct Case {
        const char *name;
        std::string reason;
    };
    const std::string cpu = "section 1 (cpu): ";
    const std::string nothing = " is where the dispatcher runs nothing";
    const std::string bev = " takes interrupts through the ROM vectors (BEV), where the BIOS image holds no handler";
    const std::string zero = " sets bits the CPU holds at zero";
    const std::vector<Case> cases = {
        {"r0_set", cpu + "r0 = 0x80000000 (wired to zero)"},
        {"pc_io", cpu + "resume pc 0x1F801810" + nothing},
        {"pc_kseg2", cpu + "resume pc 0xFFFE0130" + nothing},
        {"pc_exp1", cpu + "resume pc 0x1F000000" + nothing},
        {"pc_exp1_kseg0", cpu + "resume pc 0x9F400000" + nothing},
        {"pc_exp1_kseg1", cpu + "resume pc 0xBF7FFFFC" + nothing},
        {"pc_bios_tail", cpu + "resume pc 0x1FC7FFFC" + nothing},
        {"pc_bios_tail_kseg1", cpu + "resume pc 0xBFC7FFF0" + nothing},
        {"sr_all_ones", cpu + "status register 0xFFFFFFFF" + zero},
        {"sr_bit23", cpu + "status register 0x40800401" + zero},
        {"sr_bev_ie", cpu + "status register 0x0040FF01" + bev},
        {"sr_bev_isc_ie", cpu + "status register 0x0041FF01" + bev},
        {"gpu_polyline_collect",
         "section 7 (gpu): GP0 packet being collected starts with polyline command 0x48, which the port streams"},
        {"gpu_line_too_long",
         "section 7 (gpu): GP0 packet being collected starts with command 0x40, which takes 3 words, not 9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = dir / "derived" / (std::string(c.name) + ".pst");
        fs::copy_file(image, slot, fs::copy_options::overwrite_existing);
        const fs::path out = dir / (std::string("b_") + c.name);
        const std::string err = out.string() + ".err";
        ASSERT_EQ(run("timeout -s KILL 300 " + kBin + "psxrun --disc " + kDisc + " --frames 120 --save-root " +
                      saves + " --load-slot 0 --out " + out.string() + " 2>" + err),
                  1)
            << text(err);
        const std::string b_err = text(err);
        EXPECT_NE(b_err.find("savestate: LOAD FAILED slot 1 " + slot.string() + ": " + c.reason + "\n"),
                  std::string::npos)
            << b_err;
        EXPECT_NE(b_err.find("psxrun: load slot 1 FAILED"), std::string::npos) << b_err;
        EXPECT_EQ(b_err.find("LOADED slot"), std::string::npos) << b_err;
        EXPECT_EQ(b_err.find("FAIL-FAST"), std::string::npos) << b_err;
        EXPECT_EQ(b_err.find("FATAL"), std::string::npos) << b_err;
        EXPECT_EQ(field(text(out / "summary.json"), "frames"), "120") << text(out / "summary.json");

        const fs::path info = out.string() + ".info";
        EXPECT_EQ(run(kBin + "state_info " + image.string() + " >" + info.string()), 1);
        EXPECT_NE(text(info).find("compatible: no " + c.reason + "\n"), std::string::npos) << text(info);
    }

    // The GPU collecting a line packet it can finish loads, and the run
    // goes on through the packet.
    {
        fs::copy_file(dir / "derived" / "gpu_line_collect.pst", slot, fs::copy_options::overwrite_existing);
        const fs::path out = dir / "b_gpu_line_collect";
        const std::string err = out.string() + ".err";
        EXPECT_EQ(run("timeout -s KILL 300 " + kBin + "psxrun --disc " + kDisc + " --frames 60 --save-root " + saves +
                      " --load-slot 0 --out " + out.string() + " 2>" + err),
                  0)
            << text(err);
        EXPECT_NE(text(err).find("savestate: LOADED slot 1"), std::string::npos) << text(err);
        EXPECT_EQ(text(err).find("FATAL"), std::string::npos) << text(err);
    }

    // A slot with no file: the line says so.
    fs::remove(slot);
    const std::string err = (dir / "missing.err").string();
    EXPECT_EQ(run(kBin + "psxrun --disc " + kDisc + " --frames 30 --save-root " + saves + " --load-slot 0 --out " +
                  (dir / "missing").string() + " 2>" + err),
              1);
    EXPECT_NE(text(err).find("savestate: LOAD FAILED slot 1 " + slot.string() + ": no such file\n"), std::string::npos)
        << text(err);
    fs::remove_all(dir);
}

// A state whose resume pc sits at the very end of the RAM window with no
// jump before it loads (the dispatcher can enter it), and the loader says
// there and then that its code falls into unmapped memory, so the stop
// that follows has its cause on the terminal.
TEST(StatePsxrun, SlotResumingAtTheEndOfRamSaysWhereItWillStop)
{
    const fs::path dir = fs::path(KV_BINARY_DIR) / "state_psxrun_ram_end_test";
    const std::string saves = (dir / "saves").string();
    fs::path slot;
    ASSERT_NO_FATAL_FAILURE(save_and_derive(dir, 40, &slot));
    fs::copy_file(dir / "derived" / "pc_ram_end.pst", slot, fs::copy_options::overwrite_existing);
    const std::string err = (dir / "b.err").string();
    run("timeout -s KILL 300 " + kBin + "psxrun --disc " + kDisc + " --frames 60 --save-root " + saves +
        " --load-slot 0 --out " + (dir / "b").string() + " 2>" + err);
    const std::string b_err = text(err);
    const size_t said = b_err.find("savestate: slot 1 resumes at pc=0x807FFFF8, 8 bytes before the end of RAM, with "
                                   "no jump on the way: the run falls into unmapped memory at 0x80800000 and stops "
                                   "there\n");
    EXPECT_NE(said, std::string::npos) << b_err;
    EXPECT_GT(b_err.find("savestate: LOADED slot 1 -> resuming pc=0x807FFFF8"), said) << b_err;
    fs::remove_all(dir);
}

}  // namespace
