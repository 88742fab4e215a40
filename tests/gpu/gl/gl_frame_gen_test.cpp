// Frame generation switches, holds, trips, the cost counters and the JSON
// report, on the ring's clock seam (no GL context needed: nothing here
// draws).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpu/gl/gl_dynres.h"
#include "gpu/gl/gl_frame_gen.h"
#include "render/render_thread.h"

namespace {

// Checks the frame generation switches and their JSON report by calling the gl_renderer_ and
// gl_frame_gen_ functions directly and reading the results back, mostly as report text. Time is
// this one number of nanoseconds, starting at 1 s. The fixture's clock returns it, so a hold or a
// breaker runs down only when a test adds to it. The state under test is shared by the whole
// process, so the fixture puts it back before each test. report() fetches the text, member() cuts
// one value out of it and keys() lists its names in order.
uint64_t g_now = 1000000000ull;

class FrameGen : public ::testing::Test {
protected:
    void SetUp() override {
        // Static because its address is handed over and has to stay good after SetUp returns. The
        // lambda captures nothing and reads the global, so a change to g_now shows at the next
        // clock read.
        static const RtClock clock{[] { return g_now; }, nullptr};
        rt_set_clock(&clock);
        unsetenv("PSX_FRAME_GEN_FORCE");
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_set_frame_generation(0);
        gl_frame_gen_reset_for_tests();  // each test starts from a fresh process's figures
    }
    // The clock goes last, so the switches above it still run on g_now.
    void TearDown() override {
        gl_renderer_set_frame_generation(0);
        gl_renderer_set_frame_generation_method(0);
        unsetenv("PSX_FRAME_GEN_FORCE");
        rt_set_clock(nullptr);
    }
};

std::string report() {
    std::vector<char> buf(8192);
    const int n = gl_renderer_frame_gen_json(buf.data(), (int)buf.size());
    // The call returns the length of the whole report even when it cuts it, so this also fails
    // once the report outgrows the 8192 bytes.
    EXPECT_EQ(n, (int)std::strlen(buf.data()));
    return std::string(buf.data());
}

// The text after "key": up to the next member.
std::string member(const std::string& text, const char* key) {
    const std::string k = std::string("\"") + key + "\":";
    const size_t p = text.find(k);
    if (p == std::string::npos) return "<missing>";
    const size_t start = p + k.size();
    size_t end = start;
    int depth = 0;
    bool quoted = false;
    for (; end < text.size(); end++) {
        const char c = text[end];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '[') depth++;
        if (c == ']') depth--;
        if (c == ',' && depth == 0) break;
    }
    return text.substr(start, end - start);
}

// A quoted text counts as a name only outside brackets, with a colon after it and either a comma
// or the start of the text before it. In "last_trip":"","held_s":0.00 the empty value is skipped,
// since it opens after a colon.
std::vector<std::string> keys(const std::string& text) {
    std::vector<std::string> out;
    bool quoted = false;
    size_t open = 0;
    int depth = 0;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '"') {
            if (!quoted) open = i;
            else if (depth == 0 && i + 1 < text.size() && text[i + 1] == ':' &&
                     (open == 0 || text[open - 1] == ','))
                out.push_back(text.substr(open + 1, i - open - 1));
            quoted = !quoted;
        } else if (!quoted && c == '[') {
            depth++;
        } else if (!quoted && c == ']') {
            depth--;
        }
    }
    return out;
}

}  // namespace

TEST_F(FrameGen, ReportMembersInOrderAndFormat) {
    const std::string r = report();
    const std::vector<std::string> want = {
        "enabled", "active", "forced", "generated", "real", "flips", "dups", "flushed", "not_planned", "last_n",
        "slots", "flip_vblanks", "refresh_hz", "real_ms", "gen_ms", "gen_cpu_ms", "gen_gpu_ms", "swap_ms",
        "match_ms", "prims", "views", "pairs", "inliers", "src_triangles", "breaker_s", "trips", "last_trip",
        "held_s", "last_hold", "swaps", "gen_samples", "gen_cold", "gen_probes", "ignored_late", "ignored_bp",
        "real_cpu_ms", "real_gpu_ms", "ceiling", "trips_late", "trips_backed_up", "trips_behind", "place_camera",
        "place_object", "place_neighbour", "place_unchanged", "cam_angle_deg", "cam_shift", "clamped", "guessed",
        "verdict_ok", "rejected", "reject_why", "noplan_why", "rp_ms", "rp_zn", "reprojected",
        "reproject_fallback", "reproject", "np", "end_ahead", "end_bp", "end_phase"};
    // Compares the whole list, so adding, dropping or moving a member in the report means changing
    // the list above too.
    EXPECT_EQ(keys(r), want) << r;
    EXPECT_EQ(r.find(' '), std::string::npos) << r;
    EXPECT_NE(r.front(), '{');
    struct Expect {
        const char *key, *text;
    };
    // Values are compared as printed, which pins the number of decimals as well: 0.0, 0.00 and
    // 0.000 are different results here.
    for (const Expect& e : {Expect{"enabled", "0"}, Expect{"refresh_hz", "0.0"}, Expect{"real_ms", "0.000"},
                            Expect{"breaker_s", "0.00"}, Expect{"last_trip", "\"\""}, Expect{"ceiling", "15"},
                            Expect{"flip_vblanks", "1"}, Expect{"cam_angle_deg", "0.000"},
                            Expect{"cam_shift", "0.0"}, Expect{"rp_ms", "[0.000,0.000,0.000]"},
                            Expect{"np", "[0,0,0,0]"}, Expect{"reproject", "0"}})
        EXPECT_EQ(member(r, e.key), e.text) << e.key;
    gl_renderer_frame_gen_configure(143.96, 59.94);
    EXPECT_EQ(member(report(), "refresh_hz"), "144.0");
    // The result depends on which rate is taken. With 0.5 refused as a guest rate, the call gives
    // back the earlier display rate, 143.96. The next call then returns 59.94, which shows that
    // 0.5 never replaced it.
    EXPECT_DOUBLE_EQ(gl_renderer_frame_gen_configure(60.0, 0.5), 143.96) << "guest rate not stored";
    EXPECT_DOUBLE_EQ(gl_renderer_frame_gen_configure(0.0, 50.0), 59.94) << "the previous guest rate";
    gl_renderer_frame_gen_configure(0.0, 59.94);
}

