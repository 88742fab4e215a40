/*
 * Applies the projection enhancements: setters store ratios, the render pose and dome settings in
 * file-scope variables, and the projection helpers read them while a vertex is transformed. For
 * one vertex, gte_ws_scale_x has to run before gte_projection_feed, because it leaves the X ratio
 * it used in s_last_xnum and s_last_xden for the feed to pass on. A ratio whose two halves are
 * equal counts as off, so 1:1 skips its stage. Sandbox calls scale in the same way but leave the
 * depth statistics and the dome probe untouched.
 */
#include "machine/gte_projection.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "machine/pgxp.h"
#include "machine/psx_cycle_scale.h"

// The widescreen layer, when present, may ask for a native 4:3 frame.
__attribute__((weak)) int32_t gpu_ws_present_native_43();

namespace Korvantel::GTE {
namespace {

int32_t s_h_scale_num = 1, s_h_scale_den = 1;
int32_t s_ws_xnum = 1, s_ws_xden = 1;
int32_t s_ws_suppress = 0;
// In SZ units. A depth equal to the threshold already counts as far.
int32_t s_ws_far_threshold = 900;
// The minimum starts at the largest int so that the first sample replaces it.
int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;
int32_t s_ws_dome_on = 0;
int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
// Physical addresses, with the top three bits cleared; entries past s_ws_dome_call_sites_n are
// stale.
uint32_t s_ws_dome_call_sites[32];
int32_t s_ws_dome_call_sites_n = 0;
uint32_t s_gte_caller_ra = 0;
int32_t s_dome_probe_on = 0, s_dome_probe_thr = 4000;
// A slot with zero hits is free. The site can't mark that, since 0 is a possible caller word.
struct DomeProbeSlot {
    uint32_t site;
    uint32_t hits;
    int32_t value;
};
DomeProbeSlot s_dome_probe[48];
GteRenderPose s_render_pose{};
bool s_render_rotate = false;
// Working copy of s_render_pose.view. Both setters write the two together, so a change to one must
// reach the other.
int32_t s_render_view[3] = {0, 0, 0};
bool s_fov_netplay_warned = false;

// Ratio applied to the last vertex's X (for the precise-geometry feed).
int32_t s_last_xnum = 1, s_last_xden = 1;

// An undefined weak function has a null address, so the pointer is tested before the call.
inline bool native_43() { return gpu_ws_present_native_43 && gpu_ws_present_native_43() != 0; }

inline void note_sz(uint16_t sz3)
{
    if (sz3 < s_ws_sz_min)
        s_ws_sz_min = sz3;
    if (sz3 > s_ws_sz_max)
        s_ws_sz_max = sz3;
    ++s_ws_sz_n;
}

// Finds the caller's slot or claims the first free one, then keeps the hit count and the greatest
// depth. Once 48 callers hold slots, new ones are dropped.
void dome_probe_note(uint16_t sz3)
{
    DomeProbeSlot *slot = nullptr;
    for (DomeProbeSlot &p : s_dome_probe)
        if (p.hits != 0 && p.site == s_gte_caller_ra) {
            slot = &p;
            break;
        }
    if (!slot)
        for (DomeProbeSlot &p : s_dome_probe)
            if (p.hits == 0) {
                slot = &p;
                break;
            }
    if (!slot)
        return;
    ++slot->hits;
    slot->site = s_gte_caller_ra;
    if (int32_t(sz3) > slot->value)
        slot->value = sz3;
}

}  // namespace
}  // namespace Korvantel::GTE

using namespace Korvantel::GTE;

void gte_set_fov_scale(int32_t num, int32_t den)
{
    // A zero denominator would divide by zero in gte_h_scaled, so bad input turns scaling off.
    if (num <= 0 || den <= 0)
        num = den = 1;
    s_h_scale_num = num;
    s_h_scale_den = den;
}

