// A private folder holding copies of korvantel and the built-in BIOS, the
// hello disc (whose guest returns, so each run ends by itself) and an empty
// working folder; the test's working folder while it lives.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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

// This process's environment without a display and without the PSX_, LNG_
// and SDL_ variables that would steer the program, plus `extra`.
inline std::vector<std::string> program_folder_env(const std::vector<std::string> &extra = {})
{
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.rfind("PSX_", 0) == 0 ||
            name.rfind("LNG_", 0) == 0 || name.rfind("SDL_", 0) == 0)
            continue;
        envs.push_back(entry);
    }
    envs.insert(envs.end(), extra.begin(), extra.end());
    return envs;
}
