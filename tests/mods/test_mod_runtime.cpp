// The mod runtime record: start-up over a real mods root, commits of plans
// for a disc made by tools/mkdisc, installation failures that must leave
// the installed plan as it was, the disc indexes, the disc-hash counter,
// texture-pack folders, the option lookups and the named counters.
#include <iterator>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "mod_runtime_fixture.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/writer_temps.h"

using namespace KorvantelV4;
using namespace modtest;

namespace {

std::string hex_of(const std::vector<uint8_t> &bytes) { return hex_bytes(bytes); }

// The plug-in ids in the test manifests are registered with this function. The tests look at
// plug-in records in the plan rather than at what an activation does, so it can be empty.
void plugin_activation() {}

// Everything a failed installation must leave as it was.
struct Installed {
    std::string fingerprint;
    // Counts stand in for the contents of the two lists; the fingerprint beside them tells plans
    // of equal size apart.
    size_t writes, overlays;
    ModSectorIndex raw_writes, user_writes, raw_overlays, user_overlays;
    fs::path effective;
    size_t extents, tracks;
    uint32_t extent_start;
    bool main_plan_done;
    // The defaulted comparison takes in each field, so a field added here is compared without
    // further work, provided installed() fills it in as well.
    bool operator==(const Installed &) const = default;
};

// The initialiser is positional, so its order must follow the declaration order of Installed. The
// disc path and disc hash are left out on purpose of the comparison: a commit records them even
// when its plan is then refused.
Installed installed(const RuntimeMods &m)
{
    return Installed{m.committed_plan.fingerprint,   m.committed_plan.writes.size(), m.committed_plan.overlays.size(),
                     m.disc_raw_write_index,         m.disc_user_write_index,        m.disc_raw_overlay_index,
                     m.disc_user_overlay_index,      m.effective_disc_path,          m.appended_extents.size(),
                     m.appended_cdda_tracks.size(),  m.appended_extent_start,        m.main_plan_done};
}

// A mods root with a legacy disc-patch package and a feature package with a
// verified stock overlay, an option and a plug-in, for a mkdisc disc.
struct Game {
    // Declared first because mods, bin and cue are built from it in their initialisers, and
    // members are initialised in declaration order.
    TempDir dir;
    fs::path mods = dir / "mods";
    fs::path bin = dir / "disc.bin";
    // Tests commit this path and then expect the hash of disc.bin, so the recorded path and the
    // hashed bytes belong to different files.
    fs::path cue = dir / "disc.cue";
    std::vector<uint8_t> disc;
    std::string disc_sha;
    std::string overlay_expected;

