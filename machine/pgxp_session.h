// Precision session switches: the start-up code merges the user's video
// settings, four environment switches and a request a mod may have made
// into the session's precise-geometry flags and applies them.
#pragma once

#include <cstdint>

struct PgxpSessionConfig {
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t cpu_mode;
    float tolerance;
    int32_t position_fallback;
    int32_t tolerance_set;
    int32_t position_fallback_set;
    int32_t preserve_projection;
    int32_t mod_only;  // the first three fields are ignored
    int32_t netplay;
};

struct PgxpSessionFlags {
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t cpu_mode;
    int32_t culling;
};

struct PgxpSessionReport {
    int32_t cfg_geometry_correction;
    int32_t cfg_perspective_texturing;
    int32_t cfg_cpu_mode;
    int32_t env_geometry_correction;  // -1 when the variable is not set
    int32_t env_perspective_texturing;
    int32_t env_cpu_mode;
    int32_t env_culling;
    int32_t mod_request;
    int32_t mod_cpu_mode;
    int32_t mod_culling;
    int32_t mod_only;
    int32_t netplay;
};

// -1 when name is not set; 0 when its value is empty or starts with '0';
// else 1.
int32_t psx_pgxp_env_switch(const char *name);

PgxpSessionFlags *psx_pgxp_session_arm(PgxpSessionFlags *flags, const PgxpSessionConfig *config,
                                       PgxpSessionReport *report);
void psx_pgxp_session_reset();

// Ordering-table latches: guest ordering-table addresses handed in and
// back. Each latch takes only a word-aligned address in
// 0x800F0000..0x800F7FFF and returns 1 when it took it (0 leaves it as it
// was). The tagged batch latch takes the tags whose little-endian bytes
// spell "CODE", "GLOW" or "BOX_". The batch reader prefers the code
// address, then glow, then box, then the plain batch; 0 when none is set.
int psx_ot_hint_latch(uint32_t addr);
uint32_t psx_ot_hint();
// Test seam: no ordering-table address latched.
void psx_ot_latches_reset_for_tests();
int psx_ot_batch_latch(uint32_t addr);
int psx_ot_batch_latch_tagged(uint32_t tag, uint32_t addr);
uint32_t psx_ot_batch();
