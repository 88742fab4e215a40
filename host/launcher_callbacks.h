// The callbacks start-up lends the launcher: BIOS and disc verification,
// memory-card inspection, BIOS preparation (a module built from the user's
// own image) and disc preparation (a 2,448-byte-per-sector dump converted
// by tools/prepare_disc.py). The verifications run on the launcher's UI
// thread, the preparations on its setup worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/launcher.h"

// State of start-up's module the callbacks read or write; start-up sets
// them before the launcher runs.
extern std::string g_lnch_argv0;            // the first program argument ("" when missing)
extern std::string g_lnch_expected_serial;  // the game's expected boot serial
extern uint32_t g_lnch_expected_crc;        // the expected image CRC-32, when g_lnch_has_crc
extern bool g_lnch_has_crc;
extern bool g_lnch_can_regen;               // the code-generator host can regenerate
extern int g_lnch_netplay_available;        // 0: this program has no netplay engine
extern std::string g_launcher_disc_path;    // the last disc handed to ae_disc_verify
extern std::string g_session_disc_fp;       // its table-of-contents fingerprint (netplay only)
extern int g_session_netplay_disc_ok;

// 0 only for a null record; else 1 with the record filled.
int ae_bios_verify(const char *path, RecompLauncherCBiosVerify *v);
// 1 with the record filled; 0 for a null or empty path or a null record.
int ae_disc_verify(const char *path, RecompLauncherCDiscVerify *v);
// 1 with the record filled; 0 for a null or empty path, a null record or an
// unreadable card.
int ae_memcard_inspect(const char *path, RecompLauncherCMemcard *m);
// 1 when the BIOS module is ready; else 0 with the reason in err.
int ae_bios_prepare(const char *bios, char *err, size_t err_size, RecompLauncherProgressFn progress, void *user);
// Forwards module build progress to the launcher's callback; context is
// the preparing call's forwarding record.
void ae_bios_prepare_progress(void *context, float fraction, const char *text);
// 1 with the prepared image's path in out; else 0 with the reason in err.
int ae_prepare_disc(const char *source, char *out, size_t out_size, char *err, size_t err_size);

// The interpreter ae_prepare_disc runs ("python3" unless changed; tests).
void launcher_callbacks_set_python(const char *program);