    // The steps depend on each other: the disc must exist before its hash, its byte at 4703 and
    // the digest of its stock range can be written into the manifests, and the packages must be on
    // disk before start() scans the mods root.
    Game()
    {
        EXPECT_TRUE(make_disc(bin, {{"DATA.TXT", std::string(9000, 'd')}, {"B.TXT", "bee"}}));
        read_file(bin, disc, nullptr);
        disc_sha = sha256sum(bin);
        // Covers the 3000 stock user-data bytes from offset 2000, the same range that the payload
        // of mod.overlay replaces, so the installation check on the stock disc passes.
        overlay_expected = python_range_sha(bin, 2000, 3000, true);
        psx_mod_register_activation_plugin("test.runtime", plugin_activation);

        // Offset 4703 is 2 * 2352 - 1, the last byte of raw sector 1, which would show an index
        // that is off by one. The replacement is the stock byte with its bits inverted, so it
        // differs from the expected byte whatever the disc holds there.
        write_package(mods, "mod.patch", "1.0.0",
                      "[[target]]\ngame_id = \"GAME\"\n"
                      "[[patch]]\ntarget = \"disc_raw\"\noffset = 4703\nexpected = \"" +
                          hex_of({disc[4703]}) + "\"\nreplace = \"" + hex_of({uint8_t(disc[4703] ^ 0xFF)}) + "\"\n",
                      1);
        // The manifest goes out with a {PAYLOAD} marker first, because the payload can be written
        // and hashed only once write_package has returned the package folder.
        const fs::path ov = write_package(
            mods, "mod.overlay", "1.0.0",
            "[[target]]\ngame_id = \"GAME\"\ndisc_sha256 = \"" + disc_sha +
                "\"\n"
                "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                "[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\n"
                "min = 0\nmax = 99999\nstep = 1\ndefault = 12345\n"
                "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 2000\nfile = \"payload.bin\"\n"
                "sha256 = \"{PAYLOAD}\"\nexpected_sha256 = \"" +
                overlay_expected +
                "\"\n"
                "[[plugin]]\nfeature = \"main\"\nid = \"test.runtime\"\n");
        write_text(ov / "payload.bin", std::string(3000, 'p'));
        // Off until a test turns it on: its plan misses a resource.
        write_package(mods, "mod.needs", "1.0.0",
                      "[[target]]\ngame_id = \"GAME\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                      "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\nrequired = true\n");
        // Second pass over the manifest: the nine characters of the {PAYLOAD} marker give way to
        // the real digest. If the marker were renamed in one place alone, find would return npos
        // and replace would throw.
        std::vector<uint8_t> manifest;
        read_file(ov / "manifest.toml", manifest, nullptr);
        std::string text(manifest.begin(), manifest.end());
        text.replace(text.find("{PAYLOAD}"), 9, sha256sum(ov / "payload.bin"));
        write_text(ov / "manifest.toml", text);
    }

    // Scans the mods root and returns the process-wide state by reference, with nothing committed
    // yet. Packages a test adds itself must be written before this call. mod.patch has no feature
    // with a default, so it is enabled as a package, while mod.overlay comes in through
    // default_enabled.
    RuntimeMods &start(const std::string &game_id = "GAME")
    {
        std::string error = "stale";
        EXPECT_TRUE(mod_runtime_initialize(mods, game_id, 0x80010000, fs::path(), &error)) << error;
        RuntimeMods &m = RuntimeMods::state();
        std::string message;
        EXPECT_TRUE(m.manager.set_enabled("mod.patch", true, &message)) << message;
        return m;
    }
};

} // namespace

// An initialisation that fails must leave the runtime inert: a later commit succeeds without doing
// anything, so a game can go on without mods.
TEST(ModRuntime, NothingIsInstalledWithoutInitialisation)
{
    TempDir dir;
    // A plain file where the scan wants a folder is enough to make the scan, and with it the
    // initialisation, fail.
    write_text(dir / "mods" / "bundled", "not a folder");
    std::string error;
    EXPECT_FALSE(mod_runtime_initialize(dir / "mods", "GAME", 0x80010000, fs::path(), &error));
    EXPECT_EQ(error.rfind("cannot scan packages", 0), 0u) << error;
    EXPECT_EQ(mod_runtime_last_error(), error);
    RuntimeMods &m = RuntimeMods::state();
    EXPECT_FALSE(m.initialized);
    // Set by hand so that the commit below can be seen to clear it even though no plan gets
    // installed.
    m.netplay_plan_active = true;
    error = "kept";
    // The commit reports success and leaves the error text alone. It also records no disc path and
    // writes no state.toml, although its last argument asks for an ordinary, saving commit.
    EXPECT_TRUE(mod_runtime_commit(dir / "disc.bin", &error, true));
    EXPECT_EQ(error, "kept");
    EXPECT_FALSE(m.netplay_plan_active);
    EXPECT_TRUE(m.committed_plan.fingerprint.empty());
    EXPECT_TRUE(mod_runtime_fingerprint().empty());
    EXPECT_TRUE(m.disc_path.empty());
    EXPECT_FALSE(fs::exists(dir / "mods" / "state.toml"));
    EXPECT_EQ(mod_runtime_generation(), 0u);
}

TEST(ModRuntime, CommitInstallsThePlanAndItsIndexes)
{
    Game g;
    RuntimeMods &m = g.start();
    // The entry address 0x80010000 is kept without its segment bits, as the physical address
    // 0x00010000.
    EXPECT_EQ(m.exe_entry_pc, 0x00010000u);
    EXPECT_EQ(mod_runtime_root(), g.mods);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(g.cue, &error, true)) << error;
    // The hash is that of the binary image although the cue sheet was committed.
    EXPECT_EQ(m.disc_sha256, g.disc_sha);
    EXPECT_EQ(m.disc_path, g.cue);
    ASSERT_TRUE(m.committed_plan.ok);
    EXPECT_EQ(mod_runtime_fingerprint(), m.committed_plan.fingerprint);
    EXPECT_EQ(m.committed_plan.fingerprint.size(), 64u);
    // The plan contains no derived disc, so there is no path that takes the place of the stock
    // one.
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    EXPECT_TRUE(mod_runtime_last_error().empty());
    EXPECT_TRUE(fs::exists(g.mods / "state.toml"));
    // The disc_raw write at 4703 sits in sector 1; the 3000-byte user
    // overlay at 2000 covers user sectors 0 to 2.
    EXPECT_EQ(m.disc_raw_write_index, (ModSectorIndex{{1, {0}}}));
    EXPECT_TRUE(m.disc_user_write_index.empty());
    EXPECT_TRUE(m.disc_raw_overlay_index.empty());
    // User sectors hold 2048 bytes. The first overlay byte gives 2000 / 2048 = 0 and the last,
    // 2000 + 3000 - 1 = 4999, gives 4999 / 2048 = 2, so overlay 0 is listed under sectors 0, 1 and
    // 2.
    EXPECT_EQ(m.disc_user_overlay_index, (ModSectorIndex{{0, {0}}, {1, {0}}, {2, {0}}}));
    EXPECT_EQ(m.last_plan.fingerprint, m.committed_plan.fingerprint);
}

// Index entries are positions in the plan's own lists, counted over all targets. A list reordered
// after installation would make them point at the wrong write or overlay.
TEST(ModRuntime, IndexesFollowPlanPositions)
{
    Game g;
    RuntimeMods &m = g.start();
    // The plan is built by hand, so it can hold address combinations that the fixture's packages
    // do not give.
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'c');
    auto write = [](ModPatchTarget t, uint64_t address) {
        ModResolution::Write w;
        w.target = t;
        w.address = address;
        w.expected = {0};
        w.replacement = {1};
        return w;
    };
    // Position 0 targets the executable and gets no sector entry, yet still takes a number. Raw
    // addresses 4703 and 2359 both fall in sector 1 (positions 1 and 3), 2351 is the last byte of
    // sector 0 (position 4), and user address 4096 is the first byte of sector 2 (position 2).
    plan.writes = {write(ModPatchTarget::main_exe, 0x80010000), write(ModPatchTarget::disc_raw, 4703),
                   write(ModPatchTarget::disc_user, 4096), write(ModPatchTarget::disc_raw, 2352 + 7),
                   write(ModPatchTarget::disc_raw, 2351)};
    // Two bytes across a boundary: 3 * 2352 - 1 = 7055 is the last byte of raw sector 2 and 7056
    // the first of sector 3, so overlay 0 must be listed under both.
    ModResolution::Overlay raw;
    raw.target = ModPatchTarget::disc_raw;
    raw.offset = 2352 * 3 - 1;
    raw.payload.assign(2, 0xAA);
    ModResolution::Overlay user;
    user.target = ModPatchTarget::disc_user;
    user.offset = 2000;
    user.payload.assign(3000, 0xBB);
    // An overlay without payload covers no sector and must get no entry. At offset 0 this matters
    // most, since offset + size - 1 would wrap around in unsigned arithmetic.
    ModResolution::Overlay empty;
    empty.target = ModPatchTarget::disc_user;
    empty.offset = 0;
    plan.overlays = {raw, user, empty};
    // Set beforehand so that the reset by a successful installation can be seen.
    m.main_plan_done = true;
    std::string error;
    // The two flags are save_state and netplay. With both off, and no expected digest on the
    // overlays, the plan installs without a committed disc.
    ASSERT_TRUE(install_plan(m, plan, false, false, &error)) << error;
    EXPECT_EQ(m.disc_raw_write_index, (ModSectorIndex{{0, {4}}, {1, {1, 3}}}));
    EXPECT_EQ(m.disc_user_write_index, (ModSectorIndex{{2, {2}}}));
    EXPECT_EQ(m.disc_raw_overlay_index, (ModSectorIndex{{2, {0}}, {3, {0}}}));
    EXPECT_EQ(m.disc_user_overlay_index, (ModSectorIndex{{0, {1}}, {1, {1}}, {2, {1}}}));
    EXPECT_FALSE(m.main_plan_done);
    EXPECT_EQ(mod_runtime_fingerprint(), std::string(64, 'c'));
}

