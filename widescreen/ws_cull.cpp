// Widened screen-edge culling: the cull margin of this frame, the sorted
// site lists and site records configured from game.toml, the evaluators
// that recompute each guest test with the margin, the automatic screen-cull
// detection and the NCLIP rescue of the mod interface.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gpu/ws_state.h"
#include "machine/gte_precision.h"
#include "widescreen/site_pages.h"
#include "widescreen/ws_cull.h"
#include "widescreen/ws_internal.h"
#include "widescreen/ws_sites.h"

// Recomputes guest screen-edge tests so that objects in the widened side strips are not culled.
// Setters fill static tables keyed by physical address, and those that add or remove sites then
// call ws_sites_refresh_live, which updates this flag and the marked pages. At run time a caller
// first asks whether an instruction address is a site, then passes the guest's operands to the
// matching evaluator. The evaluators take the margin from psx_ws_x_margin on each call, so a
// changed aspect or scope takes effect without reloading the tables. With a margin of zero or less
// they fall back to the unwidened test.
int g_psx_ws_interp_live = 0;

namespace {

constexpr int kCap = 256;

// The first n items are physical addresses in ascending order; in_list relies on that order for
// its binary search.
struct PcList {
    uint32_t items[kCap];
    int n;
};

PcList s_bias, s_slti, s_range, s_bias_lower, s_slti_lower, s_negsub, s_vxrange, s_depth, s_plane_nx, s_xclip_load,
    s_bltz, s_bgez, s_branch_keep, s_clip_edge;

// Expected holds the full instruction word, and a record applies only when both address and word
// match, so other code loaded at the same address is left alone. Result is stored as 0 or 1.
struct KeepSite {
    uint32_t pc, expected, result;
};
struct RejectSite {
    uint32_t pc, expected, mask;
};
// An operand of 0 scales rs and 1 scales rt. A half_extent of 0 leaves both operands as they are.
struct ScaleSite {
    uint32_t pc, expected, operand, half_extent;
};
struct BoundSite {
    uint32_t address, expected;
};
// Previous selects which of the two GTE sign queries psx_ws_nclip_branch uses.
struct NclipSite {
    uint32_t pc, instruction;
    uint8_t previous;
};

KeepSite s_keep[kCap];
int s_keep_n = 0;
RejectSite s_reject[kCap];
int s_reject_n = 0;
ScaleSite s_scale[kCap];
int s_scale_n = 0;
BoundSite s_bound[64];
int s_bound_n = 0;
NclipSite s_nclip[kCap];
int s_nclip_n = 0;
uint64_t s_nclip_rescues = 0;

int s_clip_edge_width = 320;
// Only the first s_w_imm_n entries count. They are compared with the raw 16-bit immediate, without
// sign extension.
uint32_t s_w_imms[8] = {320, 321};
int s_w_imm_n = 2;
uint32_t s_h_imms[8] = {224, 241};
int s_h_imm_n = 2;
int s_auto_cull = 0;
int s_auto_backdrop = 0;

// Drops the top three address bits so that the segment mirrors compare equal: 0x80012340 and
// 0xA0012340 both become 0x00012340.
inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

bool in_list(const PcList &l, uint32_t pc)
{
    const uint32_t p = phys(pc);
    return std::binary_search(l.items, l.items + l.n, p);
}

void store_list(PcList &l, const uint32_t *values, int count, const char *name)
{
    l.n = ws_explicit_store(l.items, values, count, name);
}

int clamp_n(int n, int cap) { return n < 0 ? 0 : (n > cap ? cap : n); }

// x * num / den rounded half away from zero (d > 0).
int64_t round_div(int64_t x, int64_t d)
{
    // Half the divisor is added on the side away from zero, because C++ division truncates. For d
    // = 2, x = 7 gives 8 / 2 = 4 and x = -7 gives -(8 / 2) = -4.
    return x >= 0 ? (x + d / 2) / d : -((d / 2 - x) / d);
}

int32_t clamp32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int32_t)v);
}

