// The launch timing ring: record order and sequence numbers, wrap-around,
// nesting per thread, and the device-to-source mapping.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/launch_timing.h"

using namespace KorvantelV4;

namespace {

// A fresh ring of the test's own (the process ring is shared by every test
// in this program).
struct FreshRing {
    // Owned here and freed when the test ends. Scopes declared after the FreshRing are destroyed
    // before it, so they can still write their records on closing.
    HostLaunchTimingRing *ring = new HostLaunchTimingRing{};
    ~FreshRing() { delete ring; }
};

} // namespace

TEST(LaunchTiming, RingKeepsTheNewest256AndCountsWhatItLost)
{
    FreshRing f;
    // One more than the 256 slots, so exactly one record is overwritten.
    for (int i = 0; i < 257; ++i) {
        HostLaunchTimingScope s(HOST_LAUNCH_DISC_HASH, nullptr, nullptr, *f.ring);
        // The result has to be set while the scope is open, since the record is written when it
        // closes.
        s.ok = (i % 2) ? 1 : 0;
    }
    EXPECT_EQ(f.ring->written, 257u);
    EXPECT_EQ(f.ring->next_scope_id, 257u);
    // The first slot now holds the 257th record.
    EXPECT_EQ(f.ring->entries[0].seq, 257u);
    // Record n lies in slot (n - 1) % 256: 257 wraps to slot 0, while 2 and 256 keep slots 1 and
    // 255.
    EXPECT_EQ(f.ring->entries[0].scope_id, 257u);
    EXPECT_EQ(f.ring->entries[1].seq, 2u);
    EXPECT_EQ(f.ring->entries[255].seq, 256u);
    EXPECT_EQ(f.ring->entries[255].ok, 1u);
    // The wrapped record came from i = 256, which is even, so ok is 0; slot 255 came from i = 255,
    // which is odd.
    EXPECT_EQ(f.ring->entries[0].ok, 0u);
    EXPECT_EQ(f.ring->entries[0].stage, (uint32_t)HOST_LAUNCH_DISC_HASH);
    // A null label is stored as an empty string and does not count as truncated.
    EXPECT_EQ(f.ring->entries[0].package[0], '\0');
    EXPECT_EQ(f.ring->entries[0].labels_truncated, 0u);
}

TEST(LaunchTiming, SnapshotOfTheProcessRingIsOldestFirst)
{
    // Only the totals of this first snapshot are used: earlier tests may have written to the
    // process ring, so later counts are relative to total0.
    HostLaunchTimingEntry before[256];
    uint64_t total0 = 0, lost0 = 0;
    host_launch_timing_snapshot(before, 256, &total0, &lost0);
    for (int i = 0; i < 300; ++i) {
        // Without a ring argument the scope records into the process ring. It closes at once, one
        // record per turn.
        HostLaunchTimingScope s((HostLaunchStage)(i % 16));
    }
    std::vector<HostLaunchTimingEntry> out(512);
    uint64_t total = 0, lost = 0;
    // Room for 512 still yields 256, the ring's capacity.
    ASSERT_EQ(host_launch_timing_snapshot(out.data(), 512, &total, &lost), 256u);
    EXPECT_EQ(total, total0 + 300);
    EXPECT_EQ(lost, total - 256);
    // The oldest kept record is total - 255 and the last is total. With 300 records that is 45 to
    // 300, and 44 lost.
    for (size_t k = 0; k < 256; ++k)
        EXPECT_EQ(out[k].seq, total - 255 + k);
    // The last turn has i = 299, and 299 % 16 = 11.
    EXPECT_EQ(out[255].stage, (uint32_t)((300 - 1) % 16));
    if (total0 == 0) {  // a program of its own (as under ctest): exactly seq 45 .. 300
        EXPECT_EQ(out[0].seq, 45u);
        EXPECT_EQ(out[255].seq, 300u);
        EXPECT_EQ(lost, 44u);
    }
    // Fewer requested: the newest ones.
    ASSERT_EQ(host_launch_timing_snapshot(out.data(), 3, nullptr, nullptr), 3u);
    // For a total of 300 the three entries are 298, 299 and 300, still oldest first.
    EXPECT_EQ(out[0].seq, total - 2);
    EXPECT_EQ(out[2].seq, total);
    // A null buffer yields no entries, whatever count is asked for.
    EXPECT_EQ(host_launch_timing_snapshot(nullptr, 10, nullptr, nullptr), 0u);
}

