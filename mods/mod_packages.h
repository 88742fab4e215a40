// Mod packages: the package records read from manifest.toml, identifiers and
// versions, option values and their encodings, selections, constraints and
// conditions, the manifest reader, and the plug-ins compiled into the
// program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace KorvantelV4 {

// ---------------------------------------------------------------------------
// Enumerations (stored as 32-bit integers; the manifest spells the names).

enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModOrderDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };

// Option id -> canonical value text, ordered by key.
using ModConditions = std::map<std::string, std::string>;

// ---------------------------------------------------------------------------
// Package records (plain values; lists keep manifest order).

struct ModAuthorLink {
    std::string name;
    std::string url;
};

struct ModTarget {
    std::string game_id;
    std::string exe_sha256;   // empty = any
    std::string disc_sha256;  // empty = any
};

struct ModRequirement {
    std::string id;
    std::string version = "*";
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::stable;
    bool default_enabled = false;
    bool hidden = false;
    bool implicit_legacy = false;
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    std::string default_value;  // canonical text
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;
    std::vector<ModChoice> choices;
    std::string disabled_by;
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModOrderDirection direction = ModOrderDirection::nondecreasing;
    std::vector<std::string> options;
    std::string requires_feature;
    std::string requires_option;
    std::string requires_value;
};

struct ModFeatureRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;
    ModConditions conditions;
};

struct ModPatchField {
    uint64_t offset = 0;
    std::vector<uint8_t> replace;  // literal field; empty for a dynamic one
    std::string option;            // dynamic field
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
};

struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t address = 0;  // guest address (main_exe) or disc byte offset
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replace;
    std::string replace_from_option;
    ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
    int64_t replace_from_offset = 0;
    int64_t replace_from_addend = 0;
    bool omit_when_default = false;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
    size_t number = 0;  // the [[patch]] entry's place in the manifest, from 1
};

struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    uint64_t offset = 0;
    std::filesystem::path file;
    std::string sha256;
    std::string expected_sha256;
    uint64_t payload_size = 0;
    ModConditions conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_feature;
    bool when_feature_enabled = true;
    int64_t order = 0;
};

struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions conditions;
    int64_t order = 0;
    bool netplay_local_view = false;
    bool netplay_input = false;
};

struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string format = "file";
    bool required = false;
    uint64_t size = 0;
    std::string sha256;
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_path;
};

struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
};

// One parsed manifest.toml.
struct ModPackage {
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    bool overrides_bundled = false;
    std::filesystem::path directory;
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModFeatureRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

// "stable", "experimental" or "developer" (anything but 1 or 2: "stable").
const char *mod_channel_name(ModChannel channel);
// Exactly one of the three names sets channel; false leaves it unchanged.
bool mod_channel_from_name(const std::string &text, ModChannel &channel);

// First match in manifest order, or null.
const ModFeature *find_feature(const ModPackage &package, const std::string &feature_id);
const ModOption *find_option(const ModPackage &package, const std::string &feature_id, const std::string &option_id);
const ModResource *find_resource(const ModPackage &package, const std::string &feature_id,
                                 const std::string &resource_id);

// ---------------------------------------------------------------------------
// Identifiers and versions.

struct SemanticVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;
    bool valid = false;
};

// 1-96 bytes of a-z, 0-9, '-', '.', '_'; neither first nor last a dot.
bool valid_id(const std::string &s);
SemanticVersion parse_semver(const std::string &s);
// Negative, zero or positive (only the sign counts).
int compare_semver(const std::string &a, const std::string &b);
// Ranges: "", "*", ">=V", "<=V", ">V", "<V", "^V", or an exact text.
bool version_satisfies(const std::string &version, const std::string &range);
// Whether a manifest's range is one of those forms with an operand (or exact
// text) that parses as a version: "", "*", or an operator glued to a valid
// version, or a valid version. ">= 1.0.0" (with a space) is not.
bool valid_version_range(const std::string &range);

// ---------------------------------------------------------------------------
// Option values, encodings and file helpers.

// Largest value and width in bytes of an encoding.
uint64_t mod_encoding_max(ModValueEncoding encoding);
uint64_t mod_encoding_width(ModValueEncoding encoding);

