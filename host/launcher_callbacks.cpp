// The launcher's verification and preparation callbacks.
#include "host/launcher_callbacks.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/bios_resolve.h"
#include "host/disc_resolve.h"
#include "host/lobby.h"
#include "host/runtime_files.h"
#include "machine/crc32.h"
#include "machine/memcard.h"
#include "platform/process.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_bios_module.h"
#include "platform/file.h"

namespace fs = std::filesystem;

// Answers the launcher's questions about a BIOS, a disc or a memory card by filling fixed-size
// records, and runs the two long preparations. For the BIOS and disc checks the return value says
// only that the record was filled; the verdict lies in its fields. The g_lnch_ globals are inputs
// here, while the disc check leaves behind the path, fingerprint and netplay state of the disc it
// looked at last. BIOS check and BIOS preparation resolve the path in the same way and use the
// same program folder, so an image the check marks needs_prepare is looked up alike when it is
// prepared.
std::string g_lnch_argv0;
std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;
bool g_lnch_can_regen = false;
int g_lnch_netplay_available = 0;
std::string g_launcher_disc_path;
std::string g_session_disc_fp;
int g_session_netplay_disc_ok = 0;

namespace {

// 512 KiB. Other lengths are refused before reading, so the CRC is taken over a whole image.
constexpr long long kBiosSize = 524288;
std::string s_python = "python3";

// Copies text into a fixed buffer, cut to size - 1 and terminated.
void copy_cut(char *dst, size_t size, const std::string &text)
{
    // A null or zero-sized buffer is skipped, which lets the preparations report errors to a
    // caller that passed no err; it also keeps size - 1 from wrapping.
    if (!dst || size == 0)
        return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

template <typename... A>
void format_into(char *dst, size_t size, const char *fmt, A... args)
{
    std::snprintf(dst, size, fmt, args...);
}

std::string exe_dir_text() { return exe_dir_from_argv(g_lnch_argv0.empty() ? nullptr : g_lnch_argv0.c_str()).string(); }

// Turns the missing program argument, stored as an empty string, back into the null the path
// helpers are given for it.
const char *argv0_or_null() { return g_lnch_argv0.empty() ? nullptr : g_lnch_argv0.c_str(); }

const char *label() { return psx_expected_bios_label()[0] ? psx_expected_bios_label() : "SCPH1001.BIN"; }

// The CRC-32 of the reference BIOS image this build expects.
uint32_t expected_bios_crc() { return psx_known_bios_images[0].crc32; }

// What ae_bios_prepare_progress needs to reach the launcher. It lives on ae_bios_prepare's stack,
// so it is valid only while that call runs.
struct ProgressForward {
    RecompLauncherProgressFn progress;
    void *user;
};

}  // namespace

void launcher_callbacks_set_python(const char *program) { s_python = program && program[0] ? program : "python3"; }

// Without a path this judges whether the build can do without a chosen BIOS; with one it checks
// the file, its length and its CRC, and then whether this build can run that image. The record
// starts zeroed, so a branch that only writes a message and returns is a refusal.
int ae_bios_verify(const char *path, RecompLauncherCBiosVerify *v)
{
    if (!v)
        return 0;
    std::memset(v, 0, sizeof *v);
    char *msg = v->message;
    const size_t msz = sizeof v->message;
    if (!path || !path[0]) {
        if (!bios_resolve_openbios_allowed()) {
            format_into(msg, msz, "PlayStation BIOS required (%s).", label());
        } else if (psx_bios_bundled() && bios_bundled_present(argv0_or_null())) {
            v->ok = 1;
            format_into(msg, msz, "%s", "Using bundled OpenBIOS.");
        } else if (psx_bios_bundled()) {
            // The bundled image is not beside the program: the game cannot
            // boot, and the launcher says so instead of closing.
            format_into(msg, msz, "%s",
                        "Bundled BIOS missing: bios/openbios.bin is not next to the program. Reinstall or rebuild.");
        } else if (psx_bios_registry_count != 0) {
            format_into(msg, msz, "PlayStation BIOS required (%s).", label());
        } else {
            // No BIOS is registered in the program at all, so an empty choice is accepted and the
            // text points to the rebuild.
            v->ok = 1;
            format_into(msg, msz,
                        "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses build-release/ "
                        "after rebuild.",
                        label());
        }
        return 1;
    }
    const std::string root = exe_dir_text();
    const bool module = psx_bios_module_supported(root.c_str()) != 0;
    // Refused before the file is opened, and only when every way in is closed: no regeneration, no
    // module support, and a registry that has entries but none to select. An empty registry goes
    // on to the file checks.
    if (!g_lnch_can_regen && !module && psx_bios_registry_count != 0 && !psx_bios_has_selectable()) {
        v->ok = 0;
        v->needs_prepare = 0;
        format_into(msg, msz, "%s",
                    "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS "
                    "field to play.");
        return 1;
    }
    try {
        // When resolving gives nothing that exists, the path is tried just as it was typed.
        fs::path file = resolve_bios_path(path, argv0_or_null());
        std::error_code ec;
        if (file.empty() || !fs::exists(file, ec))
            file = path;
        FILE *f = platform_fopen_regular(file.c_str());
        if (!f || !fs::is_regular_file(file, ec)) {
            if (f)
                std::fclose(f);
            format_into(msg, msz, "%s", "BIOS file not found.");
            return 1;
        }
        const uintmax_t fsize = fs::file_size(file, ec);
        // A failed size query becomes -1, which can never equal the wanted size and so ends in the
        // length message.
        const long long size = ec ? -1 : (long long)fsize;
        if (size != kBiosSize) {
            std::fclose(f);
            format_into(msg, msz, "BIOS must be exactly %lld bytes (got %lld). Use %s.", kBiosSize, size, label());
            return 1;
        }
        std::vector<uint8_t> image((size_t)kBiosSize);
        const bool read_ok = std::fread(image.data(), 1, image.size(), f) == image.size();
        std::fclose(f);
        if (!read_ok) {
            format_into(msg, msz, "%s", "Failed to read BIOS file.");
            return 1;
        }
        const uint32_t crc = crc32_compute(image.data(), image.size());
        const uint32_t want = expected_bios_crc();
        if (crc == want) {
            format_into(msg, msz, "%s (CRC OK).", label());
        } else {
            // A foreign CRC only warns at this point; whether the image is accepted is decided by
            // the steps below.
            v->warning = 1;
            format_into(msg, msz, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc, "SCPH-1001", want);
        }
        // With an empty registry an image of the right length passes, warning included; otherwise
        // a registered backend must match the file.
        if (psx_bios_registry_count == 0 || bios_backend_for_file(file)) {
            v->ok = 1;
            return 1;
        }
        v->ok = 0;
        // The known-id lookup is made only where modules are supported, and id stays null
        // otherwise. A known image need not be the reference one, so a hit withdraws the CRC
        // warning and replaces its message.
        const char *id = module ? psx_bios_module_known_id(crc, (uint32_t)kBiosSize) : nullptr;
        if (id) {
            v->warning = 0;
            // A module already built for this image makes it usable at once; without one the image
            // is refused for now, but with needs_prepare set.
            if (psx_bios_module_is_cached(file.c_str(), root.c_str())) {
                v->ok = 1;
                v->needs_prepare = 0;
                format_into(msg, msz, "%s (CRC OK, ready).", id);
            } else {
                v->needs_prepare = 1;
                format_into(msg, msz,
                            "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every "
                            "launch.",
                            id);
            }
        } else if (g_lnch_can_regen) {
            v->needs_prepare = 1;
            format_into(msg, msz, "%s",
                        "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use "
                        "OpenBIOS).");
        } else {
            v->needs_prepare = 0;
            format_into(msg, msz, "%s",
                        "This BIOS is not compiled into this build and cannot be added to it. Use one this build "
                        "accepts, or clear the field for OpenBIOS.");
        }
    } catch (const std::exception &e) {
        // Path handling and the image buffer can throw; the exception ends here as a failed check
        // and does not reach the launcher.
        v->ok = 0;
        format_into(msg, msz, "BIOS check failed: %s", e.what());
    } catch (...) {
        v->ok = 0;
        format_into(msg, msz, "%s", "BIOS check failed.");
    }
    return 1;
}

int ae_disc_verify(const char *path, RecompLauncherCDiscVerify *v)
{
    if (!path || !path[0] || !v)
        return 0;
    // Stored before the disc is examined, so the path is remembered even when the verdict turns
    // out bad.
    g_launcher_disc_path = path;
    std::memset(v, 0, sizeof *v);
    const fs::path disc = path;
    const std::string serial = expected_serial_for_disc(disc, g_lnch_expected_serial);
    KorvantelV4::NetplayDiscExpect expect;
    const bool online = g_lnch_netplay_available != 0;
    if (online)
        expect = netplay_expect_for_disc(disc);
    KorvantelV4::DiscIdentity id;
    try {
        id = KorvantelV4::identify_disc(disc, serial, g_lnch_expected_crc, g_lnch_has_crc, g_lnch_has_crc,
                                        online ? &expect : nullptr);
    } catch (const std::exception &e) {
        // A failed identification becomes an empty identity carrying the error text, so it goes
        // through the same judging and field copying as a readable disc.
        id = KorvantelV4::DiscIdentity{};
        id.error = e.what();
    }
    // The verdict disc_info and the start-up check give too; the game's ID
    // and the identity's texts are unbounded: every text is cut to its field.
    const KorvantelV4::DiscVerdict verdict = KorvantelV4::judge_disc(id, serial, online);
    copy_cut(v->game_id, sizeof v->game_id, verdict.game_id);
    copy_cut(v->serial, sizeof v->serial, verdict.serial);
    copy_cut(v->region, sizeof v->region, verdict.region);
    v->identified = id.iso_found ? 1u : 0u;
    const KorvantelV4::DiscCheck checks[4] = {verdict.game_id_check, verdict.serial_check, verdict.region_check,
                                              verdict.header_check};
    // The record's code is 1 for Good, 2 for Bad and 0 for any other outcome.
    for (int i = 0; i < 4; ++i)
        v->checks[i] = checks[i] == KorvantelV4::DiscCheck::Good ? 1 : checks[i] == KorvantelV4::DiscCheck::Bad ? 2 : 0;
    v->verdict = (uint32_t)verdict.code;
    copy_cut(v->message, sizeof v->message, verdict.message);
    if (online) {
        v->toc_tracks = id.tracks > 0 ? (uint32_t)id.tracks : 0u;
        v->netplay_capable = id.netplay_ok ? 1u : 0u;
        copy_cut(v->fingerprint, sizeof v->fingerprint, id.toc_fingerprint);
        g_session_disc_fp = id.toc_fingerprint;
        // Netplay needs both a passing disc and a fingerprint, so an empty fingerprint gives 0
        // even when netplay_ok is set.
        g_session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty() ? 1 : 0;
        psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());
    } else {
        v->netplay_capable = 1;
        // Clears what an earlier check may have left, so no old fingerprint stays attached to the
        // new path.
        g_session_netplay_disc_ok = 0;
        g_session_disc_fp.clear();
    }
    return 1;
}

