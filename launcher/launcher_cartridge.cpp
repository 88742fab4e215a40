// Other consoles' controller accessories and sensors in the model: the
// Transfer Pak of each controller port, the Zapper's switches and the
// solar sensor. The PlayStation profile has no paks, no Zapper and no
// sensor, so every function here keeps its guard and changes nothing for
// it.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"

namespace {

bool port_ok(const LauncherModel *m, int port) { return m && port >= 0 && port < launcher_model_pak_ports(m); }

// Asks the game's inspector about the port's cartridge; without one, or
// without a cartridge, the port counts as not inspected.
void inspect(LauncherModel *m, int port)
{
    m->tpak_title[port][0] = '\0';
    m->tpak_save_desc[port][0] = '\0';
    m->tpak_id[port][0] = '\0';
    m->tpak_color[port] = 0;
    m->tpak_inspected[port] = 0;
    if (!m->tpak_rom[port][0] || !m->tpak_inspect)
        return;
    int32_t color = 0;
    if (m->tpak_inspect(m->tpak_rom[port], m->tpak_title[port], sizeof m->tpak_title[port], m->tpak_save_desc[port],
                        sizeof m->tpak_save_desc[port], m->tpak_id[port], sizeof m->tpak_id[port], &color) == 1) {
        m->tpak_inspected[port] = 1;
        m->tpak_color[port] = color >= 1 && color <= 4 ? color : 0;
    }
}

// Copies a code with blanks trimmed at both ends, at most cap - 1 bytes.
void copy_trimmed(char *dst, size_t cap, const char *src)
{
    const char *s = src ? src : "";
    while (*s && std::isspace((unsigned char)*s))
        ++s;
    size_t n = std::strlen(s);
    while (n > 0 && std::isspace((unsigned char)s[n - 1]))
        --n;
    if (n > cap - 1)
        n = cap - 1;
    std::memcpy(dst, s, n);
    dst[n] = '\0';
}

}  // namespace

int launcher_model_tpak_enabled(const LauncherModel *m, int port)
{
    if (!port_ok(m, port))
        return 0;
    if (m->tpak_on[port] < 0)
        return m->tpak_rom[port][0] ? 1 : 0;
    return m->tpak_on[port] ? 1 : 0;
}

void launcher_model_toggle_tpak(LauncherModel *m, int port)
{
    if (port_ok(m, port))
        m->tpak_on[port] = launcher_model_tpak_enabled(m, port) ? 0 : 1;
}

void launcher_model_clear_tpak(LauncherModel *m, int port)
{
    if (!port_ok(m, port))
        return;
    m->tpak_rom[port][0] = '\0';
    m->tpak_save[port][0] = '\0';
    inspect(m, port);
}

void launcher_model_set_tpak_rom(LauncherModel *m, int port, const char *path)
{
    if (!port_ok(m, port))
        return;
    launcher_copy_text(m->tpak_rom[port], sizeof m->tpak_rom[port], path);
    inspect(m, port);
}

void launcher_model_set_tpak_save(LauncherModel *m, int port, const char *path)
{
    if (!port_ok(m, port))
        return;
    launcher_copy_text(m->tpak_save[port], sizeof m->tpak_save[port], path);
    inspect(m, port);
}

void launcher_model_toggle_zapper_mouse(LauncherModel *m)
{
    if (!m || !m->zapper_offered)
        return;
    m->zapper_mouse = !m->zapper_mouse;
    launcher_binds_set_zapper(m, m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel *m)
{
    if (!m || !m->zapper_offered)
        return;
    m->zapper_crosshair = !m->zapper_crosshair;
    launcher_binds_set_zapper(m, m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_set_solar_source(LauncherModel *m, int source)
{
    if (m && m->solar_offered && (source == 0 || source == 1))
        m->solar_source = source;
}

void launcher_model_set_solar_manual_step(LauncherModel *m, int step)
{
    if (m && m->solar_offered)
        m->solar_level = step < 0 ? 0 : (step > 8 ? 8 : step);
}

void launcher_model_set_solar_full_sun(LauncherModel *m, int value)
{
    if (m && m->solar_offered)
        m->solar_full_sun = value < 300 ? 300 : (value > 1200 ? 1200 : value);
}

void launcher_model_set_solar_zip(LauncherModel *m, const char *zip)
{
    if (m && m->solar_offered)
        copy_trimmed(m->solar_zip, sizeof m->solar_zip, zip);
}

void launcher_model_set_solar_country(LauncherModel *m, const char *country)
{
    if (m && m->solar_offered)
        copy_trimmed(m->solar_country, sizeof m->solar_country, country);
}
