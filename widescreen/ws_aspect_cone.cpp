// Angular culling widened with the screen: Q12 view-cone angles grown by the
// ratio the screen half-width grows, and object cone tests re-run against a
// horizontally wider cone with a guard band, per-object hysteresis and
// protection of the game's object queues.
#include <cmath>
#include <cstring>

#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "machine/memory.h"
#include "runtime/psx_cpu_state.h"
#include "widescreen/site_pages.h"
#include "widescreen/ws_cull.h"
#include "widescreen/ws_sites.h"

namespace {

constexpr int kCap = 256;
constexpr double kTwoPi = 6.283185307179586;

// A site matches only when both the physical address and the instruction word agree, so other code
// loaded at the same address is left alone.
struct AngleSite {
    uint32_t pc, expected;
};
AngleSite s_angle[kCap];
int s_angle_n = 0;
uint64_t s_angle_calls = 0, s_angle_43 = 0;
uint32_t s_angle_max_vanilla = 0, s_angle_max_widened = 0;

// These values index the counters arrays, and gpu_ws_get_aspect_cone_site_debug lists its output
// fields in the same order, so a change here must be made there too.
enum { kCalls, kIdentity, kVanillaKeep, kVisibleKeep, kGuardKeep, kHysteresisKeep, kOutsideReject, kQueueReject };

struct ConeSite {
    uint32_t pc, expected, cosine;
    uint8_t object_reg, x_reg, z_reg, y_reg, queue_guard;
    uint64_t counters[8];
};
ConeSite s_cone[kCap];
int s_cone_n = 0;
// s_forward_addr points at three signed halfwords read in the order x, z, y; s_type_offset is the
// byte offset of the type inside an object.
uint32_t s_forward_addr = 0, s_type_offset = 0, s_hysteresis = 0, s_queue_reserve = 0;
uint32_t s_queue_count_addrs[3], s_queue_caps[3], s_queue_masks[3];
uint64_t s_counters[8];
uint32_t s_highwater[3];
// Set once a test has run with a wide margin, so that the first call without one clears the object
// history a single time.
int s_wide_latched = 0;

struct ObjectSlot {
    uint32_t site, object, frame;
    uint8_t visible;
};
ObjectSlot s_objects[512];

// Drops the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340 and compare equal.
inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

void count(ConeSite &s, int which)
{
    ++s_counters[which];
    ++s.counters[which];
}

ConeSite *find_cone(uint32_t pc)
{
    const uint32_t p = phys(pc);
    for (int k = 0; k < s_cone_n; ++k)
        if (s_cone[k].pc == p)
            return &s_cone[k];
    return nullptr;
}

// Looks through eight neighbouring slots of a 512-entry hash table (a power of two, as the mask
// 511 needs). A hit keeps its visible flag; a new or recycled slot starts as not visible. Object 0
// marks a free slot, so a null object never hits and carries no history.
ObjectSlot &object_slot(uint32_t site, uint32_t object, uint32_t f)
{
    const uint32_t h = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
    ObjectSlot *oldest = nullptr;
    for (uint32_t i = 0; i < 8; ++i) {
        ObjectSlot &s = s_objects[(h + i) & 511];
        if (s.site == site && s.object == object && s.object != 0) {
            s.frame = f;
            return s;
        }
        // Unsigned subtraction gives the right age across a counter wrap: frame 0xFFFFFFF0 seen
        // from frame 0x10 is 32 frames old. After more than 120 frames a slot may be reused.
        if (s.object == 0 || f - s.frame > 120) {
            s = ObjectSlot{site, object, f, 0};
            return s;
        }
        // Ages are compared, not frame numbers, so the choice of the slot to evict also survives
        // the wrap.
        if (!oldest || f - s.frame > f - oldest->frame)
            oldest = &s;
    }
    *oldest = ObjectSlot{site, object, f, 0};
    return *oldest;
}

void note_angle(uint32_t a, uint32_t w)
{
    if (a > s_angle_max_vanilla)
        s_angle_max_vanilla = a;
    if (w > s_angle_max_widened)
        s_angle_max_widened = w;
}

}  // namespace

int ws_cone_sites_configured() { return (s_angle_n > 0 || s_cone_n > 0) ? 1 : 0; }

void ws_cone_sites_mark_pages()
{
    // Each pc sits inside a larger struct, so the addresses are not adjacent and are passed as
    // lists of one.
    for (int k = 0; k < s_angle_n; ++k)
        psx_site_pages_mark(PSX_SITE_PAGE_WS, &s_angle[k].pc, 1);
    for (int k = 0; k < s_cone_n; ++k)
        psx_site_pages_mark(PSX_SITE_PAGE_WS, &s_cone[k].pc, 1);
}

