// The freeze heartbeat driven by a test clock, and the trace rings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/crash_trace.h"
#include "diag/trace_rings.h"
#include "tests/support/scoped_temp_cwd.h"
#include "tests/support/writer_temps.h"

// Drives the freeze heartbeat with made-up millisecond times, so no case has to wait, and fills
// the trace rings through their record calls before reading them back by total, index or JSON
// dump. Cases that write files work in a temporary folder, where small helpers read the results
// and Python's JSON parser judges them. The rings are process-wide state, so order matters: reset,
// arm, record, then read. Totals that may not start at zero are compared with a value taken first.
// The frame counter declared here belongs to the runtime, and the heartbeat case raises it to
// imitate progress.
extern uint64_t s_frame_count;

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p)
{
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Python exits nonzero when the file cannot be opened or parsed, so a missing file counts as bad
// JSON too.
bool python_json_ok(const fs::path &p)
{
    const std::string cmd = "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + p.string();
    return std::system(cmd.c_str()) == 0;
}

int count_dumps(const char *prefix)
{
    int n = 0;
    // Searching backwards from position 0 can match only at the start of the name, which makes
    // this a prefix test that adds 0 or 1.
    for (const auto &e : fs::directory_iterator("."))
        n += e.path().filename().string().rfind(prefix, 0) == 0;
    return n;
}

std::string state_of(const std::string &hb)
{
    // The 9 used below is the length of the searched text, quotes and colon included. With
    // "state":"paused" found at 0, the value starts at 9, its closing quote is at 15, and 15 - 0 -
    // 9 gives the 6 letters. An absent key gives an empty string.
    const size_t k = hb.find("\"state\":\"");
    return k == std::string::npos ? "" : hb.substr(k + 9, hb.find('"', k + 9) - k - 9);
}

// Each case starts from empty rings and leaves none behind.
class TraceRings : public ::testing::Test {
protected:
    void SetUp() override { trace_rings_reset_for_tests(); }
    void TearDown() override { trace_rings_reset_for_tests(); }
};

}  // namespace

TEST(FreezeHeartbeat, PausedRunningAndOneWedge)
{
    ScopedTempCwd cwd;
    freeze_heartbeat_reset();
    trace_rings_reset_for_tests();
    uint64_t t = 1000000;
    // The step's result matches the state text in the file: 0 is running, 1 paused and 2 wedged.
    EXPECT_EQ(freeze_heartbeat_step(t), 0);
    ASSERT_TRUE(fs::exists("psx_freeze_heartbeat.json"));
    EXPECT_TRUE(python_json_ok("psx_freeze_heartbeat.json"));
    EXPECT_EQ(state_of(slurp("psx_freeze_heartbeat.json")), "running");

    // Paused for ten seconds without progress: never wedged.
    freeze_heartbeat_set_paused(1);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(freeze_heartbeat_step(t += 100), 1);
    EXPECT_EQ(state_of(slurp("psx_freeze_heartbeat.json")), "paused");
    EXPECT_EQ(count_dumps("psx_freeze_dump_wedge_"), 0);
    freeze_heartbeat_set_paused(0);

    // Five seconds without progress: wedged, one dump however long it lasts.
    int st = 0;
    // The stall is measured from the last paused step, at 1,010,000. These 49 steps reach
    // 1,014,900, which is 4,900 ms and still running; the next one makes it 5,000 ms and wedged.
    for (int i = 0; i < 49; ++i)
        st = freeze_heartbeat_step(t += 100);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(freeze_heartbeat_step(t += 100), 2);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(freeze_heartbeat_step(t += 100), 2);
    EXPECT_EQ(count_dumps("psx_freeze_dump_wedge_"), 1);
    for (const auto &e : fs::directory_iterator(".")) {
        if (e.path().filename().string().rfind("psx_freeze_dump_wedge_", 0) == 0) {
            EXPECT_TRUE(python_json_ok(e.path()));
        }
    }
    EXPECT_EQ(state_of(slurp("psx_freeze_heartbeat.json")), "wedged");
    EXPECT_TRUE(python_json_ok("psx_freeze_heartbeat.json"));

    // Progress the emulation thread has not published yet is not seen.
    ++s_frame_count;
    EXPECT_EQ(freeze_heartbeat_step(t += 100), 2);
    // Published: running again, and the sample shows the new frame.
    freeze_heartbeat_publish();
    // The step compares published samples, so the counter raised above ends the wedge only now,
    // one publish later.
    EXPECT_EQ(freeze_heartbeat_step(t += 100), 0);
    const std::string hb = slurp("psx_freeze_heartbeat.json");
    // The comma after the number keeps a frame such as 1 from matching 10.
    EXPECT_NE(hb.find("\"sample\":{\"frame\":" + std::to_string(s_frame_count) + ","), std::string::npos) << hb;
    EXPECT_EQ(state_of(slurp("psx_freeze_heartbeat.json")), "running");
    EXPECT_TRUE(writer_temps(".").empty());
    freeze_heartbeat_reset();
}

