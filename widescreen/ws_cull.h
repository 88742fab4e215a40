// Configuration and shard-facing evaluators of the widened culling: the
// setters start-up calls with the game.toml site lists and records, the
// evaluators native overlay shards call directly, the angle and
// aspect-cone sites and their debug read-out. The interpreter's questions
// are in widescreen/ws_sites.h.
#pragma once

#include <cstdint>

// Stores a site list: addresses masked to physical, sorted ascending and
// without duplicates; at most 256 kept (with a warning naming the list).
// Returns the number stored.
int ws_explicit_store(uint32_t *items, const uint32_t *values, int count, const char *name);
// Recomputes whether the interpreter asks the sites at all, and the pages
// it asks them on (widescreen/site_pages.h); every setter of a site list,
// a mode or a margin calls it.
void ws_sites_refresh_live();

void gpu_ws_set_explicit_cull_sites(const uint32_t *bias, int bias_n, const uint32_t *slti, int slti_n,
                                    const uint32_t *range, int range_n);
void gpu_ws_set_bias_lower_cull_sites(const uint32_t *list, int n);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t *list, int n);
void gpu_ws_set_negsub_cull_sites(const uint32_t *list, int n);
void gpu_ws_set_vxrange_cull_sites(const uint32_t *list, int n);
void gpu_ws_set_depth_cull_sites(const uint32_t *list, int n);
void gpu_ws_set_plane_nx_sites(const uint32_t *list, int n);
void gpu_ws_set_xclip_load_sites(const uint32_t *list, int n);
void gpu_ws_set_branch_cull_sites(const uint32_t *bltz, int bltz_n, const uint32_t *bgez, int bgez_n,
                                  const uint32_t *keep, int keep_n);
// width 0 means 320.
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t *list, int n, int width);
void gpu_ws_set_cull_keep_sites(const uint32_t *pcs, const uint32_t *expected, const uint32_t *results, int n);
// More than 256 records stop the process (the reader refuses them first).
void gpu_ws_set_masked_reject_sites(const uint32_t *pcs, const uint32_t *expected, const uint32_t *masks, int n);
void gpu_ws_set_cull_scale_sites(const uint32_t *pcs, const uint32_t *expected, const uint32_t *operands,
                                 const uint32_t *half_extents, int n);
void gpu_ws_set_signed_x_bound_sites(const uint32_t *addresses, const uint32_t *expected, int n);
void gpu_ws_set_cull_imms(const uint32_t *w, int w_count, const uint32_t *h, int h_count);
void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop);
int ws_auto_backdrop_on();
// Mod interface: NCLIP rescue sites (bad arguments stop the process).
void psx_mod_set_native_wide_nclip_sites(const uint32_t *pcs, const uint32_t *instructions, int n);
void psx_mod_set_native_wide_nclip_previous_site(uint32_t pc, uint32_t instruction);
uint64_t gpu_ws_native_wide_nclip_rescues();

// Evaluators offered to native shards beside those of ws_sites.h.
int psx_ws_cull_bltz_hi(int32_t v);
int32_t psx_ws_cull_lui_hi(uint32_t insn);
int psx_ws_cull_keep_result(int vanilla, int widened);
int psx_ws_masked_reject(uint32_t value, uint32_t mask);
int32_t psx_ws_cull_scale(int32_t v, int32_t half_extent);

// ---- Angle and aspect-cone sites ------------------------------------------------------

struct WidescreenAspectConeSiteDebug {
    uint32_t address;  // site pc | 0x80000000
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
};

void gpu_ws_set_angle_sites(const uint32_t *pcs, const uint32_t *expected, int n);
int psx_ws_angle_widen(int angle);
int psx_ws_widen_angle_q12(int angle, int extra);
void gpu_ws_angle_stats(uint64_t *calls, uint64_t *identity_43, uint32_t *max_vanilla, uint32_t *max_widened);

void gpu_ws_set_aspect_cone(const uint32_t *pcs, const uint32_t *expected, const uint32_t *cosine_thresholds,
                            const uint32_t *object_regs, const uint32_t *x_regs, const uint32_t *z_regs,
                            const uint32_t *y_regs, const uint32_t *queue_guards, int n, uint32_t forward_addr,
                            uint32_t object_type_offset, uint32_t hysteresis_pixels, uint32_t queue_reserve,
                            const uint32_t *queue_count_addrs, const uint32_t *queue_capacities,
                            const uint32_t *queue_type_masks);
int psx_ws_aspect_cone_result(uint32_t pc, int vanilla, uint32_t object, int32_t x, int32_t z, int32_t y);
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy,
                                int32_t cosine_q10, int32_t extra_pixels);
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, WidescreenAspectConeSiteDebug *out);
// Global counters in the order of the site record; high-water marks of the
// three queues.
void gpu_ws_aspect_cone_stats(uint64_t out[8], uint32_t highwater[3]);
// Non-zero when angle or aspect-cone sites are configured.
int ws_cone_sites_configured();
// Marks the pages of the angle and aspect-cone sites (site_pages.h).
void ws_cone_sites_mark_pages();
