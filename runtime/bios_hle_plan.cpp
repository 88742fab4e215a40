// The HLE plan and the start-up lines that report it.
#include "runtime/bios_hle_plan.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/bios_hle.h"
#include "runtime/psx_bios_backend.h"

void psx_bios_hle_plan(int out[4], const int in[6])
{
    const bool requested = in[PSX_HLE_IN_CALLS_REQUESTED] != 0;
    const bool keep_intro = in[PSX_HLE_IN_KEEP_INTRO] != 0;
    const bool fast_boot = in[PSX_HLE_IN_FAST_BOOT] != 0;
    const bool has_deliver = in[PSX_HLE_IN_HAS_DELIVER] != 0;
    const bool has_shell = in[PSX_HLE_IN_HAS_SHELL] != 0;
    const bool permitted = in[PSX_HLE_IN_SKIP_PERMITTED] != 0;
    const bool want_skip = ((requested && !keep_intro) || fast_boot) && permitted;
    out[PSX_HLE_OUT_CALLS_ON] = requested && has_deliver;
    out[PSX_HLE_OUT_BOOT_SKIP_ON] = want_skip && has_shell;
    out[PSX_HLE_OUT_CALLS_UNAVAILABLE] = requested && !has_deliver;
    out[PSX_HLE_OUT_BOOT_SKIP_UNAVAILABLE] = want_skip && !has_shell;
}

int psx_bios_hle_env_switch(const char *name, int fallback)
{
    const char *v = name ? std::getenv(name) : nullptr;
    if (!v)
        return fallback ? 1 : 0;
    return (v[0] != '\0' && v[0] != '0') ? 1 : 0;
}

void psx_bios_hle_plan_inputs(int in[6], int hle_requested, int keep_intro, int fast_boot, int skip_permitted)
{
    in[PSX_HLE_IN_CALLS_REQUESTED] = psx_bios_hle_env_switch("PSX_BIOS_HLE", hle_requested);
    in[PSX_HLE_IN_KEEP_INTRO] = psx_bios_hle_env_switch("PSX_BIOS_HLE_KEEP_INTRO", keep_intro);
    in[PSX_HLE_IN_FAST_BOOT] = fast_boot ? 1 : 0;
    in[PSX_HLE_IN_HAS_DELIVER] = psx_bios_image.deliver_event_anchor != 0;
    in[PSX_HLE_IN_HAS_SHELL] = psx_bios_image.shell_anchor != 0;
    in[PSX_HLE_IN_SKIP_PERMITTED] = skip_permitted ? 1 : 0;
}

const char *psx_bios_hle_image_name()
{
    return (psx_bios_image.model && psx_bios_image.model[0]) ? psx_bios_image.model : "?";
}

void psx_bios_hle_plan_apply(const int in[6], const char *image_name, int out[4])
{
    int plan[4];
    psx_bios_hle_plan(plan, in);
    const char *name = image_name ? image_name : "?";
    if (plan[PSX_HLE_OUT_CALLS_UNAVAILABLE])
        std::fprintf(stderr,
                     "korvantel: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                     "stay LLE\n",
                     name);
    if (plan[PSX_HLE_OUT_BOOT_SKIP_UNAVAILABLE])
        std::fprintf(stderr, "korvantel: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                     name);
    psx_bios_hle_configure(plan[PSX_HLE_OUT_CALLS_ON], plan[PSX_HLE_OUT_BOOT_SKIP_ON]);
    std::printf("korvantel: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", name);
    std::fflush(stdout);
    if (out)
        for (int k = 0; k < 4; ++k)
            out[k] = plan[k];
}
