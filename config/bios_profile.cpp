/*
 * Turns one TOML description of a BIOS image into a filled BiosConfig, or throws at the first
 * fault. load_bios_config makes the path absolute and parses the text, then hands the tree to
 * read_profile, which walks it block by block. Paths written in the profile are resolved against a
 * project root found from the profile's own location, so that root is set before the others are
 * read. If the named image is absent, a search by model token looks for a differently named dump
 * nearby.
 */
#include "config/bios_profile.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/config_values.h"
#include "config/user_settings.h"
#include "host/host_paths.h"

namespace KorvantelV4 {

namespace {

// The model token of a BIOS file name: the stem after its last '-',
// upper-cased (SCPH-1001.BIN gives 1001, scph5501.bin gives SCPH5501).
std::string model_token(const std::filesystem::path &p)
{
    std::string stem = p.stem().string();
    // Without a dash the whole stem is the token. A stem that ends in a dash, such as "US-", gives
    // an empty token, which find_by_token refuses to search for.
    const size_t dash = stem.rfind('-');
    if (dash != std::string::npos)
        stem = stem.substr(dash + 1);
    // Only ASCII letters change, so the token does not depend on the locale.
    for (char &c : stem)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return stem;
}

// The first regular .bin or .rom file (any case) of folder whose token is
// `token`, in directory order; empty when none.
std::filesystem::path find_by_token(const std::string &token, const std::filesystem::path &folder)
{
    // An empty token would otherwise equal that of a file such as "x-.bin" and pick an unrelated
    // image.
    if (token.empty())
        return {};
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return {};
    std::filesystem::directory_iterator it(folder, ec), end;
    // The error_code forms keep a folder that can't be read from throwing: the loop ends and the
    // caller sees "not found".
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code per entry, so that one entry whose type can't be read is skipped
        // without ending the scan through ec.
        std::error_code fec;
        if (!it->is_regular_file(fec))
            continue;
        std::string ext = it->path().extension().string();
        for (char &c : ext)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        if ((ext == ".bin" || ext == ".rom") && model_token(it->path()) == token)
            return it->path();
    }
    return {};
}

// Addresses and sizes are TOML strings in hex, not TOML integers; "10" therefore means 16. The
// label is what parse_hex names in its error message.
uint32_t hex_field(const toml::value &t, const char *key, const char *label)
{
    return parse_hex(toml::find<std::string>(t, key), label);
}

// For counts and register numbers, which the profile writes as plain TOML integers rather than hex
// strings.
uint32_t int_field(const toml::value &t, const char *key) { return uint32_t(toml::find<int64_t>(t, key)); }

// Null means the key is absent, which callers treat as an empty list; a value that isn't an array
// throws. The pointer refers into t, so it is valid only while the parsed tree lives.
const toml::array *array_of(const toml::value &t, const char *key)
{
    if (!t.contains(key))
        return nullptr;
    return &toml::find<toml::array>(t, key);
}

BiosConfig read_profile(const std::filesystem::path &abs, const std::string &p, const toml::value &root)
{
    BiosConfig c;
    c.path = abs;
    c.project_root = find_project_root(abs);

    if (root.contains("runtime"))
        throw std::runtime_error(fmt::format(
            "{}: a BIOS profile has no [runtime] block — it describes an image, not a preference. Runtime options "
            "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
            "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
            "kernel-call HLE tier.)",
            p));

    // [program] wins when both blocks are present, and [game] is then not read.
    const char *prog_key = root.contains("program") ? "program" : root.contains("game") ? "game" : nullptr;
    if (prog_key == nullptr)
        throw std::runtime_error(fmt::format("{}: missing [program] (or [game]) block", p));
    const toml::value &prog = toml::find(root, prog_key);
    c.name = toml::find<std::string>(prog, "name");
    if (prog.contains("id"))
        c.id = toml::find<std::string>(prog, "id");
    // Kept as written in the profile, because the default out_stem comes from this name and not
    // from c.rom, which the search below may replace.
    std::string image;
    if (prog.contains("rom"))
        image = toml::find<std::string>(prog, "rom");
    else if (prog.contains("exe"))
        image = toml::find<std::string>(prog, "exe");
    else
        throw std::runtime_error(fmt::format("{}: [program] missing 'rom' or 'exe' field", p));

    c.rom = host_resolve(c.project_root, image);
    // Falls back when the named image is missing or is a directory. With "SCPH-1001.BIN" absent,
    // the token 1001 also matches "US-1001.rom" in the same folder, then in its "bios" subfolder.
    // If nothing matches, c.rom keeps the path as resolved and no error is raised here, so a
    // config can be returned whose image does not exist.
    if (!c.rom.empty()) {
        std::error_code ec;
        const auto st = std::filesystem::status(c.rom, ec);
        if (!std::filesystem::exists(st) || std::filesystem::is_directory(st)) {
            const std::string token = model_token(c.rom);
            const std::filesystem::path folder = c.rom.parent_path();
            std::filesystem::path found = find_by_token(token, folder);
            if (found.empty())
                found = find_by_token(token, folder / "bios");
            if (!found.empty())
                c.rom = found;
        }
    }

    // Both fields are required: a missing key throws from the TOML library and load_bios_config
    // rethrows it as a runtime_error.
    c.load_address = hex_field(prog, "load_address", "program.load_address");
    c.text_size = hex_field(prog, "text_size", "program.text_size");
    // Without an entry point of its own, the image starts at its load address.
    c.entry_pc = prog.contains("entry_pc") ? hex_field(prog, "entry_pc", "program.entry_pc") : c.load_address;

    if (root.contains("image")) {
        const toml::value &img = toml::find(root, "image");
        if (img.contains("sha256"))
            c.sha256 = toml::find<std::string>(img, "sha256");
        if (img.contains("redistributable"))
            c.redistributable = toml::find<bool>(img, "redistributable");
    }

    if (!root.contains("recompiler"))
        throw std::runtime_error(fmt::format("{}: missing [recompiler] block", p));
    const toml::value &rec = toml::find(root, "recompiler");
    if (!rec.contains("seeds"))
        throw std::runtime_error(fmt::format("{}: [recompiler] missing 'seeds' field", p));
    c.seeds = host_resolve(c.project_root, toml::find<std::string>(rec, "seeds"));
    // The default "generated" goes through the same resolution as a written value, so it lands
    // under the project root and not the working directory.
    c.out_dir = host_resolve(c.project_root,
                             rec.contains("out_dir") ? toml::find<std::string>(rec, "out_dir") : std::string("generated"));
    if (rec.contains("strict"))
        c.strict = toml::find<bool>(rec, "strict");
    // The derived stem drops a final .bin or .exe in any case: "roms/SCPH-1001.BIN" gives
    // "SCPH-1001", while a .rom name keeps its extension.
    if (rec.contains("out_stem"))
        c.out_stem = toml::find<std::string>(rec, "out_stem");
    else
        c.out_stem = derive_out_stem(std::filesystem::path(image).filename().string());

    if (const toml::array *list = array_of(rec, "bios_vectors")) {
        for (const toml::value &e : *list) {
            BiosVector v;
            v.ram_addr = hex_field(e, "ram_addr", "bios_vectors.ram_addr");
            v.index_reg = int_field(e, "index_reg");
            v.table_rom_addr = hex_field(e, "table_rom_addr", "bios_vectors.table_rom_addr");
            v.table_count = int_field(e, "table_count");
            // Left at 0 when the profile gives no RAM address for the table.
            if (e.contains("table_ram_addr"))
                v.table_ram_addr = hex_field(e, "table_ram_addr", "bios_vectors.table_ram_addr");
            c.bios_vectors.push_back(v);
        }
    }
    if (const toml::array *list = array_of(rec, "bios_aliases")) {
        for (const toml::value &e : *list) {
            BiosAlias a;
            a.ram_addr = hex_field(e, "ram_addr", "bios_aliases.ram_addr");
            a.target_key = hex_field(e, "target_key", "bios_aliases.target_key");
            c.bios_aliases.push_back(a);
        }
    }
    if (rec.contains("address_model")) {
        const toml::value &am = toml::find(rec, "address_model");
        // The mask can be omitted, but if written it must have this one value. It clears the top
        // three address bits, so 0xBFC00000 becomes 0x1FC00000.
        if (am.contains("normalize_mask") &&
            hex_field(am, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu)
            throw std::runtime_error(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", p));
        if (const toml::array *list = array_of(am, "copy")) {
            for (const toml::value &e : *list) {
                BiosCopyRange r;
                r.name = toml::find<std::string>(e, "name");
                r.rom_lo = hex_field(e, "rom_lo", "address_model.copy.rom_lo");
                r.rom_hi = hex_field(e, "rom_hi", "address_model.copy.rom_hi");
                r.ram_lo = hex_field(e, "ram_lo", "address_model.copy.ram_lo");
                r.runtime_base = hex_field(e, "runtime_base", "address_model.copy.runtime_base");
                // Required and compared exactly, so "RAM" is refused; a guess here would choose
                // the wrong address space for dispatch.
                const std::string key = toml::find<std::string>(e, "dispatch_key");
                if (key != "ram" && key != "rom")
                    throw std::runtime_error(fmt::format(
                        "{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", p, r.name, key));
                r.dispatch_ram = key == "ram";
                if (e.contains("kernel_bless"))
                    r.kernel_bless = toml::find<bool>(e, "kernel_bless");
                c.copies.push_back(std::move(r));
            }
        }
    }
    if (const toml::array *list = array_of(rec, "install_slots")) {
        for (const toml::value &e : *list) {
            BiosInstallSlot s;
            s.ram_addr = hex_field(e, "ram_addr", "install_slots.ram_addr");
            // The length is a hex string too: "20" means 32 bytes. An absent key keeps the default
            // of 16.
            if (e.contains("len"))
                s.len = hex_field(e, "len", "install_slots.len");
            // An absent key keeps the JALR default, but an unknown word stops the load instead of
            // falling back to it.
            if (e.contains("resume")) {
                const std::string r = toml::find<std::string>(e, "resume");
                if (r == "jalr")
                    s.resume = BIOS_SLOT_RESUME_JALR;
                else if (r == "fallthrough")
                    s.resume = BIOS_SLOT_RESUME_FALLTHROUGH;
                else if (r == "none")
                    s.resume = BIOS_SLOT_RESUME_NONE;
                else
                    throw std::runtime_error(fmt::format(
                        "{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'", p,
                        s.ram_addr, r));
            }
            c.install_slots.push_back(s);
        }
    }
    // Zero stands for "not exported" in both fields, so writing "0" has the same effect as leaving
    // the key out.
    if (rec.contains("runtime_exports")) {
        const toml::value &rx = toml::find(rec, "runtime_exports");
        if (rx.contains("shell_entry_phys"))
            c.shell_entry_phys = hex_field(rx, "shell_entry_phys", "runtime_exports.shell_entry_phys");
        if (rx.contains("deliver_event_ret"))
            c.deliver_event_ret = hex_field(rx, "deliver_event_ret", "runtime_exports.deliver_event_ret");
    }
    return c;
}

} // namespace

// Whatever goes wrong in parsing or reading reaches the caller as a std::runtime_error, so one
// catch clause is enough there. A failed existence query counts as a missing file.
BiosConfig load_bios_config(const std::filesystem::path &path)
{
    const std::filesystem::path abs = config_make_absolute(path);
    const std::string p = abs.string();
    std::error_code ec;
    if (!std::filesystem::exists(abs, ec))
        throw std::runtime_error(fmt::format("config file not found: {}", p));

    toml::value root;
    try {
        root = config_parse_toml_file(abs);
    } catch (const std::exception &e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", p, e.what()));
    }
    // The order of the handlers matters: runtime_error comes first so that messages built by
    // read_profile and parse_hex pass through unchanged.
    try {
        return read_profile(abs, p, root);
    } catch (const std::runtime_error &) {
        throw;
    } catch (const std::exception &e) {
        // The TOML library's own errors (missing keys, wrong types), passed
        // on with their text.
        throw std::runtime_error(e.what());
    }
}

} // namespace KorvantelV4