void gpu_ws_set_angle_sites(const uint32_t *pcs, const uint32_t *expected, int n)
{
    // A null list or a negative count leaves the table empty, which turns the sites off; more than
    // kCap entries are cut to kCap.
    n = (pcs && expected) ? (n < 0 ? 0 : (n > kCap ? kCap : n)) : 0;
    for (int k = 0; k < n; ++k)
        s_angle[k] = AngleSite{phys(pcs[k]), expected[k]};
    s_angle_n = n;
    s_angle_calls = s_angle_43 = 0;
    s_angle_max_vanilla = s_angle_max_widened = 0;
    ws_sites_refresh_live();
}

// Angles count 4096 to the full turn, so 1024 is 90 degrees. The tangent, not the angle, grows
// with the half-width of 160 pixels: angle 512 (45 degrees) with 160 extra pixels has its tangent
// doubled and comes back as 722, about 63.4 degrees.
int psx_ws_widen_angle_q12(int a, int extra)
{
    if (extra <= 0 || a == 0)
        return a;
    // The tangent has no finite value at 1024, so the result is held one step below. The unsigned
    // comparison sends negative angles here as well.
    if ((uint32_t)a > 1023u)
        return 1023;
    const double r = std::atan((extra + 160.0) / 160.0 * std::tan(a * kTwoPi / 4096.0)) * 4096.0 / kTwoPi;
    const long v = std::lround(r);
    if (v > 1023)
        return 1023;
    return v <= 0 ? 1 : (int)v;
}

int psx_ws_angle_site(uint32_t pc, uint32_t insn, int32_t *out)
{
    const uint32_t p = phys(pc);
    int found = -1;
    for (int k = 0; k < s_angle_n; ++k)
        if (s_angle[k].pc == p && s_angle[k].expected == insn) {
            found = k;
            break;
        }
    if (found < 0)
        return 0;
    // A null out only asks whether the site exists; neither the counters nor the maxima change.
    if (!out)
        return 1;
    ++s_angle_calls;
    // The angle is the instruction's own signed 16-bit immediate: the word 0x24020200 gives 512.
    const int32_t a = (int16_t)(insn & 0xFFFFu);
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        ++s_angle_43;
        *out = a;
        return 1;
    }
    const int w = psx_ws_widen_angle_q12(a, m);
    note_angle((uint32_t)a, (uint32_t)w);
    *out = w;
    return 1;
}

// Does the same widening and counting as psx_ws_angle_site for an angle the caller already holds,
// without a site lookup.
int psx_ws_angle_widen(int angle)
{
    ++s_angle_calls;
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        ++s_angle_43;
        return angle;
    }
    const int w = psx_ws_widen_angle_q12(angle, m);
    note_angle((uint32_t)angle, (uint32_t)w);
    return w;
}

void gpu_ws_angle_stats(uint64_t *calls, uint64_t *identity_43, uint32_t *max_vanilla, uint32_t *max_widened)
{
    if (calls)
        *calls = s_angle_calls;
    if (identity_43)
        *identity_43 = s_angle_43;
    if (max_vanilla)
        *max_vanilla = s_angle_max_vanilla;
    if (max_widened)
        *max_widened = s_angle_max_widened;
}

