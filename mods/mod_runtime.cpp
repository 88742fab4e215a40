// The mod runtime record: start-up (catalogue, state file, texture-pack
// folders, executable hash), the commit of a plan for a disc and its staged
// installation, and the small accessors start-up and the launcher read.
#include <cstdio>
#include <system_error>

#include "host/launch_timing.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

namespace {

// Keeps one process-wide record that start-up resets and fills, then turns the plan resolved for a
// disc into committed state. Initialisation must succeed first, because until it does a commit
// reports success and installs nothing. A commit hashes the disc when its path changes, prepares
// resources, resolves a plan and hands it to install_plan, which runs the checks that can refuse
// it before it replaces the committed plan and rebuilds the sector indexes. The host's session
// fingerprint lives outside the record, and netplay installs are compared with it. The small
// accessors read whatever the last initialisation or commit left behind.
std::string &session_plan_fp()
{
    static std::string fp;
    return fp;
}

void fail_with(RuntimeMods &mods, std::string *error)
{
    if (error)
        *error = mods.last_error;
}

// Every sector from first to last (inclusive) that fits the index's keys.
void index_range(ModSectorIndex &index, uint64_t first_byte, uint64_t length, uint64_t sector_size, uint64_t position)
{
    // Without this return a zero length at byte 0 would make last wrap round to a huge sector
    // number, and the loop would fill the index with bogus entries.
    if (length == 0)
        return;
    const uint64_t first = first_byte / sector_size;
    // The last byte decides the last sector, so a range that crosses a boundary lands in both:
    // offset 2040 with length 20 and 2048-byte sectors gives first 0 and last 2059 / 2048 = 1.
    const uint64_t last = (first_byte + length - 1) / sector_size;
    // The counter is 64 bits wide, so the comparison with UINT32_MAX can end the loop, and the
    // cast below loses nothing.
    for (uint64_t s = first; s <= last && s <= UINT32_MAX; ++s)
        index[(uint32_t)s].push_back(position);
}

// The declared verified size of a plan resource (0 when none).
uint64_t declared_resource_size(const ModResolution &plan, const ModResolution::Resource &res)
{
    for (const ModPackage *p : plan.packages) {
        if (!p || p->id != res.package)
            continue;
        if (const ModResource *r = find_resource(*p, res.feature, res.id))
            return r->size;
    }
    return 0;
}

} // namespace

RuntimeMods &RuntimeMods::state()
{
    static RuntimeMods record;  // constructed once, thread-safe
    return record;
}

