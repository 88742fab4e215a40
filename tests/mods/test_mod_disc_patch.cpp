// Disc sector patching on a tools/mkdisc image read through the disc
// reader's flat interface: which reads get which writes (cooked, raw Form
// 1, a Form 2 and a Mode 1 copy of the raw sector), a guard mismatch that
// stops every later write, overlays over three sectors, appended extents
// (addresses, the 100:00:00 limit, subheaders) and the audio track layout
// (sample and re-mapped tracks, a failing batch, the 99th track).
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "disc/disc_api.h"
#include "mod_runtime_fixture.h"
#include "mods/mod_disc_patch.h"
#include "mods/mod_hooks.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

using namespace KorvantelV4;
using namespace modtest;

namespace {

constexpr uint32_t kPvd = 16;  // the primary volume descriptor: 01 "CD001" 01

// A registered plug-in is a plain function pointer and cannot hold captures, so run_activation
// forwards to this slot. install() has to fill it before it activates the plan.
std::function<void()> g_activation;
void run_activation()
{
    if (g_activation)
        g_activation();
}

// Builds one guarded write: the replacement goes in where the bytes at the address equal the
// guard. The address counts in the unit of the target, 2352 bytes per sector for disc_raw and 2048
// for disc_user. The fixed package, feature and patch number come back in the guard report that
// one test compares word for word.
ModResolution::Write disc_write(ModPatchTarget t, uint64_t address, std::vector<uint8_t> guard,
                                std::vector<uint8_t> replacement)
{
    ModResolution::Write w;
    w.target = t;
    w.address = address;
    w.expected = std::move(guard);
    w.replacement = std::move(replacement);
    w.package = "pkg";
    w.feature = "f";
    w.patch = 1;
    return w;
}

// Copies the characters without the terminating zero, so a guard or replacement is exactly as long
// as its text.
std::vector<uint8_t> bytes_of(const char *s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

class DiscPatch : public ::testing::Test {
protected:
    // The runtime state and the plug-in registry outlive a test, so both are cleared before t.disc
    // is registered again. A failed assertion leaves SetUp early with handle still null, which
    // TearDown allows for.
    void SetUp() override
    {
        reset();
        mod_clear_plugins_for_tests();
        ASSERT_EQ(psx_mod_register_activation_plugin("t.disc", run_activation), 1);
        disc = dir.path() / "game.bin";
        // Forty raw sectors of audio. 2352 * 7 leaves 80 modulo 256, so each sector starts 80
        // above the one before it (3, 83, 163, ...) and a read that is off by one sector shows.
        std::vector<uint8_t> pcm(2352 * 40);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = (uint8_t)(i * 7 + 3);
        write_bytes(dir.path() / "track.pcm", pcm);
        ASSERT_TRUE(make_disc(disc, {{"A.TXT", "hello"}}, "--audio " + quoted(dir.path() / "track.pcm")));
        handle = iso_open((dir.path() / "game.cue").string().c_str());
        ASSERT_NE(handle, nullptr);
    }
    // The stored activation may hold references to locals of the test body, which are gone by now,
    // so it is dropped here along with the runtime state.
    void TearDown() override
    {
        if (handle)
            iso_close(handle);
        reset();
        g_activation = nullptr;
    }
    static void reset() { reset_disc_runtime(); }
    // Installs a plan with these writes and overlays, the resource bytes
    // and the plug-in t.disc, then activates it running `activation`.
    void install(std::vector<ModResolution::Write> writes, std::vector<ModResolution::Overlay> overlays = {},
                 std::shared_ptr<const std::vector<uint8_t>> resource = nullptr,
                 std::function<void()> activation = nullptr)
    {
        // The body works on the one shared RuntimeMods state. An assertion that fails here leaves
        // install() but not the calling test, which then runs on with a plan that is not in place.
        RuntimeMods &m = RuntimeMods::state();
        ModResolution plan;
        plan.ok = true;
        plan.fingerprint = "cafe";
        plan.writes = std::move(writes);
        plan.overlays = std::move(overlays);
        // The id has to be the one registered in SetUp, or run_activation is not reached. Package
        // and feature are the same as in the resource below, which the plug-in looks up by the id
        // "data".
        plan.plugins.push_back(ModResolution::Plugin{"t.disc", "pkg", "f", false, false});
        if (resource) {
            ModResolution::Resource r;
            r.package = "pkg";
            r.feature = "f";
            r.id = "data";
            // The plan shares ownership of the bytes with the test, so a test can keep comparing
            // against its own pointer after the install.
            r.media = resource;
            plan.resources.push_back(r);
        }
        std::string error;
        ASSERT_TRUE(install_plan(m, std::move(plan), false, false, &error)) << error;
        m.initialized = true;
        m.disc_path = dir.path() / "game.cue";
        // The order matters: the activation is stored first, then the plug-ins run and may append
        // extents or tracks, and patching is switched on last. Results the activation writes into
        // a test's locals are ready when install() returns.
        g_activation = std::move(activation);
        mod_runtime_activate_plugins();
        mod_runtime_enable_disc_patches();
    }
    // Reads the 2048 user bytes of a sector. It uses EXPECT because ASSERT cannot leave a function
    // that returns a value; after a failed read the caller gets whatever is in the buffer.
    std::vector<uint8_t> cooked(uint32_t lba)
    {
        std::vector<uint8_t> b(2048);
        EXPECT_EQ(iso_read_sector(handle, lba, reinterpret_cast<char *>(b.data()), 2048), 1);
        return b;
    }
    // Reads the whole 2352-byte sector. In a Mode 2 sector the user data starts at 24, after 12
    // sync, 4 header and 8 subheader bytes, so user offset n is found at raw offset 24 + n.
    std::vector<uint8_t> raw(uint32_t lba)
    {
        std::vector<uint8_t> b(2352);
        EXPECT_EQ(iso_read_raw_sector(handle, lba, reinterpret_cast<char *>(b.data()), 2352), 1);
        return b;
    }
    TempDir dir;
    fs::path disc;
    IsoHandle handle = nullptr;
};

TEST_F(DiscPatch, ReadsGetTheWritesOfTheirKind)
{
    // Taken before the plan is installed, so it holds the unpatched sector that the altered copies
    // below are made from.
    const std::vector<uint8_t> stock_raw = raw(kPvd);
    ASSERT_EQ(std::memcmp(stock_raw.data() + 25, "CD001", 5), 0);
    // A raw write over the volume descriptor's version byte (user offset 6)
    // and a user write over "CD001".
    install({disc_write(ModPatchTarget::disc_raw, (uint64_t)kPvd * 2352 + 24 + 6, {0x01}, {0x7E}),
             disc_write(ModPatchTarget::disc_user, (uint64_t)kPvd * 2048 + 1, bytes_of("CD001"), bytes_of("KV123"))});

    // The guards are checked against stock bytes on both rounds. If a write reached anything that
    // a later read starts from, the second round would find KV123 where CD001 is expected and the
    // guard would fail.
    for (int round = 0; round < 2; ++round) {  // every read, the second included
        SCOPED_TRACE(round);
        const std::vector<uint8_t> c = cooked(kPvd);
        EXPECT_EQ(std::memcmp(c.data() + 1, "KV123", 5), 0);
        EXPECT_EQ(c[6], 0x01);  // the raw write is not in the user-data image
        const std::vector<uint8_t> r = raw(kPvd);
        EXPECT_EQ(std::memcmp(r.data() + 25, "KV123", 5), 0);
        EXPECT_EQ(r[30], 0x7E);
    }

    // Each copy changes one byte that decides the kind of sector: bit 0x20 of the submode at 18
    // marks Form 2, and the mode byte at 15 becomes 1. The rest still equals the stock sector, so
    // a user pass would find its guard satisfied and would show.
    struct Copy {
        const char *name;
        int byte;
        uint8_t value;
    } copies[] = {{"Form 2", 18, (uint8_t)(stock_raw[18] | 0x20)}, {"Mode 1", 15, 1}};
    for (const Copy &c : copies) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = stock_raw;
        b[c.byte] = c.value;
        // Called directly with the altered buffer, since the image has no such sector at this LBA.
        // Both writes of the plan belong to LBA 16, so the kind of sector alone decides which of
        // them lands.
        mod_runtime_patch_disc_sector((int)kPvd, 1, reinterpret_cast<char *>(b.data()), 2352);
        EXPECT_EQ(b[30], 0x7E);                              // raw pass
        EXPECT_EQ(std::memcmp(b.data() + 25, "CD001", 5), 0);  // no user pass
    }
    EXPECT_FALSE(RuntimeMods::state().disc_guard_failed);

    // Without the drive's switch nothing is patched.
    RuntimeMods::state().disc_patches_enabled = false;
    // The plan and its writes are still installed; the flag is looked at on each read, so clearing
    // it takes effect at once.
    EXPECT_EQ(std::memcmp(cooked(kPvd).data() + 1, "CD001", 5), 0);
}

TEST_F(DiscPatch, AGuardMismatchStopsEveryLaterWrite)
{
    // Read before the install: its first byte becomes a guard that is sure to hold, and the full
    // sector is the expected result at the end.
    const std::vector<uint8_t> stock17 = cooked(kPvd + 1);
    // The first guard differs from the disc in its last byte, 0x32 against 0x31. The third write
    // is on the next sector with a correct guard, so nothing but the earlier failure can hold it
    // back.
    install({disc_write(ModPatchTarget::disc_user, (uint64_t)kPvd * 2048 + 1, bytes_of("CD002"), bytes_of("KV123")),
             disc_write(ModPatchTarget::disc_user, (uint64_t)kPvd * 2048 + 8, {stock17[0]}, {0x55}),
             disc_write(ModPatchTarget::disc_user, (uint64_t)(kPvd + 1) * 2048, {stock17[0]}, {0x66})});
    testing::internal::CaptureStderr();
    const std::vector<uint8_t> c = cooked(kPvd);
    const std::string err = testing::internal::GetCapturedStderr();
    // The position is written as sector plus byte offset, 16+1 for user address 16 * 2048 + 1. The
    // comparison is exact, so it also proves that one failing sector gives one report, for the
    // first write that does not match.
    EXPECT_EQ(err, "korvantel: disc mod plan cafe rejected at LBA 16+1 (expected-byte guard failed; disc overlay "
                   "disabled)\n"
                   "korvantel: mod plan guard: package \"pkg\" patch 1 (feature \"f\") expects 43 44 30 30 32 at LBA "
                   "16+1, found 43 44 30 30 31\n");
    EXPECT_EQ(std::memcmp(c.data() + 1, "CD001", 5), 0);
    EXPECT_TRUE(RuntimeMods::state().disc_guard_failed);
    EXPECT_EQ(cooked(kPvd + 1), stock17);  // a sector whose guard holds is not patched any more
}

TEST_F(DiscPatch, AnOverlayOverThreeSectorsGivesEachItsShare)
{
    ModResolution::Overlay o;
    o.target = ModPatchTarget::disc_user;
    // The overlay starts at 20 * 2048 + 2040 = 43000 and is 2064 bytes long: 8 bytes end sector
    // 20, 2048 fill sector 21 and 8 begin sector 22.
    o.offset = (uint64_t)20 * 2048 + 2040;
    // A period of 251 does not divide 2048, so a share taken from the wrong place differs: payload
    // byte 8 is 8, while byte 2056, where the third share starts, is 48.
    for (int i = 0; i < 2048 + 16; ++i)
        o.payload.push_back((uint8_t)(i % 251));
    // Sectors 20 and 22 keep part of their stock bytes and are read first for comparison. Sector
    // 21 is covered completely, so its old content is not needed.
    const std::vector<uint8_t> s20 = cooked(20), s22 = cooked(22);
    install({}, {o});
    const std::vector<uint8_t> a = cooked(20), b = cooked(21), c = cooked(22);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 2040, s20.begin()));
    EXPECT_TRUE(std::equal(a.begin() + 2040, a.end(), o.payload.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), o.payload.begin() + 8));
    EXPECT_TRUE(std::equal(c.begin(), c.begin() + 8, o.payload.begin() + 8 + 2048));
    EXPECT_TRUE(std::equal(c.begin() + 8, c.end(), s22.begin() + 8));
    // The raw read of a Form 1 sector carries the user overlay at offset 24.
    const std::vector<uint8_t> r = raw(21);
    EXPECT_TRUE(std::equal(r.begin() + 24, r.begin() + 24 + 2048, o.payload.begin() + 8));
}