// An installation must check everything that can fail before it changes the installed state. Each
// failure below is followed by a comparison with the same snapshot, so a partial change by an
// earlier case would also show in later ones.
TEST(ModRuntime, FailedInstallationsKeepThePlanInForce)
{
    Game g;
    RuntimeMods &m = g.start();
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(g.cue, &error, true)) << error;
    // Content a plug-in appended stays while installations fail.
    static const uint8_t sectors[2336] = {};
    // The extent refers to the sector buffer by pointer. The buffer is static because the runtime
    // state it is stored in outlives this test body.
    m.appended_extents.push_back(ModAppendedExtent{5000, 1, sectors});
    m.appended_cdda_tracks.push_back(ModAppendedCddaTrack{6000, 10, 100, nullptr});
    m.appended_extent_start = 5000;
    // A failed installation that cleared this flag too early would be caught by the snapshot.
    m.main_plan_done = true;
    const Installed before = installed(m);
    std::vector<uint8_t> state_before;
    read_file(g.mods / "state.toml", state_before, nullptr);
    // Copied while it is in force. The cases edit copies of it, and the last step installs it
    // again.
    const ModResolution good = m.committed_plan;

    struct Case {
        const char *name;
        std::function<void(ModResolution &)> edit;
        bool save_state;
        bool netplay;
        std::string message;
    };
    // Has a path but neither a digest nor loaded bytes, which a netplay installation must refuse.
    ModResolution::Resource unverified{"mod.overlay", "main", "art", g.dir / "art.png", "file", "", nullptr};
    ModResolution::DerivedDisc derived{"vcdiff", g.dir / "delta.vcdiff", std::string(64, '0'), 10,
                                       std::string(64, '0'), "mod.delta"};
    // The patch file has to be there for its case to get as far as the digest comparison.
    write_text(g.dir / "delta.vcdiff", "delta");
    // Each case spoils one thing in the good plan. In the range case the overlay starts 10 bytes
    // before the end of the image's user data (sector count times 2048), so 2990 of its 3000 bytes
    // lie beyond it. Plan errors are joined by a newline, which is why a and b come back as two
    // lines.
    const std::vector<Case> cases = {
        {"plan errors",
         [](ModResolution &p) {
             p.ok = false;
             p.errors = {"a", "b"};
         },
         true, false, "a\nb"},
        {"netplay resource without a verified identity",
         [&](ModResolution &p) { p.resources.push_back(unverified); }, false, true,
         "mod.overlay/main: netplay requires a verified size and SHA-256 for resource art"},
        {"stock overlay range differs",
         [](ModResolution &p) { p.overlays[0].expected_sha256 = std::string(64, 'e'); }, true, false,
         "mod.overlay/main: stock overlay range checksum failed"},
        {"stock overlay range past the image",
         [&](ModResolution &p) { p.overlays[0].offset = g.disc.size() / 2352 * 2048 - 10; }, true, false,
         "overlay expected range exceeds stock image"},
        {"derived disc patch differs", [&](ModResolution &p) { p.derived_discs.push_back(derived); }, true, false,
         "mod.delta: derived-disc patch checksum failed"},
    };
    for (const Case &c : cases) {
        ModResolution plan = good;
        c.edit(plan);
        // A copy for the checks below, since the plan itself is moved into install_plan.
        const ModResolution submitted = plan;
        // Old text that must be replaced: the comparison below is exact, so a message that was
        // appended would fail.
        error = "stale";
        EXPECT_FALSE(install_plan(m, std::move(plan), c.save_state, c.netplay, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_EQ(m.last_error, c.message) << c.name;
        EXPECT_TRUE(installed(m) == before) << c.name;
        // The refused plan is still kept as last_plan, so its errors and resources can be shown,
        // while committed_plan remains the one in force.
        EXPECT_EQ(m.last_plan.errors, submitted.errors) << c.name;
        EXPECT_EQ(m.last_plan.resources.size(), submitted.resources.size()) << c.name;
        EXPECT_EQ(m.last_plan.derived_discs.size(), submitted.derived_discs.size()) << c.name;
    }

    // The session fingerprint of a netplay host that resolves differently:
    // here the disc-bound overlay package makes the portable plan fail...
    mod_runtime_set_session_plan_fp(std::string(64, 'f'));
    // A plan that fails to resolve has no portable fingerprint, so the refusal below has no pair
    // of values to quote and uses the short message.
    EXPECT_TRUE(mod_runtime_plan_fingerprint_portable().empty());
    // The plan passed in is the good one. The netplay flag alone brings in the comparison with the
    // session fingerprint.
    EXPECT_FALSE(install_plan(m, good, false, true, &error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
    // ... and without it the two fingerprints differ.
    ASSERT_TRUE(m.manager.set_feature_enabled("mod.overlay", "main", false, &error)) << error;
    // Must be read after the overlay feature has been switched off, because it reflects the
    // current selections and not the committed plan.
    const std::string here = mod_runtime_plan_fingerprint_portable();
    ASSERT_EQ(here.size(), 64u);
    EXPECT_FALSE(install_plan(m, good, false, true, &error));
    // The message quotes the first 16 of the 64 digits from each side.
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host ffffffffffffffff, here " +
                         here.substr(0, 16) + ")");
    EXPECT_TRUE(installed(m) == before);
    mod_runtime_set_session_plan_fp(here);
    EXPECT_EQ(mod_runtime_session_plan_fp(), here);
    std::string verify_error;
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&verify_error));
    mod_runtime_set_session_plan_fp("");

    // A state folder that cannot take the file (its temporary refuses
    // every byte).
    {
        // The limit belongs to this block, so it is lifted before the file reads and the later
        // disc writes.
        FileSizeLimit refuse_writes(0);
        ASSERT_TRUE(refuse_writes.ok());
        EXPECT_FALSE(install_plan(m, good, true, false, &error));
    }
    // The temporary is named state.toml. plus a changing suffix, so only the start of the message
    // is compared.
    EXPECT_EQ(error.rfind("cannot finish " + (g.mods / "state.toml.").string(), 0), 0u) << error;
    EXPECT_TRUE(installed(m) == before);
    std::vector<uint8_t> state_after;
    read_file(g.mods / "state.toml", state_after, nullptr);
    // The old state file keeps its bytes because new content goes to a temporary first. The next
    // check asks that the temporary is removed after the failure.
    EXPECT_EQ(state_after, state_before);
    EXPECT_TRUE(writer_temps(g.mods).empty());

    // A commit whose plan fails (a disc the overlay package does not
    // target) keeps the plan too, and records the new disc and its hash.
    const fs::path other = g.dir / "other.bin";
    ASSERT_TRUE(make_disc(other, {{"X.TXT", "x"}}));
    // The overlay feature is off since the fingerprint step, so it is this feature, with its
    // required resource unselected, that makes the plan fail.
    ASSERT_TRUE(m.manager.set_feature_enabled("mod.needs", "main", true, &error)) << error;
    EXPECT_FALSE(mod_runtime_commit(other, &error, true));
    EXPECT_EQ(error, "mod.needs/main: required resource not selected: art");
    // The disc is recorded before the plan is resolved, so path and hash already describe the new
    // disc while the plan in force is still the one made for the old disc.
    EXPECT_EQ(m.disc_path, other);
    EXPECT_EQ(m.disc_sha256, sha256sum(other));
    EXPECT_FALSE(m.last_plan.ok);
    EXPECT_EQ(error, m.last_error);
    EXPECT_TRUE(installed(m) == before);

    // A successful installation empties the appended content.
    ASSERT_TRUE(install_plan(m, good, false, false, &error)) << error;
    // Appended content belongs to the plan under which plug-ins added it. The new plan starts with
    // none, and clearing main_plan_done lets its main stage run again.
    EXPECT_TRUE(m.appended_extents.empty());
    EXPECT_TRUE(m.appended_cdda_tracks.empty());
    EXPECT_EQ(m.appended_extent_start, 0u);
    EXPECT_FALSE(m.main_plan_done);
    EXPECT_TRUE(m.last_error.empty());
}

