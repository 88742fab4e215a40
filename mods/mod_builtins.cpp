// The plug-ins compiled into the program: disc speed, load acceleration,
// PGXP, bezel artwork, 8 MiB RAM and HD texture packs. Each registers one
// activation callback before main runs and turns its feature's options or
// resources into one request, with its own fallbacks for missing or
// malformed values.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/frontend_setters.h"
#include "machine/pgxp.h"
#include "machine/psx_ram_geometry.h"
#include "mods/mod_builtin_catalog.h"
#include "mods/mod_builtins.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"

namespace {

// Static initialisation of s_registration hands the registry one void wrapper per plug-in, and
// each wrapper calls its public activate function and drops the result. Those functions read
// options as text: the helpers turn a missing or malformed value into false or 0, and the caller
// then picks its default. Only the exact lower-case text "true" counts as true.
bool is_true(const char *text) { return std::strcmp(text, "true") == 0; }

// A base-10 integer over the whole text, greater than 0; else 0.
uint32_t positive(const char *text)
{
    // strtoull would accept a sign and negate the value, turning "-18446744073709551615" into 1,
    // so signs are refused first.
    if (!text[0] || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return 0;
    // strtoull sets errno only on failure, so an older error must be cleared to be told apart.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Trailing text such as "12x" and values above 32 bits such as "4294967296" both give 0.
    if (errno != 0 || !end || *end != '\0' || v == 0 || v > UINT32_MAX)
        return 0;
    return (uint32_t)v;
}

bool option_true(const char *package, const char *feature, const char *option)
{
    char buffer[16];
    return psx_mod_option_value(package, feature, option, buffer, sizeof buffer) && is_true(buffer);
}

uint32_t option_number(const char *package, const char *feature, const char *option)
{
    char buffer[32];
    // 0 is never a valid setting here, so callers can read it as "use the default".
    return psx_mod_option_value(package, feature, option, buffer, sizeof buffer) ? positive(buffer) : 0;
}

constexpr const char *k_fast_package = "psx.enhancement.fast-loading";
constexpr const char *k_speed_package = "psx.enhancement.cd-speed";
constexpr const char *k_pgxp_package = "psx.enhancement.pgxp";

} // namespace

int builtin_fast_loading_activate()
{
    // Uncapped wins over any multiplier, which is then not even read; it is passed on as 0.
    if (option_true(k_fast_package, "fast-loading", "uncapped"))
        return psx_mod_set_load_acceleration(0, 0);
    const uint32_t m = option_number(k_fast_package, "fast-loading", "multiplier");
    // A multiplier of "8" gives 8, while "0", "fast" or no value gives 4.
    return psx_mod_set_load_acceleration(m ? m : 4, 0);
}

int builtin_cd_speed_activate()
{
    if (option_true(k_speed_package, "cd-speed", "instant")) {
        // Instant mode sends speed 0 and puts the budget in the second argument, 32 unless a valid
        // one is given.
        const uint32_t b = option_number(k_speed_package, "cd-speed", "instant_budget");
        return psx_mod_set_disc_speed(0, b ? b : 32);
    }
    const uint32_t m = option_number(k_speed_package, "cd-speed", "multiplier");
    return psx_mod_set_disc_speed(m ? m : 4, 0);
}

int builtin_pgxp_activate()
{
    const bool culling = option_true(k_pgxp_package, "pgxp", "culling");
    const bool cpu_mode = option_true(k_pgxp_package, "pgxp", "cpu_mode");
    pgxp_mod_request(1, cpu_mode ? 1 : 0, culling ? 1 : 0);
    return 1;
}

int builtin_bezel_activate()
{
    char path[1024];
    // The lookup result is tested first, so path is not read when the lookup fails.
    if (!psx_mod_current_resource_path("artwork", path, sizeof path) || !path[0]) {
        std::printf("korvantel: bezel artwork enabled with no image selected\n");
        return 0;
    }
    return psx_mod_set_bezel_artwork(path);
}

int builtin_8mb_ram_activate() { return psx_mod_set_main_ram_8mb(1); }

int builtin_hd_textures_activate()
{
    char buffer[16];
    // The two switches default in opposite ways. Dumping needs an explicit "true", while
    // replacements are on when the option is absent, yet any present value other than "true" turns
    // them off.
    const bool dump = psx_mod_current_option_value("dump", buffer, sizeof buffer) && is_true(buffer);
    const bool replacements =
        !psx_mod_current_option_value("replacements", buffer, sizeof buffer) || is_true(buffer);
    return psx_mod_set_hd_texture_pack("pack", replacements ? 1 : 0, dump ? 1 : 0);
}

namespace {
void fast_loading() { builtin_fast_loading_activate(); }
void cd_speed() { builtin_cd_speed_activate(); }
void pgxp() { builtin_pgxp_activate(); }
void bezel() { builtin_bezel_activate(); }
void ram_8mb() { builtin_8mb_ram_activate(); }
void hd_textures() { builtin_hd_textures_activate(); }
} // namespace

void psx_register_builtin_speed_plugins()
{
    psx_mod_register_activation_plugin(KorvantelV4::k_plugin_fast_loading, fast_loading);
    psx_mod_register_activation_plugin(KorvantelV4::k_plugin_cd_speed, cd_speed);
}

void psx_register_builtin_pgxp_plugin()
{
    psx_mod_register_activation_plugin(KorvantelV4::k_plugin_pgxp, pgxp);
}

void psx_register_builtin_bezel_plugin()
{
    psx_mod_register_activation_plugin(KorvantelV4::k_plugin_bezel, bezel);
}

void psx_register_builtin_ram_plugins()
{
    psx_mod_register_activation_plugin(KorvantelV4::k_plugin_8mb_ram, ram_8mb);
}

void psx_register_builtin_hd_textures_plugin()
{
    psx_mod_register_activation_plugin(KorvantelV4::k_plugin_hd_textures, hd_textures);
}

namespace {
struct BuiltinRegistration {
    BuiltinRegistration()
    {
        psx_register_builtin_speed_plugins();
        psx_register_builtin_pgxp_plugin();
        psx_register_builtin_bezel_plugin();
        psx_register_builtin_ram_plugins();
        psx_register_builtin_hd_textures_plugin();
    }
};
// The constructor runs during static initialisation, whose order between source files is not
// fixed, so the registry must accept entries at that stage.
const BuiltinRegistration s_registration;
} // namespace

namespace KorvantelV4 {
// Empty on purpose: a reference to it makes the linker take this object from a static library, and
// s_registration comes along.
void mod_builtins_link() {}
} // namespace KorvantelV4