// A new list must be entered here too: any_address_site and mark_site_pages walk this table, so a
// list left out would neither raise the live flag nor get its pages marked.
const PcList *const kLists[] = {&s_bias,    &s_slti,    &s_range, &s_bias_lower, &s_slti_lower,
                                &s_negsub,  &s_vxrange, &s_depth, &s_plane_nx,   &s_xclip_load,
                                &s_bltz,    &s_bgez,    &s_branch_keep, &s_clip_edge};

// A site configured at some address (the automatic hooks aside).
bool any_address_site()
{
    for (const PcList *l : kLists)
        if (l->n > 0)
            return true;
    return s_keep_n || s_reject_n || s_scale_n || s_bound_n || s_nclip_n || ws_local_width_count ||
           ws_cone_sites_configured() || ws_backdrop_sites_configured();
}

bool any_site() { return any_address_site() || s_auto_cull || s_auto_backdrop; }

// Marks the pages of every configured site; every page when the automatic
// hooks may find a site anywhere, or when nothing but them could answer.
void mark_site_pages()
{
    // The marks are rebuilt from nothing between begin and commit, so the tables and their counts
    // must be up to date before this runs.
    psx_site_pages_begin(PSX_SITE_PAGE_WS);
    if (s_auto_cull || s_auto_backdrop || !any_address_site()) {
        psx_site_pages_mark_all(PSX_SITE_PAGE_WS);
        psx_site_pages_commit();
        return;
    }
    for (const PcList *l : kLists)
        psx_site_pages_mark(PSX_SITE_PAGE_WS, l->items, l->n);
    for (int k = 0; k < s_keep_n; ++k)
        psx_site_pages_mark(PSX_SITE_PAGE_WS, &s_keep[k].pc, 1);
    for (int k = 0; k < s_reject_n; ++k)
        psx_site_pages_mark(PSX_SITE_PAGE_WS, &s_reject[k].pc, 1);
    for (int k = 0; k < s_scale_n; ++k)
        psx_site_pages_mark(PSX_SITE_PAGE_WS, &s_scale[k].pc, 1);
    for (int k = 0; k < s_bound_n; ++k)
        psx_site_pages_mark(PSX_SITE_PAGE_WS, &s_bound[k].address, 1);
    for (int k = 0; k < s_nclip_n; ++k)
        psx_site_pages_mark(PSX_SITE_PAGE_WS, &s_nclip[k].pc, 1);
    psx_site_pages_mark(PSX_SITE_PAGE_WS, ws_local_width_sites, ws_local_width_count);
    ws_cone_sites_mark_pages();
    ws_backdrop_sites_mark_pages();
    psx_site_pages_commit();
}

bool is_width_imm(uint32_t v)
{
    for (int k = 0; k < s_w_imm_n; ++k)
        if (s_w_imms[k] == v)
            return true;
    return false;
}

bool is_height_imm(uint32_t v)
{
    for (int k = 0; k < s_h_imm_n; ++k)
        if (s_h_imms[k] == v)
            return true;
    return false;
}

bool is_slti_width(uint32_t w)
{
    const uint32_t op = w >> 26;
    return (op == 0x0A || op == 0x0B) && is_width_imm(w & 0xFFFFu);
}

}  // namespace

void ws_sites_refresh_live()
{
    // Sites alone are not enough: a mode or a positive override must also be able to yield a
    // margin. An override of 0 does not count here, though psx_ws_x_margin honours it as a forced
    // zero.
    g_psx_ws_interp_live = (any_site() && (ws_mode != 0 || ws_margin_override > 0)) ? 1 : 0;
    mark_site_pages();
}

int ws_explicit_store(uint32_t *items, const uint32_t *values, int count, const char *name)
{
    // A null or empty list clears the stored one, since the caller takes the result as the new
    // count.
    if (count <= 0 || !values)
        return 0;
    if (count > kCap) {
        std::fprintf(stderr,
                     "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                     "interpreted code\n",
                     name, count, kCap);
        // The cut comes before sorting and removing duplicates, so the first 256 entries in the
        // caller's order survive, and repeats among them use up room.
        count = kCap;
    }
    for (int k = 0; k < count; ++k)
        items[k] = values[k] & 0x1FFFFFFFu;
    // Masking must come before the sort, and the sort before unique, which drops only neighbouring
    // repeats. Two mirrors of one address thus end up as a single entry.
    std::sort(items, items + count);
    return (int)(std::unique(items, items + count) - items);
}

