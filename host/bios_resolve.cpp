/*
 * Decides which BIOS image the machine boots and activates the backend that matches it. A name or
 * a cached path is first turned into a file; the file is then identified by its size and CRC-32
 * against the registered backends and, failing that, against the known images a module can be
 * built for. resolve_bios_for_runtime drives this at start-up, trying a named or cached image, the
 * bundled one, then a file picker. It also records the program folder in shared state, and until
 * it has done so module support counts as absent in validation, discovery and the list of accepted
 * images.
 */
#include "host/bios_resolve.h"

#include "machine/memory.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <sys/stat.h>

#include "machine/crc32.h"
#include "runtime/psx_bios_module.h"
#include "host/host_paths.h"
#include "host/launcher_profile.h"
#include "host/runtime_files.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using KorvantelV4::host_absolute;
using KorvantelV4::host_path_is_absolute;

namespace {

bool s_openbios_allowed = true;
const std::string s_bundled_bios_rel = "bios/openbios.bin";
std::string s_bios_exe_dir;
std::string s_picker_game_name = "Korvantel";
char s_expected_bios_label[16];

constexpr size_t kCrcChunk = 64 * 1024;

// An information message. Like a warning it always reaches stderr; this
// build has no information box yet, so a windowed run shows nothing more.
void tell_info(const std::string &title, const std::string &text)
{
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

bool modules_possible()
{
    return !s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()) != 0;
}

bool exists_quiet(const fs::path &p)
{
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

std::string ascii_upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
}

std::string ascii_lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

// A .bin or .rom regular file of the wanted model token in one folder.
fs::path rom_search(const fs::path &dir, const std::string &token)
{
    std::error_code ec;
    if (dir.empty() || token.empty() || !fs::is_directory(dir, ec))
        return {};
    // Folder entries come in no specified order, so with SCPH1001.bin and SCPH1001.rom side by
    // side either may be returned. A folder that cannot be read, or an error on the way, ends the
    // search with an empty path.
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code ec2;
        if (!it->is_regular_file(ec2))
            continue;
        const std::string ext = ascii_lower(it->path().extension().string());
        if ((ext == ".bin" || ext == ".rom") && KorvantelV4::bios_model_token(it->path()) == token)
            return it->path();
    }
    return {};
}

// Discovery's test of one file: an image this program can boot as a retail
// BIOS (never a copy of the built-in image).
bool discovery_accepts(const fs::path &p)
{
    uint32_t crc = 0;
    uint64_t size = 0;
    // Without registered backends the lookup cannot match, and it is called only for the size and
    // CRC-32 it stores. Only the first known image is then accepted.
    if (psx_bios_registry_seeded_count() == 0) {
        bios_backend_for_file(p, &crc, &size);
        const PsxKnownBiosImage &row = psx_known_bios_images[0];
        return size == row.size && crc == row.crc32;
    }
    if (const PsxBiosBackend *b = bios_backend_for_file(p, &crc, &size))
        return b->image && !b->image->built_in;
    return modules_possible() && psx_bios_module_known_id(crc, (uint32_t)size) != nullptr;
}

}  // namespace

void bios_resolve_set_openbios_allowed(bool allowed) { s_openbios_allowed = allowed; }

bool bios_resolve_openbios_allowed() { return s_openbios_allowed; }

void bios_resolve_set_picker_game_name(const std::string &name)
{
    if (!name.empty())
        s_picker_game_name = name;
}

const std::string &bios_resolve_picker_game_name() { return s_picker_game_name; }

const char *psx_expected_bios_label()
{
    if (!s_expected_bios_label[0])
        std::snprintf(s_expected_bios_label, sizeof s_expected_bios_label, "%s", "SCPH1001.BIN");
    return s_expected_bios_label;
}