TEST(ModRuntime, DiscIsHashedOncePerPath)
{
    Game g;
    g.start();
    RuntimeMods &m = RuntimeMods::state();
    std::string error;
    // Counters are shared by the whole process, so the test compares differences with this
    // starting value.
    const uint64_t before = counter_value("startup.disc_hash");
    ASSERT_TRUE(mod_runtime_commit(g.cue, &error, false)) << error;
    // Same path as before: the hash is reused and the counter must stay at one more than the
    // start.
    ASSERT_TRUE(mod_runtime_commit(g.cue, &error, false)) << error;
    EXPECT_EQ(counter_value("startup.disc_hash"), before + 1);
    EXPECT_EQ(m.disc_sha256, g.disc_sha);
    // An empty path: an empty hash and no count. The overlay package needs
    // its disc, so the plan fails, after the path and hash were recorded.
    const std::string not_targeted = "package does not target this game/image: mod.overlay";
    EXPECT_FALSE(mod_runtime_commit(fs::path(), &error, false));
    EXPECT_EQ(error, not_targeted);
    EXPECT_EQ(counter_value("startup.disc_hash"), before + 1);
    EXPECT_TRUE(m.disc_sha256.empty());
    EXPECT_TRUE(m.disc_path.empty());
    // A disc that cannot be hashed is counted once and not hashed again.
    const fs::path missing = g.dir / "missing.cue";
    // Two commits of an unreadable disc add one to the counter. The path must be what marks a disc
    // as tried: an empty hash cannot mean not hashed yet, or the second commit would try again.
    EXPECT_FALSE(mod_runtime_commit(missing, &error, false));
    EXPECT_FALSE(mod_runtime_commit(missing, &error, false));
    EXPECT_EQ(error, not_targeted);
    EXPECT_EQ(counter_value("startup.disc_hash"), before + 2);
    EXPECT_TRUE(m.disc_sha256.empty());
    EXPECT_EQ(m.disc_path, missing);
    // Back on the stock disc: hashed again and committed.
    ASSERT_TRUE(mod_runtime_commit(g.cue, &error, false)) << error;
    // One path is remembered at a time. The stock disc was hashed at the start, but the commits in
    // between replaced it, so coming back costs a third hash.
    EXPECT_EQ(counter_value("startup.disc_hash"), before + 3);
    EXPECT_EQ(m.disc_sha256, g.disc_sha);
}

