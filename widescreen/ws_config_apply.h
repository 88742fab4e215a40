// Applies a game.toml's [widescreen], [widescreen.cull], [netplay] local
// viewport and [[draw_distance.clamp]] settings through the setters (the
// clamp switch stays off). The aspect and mode are the frontend's
// (gpu_ws_configure).
#pragma once

#include "config/game_config.h"

void ws_apply_game_config(const KorvantelV4::GameConfig &cfg);
