// Save slots in the test process, with an injected clock and a recording
// frontend: refusals and their messages, the 2,000 ms deferral, the fallback
// resume pc, loads that resume, loads that must put the machine back, the
// disc scope of file names, the one-time migration of older files, and a
// save that runs out of file size.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/osd.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "tests/support/machine_boot.h"
#include "tests/support/read_file.h"
#include "tests/support/writer_temps.h"

namespace fs = std::filesystem;

// The mod runtime's netplay profile, switchable by the tests.
static int g_profile_allows_states = 1;
// Answers from g_profile_allows_states, so a test makes requests fail as in a restrictive netplay
// mode by setting it to 0.
int psx_mod_netplay_savestates_supported() { return g_profile_allows_states; }

namespace {

// An image is saved and loaded under the same pair, and kEntry also appears in the slot file names
// as 80010000.
constexpr uint32_t kBios = 0x00C0FFEEu, kEntry = 0x80010000u;

// Thrown by fake_resume and caught in Slots::poll, carrying the pc at which the machine would go
// on.
struct Resumed {
    uint32_t pc;
};

// The hooks append to one log, so comparing it checks the order of messages as well as their text.
// The clock moves only when a test sets now.
struct Frontend {
    std::vector<std::string> log;
    uint64_t now = 0;
} g_fe;

uint64_t fake_now() { return g_fe.now; }
// In the log op 0 is a save and op 1 a load, and slots count from 0 as in the request calls.
void fake_refused(int op, int slot, const char *m)
{
    g_fe.log.push_back("refused " + std::to_string(op) + " " + std::to_string(slot) + " " + m);
}
void fake_notify(int op, int slot, int ok)
{
    g_fe.log.push_back("notify " + std::to_string(op) + " " + std::to_string(slot) + " " + std::to_string(ok));
}
void fake_loaded() { g_fe.log.push_back("loaded"); }
// The throw leaves savestate_poll at once, so whatever the log holds after a resumed load was
// recorded before the resume.
void fake_resume(uint32_t pc) { throw Resumed{pc}; }

// The top byte is widened before its shift, because a value of 0x80 or more shifted by 24 would
// not fit a signed int. Bytes 0B 00 00 00 give 11, the value the tests look for after
// machine_fill(11).
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// The text is a bare list of JSON members without braces. Its generation counts finished requests,
// failed ones included, and not refused or pending ones.
std::string status()
{
    char buf[160];
    savestate_status_json(buf, sizeof buf);
    return buf;
}

// Gives each test a booted machine, recording hooks and an empty state folder. Save-state settings
// are global to the process, so both SetUp and TearDown reset them. Tests call configure()
// themselves, since some need the unconfigured state, a disc scope or older files in place first.
class Slots : public testing::Test {
protected:
    CPUState cpu{};
    fs::path root;

