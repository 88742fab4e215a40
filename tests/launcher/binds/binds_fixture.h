// A launcher model whose binding files live in a private folder.
#pragma once

#include <SDL.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_temp_cwd.h"

struct BindsGame {
    ScopedTempCwd cwd;
    std::string dir = std::filesystem::current_path().string();
    std::string keybinds = dir + "/keybinds.ini";
    std::string input = dir + "/input.ini";
    std::string config = dir + "/config.ini";
    RecompLauncherCGameInfo info{};
    RecompLauncherCSettings settings{};
    LauncherModel m{};

    explicit BindsGame(int max_players = 2)
    {
        info.title = "Test Game";
        info.max_players = max_players;
        info.keybinds_path = keybinds.c_str();
        info.config_ini_path = config.c_str();
        info.source_choice_offered = 1;
        info.pad_mode_offered = 1;
        init();
    }
    void init() { launcher_model_init(&m, &settings, &info, dir.c_str(), ""); }
    // Player p (0-based) on a gamepad with this GUID.
    void pad_player(int p, const char *guid)
    {
        m.settings.player_source[p] = 2;
        std::snprintf(m.settings.gamepad_name[p], sizeof m.settings.gamepad_name[p], "%s", guid);
    }
};

// Positions of pad buttons in the launcher's table.
enum : int { POS_TRIANGLE = 4, POS_CIRCLE = 5, POS_CROSS = 6, POS_SQUARE = 7, POS_L2 = 9, POS_LS_UP = 16 };