// The shortest signed decimal text of v.
std::string canonical_int64(int64_t v);
// True when text is exactly the canonical text of a signed 64-bit value.
bool parse_canonical_int64(const std::string &text, int64_t &value);
bool valid_option_value(const ModOption &option, const std::string &text);
bool option_range_fits_encoding(const ModOption &option, ModValueEncoding encoding, int64_t addend);
// White space and '_' ignored; pairs of hex digits. false on odd length or a
// bad digit.
bool parse_hex_bytes(const std::string &text, std::vector<uint8_t> &bytes);
// A relative name that stays inside its folder ('\' read as a separator).
bool safe_archive_name(const std::string &name);
// A LUI rt followed by ORI rt, rt (rt != 0) in 8 little-endian bytes.
bool mips_lui_ori_pair(const uint8_t *guard8);
// Exactly 64 characters of 0-9 a-f.
bool lowercase_sha256(const std::string &text);
// 64 lowercase hex digits of 32 bytes.
std::string sha256_hex(const uint8_t digest[32]);

constexpr uint64_t k_mod_read_file_limit = 268435456;  // 256 MiB
// Reads a whole regular file of at most 256 MiB. error (when given) is set to
// "cannot open <path>", "cannot read <path>", or for a larger file
// `too_large` (when given) or "<path> is larger than 256 MiB".
bool read_file(const std::filesystem::path &path, std::vector<uint8_t> &bytes, std::string *error,
               const char *too_large = nullptr);

// ---------------------------------------------------------------------------
// Selections.

struct ModFeatureSelection {
    bool enabled = false;
    bool enabled_set = false;
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> resources;
};

struct ModSelection {
    bool enabled = false;
    std::string version;
    std::map<std::string, std::string> values;
    std::map<std::string, ModFeatureSelection> features;
};

// ---------------------------------------------------------------------------
// The mod plan.

// One write of a plan: a dense write (replacement as long as the guard) or a
// sparse one (fields inside the guard, replacement empty).
struct ModResolutionWrite {
    struct Field {
        uint64_t offset = 0;  // from the write's address
        std::vector<uint8_t> bytes;
    };
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t address = 0;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replacement;
    std::vector<Field> fields;
    std::string package;
    std::string feature;
    size_t patch = 0;  // the manifest's [[patch]] entry, from 1; 0 for a built-in resolver's write
};

using ModMediaBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The resolved plan: which package versions take part (dependencies first),
// every byte they change and under which guard, the disc overlays, at most
// one derived disc, the plug-ins and resources, and why it failed if it did.
struct ModResolution {
    using Write = ModResolutionWrite;
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        std::vector<uint8_t> payload;
        std::string sha256;
        std::string expected_sha256;
        std::string package;
        std::string feature;
    };
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch;
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package;
    };
    struct Plugin {
        std::string id;
        std::string package;
        std::string feature;
        bool netplay_local_view = false;
        bool netplay_input = false;
    };
    struct Resource {
        std::string package;
        std::string feature;
        std::string id;
        std::filesystem::path path;
        std::string format;
        std::string sha256;
        ModMediaBytes media;  // shared by every copy of the plan
    };
    struct Diagnostic {
        std::string message;
        std::string code;
        std::string package;
        std::string feature;
        std::string other_package;
        std::string other_feature;
    };
    struct ImplicitFeature {
        std::string package;
        std::string feature;
        std::string requiring_package;
        std::string requiring_feature;
    };

    bool ok = false;
    std::string fingerprint;
    std::vector<const ModPackage *> packages;  // into the resolving manager's catalogue
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections;
    std::vector<std::string> errors;
};

// Whether a write is well formed: a non-empty guard; dense with a
// replacement as long as it, or sparse with an empty replacement and
// non-empty fields in ascending, non-overlapping order inside the guard.
bool mod_write_valid(const ModResolutionWrite &write);

// What a built-in resolver sees besides its package and selection.
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage *> &packages;
    const std::map<std::string, ModSelection> &selections;
};

// What a media preparer is handed for one enabled feature.
struct ModPrepareContext {
    const ModPackage *package = nullptr;
    std::string feature;
    std::filesystem::path source;
    std::filesystem::path cache_directory;
    std::filesystem::path mods_parent;
    std::map<std::string, std::filesystem::path> inputs;
};

// ---------------------------------------------------------------------------
// Effective selections and feature requirements.

using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;

// At least one feature of the package is on under the selection.
bool has_enabled_feature(const ModPackage &package, const ModSelection &selection);
// The version in use: the stored version exactly, else the highest by
// semantic version (of equal ones the first in string order); null when none.
const ModPackage *find_selected(const ModCatalog &catalog, const std::string &package_id,
                                const ModSelection &selection);
// Switches on, in the selection, every feature that feature_id requires
// through the package's own requires_feature constraints (with their option
// values). false with "<feature>: has an invalid feature requirement".
bool apply_feature_requirements(const ModPackage &package, ModSelection &selection, const std::string &feature_id,
                                std::set<std::string> &visiting, std::string *error);
// Switches off, until nothing changes, every enabled feature whose
// requires_feature constraint no longer holds.
void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection);

// ---------------------------------------------------------------------------
// Canonical plan text, fingerprint and resource paths.

