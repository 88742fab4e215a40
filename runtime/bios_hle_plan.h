// The HLE plan: turns the start-up requests and the abilities of the BIOS
// image into the two switches of the BIOS high-level emulation.
#pragma once

// Inputs, in this order.
enum : int {
    PSX_HLE_IN_CALLS_REQUESTED = 0,  // HLE kernel calls requested
    PSX_HLE_IN_KEEP_INTRO = 1,       // keep the BIOS intro
    PSX_HLE_IN_FAST_BOOT = 2,        // fast boot requested
    PSX_HLE_IN_HAS_DELIVER = 3,      // the image has a DeliverEvent anchor
    PSX_HLE_IN_HAS_SHELL = 4,        // the image has a shell entry anchor
    PSX_HLE_IN_SKIP_PERMITTED = 5,   // boot skip permitted by the game configuration
};
// Results, in this order.
enum : int {
    PSX_HLE_OUT_CALLS_ON = 0,
    PSX_HLE_OUT_BOOT_SKIP_ON = 1,
    PSX_HLE_OUT_CALLS_UNAVAILABLE = 2,
    PSX_HLE_OUT_BOOT_SKIP_UNAVAILABLE = 3,
};

struct PsxBiosHlePlan {
    int in[6];
    int out[4];
};

void psx_bios_hle_plan(int out[4], const int in[6]);

// An on/off environment switch: fallback when the variable is unset, else on
// unless its value is empty or starts with '0'.
int psx_bios_hle_env_switch(const char *name, int fallback);

// Builds the plan's six inputs the way start-up does: the configured HLE and
// keep-intro requests (PSX_BIOS_HLE and PSX_BIOS_HLE_KEEP_INTRO override them
// when set), the fast-boot request, the two anchor flags of the active BIOS
// image record and the game's boot-skip gate.
void psx_bios_hle_plan_inputs(int in[6], int hle_requested, int keep_intro, int fast_boot, int skip_permitted);

// The name the start-up lines give the active image: its model token, or "?".
const char *psx_bios_hle_image_name();

// Start-up's use of the plan: computes it, prints the two "unavailable"
// warnings with the image name, configures the HLE switches and logs the
// backend line. Fills out (may be null). A null image name prints as "?".
void psx_bios_hle_plan_apply(const int in[6], const char *image_name, int out[4]);
