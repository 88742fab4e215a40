// Shared by the BIOS and memory-card tests: card images built from the
// formatter with chosen directory blocks in use, and a game whose cards are
// read by the program's own inspector.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/launcher_callbacks.h"
#include "machine/memcard.h"
#include "tests/support/command_output.h"
#include "tests/support/launcher_harness.h"

namespace fs = std::filesystem;

// A formatted card whose directory blocks `used` (1..15) are in use.
inline std::vector<uint8_t> card_image(std::initializer_list<int> used = {})
{
    std::vector<uint8_t> img(131072);
    memcard_format(img.data());
    for (int b : used)
        img[(size_t)b * 128] = 0x51;  // first block of a save
    return img;
}

inline void write_bytes(const fs::path &p, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

// sha256sum by its place, so tests that empty PATH for the dialogs still
// reach it.
inline std::string sha256_of(const fs::path &p)
{
    static const std::string tool = fs::exists("/usr/bin/sha256sum") ? "/usr/bin/sha256sum" : "sha256sum";
    const std::string out = command_output(tool + " '" + p.string() + "'");
    return out.substr(0, out.find(' '));
}

// Every file under dir with its size, for "nothing changed" checks.
inline std::string tree_listing(const fs::path &dir)
{
    std::string out;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec)) {
        out += e.path().string();
        if (e.is_regular_file(ec)) {
            const std::string digest = sha256_of(e.path());
            if (digest.size() != 64)
                return "no digest for " + e.path().string();
            out += " " + std::to_string(e.file_size(ec)) + " " + digest;
        }
        out += "\n";
    }
    return out;
}

// A game with memory cards read by the program's inspector.
struct CardGame : HarnessGame {
    explicit CardGame(const char *card0 = "", const char *card1 = "")
    {
        info.memcard_inspect = ae_memcard_inspect;
        std::snprintf(settings.card_path[0], sizeof settings.card_path[0], "%s", card0);
        std::snprintf(settings.card_path[1], sizeof settings.card_path[1], "%s", card1);
        settings.card_enabled[0] = settings.card_enabled[1] = 1;
        launcher_model_init(&m, &settings, &info, "", "");
    }
};