// ---- Margin ---------------------------------------------------------------------------

int psx_ws_x_margin()
{
    // With the widening limited to a local view, code running outside that scope gets the original
    // tests, even when an override is set.
    if (ws_local_view_only && !ws_local_view_scope)
        return 0;
    // Zero is a valid override that turns the widening off; a negative value means that none is
    // set.
    if (ws_margin_override >= 0)
        return ws_margin_override;
    const int mode = ws_mode;
    if (mode == 2) {
        // Compares num/den with 4/3 by cross-multiplying in 64 bits. 4:3 gives 12 <= 12 and needs
        // no margin; 16:9 gives 48 > 36 and goes on.
        if ((int64_t)ws_cfg_num * 3 <= (int64_t)ws_cfg_den * 4)
            return 0;
        int e = ws_nw_configured_offset();
        if (ws_view_camera_addr != 0)
            e *= 2;
        return e + ws_cull_guard_pixels;
    }
    const int32_t xnum = ws_xnum, xden = ws_xden;
    if (xnum == xden || xnum <= 0)
        return 0;
    if (mode == 1 && gpu_ws_present_native_43())
        return 0;
    // Half of a 320-pixel screen is 160, and the squeeze xnum/xden reveals 160 * (xden / xnum - 1)
    // more pixels per side, rounded to the nearest. For 3/4 that is (160 + 1) / 3 = 53, plus the
    // guard.
    return ((xden - xnum) * 160 + xnum / 2) / xnum + ws_cull_guard_pixels;
}

int psx_ws_activation_margin()
{
    const int m = psx_ws_x_margin();
    // The extra guard is added only to a real margin, so an unwidened picture keeps its original
    // activation distance.
    return m > 0 ? m + ws_activation_guard_pixels : 0;
}

// ---- Setters ----------------------------------------------------------------------------

void gpu_ws_set_explicit_cull_sites(const uint32_t *bias, int bias_n, const uint32_t *slti, int slti_n,
                                    const uint32_t *range, int range_n)
{
    store_list(s_bias, bias, bias_n, "bias_sites");
    store_list(s_slti, slti, slti_n, "slti_sites");
    store_list(s_range, range, range_n, "range_sites");
    ws_sites_refresh_live();
}

void gpu_ws_set_bias_lower_cull_sites(const uint32_t *list, int n)
{
    // Unlike store_list, this clamps without a warning and keeps duplicates. The binary search in
    // in_list only needs the order, so repeats do no harm.
    n = list ? clamp_n(n, kCap) : 0;
    for (int k = 0; k < n; ++k)
        s_bias_lower.items[k] = phys(list[k]);
    std::sort(s_bias_lower.items, s_bias_lower.items + n);
    s_bias_lower.n = n;
    ws_sites_refresh_live();
}

#define KV_WS_LIST_SETTER(fn, list, key)              \
    void fn(const uint32_t *values, int n)            \
    {                                                 \
        store_list(list, values, n, key);             \
        ws_sites_refresh_live();                      \
    }
KV_WS_LIST_SETTER(gpu_ws_set_slti_lower_cull_sites, s_slti_lower, "slti_lower_sites")
KV_WS_LIST_SETTER(gpu_ws_set_negsub_cull_sites, s_negsub, "negsub_sites")
KV_WS_LIST_SETTER(gpu_ws_set_vxrange_cull_sites, s_vxrange, "vxrange_sites")
KV_WS_LIST_SETTER(gpu_ws_set_depth_cull_sites, s_depth, "depth_sites")
KV_WS_LIST_SETTER(gpu_ws_set_plane_nx_sites, s_plane_nx, "plane_nx_sites")
KV_WS_LIST_SETTER(gpu_ws_set_xclip_load_sites, s_xclip_load, "xclip_load_sites")
#undef KV_WS_LIST_SETTER

