// The canonical text of a plan (the format netplay peers compare and the
// derived-disc cache is named after), its SHA-256 fingerprint, and the two
// rules that decide which file a package resource refers to.
#include <system_error>

#include "machine/psx_sha256.h"
#include "mods/mod_packages.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

namespace {

// Digits come out lowest first and fill the buffer from its end. For 0x1f0 the loop stores 0, f
// and 1 at buf[16], buf[15] and buf[14], leaves n at 3 and returns the text from buf + 14. The do
// loop runs once even for zero, which gives "0" and not an empty string.
std::string hex_number(uint64_t v)
{
    static const char k_hex[] = "0123456789abcdef";
    char buf[17];
    int n = 0;
    do {
        buf[16 - n++] = k_hex[v & 15];
        v >>= 4;
    } while (v);
    return std::string(buf + 17 - n, buf + 17);
}

const char *target_name(ModPatchTarget target)
{
    switch (target) {
    case ModPatchTarget::main_exe:
        return "main_exe";
    case ModPatchTarget::disc_raw:
        return "disc_raw";
    default:
        return "disc_user";
    }
}

std::string utf8_of(const fs::path &p)
{
    // u8string gives UTF-8 whatever the platform's narrow encoding is, so the same path yields the
    // same bytes.
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

} // namespace

// Two lower-case digits per byte with no separator, so 0x0a becomes 0a, where hex_number would
// drop the leading zero. No bytes give an empty string.
std::string hex_bytes(const std::vector<uint8_t> &bytes)
{
    static const char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out.push_back(k_hex[b >> 4]);
        out.push_back(k_hex[b & 15]);
    }
    return out;
}

std::string fingerprint_text(const std::string &text)
{
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return sha256_hex(digest);
}

std::string fingerprint_text(const std::vector<uint8_t> &bytes)
{
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return sha256_hex(digest);
}

std::string overlap_resource(ModPatchTarget target, uint64_t address)
{
    return std::string(target_name(target)) + ":0x" + hex_number(address) + "-0x" + hex_number(address + 1);
}

// The lists are written in the order given, so the same plan with its writes in another order has
// another text. Selections are only looked up by package id, so one for a package outside the list
// has no effect.
std::string canonical_resolution(const std::vector<const ModPackage *> &packages,
                                 const std::map<std::string, ModSelection> &selections,
                                 const std::vector<ModResolution::Write> &writes,
                                 const std::vector<ModResolution::Overlay> &overlays,
                                 const std::vector<ModResolution::DerivedDisc> &derived_discs,
                                 const std::vector<ModResolution::Plugin> &plugins,
                                 const std::vector<ModResolution::Resource> &resources,
                                 const std::string &source_disc)
{
    std::string t = "source_disc=" + source_disc + "\n";
    for (const ModPackage *p : packages) {
        t += p->id + "@" + p->version + "\n";
        const auto e = selections.find(p->id);
        const ModSelection *entry = e == selections.end() ? nullptr : &e->second;
        for (const ModFeature &f : p->features) {
            bool enabled = f.default_enabled;
            const std::map<std::string, std::string> *values = nullptr;
            // An implicit legacy feature takes its switch and values from the package's selection
            // itself, not from the per-feature map.
            if (entry && f.implicit_legacy) {
                enabled = entry->enabled;
                values = &entry->values;
            } else if (entry) {
                const auto fs = entry->features.find(f.id);
                if (fs != entry->features.end()) {
                    // An entry can hold option values without a choice of on or off. Then
                    // enabled_set is false and the package default stands, while the values still
                    // count.
                    if (fs->second.enabled_set)
                        enabled = fs->second.enabled;
                    values = &fs->second.values;
                }
            }
            t += "feature:" + f.id + "=" + (enabled ? "enabled" : "disabled") + "\n";
            for (const ModOption &o : p->options) {
                if (o.feature != f.id)
                    continue;
                // The value is spelled out even when it is the default, so picking the default by
                // hand gives the same text as leaving the option alone.
                std::string value = o.default_value;
                if (values) {
                    const auto v = values->find(o.id);
                    if (v != values->end())
                        value = v->second;
                }
                t += "feature:" + f.id + ":" + o.id + "=" + value + "\n";
            }
        }
    }
    for (const ModResolution::Write &w : writes) {
        if (w.fields.empty()) {
            t += std::string(target_name(w.target)) + "@" + hex_number(w.address) + ":" + hex_bytes(w.expected) +
                 ">" + hex_bytes(w.replacement);
        } else {
            // A sparse write lists the whole guard but only the bytes it owns. Offsets are
            // relative to the write's address: bytes 0a 0b at offset 4 appear as 4=0a0b and a
            // comma.
            t += std::string("sparse_") + target_name(w.target) + "@" + hex_number(w.address) +
                 ":guard=" + hex_bytes(w.expected) + ":owned=";
            for (const ModResolution::Write::Field &f : w.fields)
                t += hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
        }
        t += ":" + w.package + ":" + w.feature + "\n";
    }
    for (const ModResolution::Overlay &v : overlays)
        t += std::string(v.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
             hex_number(v.offset) + ":" + v.sha256 + ":" + v.expected_sha256 + ":" + v.package + ":" + v.feature +
             "\n";
    for (const ModResolution::DerivedDisc &d : derived_discs)
        t += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
             d.output_sha256 + ":" + d.package + "\n";
    for (const ModResolution::Plugin &g : plugins)
        t += "plugin:" + g.id + ":" + g.package + ":" + g.feature + "\n";
    for (const ModResolution::Resource &r : resources) {
        t += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=";
        // A resource with media is identified by format, size and hash, so its location on disk
        // does not matter. Without media the path itself is written, so two different paths give
        // two different texts.
        if (r.media)
            t += r.format + ":" + std::to_string(r.media->size()) + ":" + r.sha256;
        else
            t += utf8_of(r.path);
        t += "\n";
    }
    return t;
}

// A path stored in the selection comes first, then the package's default, then an empty path. The
// stored path is returned as it is; only the default is checked on disk.
fs::path effective_resource_path(const ModPackage &package, const ModSelection &selection,
                                 const std::string &feature_id, const std::string &resource_id)
{
    const ModFeature *feature = find_feature(package, feature_id);
    if (!feature || feature->implicit_legacy)
        return {};
    const auto fs_it = selection.features.find(feature_id);
    if (fs_it != selection.features.end()) {
        const auto r = fs_it->second.resources.find(resource_id);
        if (r != fs_it->second.resources.end() && !r->second.empty())
            return fs::path(std::u8string(r->second.begin(), r->second.end()));
    }
    const ModResource *resource = find_resource(package, feature_id, resource_id);
    if (resource && !resource->default_path.empty() && !package.directory.empty())
        return package_default_path(package, *resource);
    return {};
}

fs::path package_default_path(const ModPackage &package, const ModResource &resource)
{
    const std::string &d = resource.default_path;
    const fs::path candidate = package.directory / fs::path(std::u8string(d.begin(), d.end()));
    std::error_code ec;
    // The error_code form does not throw. A missing file ends as an empty path either way: through
    // ec or by failing the type test below.
    const fs::file_status st = fs::status(candidate, ec);
    if (ec)
        return {};
    const bool want_dir = resource.format == "directory" || resource.format == "folder";
    if (want_dir ? !fs::is_directory(st) : !fs::is_regular_file(st))
        return {};
    // Joining with an absolute default_path discards the package directory, and .. can climb out
    // of it, so the joined path still has to be shown to lie inside.
    return package_path_contained(package.directory, candidate) ? candidate : fs::path();
}

} // namespace KorvantelV4