int ae_memcard_inspect(const char *path, RecompLauncherCMemcard *m)
{
    if (!path || !path[0] || !m)
        return 0;
    MemcardSummary summary{};
    // Fails before m is touched, so the caller's record keeps its old contents when there is no
    // readable card.
    if (memcard_summary_path(path, &summary) != 0 || !summary.present)
        return 0;
    std::memset(m, 0, sizeof *m);
    m->valid = summary.valid;
    m->used_blocks = summary.used_blocks;
    // The length is the destination's, so the summary's used array must be at least as large and
    // laid out the same.
    std::memcpy(m->used, summary.used, sizeof m->used);
    return 1;
}

void ae_bios_prepare_progress(void *context, float fraction, const char *text)
{
    const ProgressForward *fwd = static_cast<const ProgressForward *>(context);
    if (fwd && fwd->progress)
        fwd->progress(fwd->user, fraction, text);
}

int ae_bios_prepare(const char *bios, char *err, size_t err_size, RecompLauncherProgressFn progress, void *user)
{
    if (err && err_size)
        err[0] = '\0';
    if (!bios || !bios[0]) {
        copy_cut(err, err_size, "No BIOS selected.");
        return 0;
    }
    // The same resolving and fallback as in ae_bios_verify, so that both work on the same file.
    fs::path image = resolve_bios_path(bios, argv0_or_null());
    std::error_code ec;
    if (image.empty() || !fs::exists(image, ec))
        image = bios;
    const std::string root = exe_dir_text();
    ProgressForward fwd{progress, user};
    char module_err[256] = "";
    // The hook holds a pointer to the local fwd, so it is cleared straight after the acquire and
    // before either return; left in place, it would point into a dead stack frame.
    psx_bios_module_set_progress(ae_bios_prepare_progress, &fwd);
    // Only null or not null matters here: the call is made to have the module ready, and the
    // backend itself is not used.
    const PsxBiosBackend *b = psx_bios_module_acquire(image.c_str(), root.c_str(), 1, module_err, sizeof module_err);
    psx_bios_module_set_progress(nullptr, nullptr);
    if (!b) {
        copy_cut(err, err_size, module_err);
        return 0;
    }
    if (progress)
        progress(user, 1.0f, "BIOS ready.");
    return 1;
}

