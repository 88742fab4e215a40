// The title profile's answers to save states and the state digest, alone in
// their file so that a test program may give its own.
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"

int psx_mod_netplay_savestates_supported()
{
    const PSXModNetplayProfile *p = psx_mod_netplay_profile();
    if (!p || !psx_mod_netplay_is_active())
        return 1;
    return p->savestates ? 1 : 0;
}

int psx_mod_netplay_has_state_digest()
{
    const PSXModNetplayProfile *p = psx_mod_netplay_profile();
    return p && psx_mod_netplay_is_active() && p->state_digest ? 1 : 0;
}

uint32_t psx_mod_netplay_state_digest()
{
    const PSXModNetplayProfile *p = psx_mod_netplay_profile();
    return p && psx_mod_netplay_is_active() && p->state_digest ? (uint32_t)p->state_digest() : 0;
}