// Replaces the whole configuration and drops object history, counters and high-water marks, which
// belonged to the old table. Only pcs and expected are required; the other lists may be null.
// Register numbers are masked to 0..31 because they later index the CPU's register array
// unchecked.
void gpu_ws_set_aspect_cone(const uint32_t *pcs, const uint32_t *expected, const uint32_t *cosine_thresholds,
                            const uint32_t *object_regs, const uint32_t *x_regs, const uint32_t *z_regs,
                            const uint32_t *y_regs, const uint32_t *queue_guards, int n, uint32_t forward_addr,
                            uint32_t object_type_offset, uint32_t hysteresis_pixels, uint32_t queue_reserve,
                            const uint32_t *queue_count_addrs, const uint32_t *queue_capacities,
                            const uint32_t *queue_type_masks)
{
    n = (pcs && expected) ? (n < 0 ? 0 : (n > kCap ? kCap : n)) : 0;
    std::memset(s_cone, 0, sizeof s_cone);
    for (int k = 0; k < n; ++k) {
        ConeSite &s = s_cone[k];
        s.pc = phys(pcs[k]);
        s.expected = expected[k];
        s.cosine = cosine_thresholds ? cosine_thresholds[k] : 0;
        s.object_reg = (uint8_t)(object_regs ? object_regs[k] & 31 : 0);
        s.x_reg = (uint8_t)(x_regs ? x_regs[k] & 31 : 0);
        s.z_reg = (uint8_t)(z_regs ? z_regs[k] & 31 : 0);
        s.y_reg = (uint8_t)(y_regs ? y_regs[k] & 31 : 0);
        // Without a guard list each site gets the queue check, the stricter of the two choices.
        s.queue_guard = (uint8_t)(queue_guards ? (queue_guards[k] != 0) : 1);
    }
    s_cone_n = n;
    s_forward_addr = forward_addr;
    s_type_offset = object_type_offset;
    s_hysteresis = hysteresis_pixels;
    s_queue_reserve = queue_reserve;
    for (int q = 0; q < 3; ++q) {
        // A count address or capacity of zero switches off the room check for that queue.
        s_queue_count_addrs[q] = queue_count_addrs ? queue_count_addrs[q] : 0;
        s_queue_caps[q] = queue_capacities ? queue_capacities[q] : 0;
        s_queue_masks[q] = queue_type_masks ? queue_type_masks[q] : 0;
    }
    std::memset(s_objects, 0, sizeof s_objects);
    s_wide_latched = 0;
    std::memset(s_counters, 0, sizeof s_counters);
    std::memset(s_highwater, 0, sizeof s_highwater);
    ws_sites_refresh_live();
}

// Takes x, z, y in that order, a forward vector with 4096 as 1.0 and a cosine with 1024 as 1.0.
// The vertical offset is held to the original cone radius and only the horizontal one to the
// widened radius. With c 724 (about 45 degrees), forward along z and a point at z 1000, the radius
// is about 1000; 80 extra pixels allow about 1500 sideways, so x 1400 is inside and x 1600
// outside.
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy, int32_t c,
                                int32_t extra)
{
    // Zero would divide by zero below, and 1024 would be a cone without width.
    if (c < 1 || c > 1023 || extra < 0)
        return 0;
    const double dfx = fx, dfz = fz, dfy = fy, dx = x, dz = z, dy = y;
    const double o = std::hypot(dfx, dfz);
    // A forward vector pointing straight up or down has no horizontal direction, and o is a
    // divisor below.
    if (o < 1.0)
        return 0;
    // v is the depth along the forward vector; points level with or behind the viewer are outside.
    const double v = (dfx * dx + dfz * dz + dfy * dy) / 4096.0;
    if (v <= 0.0)
        return 0;
    const double k = c / 1024.0;
    const double t = std::sqrt((1.0 - k * k) / (k * k)) * v;
    const double vertical = std::fabs((dfx * dfy * dx - o * o * dy + dfy * dfz * dz) / (4096.0 * o));
    if (vertical > t)
        return 0;
    const double horizontal = std::fabs((dfz * dx - dfx * dz) / o);
    return (extra + 160.0) / 160.0 * t >= horizontal ? 1 : 0;
}

