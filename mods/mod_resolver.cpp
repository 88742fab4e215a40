// The resolver: the catalogue, the selections and the running game's
// identity become one ordered, checked and fingerprinted plan, in nine
// stages (effective selections, candidates, consistency, dependency order,
// early exit, expansion, conflict checks, late exit, seal).
#include <algorithm>
#include <limits>

#include "mods/mod_builtin_catalog.h"
#include "mods/mod_packages.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"

namespace KorvantelV4 {

namespace {

// Returns a reference, either into the map or to the caller's empty selection, so both must
// outlive its use. That is why the fallback is passed in and not made here.
const ModSelection &selection_or(const std::map<std::string, ModSelection> &selections, const std::string &id,
                                 const ModSelection &empty)
{
    const auto it = selections.find(id);
    return it == selections.end() ? empty : it->second;
}

// The feature exists and is on under the selection.
bool feature_on(const ModPackage &package, const ModSelection &selection, const std::string &feature_id)
{
    const ModFeature *f = find_feature(package, feature_id);
    return f && is_feature_enabled(package, selection, *f);
}

bool target_matches(const ModPackage &package, const std::string &game_id, const std::string &exe_sha256,
                    const std::string &disc_sha256)
{
    // All three conditions must hold within the same target; a game id from one and a hash from
    // another don't combine. An empty hash accepts any image, and a package without targets
    // matches nothing.
    for (const ModTarget &t : package.targets)
        if ((t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
            (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256))
            return true;
    return false;
}

bool integer_predicate(int64_t v, ModIntegerPredicateOp op, int64_t w)
{
    switch (op) {
    case ModIntegerPredicateOp::eq:
        return v == w;
    case ModIntegerPredicateOp::ne:
        return v != w;
    case ModIntegerPredicateOp::lt:
        return v < w;
    case ModIntegerPredicateOp::le:
        return v <= w;
    case ModIntegerPredicateOp::gt:
        return v > w;
    case ModIntegerPredicateOp::ge:
        return v >= w;
    }
    return false;
}

// The option value plus the addend within the encoding's range.
bool encode_value(const std::string &text, ModValueEncoding encoding, int64_t addend, uint64_t &out)
{
    int64_t v = 0;
    if (!parse_canonical_int64(text, v))
        return false;
    constexpr int64_t k_max = std::numeric_limits<int64_t>::max();
    constexpr int64_t k_min = std::numeric_limits<int64_t>::min();
    // The bounds are tested before adding because signed overflow is undefined. With an addend of
    // 5, any value above the maximum minus 5 is refused here.
    if ((addend > 0 && v > k_max - addend) || (addend < 0 && v < k_min - addend))
        return false;
    const int64_t r = v + addend;
    // The sum, not the option value, must fit: -3 with an addend of 5 gives 2 and passes, while
    // 250 with an addend of 10 fails for an encoding whose maximum is 255.
    if (r < 0 || uint64_t(r) > mod_encoding_max(encoding))
        return false;
    out = uint64_t(r);
    return true;
}

// Writes the lowest byte first: 0x1234 with width 2 becomes 34 12. Bytes that would fall past the
// end of the vector are dropped.
void put_le(std::vector<uint8_t> &bytes, size_t at, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width && at + i < bytes.size(); ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

// One run of replacement bytes at an offset from the patch address; build_write gathers these
// before they become the write's fields.
struct Span {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

// A span inside the guard whose bytes differ from the guard there.
void add_span(const std::vector<uint8_t> &guard, uint64_t offset, std::vector<uint8_t> bytes, std::vector<Span> &out)
{
    // Drops a span only if it lies within the guard and equals it. A span reaching past the
    // guard's end can't be compared and is kept. The size is compared with what remains after the
    // offset, so the subtraction can't wrap.
    if (offset <= guard.size() && bytes.size() <= guard.size() - offset &&
        std::equal(bytes.begin(), bytes.end(), guard.begin() + ptrdiff_t(offset)))
        return;
    out.push_back(Span{offset, std::move(bytes)});
}

// One write from a selected patch; false when the patch gives none.
bool build_write(const ModPackage &package, const ModSelection &selection, const ModPatch &patch,
                 std::vector<std::string> &errors, ModResolution::Write &w)
{
    w.target = patch.target;
    w.address = patch.address;
    w.expected = patch.expected;
    w.package = package.id;
    w.feature = patch.feature;
    w.patch = patch.number;
    const std::string owner = package.id + "/" + patch.feature;
    // A patch has three possible sources of bytes, tried in this order: sparse fields, an option
    // value, then fixed replacement bytes. The first one present decides the whole write.
    if (!patch.fields.empty()) {
        std::vector<Span> spans;
        for (const ModPatchField &f : patch.fields) {
            if (f.option.empty()) {
                add_span(patch.expected, f.offset, f.replace, spans);
                continue;
            }
            uint64_t value = 0;
            if (!encode_value(effective_option_value(package, selection, patch.feature, f.option), f.encoding,
                              f.addend, value)) {
                // False alone only means that there is no write; the message is what makes the
                // plan fail.
                errors.push_back(owner + ": could not encode sparse field option " + f.option);
                return false;
            }
            // The 32-bit value is split over the immediates of two instructions, the upper half in
            // the first and the lower half in the one 4 bytes later. For 0x80123456 the bytes are
            // 12 80 and then 56 34. ORI zero-extends its immediate, so the upper half needs no
            // carry correction.
            if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
                add_span(patch.expected, f.offset, {uint8_t(value >> 16), uint8_t(value >> 24)}, spans);
                add_span(patch.expected, f.offset + 4, {uint8_t(value), uint8_t(value >> 8)}, spans);
            } else {
                std::vector<uint8_t> bytes(size_t(mod_encoding_width(f.encoding)));
                put_le(bytes, 0, value, bytes.size());
                add_span(patch.expected, f.offset, std::move(bytes), spans);
            }
        }
        // Every field already matches the guard, so there is nothing to change and no error is
        // raised.
        if (spans.empty())
            return false;
        // Orders the fields by offset whatever their order in the patch; fields with equal offsets
        // keep their patch order.
        std::stable_sort(spans.begin(), spans.end(),
                         [](const Span &a, const Span &b) { return a.offset < b.offset; });
        for (Span &s : spans)
            w.fields.push_back(ModResolution::Write::Field{s.offset, std::move(s.bytes)});
        return true;
    }
    if (!patch.replace_from_option.empty()) {
        const std::string value_text =
            effective_option_value(package, selection, patch.feature, patch.replace_from_option);
        const ModOption *option = find_option(package, patch.feature, patch.replace_from_option);
        // Compares the option's text with its default before any encoding, so a default value
        // gives no write even if it couldn't be encoded.
        if (patch.omit_when_default && option && value_text == option->default_value)
            return false;
        uint64_t value = 0;
        if (!encode_value(value_text, patch.replace_from_encoding, patch.replace_from_addend, value)) {
            errors.push_back(owner + ": could not encode replace_from option " + patch.replace_from_option);
            return false;
        }
        // Starting from the guard bytes means that only the encoded bytes change and the rest of
        // the patched range keeps its expected content.
        w.replacement = patch.expected;
        if (patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32) {
            put_le(w.replacement, 0, value >> 16, 2);
            put_le(w.replacement, 4, value & 0xFFFF, 2);
        } else if (patch.replace_from_offset >= 0) {
            put_le(w.replacement, size_t(patch.replace_from_offset), value,
                   size_t(mod_encoding_width(patch.replace_from_encoding)));
        }
        // A result equal to the guard is normally dropped as no change. With omit_when_default the
        // default was already turned away above, so a value that gets here is written even if its
        // bytes match.
        return w.replacement != w.expected || patch.omit_when_default;
    }
    w.replacement = patch.replace;
    return true;
}

template <typename T> void stable_sort_by_order(std::vector<const T *> &items)
{
    // Stability matters: items with equal order keep the sequence in which the package lists them,
    // so the same package gives the same plan.
    std::stable_sort(items.begin(), items.end(), [](const T *a, const T *b) { return a->order < b->order; });
}

} // namespace

ModResolution ModPackageManager::resolve(const std::string &game_id, const std::string &exe_sha256,
                                         const std::string &disc_sha256, bool skip_prepare_resources) const
{
    ModResolution plan;
    // Must live as long as the whole call, because sel hands out references to it for packages
    // without a selection.
    const ModSelection empty;

    // 1. Effective selections.
    const std::map<std::string, ModSelection> effective =
        effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);
    auto sel = [&](const std::string &id) -> const ModSelection & { return selection_or(effective, id, empty); };

    // 2. Candidates.
    std::map<std::string, const ModPackage *> active;
    for (const auto &[id, versions] : catalog) {
        (void)versions;
        const ModPackage *p = find_selected(catalog, id, sel(id));
        if (!p) {
            // A catalogue entry that nobody selected is passed over silently; it is an error only
            // if a selection names the package and no installed version fits.
            if (effective.count(id))
                plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        // This test comes before the target check, so a package with no feature on raises no error
        // for being made for another game.
        if (!has_enabled_feature(*p, sel(id)))
            continue;
        if (!target_matches(*p, game_id, exe_sha256, disc_sha256)) {
            plan.errors.push_back("package does not target this game/image: " + id);
            continue;
        }
        active[id] = p;
    }

    // 3. Consistency of the candidates.
    for (const auto &[id, p] : active) {
        const ModSelection &s = sel(id);
        // Dependencies are looked up among the active packages, so one that is installed but
        // switched off counts as missing.
        for (const ModRequirement &d : p->dependencies) {
            const auto it = active.find(d.id);
            if (it == active.end())
                plan.errors.push_back(id + " requires enabled package " + d.id);
            else if (!version_satisfies(it->second->version, d.version))
                plan.errors.push_back(id + " requires " + d.id + " " + d.version);
        }
        // One side declaring the conflict is enough; if both packages name each other, both report
        // it.
        for (const std::string &c : p->conflicts)
            if (active.count(c))
                plan.errors.push_back(id + " conflicts with " + c);
        std::string failed_feature;
        std::string message;
        if (!package_constraints_satisfied(*p, s, failed_feature, message))
            plan.errors.push_back(id + "/" + failed_feature + ": " + message);
        // Only values stored in a selection are checked here; options left at their defaults have
        // no entry and are skipped.
        if (effective.count(id)) {
            for (const ModOption &o : p->options) {
                const ModFeature *f = find_feature(*p, o.feature);
                if (!f)
                    continue;
                const std::map<std::string, std::string> *values = nullptr;
                // An implicit legacy feature keeps its values on the package selection itself,
                // while other features have their own entry. Values of a feature that is off stay
                // unchecked, so a stale one can't block the plan.
                if (f->implicit_legacy) {
                    if (s.enabled)
                        values = &s.values;
                } else if (is_feature_enabled(*p, s, *f)) {
                    const auto fs = s.features.find(f->id);
                    if (fs != s.features.end())
                        values = &fs->second.values;
                }
                if (!values)
                    continue;
                const auto v = values->find(o.id);
                if (v != values->end() && !valid_option_value(o, v->second))
                    plan.errors.push_back(id + "/" + f->id + ": invalid value for " + o.id);
            }
        }
        if (p->resolver.rfind("builtin:", 0) == 0) {
            // Skips the eight characters of "builtin:". Reporting an unknown name here means that
            // expansion never has to deal with it.
            const std::string rid = p->resolver.substr(8);
            if (!find_builtin_resolver(rid))
                plan.errors.push_back(id + ": built-in resolver is unavailable: " + rid);
        }
    }

    // 4. Dependencies first.
    std::map<std::string, bool> done;  // false: in progress
    // Depth-first walk that appends a package after its dependencies. If A depends on C and B
    // stands alone, the result is C, A, B.
    std::function<void(const std::string &)> visit = [&](const std::string &id) {
        const auto st = done.find(id);
        if (st != done.end()) {
            // Meeting a package still in progress means the walk has come back to it through its
            // own dependencies. Returning here also ends the recursion.
            if (!st->second)
                plan.errors.push_back("dependency cycle includes " + id);
            return;
        }
        done[id] = false;
        const ModPackage *p = active.at(id);
        std::vector<std::string> deps;
        // Missing dependencies were reported in stage 3. Leaving them out keeps the at() lookup in
        // the nested visit from throwing.
        for (const ModRequirement &d : p->dependencies)
            if (active.count(d.id))
                deps.push_back(d.id);
        // Sorting by id makes the load order independent of how a package lists its dependencies.
        std::sort(deps.begin(), deps.end());
        for (const std::string &d : deps)
            visit(d);
        done[id] = true;
        plan.packages.push_back(p);
    };
    for (const auto &[id, p] : active) {
        (void)p;
        visit(id);
    }

    // 5. Early exit.
    if (!plan.errors.empty()) {
        // The earlier stages filled only the package list, so that is all there is to clear. The
        // errors and diagnostics stay for the caller.
        plan.packages.clear();
        return plan;
    }

    // 6. Expansion.
    for (const ModPackage *p : plan.packages) {
        const ModSelection &s = sel(p->id);
        if (p->resolver == "declarative") {
            // Derived discs are taken only from packages whose first feature is the implicit
            // legacy one, with the package itself enabled; their conditions are evaluated under
            // the feature name "legacy".
            if (!p->features.empty() && p->features.front().implicit_legacy && s.enabled)
                for (const ModDerivedDisc &d : p->derived_discs)
                    if (conditions_match(*p, s, "legacy", d.conditions))
                        plan.derived_discs.push_back(ModResolution::DerivedDisc{
                            d.kind, d.patch, d.patch_sha256, d.output_size, d.output_sha256, p->id});
            std::vector<const ModPatch *> patches;
            for (const ModPatch &patch : p->patches) {
                if (!feature_on(*p, s, patch.feature) || !conditions_match(*p, s, patch.feature, patch.conditions))
                    continue;
                // An option value that doesn't parse as an integer leaves the patch out, just like
                // a failed comparison, and raises no error.
                if (patch.has_when_integer) {
                    int64_t v = 0;
                    if (!parse_canonical_int64(
                            effective_option_value(*p, s, patch.feature, patch.when_integer_option), v) ||
                        !integer_predicate(v, patch.when_integer_op, patch.when_integer_value))
                        continue;
                }
                patches.push_back(&patch);
            }
            stable_sort_by_order(patches);
            for (const ModPatch *patch : patches) {
                ModResolution::Write w;
                // A false result covers both a patch with nothing to change and a failed encoding.
                // The loop goes on, so one pass gathers the errors of all patches.
                if (build_write(*p, s, *patch, plan.errors, w))
                    plan.writes.push_back(std::move(w));
            }
        } else {
            const ModBuiltinResolver *r =
                p->resolver.rfind("builtin:", 0) == 0 ? find_builtin_resolver(p->resolver.substr(8)) : nullptr;
            const ModBuiltinResolverContext context{active, effective};
            // The resolver appends its own writes and errors. The general message is added only
            // while the plan has no error at all, since any single one already fails it.
            if (r && !(*r)(*p, s, context, plan.writes, plan.errors) && plan.errors.empty())
                plan.errors.push_back(p->id + ": built-in resolver failed");
        }

        std::vector<const ModOverlay *> overlays;
        for (const ModOverlay &o : p->overlays) {
            if (!feature_on(*p, s, o.feature) || !conditions_match(*p, s, o.feature, o.conditions))
                continue;
            // The overlay can depend on a feature of another package. An inactive package counts
            // as having the feature off, so a condition asking for "off" also holds when that
            // package is absent.
            if (o.has_when_feature) {
                bool observed = false;
                const auto it = active.find(o.when_feature_package);
                if (it != active.end())
                    observed = feature_on(*it->second, sel(it->first), o.when_feature_feature);
                if (observed != o.when_feature_enabled)
                    continue;
            }
            overlays.push_back(&o);
        }
        stable_sort_by_order(overlays);
        for (const ModOverlay *o : overlays) {
            const std::string owner = p->id + "/" + o->feature;
            std::vector<uint8_t> payload;
            std::string message;
            if (!read_file(o->file, payload, &message)) {
                plan.errors.push_back(owner + ": " + message);
                continue;
            }
            // The file is read again on each resolve, so its size and digest are compared with the
            // package's record. The plan then carries these very bytes, and a later change on disk
            // doesn't alter it.
            if (payload.size() != o->payload_size || fingerprint_text(payload) != o->sha256) {
                plan.errors.push_back(owner + ": overlay payload changed after installation");
                continue;
            }
            plan.overlays.push_back(ModResolution::Overlay{o->target, o->offset, std::move(payload), o->sha256,
                                                           o->expected_sha256, p->id, o->feature});
        }

        std::vector<const ModPlugin *> plugins;
        for (const ModPlugin &g : p->plugins)
            if (feature_on(*p, s, g.feature) && conditions_match(*p, s, g.feature, g.conditions))
                plugins.push_back(&g);
        stable_sort_by_order(plugins);
        for (const ModPlugin *g : plugins) {
            // A plug-in counts as available if it is registered, or if the manager accepts
            // built-in ones by id and the catalogue knows it. The second case lets a plan name a
            // plug-in that isn't registered yet.
            if (mod_plugin_registered(g->id) || (builtin_plugins_by_id && mod_builtin_plugin_known(g->id)))
                plan.plugins.push_back(
                    ModResolution::Plugin{g->id, p->id, g->feature, g->netplay_local_view, g->netplay_input});
            else
                plan.errors.push_back(p->id + "/" + g->feature + ": trusted plugin is unavailable: " + g->id);
        }

        for (const ModResource &r : p->resources) {
            // The skip flag drops every resource of a package that has prepare steps, not just
            // those the steps produce.
            if (r.input_only || (skip_prepare_resources && !p->prepare.empty()) || !feature_on(*p, s, r.feature))
                continue;
            const std::string owner = p->id + "/" + r.feature;
            const std::filesystem::path path = effective_resource_path(*p, s, r.feature, r.id);
            if (path.empty()) {
                // An optional resource without a path is left out quietly; only a required one
                // fails the plan.
                if (r.required)
                    plan.errors.push_back(owner + ": required resource not selected: " + r.id);
                continue;
            }
            // The media pointer starts out null and is filled only when a digest is declared. A
            // resource without one is known by its path alone, so a request for its loaded bytes
            // won't find it.
            ModResolution::Resource res{p->id, r.feature, r.id, path, r.format, r.sha256, nullptr};
            if (!r.sha256.empty()) {
                std::string message;
                if (!load_mod_media(path, r.format, r.size, r.sha256, res.media, &message)) {
                    plan.errors.push_back(owner + ": " + r.id + ": " + message);
                    continue;
                }
            }
            plan.resources.push_back(std::move(res));
        }
    }

    // 7. Conflict checks.
    check_derived_disc_limit(plan);
    check_plugin_conflicts(plan);
    check_write_conflicts(plan);
    check_overlay_conflicts(plan);

    // 8. Late exit.
    if (!plan.errors.empty()) {
        // A failed plan keeps its errors, diagnostics and implicit features but none of its
        // content, so a caller can't apply half of it.
        plan.packages.clear();
        plan.writes.clear();
        plan.overlays.clear();
        plan.derived_discs.clear();
        plan.plugins.clear();
        plan.resources.clear();
        return plan;
    }

    // 9. Seal.
    plan.fingerprint = fingerprint_text(canonical_resolution(plan.packages, effective, plan.writes, plan.overlays,
                                                             plan.derived_discs, plan.plugins, plan.resources,
                                                             disc_sha256));
    plan.selections = effective;
    // Set only here, after both exits, so ok also tells that the fingerprint and selections are
    // filled in. The packages are held as pointers, so the package objects must outlive the plan's
    // use.
    plan.ok = true;
    return plan;
}

} // namespace KorvantelV4