// Cut to every size from 0 to past the end: the whole length comes back,
// the kept part is the text's start, nothing is written past the size.
TEST_F(FrameGen, TruncatedReportReturnsTheWholeLength) {
    const std::string full = report();
    ASSERT_GT(full.size(), 600u);
    EXPECT_EQ(gl_renderer_frame_gen_json(nullptr, 0), (int)full.size());
    // Sizes 1 to 39 go one by one, then in steps of 37: 40, 77, 114. The size includes the
    // terminator, so size 10 keeps 9 characters and size 1 keeps none.
    for (int size = 1; size <= (int)full.size() + 2; size += (size < 40 ? 1 : 37)) {
        // The 16 extra bytes hold a pattern that the last loop looks for, so a write past the
        // given size shows up.
        std::vector<char> b((size_t)size + 16, '\x5A');
        ASSERT_EQ(gl_renderer_frame_gen_json(b.data(), size), (int)full.size()) << size;
        const std::string kept(b.data());
        ASSERT_EQ(kept, full.substr(0, (size_t)size - 1 < full.size() ? (size_t)size - 1 : full.size())) << size;
        for (size_t i = (size_t)size; i < b.size(); i++) ASSERT_EQ(b[i], '\x5A') << size;
    }
}

TEST_F(FrameGen, SwitchesReadTheForceVariableAndResetTheLists) {
    GlFrameGenState* st = gl_frame_gen_state();
    struct Case {
        const char* value;  // null: unset
        const char* forced;
    };
    for (const Case& c : {Case{"1", "1"}, Case{"1abc", "1"}, Case{"0", "0"}, Case{"", "0"}, Case{"yes", "0"},
                          Case{nullptr, "0"}}) {
        if (c.value)
            setenv("PSX_FRAME_GEN_FORCE", c.value, 1);
        else
            unsetenv("PSX_FRAME_GEN_FORCE");
        // Generation is already on from the second case onward, so the variable has to be read at
        // every such call and not just when the switch changes.
        gl_renderer_set_frame_generation(1);
        EXPECT_EQ(member(report(), "forced"), c.forced) << (c.value ? c.value : "unset");
    }
    // Read at the switch only.
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    EXPECT_EQ(member(report(), "forced"), "0");
    EXPECT_EQ(gl_renderer_frame_generation(), 1);
    EXPECT_EQ(member(report(), "enabled"), "1");

    // Marks every field that a reset clears with a value emptied() refuses. It has to run again
    // before each check, because the reset before it leaves the lists empty.
    auto fill = [st] {
        for (int& v : st->list_valid) v = 1;
        st->have_last = st->partial = st->broken = 1;
        st->cur_buf = 2;
    };
    auto emptied = [st] {
        for (int v : st->list_valid)
            if (v) return false;
        return !st->have_last && !st->partial && !st->broken && st->cur_buf == -1;
    };
    fill();
    gl_renderer_set_frame_generation_method(0);  // the method in use
    EXPECT_FALSE(emptied()) << "setting the same method resets nothing";
    gl_renderer_set_frame_generation_method(1);
    EXPECT_TRUE(emptied());
    EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
    EXPECT_EQ(member(report(), "reproject"), "1");
    fill();
    gl_renderer_set_frame_generation_method(7);  // any other value: the 2-D method
    EXPECT_TRUE(emptied());
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    fill();
    gl_renderer_set_frame_generation(0);
    EXPECT_TRUE(emptied());
    EXPECT_EQ(gl_renderer_frame_generation(), 0);
    fill();
    gl_renderer_set_frame_generation(1);
    EXPECT_TRUE(emptied()) << "on again: empty lists";
}

