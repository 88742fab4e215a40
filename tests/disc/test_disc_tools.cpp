// The disc layer through the programs a user runs on a disc: disc_info and
// psxrun. A cue sheet whose TITLE or REM text holds the letters FILE keeps
// every track (and so its identity), and a disc file swapped for a FIFO
// while a program opens it never holds the program: the open itself refuses
// the FIFO.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "disc_test_util.h"
#include "platform/process.h"

using namespace disc_test;

namespace {

const std::string k_bin = std::string(KV_BINARY_DIR) + "/bin/";

struct ToolRun {
    bool ended = false;
    int status = -1;
    std::string out;
};

// Runs a tool to its end; a run still going after the hang guard is killed
// and reported as not ended.
ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {k_bin + tool};
    argv.insert(argv.end(), args.begin(), args.end());
    PlatformProcessOptions o;
    o.pipe_stdout = true;
    o.pipe_stderr = true;  // read and dropped: the verdict is the output and the end
    ToolRun r;
    PlatformProcess* p = platform_process_spawn(argv, o);
    if (p == nullptr) {
        ADD_FAILURE() << "cannot start " << tool;
        return r;
    }
    std::string err;
    platform_process_communicate(p, nullptr, &r.out, &err);
    // Hang guard only: a run that works ends in well under a second.
    constexpr int k_hang_guard_ms = 60000;
    r.ended = platform_process_wait(p, k_hang_guard_ms, &r.status) == 1;
    if (!r.ended) {
        platform_process_kill(p);
        platform_process_wait(p, -1, &r.status);
    }
    platform_process_close(p);
    return r;
}

std::string line_of(const std::string& out, const std::string& head) {
    const size_t at = out.find("\n" + head);
    if (at == std::string::npos) return {};
    const size_t end = out.find('\n', at + 1);
    return out.substr(at + 1, end - at - 1);
}

// The fixture's two-track dump copied into dir, its sheet written from text.
void two_track_dump(const TempDir& dir, const std::string& sheet) {
    fs::copy_file(fixture("disc.bin"), dir / "disc.bin");
    fs::copy_file(fixture("audio.bin"), dir / "audio.bin");
    write_text(dir / "disc.cue", sheet);
}

}  // namespace

