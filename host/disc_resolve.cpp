/*
 * Turns a configured, remembered or hand-picked path into a disc image the runtime can start. A
 * path is first normalized to its mount path, then identified against an expected serial, and the
 * result decides whether it is used, warned about or passed over. The serial and netplay tables
 * are shared globals looked up by disc_stem_key, so whatever fills them must use the same keys,
 * and must do so before the first lookup.
 */
#include "host/disc_resolve.h"

#include <cstdio>
#include <system_error>

#include "disc/disc_path.h"
#include "host/bios_resolve.h"
#include "host/host_paths.h"
#include "host/launcher_profile.h"
#include "host/runtime_files.h"
#include "launcher/launcher_model.h"

namespace fs = std::filesystem;

std::unordered_map<std::string, std::string> g_disc_serials;
std::string g_player_game_config;

const char *other_game_disc_hint(const std::string &serial)
{
    return launcher_other_game_disc_hint_for(g_player_game_config.c_str(), serial.c_str());
}
std::unordered_map<std::string, std::string> g_disc_netplay_fps;
KorvantelV4::NetplayDiscExpect g_netplay_disc_expect;

namespace {

// The error_code overload keeps a path that cannot be examined from throwing; it counts as absent.
bool exists_quiet(const fs::path &p)
{
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

// Changes only a to z, whatever the locale, so other bytes of a file name stay as they are.
std::string ascii_upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
}

// disc.cfg remembers the last disc of whatever game the program held: with
// a game ID expected, its disc is taken only when it is that game's disc
// (said when it is not).
bool cached_disc_is_the_games(const fs::path &disc, const std::string &fallback)
{
    const std::string expected = expected_serial_for_disc(disc, fallback);
    // With no serial to compare, the disc is accepted here without being opened.
    if (expected.empty())
        return true;
    const DiscImageCheck check = validate_disc_image(disc, expected);
    if (check.opened && check.iso_found && check.serial_ok)
        return true;
    std::printf("korvantel: the disc disc.cfg remembers (%s) was not taken: %s\n", disc.c_str(),
                check.message.c_str());
    return false;
}

}  // namespace

// The folder and last extension are dropped: "a/Disc 1.cue" and "b/disc 1.bin" both give "DISC 1".
// Two discs with the same stem therefore share one table entry.
std::string disc_stem_key(const fs::path &path) { return ascii_upper(path.filename().stem().string()); }

fs::path normalize_disc_path_for_launch(const fs::path &path)
{
    return KorvantelV4::resolve_disc_path(path).mount_path;
}

fs::path resolve_persisted_disc_path(const fs::path &stored, const fs::path &base)
{
    if (stored.empty())
        return {};
    fs::path joined;
    try {
        joined = KorvantelV4::host_resolve(base, stored);
    } catch (const fs::filesystem_error &) {
        return {};
    }
    return normalize_disc_path_for_launch(joined);
}

// The fallback counts only while the table is empty. Once it has entries, an unlisted stem yields
// an empty string, which makes the serial check pass for any disc.
std::string expected_serial_for_disc(const fs::path &path, const std::string &fallback)
{
    if (g_disc_serials.empty())
        return fallback;
    const auto it = g_disc_serials.find(disc_stem_key(path));
    return it == g_disc_serials.end() ? std::string() : it->second;
}

DiscImageCheck validate_disc_image(const fs::path &path, const std::string &fallback)
{
    const std::string expected = expected_serial_for_disc(path, fallback);
    const KorvantelV4::DiscIdentity id = KorvantelV4::identify_disc(path, expected, 0, false, false, nullptr);
    DiscImageCheck check;
    check.opened = id.opened;
    check.iso_found = id.iso_found;
    check.serial_ok = expected.empty() || id.serial_match;
    // Set only when a serial was actually read and differs, so an unreadable one is not reported
    // as another game.
    check.other_game = id.opened && id.iso_found && !check.serial_ok && !id.serial.empty();
    check.serial = id.serial;
    // The launcher's verdict block and disc_info say the same.
    check.message = KorvantelV4::judge_disc(id, expected, false).message;
    return check;
}