void gpu_ws_set_branch_cull_sites(const uint32_t *bltz, int bltz_n, const uint32_t *bgez, int bgez_n,
                                  const uint32_t *keep, int keep_n)
{
    store_list(s_bltz, bltz, bltz_n, "bltz_sites");
    store_list(s_bgez, bgez, bgez_n, "bgez_sites");
    store_list(s_branch_keep, keep, keep_n, "branch_keep_sites");
    ws_sites_refresh_live();
}

void gpu_ws_set_clip_edge_x_load_sites(const uint32_t *list, int n, int width)
{
    store_list(s_clip_edge, list, n, "clip_edge_x_load_sites");
    s_clip_edge_width = width == 0 ? 320 : width;
    ws_sites_refresh_live();
}

void gpu_ws_set_cull_keep_sites(const uint32_t *pcs, const uint32_t *expected, const uint32_t *results, int n)
{
    n = (pcs && expected) ? clamp_n(n, kCap) : 0;
    // A null results array means result 0 for all records; any non-zero entry becomes 1.
    for (int k = 0; k < n; ++k)
        s_keep[k] = KeepSite{phys(pcs[k]), expected[k], results && results[k] ? 1u : 0u};
    s_keep_n = n;
    ws_sites_refresh_live();
}

void gpu_ws_set_masked_reject_sites(const uint32_t *pcs, const uint32_t *expected, const uint32_t *masks, int n)
{
    // The unsigned comparison also catches a negative count. It runs before the null check, so a
    // bad count stops the process even with null arrays.
    if ((uint32_t)n > (uint32_t)kCap) {
        std::fprintf(stderr, "korvantel: invalid masked reject site count %d\n", n);
        std::abort();
    }
    if (!pcs || !expected || !masks)
        n = 0;
    for (int k = 0; k < n; ++k)
        s_reject[k] = RejectSite{phys(pcs[k]), expected[k], masks[k]};
    s_reject_n = n;
    ws_sites_refresh_live();
}

void gpu_ws_set_cull_scale_sites(const uint32_t *pcs, const uint32_t *expected, const uint32_t *operands,
                                 const uint32_t *half_extents, int n)
{
    n = (pcs && expected) ? clamp_n(n, kCap) : 0;
    // Missing operands default to rs, and missing half extents to 0, which makes
    // psx_ws_cull_scale_site compare the values unscaled.
    for (int k = 0; k < n; ++k)
        s_scale[k] = ScaleSite{phys(pcs[k]), expected[k], operands && operands[k] ? 1u : 0u,
                               half_extents ? half_extents[k] : 0u};
    s_scale_n = n;
    ws_sites_refresh_live();
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t *addresses, const uint32_t *expected, int n)
{
    n = (addresses && expected) ? clamp_n(n, 64) : 0;
    for (int k = 0; k < n; ++k)
        s_bound[k] = BoundSite{phys(addresses[k]), expected[k]};
    s_bound_n = n;
    ws_sites_refresh_live();
}

void gpu_ws_set_cull_imms(const uint32_t *w, int w_count, const uint32_t *h, int h_count)
{
    // A given list replaces the old one entirely, cut to eight entries; a null or empty one leaves
    // the current values in force. Width and height are handled independently.
    if (w && w_count > 0) {
        s_w_imm_n = w_count > 8 ? 8 : w_count;
        std::copy(w, w + s_w_imm_n, s_w_imms);
    }
    if (h && h_count > 0) {
        s_h_imm_n = h_count > 8 ? 8 : h_count;
        std::copy(h, h + s_h_imm_n, s_h_imms);
    }
}

void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop)
{
    s_auto_cull = auto_screen_x != 0 ? 1 : 0;
    s_auto_backdrop = auto_backdrop != 0 ? 1 : 0;
    ws_sites_refresh_live();
}

int psx_ws_auto_cull_on() { return s_auto_cull; }
int ws_auto_backdrop_on() { return s_auto_backdrop; }