TEST_F(FrameGen, HoldsFollowTheMethodAndOnlyMoveLater) {
    gl_renderer_frame_gen_hold(1, 2.0);
    EXPECT_EQ(gl_frame_gen_hold_until(), 0u) << "ignored while off";
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_hold(1, 2.0);
    EXPECT_EQ(member(report(), "held_s"), "2.00");
    EXPECT_STREQ(gl_frame_gen_take_hold_reason(), "dynres over budget");
    EXPECT_EQ(gl_frame_gen_take_hold_reason(), nullptr) << "taken once";
    // Would end at 1.5 s on the clock, while the hold in force ends at 3 s. The end stays, but the
    // reason is still replaced.
    gl_renderer_frame_gen_hold(0, 0.5);  // earlier than the hold in force
    EXPECT_EQ(member(report(), "held_s"), "2.00");
    EXPECT_STREQ(gl_frame_gen_take_hold_reason(), "dynres stepped down");
    g_now += 3000000000ull;
    EXPECT_EQ(member(report(), "held_s"), "0.00");
    gl_renderer_frame_gen_hold(0, 0.0);
    EXPECT_EQ(gl_frame_gen_hold_until(), g_now + 100000000ull) << "no length: 0.1 s";

    gl_renderer_set_frame_generation_method(1);
    // Moves past the 4.1 s end of the last hold, so the 5.05 s expected below is later and can
    // take effect.
    g_now += 1000000000ull;
    const uint64_t before = gl_frame_gen_hold_until();
    gl_renderer_frame_gen_hold(1, 2.0);
    EXPECT_EQ(gl_frame_gen_hold_until(), before) << "over budget does not hold depth reprojection";
    gl_renderer_frame_gen_hold(0, 1.0);
    EXPECT_EQ(gl_frame_gen_hold_until(), g_now + 50000000ull) << "stepped down: 0.05 s at most";
}

TEST_F(FrameGen, TripsBlockTheBreakerAndLowerTheCeiling) {
    gl_renderer_set_frame_generation(1);
    // The second argument sets the ceiling one below itself: 5 gives 4.
    gl_frame_gen_trip("guest late", 5);
    std::string r = report();
    // The clock has not moved since the trip, so the time left is the full length of the block.
    EXPECT_EQ(member(r, "breaker_s"), "0.50");
    EXPECT_EQ(member(r, "last_trip"), "\"guest late\"");
    EXPECT_EQ(member(r, "trips_late"), "1");
    EXPECT_EQ(member(r, "ceiling"), "4");
    EXPECT_EQ(member(r, "active"), "0") << "breaker closed";
    gl_frame_gen_trip("queue backed up", 0);
    r = report();
    EXPECT_EQ(member(r, "trips_backed_up"), "1");
    EXPECT_EQ(member(r, "trips"), "2");
    EXPECT_EQ(member(r, "last_trip"), "\"queue backed up\"");
    g_now += 2000000000ull;  // the ceiling recovers a step every 2 s
    r = report();
    EXPECT_EQ(member(r, "breaker_s"), "0.00");
    EXPECT_EQ(gl_frame_gen_ceiling()->limit, 15);
    // Depth reprojection remakes the breaker with its own lengths.
    gl_renderer_set_frame_generation_method(1);
    gl_frame_gen_trip("guest late", 0);
    EXPECT_EQ(member(report(), "breaker_s"), "0.10");
}

// A writer adding measured costs while a reader takes them: the measured
// count and the sum always belong together.
TEST_F(FrameGen, CostsAreNeverTornUnderAConcurrentWriter) {
    uint64_t m0 = 0, s0 = 0;
    // The totals at the start, so that the checks below count only what this test's writer adds.
    gl_renderer_frame_gen_costs(nullptr, &m0, &s0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000; i++) gl_frame_gen_measured(1000);
        done = true;
    });
    int reads = 0, torn = 0;
    // Reads at least once even if the writer finishes before the loop begins.
    while (!done.load() || reads == 0) {
        uint64_t m = 0, s = 0;
        gl_renderer_frame_gen_costs(nullptr, &m, &s);
        // Each measurement adds 1 to the count and 1000 to the sum. A count up by 3 with a sum up
        // by only 2000 would be a torn read.
        torn += (s - s0) != (m - m0) * 1000;
        reads++;
    }
    // The totals below are final only after the join, and destroying a thread that was not joined
    // would end the process.
    writer.join();
    EXPECT_EQ(torn, 0) << reads << " reads";
    // Starts at 7 so that the 0 expected below proves the call wrote it.
    uint64_t m = 0, s = 0, generated = 7;
    gl_renderer_frame_gen_costs(&generated, &m, &s);
    EXPECT_EQ(m - m0, 200000u);
    EXPECT_EQ(s - s0, 200000000u);
    EXPECT_EQ(generated, 0u);
}
