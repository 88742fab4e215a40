// The HLE plan and the start-up lines that report it.
#include "core/bios_hle_plan.h"

#include <cstdio>

#include "core/bios_hle.h"

// Decides from six input flags which parts of BIOS emulation run, then switches them on and
// reports the outcome. psx_bios_hle_plan is plain logic on the flags; psx_bios_hle_plan_apply
// calls it, warns on stderr about a wanted part that lacks its anchor, configures the backend and
// prints the resulting state.
void psx_bios_hle_plan(int out[4], const int in[6])
{
    const bool requested = in[PSX_HLE_IN_CALLS_REQUESTED] != 0;
    const bool keep_intro = in[PSX_HLE_IN_KEEP_INTRO] != 0;
    const bool fast_boot = in[PSX_HLE_IN_FAST_BOOT] != 0;
    const bool has_deliver = in[PSX_HLE_IN_HAS_DELIVER] != 0;
    const bool has_shell = in[PSX_HLE_IN_HAS_SHELL] != 0;
    const bool permitted = in[PSX_HLE_IN_SKIP_PERMITTED] != 0;
    // fast_boot asks for the skip even when keep_intro is set: requested 1, keep_intro 1,
    // fast_boot 1, permitted 1 gives true. Without permission the result is false and no
    // unavailable flag is raised for the skip.
    const bool want_skip = ((requested && !keep_intro) || fast_boot) && permitted;
    out[PSX_HLE_OUT_CALLS_ON] = requested && has_deliver;
    out[PSX_HLE_OUT_BOOT_SKIP_ON] = want_skip && has_shell;
    out[PSX_HLE_OUT_CALLS_UNAVAILABLE] = requested && !has_deliver;
    out[PSX_HLE_OUT_BOOT_SKIP_UNAVAILABLE] = want_skip && !has_shell;
}

void psx_bios_hle_plan_apply(const int in[6], const char *image_name, int out[4])
{
    int plan[4];
    psx_bios_hle_plan(plan, in);
    const char *name = image_name ? image_name : "";
    if (plan[PSX_HLE_OUT_CALLS_UNAVAILABLE])
        std::fprintf(stderr,
                     "korvantel: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                     "stay LLE\n",
                     name);
    if (plan[PSX_HLE_OUT_BOOT_SKIP_UNAVAILABLE])
        std::fprintf(stderr, "korvantel: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                     name);
    // Must come before the status line, which asks the backend for its state.
    psx_bios_hle_configure(plan[PSX_HLE_OUT_CALLS_ON], plan[PSX_HLE_OUT_BOOT_SKIP_ON]);
    std::printf("korvantel: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", name);
    std::fflush(stdout);
    if (out)
        for (int k = 0; k < 4; ++k)
            out[k] = plan[k];
}
