// The title netplay profile: registration and its rules, the active switch,
// the netplay aspect, the agreed options identity, the session id and the
// title content identity that peers compare.
#include <cstring>
#include <string>

#include "mods/mod_netplay.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime.h"

namespace {

// Versioned domain tag of the content identity (30 characters and a zero
// byte in the hash); every peer uses the same.
constexpr char k_content_domain_tag[] = "korvantel-netplay-content-v001";
// The count includes the terminating zero, which feed adds to the hash as well. A change in length
// would alter every identity, so it stops the build here.
static_assert(sizeof k_content_domain_tag == 31);

// Set once and never copied; the strings are read through this pointer whenever an identity is
// built.
const PSXModNetplayProfile *s_profile = nullptr;
int s_active = 0;
int s_aspect = 0;
// Holds either an empty text or 64 lower-case digits, since psx_mod_netplay_set_options_identity
// is the only function that writes a non-empty value.
char s_options_identity[65] = {};

bool present(const char *text) { return text && *text; }

// Rejects a half-filled record at registration, so later code can test one pointer of a pair and
// use both.
bool profile_valid(const PSXModNetplayProfile &p)
{
    if (!present(p.simulation_plugin) || !present(p.version) || std::strlen(p.version) > 63)
        return false;
    // Three aspect modes give the bits 1, 2 and 4, so 7 is the largest mask.
    if (p.aspect_mask > 7)
        return false;
    if (p.renderer_plugin && !*p.renderer_plugin)
        return false;
    // The negations turn the pointers into truth values: the test is true when exactly one of the
    // two is null.
    if (!p.settings_package != !p.settings_feature)
        return false;
    if (p.settings_package && (!*p.settings_package || !*p.settings_feature))
        return false;
    if (!p.renderer_option != !p.renderer_option_value)
        return false;
    // The option's value is looked up in the settings feature and decides whether the renderer
    // plug-in runs, so it makes no sense without both.
    if (p.renderer_option &&
        (!*p.renderer_option || !*p.renderer_option_value || !p.renderer_plugin || !p.settings_package))
        return false;
    return true;
}

// 64 hexadecimal digits folded to lower case into out (65 bytes).
bool hex64_lower(const char *text, char *out)
{
    // Checked before the loop, so exactly 64 characters are read. On a bad digit, out is left
    // partly written and must not be used.
    if (std::strlen(text) != 64)
        return false;
    for (int i = 0; i < 64; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
        out[i] = c;
    }
    out[64] = '\0';
    return true;
}

// A text with its terminating zero; null as a single zero byte.
void feed(std::string &bytes, const char *text)
{
    // The zero byte keeps neighbouring fields apart: "ab" then "c" hashes differently from "a"
    // then "bc". Null and the empty text give the same bytes.
    if (text)
        bytes.append(text);
    bytes.push_back('\0');
}

} // namespace

int psx_mod_register_netplay_profile(const PSXModNetplayProfile *profile)
{
    if (!profile || !profile_valid(*profile))
        return 0;
    // Repeating the same pointer is harmless; the first profile stays, even if a second record has
    // equal contents.
    if (s_profile)
        return s_profile == profile ? 1 : 0;
    s_profile = profile;
    const uint32_t mask = profile->aspect_mask;
    // Starts with the lowest mode offered, or 0 without a mask: mask 6 gives mode 1, mask 4 gives
    // mode 2.
    s_aspect = (mask == 0 || (mask & 1)) ? 0 : (mask & 2) ? 1 : 2;
    return 1;
}

const PSXModNetplayProfile *psx_mod_netplay_profile() { return s_profile; }

const char *psx_mod_netplay_version(const char *fallback) { return s_profile ? s_profile->version : fallback; }

int psx_mod_netplay_rollback_supported() { return !s_profile || s_profile->rollback != 0 ? 1 : 0; }

// Cannot be switched on without a profile, so sessions without one are never reported as active
// here.
void psx_mod_netplay_set_active(int on) { s_active = (on && s_profile) ? 1 : 0; }

int psx_mod_netplay_is_active() { return s_active; }