// Two units per sector: subheader copies equal, user data marked by LBA.
std::shared_ptr<const std::vector<uint8_t>> units(uint32_t count, bool bad_last = false)
{
    // One unit is 2336 bytes: 8 of subheader, 2048 of user data and 280 that stay zero here. The
    // 16 bytes in front make the first unit start at a nonzero resource offset, so ignoring the
    // offset would be noticed.
    auto bytes = std::make_shared<std::vector<uint8_t>>(count * 2336 + 16);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t *u = bytes->data() + 16 + i * 2336;
        const uint8_t sub[4] = {1, 2, 0x08, 0};
        std::memcpy(u, sub, 4);
        std::memcpy(u + 4, sub, 4);
        // Sets the Form 2 bit in the second subheader copy (0x08 becomes 0x28) and leaves the
        // first copy alone, so the two copies of the last unit disagree.
        if (bad_last && i + 1 == count)
            u[6] = 0x28;
        // User byte k of unit i is (i + k) modulo 256, so byte 0 names the unit: unit 1 starts
        // with 1 and has 6 at byte 5.
        for (int k = 0; k < 2048; ++k)
            u[8 + k] = (uint8_t)(i + k);
    }
    return bytes;
}

TEST_F(DiscPatch, AppendedExtentsFollowTheImageAndReadWithTheirAddresses)
{
    const uint32_t stock = iso_sector_count(handle);
    const int stock_tracks = iso_track_count(handle);
    auto data = units(3);
    // The results start at 1, so the zero expected after a refusal must have been written by the
    // call.
    uint32_t first = 1, second = 1, refused = 1, outside = 1;
    install({}, {}, data, [&] {
        EXPECT_EQ(psx_mod_append_disc_extent("data", 16, 2, &first), 1);
        // The resource is 16 + 3 * 2336 = 7024 bytes. One unit from offset 4688 ends exactly there
        // and is accepted; two would need 9360 bytes.
        EXPECT_EQ(psx_mod_append_disc_extent("data", 16 + 2 * 2336, 1, &second), 1);
        EXPECT_EQ(psx_mod_append_disc_extent("data", 16 + 2 * 2336, 2, &refused), 0);  // too few bytes
        EXPECT_EQ(psx_mod_append_disc_extent("nothing", 16, 1, &refused), 0);
        EXPECT_EQ(psx_mod_append_disc_extent("data", 16, 0, &refused), 0);
    });
    EXPECT_EQ(first, stock);
    EXPECT_EQ(second, stock + 2);
    EXPECT_EQ(refused, 0u);
    // The same arguments would be in order during activation; install() has returned, so the time
    // of the call is the reason for the refusal.
    EXPECT_EQ(psx_mod_append_disc_extent("data", 16, 1, &outside), 0);  // outside activation
    EXPECT_EQ(outside, 0u);

    EXPECT_EQ(iso_sector_count(handle), stock + 3);
    // Two extents add one track between them, and it starts where the stock image ended.
    EXPECT_EQ(iso_track_count(handle), stock_tracks + 1);
    EXPECT_EQ(iso_track_start_lba(handle, stock_tracks + 1), stock);
    const std::vector<uint8_t> c = cooked(stock + 1);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[5], 6);

    // A guard failure turns patching off; appended sectors still read.
    RuntimeMods::state().disc_guard_failed = true;
    EXPECT_EQ(cooked(stock + 2)[0], 2);

    // A raw read at LBA 200000: sync, 44:28:50 in BCD, mode 2, the unit.
    RuntimeMods &m = RuntimeMods::state();
    // The extent is put into the list by hand to get a large address. The 150 sectors of lead-in
    // are added first: 200150 = (44 * 60 + 28) * 75 + 50, which gives 44:28:50. The entry points
    // into data, which stays alive to the end of the test.
    m.appended_extents.push_back(ModAppendedExtent{200000, 1, data->data() + 16});
    std::vector<uint8_t> r(2352);
    ASSERT_EQ(mod_runtime_read_disc_extent(200000, 1, reinterpret_cast<char *>(r.data()), 2352), 1);
    const uint8_t head[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x44, 0x28, 0x50, 2};
    EXPECT_EQ(std::memcmp(r.data(), head, 16), 0);
    EXPECT_EQ(std::memcmp(r.data() + 16, data->data() + 16, 2336), 0);
    // A buffer one byte short of a raw sector is refused.
    EXPECT_EQ(mod_runtime_read_disc_extent(200000, 1, reinterpret_cast<char *>(r.data()), 2351), 0);
}

