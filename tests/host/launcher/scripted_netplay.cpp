// A netplay engine for program tests, over the offline facade
// (host/netplay_stubs.cpp): the entry points a session's start and its
// tick-0 admission read are taken over at link time (--wrap, see
// CMakeLists.txt) and answer from the environment; every other entry point
// keeps the facade's answer.
//   KV_NETPLAY_START      psx_netplay_start's answer (0 when unset); a start
//                         that answers 0 makes the session active and
//                         running until it is shut down.
//   KV_NETPLAY_PEER_GONE  N: the peer has left from the N-th look on (each
//                         wait for admission looks once; 1: the first
//                         wait, before the guest runs).
//   KV_NETPLAY_SIM_TICK   the simulation tick reported.
//   KV_NETPLAY_PROFILE    "fast_boot" or "plain": a title netplay profile
//                         (simulation plug-in "scripted.sim", version
//                         "scripted-1") is registered before start-up, as
//                         game-specific code would, asking for fast boot
//                         or not.
// Each start and each shut-down of an active session writes one
// "scripted netplay:" line on stdout.
#include <cstdio>
#include <cstdlib>

#include <cstring>

#include "host/netplay.h"
#include "mods/mod_netplay.h"
#include "mods/mod_registry.h"

namespace {

bool s_active = false;
PsxNetplayConfig s_config{};

// The title profile, registered before main as a game's code registers it.
PSXModNetplayProfile s_profile{};
[[maybe_unused]] const bool s_profile_registered = [] {
    const char *kind = std::getenv("KV_NETPLAY_PROFILE");
    if (!kind || !*kind)
        return false;
    psx_mod_register_vblank_plugin("scripted.sim", [] {});
    s_profile.simulation_plugin = "scripted.sim";
    s_profile.version = "scripted-1";
    s_profile.rollback = 1;
    s_profile.savestates = 1;
    s_profile.fast_boot = std::strcmp(kind, "fast_boot") == 0 ? 1 : 0;
    return psx_mod_register_netplay_profile(&s_profile) == 1;
}();

int env_number(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && v[0] ? std::atoi(v) : fallback;
}

}  // namespace

extern "C" {

int __wrap__Z17psx_netplay_startPK16PsxNetplayConfig(const PsxNetplayConfig *config)
{
    const int code = env_number("KV_NETPLAY_START", 0);
    if (config)
        s_config = *config;
    std::printf("scripted netplay: start slot=%d slots=%d input_player=%d -> %d\n", s_config.local_slot,
                s_config.slot_count, s_config.input_player, code);
    std::fflush(stdout);
    s_active = code == 0;
    return code;
}

void __wrap__Z20psx_netplay_shutdownv()
{
    if (s_active) {
        std::printf("scripted netplay: shut down\n");
        std::fflush(stdout);
    }
    s_active = false;
}

int __wrap__Z18psx_netplay_activev() { return s_active ? 1 : 0; }
int __wrap__Z22psx_netplay_is_runningv() { return s_active ? 1 : 0; }
int __wrap__Z24psx_netplay_input_playerv() { return s_active ? s_config.input_player : 0; }
int __wrap__Z22psx_netplay_local_slotv() { return s_active ? s_config.local_slot : -1; }
const char *__wrap__Z26psx_netplay_transport_namev() { return "udp"; }
uint32_t __wrap__Z20psx_netplay_sim_tickv() { return s_active ? (uint32_t)env_number("KV_NETPLAY_SIM_TICK", 0) : 0; }
int __wrap__Z29psx_netplay_peer_disconnectedv()
{
    static int s_looks = 0;
    const int gone_at = env_number("KV_NETPLAY_PEER_GONE", 0);
    return s_active && gone_at > 0 && ++s_looks >= gone_at ? 1 : 0;
}

}  // extern "C"