void psx_mod_set_native_wide_nclip_sites(const uint32_t *pcs, const uint32_t *instructions, int n)
{
    if (n < 0 || n > kCap || (n > 0 && (!pcs || !instructions)))
        std::abort();
    for (int k = 0; k < n; ++k) {
        const uint32_t w = instructions[k], op = w >> 26, rt = (w >> 16) & 31;
        // Accepts only branches that test one register against zero: opcode 1 with rt 0 or 1
        // (bltz, bgez), and opcodes 6 and 7 with rt 0 (blez, bgtz). psx_ws_nclip_branch decodes
        // just these forms.
        const bool ok = (op == 1 && rt <= 1) || ((op == 6 || op == 7) && rt == 0);
        if (!ok)
            std::abort();
        // Previous is cleared here, so psx_mod_set_native_wide_nclip_previous_site has to be
        // called after this setter, and again whenever the list is replaced.
        s_nclip[k] = NclipSite{phys(pcs[k]), w, 0};
    }
    s_nclip_n = n;
    s_nclip_rescues = 0;
    ws_sites_refresh_live();
}

void psx_mod_set_native_wide_nclip_previous_site(uint32_t pc, uint32_t instruction)
{
    for (int k = 0; k < s_nclip_n; ++k)
        if (s_nclip[k].pc == phys(pc) && s_nclip[k].instruction == instruction) {
            s_nclip[k].previous = 1;
            return;
        }
    // Marking a site that was not registered with exactly this address and instruction is a caller
    // error and stops the process.
    std::abort();
}

uint64_t gpu_ws_native_wide_nclip_rescues() { return s_nclip_rescues; }

// ---- Site tests --------------------------------------------------------------------------