const PsxBiosBackend *bios_backend_for_file(const fs::path &path, uint32_t *crc_out, uint64_t *size_out)
{
    FILE *f = platform_fopen_regular(path.c_str());
    if (!f)
        return nullptr;
    struct stat st{};
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    const uint64_t length = (uint64_t)(st.st_size > 0 ? st.st_size : 0);
    // Stored before the empty-file test and before reading, so a refusal can still state the size
    // when the CRC-32 is not available. When the file does not open, neither output is written,
    // and callers that use them start both at 0.
    if (size_out)
        *size_out = length;
    if (length < 1) {
        std::fclose(f);
        return nullptr;
    }
    // The CRC-32 runs over the file in fixed pieces, so a huge file costs
    // time but never memory.
    std::array<uint8_t, kCrcChunk> buf;
    // The register starts at all ones and is inverted after the last piece, as CRC-32 prescribes;
    // in between, the raw value is carried from piece to piece. A 512 KB image takes 524288 /
    // 65536 = 8 full pieces.
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t left = length;
    while (left > 0) {
        const size_t want = left < buf.size() ? (size_t)left : buf.size();
        const size_t got = std::fread(buf.data(), 1, want, f);
        if (got == 0)
            break;
        crc = crc32_update(crc, buf.data(), got);
        left -= got;
    }
    std::fclose(f);
    // A read that stopped early identifies nothing: the CRC-32 of a part is not reported and no
    // backend is looked up.
    if (left != 0)
        return nullptr;
    crc = ~crc;
    if (crc_out)
        *crc_out = crc;
    const uint32_t n = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < n; ++i) {
        const PsxBiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->rom_size == length && (uint32_t)b->image->fingerprint == crc)
            return b;
    }
    return nullptr;
}

bool bios_bundled_present(const char *argv0)
{
    const PsxBiosBackend *builtin = psx_bios_bundled();
    if (!builtin)
        return false;
    if (psx_bios_active == builtin)
        return true;
    const fs::path b = resolve_bios_path(s_bundled_bios_rel.c_str(), argv0);
    return exists_quiet(b) && bios_backend_for_file(b) == builtin;
}

uint32_t bios_builtin_word_sum(const char *argv0)
{
    const PsxBiosBackend *builtin = psx_bios_bundled();
    if (!builtin || !builtin->image)
        return 0;
    if (psx_bios_active == builtin)
        return memory_get_bios_checksum();
    const fs::path b = resolve_bios_path(s_bundled_bios_rel.c_str(), argv0);
    if (!exists_quiet(b) || bios_backend_for_file(b) != builtin)
        return 0;
    FILE *f = platform_fopen_regular(b.c_str());
    if (!f)
        return 0;
    uint32_t sum = 0;
    uint8_t buf[4096];
    size_t got;
    // Little-endian words are added modulo 2^32: bytes 01 02 00 00 add 0x201. The buffer holds a
    // whole number of words, so full reads do not split one; one to three bytes left at the end of
    // a read are not counted.
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        for (size_t k = 0; k + 4 <= got; k += 4)
            sum += (uint32_t)buf[k] | (uint32_t)buf[k + 1] << 8 | (uint32_t)buf[k + 2] << 16 |
                   (uint32_t)buf[k + 3] << 24;
    std::fclose(f);
    return sum;
}

std::string bios_accepted_images()
{
    std::string text;
    const uint32_t n = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < n; ++i) {
        const PsxBiosBackend *b = psx_bios_registry[i];
        if (!b || !b->image || b->image->built_in)
            continue;
        if (!text.empty())
            text += ", ";
        text += b->image->model ? b->image->model : "";
        text += " (" + std::to_string(b->image->rom_size / 1024) + " KB)";
    }
    if (modules_possible()) {
        for (const PsxKnownBiosImage &row : psx_known_bios_images) {
            // Images a module could be built for follow the registered ones, except a model whose
            // name already occurs in the text, so that it is not offered twice.
            if (text.find(row.model) != std::string::npos)
                continue;
            if (!text.empty())
                text += ", ";
            text += std::string(row.model) + " (" + std::to_string(row.size / 1024) + " KB, built on first use)";
        }
    }
    if (text.empty())
        text = "(this build ships its own BIOS)";
    return text;
}

