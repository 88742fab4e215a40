/*
 * Settles the on/off precision switches by rank and hands the results to the PGXP, GTE and GPU
 * code: an environment value wins, otherwise the config or a mod request can turn a feature on.
 * For culling, netplay or missing geometry correction overrides even the environment. The second
 * half keeps guest ordering-table addresses in static latches, where 0 stands for none, and shares
 * no state with the first.
 */
#include "machine/pgxp_session.h"

#include <cstdlib>

#include "machine/pgxp.h"
#include "gpu/gpu.h"
#include "machine/gte_precision.h"

int32_t psx_pgxp_env_switch(const char *name)
{
    const char *v = std::getenv(name);
    if (!v)
        return -1;
    return (v[0] != '\0' && v[0] != '0') ? 1 : 0;
}

PgxpSessionFlags *psx_pgxp_session_arm(PgxpSessionFlags *flags, const PgxpSessionConfig *config,
                                       PgxpSessionReport *report)
{
    // A null config behaves as an all-zero one, so the *_set fields are 0 and the defaults below
    // (tolerance 0.5, fallback on) apply.
    const PgxpSessionConfig cfg = config ? *config : PgxpSessionConfig{};
    const int32_t g = psx_pgxp_env_switch("PSX_GEOMETRY_CORRECTION");
    const int32_t p = psx_pgxp_env_switch("PSX_PERSPECTIVE_TEXTURING");
    const int32_t c = psx_pgxp_env_switch("PSX_PGXP_CPU_MODE");
    const int32_t k = psx_pgxp_env_switch("PSX_PGXP_CULLING");
    int mc = 0, mk = 0;
    const int m = pgxp_mod_request_take(&mc, &mk);

    PgxpSessionFlags f{};
    // Only -1 falls through to the config and the mod, so an environment 0 forces the feature off
    // against both. With config 1 and mod 0 the result is 1, or 0 under mod_only.
    if (g >= 0)
        f.geometry_correction = g;
    else
        f.geometry_correction = cfg.mod_only ? m : ((cfg.geometry_correction != 0) || m);
    if (p >= 0)
        f.perspective_texturing = p;
    else
        f.perspective_texturing = cfg.mod_only ? m : ((cfg.perspective_texturing != 0) || m);
    if (c >= 0)
        f.cpu_mode = c;
    else
        f.cpu_mode = cfg.mod_only ? mc : ((cfg.cpu_mode != 0) || mc);
    // Culling has no config field; without the variable it needs both a mod request and that
    // request's culling flag.
    if (cfg.netplay || !f.geometry_correction)
        f.culling = 0;
    else
        f.culling = k >= 0 ? k : (m && mk);

    // The settings below are applied from f, so null flags still arm the session.
    if (flags)
        *flags = f;
    pgxp_set_tolerance(cfg.tolerance_set ? cfg.tolerance : 0.5f);
    pgxp_set_position_fallback(cfg.position_fallback_set ? cfg.position_fallback : 1);
    pgxp_set_preserve_projection(cfg.preserve_projection);
    pgxp_set_culling(f.culling);
    gte_geometry_correction_set(f.geometry_correction);
    gpu_texture_correction_set(f.perspective_texturing);
    pgxp_set_cpu_mode(f.cpu_mode);

    if (report) {
        *report = PgxpSessionReport{cfg.geometry_correction != 0,
                                    cfg.perspective_texturing != 0,
                                    cfg.cpu_mode != 0,
                                    g,
                                    p,
                                    c,
                                    k,
                                    m,
                                    mc,
                                    mk,
                                    cfg.mod_only != 0,
                                    cfg.netplay != 0};
    }
    return flags;
}

void psx_pgxp_session_reset() { pgxp_mod_request(0, 0, 0); }

// ---- Ordering-table latches ----------------------------------------------------------

namespace {
constexpr uint32_t kTagCode = 0x45444F43u;  // "CODE"
constexpr uint32_t kTagGlow = 0x574F4C47u;  // "GLOW"
constexpr uint32_t kTagBox = 0x5F584F42u;   // "BOX_"
uint32_t s_ot_hint = 0, s_ot_batch = 0, s_ot_code = 0, s_ot_glow = 0, s_ot_box = 0;

// The whole address is compared, so the 0x000F and 0xA00F mirrors of this range are refused; the
// last word accepted is 0x800F7FFC.
inline bool ot_address_ok(uint32_t addr) { return (addr & 3u) == 0 && addr >= 0x800F0000u && addr <= 0x800F7FFFu; }
}  // namespace

int psx_ot_hint_latch(uint32_t addr)
{
    if (!ot_address_ok(addr))
        return 0;
    s_ot_hint = addr;
    return 1;
}

uint32_t psx_ot_hint() { return s_ot_hint; }

void psx_ot_latches_reset_for_tests() { s_ot_hint = s_ot_batch = s_ot_code = s_ot_glow = s_ot_box = 0; }

int psx_ot_batch_latch(uint32_t addr)
{
    if (!ot_address_ok(addr))
        return 0;
    s_ot_batch = addr;
    return 1;
}

int psx_ot_batch_latch_tagged(uint32_t tag, uint32_t addr)
{
    uint32_t *slot = tag == kTagCode ? &s_ot_code : tag == kTagGlow ? &s_ot_glow : tag == kTagBox ? &s_ot_box : nullptr;
    if (!slot || !ot_address_ok(addr))
        return 0;
    *slot = addr;
    return 1;
}

uint32_t psx_ot_batch()
{
    // A tagged address outranks the plain one until the reset, so a later plain latch stays hidden
    // behind it.
    if (s_ot_code)
        return s_ot_code;
    if (s_ot_glow)
        return s_ot_glow;
    if (s_ot_box)
        return s_ot_box;
    return s_ot_batch;
}
