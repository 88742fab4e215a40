// The plan's conflict checks: at most one derived disc, one owner per
// trusted plug-in, well-formed writes, and no byte that two writes or
// overlays would guard or change differently. Each check keeps the earliest
// item in plan order; a later conflicting item is dropped and reported, an
// exact duplicate is dropped without a word.
#include <algorithm>

#include "mods/mod_packages.h"

namespace KorvantelV4 {

namespace {

// [a0, a1) and [b0, b1) overlap (an empty range overlaps nothing).
bool ranges_overlap(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) { return a0 < b1 && b0 < a1; }

// verb brings its own spaces: package a, feature f, " collides at ", plugin:x and the other side
// b/g give "a/f collides at plugin:x with b/g". The same text goes into errors and, together with
// its parts, into diagnostics.
void report(ModResolution &plan, const std::string &package, const std::string &feature, const char *verb,
            const std::string &code, const std::string &other_package, const std::string &other_feature)
{
    const std::string message = package + "/" + feature + verb + code + " with " + other_package + "/" + other_feature;
    plan.diagnostics.push_back(ModResolution::Diagnostic{message, code, package, feature, other_package, other_feature});
    plan.errors.push_back(message);
}

} // namespace

// A write has one of two forms. Without fields, replacement covers all of expected and must have
// its size; with fields, replacement must be empty and each field carries its own bytes at an
// offset into expected. for_each_owned_span relies on this, as it indexes expected without checks.
bool mod_write_valid(const ModResolutionWrite &w)
{
    if (w.expected.empty())
        return false;
    if (w.fields.empty())
        return w.replacement.size() == w.expected.size();
    if (!w.replacement.empty())
        return false;
    // Fields must come in ascending order without overlap, though they may touch. With 8 expected
    // bytes, a field of 2 bytes at 0 and one of 4 at 2 pass, end going to 2 and then 6; a second
    // field at 1 would fail.
    uint64_t end = 0;
    for (const ModResolutionWrite::Field &f : w.fields) {
        if (f.bytes.empty() || f.offset < end)
            return false;
        // The offset is tested first so that the subtraction cannot wrap below zero.
        if (f.offset > w.expected.size() || f.bytes.size() > w.expected.size() - f.offset)
            return false;
        end = f.offset + f.bytes.size();
    }
    return true;
}

// Hands the visitor the address, the guard bytes, the new bytes and their count for each stretch
// the write changes. Bytes of expected that lie between fields are guarded but not owned, and are
// not visited.
void for_each_owned_span(const ModResolutionWrite &w, const ModSpanVisitor &visitor)
{
    if (w.fields.empty()) {
        visitor(w.address, w.expected.data(), w.replacement.data(), w.replacement.size());
        return;
    }
    for (const ModResolutionWrite::Field &f : w.fields)
        visitor(w.address + f.offset, w.expected.data() + f.offset, f.bytes.data(), f.bytes.size());
}

// Compares owned spans, not whole guards. A write at 100 with one-byte fields at offsets 0 and 6
// owns 100 and 106, so it does not overlap one that owns only 103.
bool writes_overlap(const ModResolutionWrite &a, const ModResolutionWrite &b)
{
    bool any = false;
    for_each_owned_span(a, [&](uint64_t a0, const uint8_t *, const uint8_t *, uint64_t an) {
        for_each_owned_span(b, [&](uint64_t b0, const uint8_t *, const uint8_t *, uint64_t bn) {
            if (ranges_overlap(a0, a0 + an, b0, b0 + bn))
                any = true;
        });
    });
    return any;
}

// Shared bytes are a mismatch if either their guards or their new values differ. address is set
// only when the result is true.
bool write_overlap_mismatch(const ModResolutionWrite &a, const ModResolutionWrite &b, uint64_t &address)
{
    bool found = false;
    for_each_owned_span(a, [&](uint64_t a0, const uint8_t *ag, const uint8_t *ab, uint64_t an) {
        for_each_owned_span(b, [&](uint64_t b0, const uint8_t *bg, const uint8_t *bb, uint64_t bn) {
            // The visitor has no way to stop the walk, so once a mismatch is found the remaining
            // spans are skipped here and the first address is kept.
            if (found || !ranges_overlap(a0, a0 + an, b0, b0 + bn))
                return;
            const uint64_t lo = std::max(a0, b0);
            const uint64_t hi = std::min(a0 + an, b0 + bn);
            for (uint64_t x = lo; x < hi; ++x) {
                if (ag[x - a0] != bg[x - b0] || ab[x - a0] != bb[x - b0]) {
                    address = x;
                    found = true;
                    return;
                }
            }
        });
    });
    return found;
}

// Adds an error naming the providers in plan order, with no diagnostic entry; derived_discs itself
// is not changed.
void check_derived_disc_limit(ModResolution &plan)
{
    if (plan.derived_discs.size() <= 1)
        return;
    std::string message = "more than one derived-disc provider is active: ";
    for (size_t i = 0; i < plan.derived_discs.size(); ++i)
        message += (i ? ", " : "") + plan.derived_discs[i].package;
    plan.errors.push_back(message);
}

// Plug-ins are matched by id alone. The same id from the same package and feature is a silent
// duplicate; from another owner it is reported.
void check_plugin_conflicts(ModResolution &plan)
{
    std::vector<ModResolution::Plugin> kept;
    for (ModResolution::Plugin &g : plan.plugins) {
        const auto k = std::find_if(kept.begin(), kept.end(), [&](const auto &e) { return e.id == g.id; });
        if (k == kept.end()) {
            kept.push_back(std::move(g));
        } else if (k->package != g.package || k->feature != g.feature) {
            report(plan, g.package, g.feature, " collides at ", "plugin:" + g.id, k->package, k->feature);
        }
    }
    plan.plugins = std::move(kept);
}

// Each write is compared with the ones kept so far that have the same target, so a write that was
// itself dropped cannot knock out a later one.
void check_write_conflicts(ModResolution &plan)
{
    std::vector<ModResolution::Write> kept;
    for (ModResolution::Write &w : plan.writes) {
        // This has to precede the comparisons, which index into the spans. An invalid write leaves
        // an error but no diagnostic.
        if (!mod_write_valid(w)) {
            plan.errors.push_back(w.package + "/" + w.feature + ": resolver emitted invalid write");
            continue;
        }
        bool dropped = false;
        for (const ModResolution::Write &k : kept) {
            if (k.target != w.target)
                continue;
            // The sizes are compared first because this form of std::equal reads as many elements
            // from the second list as the first one has.
            const bool same_fields =
                k.fields.size() == w.fields.size() &&
                std::equal(k.fields.begin(), k.fields.end(), w.fields.begin(), [](const auto &x, const auto &y) {
                    return x.offset == y.offset && x.bytes == y.bytes;
                });
            if (k.address == w.address && k.expected == w.expected && k.replacement == w.replacement && same_fields) {
                dropped = true;  // a duplicate
                break;
            }
            // Guards are compared over all of expected, gaps between fields included, since two
            // writes that demand different bytes at one address cannot both match. If k guards 100
            // to 103 with 1 2 3 4 and w guards 102 and 103 with 3 9, address 102 agrees, 103
            // differs, and w is dropped.
            const uint64_t k1 = k.address + k.expected.size();
            const uint64_t w1 = w.address + w.expected.size();
            if (ranges_overlap(k.address, k1, w.address, w1)) {
                const uint64_t lo = std::max(k.address, w.address);
                const uint64_t hi = std::min(k1, w1);
                bool guard_differs = false;
                for (uint64_t x = lo; x < hi && !guard_differs; ++x) {
                    if (k.expected[x - k.address] != w.expected[x - w.address]) {
                        report(plan, w.package, w.feature, " has an incompatible guard at ",
                               overlap_resource(w.target, x), k.package, k.feature);
                        guard_differs = true;
                    }
                }
                if (guard_differs) {
                    dropped = true;
                    break;
                }
            }
            uint64_t at = 0;
            // The guards agree by now, so a mismatch found here lies in the new bytes. Writes that
            // put equal bytes on their common addresses are both kept.
            if (writes_overlap(k, w) && write_overlap_mismatch(k, w, at)) {
                report(plan, w.package, w.feature, " collides at ", overlap_resource(w.target, at), k.package,
                       k.feature);
                dropped = true;
                break;
            }
        }
        if (!dropped)
            kept.push_back(std::move(w));
    }
    plan.writes = std::move(kept);
}

// Has to run after check_write_conflicts: it walks the spans of plan.writes, which must be valid,
// and a write dropped there should not cost an overlay its place.
void check_overlay_conflicts(ModResolution &plan)
{
    std::vector<ModResolution::Overlay> kept;
    for (ModResolution::Overlay &v : plan.overlays) {
        const uint64_t v0 = v.offset;
        const uint64_t v1 = v.offset + v.payload.size();
        bool dropped = false;
        // Writes take precedence over overlays. The payload is compared with the bytes the write
        // puts in, not with its guard, and where they agree both stay.
        for (const ModResolution::Write &w : plan.writes) {
            if (w.target != v.target)
                continue;
            for_each_owned_span(w, [&](uint64_t s0, const uint8_t *, const uint8_t *bytes, uint64_t n) {
                if (dropped || !ranges_overlap(s0, s0 + n, v0, v1))
                    return;
                for (uint64_t x = std::max(s0, v0); x < std::min(s0 + n, v1); ++x) {
                    if (v.payload[x - v0] != bytes[x - s0]) {
                        report(plan, v.package, v.feature, " collides at ", overlap_resource(v.target, x), w.package,
                               w.feature);
                        dropped = true;
                        return;
                    }
                }
            });
            if (dropped)
                break;
        }
        // An overlay that already lost to a write skips this loop, so it is reported once.
        for (size_t i = 0; !dropped && i < kept.size(); ++i) {
            const ModResolution::Overlay &k = kept[i];
            if (k.target != v.target)
                continue;
            // The expected hash is part of a duplicate's identity. Two overlays with equal place
            // and payload but different hashes are both kept, because their bytes do not conflict.
            if (k.offset == v.offset && k.payload == v.payload && k.expected_sha256 == v.expected_sha256) {
                dropped = true;  // a duplicate
                break;
            }
            const uint64_t k1 = k.offset + k.payload.size();
            if (!ranges_overlap(k.offset, k1, v0, v1))
                continue;
            for (uint64_t x = std::max(k.offset, v0); x < std::min(k1, v1); ++x) {
                if (k.payload[x - k.offset] != v.payload[x - v0]) {
                    report(plan, v.package, v.feature, " collides at ", overlap_resource(v.target, x), k.package,
                           k.feature);
                    dropped = true;
                    break;
                }
            }
        }
        if (!dropped)
            kept.push_back(std::move(v));
    }
    plan.overlays = std::move(kept);
}

} // namespace KorvantelV4