TEST_F(DiscPatch, ExtentsStopBelowOneHundredMinutesAndNeedEqualSubheaders)
{
    auto data = units(3, true);
    std::vector<int> results;
    install({}, {}, data, [&] {
        RuntimeMods &m = RuntimeMods::state();
        uint32_t lba = 0;
        // Three units take in the one whose subheader copies differ, so the whole request fails;
        // the same offset with two units stops before it and is accepted. That second call also
        // supplies the entry that is moved below.
        results.push_back(psx_mod_append_disc_extent("data", 16, 3, &lba));  // last subheader differs
        results.push_back(psx_mod_append_disc_extent("data", 16, 2, &lba));
        // Pretend the extents end at 449849: one more sector there has the
        // last address below 100:00:00 (99:59:74), two reach it.
        m.appended_extents.back().first_lba = 449849 - 2;
        results.push_back(psx_mod_append_disc_extent("data", 16, 2, &lba));
        results.push_back(psx_mod_append_disc_extent("data", 16, 1, &lba));
        results.push_back((int)lba);
    });
    EXPECT_EQ(results, (std::vector<int>{0, 1, 0, 1, 449849}));
}

TEST_F(DiscPatch, TheAudioLayoutReplacesTheTrackTable)
{
    ASSERT_EQ(iso_track_count(handle), 2);
    ASSERT_TRUE(iso_track_is_audio(handle, 2));
    const uint32_t stock_audio = iso_track_start_lba(handle, 2);
    auto samples = std::make_shared<std::vector<uint8_t>>(2352 * 5);
    for (size_t i = 0; i < samples->size(); ++i)
        (*samples)[i] = (uint8_t)(i * 13);
    // The nines stand for untouched results, so the zeros checked after the failed batch must come
    // from the call.
    uint32_t starts[3] = {9, 9, 9}, counts[3] = {9, 9, 9};
    int bad = -1, good = -1;
    install({}, {}, samples, [&] {
        // A batch whose last spec is invalid leaves nothing behind.
        const PSXModCddaTrackSpec batch[2] = {{"data", 0, 2, 0}, {nullptr, 0, 1, 2}};
        bad = psx_mod_append_cdda_tracks(batch, 2, starts, counts);
        EXPECT_EQ(RuntimeMods::state().appended_cdda_tracks.size(), 0u);
        EXPECT_EQ(starts[0] | starts[1] | counts[0] | counts[1], 0u);
        // The first track takes three sectors from byte 2352 of the resource, that is from its
        // second sector. The second has no resource and names stock track 2 instead; its length
        // comes back in counts.
        const PSXModCddaTrackSpec specs[2] = {{"data", 2352, 3, 0}, {nullptr, 0, 0, 2}};
        good = psx_mod_append_cdda_tracks(specs, 2, starts, counts);
    });
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(good, 1);
    EXPECT_EQ(starts[0], 150u);
    EXPECT_EQ(counts[0], 3u);
    EXPECT_EQ(starts[1], 153u);
    const uint32_t remapped = counts[1];
    EXPECT_GT(remapped, 0u);

    // The data track stays as track 1 and the two new tracks follow it. Stock track 2 has no entry
    // of its own any more and is reached through track 3.
    EXPECT_EQ(iso_cdda_track_count(handle), 3);
    EXPECT_EQ(iso_cdda_track_start_lba(handle, 1), 0u);
    EXPECT_EQ(iso_cdda_track_start_lba(handle, 2), 150u);
    EXPECT_EQ(iso_cdda_track_start_lba(handle, 3), 153u);
    EXPECT_EQ(iso_cdda_track_start_lba(handle, 4), 0u);
    EXPECT_EQ(iso_cdda_sector_count(handle), 153u + remapped);  // the lead-out
    EXPECT_TRUE(iso_cdda_track_is_audio(handle, 3));
    EXPECT_FALSE(iso_cdda_track_is_audio(handle, 1));

    std::vector<uint8_t> s(2352);
    EXPECT_EQ(iso_read_cdda_sector(handle, 151, reinterpret_cast<char *>(s.data()), 2352), 1);
    // LBA 151 is the second sector of the track at 150, and that track begins one sector into the
    // resource, so sample sector 1 + 1 = 2 is expected.
    EXPECT_TRUE(std::equal(s.begin(), s.end(), samples->begin() + 2 * 2352));
    int stock_lba = -1;
    // A result of 2 means the sector lies on the stock disc at stock_lba: 155 is two past the
    // track start at 153, so it maps to stock_audio + 2. LBA 149, before the first audio track,
    // gives 0.
    EXPECT_EQ(mod_runtime_read_cdda_sector(155, reinterpret_cast<char *>(s.data()), 2352, &stock_lba), 2);
    EXPECT_EQ(stock_lba, (int)stock_audio + 2);
    EXPECT_EQ(mod_runtime_read_cdda_sector(149, reinterpret_cast<char *>(s.data()), 2352, &stock_lba), 0);
    std::vector<uint8_t> stock(2352);
    ASSERT_EQ(iso_read_raw_sector(handle, stock_audio + 2, reinterpret_cast<char *>(stock.data()), 2352), 1);
    // The disc reader follows the mapping itself and returns 1 with the bytes of the stock sector.
    EXPECT_EQ(iso_read_cdda_sector(handle, 155, reinterpret_cast<char *>(s.data()), 2352), 1);
    EXPECT_EQ(s, stock);
}

