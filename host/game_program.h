// Which program this game is. Everything that asks it, the text-image
// guard, the setup check and --setup-selfcheck, Generate, the overlay range
// and the launcher's setup wizard, asks it here, so they never judge two
// different programs:
//
// - with a disc (an image at that path), the program is the disc's boot
//   file as the BIOS finds and loads it (SYSTEM.CNF), whatever game.toml's
//   exe names; a disc that boots nothing has no program;
// - without one, the executable at exe_path (game.toml's exe), the program
//   a side-load runs. korvantel boots discs and side-loads nothing, so at
//   run time it asks without exe_path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GameProgram {
    enum class Source { none, disc, exe };
    Source source = Source::none;
    std::vector<uint8_t> file;  // the whole executable: its 2,048-byte header, then its text
    std::string name;           // the boot file's name on the disc ("SLUS_123.45"), or exe_path's file name
    uint32_t load_address = 0;  // where its header loads the text
    uint32_t text_bytes = 0;    // the bytes after the header
    std::string error;          // why there is no program (Source::none)
};

GameProgram game_program_judge(const std::string &disc_path, const std::string &exe_path);

// The program's text range as game.toml's load keys would give it from the
// same header: [load_address, load_address + text size rounded up to 4 KiB).
uint32_t game_program_text_size(const GameProgram &program);