// The steps that can return false come before the committed plan and the indexes are replaced, so
// a refused plan leaves those as they were. Each failure puts its reason in last_error and copies
// it to error when the caller gave one. A new check that can fail belongs above the hook clearing.
bool install_plan(RuntimeMods &mods, ModResolution plan, bool save_state, bool netplay, std::string *error)
{
    // Recorded before any check, so last_plan also shows a refused plan and can differ from
    // committed_plan.
    mods.last_plan = plan;
    for (const ModResolution::ImplicitFeature &f : plan.implicit_features)
        std::printf("korvantel: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                    f.feature.c_str(), f.requiring_package.c_str(), f.requiring_feature.c_str());

    if (!plan.ok) {
        std::string joined;
        for (size_t i = 0; i < plan.errors.size(); ++i) {
            if (i)
                joined += "\n";
            joined += plan.errors[i];
        }
        mods.last_error = joined;
        fail_with(mods, error);
        return false;
    }

    if (netplay) {
        for (const ModResolution::Resource &r : plan.resources) {
            // A resource whose package or feature is not found also yields size 0, so it is
            // refused like one that declares no size. The 64 characters are the length of a
            // SHA-256 in hexadecimal.
            if (declared_resource_size(plan, r) == 0 || r.sha256.size() != 64) {
                mods.last_error = r.package + "/" + r.feature +
                                  ": netplay requires a verified size and SHA-256 for resource " + r.id;
                fail_with(mods, error);
                return false;
            }
        }
        if (!mod_runtime_verify_session_plan_fp(&mods.last_error)) {
            fail_with(mods, error);
            return false;
        }
    }

    {
        HostLaunchTimingScope scope(HOST_LAUNCH_OVERLAY_VERIFY);
        for (const ModResolution::Overlay &o : plan.overlays) {
            // An overlay that declares no expected hash is applied without looking at the stock
            // bytes.
            if (o.expected_sha256.empty())
                continue;
            std::string hex;
            std::string message;
            // Hashes the bytes the overlay would replace, over exactly the payload's length, in
            // the image at disc_path and not in a derived one.
            if (!sha256_disc_range(mods.disc_path, o.target, o.offset, o.payload.size(), hex, &message)) {
                mods.last_error = message;
                fail_with(mods, error);
                return false;
            }
            if (hex != o.expected_sha256) {
                mods.last_error = o.package + "/" + o.feature + ": stock overlay range checksum failed";
                fail_with(mods, error);
                return false;
            }
        }
        scope.ok = 1;
    }

    // Kept in a local until the end, so a failure in a later step leaves effective_disc_path
    // naming the earlier image.
    fs::path derived;
    {
        HostLaunchTimingScope scope(HOST_LAUNCH_DERIVED_DISC);
        if (!materialize_derived_disc(mods, plan, derived, &mods.last_error)) {
            fail_with(mods, error);
            return false;
        }
        scope.ok = 1;
    }

    // The selections are written before the plan is committed, so a failed write refuses the whole
    // installation.
    if (save_state) {
        HostLaunchTimingScope scope(HOST_LAUNCH_SAVE_STATE);
        if (!mods.manager.save_state(&mods.last_error)) {
            fail_with(mods, error);
            return false;
        }
        scope.ok = 1;
    }

    clear_function_entry_hooks();
    mods.appended_extents.clear();
    mods.appended_cdda_tracks.clear();
    mods.appended_extent_start = 0;
    mods.active_plugin = nullptr;
    // The plan is moved from here on; code below has to read mods.committed_plan instead.
    mods.committed_plan = std::move(plan);

    {
        HostLaunchTimingScope scope(HOST_LAUNCH_BUILD_DISC_INDEX);
        mods.disc_raw_write_index.clear();
        mods.disc_user_write_index.clear();
        mods.disc_raw_overlay_index.clear();
        mods.disc_user_overlay_index.clear();
        const ModResolution &p = mods.committed_plan;
        // The indexes hold positions in the committed plan's writes and overlays, not copies, so
        // they must be rebuilt whenever that plan is replaced. A write covers one byte: raw
        // address 4704 goes under sector 4704 / 2352 = 2. Writes with other targets are left out.
        for (size_t i = 0; i < p.writes.size(); ++i) {
            const ModResolution::Write &w = p.writes[i];
            if (w.target == ModPatchTarget::disc_raw)
                index_range(mods.disc_raw_write_index, w.address, 1, 2352, i);
            else if (w.target == ModPatchTarget::disc_user)
                index_range(mods.disc_user_write_index, w.address, 1, 2048, i);
        }
        for (size_t i = 0; i < p.overlays.size(); ++i) {
            const ModResolution::Overlay &o = p.overlays[i];
            if (o.target == ModPatchTarget::disc_raw)
                index_range(mods.disc_raw_overlay_index, o.offset, o.payload.size(), 2352, i);
            else
                index_range(mods.disc_user_overlay_index, o.offset, o.payload.size(), 2048, i);
        }
        scope.ok = 1;
    }

    mods.effective_disc_path = derived;
    mods.main_plan_done = false;
    mods.guard_refused = false;
    mods.last_error.clear();
    return true;
}

// Everything is reset before the first step that can fail, so after a failure initialized stays
// false and later commits install nothing, even if an earlier initialisation had succeeded.
bool mod_runtime_initialize(const fs::path &mods_root, const std::string &game_id, uint32_t entry_pc,
                            const fs::path &exe_image, std::string *error)
{
    RuntimeMods &mods = RuntimeMods::state();
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    mod_runtime_drop_offline_selections();
    session_plan_fp().clear();

    mods.manager.set_root(fs::path());
    clear_function_entry_hooks();
    mods.appended_extents.clear();
    mods.appended_cdda_tracks.clear();
    mods.appended_extent_start = 0;
    mods.active_plugin = nullptr;
    mods.committed_plan = ModResolution();
    mods.last_plan = ModResolution();
    mods.disc_raw_write_index.clear();
    mods.disc_user_write_index.clear();
    mods.disc_raw_overlay_index.clear();
    mods.disc_user_overlay_index.clear();
    mods.game_id.clear();
    mods.last_error.clear();
    mods.exe_sha256.clear();
    mods.disc_sha256.clear();
    mods.disc_path.clear();
    mods.effective_disc_path.clear();
    mods.exe_entry_pc = 0;
    mods.initialized = false;
    mods.main_plan_done = false;
    mods.disc_patches_enabled = false;
    mods.disc_guard_failed = false;
    mods.guard_refused = false;

    mods.manager.set_root(mods_root);
    mods.game_id = game_id;
    // Drops the segment bits to keep a physical address: 0x80010000 becomes 0x00010000. The later
    // setter applies the same mask.
    mods.exe_entry_pc = entry_pc & 0x1FFFFFFFu;

    // The catalogue is scanned first, and the state file is read only if the scan succeeded.
    if (!mods.manager.scan(&mods.last_error) || !mods.manager.load_state(&mods.last_error)) {
        fail_with(mods, error);
        return false;
    }
    for (const std::string &line : mods.manager.ignored_manifests)
        std::fprintf(stderr, "korvantel: mod manifest ignored: %s\n", line.c_str());
    for (const std::string &id : mods.manager.dormant_selections())
        std::printf("korvantel: mod selection kept but inactive: %s is not in this build's mod catalog\n",
                    id.c_str());

    std::vector<std::string> pack_problems;
    mod_default_texture_pack_folders(mods.manager, mods.game_id, &pack_problems);
    for (const std::string &line : pack_problems)
        std::fprintf(stderr, "korvantel: texture pack folder: %s\n", line.c_str());

    // Failing to hash the executable does not fail start-up. The hash stays empty, the error text
    // is dropped, and plans are then resolved with an empty executable hash.
    if (!sha256_file(exe_image, mods.exe_sha256, &mods.last_error)) {
        mods.exe_sha256.clear();
        mods.last_error.clear();
    }
    mods.initialized = true;
    return true;
}

void mod_runtime_set_entry_pc(uint32_t entry_pc) { RuntimeMods::state().exe_entry_pc = entry_pc & 0x1FFFFFFFu; }

uint32_t mod_runtime_entry_pc() { return RuntimeMods::state().exe_entry_pc; }

bool mod_runtime_commit(const fs::path &disc, std::string *error, bool save_state)
{
    HostLaunchTimingScope scope(HOST_LAUNCH_COMMIT);
    RuntimeMods &mods = RuntimeMods::state();
    mods.netplay_plan_active = false;
    if (!mods.initialized) {
        scope.ok = 1;
        return true;
    }
    // The path is the cache key, so committing again for the same disc skips a full read of the
    // image. Initialisation clears the path, which makes the next commit for a named disc hash it
    // afresh.
    if (disc != mods.disc_path) {
        HostLaunchTimingScope hash_scope(HOST_LAUNCH_DISC_HASH);
        if (!disc.empty())
            psx_mod_counter_add("startup.disc_hash", 1);
        std::string hex;
        std::string message;
        if (sha256_file(disc, hex, &message))
            hash_scope.ok = 1;
        else
            hex.clear();
        // The path and hash are stored together even when hashing failed; the hash is then empty,
        // and that is what the resolver receives.
        mods.disc_path = disc;
        mods.disc_sha256 = hex;
    }
    if (!mod_runtime_prepare_resources(disc, error))
        return false;
    ModResolution plan;
    {
        HostLaunchTimingScope resolve_scope(HOST_LAUNCH_RESOLVE);
        plan = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, false);
        resolve_scope.ok = plan.ok ? 1 : 0;
    }
    // A commit that does not save selections is treated as a netplay one: it needs verified
    // resources and a match with the session fingerprint. The launcher's path passes true and
    // skips both checks.
    const bool ok = install_plan(mods, std::move(plan), save_state, !save_state, error);
    scope.ok = ok ? 1 : 0;
    return ok;
}

