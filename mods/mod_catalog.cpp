// The mod catalogue on disk: scanning "bundled" and "installed", moving the
// older "packages" tree into "installed", and removing developer-channel
// features.
#include <algorithm>
#include <set>
#include <system_error>

#include "mods/mod_packages.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

// Returns whether the package still has a feature afterwards; scan_root skips a package for which
// the answer is false. A package without developer features is left untouched, and one that had no
// features to begin with also gives false.
bool strip_developer_features(ModPackage &package)
{
    // The ids are copied out before anything is erased, because package.features is itself one of
    // the lists shortened below.
    std::set<std::string> dev;
    for (const ModFeature &f : package.features)
        if (f.channel == ModChannel::developer)
            dev.insert(f.id);
    if (dev.empty())
        return !package.features.empty();
    // owner maps an entry to the id of the feature it belongs to. Running the lists below through
    // the same filter leaves none of their entries owned by a removed feature: with "a" a
    // developer feature, patches owned by a, b, a shrink to the single one of b.
    auto drop = [&](auto &list, auto owner) {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto &e) { return dev.count(owner(e)) != 0; }),
                   list.end());
    };
    drop(package.features, [](const ModFeature &f) { return f.id; });
    drop(package.options, [](const ModOption &o) { return o.feature; });
    // Only the owner counts here. A constraint of a kept feature that names a removed one in
    // requires_feature stays, and runtime_constraint_satisfied then fails it while its owner is
    // enabled.
    drop(package.constraints, [](const ModConstraint &c) { return c.feature; });
    drop(package.requirements, [](const ModFeatureRequirement &r) { return r.feature; });
    drop(package.patches, [](const ModPatch &p) { return p.feature; });
    drop(package.overlays, [](const ModOverlay &o) { return o.feature; });
    drop(package.plugins, [](const ModPlugin &p) { return p.feature; });
    drop(package.resources, [](const ModResource &r) { return r.feature; });
    return !package.features.empty();
}

// The catalogue, the selections and the source bindings belong to the old root, so they are
// emptied with the change. Nothing is read from disk here: the catalogue stays empty until scan
// runs.
void ModPackageManager::set_root(const fs::path &path)
{
    root = path;
    catalog.clear();
    selections.clear();
    source_bindings.clear();
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }

// Rebuilds the catalogue from nothing. The order matters: migration runs before the two passes so
// that moved packages are found in this same scan, and after ignored_manifests is cleared so that
// its message survives. "bundled" comes before "installed" because the second pass looks up
// bundled entries. After a false return the catalogue may hold only part of the packages.
bool ModPackageManager::scan(std::string *error)
{
    catalog.clear();
    ignored_manifests.clear();
    migrate_legacy_root();
    if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error))
        return false;
    return scan_root(root / "installed", ModPackageOrigin::installed, error);
}

// Expects the layout folder/id/version/manifest.toml. Only a file-system failure gives false; a
// manifest that cannot be used is noted in ignored_manifests and the scan goes on with the next
// version.
bool ModPackageManager::scan_root(const fs::path &folder, ModPackageOrigin origin, std::string *error)
{
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    // A folder that is missing, or whose status cannot be read, counts as an empty one.
    if (ec || !fs::exists(st))
        return true;
    std::error_code failure;
    auto folder_entry = [&](const fs::directory_entry &e) {
        // A link or an entry of unknown type counts when it leads to a folder.
        std::error_code tec;
        const bool dir = e.is_directory(tec);
        // A dangling link or an entry that has just vanished reports "no such file" and is simply
        // not a folder. Another error is kept in failure, which ends both loops.
        if (tec && tec != std::errc::no_such_file_or_directory)
            failure = tec;
        return dir && !tec;
    };
    fs::directory_iterator ids(folder, ec);
    if (ec)
        failure = ec;
    for (; !failure && ids != fs::directory_iterator(); ids.increment(ec)) {
        if (ec) {
            failure = ec;
            break;
        }
        if (!folder_entry(*ids))
            continue;
        const std::string id_name = ids->path().filename().string();
        std::error_code vec;
        fs::directory_iterator versions(ids->path(), vec);
        for (; !vec && versions != fs::directory_iterator(); versions.increment(vec)) {
            if (!folder_entry(*versions)) {
                if (failure)
                    break;
                continue;
            }
            const std::string version_name = versions->path().filename().string();
            const fs::path manifest = versions->path() / "manifest.toml";
            std::error_code mec;
            const bool present = fs::exists(fs::status(manifest, mec));
            // A version folder without a manifest is passed over in silence; failing to find out
            // whether there is one aborts the scan.
            if (mec && mec != std::errc::no_such_file_or_directory) {
                failure = mec;
                break;
            }
            if (!present)
                continue;
            ModPackage package;
            std::string message;
            if (!read_manifest(manifest, package, &message)) {
                ignored_manifests.push_back(message);  // it begins with the manifest's path
                continue;
            }
            // The catalogue is keyed by the manifest's id and version. Demanding that they equal
            // the folder names means that two folders of one root cannot claim the same key. For
            // example, foo/1.0 whose manifest says 1.1 is skipped and listed.
            if (package.id != id_name || package.version != version_name) {
                ignored_manifests.push_back(manifest.string() + ": package path does not match manifest id/version");
                continue;
            }
            // With developer_channel set the filter is not called, so a package with no features
            // is accepted too. Otherwise a package left without features is skipped with no entry
            // in ignored_manifests.
            if (!developer_channel && !strip_developer_features(package))
                continue;
            package.origin = origin;
            package.overrides_bundled = false;
            // A bundled entry of the same id counts whatever its version. The look-up has to come
            // before the assignment below, which replaces a bundled entry of the same version.
            if (origin == ModPackageOrigin::installed) {
                const auto it = catalog.find(package.id);
                if (it != catalog.end())
                    for (const auto &[v, p] : it->second)
                        if (p.origin == ModPackageOrigin::bundled)
                            package.overrides_bundled = true;
            }
            // For an equal id and version the later pass wins, so an installed package takes the
            // place of the bundled one.
            catalog[package.id][package.version] = std::move(package);
        }
        // vec is set both when the id folder could not be opened and when advancing in it failed.
        // An earlier failure is kept, as it is the one that stopped the loop.
        if (vec && !failure)
            failure = vec;
    }
    if (ec && !failure)
        failure = ec;  // an increment that failed ended the loop
    if (failure) {
        if (error)
            *error = "cannot scan packages: " + failure.message();
        return false;
    }
    return true;
}