// Returns 0 to keep the object and 1 to reject it. A vanilla keep is never overturned. A vanilla
// reject is tried against the inner cone, then the full margin, then the hysteresis cone; at sites
// with queue_guard the last two also need room in the object's queue.
int psx_ws_aspect_cone_result(uint32_t pc, int vanilla, uint32_t object, int32_t x, int32_t z, int32_t y)
{
    ConeSite *site = find_cone(pc);
    if (!site)
        return vanilla;
    count(*site, kCalls);
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        count(*site, kIdentity);
        // Visible flags from a wide period must not give an object hysteresis when the margin
        // returns later.
        if (s_wide_latched) {
            std::memset(s_objects, 0, sizeof s_objects);
            s_wide_latched = 0;
        }
        return vanilla;
    }
    s_wide_latched = 1;
    for (int q = 0; q < 3; ++q)
        if (s_queue_count_addrs[q]) {
            const uint32_t c = psx_read_half(s_queue_count_addrs[q]) & 0xFFFFu;
            if (c > s_highwater[q])
                s_highwater[q] = c;
        }
    const uint32_t f = (uint32_t)s_frame_count;
    ObjectSlot &slot = object_slot(site->pc, object, f);
    if (vanilla == 0) {
        count(*site, kVanillaKeep);
        slot.visible = 1;
        return 0;
    }
    const int32_t fx = (int16_t)psx_read_half(s_forward_addr);
    const int32_t fz = (int16_t)psx_read_half(s_forward_addr + 2);
    const int32_t fy = (int16_t)psx_read_half(s_forward_addr + 4);
    const int32_t c = (int32_t)site->cosine;
    // The guard band is the outermost strip of the margin: with a margin of 53 and a guard of 16,
    // objects within 37 extra pixels are kept without a queue check.
    const int inner = m - ws_cull_guard_pixels > 0 ? m - ws_cull_guard_pixels : 0;
    if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, c, inner)) {
        count(*site, kVisibleKeep);
        slot.visible = 1;
        return 0;
    }
    int entry;
    if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, c, m)) {
        if (!site->queue_guard) {
            count(*site, kGuardKeep);
            slot.visible = 1;
            return 0;
        }
        entry = kGuardKeep;
    } else {
        // Only an object kept by its last decision gets the extra reach, which stops flicker at
        // the edge: with margin 53 and hysteresis 8 it enters at 53 and leaves at 61.
        if (!slot.visible ||
            !psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, c, m + (int32_t)s_hysteresis)) {
            count(*site, kOutsideReject);
            slot.visible = 0;
            return 1;
        }
        if (!site->queue_guard) {
            count(*site, kHysteresisKeep);
            slot.visible = 1;
            return 0;
        }
        entry = kHysteresisKeep;
    }
    // Queue check: keep room in the queue the object's type goes to.
    if (object == 0) {
        // A null object has no type byte to read.
        count(*site, kQueueReject);
        slot.visible = 0;
        return 1;
    }
    const uint32_t type = psx_read_byte(object + s_type_offset) & 0xFFu;
    // The masks have 32 bits, so a larger type belongs to no queue, and shifting by it would be
    // undefined. Such objects are kept.
    if (type <= 31) {
        for (int q = 0; q < 3; ++q) {
            if (!(s_queue_masks[q] & (1u << type)))
                continue;
            if (s_queue_caps[q] != 0 && s_queue_count_addrs[q] != 0) {
                const uint32_t n = psx_read_half(s_queue_count_addrs[q]) & 0xFFFFu;
                // The first test keeps the unsigned subtraction from wrapping. With capacity 64
                // and reserve 8, objects are refused from a count of 56.
                if (s_queue_reserve >= s_queue_caps[q] || n >= s_queue_caps[q] - s_queue_reserve) {
                    count(*site, kQueueReject);
                    slot.visible = 0;
                    return 1;
                }
            }
            // The first queue whose mask holds the type decides alone.
            break;
        }
    }
    slot.visible = 1;
    count(*site, entry);
    return 0;
}

// Returns 1 when the site exists, and writes the decision only if out is given. An insn of 0
// matches by address alone. The object register is passed whole, while the coordinates are taken
// as signed halfwords.
int psx_ws_aspect_cone_site(CPUState *ctx, uint32_t pc, uint32_t insn, int cond, int32_t *out)
{
    if (s_cone_n == 0)
        return 0;
    const uint32_t p = phys(pc);
    const ConeSite *site = nullptr;
    for (int k = 0; k < s_cone_n; ++k)
        if (s_cone[k].pc == p && (insn == 0 || s_cone[k].expected == insn)) {
            site = &s_cone[k];
            break;
        }
    if (!site)
        return 0;
    if (out) {
        const uint32_t *r = ctx->gpr;
        *out = psx_ws_aspect_cone_result(pc, cond, r[site->object_reg], (int16_t)(r[site->x_reg] & 0xFFFFu),
                                         (int16_t)(r[site->z_reg] & 0xFFFFu), (int16_t)(r[site->y_reg] & 0xFFFFu));
    }
    return 1;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, WidescreenAspectConeSiteDebug *out)
{
    const ConeSite *site = out ? find_cone(pc) : nullptr;
    if (!site)
        return 0;
    // Puts the address back into the 0x80000000 segment, since sites are stored as physical
    // addresses.
    out->address = site->pc | 0x80000000u;
    uint64_t *dst[8] = {&out->calls,      &out->identity_43,     &out->vanilla_keep,   &out->visible_keep,
                        &out->guard_keep, &out->hysteresis_keep, &out->outside_reject, &out->queue_reject};
    for (int k = 0; k < 8; ++k)
        *dst[k] = site->counters[k];
    return 1;
}

void gpu_ws_aspect_cone_stats(uint64_t out[8], uint32_t highwater[3])
{
    if (out)
        std::memcpy(out, s_counters, sizeof s_counters);
    if (highwater)
        std::memcpy(highwater, s_highwater, sizeof s_highwater);
}