bool validate_bios_for_launch(const fs::path &path)
{
    uint32_t crc = 0;
    uint64_t size = 0;
    if (const PsxBiosBackend *b = bios_backend_for_file(path, &crc, &size))
        return psx_bios_activate(b) != 0;

    // The module lookup takes a 32-bit size, so a larger one is passed as 0 instead of being cut
    // down. A file of 4 GiB + 512 KB would otherwise be looked up as 524288 bytes, the 512 KB of a
    // genuine image.
    const char *model = nullptr;
    if (modules_possible() && (model = psx_bios_module_known_id(crc, (uint32_t)(size > 0xFFFFFFFFu ? 0 : size)))) {
        // The notice comes before the build because the acquire call below returns only once the
        // backend is there or has failed; a cached module needs no notice.
        if (!psx_bios_module_is_cached(path.c_str(), s_bios_exe_dir.c_str()))
            tell_info("Preparing your BIOS",
                      std::string(model) +
                          " is not part of this build, so it will be compiled from your own image now. This "
                          "happens once and can take a minute; the game starts when it finishes.");
        char message[256] = {};
        if (const PsxBiosBackend *b =
                psx_bios_module_acquire(path.c_str(), s_bios_exe_dir.c_str(), 1, message, sizeof message))
            return psx_bios_activate(b) != 0;
        message[sizeof message - 1] = '\0';
        const std::string text = std::string("Could not build a backend for this BIOS: ") + message +
                                 "\n\nSee the log beside the executable. Clear the BIOS field to play on the "
                                 "bundled OpenBIOS.";
        launcher_warning("BIOS Not Prepared", text.c_str());
        return false;
    }

    char text[512];
    std::snprintf(text, sizeof text,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                  "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  (unsigned long long)size, crc, bios_accepted_images().c_str());
    launcher_warning("BIOS Mismatch", text);
    return false;
}

namespace KorvantelV4 {

std::string bios_model_token(const fs::path &path)
{
    std::string stem = path.stem().string();
    // Tokens are compared whole: SCPH-1001.BIN gives 1001 while SCPH1001.BIN gives SCPH1001, so
    // neither stands in for the other.
    const size_t dash = stem.find_last_of('-');
    if (dash != std::string::npos)
        stem = stem.substr(dash + 1);
    return ascii_upper(stem);
}

fs::path resolve_bios_rom(const fs::path &path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    if (fs::exists(path, ec) && !fs::is_directory(path, ec))
        return path;
    const std::string token = bios_model_token(path);
    const fs::path parent = path.parent_path();
    fs::path hit = rom_search(parent, token);
    if (hit.empty())
        hit = rom_search(parent / "bios", token);
    return hit.empty() ? path : hit;
}

}  // namespace KorvantelV4

// The order decides which copy wins: the name as seen from the working folder, a same-model file
// near it, the exact name in or above the program folder, a same-model file in those folders, then
// the exact name under a korvantel-v4 folder. The first hit ends the search, and an absolute name
// is not looked for beyond the second step.
fs::path resolve_bios_path(const char *name, const char *argv0)
{
    if (!name || !*name)
        return {};
    const fs::path n(name);
    std::error_code ec;
    if (fs::exists(n, ec)) {
        fs::path abs = fs::absolute(n, ec);
        return ec ? n : abs;
    }
    const fs::path r = KorvantelV4::resolve_bios_rom(n);
    // resolve_bios_rom hands back its argument when it finds nothing, so a different path means a
    // hit.
    if (r != n) {
        fs::path abs = host_absolute(r, ec);
        return ec ? r : abs;
    }
    if (host_path_is_absolute(n))
        return n;
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (fs::path d = find_upward(exe_dir, n); !d.empty())
        return d / n;
    fs::path base = host_absolute(exe_dir, ec);
    if (ec)
        base.clear();
    while (!base.empty()) {
        const fs::path c = base / n;
        // For n = bios/scph-1001.bin and a program in /opt/app this looks for token 1001 in
        // /opt/app/bios and /opt/app/bios/bios, then in /opt/bios and /opt/bios/bios, and so on
        // up.
        const fs::path hit = KorvantelV4::resolve_bios_rom(c);
        if (hit != c && exists_quiet(hit))
            return hit;
        // The root folder is its own parent; without this test the loop would not end.
        if (!base.has_parent_path() || base.parent_path() == base)
            break;
        base = base.parent_path();
    }
    const fs::path q = fs::path("korvantel-v4") / n;
    if (fs::path d = find_upward(exe_dir, q); !d.empty())
        return d / q;
    return n;
}

fs::path discover_retail_bios_near(const char *argv0)
{
    static const char *const kNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"};
    static const char *const kFolders[] = {"bios", "", "system", "firmware", "korvantel/bios", "korvantel-v4/bios"};
    fs::path level = exe_dir_from_argv(argv0);
    // Each level is searched in full before its parent, so an image close to the program wins.
    // Spellings that differ only in case are tried separately because file names may be
    // case-sensitive.
    for (;;) {
        for (const char *folder : kFolders) {
            const fs::path dir = *folder ? level / folder : level;
            for (const char *name : kNames) {
                const fs::path p = dir / name;
                std::error_code ec;
                if (!fs::is_regular_file(p, ec) || !discovery_accepts(p))
                    continue;
                fs::path canon = fs::weakly_canonical(p, ec);
                if (!ec)
                    return canon;
                canon = host_absolute(p, ec);
                return ec ? p : canon;
            }
        }
        // Tested after the search, so the root folder itself is still looked at.
        if (!level.has_parent_path() || level == level.root_path())
            return {};
        level = level.parent_path();
    }
}

fs::path resolve_bios_for_runtime(const char *name, const char *argv0, bool explicit_choice)
{
    const bool allowed = s_openbios_allowed;
    const PsxBiosBackend *builtin = psx_bios_bundled();
    // Must come before modules_possible, which reads it, and before any validation, which hands it
    // to the module code.
    s_bios_exe_dir = exe_dir_from_argv(argv0).string();
    const bool modules = modules_possible();
    // True when the built-in image is the only one that could run; a cached path is then not even
    // read.
    const bool builtin_only = !psx_bios_has_selectable() && !modules && builtin && allowed;
    const bool use_builtin = builtin && allowed;

    if (psx_bios_registry_seeded_count() == 0) {
        launcher_warning("Setup host — finish Generate & rebuild",
                         "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                         "rebuild in the launcher. After that succeeds, open this same shortcut again — it starts "
                         "the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                         "build-release/<game>.exe directly.");
        return {};
    }

    // A BIOS the user named (command line, settings, launcher) is always
    // checked, also where only the built-in one could run: a missing file
    // reports 0 bytes, anything that matches no backend is refused with the
    // reason, and when the bundled image then runs instead one line says so.
    fs::path candidate;
    const bool named = explicit_choice && name && *name;
    if (named) {
        candidate = resolve_bios_path(name, argv0);
    } else if (!builtin_only) {
        // A cached path whose file is gone is dropped without a word, and the choice goes on as if
        // none had been cached.
        fs::path c = read_cached_path(argv0, "bios.cfg");
        if (exists_quiet(c))
            candidate = c;
    }
    bool refused = false;
    if (named || exists_quiet(candidate)) {
        if (validate_bios_for_launch(candidate))
            return candidate;
        // With no built-in image to fall back on, a refusal ends the search here; the file picker
        // is reached only when nothing was named or cached.
        if (!(allowed && builtin))
            return {};
        refused = true;
    }

    if (use_builtin) {
        fs::path b = resolve_bios_path(s_bundled_bios_rel.c_str(), argv0);
        // The bundled image ships with the program itself: a program started
        // through a link finds it beside the real executable too.
        if (!exists_quiet(b) && !platform_program_dir().empty())
            b = fs::path(platform_program_dir()) / s_bundled_bios_rel;
        // The image is matched against the built-in backend before activation, so a different file
        // left under the bundled name is not booted.
        if (exists_quiet(b) && bios_backend_for_file(b) == builtin && psx_bios_activate(builtin)) {
            if (refused)
                std::fprintf(stderr, "korvantel: booting the bundled OpenBIOS %s instead of %s, which was refused\n",
                             b.string().c_str(), named ? name : candidate.string().c_str());
            return b;
        }
        const std::string text = std::string("This build ships its own BIOS (") +
                                 (builtin->image->model ? builtin->image->model : "") +
                                 "), but the bundled image is missing or does not match.\n\nExpected next to the "
                                 "executable:\n" +
                                 s_bundled_bios_rel + "\n\nReinstall or rebuild.";
        launcher_warning("Bundled BIOS Missing", text.c_str());
        return {};
    }

    const std::string accepted = bios_accepted_images();
    const char *label = psx_expected_bios_label();
    tell_info(s_picker_game_name + " — PlayStation BIOS needed",
              s_picker_game_name +
                  " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, select your "
                  "PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
                  accepted + ". Usually named " + label +
                  " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This is NOT "
                  "the game disc — that is asked for next.)");
    const std::string title = s_picker_game_name + " — Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
    // Each label and pattern ends in a NUL and the literal's own NUL closes the list, so it has to
    // stay a char array: a C-string copy would stop after the first label.
    static const char kFilter[] = "PlayStation BIOS (*.bin)\0*.bin\0All Files (*.*)\0*.*\0";
    // Repeats until an image is accepted or the picker returns no file; validation has already
    // told the user why a file was refused. The path is cached only after acceptance, so a refused
    // one is not written to bios.cfg here.
    for (;;) {
        fs::path picked;
        if (!pick_runtime_file(title.c_str(), kFilter, picked, "--bios"))
            return {};
        if (validate_bios_for_launch(picked)) {
            write_cached_path(argv0, "bios.cfg", picked);
            return picked;
        }
    }
}