TEST(DiscTools, LinesHoldingFileKeepTheTracks) {
    TempDir plain;
    two_track_dump(plain, "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                          "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                          "    INDEX 01 00:02:00\n");
    const ToolRun want = run_tool("disc_info", {"--no-crc", (plain / "disc.cue").string()});
    ASSERT_TRUE(want.ended);
    ASSERT_EQ(want.status, 0) << want.out;
    ASSERT_EQ(line_of(want.out, "toc:"), "toc:         ok tracks=2 leadout=674");
    const std::string fingerprint = line_of(want.out, "fingerprint:");
    ASSERT_EQ(fingerprint.size(), 13u + 64u) << want.out;

    // Lines that only hold the letters: inside a track, before its INDEX 01,
    // and between the files.
    const char* lines[] = {"    TITLE \"PROFILE\"", "    PERFORMER \"FILEMON\"", "REM FILE \"audio.bin\" BINARY",
                           "    SONGWRITER \"A FILE\"", "  FILEX \"disc.bin\" BINARY"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        TempDir dir;
        two_track_dump(dir, std::string("FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n") + line +
                                "\n    INDEX 01 00:00:00\nFILE \"audio.bin\" BINARY\n" + line +
                                "\n  TRACK 02 AUDIO\n" + line + "\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
        const ToolRun r = run_tool("disc_info", {"--no-crc", (dir / "disc.cue").string()});
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("track 01:    data  start=0 pregap=0\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("track 02:    audio start=374 pregap=224\n"), std::string::npos) << r.out;
        EXPECT_EQ(line_of(r.out, "toc:"), "toc:         ok tracks=2 leadout=674");
        EXPECT_EQ(line_of(r.out, "fingerprint:"), fingerprint);
    }
}

// A sheet that begins with a UTF-8 byte-order mark (as editors on other
// systems save it) mounts as the same sheet without the mark: its audio
// track, its identity and no fall-back to the bare .bin.
TEST(DiscTools, SheetWithAByteOrderMarkMountsWithItsAudioTrack) {
    const std::string sheet = "FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                              "FILE \"audio.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
                              "    INDEX 01 00:02:00\r\n";
    TempDir plain, marked;
    two_track_dump(plain, sheet);
    two_track_dump(marked, "\xEF\xBB\xBF" + sheet);
    const ToolRun want = run_tool("disc_info", {"--no-crc", (plain / "disc.cue").string()});
    const ToolRun r = run_tool("disc_info", {"--no-crc", (marked / "disc.cue").string()});
    ASSERT_TRUE(want.ended && r.ended);
    ASSERT_EQ(want.status, 0) << want.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(line_of(r.out, "uses cue:"), "uses cue:    yes  redirected: no  fell back: no") << r.out;
    EXPECT_NE(r.out.find("track 02:    audio start=374 pregap=224\n"), std::string::npos) << r.out;
    EXPECT_EQ(line_of(r.out, "toc:"), "toc:         ok tracks=2 leadout=674");
    EXPECT_EQ(line_of(r.out, "fingerprint:"), line_of(want.out, "fingerprint:"));
}

// One name of a dump swapped, over and over, between the real file and a
// FIFO (each put in place by a rename, so the name always holds one of
// them) while the tool opens the disc, run after run. Every run ends; a
// run that opened the FIFO's name in the wrong moment refuses the disc.
TEST(DiscTools, FileSwappedForFifoNeverHolds) {
    struct Case {
        const char* tool;
        const char* swapped;  // the name in the dump that is swapped
        const char* open;     // what the tool is given
    };
    const Case cases[] = {
        {"psxrun", "disc.bin", "disc.bin"},
        {"disc_info", "disc.cue", "disc.cue"},
        {"disc_info", "disc.bin", "disc.cue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.swapped);
        TempDir dir;
        if (std::string(c.open) == "disc.cue")
            two_track_dump(dir, "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n");
        else
            fs::copy_file(fixture("disc.bin"), dir / "disc.bin");
        const fs::path name = dir / c.swapped;
        const fs::path keep = dir / "kept";
        ASSERT_EQ(link(name.c_str(), keep.c_str()), 0);
        const fs::path fifo_tmp = dir / "fifo.tmp", file_tmp = dir / "file.tmp";

        std::atomic<bool> done{false};
        std::atomic<long> swaps{0};
        std::thread swapper([&] {
            // Bounded: it stops with the runs, or after this many swaps.
            for (long i = 0; i < 20000000 && !done.load(); ++i) {
                if (i % 2 == 0) {
                    if (mkfifo(fifo_tmp.c_str(), 0600) == 0) std::rename(fifo_tmp.c_str(), name.c_str());
                } else {
                    if (link(keep.c_str(), file_tmp.c_str()) == 0) std::rename(file_tmp.c_str(), name.c_str());
                }
                swaps.store(i + 1);
            }
        });
        int ended = 0;
        const std::string out_dir = (dir / "out").string();
        for (int run = 0; run < 20; ++run) {
            std::vector<std::string> args;
            if (std::string(c.tool) == "psxrun")
                args = {"--disc", (dir / c.open).string(), "--frames", "1", "--out", out_dir};
            else
                args = {"--no-crc", (dir / c.open).string()};
            const ToolRun r = run_tool(c.tool, args);
            EXPECT_TRUE(r.ended) << "run " << run << " was held";
            EXPECT_LT(r.status, 128) << "run " << run << " ended by a signal";
            ended += r.ended;
        }
        done.store(true);
        swapper.join();
        EXPECT_EQ(ended, 20);
        EXPECT_GT(swaps.load(), 0);
    }
}
