// The widescreen census on packets walked by DMA: no ring before the first
// drawing packet, one record per drawing packet with its fields
// sign-extended in the CSV, the newest 2,097,152 records kept, and an
// unwritable path refused.
#include <cstdio>
#include <filesystem>
#include <string>

#include "widescreen/ws_census.h"
#include "widescreen/ws_tags.h"
#include "ws_gpu_fixture.h"

namespace {

namespace fs = std::filesystem;

fs::path out_dir()
{
    const fs::path d = fs::path(KV_BINARY_DIR) / "ws_census_test";
    fs::create_directories(d);
    return d;
}

// The census state outlives a test, so it is cleared on both sides of each one: after the GPU
// fixture is up, and again before that fixture goes down.
class WsCensus : public WsGpu {
protected:
    void SetUp() override
    {
        WsGpu::SetUp();
        ws_census_reset_for_tests();
    }
    void TearDown() override
    {
        ws_census_reset_for_tests();
        WsGpu::TearDown();
    }
};

// Nothing has drawn yet.
TEST_F(WsCensus, NoRingBeforeTheFirstDrawingPacket)
{
    const fs::path p = out_dir() / "none.csv";
    // A file left by an earlier run would make the exists check below fail.
    fs::remove(p);
    // The frame range spans every 32-bit frame number, so the 0 comes from the missing ring and
    // not from the filter.
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, p.string().c_str()), 0);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(gpu_ws_census_seq(), 0u);
}

TEST_F(WsCensus, DrawingPacketsAppendRecordsThatParseAsCsv)
{
    gpu_ws_configure(16, 9, 0, 0, 1);  // X-squash: the tag shows
    // 0xFFFB is -5 as a signed halfword; the rows must show it as cam_x -5, and the 7 written next
    // as cam_y.
    psx_write_half(0x1F800176u, 0xFFFBu);
    psx_write_half(0x1F800186u, 7);
    frame(40000);
    // Vertex words hold y in the high half and x in the low one: 0x0005FFF0 is y 5, x -16.
    const std::vector<uint32_t> nodes = build_list(0x100000u, {
        {0xE1000000u},                                                    // environment: not counted
        {0x20102030u, 0x0005FFF0u, 0x00050040u, 0x00400010u},             // x -16, 64, 16
        {0x64808080u, 0x0020FFFDu, 0x00000000u, 0x00100010u},             // rectangle at x -3
        {0x40FFFFFFu, 0x00010002u, 0x00300040u},                          // line from x 2
    });
    gpu_ws_tag_screen_prim(nodes[2], 0);
    const uint64_t seq0 = gpu_ws_census_seq();
    run_list(nodes[0]);
    EXPECT_EQ(gpu_ws_census_seq() - seq0, 3u);
    const fs::path p = out_dir() / "rows.csv";
    EXPECT_EQ(gpu_ws_census_dump(40000, 40000, p.string().c_str()), 3);
    // This text is also the snprintf format: 0x%08X takes nodes[1] + 4, the packet's first word
    // after its link word. The rectangle has xmin equal to xmax because only its corner counts,
    // not its 16-pixel width.
    const std::string check =
        "python3 -c \"import csv,sys; r=list(csv.DictReader(open(sys.argv[1]))); "
        "assert [x['opcode'] for x in r]==['0x20','0x64','0x40'], r; "
        "assert r[0]['src_addr']=='0x%08X' and r[0]['xmin']=='-16' and r[0]['xmax']=='64', r[0]; "
        "assert r[0]['x']=='-16' and r[0]['y']=='5' and r[0]['cam_x']=='-5' and r[0]['cam_y']=='7', r[0]; "
        "assert r[1]['x']=='-3' and r[1]['xmin']=='-3' and r[1]['xmax']=='-3' and r[1]['tagged']=='1', r[1]; "
        "assert r[0]['tagged']=='0' and r[2]['x']=='2' and r[2]['base_x']=='0' and r[2]['frame']=='40000'\" ";
    char cmd[2048];
    std::snprintf(cmd, sizeof cmd, (check + "'%s'").c_str(), nodes[1] + 4, p.string().c_str());
    // A failed assert makes python exit non-zero.
    EXPECT_EQ(std::system(cmd), 0) << cmd;
    // Switched off: nothing is appended.
    EXPECT_EQ(gpu_ws_census_set(0), 0);
    // Starting at nodes[1] walks the same three drawing packets again, so an unchanged count is
    // down to the switch.
    run_list(nodes[1]);
    EXPECT_EQ(gpu_ws_census_seq() - seq0, 3u);
    gpu_ws_census_set(1);
}

TEST_F(WsCensus, RingKeepsTheNewestRecordsAndRefusesAnUnwritablePath)
{
    const fs::path p = out_dir() / "ring.csv";
    frame(50001);
    // The only record of frame 50001, used below as the marker for the oldest entry.
    ws_census_append(1, 2, 1, 1, 0, 0x20);
    // The ring holds a record here, so -1 reports the path, unlike the 0 of an empty census.
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, "/nonexistent-census-dir/x.csv"), -1);
    EXPECT_EQ(gpu_ws_census_dump(50001, 50001, p.string().c_str()), 1);
    frame(50002);
    const uint64_t seq = gpu_ws_census_seq();
    // 2,097,151 records plus the marker fill the ring exactly; the next append overwrites the
    // marker.
    for (uint64_t i = 0; i < 2097151; ++i)
        ws_census_append(0, 0, 0, 0, 0, 0x60);
    EXPECT_EQ(gpu_ws_census_dump(50001, 50001, p.string().c_str()), 1);  // 2,097,152 held: still there
    frame(50003);
    ws_census_append(0, 0, 0, 0, 0, 0x60);
    // seq was read after the marker: 2,097,151 + 1 appends since. The count keeps rising when
    // records are overwritten.
    EXPECT_EQ(gpu_ws_census_seq(), seq + 2097152);
    EXPECT_EQ(gpu_ws_census_dump(50001, 50001, p.string().c_str()), 0);  // the oldest is gone
    EXPECT_EQ(gpu_ws_census_dump(50003, 50003, p.string().c_str()), 1);
}

}  // namespace
