// The mod interface's display members: the widescreen and HUD tagging
// forwarders, the display size and the HD-texture switches. Kept apart from
// the core members so that a program pulls in the widescreen and texture
// layers only when a plug-in calls these.
#include <cstdio>

#include "gpu/gpu.h"
#include "gpu/ws_state.h"
#include "mods/mod_runtime.h"
#include "textures/gpu_hd_textures.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_sites.h"
#include "widescreen/ws_tags.h"

extern "C" {

int psx_mod_widescreen_x_margin() { return psx_ws_x_margin(); }

int psx_mod_widescreen_view_x_margin() { return gpu_ws_configured_x_reveal(); }

// The result is a constant 1, so a plug-in cannot tell from it whether the tag had an effect.
int psx_mod_tag_hud_primitive(uint32_t packet_addr, int side)
{
    gpu_ws_tag_hud_primitive(packet_addr, side);
    return 1;
}

int psx_mod_anchor_hud_primitive(uint32_t packet_addr, int anchor)
{
    gpu_ws_tag_hud_prim(packet_addr, anchor);
    return 1;
}

void psx_mod_tag_screen_mask_quad(uint32_t packet_addr) { gpu_ws_tag_screen_mask_quad(packet_addr); }

void psx_mod_tag_radial_screen_mask_quad(uint32_t packet_addr, float scale)
{
    gpu_ws_tag_radial_screen_mask_quad(packet_addr, scale);
}

int psx_mod_tag_world_primitive(uint32_t packet_addr, int world)
{
    gpu_ws_tag_world_primitive(packet_addr, world);
    return 1;
}

void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }

uint32_t psx_mod_display_width()
{
    // Each call asks the GPU layer again and keeps nothing, so a plug-in that stores the number
    // must ask again after a display mode change. The braces zero the struct, so a field the query
    // leaves alone reads as 0.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.width;
}

uint32_t psx_mod_display_height()
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.lines;
}

int psx_mod_set_hd_texture_pack(const char *resource_id, int replacements, int dumping)
{
    char path[4096];
    // The tests run left to right: a null or empty id is refused before the lookup sees it, and
    // path is read further down only after the lookup has succeeded.
    if (!resource_id || !*resource_id || !psx_mod_current_resource_path(resource_id, path, sizeof path)) {
        std::fprintf(stderr, "korvantel: HD textures require a selected pack folder\n");
        return 0;
    }
    // Zeroed so that the message below prints as an empty string if the call fails without writing
    // one.
    char error[512] = {};
    if (!gpu_hd_textures_configure(path, replacements, dumping, error, sizeof error)) {
        std::fprintf(stderr, "korvantel: HD textures: %s\n", error);
        return 0;
    }
    std::printf("korvantel: HD textures: %s (replacements %s, dumping %s)\n", path, replacements ? "on" : "off",
                dumping ? "on" : "off");
    return 1;
}

int psx_mod_reload_hd_texture_pack()
{
    char error[512] = {};
    const int r = gpu_hd_textures_reload(error, sizeof error);
    // A non-zero result is passed on unchanged; 0 is returned after the reason has been printed.
    if (r)
        return r;
    std::fprintf(stderr, "korvantel: HD textures: %s\n", error);
    return 0;
}

int psx_mod_set_hd_texture_dump(int on)
{
    GpuHdTextureDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    // Without a configured root folder the dump switch is left as it was and 0 is returned.
    if (!diag.root || !*diag.root)
        return 0;
    gpu_hd_textures_set_dump_enabled(on);
    return 1;
}

} // extern "C"
