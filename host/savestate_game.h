// Which game the save-state slots belong to, as start-up and the headless
// runner tell it: the name of the game's slot folder and the code by which
// its older states are recognised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SavestateGame {
    // The folder's name: the game's id (game.toml's `id`) when it is a
    // plain file name; else the serial the disc's boot file spells; else
    // "exe-" and the first 16 hex digits of the SHA-256 of the program's
    // text (a side-loaded executable, or a disc whose boot file spells no
    // serial); empty when none of these is known.
    std::string key;
    std::vector<uint8_t> text;  // the program's text as it lies in RAM
    uint32_t load_address = 0;  // where it lies
    bool id_refused = false;    // an id was given that is no plain file name
};

// The program judged is the one that runs: the executable at `exe_path` when
// it is given (a side-loaded one), else the boot file the disc's SYSTEM.CNF
// names. Either may be empty. Never fails: what is not found stays empty.
SavestateGame savestate_game_for(const std::string &game_id, const std::string &exe_path, const std::string &disc);

// savestate_game_for, handed to the save slots (savestate_set_game) before
// they are configured; says on stderr when the id cannot name a folder.
void startup_set_savestate_game(const std::string &game_id, const std::string &exe_path, const std::string &disc);