std::string canonical_resolution(const std::vector<const ModPackage *> &packages,
                                 const std::map<std::string, ModSelection> &selections,
                                 const std::vector<ModResolution::Write> &writes,
                                 const std::vector<ModResolution::Overlay> &overlays,
                                 const std::vector<ModResolution::DerivedDisc> &derived_discs,
                                 const std::vector<ModResolution::Plugin> &plugins,
                                 const std::vector<ModResolution::Resource> &resources,
                                 const std::string &source_disc);
// 64 lowercase hex digits of the SHA-256 of the bytes.
std::string fingerprint_text(const std::string &text);
std::string fingerprint_text(const std::vector<uint8_t> &bytes);
// Two lowercase hex digits per byte, no separator.
std::string hex_bytes(const std::vector<uint8_t> &bytes);
// The user's path for the resource, else the package default; empty for the
// legacy feature, an unknown feature or no usable path.
std::filesystem::path effective_resource_path(const ModPackage &package, const ModSelection &selection,
                                              const std::string &feature_id, const std::string &resource_id);
// directory / default_path when it is of the resource's kind and its
// canonical form stays inside the canonical package directory; else empty.
std::filesystem::path package_default_path(const ModPackage &package, const ModResource &resource);
// The containment rule of package paths: true when `candidate` and
// `directory` both resolve to canonical paths (links followed) and the
// candidate's stays inside the directory's. Used for every payload path.
bool package_path_contained(const std::filesystem::path &directory, const std::filesystem::path &candidate);

// ---------------------------------------------------------------------------
// Plan conflict checks (run by the resolver in this order; they only drop
// items and add messages).

// "main_exe", "disc_raw" or "disc_user" (any other value), ":0x<addr>-0x<addr+1>".
std::string overlap_resource(ModPatchTarget target, uint64_t address);
using ModSpanVisitor =
    std::function<void(uint64_t address, const uint8_t *guard, const uint8_t *bytes, uint64_t length)>;
void for_each_owned_span(const ModResolutionWrite &write, const ModSpanVisitor &visitor);
bool writes_overlap(const ModResolutionWrite &a, const ModResolutionWrite &b);
// First byte (kept write's spans outermost) inside overlapping owned spans
// where guard or new byte differ; a is the kept write, b the new one.
bool write_overlap_mismatch(const ModResolutionWrite &a, const ModResolutionWrite &b, uint64_t &address);
void check_derived_disc_limit(ModResolution &plan);
void check_plugin_conflicts(ModResolution &plan);
void check_write_conflicts(ModResolution &plan);
void check_overlay_conflicts(ModResolution &plan);

// ---------------------------------------------------------------------------
// Constraints and conditions.

// Feature on: the package-level flag for the implicit legacy feature, else
// the stored state when set, else the feature's default.
bool is_feature_enabled(const ModPackage &package, const ModSelection &selection, const ModFeature &feature);
// The stored value, else the option's default, else empty.
std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   const std::string &feature_id, const std::string &option_id);
bool conditions_match(const ModPackage &package, const ModSelection &selection, const std::string &feature_id,
                      const ModConditions &conditions);
using ModValueSource = std::function<std::string(const std::string &option_id)>;
bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint, const ModValueSource &values,
                          std::string *error);
bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *error);
bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection,
                                   std::string &failed_feature, std::string &message);

// ---------------------------------------------------------------------------
// The package manager: the mods root, its catalogue, the selections.
//
// Layout of the root: "bundled"/id/version and "installed"/id/version hold
// packages (a manifest.toml each), ".staging" the installer's work folders,
// "packages" the older layout that scans move into "installed", and
// "state.toml" the selections.

class ModPackageManager {
public:
    explicit ModPackageManager(std::filesystem::path root = {}) : root(std::move(root)) {}

    std::filesystem::path root;
    // Developer-channel features are removed while false (always, here).
    bool developer_channel = false;
    // A plan may name the plug-ins registered in this process (the
    // program's) or, when set, also every built-in one by its id
    // (mods/mod_builtin_catalog.h): for a tool that plans as the program
    // does without linking the plug-ins' code.
    bool builtin_plugins_by_id = false;
    // "<path>: <reason>" for each manifest the last scan could not use.
    std::vector<std::string> ignored_manifests;
    // id -> version text -> package (both ordered byte-wise).
    ModCatalog catalog;
    std::map<std::string, ModSelection> selections;
    std::map<std::string, std::filesystem::path> source_bindings;

    // Reads and validates one manifest.toml; on failure error (when given)
    // is "<path>: <message>" and package must be discarded. Never throws.
    static bool read_manifest(const std::filesystem::path &manifest_path, ModPackage &package, std::string *error);