TEST(ModRuntime, ExecutableHashAndItsFailure)
{
    Game g;
    write_text(g.dir / "GAME.EXE", "PS-X EXE image");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(g.mods, "GAME", 0x80010000, g.dir / "GAME.EXE", &error)) << error;
    EXPECT_EQ(RuntimeMods::state().exe_sha256, sha256sum(g.dir / "GAME.EXE"));
    // An executable that cannot be read is not an error. Initialisation succeeds with an empty
    // hash, and the hash from the previous start must not be left over.
    ASSERT_TRUE(mod_runtime_initialize(g.mods, "GAME", 0x80010000, g.dir / "NONE.EXE", &error)) << error;
    EXPECT_TRUE(RuntimeMods::state().exe_sha256.empty());
    EXPECT_TRUE(mod_runtime_last_error().empty());
    EXPECT_TRUE(RuntimeMods::state().initialized);
}

TEST(ModRuntime, TexturePackFolders)
{
    const std::string hd = "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"hd\"\nname = \"HD\"\n"
                           "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n"
                           "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n";
    const std::string state = "format_version = 2\n[[package]]\nid = \"mod.hd\"\n";
    // Bytes other than letters, digits, hyphen and underscore turn into underscores one by one, so
    // the dot in SLUS_907.41 is replaced and the two bytes @ and 0xC3 give two underscores. An
    // empty name would give no folder of its own, hence the fixed name game.
    const std::pair<std::string, std::string> names[] = {
        {"SLUS_907.41", "SLUS_907_41"}, {"@\xC3", "__"}, {"", "game"}, {"a-b_C9", "a-b_C9"}};
    for (const auto &[game, folder] : names) {
        TempDir dir;
        write_package(dir / "mods", "mod.hd", "1.0.0", hd);
        // Names the package without giving a resource path, so the folder has to come from the
        // runtime.
        write_text(dir / "mods" / "state.toml", state);
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", game, 0, fs::path(), &error)) << error;
        const fs::path base = fs::absolute(dir / "mods" / "texture-packs" / folder);
        EXPECT_TRUE(fs::is_directory(base / "replacements")) << game;
        EXPECT_TRUE(fs::is_directory(base / "dumps")) << game;
        EXPECT_EQ(RuntimeMods::state().manager.feature_resource_path("mod.hd", "hd", "pack"), base) << game;
    }
    // A pack chosen by the manifest default gets no folder.
    TempDir dir;
    // The added line lands in the resource table because that is the last table in hd. Text after
    // another table header would set a different key.
    const fs::path pkg = write_package(dir / "mods", "mod.hd", "1.0.0", hd + "default = \"packdir\"\n");
    fs::create_directories(pkg / "packdir");
    write_text(dir / "mods" / "state.toml", state);
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0, fs::path(), &error)) << error;
    EXPECT_FALSE(fs::exists(dir / "mods" / "texture-packs"));
    // Both sides are normalised, since the same folder may be spelled differently by the manager
    // and by the test.
    EXPECT_EQ(fs::weakly_canonical(RuntimeMods::state().manager.feature_resource_path("mod.hd", "hd", "pack")),
              fs::weakly_canonical(pkg / "packdir"));
    // A package for another game is left alone.
    TempDir other;
    std::string other_hd = hd;
    // Replaces the three characters of the quoted star, the first in the text, so the target no
    // longer matches GAME while the rest of the manifest stays equal.
    other_hd.replace(other_hd.find("\"*\""), 3, "\"OTHER\"");
    write_package(other / "mods", "mod.hd", "1.0.0", other_hd);
    write_text(other / "mods" / "state.toml", state);
    ASSERT_TRUE(mod_runtime_initialize(other / "mods", "GAME", 0, fs::path(), &error)) << error;
    EXPECT_FALSE(fs::exists(other / "mods" / "texture-packs"));
}