TEST_F(DiscPatch, TheNinetyNinthAudioTrackIsRefused)
{
    auto samples = std::make_shared<std::vector<uint8_t>>(2352);
    std::vector<int> last;
    install({}, {}, samples, [&] {
        const PSXModCddaTrackSpec one = {"data", 0, 1, 0};
        uint32_t s = 0, c = 0;
        // A failed assertion leaves the lambda alone; last then stays empty and the comparison
        // after the install fails too.
        for (int i = 0; i < 98; ++i)
            ASSERT_EQ(psx_mod_append_cdda_tracks(&one, 1, &s, &c), 1);
        last.push_back(psx_mod_append_cdda_tracks(&one, 1, &s, &c));
        // The inner function is tried directly as well, so the limit holds without the checks of
        // the batch call.
        last.push_back(append_audio_track(1, 0, samples->data(), &s));
    });
    EXPECT_EQ(last, (std::vector<int>{0, 0}));
    EXPECT_EQ(mod_runtime_cdda_track_count(), 99);
    // Track 0 asks for the lead-out: 98 tracks of one sector each, starting at 150, end at 248.
    // With the data track they make up the 99 tracks counted above.
    EXPECT_EQ(mod_runtime_cdda_track_start(0), 150u + 98u);
}

} // namespace