// False only when the image cannot be opened. A wrong serial or missing volume shows a warning and
// still returns true, so callers that must refuse another game need their own check.
bool validate_disc_for_launch(const fs::path &path, const std::string &fallback)
{
    const DiscImageCheck check = validate_disc_image(path, fallback);
    if (check.opened) {
        // A refused verdict (no volume, the wrong game, a disc the BIOS
        // cannot boot) is told before the run.
        if (!check.iso_found || !check.serial_ok || !check.message.empty()) {
            std::string text =
                check.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
            if (check.other_game)
                text += std::string("\n\n") + other_game_disc_hint(check.serial);
            launcher_warning("Disc Image Warning", text.c_str());
        }
        return true;
    }
    const std::string text = check.message + "\n\nSelected path:\n" + path.string();
    launcher_warning("Disc Image Not Found", text.c_str());
    return false;
}

fs::path resolve_disc_for_runtime(const fs::path &configured, const char *override_path, const std::string &fallback,
                                  const char *argv0)
{
    // An explicit override is final: if it cannot be opened the result is empty, and neither the
    // configured disc nor the picker is tried.
    if (override_path && *override_path) {
        const fs::path p = normalize_disc_path_for_launch(override_path);
        return validate_disc_for_launch(p, fallback) ? p : fs::path();
    }

    if (!configured.empty()) {
        fs::path c = configured;
        if (!KorvantelV4::host_path_is_absolute(c)) {
            // When the search finds nothing, the relative path is kept and the existence test
            // below decides.
            const fs::path r = resolve_existing_runtime_path(c.string().c_str(), argv0);
            if (!r.empty())
                c = r;
        }
        c = normalize_disc_path_for_launch(c);
        if (exists_quiet(c) && validate_disc_for_launch(c, fallback))
            return c;
    }

    const fs::path stored = read_cached_path(argv0, "disc.cfg");
    const fs::path cached = stored.empty() ? fs::path() : resolve_persisted_disc_path(stored, exe_dir_from_argv(argv0));
    // The identity check must come before validate_disc_for_launch, which would let another game's
    // disc through after a warning. A disc rejected here leads on to the picker.
    if (!stored.empty() && !exists_quiet(cached))
        std::printf("korvantel: the disc disc.cfg remembers (%s) no longer exists; it was dropped\n", stored.c_str());
    else if (!stored.empty() && cached_disc_is_the_games(cached, fallback) && validate_disc_for_launch(cached, fallback))
        return cached;

    const std::string title = "Select " + bios_resolve_picker_game_name() +
                              " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    // Label and pattern pairs are separated by NULs; the literal's own final NUL ends the list.
    static const char kFilter[] = "PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)\0"
                                  "*.cue;*.bin;*.img;*.iso;*.car;*.chd\0"
                                  "All Files (*.*)\0*.*\0";
    // Asks again until an image opens or the picker returns false, which gives an empty path. Only
    // a disc chosen here is written to disc.cfg.
    for (;;) {
        fs::path picked;
        if (!pick_runtime_file(title.c_str(), kFilter, picked, "--disc"))
            return {};
        picked = normalize_disc_path_for_launch(picked);
        if (validate_disc_for_launch(picked, fallback)) {
            write_cached_path(argv0, "disc.cfg", picked);
            return picked;
        }
    }
}

KorvantelV4::NetplayDiscExpect netplay_expect_for_disc(const fs::path &path)
{
    // Works on a copy, so one disc's fingerprint never leaks into the shared defaults.
    KorvantelV4::NetplayDiscExpect e = g_netplay_disc_expect;
    const auto it = g_disc_netplay_fps.find(disc_stem_key(path));
    if (it != g_disc_netplay_fps.end())
        e.required_disc_fp = it->second;
    return e;
}

// Compares stems only, so a roster entry matches from another folder or with another extension.
// The first of several equal stems wins.
int roster_index_for_disc(const std::vector<fs::path> &roster, const fs::path &path)
{
    if (path.empty())
        return -1;
    const std::string key = disc_stem_key(path);
    for (size_t i = 0; i < roster.size(); ++i)
        if (disc_stem_key(roster[i]) == key)
            return (int)i;
    return -1;
}