TEST(LaunchTiming, ScopesNestPerThread)
{
    FreshRing f;
    {
        HostLaunchTimingScope outer(HOST_LAUNCH_COMMIT, nullptr, nullptr, *f.ring);
        {
            HostLaunchTimingScope inner(HOST_LAUNCH_RESOLVE, nullptr, nullptr, *f.ring);
            inner.ok = 1;
        }
        {
            HostLaunchTimingScope third(HOST_LAUNCH_DERIVED_DISC, nullptr, nullptr, *f.ring);
            // A worker's scope opened while this thread has scopes open has
            // no parent.
            std::thread([&] { HostLaunchTimingScope worker(HOST_LAUNCH_OVERLAY_WORKER, nullptr, nullptr, *f.ring); })
                .join();
        }
        outer.ok = 1;
    }
    // Records are written on closing, so this check has to come after the outer block.
    ASSERT_EQ(f.ring->written, 4u);
    const HostLaunchTimingEntry *e = f.ring->entries;
    // Closing order: inner, worker, third, outer; ids follow opening order.
    EXPECT_EQ(e[0].stage, (uint32_t)HOST_LAUNCH_RESOLVE);
    EXPECT_EQ(e[0].scope_id, 2u);
    // The parent is the scope that was innermost on the same thread at opening. Inner had closed
    // before third opened, so both have outer (id 1) as parent.
    EXPECT_EQ(e[0].parent_id, 1u);
    EXPECT_EQ(e[0].ok, 1u);
    EXPECT_EQ(e[1].stage, (uint32_t)HOST_LAUNCH_OVERLAY_WORKER);
    EXPECT_EQ(e[1].scope_id, 4u);
    // Ids start at 1, which leaves 0 to mean no parent.
    EXPECT_EQ(e[1].parent_id, 0u);
    EXPECT_EQ(e[2].stage, (uint32_t)HOST_LAUNCH_DERIVED_DISC);
    EXPECT_EQ(e[2].scope_id, 3u);
    EXPECT_EQ(e[2].parent_id, 1u);
    EXPECT_EQ(e[2].ok, 0u);
    EXPECT_EQ(e[3].scope_id, 1u);
    EXPECT_EQ(e[3].parent_id, 0u);
    EXPECT_EQ(e[3].ok, 1u);
    // Outer encloses inner, so it starts no later and lasts no less. Equality is allowed because
    // short scopes can fall within the same microsecond.
    EXPECT_GE(e[3].duration_us, e[0].duration_us);
    EXPECT_LE(e[3].start_us, e[0].start_us);
}

TEST(LaunchTiming, ScopesOfAnotherRingAreNotParents)
{
    FreshRing a, b;
    // Stays open on ring a while the inner scope opens on ring b in the same thread; ids count per
    // ring, so a parent from a would be meaningless in b.
    HostLaunchTimingScope outer(HOST_LAUNCH_COMMIT, nullptr, nullptr, *a.ring);
    {
        HostLaunchTimingScope inner(HOST_LAUNCH_COMMIT, nullptr, nullptr, *b.ring);
    }
    EXPECT_EQ(b.ring->entries[0].parent_id, 0u);
}

TEST(LaunchTiming, LabelsAreCutAt63Characters)
{
    FreshRing f;
    const std::string long_package(70, 'p');
    // 63 characters is the longest label kept whole; the 70 above lose their last 7.
    const std::string exact(63, 'f');
    {
        HostLaunchTimingScope s(HOST_LAUNCH_PLUGIN_CALLBACK, long_package.c_str(), "feature", *f.ring);
    }
    {
        HostLaunchTimingScope s(HOST_LAUNCH_PLUGIN_CALLBACK, "pkg", exact.c_str(), *f.ring);
    }
    const HostLaunchTimingEntry &cut = f.ring->entries[0];
    EXPECT_EQ(std::string(cut.package), long_package.substr(0, 63));
    EXPECT_STREQ(cut.feature, "feature");
    // One flag covers both labels: it is set although only the package was cut.
    EXPECT_EQ(cut.labels_truncated, 1u);
    // "feature" takes 7 characters and its terminator index 7; the rest must be zero too, so no
    // stray bytes stay in the record.
    for (size_t i = 8; i < sizeof cut.feature; ++i)
        EXPECT_EQ(cut.feature[i], '\0');
    const HostLaunchTimingEntry &whole = f.ring->entries[1];
    EXPECT_EQ(std::string(whole.feature), exact);
    EXPECT_EQ(whole.labels_truncated, 0u);
}

TEST(LaunchTiming, StageNames)
{
    EXPECT_STREQ(host_launch_timing_stage_name(0), "provider_commit");
    EXPECT_STREQ(host_launch_timing_stage_name(12), "overlay_join");
    EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");
    // 15 is the last stage, so 16 is the first number out of range.
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
}

TEST(LaunchTiming, SourceFromDevice)
{
    // Surrounding white space and letter case are ignored. Blank, null and "none" give 0,
    // "keyboard" gives 1 and other text gives 2; "keyboards" shows that the whole word must match,
    // not just its beginning.
    const std::pair<const char *, int> cases[] = {
        {" Keyboard\t\n", 1}, {"NONE", 0}, {"", 0}, {"  ", 0}, {nullptr, 0},
        {"gamepad", 2},       {"auto", 2}, {"Xbox Controller", 2}, {"keyboards", 2},
    };
    for (const auto &[device, want] : cases)
        EXPECT_EQ(launcher_source_from_device(device), want) << (device ? device : "(null)");
}