uint32_t psx_mod_netplay_session_id(uint32_t base)
{
    if (!s_profile)
        return base;
    uint32_t h = 0x811C9DC5u;
    // The cast to an unsigned byte keeps characters above 127 from being sign-extended, which
    // would make the hash depend on the platform's char type.
    for (const char *c = s_profile->version; *c; ++c)
        h = (h ^ (uint8_t)*c) * 16777619u;
    // Two peers with the same version but different aspects get different ids; without an aspect
    // mask the mode is left out.
    if (s_profile->aspect_mask != 0)
        h = (h ^ (uint32_t)s_aspect) * 16777619u;
    return base ^ h;
}

int psx_mod_netplay_set_options_identity(const char *text)
{
    if (!text)
        return 0;
    // Clearing is always allowed, even without a profile; the vanilla clear relies on that.
    if (!*text) {
        s_options_identity[0] = '\0';
        return 1;
    }
    if (!s_profile || !s_profile->settings_package)
        return 0;
    // Folded into a local buffer first, so a rejected text leaves the stored identity unchanged.
    char folded[65];
    if (!hex64_lower(text, folded))
        return 0;
    std::memcpy(s_options_identity, folded, sizeof folded);
    return 1;
}

const char *psx_mod_netplay_options_identity() { return s_options_identity; }

// Builds a byte string from the profile, the chosen aspect and the options identity, then hashes
// it. Field order, the zero bytes and the one-byte flags are all part of what peers compare, so
// changing any of them makes otherwise equal peers disagree.
int psx_mod_netplay_content_identity(const char *options_id, char out[65])
{
    if (!out)
        return 0;
    char normalised[65] = {};
    if (options_id && *options_id && !hex64_lower(options_id, normalised))
        return 0;
    if (!s_profile) {
        std::memcpy(out, normalised, sizeof normalised);
        return 1;
    }
    const PSXModNetplayProfile &p = *s_profile;
    std::string bytes;
    feed(bytes, k_content_domain_tag);
    feed(bytes, normalised);
    feed(bytes, p.simulation_plugin);
    feed(bytes, p.version);
    const uint8_t mask = uint8_t(p.aspect_mask & 0xFF);
    bytes.push_back(char(mask));
    bytes.push_back(char(mask ? s_aspect : 0));
    // Flags are reduced to 0 or 1, so a profile that says 5 for "yes" matches one that says 1.
    bytes.push_back(char(p.rollback ? 1 : 0));
    bytes.push_back(char(p.savestates ? 1 : 0));
    bytes.push_back(char(p.fast_boot ? 1 : 0));
    bytes.push_back(char(p.requires_texture_banks ? 1 : 0));
    // The renderer counts here only when the aspect calls for it; otherwise a single zero byte
    // holds its place.
    feed(bytes, s_aspect != 0 && p.renderer_plugin ? p.renderer_plugin : "");
    if (p.settings_package) {
        feed(bytes, p.settings_package);
        feed(bytes, p.settings_feature);
        // The stored identity is read here, so it must be set before this call if the settings are
        // to count.
        feed(bytes, s_options_identity);
        feed(bytes, p.renderer_plugin);
        feed(bytes, p.renderer_option);
        feed(bytes, p.renderer_option_value);
    }
    const std::string hex = KorvantelV4::fingerprint_text(bytes);
    // Copies the 64 digits together with the terminating zero.
    std::memcpy(out, hex.c_str(), 65);
    return 1;
}

int psx_mod_netplay_set_aspect(uint32_t mode)
{
    // The range test comes first, because it also keeps the shift below the width of the type.
    if (mode > 2 || !s_profile || !(s_profile->aspect_mask & (1u << mode)))
        return 0;
    s_aspect = (int)mode;
    return 1;
}

int psx_mod_netplay_aspect() { return s_aspect; }

int psx_mod_netplay_requires_texture_banks() { return s_profile && s_profile->requires_texture_banks ? 1 : 0; }

int psx_mod_netplay_renderer_allowed(int backend)
{
    if (!s_profile || !s_profile->requires_texture_banks)
        return 1;
    return backend == 1 ? 1 : 0;
}

void psx_mod_netplay_profile_reset_for_tests()
{
    s_profile = nullptr;
    s_active = 0;
    s_aspect = 0;
    s_options_identity[0] = '\0';
}