TEST_F(TraceRings, EventRingWrapsAndDumps)
{
    ScopedTempCwd cwd;
    event_ring_clear();
    // One event more than the 65,536 the ring holds. Lookups go by sequence number, not slot: 0
    // has been overwritten and is refused, 1 is the oldest left and 65536 the newest.
    for (uint32_t i = 0; i < 65537; ++i)
        event_ring_record_aux(9, 17, i);
    EXPECT_EQ(event_ring_total(), 65537u);
    EventRingEntry e;
    EXPECT_EQ(event_ring_get(0, &e), 0);
    ASSERT_EQ(event_ring_get(1, &e), 1);
    EXPECT_EQ(e.value, 1u);
    ASSERT_EQ(event_ring_get(65536, &e), 1);
    EXPECT_EQ(e.value, 65536u);
    EXPECT_EQ(e.kind, 9);
    EXPECT_EQ(e.arg, 17);
    EXPECT_STREQ(event_ring_kind_name(e.kind), "ENQ");

    // The JSON dump stops 600 bytes before the end of its buffer.
    std::vector<char> buf(8192, '\x7F');
    const int n = event_ring_dump_json(buf.data(), (int)buf.size(), 1000);
    ASSERT_GT(n, 0);
    // The 2 allows for the closing "]}", so at most 7,594 bytes are used even though 1,000 events
    // were asked for.
    EXPECT_LE(n, 8192 - 600 + 2);
    EXPECT_EQ(buf[(size_t)n], '\0');
    const std::string text(buf.data(), (size_t)n);
    EXPECT_EQ(text.rfind("{\"total\":65537,\"events\":[{\"seq\":", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before Python opens it.
        std::ofstream("dump.json") << text;
        EXPECT_TRUE(python_json_ok("dump.json"));
    }
    // A large buffer holds the 256 newest by default.
    std::vector<char> big(1 << 20);
    // The dump runs while the constructor's arguments are evaluated, so the buffer is filled
    // before the string copies from it.
    const std::string all(big.data(), (size_t)event_ring_dump_json(big.data(), (int)big.size(), 0));
    // Sequences run from 0 to 65536, so the newest 256 start at 65537 - 256 = 65281, and 65280
    // must be missing.
    EXPECT_NE(all.find("\"seq\":65281,"), std::string::npos);
    EXPECT_EQ(all.find("\"seq\":65280,"), std::string::npos);

    // The file form: the newest 65,536 events, named event_ring.json.
    EXPECT_EQ(event_ring_dump_file(nullptr), 65536);
    EXPECT_TRUE(python_json_ok("event_ring.json"));
    // A failed open gives -1, distinct from the 0 of an empty ring, which still writes a valid
    // empty array.
    EXPECT_EQ(event_ring_dump_file("no/such/folder/x.json"), -1);
    event_ring_clear();
    EXPECT_EQ(event_ring_total(), 0u);
    EXPECT_EQ(event_ring_dump_file("empty.json"), 0);
    EXPECT_EQ(slurp("empty.json"), "[]\n");
}

TEST_F(TraceRings, DeviceTraceTimelineAndPresentRing)
{
    device_trace_arm(0);
    // While disarmed, a note returns 0 and leaves the total alone.
    EXPECT_EQ(device_trace_note(2, 5), 0);
    EXPECT_EQ(device_trace_total(), 0u);
    device_trace_arm(1);
    EXPECT_EQ(device_trace_note(2, 5), 1);
    EXPECT_EQ(device_trace_note(0, 0), 1);
    DeviceTraceEvent ev[4];
    ASSERT_EQ(device_trace_get(ev, 4), 2u);
    EXPECT_EQ(ev[0].source, 2u);
    EXPECT_EQ(ev[0].detail, 5u);
    EXPECT_STREQ(device_source_str(ev[0].source), "cdrom");
    EXPECT_STREQ(device_source_str(10), "pio");
    EXPECT_STREQ(device_source_str(11), "?");
    device_trace_reset();
    device_trace_arm(0);
    EXPECT_EQ(device_trace_total(), 0u);

    // Taken as a baseline because the total is not assumed to be zero. The first note then has
    // index t0, and the one made while frozen is dropped, not queued.
    const uint64_t t0 = gpu_timeline_total();
    gpu_timeline_note(9, 0x00100020, 0x00400080);
    gpu_timeline_set_frozen(1);
    gpu_timeline_note(1, 0, 1);
    EXPECT_EQ(gpu_timeline_total(), t0 + 1);
    gpu_timeline_set_frozen(0);
    GpuTimelineEntry g;
    ASSERT_EQ(gpu_timeline_get(t0, &g), 1);
    EXPECT_STREQ(gpu_timeline_kind_name(g.kind), "fill");
    EXPECT_EQ(g.b, 0x00400080u);

    // Starting values that differ from the expected zeros show that the calls really write their
    // outputs.
    uint32_t lo = 9, hi = 9;
    int count = -1;
    present_image_ring_span(&lo, &hi, &count);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(count, 0);
    present_image_ring_sequence_span(&lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
    // The ring keeps 600 images, so push 601 drops frame 1 and leaves 2 to 601. A push without
    // pixels still takes a place.
    for (uint32_t f = 1; f <= 601; ++f)
        present_image_ring_push(f, 320, 240, nullptr);
    present_image_ring_sequence_span(&lo, &hi);
    EXPECT_EQ(lo, 2u);
    EXPECT_EQ(hi, 601u);
    present_image_ring_span(&lo, &hi, &count);
    EXPECT_EQ(lo, 2u);
    EXPECT_EQ(hi, 601u);
    EXPECT_EQ(count, 600);
}

TEST_F(TraceRings, CardReadsAndCardDataWrites)
{
    card_read_summary_reset();
    uint8_t data[128];
    for (int i = 0; i < 128; ++i)
        data[i] = (uint8_t)i;
    // Offers 33 records where 32 are kept; the last one reported is sector 31, so the extra record
    // did not take the end of the list.
    for (int i = 0; i < 33; ++i)
        card_read_summary_record(1, 0x52, (uint16_t)i, 0x5A, 128, data);
    CardReadSummary *rs = nullptr;
    ASSERT_EQ(card_read_summary_get(&rs), 32u);
    EXPECT_EQ(rs[31].sector, 31);
    EXPECT_EQ(rs[0].data[15], 15);

    card_data_writes_reset();
    EXPECT_EQ(card_data_writes_check(0x1000, 0xAB, 1), 0);  // not armed
    // The first argument is the byte to watch for; the other three come back in the recorded hit
    // as mc_state, mc_idx and slot.
    card_data_writes_arm(0xAB, 10, 3, 1);
    EXPECT_EQ(g_card_data_watch_armed, 1);
    EXPECT_EQ(card_data_writes_check(0x1000, 0xAC, 1), 0);
    // The two-byte value 0x12AB matches through its low byte 0xAB. A hit also disarms the watch,
    // so the same byte is ignored two lines on.
    EXPECT_EQ(card_data_writes_check(0x2000, 0x12AB, 2), 1);
    EXPECT_EQ(g_card_data_watch_armed, 0);
    EXPECT_EQ(card_data_writes_check(0x2000, 0xAB, 1), 0);
    CardDataWrite *ring = nullptr;
    uint64_t total = 0;
    int idx = -1;
    ASSERT_EQ(card_data_writes_get(&ring, &total, &idx), 1u);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(ring[0].addr, 0x2000u);
    EXPECT_EQ(ring[0].width, 2);
    EXPECT_EQ(ring[0].mc_state, 10);
    EXPECT_EQ(ring[0].mc_idx, 3);
    EXPECT_EQ(ring[0].slot, 1);
}

namespace {
// Serves guest memory without a machine. The default mixes the address into the value, so a word
// read from the wrong address shows up as a mismatch.
uint32_t fake_read(void *, uint32_t addr)
{
    switch (addr) {
    case 0xA000E35Cu: return 0x80100000u;  // current thread block
    case 0x80100088u: return 0x4000u;      // its state field
    default: return addr ^ 0x55u;
    }
}
int game_entry(uint32_t a) { return a == 0x80012340u; }
}  // namespace

TEST_F(TraceRings, ParityTraceAndSegmentMisses)
{
    parity_trace_reset();
    const uint32_t watch[2] = {0x800CD3F8u, 0x801FEB78u};
    // The 0x88 is added to the thread block pointer read from 0xA000E35C: 0x80100000 + 0x88 is
    // 0x80100088, where fake_read holds the state.
    parity_trace_config(0xA000E35Cu, 0x800CD3F8u, 0x88, 0, watch, 2);
    parity_trace_record(0, 0x80012340u, 1, 2, 3, fake_read, nullptr);
    EXPECT_EQ(parity_trace_total(), 0u);  // not armed
    parity_trace_arm(1);
    EXPECT_EQ(g_parity_trace_live, 1);
    parity_trace_record(0, 0x80012340u, 1, 2, 3, fake_read, nullptr);
    // A half-word store inside the second watched word; the writer's thread
    // is the one the newest record saw.
    parity_trace_note_write(0x001FEB7Au, 2, 0x80050000u);
    parity_trace_record(0, 0x80012344u, 1, 2, 3, fake_read, nullptr);
    ParityTraceEntry p[2];
    ASSERT_EQ(parity_trace_get(p, 2), 2u);
    EXPECT_EQ(p[0].cur_tcb, 0x80100000u);
    EXPECT_EQ(p[0].state, 0x4000u);
    EXPECT_EQ(p[0].w[1], 0x801FEB78u ^ 0x55u);
    // The first record was made before the store, so it shows no writer; only the second carries
    // the writer's address.
    EXPECT_EQ(p[0].wwpc[1], 0u);
    EXPECT_EQ(p[1].wwpc[1], 0x80050000u);
    EXPECT_EQ(p[1].wwt[1], 0x80100000u);
    EXPECT_EQ(p[1].wwpc[0], 0u);
    EXPECT_STREQ(parity_kind_str(0), "fn_entry");
    // A store to the trigger word freezes the trace.
    parity_trace_note_write(0x000CD3F8u, 4, 0x80060000u);
    EXPECT_EQ(parity_trace_is_frozen(), 1);
    EXPECT_EQ(g_parity_trace_live, 0);
    // Dropped because the trace is frozen, which the unchanged total of 2 confirms.
    parity_trace_record(0, 0, 0, 0, 0, fake_read, nullptr);
    EXPECT_EQ(parity_trace_total(), 2u);
    parity_trace_arm(0);
    parity_trace_reset();

    const uint64_t s0 = psx_segment_miss_total();
    // The KSEG1 alias of an entry is a miss with the entry as home.
    psx_segment_miss_note(0xA0012340u, game_entry, 0x80010000u, 0x801FFF00u, 7);
    psx_segment_miss_note(0xA0012340u, game_entry, 0, 0, 8);
    psx_segment_miss_note(0x80012340u, game_entry, 0, 0, 9);  // an entry itself
    psx_segment_miss_note(0xA0099990u, game_entry, 0, 0, 9);  // no alias is an entry
    // This form is given the home address and kind directly, so no entry test is involved.
    psx_segment_miss_record_kind(0xBFC01000u, 0x00001000u, 0, 0, 10, 1);
    // Two KSEG1 calls and the BIOS record count; the entry itself and the address without an entry
    // alias do not.
    EXPECT_EQ(psx_segment_miss_total(), s0 + 3);
    const SegmentMissEntry m = psx_segment_miss_get((unsigned)s0);
    EXPECT_EQ(m.pc, 0xA0012340u);
    EXPECT_EQ(m.home, 0x80012340u);
    EXPECT_EQ(m.frame, 7u);
    EXPECT_STREQ(psx_segment_miss_kind_name(m.kind), "game");
    EXPECT_STREQ(psx_segment_miss_kind_name(1), "bios");
    uint32_t pcs[4], homes[4];
    uint64_t counts[4];
    int kinds[4];
    // The summary merges repeats of one address, so the three misses become two rows, the first
    // with a count of 2.
    ASSERT_EQ(psx_segment_miss_summary(pcs, homes, counts, kinds, 4), 2u);
    EXPECT_EQ(pcs[0], 0xA0012340u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(kinds[1], 1);
}

TEST_F(TraceRings, LatencyRing)
{
    char buf[4096];
    // The stored name is cut to 15 characters, which the summary shows as "opengl-with-a-l".
    latency_ring_set_backend("opengl-with-a-long-name");
    latency_ring_set_present_mode(1);
    latency_ring_frame_begin();
    // The four marks follow the frame's begin in order, and the summary then counts that one frame
    // as measured.
    latency_ring_mark(1);
    latency_ring_mark(2);
    latency_ring_mark(3);
    latency_ring_mark(4);
    const int n = latency_ring_summary_json(buf, sizeof buf, 16);
    const std::string s(buf, (size_t)n);
    EXPECT_NE(s.find("\"backend\":\"opengl-with-a-l\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"measured\":1"), std::string::npos) << s;
    // Reusing buf is fine here because s already holds its own copy of the summary.
    const std::string d(buf, (size_t)latency_ring_dump_json(buf, sizeof buf, 5));
    EXPECT_EQ(d.front(), '[');
    EXPECT_EQ(d.back(), ']');
    EXPECT_NE(d.find("\"swap_end_us\":"), std::string::npos);
}