bool mod_runtime_prepare_for_launcher(const fs::path &disc, std::string *error)
{
    return mod_runtime_commit(disc, error, true);
}

bool mod_runtime_try_prepare_cached(const fs::path &) { return false; }

const std::string &mod_runtime_fingerprint() { return RuntimeMods::state().committed_plan.fingerprint; }

bool mod_runtime_guard_refused() { return RuntimeMods::state().guard_refused; }

const fs::path &mod_runtime_root() { return RuntimeMods::state().manager.root; }

const fs::path &mod_runtime_effective_disc_path() { return RuntimeMods::state().effective_disc_path; }

const std::string &mod_runtime_last_error() { return RuntimeMods::state().last_error; }

uint64_t mod_runtime_generation() { return RuntimeMods::state().generation; }

void mod_runtime_set_session_plan_fp(const std::string &fingerprint) { session_plan_fp() = fingerprint; }

const std::string &mod_runtime_session_plan_fp() { return session_plan_fp(); }

bool mod_runtime_netplay_input_active()
{
    const RuntimeMods &mods = RuntimeMods::state();
    if (!mods.netplay_plan_active || !mods.committed_plan.ok)
        return false;
    for (const ModResolution::Plugin &p : mods.committed_plan.plugins)
        if (p.netplay_input)
            return true;
    return false;
}

// Resolves again with an empty disc hash, so the fingerprint can be compared between machines
// whatever disc hash each has recorded. It neither installs nor records the plan. An empty result
// means there is no comparable fingerprint.
std::string mod_runtime_plan_fingerprint_portable()
{
    RuntimeMods &mods = RuntimeMods::state();
    if (!mods.initialized)
        return {};
    const ModResolution plan = mods.manager.resolve(mods.game_id, mods.exe_sha256, std::string(), false);
    if (!plan.ok)
        return {};
    // One resource that is not media, or that lacks a full SHA-256, is enough to give up the
    // fingerprint.
    for (const ModResolution::Resource &r : plan.resources)
        if (!r.media || r.sha256.size() != 64)
            return {};
    return plan.fingerprint;
}

bool mod_runtime_verify_session_plan_fp(std::string *error)
{
    const std::string &session = session_plan_fp();
    // With no session fingerprint set there is nothing to compare, so the check passes.
    if (session.empty())
        return true;
    const std::string here = mod_runtime_plan_fingerprint_portable();
    // An empty local fingerprint counts as a mismatch, so a plan that cannot be compared is
    // refused during a session.
    if (!here.empty() && here == session)
        return true;
    if (error) {
        *error = "this machine resolves the session's mods differently from the host";
        if (!here.empty())
            *error += " (host " + session.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
    }
    return false;
}

} // namespace KorvantelV4
