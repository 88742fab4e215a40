// A private folder holding copies of korvantel and the built-in BIOS, the
// hello disc (whose guest returns, so each run ends by itself) and an empty
// working folder; the test's working folder while it lives.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/scoped_temp_cwd.h"

struct ProgramFolder {
    ScopedTempCwd tmp;
    std::filesystem::path root = std::filesystem::current_path();
    std::filesystem::path app = root / "app";
    std::filesystem::path work = root / "work";
    std::filesystem::path program = app / "korvantel";
    std::filesystem::path disc = root / "discs" / "hello_disc.cue";

    ProgramFolder()
    {
        namespace fs = std::filesystem;
        fs::create_directories(app / "bios");
        fs::create_directories(work);
        fs::create_directories(disc.parent_path());
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/korvantel", program);
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/bios/openbios.bin", app / "bios" / "openbios.bin");
        for (const char *f : {"hello_disc.cue", "hello_disc.bin"})
            fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/" + f, disc.parent_path() / f);
    }
};
