// Which game the save-state slots belong to.
#include "host/savestate_game.h"

#include <cstdio>

#include "config/ps1_exe.h"
#include "disc/boot_exe.h"
#include "machine/psx_sha256.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "state/savestate.h"

namespace {

// Chooses the folder key for the save-state slots and hands it, with the program text, to
// savestate_set_game. The executable is read first, from exe_path or else from the disc, because
// the last-resort key is a hash of its payload.
constexpr size_t kMaxExeBytes = Korvantel::k_ps1_exe_header_size + Korvantel::k_ps1_ram_window;
constexpr size_t kMaxKey = 63;

}  // namespace

SavestateGame savestate_game_for(const std::string &game_id, const std::string &exe_path, const std::string &disc)
{
    SavestateGame g;
    std::vector<uint8_t> bytes;
    std::string boot_path, error;
    bool have_exe = false;
    if (!exe_path.empty())
        have_exe = platform_read_file(exe_path, kMaxExeBytes, &bytes) == 0;
    else if (!disc.empty())
        have_exe = disc_read_boot_exe(disc, &bytes, &boot_path, &error);
    if (have_exe) {
        // A failed parse or an empty payload leaves text empty, which also rules out the hashed
        // key below.
        if (auto exe = Korvantel::PS1ExeParser::parse_buffer(bytes, error); exe && !exe->payload.empty()) {
            g.text = std::move(exe->payload);
            g.load_address = exe->header.load_address;
        }
    }
    if (!game_id.empty()) {
        if (game_id.size() <= kMaxKey && platform_is_plain_file_name(game_id)) {
            // The text is already filled in, so a game with a usable id still carries it.
            g.key = game_id;
            return g;
        }
        // A refused id is not fatal: the serial and then the hash are tried.
        g.id_refused = true;
    }
    if (exe_path.empty() && !boot_path.empty())
        g.key = KorvantelV4::boot_name_serial(boot_path);
    if (g.key.empty() && !g.text.empty()) {
        uint8_t digest[32];
        psx_sha256_compute(g.text.data(), g.text.size(), digest);
        // Sixteen hex digits are the first 8 digest bytes; with the prefix the key has 20
        // characters, within kMaxKey.
        g.key = "exe-" + psx_sha256_hex(digest).substr(0, 16);
    }
    return g;
}

void startup_set_savestate_game(const std::string &game_id, const std::string &exe_path, const std::string &disc)
{
    const SavestateGame g = savestate_game_for(game_id, exe_path, disc);
    if (g.id_refused)
        std::fprintf(stderr,
                     "korvantel: save-state slots not kept under the game id \"%s\": it is not a plain file name of "
                     "at most %zu characters; they are kept under %s\n",
                     game_id.c_str(), kMaxKey, g.key.empty() ? "the BIOS's folder" : g.key.c_str());
    savestate_set_game(g.key.c_str(), g.text.data(), g.text.size(), g.load_address);
}
