// A game whose record carries the scripted netplay engine, with a disc
// the test's verifier accepts as a netplay-capable dump (or refuses).
#pragma once

#include <cstring>
#include <fstream>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/online/netplay.h"
#include "tests/launcher/online/scripted_engine.h"

// The disc verifier's verdict for every file: 1 accepted and fit for online
// play unless a test changes these.
inline uint32_t g_online_verdict = 1;
inline uint32_t g_online_netplay_capable = 1;

inline int online_disc_verify(const char *, RecompLauncherCDiscVerify *out)
{
    std::memset(out, 0, sizeof *out);
    out->identified = 1;
    out->verdict = g_online_verdict;
    out->toc_tracks = 2;
    out->netplay_capable = g_online_netplay_capable;
    std::strcpy(out->serial, "SLUS_000.00");
    if (!g_online_netplay_capable)
        std::strcpy(out->message, "Track layout is not the supported dump.");
    return 1;
}

struct OnlineGame {
    ScriptedEngine e;
    RecompLauncherCGameInfo info{};
    RecompLauncherCSettings settings{};
    LauncherModel m{};
    int activity_calls = 0;

    // netplay: the record's switch and table; disc: a file to choose ("" none).
    explicit OnlineGame(bool netplay = true, const char *disc = "game.cue", const char *player = "Ana")
    {
        g_online_verdict = 1;
        g_online_netplay_capable = 1;
        np_session_reset();
        info.title = "Test Game";
        info.system_name = "PLAYSTATION";
        info.media_noun = "Disc";
        info.max_players = 2;
        info.disc_verify = online_disc_verify;
        if (netplay) {
            info.netplay_enabled = 1;
            info.netplay_callbacks = &e.table;
        }
        info.online_activity = &OnlineGame::activity;
        s_current = this;
        std::strncpy(settings.player_name, player, sizeof settings.player_name - 1);
        if (disc && disc[0])
            std::ofstream(disc, std::ios::binary) << std::string(2352 * 16, '\0');
        launcher_model_init(&m, &settings, &info, "", disc);
    }
    ~OnlineGame() { s_current = nullptr; }

    static void activity(int, int)
    {
        if (s_current)
            ++s_current->activity_calls;
    }
    static inline OnlineGame *s_current = nullptr;
};

// The fake clock of the online pages.
inline double g_fake_now = 100.0;
inline double fake_now() { return g_fake_now; }