    void SetUp() override
    {
        machine_boot(cpu);
        machine_fill(11);
        // Both addresses can serve as a resume pc, so a poll with hint 0 still succeeds unless a
        // test overwrites them.
        cpu.pc = 0x80010100u;
        cpu.gpr[31] = 0x80010200u;
        g_fe = Frontend{};
        g_profile_allows_states = 1;
        // Static, so the pointer handed over below stays valid after SetUp returns.
        static const SavestateHooks hooks{fake_now, fake_refused, fake_notify, fake_loaded, fake_resume};
        savestate_reset();
        savestate_set_hooks(&hooks);
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        root = fs::path(KV_BINARY_DIR) / ("state_slots_" + std::to_string(getpid()));
        fs::remove_all(root);
    }
    void TearDown() override
    {
        savestate_reset();
        savestate_set_hooks(nullptr);
        // A test that stops early with scope 2 set would otherwise pass its file naming on to the
        // next one.
        savestate_set_disc_scope(0);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void configure() { savestate_configure(root.c_str(), kBios, kEntry, "openbios", 0x5A5A5A5Au); }
    std::string slot_path(int slot)
    {
        char p[600];
        // EXPECT is used because a fatal ASSERT needs a function that returns void.
        EXPECT_EQ(savestate_slot_path(slot, p, sizeof p), 1);
        return p;
    }
    // Runs the safe point; answers the pc it resumed at (0 when it returned).
    uint32_t poll(uint32_t hint)
    {
        try {
            savestate_poll(&cpu, hint);
        } catch (const Resumed &r) {
            return r.pc;
        }
        return 0;
    }
};

// Collects three refusals in one log: not configured, netplay profile, blocked title. Each reason
// is lifted before the next is tried, so the messages cannot mask one another.
TEST_F(Slots, RequestsAreRefusedWithTheirMessages)
{
    EXPECT_EQ(savestate_request_save(0), 0);
    EXPECT_EQ(savestate_slot_exists(0), 0);
    configure();
    EXPECT_EQ(savestate_request_save(12), 0);  // silently
    // Valid slots are 0 to 11, so 12 and -1 lie just past each end, and neither adds a line to the
    // expected log.
    EXPECT_EQ(savestate_request_load(-1), 0);
    g_profile_allows_states = 0;
    EXPECT_EQ(savestate_request_load(3), 0);
    g_profile_allows_states = 1;
    EXPECT_EQ(savestate_set_title_blocked(1), 1);
    EXPECT_EQ(savestate_request_save(2), 0);
    EXPECT_EQ(savestate_set_title_blocked(0), 0);
    const std::vector<std::string> want = {
        "refused 0 0 Save states are not available yet",
        "refused 1 3 Save states are unavailable in this netplay mode",
        "refused 0 2 Save states are unavailable in this game mode",
    };
    EXPECT_EQ(g_fe.log, want);
    // Refused requests leave no trace in the status: generation stays 0 and last_slot stays -1.
    EXPECT_EQ(status(), "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"\",\"last_slot\":-1");

    // A title block drops what was pending.
    ASSERT_EQ(savestate_request_save(4), 1);
    EXPECT_EQ(savestate_pending(), 1);
    savestate_set_title_blocked(1);
    EXPECT_EQ(savestate_pending(), 0);
    // The dropped request had been accepted, so it must still be reported as a failed save.
    EXPECT_EQ(savestate_take_save_failed(), 1);
}

// Without a usable address the save stays pending and is retried at each poll. It fails once 2,000
// ms have passed: 11999 - 10000 = 1999 still waits, 12000 - 10000 = 2000 gives up.
TEST_F(Slots, SaveWithoutASafeResumePcFailsAfterTwoSeconds)
{
    configure();
    cpu.pc = 0x80000080u;  // inside the exception vector
    // With hint 0 as well, neither the hint, the pc nor register 31 offers an address to resume
    // at.
    cpu.gpr[31] = 0;
    ASSERT_EQ(savestate_request_save(5), 1);
    EXPECT_EQ(status(), "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":5");
    // The request was made at time 0, yet it is still pending at 11999. The wait is therefore
    // measured from the first poll that defers, not from the request.
    g_fe.now = 10000;
    testing::internal::CaptureStderr();
    EXPECT_EQ(poll(0), 0u);
    g_fe.now = 11999;
    EXPECT_EQ(poll(0), 0u);
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_TRUE(g_fe.log.empty());
    g_fe.now = 12000;
    EXPECT_EQ(poll(0), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    // Log messages number slots from 1, so slot 5 appears as slot 6, while the hooks and the
    // status keep 5.
    EXPECT_NE(err.find("savestate: deferring slot 6 \xE2\x80\x94 no safe resume PC (hint=0x00000000 cpu=0x80000080"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 6 \xE2\x80\x94 no safe resume PC"), std::string::npos) << err;
    // The search restarts one character past the first hit. Two polls deferred, but the line may
    // appear only once.
    EXPECT_EQ(err.find("deferring", err.find("deferring") + 1), std::string::npos) << "logged once";
    EXPECT_EQ(g_fe.log, std::vector<std::string>{"notify 0 5 0"});
    EXPECT_EQ(status(), "\"generation\":1,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":5");
    EXPECT_EQ(savestate_slot_exists(5), 0);
}

// Saves slot 0 twice, first with the fallback pc and then with a hint, and loads it into a changed
// machine.
TEST_F(Slots, SaveAndLoadRoundTripAndResume)
{
    configure();
    ASSERT_EQ(savestate_request_save(0), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(poll(0), 0u);  // hint 0: the cpu's own pc
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: slot 1 resume_pc was 0 \xE2\x80\x94 using fallback pc=0x80010100"), std::string::npos)
        << err;
    EXPECT_EQ(g_fe.log, std::vector<std::string>{"notify 0 0 1"});
    EXPECT_EQ(savestate_last_save_pc(), 0x80010100u);
    EXPECT_EQ(savestate_slot_exists(0), 1);
    int64_t mtime = 0;
    EXPECT_EQ(savestate_slot_mtime(0, &mtime), 1);
    EXPECT_GT(mtime, 0);
    std::vector<uint32_t> thumb(128 * 96);
    EXPECT_EQ(savestate_read_thumb(0, thumb.data(), 128, 96), 1);
    // The stored picture is 128 by 96, and a request for another width is refused rather than
    // scaled.
    EXPECT_EQ(savestate_read_thumb(0, thumb.data(), 127, 96), 0);
    EXPECT_EQ(thumb[0] >> 24, 0xFFu);
    // No temporary file of the writer may remain beside the finished slot.
    EXPECT_TRUE(writer_temps(fs::path(slot_path(0)).parent_path()).empty());
    char reasons[256];
    EXPECT_EQ(savestate_slot_compatible(0, reasons, sizeof reasons), 1);
    EXPECT_EQ(savestate_slot_compatible(1, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "missing");

    // An older residency file goes when no pack has anything to keep.
    const std::string hdres = slot_path(0).substr(0, slot_path(0).size() - 4) + ".hdres";
    std::ofstream(hdres) << "stale";
    g_fe.log.clear();
    // Differs from the hint passed below, so last_save_pc shows that a nonzero hint wins over the
    // cpu's own pc.
    cpu.pc = 0x80010300u;
    ASSERT_EQ(savestate_request_save(0), 1);
    EXPECT_EQ(poll(0x80010104u), 0u);
    EXPECT_EQ(savestate_last_save_pc(), 0x80010104u);
    EXPECT_FALSE(fs::exists(hdres));

    // Changes RAM and pc after the save, so the values checked below can only come from the image.
    machine_fill(77);
    cpu.pc = 0x80020000u;
    g_fe.log.clear();
    ASSERT_EQ(savestate_request_load(0), 1);
    EXPECT_EQ(poll(0), 0x80010104u);
    // Nothing refilled RAM between SetUp and the second save, so the image holds 11.
    EXPECT_EQ(le32(memory_get_ram_ptr()), 11u);
    EXPECT_EQ(cpu.pc, 0x80010104u);
    // Both hooks run before the resume, because fake_resume throws and nothing in the poll follows
    // it.
    EXPECT_EQ(g_fe.log, (std::vector<std::string>{"loaded", "notify 1 0 1"}));
    EXPECT_EQ(savestate_take_load_completed(), 1);
    // Two saves and one load have finished, hence generation 3.
    EXPECT_EQ(status(), "\"generation\":3,\"pending\":0,\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":0");
}

// Three loads fail in different ways: a bad resume pc, a missing file and a device that refuses
// its data. RAM gets a new fill before the first and the third, so a leftover of the image would
// show.
TEST_F(Slots, LoadsThatCannotResumeOrApplyPutTheMachineBack)
{
    configure();
    // An image that resumes in the exception vector.
    CPUState bad = cpu;
    bad.pc = 0x80000080u;
    // Written directly rather than through a save request, which would not accept this pc.
    ASSERT_EQ(boot_state_save(&bad, kBios, kEntry, slot_path(1).c_str()), 1);
    machine_fill(55);
    cpu.pc = 0x80030000u;
    ASSERT_EQ(savestate_request_load(1), 1);
    EXPECT_EQ(poll(0), 0u);
    EXPECT_EQ(le32(memory_get_ram_ptr()), 55u) << "the pre-load machine is back";
    EXPECT_EQ(cpu.pc, 0x80030000u);
    // The loaded hook is absent: the frontend hears only of the failure.
    EXPECT_EQ(g_fe.log, std::vector<std::string>{"notify 1 1 0"});
    EXPECT_EQ(savestate_take_load_failed(), 1);

    // A slot whose file is missing changes nothing.
    g_fe.log.clear();
    ASSERT_EQ(savestate_request_load(2), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(poll(0), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 3 " + slot_path(2)), std::string::npos) << err;
    EXPECT_EQ(le32(memory_get_ram_ptr()), 55u);

    // A device section holding what its device cannot take.
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, slot_path(3).c_str()), 1);
    const fs::path derived = root / "derived";
    const std::string cmd = std::string(KV_PYTHON) + " " + KV_DERIVE_IMAGES + " " + slot_path(3) + " " + derived.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Slot 3 already exists, and without this option the copy would throw.
    fs::copy_file(derived / "device_refuses.pst", slot_path(3), fs::copy_options::overwrite_existing);
    machine_fill(66);
    g_fe.log.clear();
    ASSERT_EQ(savestate_request_load(3), 1);
    EXPECT_EQ(poll(0), 0u);
    // The image was saved with fill 55, so 66 shows that none of its RAM stays after the refusal.
    EXPECT_EQ(le32(memory_get_ram_ptr()), 66u);
    EXPECT_EQ(g_fe.log, std::vector<std::string>{"notify 1 3 0"});
}

TEST_F(Slots, DiscScopeNamesTheFiles)
{
    savestate_set_disc_scope(2);
    configure();
    EXPECT_EQ(fs::path(slot_path(0)).filename(), "state_80010000_disc2_slot00.pst");
    EXPECT_EQ(fs::path(slot_path(0)).parent_path(), root / "openbios");
    ASSERT_EQ(savestate_request_save(0), 1);
    poll(0x80010100u);
    EXPECT_TRUE(fs::exists(root / "openbios" / "state_80010000_disc2_slot00.thumb"));
    savestate_set_disc_scope(0);
    // Scope 0 drops the disc part of the name at once, without configuring again.
    EXPECT_EQ(fs::path(slot_path(11)).filename(), "state_80010000_slot11.pst");
}

// The move happens inside configure(), so the older files must be laid out before it is called.
TEST_F(Slots, MigrationMovesLegacyFilesOnceWithoutReplacing)
{
    fs::create_directories(root / "openbios");
    auto write = [](const fs::path &p, std::vector<uint32_t> words) {
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char *>(words.data()), words.size() * 4);
    };
    write(root / "state_80010000_slot00.pst", {0x50535842u, 9, 0x5A5A5A5Au});  // the open BIOS
    write(root / "state_80010000_slot01.pst", {0x50535842u, 9, 0x11111111u});  // another BIOS
    write(root / "state_ABC_slot02.pst", {0});                                 // unreadable header
    // Its third word selects openbios, where the name is already taken, so this file stays where
    // it is.
    write(root / "state_80010000_slot03.pst", {0x50535842u, 8, 0x5A5A5A5Au});
    write(root / "openbios" / "state_80010000_slot03.pst", {1});  // already there: kept
    write(root / "state_80010000_disc2_slot00.pst", {2});         // carries a disc token
    fs::create_directories(root / "state_80010000_slot04.pst");   // a folder
    configure();
    EXPECT_TRUE(fs::exists(root / "openbios" / "state_80010000_slot00.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001" / "state_80010000_slot01.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001" / "state_ABC_slot02.pst"));
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot03.pst"));
    // The file already there has one word, 4 bytes; the legacy one would have 12.
    EXPECT_EQ(read_file(root / "openbios" / "state_80010000_slot03.pst").size(), 4u);
    EXPECT_TRUE(fs::exists(root / "state_80010000_disc2_slot00.pst"));
    const std::vector<uint8_t> m = read_file(root / ".pst_bios_isolated");
    // Moved are slot00, slot01 and the ABC file; slot03 is the one skipped. The disc2 file and the
    // folder count in neither number.
    EXPECT_EQ(std::string(m.begin(), m.end()), "korvantel-pst-bios-isolated-v1\nmoved=3\nskipped=1\n");

    // With the marker present nothing moves, even new legacy files.
    write(root / "state_80010000_slot05.pst", {0x50535842u, 9, 0x5A5A5A5Au});
    // Forgets the first configure, so only the marker on disk can stop a second migration.
    savestate_reset();
    configure();
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot05.pst"));
    EXPECT_FALSE(fs::exists(root / "openbios" / "state_80010000_slot05.pst"));
}

// A save that the file-size limit cuts short: the frontend hears of the
// failure and the older image still loads.
TEST_F(Slots, SaveBeyondTheFileSizeLimitKeepsTheOldSlot)
{
    configure();
    ASSERT_EQ(savestate_request_save(0), 1);
    poll(0x80010100u);
    ASSERT_EQ(savestate_slot_exists(0), 1);
    // The lowered limit applies to a whole process, so the failing save runs in a child and the
    // parent keeps its own limit and RAM.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal kills the process; ignored, the write returns an error that the
        // save can report.
        signal(SIGXFSZ, SIG_IGN);
        // 1 << 20 is 1 MiB, and the test relies on the image being larger than that.
        const struct rlimit lim = {1u << 20, 1u << 20};
        setrlimit(RLIMIT_FSIZE, &lim);
        savestate_set_hooks(nullptr);  // the program's own frontend messages
        machine_fill(999);
        if (savestate_request_save(0) != 1)
            _exit(3);
        savestate_poll(&cpu, 0x80010100u);
        // Exit code 3 means the request was refused, 1 a wrong message or flag, 0 success. _exit
        // skips the fixture's TearDown, which would delete the folder the parent still checks.
        _exit(std::string(host_osd_current_text()) == "Save failed slot 1" && savestate_take_save_failed() ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(writer_temps(fs::path(slot_path(0)).parent_path()).empty());
    // With RAM at 5 here and 999 in the child, reading 11 proves that the first save survived.
    machine_fill(5);
    CPUState c = cpu;
    ASSERT_EQ(boot_state_load(slot_path(0).c_str(), kBios, kEntry, &c), 1);
    EXPECT_EQ(le32(memory_get_ram_ptr()), 11u);
}

}  // namespace
