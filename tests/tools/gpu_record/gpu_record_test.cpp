// GPU port recordings read by the programs that replay them, gl_render_demo
// and texpack_probe --session --replay: a recording larger than any reader takes (up
// to a 6 GB sparse file) is refused at once with its reason, and a broken
// one is named for what is wrong with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "tools/psxrun/gpu_record.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir()
    {
        std::random_device rd;
        path = fs::temp_directory_path() / ("kv_gpurec_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The magic, `records` records (a frame end each) and `tail` stray bytes;
// then grown (sparse) to `size` bytes when that is larger.
void write_recording(const fs::path &p, uint32_t records, size_t tail, uint64_t size, uint32_t tag = 2)
{
    std::ofstream out(p, std::ios::binary);
    out.write(gpu_record::kMagic, 8);
    for (uint32_t i = 0; i < records; ++i) {
        const uint8_t b[8] = {uint8_t(tag), 0, 0, 0, uint8_t(i + 1), 0, 0, 0};
        out.write(reinterpret_cast<const char *>(b), 8);
    }
    out.write("\0\0\0\0\0\0\0", std::streamsize(tail));
    out.close();
    if (size > fs::file_size(p))
        fs::resize_file(p, size);
}

struct ToolRun {
    int status = -1;
    std::string err;
};

ToolRun run_tool(const std::vector<std::string> &argv)
{
    ToolRun r;
    PlatformProcessOptions o;
    o.pipe_stdout = true;
    o.pipe_stderr = true;
    PlatformProcess *p = platform_process_spawn(argv, o);
    if (!p) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return r;
    }
    platform_process_communicate(p, nullptr, nullptr, &r.err);
    platform_process_wait(p, -1, &r.status);
    platform_process_close(p);
    return r;
}

} // namespace

TEST(GpuRecording, ReplayToolsRefuseWhatTheyCannotTake)
{
    TempDir dir;
    const std::string bin = std::string(KV_BINARY_DIR) + "/bin/";
    const uint64_t cap = gpu_record::kMaxBytes;
    struct Case {
        const char *name;
        uint32_t records;
        size_t tail;
        uint64_t size;
        uint32_t tag;
        std::string message;  // after "<path>"; "" replays
    };
    // Just over the limit first: a reader that takes it would take the
    // 6 GB one too, which is not tried then.
    const Case cases[] = {
        {"over.rec", 1, 0, cap + 8, 2, " is larger than a GPU recording may be (256 MiB)"},
        {"huge.rec", 1, 0, 6ull << 30, 2, " is larger than a GPU recording may be (256 MiB)"},
        {"three.rec", 3, 0, 0, 2, ""},
        {"cut.rec", 3, 5, 0, 2, " is truncated"},
        {"tag.rec", 2, 0, 0, 7, ": unknown record tag"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path rec = dir.path / c.name;
        write_recording(rec, c.records, c.tail, c.size, c.tag);
        const ToolRun demo = run_tool({bin + "gl_render_demo", "--in", rec.string(), "--renderer", "software", "--out",
                                   (dir.path / "out").string()});
        const ToolRun probe = run_tool({bin + "texpack_probe", "--session", (dir.path / "session").string(), "--replay", rec.string(),
                                     "--out", (dir.path / "probe").string()});
        fs::remove(rec);
        if (c.message.empty()) {
            EXPECT_EQ(demo.status, 0) << demo.err;
            EXPECT_EQ(demo.err.find(rec.string()), std::string::npos) << demo.err;
            continue;
        }
        EXPECT_EQ(demo.status, 1);
        EXPECT_EQ(demo.err, "gl_render_demo: " + rec.string() + c.message + "\n");
        EXPECT_NE(probe.status, 0);
        EXPECT_EQ(probe.err, "texpack_probe: " + rec.string() + c.message + "\n");
        ASSERT_FALSE(c.size > cap && demo.status == 0) << "a recording over the limit was replayed";
    }
}