    // A new root: the catalogue, selections and bindings are emptied.
    void set_root(const std::filesystem::path &path);
    // Migrates "packages", then catalogues "bundled" and "installed"; false
    // with "cannot scan packages: ..." when a tree cannot be listed.
    bool scan(std::string *error);

    // root / "installed".
    std::filesystem::path installed_root() const;
    // Unpacks a package archive (ZIP, stored or deflated entries) into
    // installed/<id>/<version> through a staging folder; never replaces an
    // installed version. On failure error holds the reason and nothing under
    // "installed" changed (at most an empty id folder).
    bool install_archive(const std::filesystem::path &archive, std::string *id, std::string *version,
                         std::string *error);

    // Selections with every feature an enabled feature requires switched on
    // implicitly; records are appended to the outputs given.
    std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature> *implicit,
                                                             std::vector<ModResolution::Diagnostic> *diagnostics,
                                                             std::vector<std::string> *errors) const;
    // The plan for the running game and disc image; never fails itself, the
    // plan's errors say why it is not ok.
    ModResolution resolve(const std::string &game_id, const std::string &exe_sha256, const std::string &disc_sha256,
                          bool skip_prepare_resources) const;

    // Queries over the stored selections (a package without one is read
    // under the default selection).
    const ModPackage *selected_package(const std::string &package_id) const;
    const ModFeature *selected_feature(const std::string &package_id, const std::string &feature_id) const;
    bool feature_enabled(const std::string &package_id, const std::string &feature_id) const;
    bool feature_implicitly_enabled(const std::string &package_id, const std::string &feature_id) const;
    std::filesystem::path feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                const std::string &resource_id) const;
    std::string feature_option_value(const std::string &package_id, const std::string &feature_id,
                                     const std::string &option_id) const;
    // The value as the plan resolved it (the version from these selections).
    std::string feature_option_value(const ModResolution &plan, const std::string &package_id,
                                     const std::string &feature_id, const std::string &option_id) const;
    std::vector<std::string> dormant_selections() const;

    // Edits (memory only); false with the reason, leaving the selections
    // as they were.
    bool set_enabled(const std::string &package_id, bool enabled, std::string *error);
    bool select_version(const std::string &package_id, const std::string &version, std::string *error);
    bool set_option(const std::string &package_id, const std::string &option_id, const std::string &value,
                    std::string *error);
    bool set_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                   const std::string &resource_id, const std::filesystem::path &path,
                                   std::string *error);
    bool set_feature_option(const std::string &package_id, const std::string &feature_id,
                            const std::string &option_id, const std::string &value, std::string *error);
    bool set_feature_enabled(const std::string &package_id, const std::string &feature_id, bool enabled,
                             std::string *error);
    // Deletes an installed version that nothing uses and drops it from the
    // catalogue.
    bool remove_version(const std::string &package_id, const std::string &version, std::string *error);

    // "state.toml" in the root: written through a temporary of its own, read
    // back replacing all selections and bindings.
    bool save_state(std::string *error) const;
    bool load_state(std::string *error);

    // Runs the media preparers that the selected packages for this game
    // need and stores what they produce as the chosen output paths; all or
    // nothing.
    bool prepare_resources(const std::string &game_id, const std::filesystem::path &source,
                           const std::filesystem::path &cache_directory, std::string *error,
                           bool use_alternate = false);

private:
    bool scan_root(const std::filesystem::path &folder, ModPackageOrigin origin, std::string *error);
    void migrate_legacy_root();
};

// Removes developer-channel features and everything they own; false when no
// feature is left.
bool strip_developer_features(ModPackage &package);

// Gives every HD-texture plug-in of a selected package for the game whose
// "pack" folder is not chosen yet the game's own folder, texture-packs/<game
// id> under the root (absolute), made with its replacements/ and dumps/, as
// start-up does before it commits a plan. What failed is appended to
// problems (when given), one message a folder; that plug-in is left
// without a folder.
void mod_default_texture_pack_folders(ModPackageManager &m, const std::string &game_id,
                                      std::vector<std::string> *problems);

// ---------------------------------------------------------------------------
// Plug-ins compiled into the program.

// The result of auditing mod manifests against the plug-ins compiled in.
struct ModPluginAudit {
    std::vector<std::string> undeclared;  // compiled-in ids no manifest declares
    std::vector<std::string> declared;    // ids the manifests declare
    std::vector<std::string> errors;      // "<manifest path>: <message>"
    size_t manifests = 0;                 // manifests read
};

// Reads the manifests and compares their declared plug-in ids with the ids
// compiled into the program.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string> &manifest_paths);

// The plug-in ids compiled into the program.
std::vector<std::string> mod_registered_plugin_ids();

} // namespace KorvantelV4