void gte_set_display_aspect(int32_t aspect_num, int32_t aspect_den)
{
    if (aspect_num <= 0 || aspect_den <= 0) {
        s_ws_xnum = s_ws_xden = 1;
        return;
    }
    // The ratio is 4/3 divided by the display aspect. For 16:9, a = 36 and b = 48 with gcd 12,
    // giving 3/4; for 4:3 both are 12, giving 1/1, which is off.
    const int64_t a = 4 * int64_t(aspect_den), b = 3 * int64_t(aspect_num);
    const int64_t g = std::gcd(a, b);
    s_ws_xnum = int32_t(a / g);
    s_ws_xden = int32_t(b / g);
}

int32_t gte_ws_set_suppress(int32_t on)
{
    s_ws_suppress = on != 0;
    return s_ws_suppress;
}

void gte_ws_set_far_threshold(int32_t threshold) { s_ws_far_threshold = threshold; }
int32_t gte_ws_get_far_threshold() { return s_ws_far_threshold; }

void gte_ws_get_sz_stats(int32_t *min, int32_t *max, int32_t *count, int32_t *far)
{
    if (min)
        *min = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
    if (max)
        *max = s_ws_sz_max;
    if (count)
        *count = s_ws_sz_n;
    if (far)
        *far = s_ws_sz_far;
    // Reading also resets, so each call reports the samples since the one before.
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

int32_t gte_ws_set_dome_expand(int32_t on, int32_t num, int32_t den)
{
    s_ws_dome_on = on != 0;
    const int64_t d4 = 4 * int64_t(den), n3 = 3 * int64_t(num);
    // Accepts only displays wider than 4:3. For 16:9 this gives 48/36, which widens X by a third.
    // Because d4 is below n3, the one INT32_MAX test covers both casts.
    if (d4 > 0 && d4 < n3 && n3 <= INT32_MAX) {
        s_ws_dome_num = int32_t(n3);
        s_ws_dome_den = int32_t(d4);
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
    return s_ws_dome_on;
}

void gte_ws_configure_dome_sites(const uint32_t *sites, int32_t n)
{
    n = n < 0 ? 0 : (n > 32 ? 32 : n);
    if (!sites)
        n = 0;
    for (int32_t i = 0; i < n; ++i)
        s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
    s_ws_dome_call_sites_n = n;
}

void gte_dome_probe(int32_t on, int32_t threshold)
{
    // Enabling clears the table even when the probe already runs; disabling keeps the results for
    // a later dump.
    if (on) {
        s_dome_probe_on = 1;
        std::memset(s_dome_probe, 0, sizeof s_dome_probe);
    } else {
        s_dome_probe_on = 0;
    }
    if (threshold > 0)
        s_dome_probe_thr = threshold;
}

int32_t gte_dome_probe_dump(int32_t *sites, int32_t *hits, int32_t *values, int32_t max)
{
    if (max < 1)
        return 0;
    int32_t n = 0;
    for (const DomeProbeSlot &p : s_dome_probe) {
        if (n >= max)
            break;
        if (p.hits == 0)
            continue;
        if (sites)
            sites[n] = int32_t(p.site);
        if (hits)
            hits[n] = int32_t(p.hits);
        if (values)
            values[n] = p.value;
        ++n;
    }
    return n;
}

void gte_render_pose_set(const GteRenderPose *pose)
{
    if (!pose)
        return;
    s_render_pose = *pose;
    bool identity = true;
    // Indices 0, 4 and 8 are the diagonal. An identity pose keeps the unrotated path, where the
    // view offset is still added.
    for (int k = 0; k < 9; ++k)
        if (pose->rotation[k] != ((k % 4 == 0) ? 4096 : 0))
            identity = false;
    s_render_rotate = pose->size_or_enabled != 0 && !identity;
    std::memcpy(s_render_view, pose->view, sizeof s_render_view);
}

void gte_render_pose_get(GteRenderPose *pose)
{
    if (pose)
        *pose = s_render_pose;
}

void gte_render_view_set(const int32_t offset[3])
{
    if (!offset)
        return;
    std::memcpy(s_render_view, offset, sizeof s_render_view);
    std::memcpy(s_render_pose.view, offset, sizeof s_render_view);
}

void gte_render_view_get(int32_t offset[3])
{
    if (offset)
        std::memcpy(offset, s_render_view, sizeof s_render_view);
}

void gte_set_caller_ra(uint32_t ra) { s_gte_caller_ra = ra; }
uint32_t gte_get_caller_ra() { return s_gte_caller_ra; }

void gte_get_fov_scale(int32_t *num, int32_t *den)
{
    *num = s_h_scale_num;
    *den = s_h_scale_den;
}
void gte_get_ws_xscale(int32_t *num, int32_t *den)
{
    *num = s_ws_xnum;
    *den = s_ws_xden;
}
void gte_get_dome_ratio(int32_t *num, int32_t *den)
{
    *num = s_ws_dome_num;
    *den = s_ws_dome_den;
}

// ---- RTPS ---------------------------------------------------------------------------

uint32_t gte_h_scaled(uint16_t h)
{
    if (s_h_scale_num == s_h_scale_den || h == 0)
        return h;
    if (psx_netplay_active()) {
        if (!s_fov_netplay_warned) {
            s_fov_netplay_warned = true;
            std::fputs("korvantel: fov_scale ignored while netplay is active\n", stderr);
        }
        return h;
    }
    // With H = 320 and a ratio of 3/4 the result is 240. The clamps keep it within 1 to 0xFFFF, so
    // a tiny ratio can't produce a distance of 0.
    int64_t v = int64_t(h) * s_h_scale_num / s_h_scale_den;
    if (v < 1)
        v = 1;
    if (v > 0xFFFF)
        v = 0xFFFF;
    return uint32_t(v);
}

bool gte_render_rotate_active() { return s_render_rotate; }

void gte_projection_view_offset(int64_t (&t)[3])
{
    // gte_projection_rotate adds the offset itself; adding it here as well would count it twice.
    if (s_render_rotate)
        return;
    for (int i = 0; i < 3; ++i)
        t[i] += s_render_view[i];
}

void gte_projection_rotate(int64_t (&m)[3])
{
    const int32_t *p = s_render_pose.rotation;
    // Results go to a temporary because each row needs the three original sums. The shift by 12
    // removes the scale of the rotation (4096 = 1.0), while the sums keep their own 12 fraction
    // bits, so a view offset of 10 is added as 40960.
    int64_t r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = ((int64_t(p[3 * i]) * m[0] + int64_t(p[3 * i + 1]) * m[1] + int64_t(p[3 * i + 2]) * m[2]) >> 12) +
               int64_t(s_render_view[i]) * 4096;
    for (int i = 0; i < 3; ++i)
        m[i] = r[i];
}

int64_t gte_ws_scale_x(int64_t px, uint16_t sz3, bool sandbox)
{
    // Reset first, so that a vertex left unscaled doesn't hand the previous vertex's ratio to the
    // feed.
    s_last_xnum = s_last_xden = 1;
    const bool active = s_ws_xnum != s_ws_xden && !native_43();
    bool site = false;
    if (s_ws_dome_call_sites_n > 0) {
        // A MIPS call leaves the address after its delay slot in ra, so subtracting 8 gives the
        // call itself: 0x80010008 matches site 0x00010000.
        const uint32_t w = (s_gte_caller_ra - 8) & 0x1FFFFFFFu;
        for (int32_t i = 0; i < s_ws_dome_call_sites_n; ++i)
            if (s_ws_dome_call_sites[i] == w) {
                site = true;
                break;
            }
    }
    bool far_counted = false;
    bool done = false;
    if (!site && active) {
        if (!s_ws_suppress) {
            px = px * s_ws_xnum / s_ws_xden;
            s_last_xnum = s_ws_xnum;
            s_last_xden = s_ws_xden;
            done = true;
        } else {
            if (!sandbox)
                note_sz(sz3);
            if (int32_t(sz3) < s_ws_far_threshold) {
                px = px * s_ws_xnum / s_ws_xden;
                s_last_xnum = s_ws_xnum;
                s_last_xden = s_ws_xden;
                done = true;
            } else {
                if (!sandbox)
                    ++s_ws_sz_far;
                // Remembers that this vertex is in the statistics, so the dome branch below
                // doesn't count it again.
                far_counted = true;
            }
        }
    }
    // Reached unscaled by far vertices under suppression, by configured call sites, or when the
    // widescreen ratio is off.
    if (!done && s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !native_43() &&
        int32_t(sz3) >= s_ws_far_threshold) {
        px = px * s_ws_dome_num / s_ws_dome_den;
        s_last_xnum = s_ws_dome_num;
        s_last_xden = s_ws_dome_den;
        if (!sandbox && !far_counted) {
            note_sz(sz3);
            ++s_ws_sz_far;
        }
    }
    if (!sandbox && s_dome_probe_on && int32_t(sz3) >= s_dome_probe_thr)
        dome_probe_note(sz3);
    return px;
}

bool gte_projection_alternate(int16_t ir1, int16_t ir2, uint16_t sz3, uint32_t h, int32_t ofx, int32_t ofy,
                              int64_t *x, int64_t *y)
{
    const GteRenderPose &p = s_render_pose;
    // A depth of 0 would divide by zero. On false, x and y stay as the caller set them.
    if (!p.alternate || sz3 == 0)
        return false;
    int64_t ax = int64_t(ir1) * p.scale_x / sz3;
    int64_t ay = int64_t(ir2) * p.scale_y / sz3;
    if (p.alternate_h != 0) {
        ax = ax * int64_t(h) / p.alternate_h;
        ay = ay * int64_t(h) / p.alternate_h;
    }
    *x = int64_t(ofx) + p.offset_x + ax;
    *y = int64_t(ofy) + p.offset_y + ay;
    return true;
}

void gte_projection_feed(const GteProjectedVertex &v)
{
    // In 16.16 the limits are -4096 and just under 4096 pixels.
    auto clamp16 = [](int64_t a) -> int32_t {
        return int32_t(a < -0x10000000 ? -0x10000000 : (a > 0x0FFFFFFF ? 0x0FFFFFFF : a));
    };
    int32_t x16 = clamp16(v.x), y16 = clamp16(v.y);
    if (v.alternate) {
        pgxp_gte_push_sxy(x16, y16, v.sz3, v.sxy2);
        return;
    }
    // The precise position replaces the clamped one only if it is both computed and accepted
    // against sxy2; otherwise the fixed-point value is pushed.
    if (pgxp_preserve_projection() && pgxp_active()) {
        int32_t px, py;
        if (pgxp_project_precise(v.m[0], v.m[1], v.m[2], v.shift, v.ir1, v.ir2, v.sz3, v.h, v.ofx, v.ofy, s_last_xnum,
                                 s_last_xden, &px, &py) &&
            pgxp_ppp_accept(px, py, v.sxy2)) {
            x16 = px;
            y16 = py;
        }
    }
    pgxp_gte_push_sxy(x16, y16, v.sz3, v.sxy2);
    if (pgxp_projection_tracking() && v.shift == 12 && !v.lm) {
        const double z = double(v.m[2] >> 12);
        const double ratio = double(s_last_xnum) / double(s_last_xden);
        // The first two values are screen positions multiplied by z. With OFX at 160 pixels, mac1
        // = 50, H = 200, z = 100 and ratio 1, the first is 16000 + 10000 = 26000, and dividing by
        // z gives pixel 260.
        const float rec[4] = {
            float(double(v.ofx) / 65536.0 * z + double(v.mac1) * double(v.h) * ratio),
            float(double(v.mac2) * double(v.h) + double(v.ofy) / 65536.0 * z),
            float(z),
            float(double(v.h) * 0.5),
        };
        pgxp_gte_set_projection(rec);
    }
}