int psx_ws_is_cull_bias_site(uint32_t pc) { return in_list(s_bias, pc); }
// These tests report only whether an address is listed. They ignore the margin, which the
// evaluators handle.
int psx_ws_is_cull_bias_lower_site(uint32_t pc) { return in_list(s_bias_lower, pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return in_list(s_slti, pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return in_list(s_slti_lower, pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return in_list(s_range, pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return in_list(s_negsub, pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return in_list(s_vxrange, pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return in_list(s_depth, pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return in_list(s_plane_nx, pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return in_list(s_xclip_load, pc); }
int psx_ws_is_cull_bltz_site(uint32_t pc) { return in_list(s_bltz, pc); }
int psx_ws_is_cull_bgez_site(uint32_t pc) { return in_list(s_bgez, pc); }
int psx_ws_is_cull_branch_keep_site(uint32_t pc) { return in_list(s_branch_keep, pc); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) { return in_list(s_clip_edge, pc); }
int psx_ws_clip_edge_width() { return s_clip_edge_width; }

int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t insn)
{
    const uint32_t p = phys(pc);
    for (int k = 0; k < s_bound_n; ++k)
        if (s_bound[k].address == p && s_bound[k].expected == insn)
            return 1;
    return 0;
}

int psx_ws_is_cull_w_imm(uint32_t imm) { return is_width_imm(imm) ? 1 : 0; }

// ---- Evaluators ---------------------------------------------------------------------------

int psx_ws_cull_slti(int32_t v, uint32_t imm)
{
    const int32_t i = (int16_t)(imm & 0xFFFFu);
    const int m = psx_ws_x_margin();
    // Moves the right edge outwards; the sum is formed in 64 bits so that it cannot overflow. With
    // an immediate of 320 and a margin of 53 the test becomes v < 373.
    return m > 0 ? ((int64_t)v < (int64_t)i + m) : (v < i);
}

int psx_ws_cull_slti_lower(int32_t v, uint32_t insn)
{
    const int32_t i = (int16_t)(insn & 0xFFFFu);
    const int m = psx_ws_x_margin();
    // The counterpart for a left edge: the limit moves down, so an immediate of 0 with a margin of
    // 53 becomes v < -53.
    return m > 0 ? ((int64_t)v < (int64_t)i - m) : (v < i);
}

int psx_ws_cull_sltiu(uint32_t v, uint32_t imm)
{
    const uint32_t s = (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu);
    const uint32_t i = (uint32_t)(int32_t)(int16_t)(imm & 0xFFFFu);
    const int m = psx_ws_x_margin();
    // One unsigned comparison checks both edges, because negative values wrap to huge ones.
    // Shifting by m and widening by 2m accepts -m <= s < i + m. For i = 320 and m = 53 the limit
    // is 426: s = -53 gives 0 and s = 372 gives 425, both inside, while 373 gives 426 and fails.
    return m > 0 ? (s + (uint32_t)m < i + 2u * (uint32_t)m) : (s < i);
}

int psx_ws_cull_vxrange(uint32_t v, uint32_t imm)
{
    const uint32_t i = (uint32_t)(int32_t)(int16_t)(imm & 0xFFFFu);
    const int m = psx_ws_x_margin();
    // The same two-sided test with the sum wrapped to 16 bits, for a coordinate held in a
    // halfword: 0xFFCB (-53) plus 53 wraps to 0 and passes.
    return m > 0 ? (((v + (uint32_t)m) & 0xFFFFu) < i + 2u * (uint32_t)m) : ((v & 0xFFFFu) < i);
}

int psx_ws_cull_bltz(int32_t v)
{
    const int m = psx_ws_x_margin();
    return m > 0 ? (v < -m) : (v < 0);
}

int psx_ws_cull_bgez(int32_t v)
{
    const int m = psx_ws_x_margin();
    // The exact complement of psx_ws_cull_bltz, so paired branches agree at every value: with a
    // margin of 53, -53 is kept here and not rejected there.
    return v >= -(m > 0 ? m : 0);
}

int psx_ws_cull_bltz_hi(int32_t v)
{
    const int m = psx_ws_x_margin();
    // For coordinates whose whole pixels sit in the upper halfword. A margin of 53 gives the limit
    // -3473408; the product is taken in 64 bits because a large margin would overflow 32.
    return (int64_t)v < -((int64_t)(m > 0 ? m : 0) * 65536);
}

int32_t psx_ws_cull_lui_hi(uint32_t insn)
{
    const int32_t x = (int16_t)(insn & 0xFFFFu);
    const int m = psx_ws_x_margin();
    if (m <= 0)
        return (int32_t)((insn & 0xFFFFu) << 16);
    // The sign of the immediate tells which edge it is, and each edge moves away from zero. 320
    // with a margin of 53 gives 373, or 0x01750000 after the shift. Zero names no side and stays.
    if (x > 0)
        return (int32_t)((uint32_t)(x + m) << 16);
    if (x == 0)
        return 0;
    return (int32_t)((uint32_t)(x - m) << 16);
}

int psx_ws_cull_keep_result(int vanilla, int widened)
{
    return psx_ws_x_margin() > 0 ? (widened != 0) : vanilla;
}

int psx_ws_masked_reject(uint32_t value, uint32_t mask)
{
    // With a margin, only the bits in the mask can still reject. A value of 3 rejects in the
    // original test, but with a mask of 4 it passes.
    return psx_ws_x_margin() > 0 ? ((value & mask) != 0) : (value != 0);
}

// Replaces the loaded bound with the largest signed value, so that a signed "beyond the bound"
// comparison cannot succeed.
uint32_t psx_ws_xclip_bound(uint32_t v) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFFu : v; }

int psx_ws_clip_edge_x(int32_t v, int width)
{
    const int m = psx_ws_x_margin();
    if (m <= 0)
        return v;
    // Only the two exact edge values move: 0 becomes -53 and a width of 320 becomes 373 for a
    // margin of 53. Other coordinates lie inside or were set on purpose by the data and pass
    // unchanged.
    if (v == 0)
        return -m;
    if (v == width)
        return v + m;
    return v;
}

int psx_ws_screen_x_bound(int32_t v)
{
    const int m = psx_ws_x_margin();
    if (m <= 0 || v == 0)
        return v;
    // Each bound moves away from the centre by its sign: -160 becomes -213 and 160 becomes 213 for
    // a margin of 53.
    return v < 0 ? v - m : v + m;
}

int psx_ws_player_x_bound(uint32_t v)
{
    const int m = psx_ws_x_margin();
    if (m <= 0)
        return (int)v;
    // Scales by the widened width over 320 instead of adding the margin. With a margin of 53 that
    // is 426 / 320, so 160 becomes 213.
    return (int)(int32_t)((int64_t)(int32_t)v * (2 * m + 320) / 320);
}

int32_t psx_ws_cull_scale(int32_t v, int32_t half_extent)
{
    const int m = psx_ws_x_margin();
    if (m <= 0 || half_extent <= 0)
        return v;
    // Grows v in the ratio of the widened half extent to the original one. For a half extent of
    // 160 and a margin of 53, 1000 * 213 / 160 gives 1331.
    return clamp32((int64_t)v * (half_extent + m) / half_extent);
}

int psx_ws_depth_bound(int32_t v)
{
    const int64_t d = (int64_t)ws_cfg_den * 4;
    if (psx_ws_x_margin() <= 0 || d <= 0)
        return v;
    // Scales by the aspect relative to 4:3, not by the margin, which serves only as the on switch.
    // At 16:9 the factor is 48 / 36, so 300 becomes 400.
    return clamp32(round_div((int64_t)v * ws_cfg_num * 3, d));
}

uint32_t psx_ws_plane_nx(uint32_t v)
{
    if (psx_ws_x_margin() <= 0)
        return v;
    int half = 0, wide = 0;
    // A local viewport has its own proportions, so its half-to-wide ratio takes precedence over
    // the configured aspect.
    if (ws_local_viewport_layout(nullptr, &half, &wide, nullptr) && wide > 0)
        return (uint32_t)clamp32(round_div((int64_t)(int32_t)v * half, wide));
    const int64_t d = (int64_t)ws_cfg_num * 3;
    if (d <= 0)
        return v;
    // The inverse of the ratio in psx_ws_depth_bound: at 16:9 it is 36 / 48, so 4096 becomes 3072.
    return (uint32_t)clamp32(round_div((int64_t)(int32_t)v * ws_cfg_den * 4, d));
}

// ---- Site records ---------------------------------------------------------------------------

int psx_ws_cull_keep_site(uint32_t pc, uint32_t insn, int cond, int32_t *out)
{
    const uint32_t p = phys(pc);
    for (int k = 0; k < s_keep_n; ++k)
        if (s_keep[k].pc == p && s_keep[k].expected == insn) {
            // A matching site returns 1 even without a margin, handing back the original
            // condition, so the caller can use the output in both cases.
            if (out)
                *out = psx_ws_x_margin() <= 0 ? cond : (int32_t)s_keep[k].result;
            return 1;
        }
    return 0;
}

int psx_ws_masked_reject_site(uint32_t pc, uint32_t insn, uint32_t value, int taken)
{
    const uint32_t p = phys(pc);
    // At a matching site the outcome is worked out from value alone; taken is returned only when
    // no record matches.
    for (int k = 0; k < s_reject_n; ++k)
        if (s_reject[k].pc == p && s_reject[k].expected == insn)
            return psx_ws_x_margin() <= 0 ? (value != 0) : ((value & s_reject[k].mask) != 0);
    return taken;
}

int psx_ws_cull_scale_site(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, int32_t *out)
{
    const uint32_t p = phys(pc);
    for (int k = 0; k < s_scale_n; ++k) {
        const ScaleSite &s = s_scale[k];
        if (s.pc != p || s.expected != insn)
            continue;
        const int m = psx_ws_x_margin();
        const int64_t h = (int32_t)s.half_extent;
        if (m > 0 && h > 0) {
            // The reference points at this function's own copies, so the guest registers keep
            // their values and only the comparison sees the scaled operand.
            uint32_t &op = s.operand ? rt : rs;
            op = (uint32_t)clamp32((int64_t)(int32_t)op * (h + m) / h);
        }
        // Function code 0x2A is slt and compares signed; any other matching word is compared
        // unsigned, as sltu does.
        if (out)
            *out = (insn & 63u) == 0x2A ? ((int32_t)rs < (int32_t)rt) : (rs < rt);
        return 1;
    }
    return 0;
}

int psx_ws_nclip_branch(uint32_t pc, uint32_t insn, uint32_t value, int taken)
{
    // Cheap exits first: without sites, the setting or a margin, the guest's own branch decision
    // stands.
    if (s_nclip_n == 0 || !ws_precise_nclip_cfg || psx_ws_x_margin() <= 0)
        return taken;
    const uint32_t p = phys(pc);
    const NclipSite *site = nullptr;
    for (int k = 0; k < s_nclip_n; ++k)
        if (s_nclip[k].pc == p && s_nclip[k].instruction == insn) {
            site = &s_nclip[k];
            break;
        }
    if (!site)
        return taken;
    int32_t sign = 0;
    const int have = site->previous ? gte_nclip_native_wide_previous_sign((int32_t)value, &sign)
                                    : gte_nclip_native_wide_sign((int32_t)value, &sign);
    // The GTE side may have no wide sign for this value. The original decision is then kept rather
    // than guessed.
    if (!have)
        return taken;
    const uint32_t op = insn >> 26;
    int r;
    if (op == 6)
        r = sign <= 0;
    else if (op == 7)
        r = sign > 0;
    else
        r = (insn & (1u << 16)) ? sign >= 0 : sign < 0;
    // Counts only changed decisions. Since r is 0 or 1, taken must be passed in the same form, or
    // equal outcomes would count as rescues.
    if (r != taken)
        ++s_nclip_rescues;
    return r;
}

// ---- Automatic detection ----------------------------------------------------------------------

int psx_ws_func_has_screen_cull(const uint32_t *words, int n)
{
    bool w = false, h = false;
    for (int k = 0; k < n; ++k) {
        const uint32_t op = words[k] >> 26;
        // Only slti (0x0A) and sltiu (0x0B) are considered. One of them must use a width and
        // another a height, in either order, because a lone 320 is weak evidence of a screen test.
        if (op != 0x0A && op != 0x0B)
            continue;
        const uint32_t imm = words[k] & 0xFFFFu;
        if (is_width_imm(imm))
            w = true;
        else if (is_height_imm(imm))
            h = true;
        if (w && h)
            return 1;
    }
    return 0;
}

int psx_ws_cull_bltz_at(const uint32_t *words, int n, int index)
{
    if (index < 0 || index >= n)
        return 0;
    const uint32_t b = words[index];
    // The mask keeps the opcode and the rt field, so only bltz passes, whatever its register or
    // offset.
    if ((b & 0xFC1F0000u) != 0x04000000u)
        return 0;
    // The simple form: a left-edge bltz whose following word, the delay slot, already compares
    // with a screen width.
    if (index + 1 < n && is_slti_width(words[index + 1]))
        return 1;
    if (index < 1)
        return 0;
    const uint32_t prev = words[index - 1];
    const uint32_t rs = (b >> 21) & 31;
    // The sized form tests x + size < 0, then x - size against the width. The word before the
    // branch must be an addu whose destination is the register being tested.
    if ((prev & 0xFC00003Fu) != 0x21u || ((prev >> 11) & 31) != rs)
        return 0;
    const uint32_t a_rs = (prev >> 21) & 31, a_rt = (prev >> 16) & 31;
    for (int k = index + 1; k <= index + 3 && k < n; ++k) {
        const uint32_t w = words[k];
        // Looks for a subu on the same two registers in the same order, up to three words after
        // the branch. Swapped operands would compute size - x and are not accepted.
        if ((w & 0xFC00003Fu) != 0x23u || ((w >> 21) & 31) != a_rs || ((w >> 16) & 31) != a_rt)
            continue;
        // The width comparison may follow the subu by one or two words, which leaves room for one
        // unrelated instruction between them.
        for (int j = k + 1; j <= k + 2 && j < n; ++j)
            if (is_slti_width(words[j]))
                return 1;
    }
    return 0;
}