namespace {

// A real folder: a link, even one to a folder, is not.
bool real_folder(const fs::directory_entry &e)
{
    std::error_code ec;
    const fs::file_status st = e.symlink_status(ec);
    return !ec && fs::is_directory(st);
}

bool is_link(const fs::directory_entry &e)
{
    std::error_code ec;
    return e.is_symlink(ec) && !ec;
}

// Any file-system object, a dangling link included; a path whose status
// cannot be read does not count, so nothing is deleted on its account.
bool object_exists(const fs::path &p)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    return !ec && fs::exists(st);
}

} // namespace

// Moves packages/id/version to installed/id/version and deletes "packages" only if nothing was
// counted as failed. What stays behind is tried again at the next scan, and once the tree is gone
// the method returns at its first check.
void ModPackageManager::migrate_legacy_root()
{
    const fs::path legacy = root / "packages";
    std::error_code ec;
    // The status is that of the entry itself, so a "packages" that is a link is seen as a link and
    // fails the folder test below.
    const fs::file_status lst = fs::symlink_status(legacy, ec);
    if (ec || !fs::exists(lst))
        return;
    const fs::path installed = installed_root();
    const fs::path bundled = root / "bundled";
    size_t failures = 0;
    // The tree is only ever changed through real folders: a linked
    // "packages", id or version entry could lead out of the mods root, so it
    // is neither deleted through nor moved, and counts as not migrated.
    bool listing_failed = !fs::is_directory(lst);
    if (!listing_failed) {
        fs::directory_iterator ids(legacy, ec);
        if (ec)
            listing_failed = true;
        for (; !listing_failed && ids != fs::directory_iterator(); ids.increment(ec)) {
            if (ec) {
                listing_failed = true;
                break;
            }
            // A link that leads to a folder counts as a failure and thereby keeps the whole old
            // tree. A link to a file or to nothing is ignored and does not hold up the final
            // deletion.
            if (is_link(*ids)) {
                std::error_code tec;
                if (ids->is_directory(tec))
                    ++failures;
                continue;
            }
            if (!real_folder(*ids))
                continue;
            const std::string id = ids->path().filename().string();
            std::error_code vec;
            fs::directory_iterator versions(ids->path(), vec);
            if (vec)
                listing_failed = true;
            for (; !vec && versions != fs::directory_iterator(); versions.increment(vec)) {
                if (is_link(*versions)) {
                    std::error_code tec;
                    if (versions->is_directory(tec))
                        ++failures;
                    continue;
                }
                if (!real_folder(*versions))
                    continue;
                const fs::path from = versions->path();
                const std::string version = from.filename().string();
                std::error_code rec;
                // A version already present under either root wins, and the old copy is deleted
                // without comparing contents: if bundled/foo/1.0 exists, packages/foo/1.0 goes.
                if (object_exists(bundled / id / version) || object_exists(installed / id / version)) {
                    fs::remove_all(from, rec);
                    continue;
                }
                // Neither rename nor copy creates the missing parent folder of its target.
                fs::create_directories(installed / id, rec);
                if (rec) {
                    ++failures;
                    continue;
                }
                const fs::path to = installed / id / version;
                // A rename cannot cross file systems, so when it fails the version is copied and
                // the source removed afterwards.
                fs::rename(from, to, rec);
                if (!rec)
                    continue;
                rec.clear();
                // copy_symlinks recreates links as links instead of pulling in what they point to.
                fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, rec);
                if (rec) {
                    std::error_code cleanup;
                    fs::remove_all(to, cleanup);  // no half copy is left to be scanned
                    ++failures;
                    continue;
                }
                // A failure here is not counted: the copy is complete, and the removal of the
                // whole tree at the end tries again.
                fs::remove_all(from, rec);
            }
            if (vec)
                listing_failed = true;
        }
        if (ec)
            listing_failed = true;
    }
    // The problem is reported through ignored_manifests, so scan still goes on to read both roots.
    // The number covers counted entries only; if just a listing failed, the message says 0 package
    // version(s).
    if (failures != 0 || listing_failed) {
        ignored_manifests.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                                    " package version(s) to " + installed.string() +
                                    "; the old catalog was left in place");
        return;
    }
    fs::remove_all(legacy, ec);
}

} // namespace KorvantelV4