// Runs the converter script as a child process, waits for its exit status and then looks for the
// image under fixed names, as the script's output is not read for a path.
int ae_prepare_disc(const char *source, char *out, size_t out_size, char *err, size_t err_size)
{
    if (!source || !source[0] || !out || out_size == 0)
        return 0;
    out[0] = '\0';
    if (err && err_size)
        err[0] = '\0';
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        copy_cut(err, err_size, "Source dump not found.");
        return 0;
    }
    // The result is used as the folder that contains tools/, so both the script and the output
    // folder are built from it.
    const fs::path root = find_upward(exe_dir_text(), "tools/prepare_disc.py");
    if (root.empty()) {
        copy_cut(err, err_size, "tools/prepare_disc.py not found near the executable.");
        return 0;
    }
    const fs::path out_dir = root / "vuxa";
    fs::create_directories(out_dir, ec);
    const std::vector<std::string> argv = {s_python, (root / "tools" / "prepare_disc.py").string(), source,
                                           "--out-dir", out_dir.string()};
    std::string why;
    const int status = platform_process_run(argv, nullptr, nullptr, nullptr, {}, &why);
    if (status != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.",
                      status);
        copy_cut(err, err_size, text);
        return 0;
    }
    // The .cue is preferred and the .bin is the fallback; if neither exists, the run counts as
    // failed despite exit status 0.
    fs::path result = out_dir / "Vuxa Duelists (USA).cue";
    if (!fs::exists(result, ec))
        result = out_dir / "Vuxa Duelists (USA).bin";
    if (!fs::exists(result, ec)) {
        copy_cut(err, err_size, "prepare_disc finished but no .cue/.bin was written.");
        return 0;
    }
    const std::string chosen = normalize_disc_path_for_launch(result).string();
    // A path that does not fit is an error and is not cut, because a shortened path would name
    // another file. The terminator needs a byte, so a length equal to out_size is already too
    // long.
    if (chosen.size() >= out_size) {
        copy_cut(err, err_size, "prepare_disc finished but the image path is too long.");
        return 0;
    }
    copy_cut(out, out_size, chosen);
    return 1;
}