namespace {
// Reads the file byte for byte. A file that cannot be opened gives an empty string, so a missing
// state file shows up as a failed search in the caller.
std::string read_text(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

// state.toml keeps the texture pack relative to the mods folder: a copied
// install reads its own pack and makes nothing at the old place; an old
// absolute entry is still read as it stands.
TEST(ModRuntime, TexturePackPathFollowsAMovedInstall)
{
    const std::string hd = "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"hd\"\nname = \"HD\"\n"
                           "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n"
                           "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n";
    TempDir dir;
    const fs::path first = dir / "first" / "mods";
    write_package(first, "mod.hd", "1.0.0", hd);
    write_text(first / "state.toml", "format_version = 2\n[[package]]\nid = \"mod.hd\"\n");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(first, "GAME", 0, fs::path(), &error)) << error;
    // Saving writes the path that initialisation chose, which is what the next checks look at.
    ASSERT_TRUE(RuntimeMods::state().manager.save_state(&error)) << error;
    const std::string saved = read_text(first / "state.toml");
    EXPECT_NE(saved.find("\"pack\" = \"texture-packs/GAME\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find(fs::absolute(first).string()), std::string::npos) << saved;

    // Copying and then deleting the first install means its pack cannot be found by accident, and
    // a folder that reappears there proves that an old path was used.
    fs::copy(dir / "first", dir / "second", fs::copy_options::recursive);
    fs::remove_all(dir / "first");
    const fs::path second = dir / "second" / "mods";
    ASSERT_TRUE(mod_runtime_initialize(second, "GAME", 0, fs::path(), &error)) << error;
    EXPECT_EQ(RuntimeMods::state().manager.feature_resource_path("mod.hd", "hd", "pack"),
              fs::absolute(second / "texture-packs" / "GAME"));
    EXPECT_FALSE(fs::exists(dir / "first"));

    // An absolute entry elsewhere, as older installs wrote them.
    const fs::path elsewhere = fs::absolute(dir / "packs" / "mine");
    // This folder lies outside the mods root, so there is no relative form below the root for it.
    fs::create_directories(elsewhere);
    write_text(second / "state.toml", "format_version = 2\n[[package]]\nid = \"mod.hd\"\n[[feature]]\n"
                                      "package_id = \"mod.hd\"\nid = \"hd\"\nenabled = true\n[feature.resources]\n"
                                      "pack = \"" + elsewhere.string() + "\"\n");
    ASSERT_TRUE(mod_runtime_initialize(second, "GAME", 0, fs::path(), &error)) << error;
    EXPECT_EQ(RuntimeMods::state().manager.feature_resource_path("mod.hd", "hd", "pack"), elsewhere);
    // Saving must not turn the outside path into a relative one or drop it.
    ASSERT_TRUE(RuntimeMods::state().manager.save_state(&error)) << error;
    EXPECT_NE(read_text(second / "state.toml").find(elsewhere.string()), std::string::npos);
}

TEST(ModRuntime, OptionValuesOfTheCommittedPlan)
{
    Game g;
    RuntimeMods &m = g.start();
    // Filled in advance so that a buffer that was emptied can be told from one that was not
    // touched.
    char buf[16] = "junk";
    // Nothing committed yet: the empty plan is not ok.
    EXPECT_EQ(psx_mod_option_value("mod.overlay", "main", "speed", buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(g.cue, &error, false)) << error;
    // The value 12345 needs 6 bytes with its terminator: size 6 succeeds, size 5 returns 0 and an
    // empty string and not a cut-off number. With size 0 not even a terminator may be written, so
    // junk remains. Unknown and null names give 0 and an empty string.
    struct Case {
        const char *package, *feature, *option;
        uint32_t size;
        int result;
        const char *text;
    } cases[] = {
        {"mod.overlay", "main", "speed", 6, 1, "12345"}, {"mod.overlay", "main", "speed", 5, 0, ""},
        {"mod.overlay", "main", "speed", 0, 0, "junk"},  {"mod.overlay", "main", "none", 16, 0, ""},
        {"mod.other", "main", "speed", 16, 0, ""},       {nullptr, "main", "speed", 16, 0, ""},
        {"mod.overlay", nullptr, "speed", 16, 0, ""},    {"mod.overlay", "main", nullptr, 16, 0, ""},
    };
    for (const Case &c : cases) {
        std::strcpy(buf, "junk");
        EXPECT_EQ(psx_mod_option_value(c.package, c.feature, c.option, buf, c.size), c.result) << c.size;
        EXPECT_STREQ(buf, c.text) << c.size;
    }
    EXPECT_EQ(psx_mod_option_value("mod.overlay", "main", "speed", nullptr, 16), 0);
    ASSERT_TRUE(m.manager.set_feature_option("mod.overlay", "main", "speed", "7", &error)) << error;
    // The plan keeps the value it was resolved with until the next commit.
    EXPECT_EQ(psx_mod_option_value("mod.overlay", "main", "speed", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "12345");
    ASSERT_TRUE(mod_runtime_commit(g.cue, &error, false)) << error;
    EXPECT_EQ(psx_mod_option_value("mod.overlay", "main", "speed", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "7");

    // Outside a plug-in callback the current feature is unknown.
    std::strcpy(buf, "junk");
    EXPECT_EQ(psx_mod_current_option_value("speed", buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    ASSERT_EQ(m.committed_plan.plugins.size(), 1u);
    // Stands in for a running callback. The pointer goes into the committed plan's own list, so it
    // must be cleared before another commit replaces that plan.
    m.active_plugin = &m.committed_plan.plugins[0];
    EXPECT_EQ(psx_mod_current_option_value("speed", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "7");
    // One byte has room for the terminator alone, so even the single digit does not fit.
    EXPECT_EQ(psx_mod_current_option_value("speed", buf, 1), 0);
    m.active_plugin = nullptr;
}

TEST(ModRuntime, CountersFillInOrderThenOverflow)
{
    // Names live as long as the process, as the interface asks.
    static std::vector<std::string> names;
    // The table is process-wide: empty it again when done, so that the
    // counters the runtime adds in later tests find free slots.
    struct CountersReset {
        ~CountersReset() { psx_mod_counters_reset(); }
    } reset;
    names.clear();
    uint64_t overflow0 = 0;
    // With null arrays and capacity 0 the snapshot just reports how many slots are taken. Earlier
    // tests may have used some, so the numbers below are relative to used0.
    const int used0 = psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &overflow0);
    ASSERT_LE(used0, 128);
    // Null and empty names must not take a slot, which the unchanged count confirms.
    psx_mod_counter_add(nullptr, 5);
    psx_mod_counter_add("", 5);
    EXPECT_EQ(psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, nullptr), used0);
    // The counter table holds on to the name pointers. Reserving enough room keeps the strings
    // from moving, since a short string stores its characters inside the object itself.
    names.reserve(200);
    // Makes 129 - used0 names, one more than there are free slots. With used0 = 3 that is 126
    // names: 125 fill the table and the last finds it full.
    for (int i = used0; i < 129; ++i)
        names.push_back("test.counter." + std::to_string(i));
    // Name i adds i + 1, so each amount is different and the amount that overflows equals
    // names.size().
    for (size_t i = 0; i < names.size(); ++i)
        psx_mod_counter_add(names[i].c_str(), uint32_t(i + 1));
    uint64_t overflow = 0;
    EXPECT_EQ(psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &overflow), 128);
    EXPECT_EQ(overflow, overflow0 + names.size());  // the 129th name's amount
    // Found by text as well as by pointer; the first 128 still count.
    const std::string copy = names[0];
    // The copy has the same text at another address and must reach the same slot. With the 1 from
    // the loop, this 10 and the following 100, slot used0 ends at 111.
    psx_mod_counter_add(copy.c_str(), 10);
    psx_mod_counter_add(names[0].c_str(), 100);
    // A name that got no slot earlier gets none now either, and its amount goes to the overflow
    // total.
    psx_mod_counter_add(names.back().c_str(), 1000);
    uint64_t n[128], v[128], s[128];
    EXPECT_EQ(psx_mod_counters_snapshot(n, v, s, 128, &overflow), 128);
    EXPECT_EQ(overflow, overflow0 + names.size() + 1000);
    // Names come back as addresses in 64-bit integers. The address is that of the string first
    // registered, not that of the copy.
    EXPECT_EQ(reinterpret_cast<const char *>(uintptr_t(n[used0])), names[0].c_str());
    EXPECT_EQ(v[used0], 111u);
    // Slot 127 belongs to the last name that fitted, whose amount is one less than that of the
    // name that overflowed.
    EXPECT_EQ(v[127], names.size() - 1);
    // A short capacity copies only the first slots.
    uint64_t few[2] = {7, 7}, few_v[3] = {7, 7, 7};
    // The return value is the number of slots in use, not the number copied, and a null array is
    // skipped. The third element of few_v is a guard behind the capacity of 2.
    EXPECT_EQ(psx_mod_counters_snapshot(few, few_v, nullptr, 2, nullptr), 128);
    EXPECT_EQ(few_v[2], 7u);
}

TEST(ModRuntime, CurrentResourcesOfTheRunningPlugin)
{
    Game g;
    // A feature with a verified file and a folder of its own.
    write_text(g.dir / "donor.bin", "donor bytes");
    fs::create_directories(g.dir / "packs");
    // The donor's stated size of 11 is the length of the text donor bytes. Size and digest
    // together make it verified; the folder has neither.
    write_package(g.mods, "mod.res", "1.0.0",
                  "[[target]]\ngame_id = \"GAME\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                  "[[plugin]]\nfeature = \"f\"\nid = \"test.resources\"\n"
                  "[[resource]]\nfeature = \"f\"\nid = \"donor\"\nlabel = \"Donor\"\nformat = \"file\"\nsize = 11\n"
                  "sha256 = \"" +
                      sha256sum(g.dir / "donor.bin") +
                      "\"\n"
                      "[[resource]]\nfeature = \"f\"\nid = \"folder\"\nlabel = \"Folder\"\nformat = \"directory\"\n");
    psx_mod_register_activation_plugin("test.resources", plugin_activation);
    // Started after the package is written and its plug-in registered, so that the scan finds
    // both.
    RuntimeMods &m = g.start();
    std::string error;
    ASSERT_TRUE(m.manager.set_feature_resource_path("mod.res", "f", "donor", g.dir / "donor.bin", &error)) << error;
    ASSERT_TRUE(m.manager.set_feature_resource_path("mod.res", "f", "folder", g.dir / "packs", &error)) << error;
    // A netplay commit (no state file) refuses the unverified folder.
    EXPECT_FALSE(mod_runtime_commit(g.cue, &error, false));
    EXPECT_EQ(error, "mod.res/f: netplay requires a verified size and SHA-256 for resource folder");
    // The same selections pass in an ordinary commit, so the refusal came from the netplay rule
    // alone.
    ASSERT_TRUE(mod_runtime_commit(g.cue, &error, true)) << error;
    char buf[4096];
    // Starts at 1 so that a refused call can be seen to clear the address.
    uint64_t data = 1, size = 1;
    EXPECT_EQ(psx_mod_current_resource_path("folder", buf, sizeof buf), 0);
    EXPECT_EQ(psx_mod_current_resource_bytes("donor", &data, &size), 0);
    EXPECT_EQ(data, 0u);
    // The plan also contains the plug-in of mod.overlay, so the entry is looked up by package and
    // not by position.
    const ModResolution::Plugin *plugin = nullptr;
    for (const ModResolution::Plugin &p : m.committed_plan.plugins)
        if (p.package == "mod.res")
            plugin = &p;
    ASSERT_NE(plugin, nullptr);
    m.active_plugin = plugin;
    const std::string folder = (g.dir / "packs").string();
    EXPECT_EQ(psx_mod_current_resource_path("folder", buf, sizeof buf), 1);
    EXPECT_EQ(buf, folder);
    // The path's length alone leaves no room for the terminator: the call fails and empties the
    // buffer. One byte more is enough.
    EXPECT_EQ(psx_mod_current_resource_path("folder", buf, uint32_t(folder.size())), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(psx_mod_current_resource_path("folder", buf, uint32_t(folder.size() + 1)), 1);
    EXPECT_EQ(psx_mod_current_resource_path("", buf, sizeof buf), 0);
    EXPECT_EQ(psx_mod_current_resource_bytes("folder", &data, &size), 0);  // nothing loaded for a folder
    ASSERT_EQ(psx_mod_current_resource_bytes("donor", &data, &size), 1);
    // The address comes back as an integer and the size separately, so the text is built from both
    // without relying on a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(uintptr_t(data)), size), "donor bytes");
    // Without a pack folder the HD-texture switch refuses.
    EXPECT_EQ(psx_mod_set_hd_texture_pack("missing", 1, 0), 0);
    EXPECT_EQ(psx_mod_set_hd_texture_pack(nullptr, 1, 0), 0);
    EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 0);
    m.active_plugin = nullptr;
}

TEST(ModRuntime, FeatureTokens)
{
    std::string name, value;
    feat_token_split("a=x~1", name, value);
    EXPECT_EQ(name, "a");
    EXPECT_EQ(value, "x~1");
    // value still holds x~1 from the call before. A token without an equals sign must clear it.
    feat_token_split("b", name, value);
    EXPECT_EQ(name, "b");
    EXPECT_EQ(value, "");
    EXPECT_TRUE(feat_csv_wants("a=x~1,b", "b"));
    EXPECT_FALSE(feat_csv_wants("a=x~1,b", "c"));
    // An empty or null list sets no restriction, so any feature is wanted.
    EXPECT_TRUE(feat_csv_wants("", "c"));
    EXPECT_TRUE(feat_csv_wants(nullptr, "c"));

    Game g;
    RuntimeMods &m = g.start();
    std::string error;
    // Options in a token are joined by + and split from their values by ~. Tokens of other
    // features are passed over and one + at the end is accepted, but an empty part in the middle
    // is not. Options are stored as they are read and not taken back: speed~4+mode fails on mode
    // with speed left at 4, and speed~1++speed~2 stops with speed at 1.
    struct Case {
        const char *list;
        bool ok;
        std::string speed;  // stored value afterwards ("" = none)
        std::string message;
    } cases[] = {
        {"main=speed~4", true, "4", ""},
        {"other=speed~9,main,main=speed~5+", true, "5", ""},
        {"main", true, "", ""},
        {"main=speed~4+mode", false, "4", "mod.overlay/main: malformed option in netplay mod plan"},
        {"main=~4", false, "", "mod.overlay/main: malformed option in netplay mod plan"},
        {"main=speed~1++speed~2", false, "1", "mod.overlay/main: malformed option in netplay mod plan"},
        {"main=nope~1", false, "", "*"},
    };
    for (const Case &c : cases) {
        // Drops what the previous case stored, so that a speed found afterwards comes from this
        // list.
        m.manager.selections.erase("mod.overlay");
        error.clear();
        EXPECT_EQ(feat_csv_apply_options(m.manager, "mod.overlay", "main", c.list, &error), c.ok) << c.list;
        // The star in the table means that some message is required but its wording is left open.
        if (c.message == "*")
            EXPECT_FALSE(error.empty()) << c.list;
        else
            EXPECT_EQ(error, c.message) << c.list;
        // The lookups with [] create missing entries, so a case that stored nothing reads an empty
        // map.
        const auto &sel = m.manager.selections["mod.overlay"].features["main"].values;
        const auto it = sel.find("speed");
        EXPECT_EQ(it == sel.end() ? std::string() : it->second, c.speed) << c.list;
    }
}

TEST(ModRuntime, ResourcePreparationUsesTheImportCache)
{
    // Restores one environment variable when it leaves scope, also when an ASSERT returns early.
    // The value is copied at once, since a later setenv may invalidate the pointer from getenv.
    struct Env {
        const char *name;
        std::string old;
        bool had;
        explicit Env(const char *n) : name(n), had(std::getenv(n) != nullptr)
        {
            if (had)
                old = std::getenv(n);
        }
        // had separates a variable that was set but empty from one that did not exist, and the
        // latter is removed again.
        ~Env()
        {
            if (had)
                setenv(name, old.c_str(), 1);
            else
                unsetenv(name);
        }
    } local("LOCALAPPDATA"), xdg("XDG_CACHE_HOME"), home("HOME");
    // The variables are tried in the order of the columns, and an empty one counts as unset. HOME
    // gets .cache added, and without any of the three the system's temporary folder is used.
    struct Case {
        const char *local, *xdg, *home;
        fs::path base;
    } cases[] = {
        {"/l", "/x", "/h", "/l"},
        {"", "/x", "/h", "/x"},
        {nullptr, "", "/h", "/h/.cache"},
        {nullptr, nullptr, nullptr, fs::temp_directory_path()},
    };
    for (const Case &c : cases) {
        for (const auto &[n, v] : {std::pair{"LOCALAPPDATA", c.local}, {"XDG_CACHE_HOME", c.xdg}, {"HOME", c.home}}) {
            if (v)
                setenv(n, v, 1);
            else
                unsetenv(n);
        }
        EXPECT_EQ(mod_cache_base(), c.base) << c.base;
    }

    Game g;
    // This variable has the first say in mod_cache_base, so the import cache ends up in the test's
    // own folder.
    setenv("LOCALAPPDATA", (g.dir / "appdata").c_str(), 1);
    // Static, so the lambda below can use them without a capture and they stay valid for as long
    // as the preparer is registered.
    static fs::path seen;
    static bool fail = false;
    mod_register_media_preparer(
        "test.prep",
        [](const ModPrepareContext &context, std::map<std::string, fs::path> &, std::string &message) {
            // The message is set even on success. The commit must use it only when the preparer
            // returns false.
            seen = context.cache_directory;
            message = "no donor here";
            return !fail;
        },
        nullptr);
    // The prepare key stands before the first table header, which makes it a key of the package
    // itself.
    write_package(g.mods, "mod.prep", "1.0.0",
                  "prepare = \"test.prep\"\n[[target]]\ngame_id = \"GAME\"\n"
                  "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n");
    RuntimeMods &m = g.start();
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(g.cue, &error, false)) << error;
    EXPECT_EQ(seen, g.dir / "appdata" / "korvantel" / "imports");
    const std::string fingerprint = mod_runtime_fingerprint();
    // The second commit has the same disc and selections, yet the preparer runs again and can
    // fail. The error then gets the package name in front, and the plan from the first commit
    // stays in force.
    fail = true;
    EXPECT_FALSE(mod_runtime_commit(g.cue, &error, false));
    EXPECT_EQ(error, "mod.prep package: no donor here");
    EXPECT_EQ(m.last_error, error);
    EXPECT_EQ(mod_runtime_fingerprint(), fingerprint);
    fail = false;
}
