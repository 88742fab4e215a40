/*
 * Emulates the GTE, the PlayStation's geometry coprocessor: its commands and the CPU's access to
 * its registers. A command is decoded in gte_execute_impl, which unpacks the register words of
 * CPUState into a local GTEState, runs one command function on it and packs the whole state back.
 * Command functions clear FLAG first, collect overflow and saturation bits while computing, and
 * derive the summary error bit last. The register accessors work on the CPUState words directly
 * and keep mirrored and derived registers in step. Hooks along the way pass results to widescreen,
 * precise-geometry and render features, and several are skipped while a replay sandbox is open.
 */
#include "machine/gte.h"

#include "machine/gte_precision.h"
#include "machine/gte_projection.h"
#include "gpu/ws_state.h"
#include "machine/pgxp.h"
#include "machine/psx_cycles.h"
#include "render/projection_replay.h"

#include <array>
#include <initializer_list>
#include <cstdlib>

namespace Korvantel::GTE {

namespace {

// ---------------------------------------------------------------------------
// Call points for the projection enhancements, precise geometry and render
// passes. Each sits where the hardware model hands data to them; those whose
// subsystem is not built yet do nothing.

// A replay sandbox (shadow re-execution) is open.
inline bool gte_hook_in_replay_sandbox() { return gte_replay_sandbox_active() != 0; }

// Render-pass projection capture: may rewrite control registers 0..7 for one
// RTPS/RTPT and returns non-zero when it did.
inline int gte_hook_projection_command(CPUState *ctx, uint32_t command, bool)
{
    const PsxProjectionHook hook = g_psx_projection_command;
    return hook ? hook(ctx, command) : 0;
}

// Widescreen scene detection: vertices projected this frame.
inline void gte_hook_note_project(uint32_t count) { psx_ws_note_gte_project((int)count); }

// Precise-geometry feeds.
inline void gte_hook_pgxp_reg_written(uint8_t n, uint32_t value) { pgxp_gte_reg_written(n, value); }
inline void gte_hook_pgxp_op_end(uint32_t op) { pgxp_gte_op_end(op); }
// Describes one MVMVA to precise geometry. It has to run after the results are stored, since mac
// and ir come from the state, and it runs before finish, so flag does not yet have the summary bit
// added.
inline void gte_hook_pgxp_mvmva(const GTEState &s, uint32_t command, int mx, int vi, int cv, const int16_t *mat,
                                const int16_t *vec, const int32_t *tr)
{
    if (!g_pgxp_active)
        return;
    PgxpMvmvaRecord r{};
    r.mx = mx;
    r.v = vi;
    r.cv = cv;
    r.shift = (command >> 19) & 1 ? 12 : 0;
    for (int k = 0; k < 9; ++k)
        r.matrix[k] = mat[k];
    for (int i = 0; i < 3; ++i) {
        r.vec[i] = vec[i];
        // Scaled by 4096 to match the unshifted matrix products, the same scale gte_mvmva uses in
        // its sums.
        r.trans[i] = int64_t(tr[i]) * 4096;
        r.mac[i] = s.MAC[i + 1];
        r.ir[i] = s.IR[i + 1];
    }
    r.flag = s.FLAG;
    pgxp_gte_mvmva(&r);
}

// One projected vertex, after the screen XY FIFO push.
inline void gte_hook_projected(const GTEState &s, const int64_t (&m)[3], int64_t x, int64_t y, uint32_t h,
                               uint32_t command, bool alternate)
{
    if (!g_pgxp_active)
        return;  // every part of the feed needs precise geometry running
    // SXY[2] and SZ[3] belong to this vertex only because both FIFOs have already been pushed when
    // this runs.
    GteProjectedVertex v;
    v.x = x;
    v.y = y;
    v.m[0] = m[0];
    v.m[1] = m[1];
    v.m[2] = m[2];
    v.shift = (command >> 19) & 1 ? 12 : 0;
    v.lm = (command >> 10) & 1;
    v.ir1 = s.IR[1];
    v.ir2 = s.IR[2];
    v.mac1 = s.MAC[1];
    v.mac2 = s.MAC[2];
    v.sz3 = s.SZ[3];
    v.h = h;
    v.ofx = s.OFX;
    v.ofy = s.OFY;
    v.sxy2 = s.SXY[2];
    v.alternate = alternate;
    gte_projection_feed(v);
}

// Frame-generation source notes for the vertices of one RTPS/RTPT: the
// screen word each vertex produced, the call site and the input vector.
inline void gte_hook_source_notes(const CPUState *ctx, const GTEState &s, uint32_t op)
{
    if (!gte_fg_source_enabled())
        return;
    // Register 31 holds the return address. Dropping the top three bits makes segment mirrors
    // equal: 0x80012340 and 0x00012340 give the same site.
    const uint32_t site = ctx->gpr[31] & 0x1FFFFFFFu;
    const uint32_t h = gte_h_scaled(s.H);
    if (op == 0x01) {
        gte_fg_source_note(s.SXY[2], site, s.V[0], s.RT, s.TR, h);
    } else {
        // After RTPT's three pushes, SXY[0..2] line up with input vectors V[0..2].
        for (int i = 0; i < 3; ++i)
            gte_fg_source_note(s.SXY[i], site, s.V[i], s.RT, s.TR, h);
    }
}

// Exact NCLIP sign: may replace MAC0 of an NCLIP.
inline void gte_hook_nclip_exact_sign(GTEState &s)
{
    // SZ is passed from entry 1 because its FIFO is one deeper than SXY: after three projections
    // SZ[1..3] are the depths of SXY[0..2].
    s.MAC[0] = gte_nclip_exact_process(s.SXY, &s.SZ[1], gte_h_scaled(s.H), s.MAC[0]);
}

// Render pose: extra view offset added to the translation.
inline void gte_hook_view_offset(int64_t (&t)[3]) { gte_projection_view_offset(t); }

// Projection-plane scale of H.
inline uint32_t gte_hook_h_scaled(uint16_t h) { return gte_h_scaled(h); }

// Widescreen X scale of IR1 * n.
inline int64_t gte_hook_ws_scale_x(int64_t px, uint16_t sz3)
{
    // The sandbox state is passed along rather than tested here, so scaling is still requested
    // during a replay.
    return gte_ws_scale_x(px, sz3, gte_hook_in_replay_sandbox());
}

// Geometry correction cache / precision timeline.
inline void gte_hook_precision_timeline_invalidate() { gte_precision_timeline_invalidate(); }

// ---------------------------------------------------------------------------
// Division seed table: entry i = max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101),
// with entry 256 repeating entry 255. Built by the compiler.

constexpr std::array<uint8_t, 257> gte_build_div_table()
{
    std::array<uint8_t, 257> t{};
    for (int i = 0; i < 256; ++i) {
        // For i = 0: 0x40000 / 0x100 = 1024, (1024 + 1) / 2 = 512, minus 257 gives 255. For i =
        // 255 the quotient is 513, which ends at 0.
        int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        t[i] = uint8_t(v < 0 ? 0 : v);
    }
    // Needed because gte_divide rounds its index: a normalised divisor of 0xFFFF gives (0x7FFF +
    // 0x40) >> 7 = 256.
    t[256] = t[255];
    return t;
}

constexpr std::array<uint8_t, 257> s_gte_div_table = gte_build_div_table();
static_assert(s_gte_div_table[0] == 0xFF && s_gte_div_table[1] == 0xFD && s_gte_div_table[255] == 0 &&
              s_gte_div_table[256] == 0);

// ---------------------------------------------------------------------------
// Arithmetic helpers.

inline int32_t lo32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
inline int32_t sext16(uint32_t v) { return int32_t(int16_t(uint16_t(v))); }
// The left shift drops bits 44 to 63 and the arithmetic right shift copies bit 43 back down, so
// 2^43 becomes -2^43.
inline int64_t sext44(int64_t v) { return int64_t(uint64_t(v) << 20) >> 20; }

// Limits of a signed 44-bit accumulator.
constexpr int64_t MAC_MAX = (int64_t(1) << 43) - 1;
constexpr int64_t MAC_MIN = -(int64_t(1) << 43);

// Overflow test of one addition to MACi (i = 1..3); the accumulator then wraps
// to 44 bits as the hardware adder does.
inline int64_t mac_check(GTEState &s, int i, int64_t v)
{
    // Positive overflow of MAC1..MAC3 sets bits 30..28, negative overflow bits 27..25. The test
    // must precede the wrap, which would hide the overflow.
    if (v > MAC_MAX)
        s.FLAG |= 1u << (31 - i);
    else if (v < MAC_MIN)
        s.FLAG |= 1u << (28 - i);
    return sext44(v);
}

// Sum of (t << 12) + m1*v1 + m2*v2 + m3*v3 with the overflow test after each
// addition.
inline int64_t mac_row(GTEState &s, int i, int64_t t12, int32_t m1, int32_t v1, int32_t m2, int32_t v2, int32_t m3,
                       int32_t v3)
{
    // Addition order is visible in FLAG: a partial sum that leaves the 44-bit range sets its bit
    // even if a later product brings the total back.
    int64_t sum = mac_check(s, i, t12 + int64_t(m1) * v1);
    sum = mac_check(s, i, sum + int64_t(m2) * v2);
    return mac_check(s, i, sum + int64_t(m3) * v3);
}

inline int16_t sat_ir(GTEState &s, int i, int32_t mac, bool lm)
{
    // With lm set, negative values clamp to 0 and count as saturation: -5 gives 0 and sets the
    // flag, while without lm it passes unchanged. The flags of IR1..IR3 are bits 24..22.
    const int32_t lo = lm ? 0 : -0x8000;
    if (mac < lo) {
        s.FLAG |= 1u << (25 - i);
        return int16_t(lo);
    }
    if (mac > 0x7FFF) {
        s.FLAG |= 1u << (25 - i);
        return 0x7FFF;
    }
    return int16_t(mac);
}

inline void set_mac_ir(GTEState &s, int i, int64_t sum, int shift, bool lm)
{
    // IR is saturated from the 32-bit MAC, not from the wide sum. With shift 0, a sum of
    // 0x100000005 leaves MAC = 5 and IR = 5 with no saturation flag.
    s.MAC[i] = lo32(sum >> shift);
    s.IR[i] = sat_ir(s, i, s.MAC[i], lm);
}

inline uint32_t sat_color(GTEState &s, int32_t mac, uint32_t bit)
{
    // MAC holds the colour times 16: 0x0FF0 gives 255, while 0x1000 gives 256, which clamps to 255
    // and sets the flag. The shift rounds down, so -1 stays negative and clamps to 0.
    int32_t c = mac >> 4;
    if (c < 0) {
        s.FLAG |= bit;
        return 0;
    }
    if (c > 255) {
        s.FLAG |= bit;
        return 255;
    }
    return uint32_t(c);
}

inline void push_color(GTEState &s)
{
    // The newest colour goes to RGB[2] and the oldest drops out. MAC1..MAC3 must be final here,
    // because the colour is taken from them and not from IR. The top byte of RGBC travels along
    // unchanged.
    s.RGB[0] = s.RGB[1];
    s.RGB[1] = s.RGB[2];
    uint32_t r = sat_color(s, s.MAC[1], GTE_FLAG_COLOR_R);
    uint32_t g = sat_color(s, s.MAC[2], GTE_FLAG_COLOR_G);
    uint32_t b = sat_color(s, s.MAC[3], GTE_FLAG_COLOR_B);
    s.RGB[2] = r | (g << 8) | (b << 16) | (s.RGBC & 0xFF000000u);
}

inline int shift_of(uint32_t command) { return (command & (1u << 19)) ? 12 : 0; }
inline bool lm_of(uint32_t command) { return (command & (1u << 10)) != 0; }

// begin and finish bracket a command. A three-vertex command calls them once around all its
// vertices, so FLAG gathers the bits of all three.
inline void begin(GTEState &s) { s.FLAG = 0; }
inline void finish(GTEState &s)
{
    // Run after the last flag is set; a bit raised later would be missing from the summary.
    if (s.FLAG & GTE_FLAG_ERROR_MASK)
        s.FLAG |= GTE_FLAG_ERROR;
}

inline uint32_t color_byte(uint32_t rgb, int i) { return (rgb >> (8 * i)) & 0xFFu; }

// Light transform: IR = (L * V) >> sf. Three 16x16 products cannot reach 44
// bits, so no overflow test.
void light_transform(GTEState &s, const int16_t *v, int sh, bool lm)
{
    for (int i = 0; i < 3; ++i) {
        const int16_t *row = &s.L[3 * i];
        // The row reads v and not IR, so storing IR1 does not disturb the rows that follow.
        int64_t sum = int64_t(row[0]) * v[0] + int64_t(row[1]) * v[1] + int64_t(row[2]) * v[2];
        set_mac_ir(s, i + 1, sum, sh, lm);
    }
}

// Light colour: IR = (BK << 12 + LC * IR) >> sf.
void light_color(GTEState &s, int sh, bool lm)
{
    // The inputs are copied because set_mac_ir overwrites the IR registers they come from.
    const int32_t ir1 = s.IR[1], ir2 = s.IR[2], ir3 = s.IR[3];
    int64_t sums[3];
    for (int i = 0; i < 3; ++i) {
        const int16_t *row = &s.LC[3 * i];
        sums[i] = mac_row(s, i + 1, int64_t(s.BK[i]) * 4096, row[0], ir1, row[1], ir2, row[2], ir3);
    }
    for (int i = 0; i < 3; ++i)
        set_mac_ir(s, i + 1, sums[i], sh, lm);
}

// Colour multiply with the RGBC bytes.
void color_multiply(GTEState &s, int sh, bool lm)
{
    for (int i = 0; i < 3; ++i) {
        // With sf set, IR = 0x1000 acts as 1.0: a colour byte of 0x80 gives 0x80 * 0x1000 * 16 =
        // 0x800000, then 0x800 after the shift by 12, and push_color's division by 16 returns
        // 0x80.
        int64_t v = int64_t(color_byte(s.RGBC, i)) * s.IR[i + 1] * 16;
        set_mac_ir(s, i + 1, v, sh, lm);
    }
}

// Depth cue of three unshifted values: interpolate toward the far colour by
// IR0. The first stage saturates IR without the lm floor.
void depth_cue(GTEState &s, const int64_t (&m)[3], int sh, bool lm)
{
    for (int i = 0; i < 3; ++i) {
        // The overflow test matters here because FC is a full 32-bit register, so FC * 4096 can
        // already reach the edge of 44 bits.
        int64_t t = mac_check(s, i + 1, int64_t(s.FC[i]) * 4096 - m[i]);
        set_mac_ir(s, i + 1, t, sh, false);
    }
    for (int i = 0; i < 3; ++i) {
        // IR now holds the shifted difference from the first loop. IR0 = 0 returns m itself; IR0 =
        // 0x1000 with a shift of 12 lands on the far colour, provided the difference did not
        // saturate. Callers pass m of at most 2^27 in size and the product is at most 2^30, so
        // this sum cannot leave 44 bits.
        int64_t u = int64_t(s.IR[i + 1]) * s.IR[0] + m[i];
        set_mac_ir(s, i + 1, u, sh, lm);
    }
}

// (ci * IRi) << 4 with the RGBC colour bytes.
inline void color_products(const GTEState &s, int64_t (&m)[3])
{
    for (int i = 0; i < 3; ++i)
        m[i] = int64_t(color_byte(s.RGBC, i)) * s.IR[i + 1] * 16;
}

// ---------------------------------------------------------------------------
// Perspective projection of one vertex.

void gte_rtps_internal(GTEState &s, const int16_t *v, bool last, uint32_t command)
{
    // Transforms v, pushes its depth and screen position on the FIFOs, and feeds the enhancement
    // hooks. With last set it also computes the depth-cue factor in MAC0 and IR0; RTPT asks for
    // that on its third vertex only. FLAG is only added to, so the caller has to clear it.
    const int sh = shift_of(command);
    const bool lm = lm_of(command);

    int64_t t[3] = {s.TR[0], s.TR[1], s.TR[2]};
    // The offset goes in before the translation is scaled, so it passes through the same overflow
    // tests as TR.
    gte_hook_view_offset(t);

    int64_t m[3];
    if (!gte_render_rotate_active()) {
        for (int i = 0; i < 3; ++i) {
            const int16_t *row = &s.RT[3 * i];
            m[i] = mac_row(s, i + 1, t[i] * 4096, row[0], v[0], row[1], v[1], row[2], v[2]);
        }
    } else {
        // Render pose: the sums are rotated before the last addition's
        // overflow test, which then applies to the rotated value.
        for (int i = 0; i < 3; ++i) {
            const int16_t *row = &s.RT[3 * i];
            int64_t sum = mac_check(s, i + 1, t[i] * 4096 + int64_t(row[0]) * v[0]);
            sum = mac_check(s, i + 1, sum + int64_t(row[1]) * v[1]);
            // The third product is added without a test or wrap; mac_check follows once
            // gte_projection_rotate has changed all three sums together.
            m[i] = sum + int64_t(row[2]) * v[2];
        }
        gte_projection_rotate(m);
        for (int i = 0; i < 3; ++i)
            m[i] = mac_check(s, i + 1, m[i]);
    }

    // From here on, MAC and IR follow the command's shift, while the depth below uses m[2] >> 12
    // in any case.
    s.MAC[1] = lo32(m[0] >> sh);
    s.MAC[2] = lo32(m[1] >> sh);
    s.MAC[3] = lo32(m[2] >> sh);
    s.IR[1] = sat_ir(s, 1, s.MAC[1], lm);
    s.IR[2] = sat_ir(s, 2, s.MAC[2], lm);

    // IR3 follows MAC3, but its saturation flag follows the depth (m3 >> 12),
    // whatever the shift.
    const int64_t z = m[2] >> 12;
    {
        const int32_t lo = lm ? 0 : -0x8000;
        int32_t mac3 = s.MAC[3];
        // With shift 0 and m[2] = 0x10000, MAC3 is 0x10000 and IR3 clamps to 0x7FFF, yet z is 16
        // and the IR3 flag stays clear. Calling sat_ir here would set it.
        s.IR[3] = int16_t(mac3 < lo ? lo : (mac3 > 0x7FFF ? 0x7FFF : mac3));
        if (z < -0x8000 || z > 0x7FFF)
            s.FLAG |= GTE_FLAG_IR3;
    }

    // The depth FIFO has four entries; the new depth always enters at SZ[3].
    s.SZ[0] = s.SZ[1];
    s.SZ[1] = s.SZ[2];
    s.SZ[2] = s.SZ[3];
    // A point behind the viewer gets depth 0, which gte_divide then reports as an overflow.
    if (z < 0) {
        s.SZ[3] = 0;
        s.FLAG |= GTE_FLAG_SZ3_OTZ;
    } else if (z > 0xFFFF) {
        s.SZ[3] = 0xFFFF;
        s.FLAG |= GTE_FLAG_SZ3_OTZ;
    } else {
        s.SZ[3] = uint16_t(z);
    }

    const uint32_t h = gte_hook_h_scaled(s.H);
    bool overflow = false;
    // n is h / SZ3 with 16 fraction bits, at most 0x1FFFF, just below 2.0.
    const uint32_t n = gte_divide(h, s.SZ[3], &overflow);
    if (overflow)
        s.FLAG |= GTE_FLAG_DIVIDE;

    int64_t x, y;
    // When this returns true it has supplied x and y itself; otherwise both are computed below.
    const bool alternate = gte_projection_alternate(s.IR[1], s.IR[2], s.SZ[3], h, s.OFX, s.OFY, &x, &y);
    if (!alternate) {
        // IR1 * n has 16 fraction bits: IR1 = 100 and n = 0x8000 (0.5) give 0x320000, which is 50
        // pixels before OFX is added. The widescreen scale applies to X alone and leaves the
        // offset out.
        const int64_t px = gte_hook_ws_scale_x(int64_t(s.IR[1]) * n, s.SZ[3]);
        x = int64_t(s.OFX) + px;
        y = int64_t(s.OFY) + int64_t(s.IR[2]) * n;
    }
    // Only flags are set here. x and y stay 64 bits wide, so the screen clamp below sees the true
    // value and not a wrapped one.
    for (int64_t w : {x, y}) {
        if (w > INT32_MAX)
            s.FLAG |= GTE_FLAG_MAC0_POS;
        else if (w < INT32_MIN)
            s.FLAG |= GTE_FLAG_MAC0_NEG;
    }

    // Screen coordinates are limited to -1024..1023, a signed 11-bit range.
    int64_t sx = x >> 16, sy = y >> 16;
    if (sx < -0x400 || sx > 0x3FF) {
        sx = sx < 0 ? -0x400 : 0x3FF;
        s.FLAG |= GTE_FLAG_SX2;
    }
    if (sy < -0x400 || sy > 0x3FF) {
        sy = sy < 0 ? -0x400 : 0x3FF;
        s.FLAG |= GTE_FLAG_SY2;
    }
    s.SXY[0] = s.SXY[1];
    s.SXY[1] = s.SXY[2];
    // Y goes in the high half and X in the low half. The cast to 16 bits keeps a negative X from
    // spilling into Y: sx = -1 and sy = 2 pack to 0x0002FFFF.
    s.SXY[2] = (uint32_t(uint16_t(int16_t(sy))) << 16) | uint16_t(int16_t(sx));
    // SXYP mirrors SXY2, so both must change together.
    s.SXYP = s.SXY[2];

    // Vertices computed again in a sandbox must not reach the geometry cache or the
    // precise-geometry feed a second time.
    if (!gte_hook_in_replay_sandbox()) {
        gte_geometry_cache_note(s.SXY[2], x, y);
        gte_hook_projected(s, m, x, y, h, command, alternate);
    }

    if (last) {
        // Computed in 64 bits so that overflow of MAC0 can be seen before truncation.
        const int64_t dq = int64_t(s.DQA) * n + s.DQB;
        s.MAC[0] = lo32(dq);
        // Out of 32-bit range, IR0 takes the same limits as the clamp below, but the MAC0 flag is
        // raised as well.
        if (dq > INT32_MAX) {
            s.FLAG |= GTE_FLAG_MAC0_POS | GTE_FLAG_IR0;
            s.IR[0] = 0x1000;
        } else if (dq < INT32_MIN) {
            s.FLAG |= GTE_FLAG_MAC0_NEG | GTE_FLAG_IR0;
            s.IR[0] = 0;
        } else {
            // IR0 runs from 0 to 0x1000: dq = 0x800000 gives 0x800, halfway to the far colour in
            // depth_cue.
            int64_t ir0 = dq >> 12;
            if (ir0 < 0 || ir0 > 0x1000) {
                s.FLAG |= GTE_FLAG_IR0;
                ir0 = ir0 < 0 ? 0 : 0x1000;
            }
            s.IR[0] = int16_t(ir0);
        }
    }
}

void gte_ncs_internal(GTEState &s, const int16_t *v, uint32_t command)
{
    const int sh = shift_of(command);
    const bool lm = lm_of(command);
    // light_transform leaves its result in IR, which light_color takes as input, so the two cannot
    // be swapped.
    light_transform(s, v, sh, lm);
    light_color(s, sh, lm);
    push_color(s);
}

void gte_nccs_internal(GTEState &s, const int16_t *v, uint32_t command)
{
    const int sh = shift_of(command);
    const bool lm = lm_of(command);
    light_transform(s, v, sh, lm);
    light_color(s, sh, lm);
    // Works on the IR that light_color has already shifted and saturated, and replaces MAC and IR
    // before the colour is pushed.
    color_multiply(s, sh, lm);
    push_color(s);
}

void gte_ncds_internal(GTEState &s, const int16_t *v, uint32_t command)
{
    const int sh = shift_of(command);
    const bool lm = lm_of(command);
    light_transform(s, v, sh, lm);
    light_color(s, sh, lm);
    int64_t m[3];
    // The products are taken before depth_cue, which overwrites IR. They go in unshifted, so the
    // shift and saturation happen inside depth_cue.
    color_products(s, m);
    depth_cue(s, m, sh, lm);
    push_color(s);
}

void gte_dpcs_body(GTEState &s, uint32_t rgb, uint32_t command)
{
    int64_t m[3];
    // A byte shifted by 16 has the scale color_products gives at IR = 0x1000, since 0x1000 * 16 is
    // 1 << 16.
    for (int i = 0; i < 3; ++i)
        m[i] = int64_t(color_byte(rgb, i)) << 16;
    depth_cue(s, m, shift_of(command), lm_of(command));
    push_color(s);
}

void gte_avsz_body(GTEState &s, int64_t p)
{
    // p is a scale factor times a sum of depths. With ZSF3 = 341 and three depths of 3000, p =
    // 3069000 and OTZ = p >> 12 = 749, about a quarter of the average depth.
    s.MAC[0] = lo32(p);
    if (p > INT32_MAX) {
        s.OTZ = 0xFFFF;
        // A plain assignment is enough because the callers have just cleared FLAG and nothing else
        // in these commands sets a bit.
        s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_SZ3_OTZ | GTE_FLAG_MAC0_POS;
    } else if (p < INT32_MIN) {
        s.OTZ = 0;
        s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_SZ3_OTZ | GTE_FLAG_MAC0_NEG;
    } else {
        int64_t otz = p >> 12;
        if (otz < 0 || otz > 0xFFFF) {
            otz = otz < 0 ? 0 : 0xFFFF;
            s.FLAG = GTE_FLAG_ERROR | GTE_FLAG_SZ3_OTZ;
        }
        s.OTZ = uint16_t(otz);
    }
}

// ---------------------------------------------------------------------------
// Register file <-> GTEState.

inline void split16(uint32_t w, int16_t &lo, int16_t &hi)
{
    lo = int16_t(uint16_t(w));
    hi = int16_t(uint16_t(w >> 16));
}
inline uint32_t join16(int16_t lo, int16_t hi) { return uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16); }

// A 3x3 matrix stored in five control words (the last one holds element 9).
void load_matrix(const uint32_t *c, int16_t *m)
{
    // Elements are stored row by row, two per word, so rows straddle words: c[1] holds the last
    // element of row 0 and the first of row 1.
    split16(c[0], m[0], m[1]);
    split16(c[1], m[2], m[3]);
    split16(c[2], m[4], m[5]);
    split16(c[3], m[6], m[7]);
    m[8] = int16_t(uint16_t(c[4]));
}

void store_matrix(uint32_t *c, const int16_t *m)
{
    c[0] = join16(m[0], m[1]);
    c[1] = join16(m[2], m[3]);
    c[2] = join16(m[4], m[5]);
    c[3] = join16(m[6], m[7]);
    // Sign-extended, because a CPU read of this register returns the full 32-bit word.
    c[4] = uint32_t(int32_t(m[8]));
}

void copy_in(const CPUState *ctx, GTEState &s)
{
    // A field added to GTEState must be loaded here too, since gte_execute_impl passes an
    // uninitialised struct.
    const uint32_t *d = ctx->gte_data;
    const uint32_t *c = ctx->gte_ctrl;
    for (int i = 0; i < 3; ++i) {
        split16(d[2 * i], s.V[i][0], s.V[i][1]);
        s.V[i][2] = int16_t(uint16_t(d[2 * i + 1]));
    }
    s.RGBC = d[6];
    s.OTZ = uint16_t(d[7]);
    for (int i = 0; i < 4; ++i)
        s.IR[i] = int16_t(uint16_t(d[8 + i]));
    for (int i = 0; i < 3; ++i)
        s.SXY[i] = d[12 + i];
    // The stored SXYP word is ignored and rebuilt from SXY2. LZCR is recomputed below in the same
    // way, so stale copies in the register words do no harm.
    s.SXYP = s.SXY[2];
    for (int i = 0; i < 4; ++i)
        s.SZ[i] = uint16_t(d[16 + i]);
    for (int i = 0; i < 3; ++i)
        s.RGB[i] = d[20 + i];
    s.RES1 = d[23];
    for (int i = 0; i < 4; ++i)
        s.MAC[i] = int32_t(d[24 + i]);
    s.LZCS = int32_t(d[30]);
    s.LZCR = gte_leading_count(s.LZCS);

    load_matrix(&c[0], s.RT);
    for (int i = 0; i < 3; ++i)
        s.TR[i] = int32_t(c[5 + i]);
    load_matrix(&c[8], s.L);
    for (int i = 0; i < 3; ++i)
        s.BK[i] = int32_t(c[13 + i]);
    load_matrix(&c[16], s.LC);
    for (int i = 0; i < 3; ++i)
        s.FC[i] = int32_t(c[21 + i]);
    s.OFX = int32_t(c[24]);
    s.OFY = int32_t(c[25]);
    s.H = uint16_t(c[26]);
    s.DQA = int16_t(uint16_t(c[27]));
    s.DQB = int32_t(c[28]);
    s.ZSF3 = int16_t(uint16_t(c[29]));
    s.ZSF4 = int16_t(uint16_t(c[30]));
    s.FLAG = c[31] & 0x7FFFF000u;
}

void copy_out(CPUState *ctx, const GTEState &s)
{
    // Writes back the whole file, including registers the command did not touch, with each 16-bit
    // register extended as the CPU reads it.
    uint32_t *d = ctx->gte_data;
    uint32_t *c = ctx->gte_ctrl;
    for (int i = 0; i < 3; ++i) {
        d[2 * i] = join16(s.V[i][0], s.V[i][1]);
        d[2 * i + 1] = uint32_t(int32_t(s.V[i][2]));
    }
    d[6] = s.RGBC;
    d[7] = s.OTZ;
    for (int i = 0; i < 4; ++i)
        d[8 + i] = uint32_t(int32_t(s.IR[i]));
    for (int i = 0; i < 3; ++i)
        d[12 + i] = s.SXY[i];
    d[15] = s.SXYP;
    for (int i = 0; i < 4; ++i)
        d[16 + i] = s.SZ[i];
    for (int i = 0; i < 3; ++i)
        d[20 + i] = s.RGB[i];
    d[23] = s.RES1;
    for (int i = 0; i < 4; ++i)
        d[24 + i] = uint32_t(s.MAC[i]);
    // IRGB and ORGB have no field of their own; both show the packed form of the current IR1..IR3.
    const uint32_t irgb = gte_pack_ir_color(s.IR[1], s.IR[2], s.IR[3]);
    d[28] = irgb;
    d[29] = irgb;
    d[30] = uint32_t(s.LZCS);
    d[31] = uint32_t(s.LZCR);

    store_matrix(&c[0], s.RT);
    for (int i = 0; i < 3; ++i)
        c[5 + i] = uint32_t(s.TR[i]);
    store_matrix(&c[8], s.L);
    for (int i = 0; i < 3; ++i)
        c[13 + i] = uint32_t(s.BK[i]);
    store_matrix(&c[16], s.LC);
    for (int i = 0; i < 3; ++i)
        c[21 + i] = uint32_t(s.FC[i]);
    c[24] = uint32_t(s.OFX);
    c[25] = uint32_t(s.OFY);
    // H is unsigned in calculations but reads back sign-extended: 0x8000 is stored as 0xFFFF8000.
    c[26] = uint32_t(int32_t(int16_t(s.H)));
    c[27] = uint32_t(int32_t(s.DQA));
    c[28] = uint32_t(s.DQB);
    c[29] = uint32_t(int32_t(s.ZSF3));
    c[30] = uint32_t(int32_t(s.ZSF4));
    c[31] = s.FLAG;
}

// Control registers holding a single signed 16-bit value.
constexpr bool ctrl_is_sext16(uint8_t n)
{
    // Shared by the read, write and canonicalising paths, so they agree on the stored form.
    return n == GTE_C_RT33 || n == GTE_C_L33 || n == GTE_C_LB3 || n == GTE_C_H || n == GTE_C_DQA ||
           n == GTE_C_ZSF3 || n == GTE_C_ZSF4;
}

// Data registers holding a signed / unsigned 16-bit value.
constexpr bool data_is_sext16(uint8_t n)
{
    return n == GTE_D_VZ0 || n == GTE_D_VZ1 || n == GTE_D_VZ2 || (n >= GTE_D_IR0 && n <= GTE_D_IR3);
}
constexpr bool data_is_zext16(uint8_t n) { return n == GTE_D_OTZ || (n >= GTE_D_SZ0 && n <= GTE_D_SZ3); }

inline uint32_t packed_ir_of(const uint32_t *d)
{
    return gte_pack_ir_color(int16_t(uint16_t(d[GTE_D_IR1])), int16_t(uint16_t(d[GTE_D_IR2])),
                             int16_t(uint16_t(d[GTE_D_IR3])));
}

} // namespace

// ---------------------------------------------------------------------------
// Derived values and division.

uint32_t gte_pack_ir_color(int16_t ir1, int16_t ir2, int16_t ir3)
{
    // Turns an IR value into a 5-bit colour: 0x0F80 >> 7 = 31, 0x1000 would give 32 and clamps to
    // 31, and negative values give 0.
    auto comp = [](int16_t v) -> uint32_t {
        if (v <= 0)
            return 0;
        int c = v >> 7;
        return uint32_t(c > 31 ? 31 : c);
    };
    return comp(ir1) | (comp(ir2) << 5) | (comp(ir3) << 10);
}

int32_t gte_leading_count(int32_t lzcs)
{
    uint32_t v = uint32_t(lzcs);
    // Besides giving the answer 32, this keeps zero away from __builtin_clz, whose result is
    // undefined for it; all ones would become zero after the inversion below.
    if (v == 0 || v == 0xFFFFFFFFu)
        return 32;
    // For a negative value the leading ones are counted by inverting: 0xF0000000 becomes
    // 0x0FFFFFFF, which has 4 leading zeros.
    if (v & 0x80000000u)
        v = ~v;
    return __builtin_clz(v);
}

uint32_t gte_mask_flag(uint32_t value)
{
    // Bits 0 to 11 are dropped and bit 31 is not copied from the value; the summary is derived
    // from the error bits.
    uint32_t f = value & 0x7FFFF000u;
    if (value & GTE_FLAG_ERROR_MASK)
        f |= GTE_FLAG_ERROR;
    return f;
}

const uint8_t *gte_div_table() { return s_gte_div_table.data(); }

// Unsigned Newton-Raphson division as the GTE does it: normalise the divisor,
// take a seed reciprocal from the table, refine it once and multiply.
uint32_t gte_divide(uint32_t h, uint16_t sz3, bool *overflow)
{
    // The quotient would be 2.0 or more, beyond the 17-bit result. A depth of 0 always ends here,
    // so the clz below never sees zero.
    if (h >= 2u * sz3) {
        *overflow = true;
        return 0x1FFFF;
    }
    *overflow = false;
    // Shifts the divisor until bit 15 is set, giving 0x8000..0xFFFF, and h by the same amount,
    // which leaves the quotient unchanged.
    const int s = __builtin_clz(uint32_t(sz3)) - 16;
    const int64_t d = int64_t(sz3) << s;
    const int64_t a = int64_t(h) << s;
    // The seed approximates 2^24 / d from the bits below the leading one, rounded to the nearest
    // of 256 steps; it lies in 0x101..0x200.
    const int64_t u = int64_t(s_gte_div_table[((d & 0x7FFF) + 0x40) >> 7]) + 0x101;
    // One refinement step, where 0x20000 stands for 2.0. For h = 1 and sz3 = 1: d = a = 0x8000, u
    // = 0x200, d1 = 0x10000, d2 = 0x20000, and n = 0x10000, exactly 1.0.
    const int64_t d1 = ((0x80 - d * u) >> 8) + 0x20000;
    const int64_t d2 = (d1 * u + 0x80) >> 8;
    const int64_t n = (a * d2 + 0x8000) >> 16;
    // Rounding can carry the result past the largest 17-bit value, hence the second clamp.
    return uint32_t(n > 0x1FFFF ? 0x1FFFF : n);
}

// ---------------------------------------------------------------------------
// Commands.

void gte_rtps(GTEState *s, uint32_t command)
{
    begin(*s);
    gte_rtps_internal(*s, s->V[0], true, command);
    finish(*s);
}

void gte_rtpt(GTEState *s, uint32_t command)
{
    begin(*s);
    // Each call pushes one result on the FIFOs, so the order of the vertices decides which SXY
    // entry each ends up in.
    gte_rtps_internal(*s, s->V[0], false, command);
    gte_rtps_internal(*s, s->V[1], false, command);
    gte_rtps_internal(*s, s->V[2], true, command);
    finish(*s);
}

void gte_nclip(GTEState *s, uint32_t)
{
    begin(*s);
    int64_t sx[3], sy[3];
    for (int i = 0; i < 3; ++i) {
        sx[i] = int16_t(uint16_t(s->SXY[i]));
        sy[i] = int16_t(uint16_t(s->SXY[i] >> 16));
    }
    // Twice the signed area of the screen triangle. (0,0), (10,0), (0,10) give 10 * (10 - 0) =
    // 100; swapping the last two points gives -100, so the sign tells the winding.
    const int64_t v = sx[0] * (sy[1] - sy[2]) + sx[1] * (sy[2] - sy[0]) + sx[2] * (sy[0] - sy[1]);
    if (v > INT32_MAX)
        s->FLAG |= GTE_FLAG_MAC0_POS;
    else if (v < INT32_MIN)
        s->FLAG |= GTE_FLAG_MAC0_NEG;
    s->MAC[0] = lo32(v);
    // Runs after MAC0 is stored, as it takes that value as input and may replace it. The overflow
    // flags still come from v.
    gte_hook_nclip_exact_sign(*s);
    finish(*s);
}

void gte_op(GTEState *s, uint32_t command)
{
    begin(*s);
    const int sh = shift_of(command);
    const bool lm = lm_of(command);
    // Cross product of the rotation matrix's diagonal with IR. The IR values are copied first
    // because storing the first result overwrites IR1, which the other two rows need.
    const int64_t d1 = s->RT[0], d2 = s->RT[4], d3 = s->RT[8];
    const int64_t ir1 = s->IR[1], ir2 = s->IR[2], ir3 = s->IR[3];
    set_mac_ir(*s, 1, ir3 * d2 - ir2 * d3, sh, lm);
    set_mac_ir(*s, 2, ir1 * d3 - ir3 * d1, sh, lm);
    set_mac_ir(*s, 3, ir2 * d1 - ir1 * d2, sh, lm);
    finish(*s);
}

void gte_dpcs(GTEState *s, uint32_t command)
{
    begin(*s);
    gte_dpcs_body(*s, s->RGBC, command);
    finish(*s);
}

void gte_dpct(GTEState *s, uint32_t command)
{
    begin(*s);
    // Every round reads RGB[0]: the push at the end of a round moves the next old colour there.
    // After three rounds all three entries have been replaced, in their old order.
    for (int k = 0; k < 3; ++k)
        gte_dpcs_body(*s, s->RGB[0], command);
    finish(*s);
}

void gte_intpl(GTEState *s, uint32_t command)
{
    begin(*s);
    int64_t m[3];
    // Scales IR to the unshifted units depth_cue expects, and saves it before depth_cue overwrites
    // it.
    for (int i = 0; i < 3; ++i)
        m[i] = int64_t(s->IR[i + 1]) * 4096;
    depth_cue(*s, m, shift_of(command), lm_of(command));
    push_color(*s);
    finish(*s);
}

void gte_dpcl(GTEState *s, uint32_t command)
{
    begin(*s);
    int64_t m[3];
    color_products(*s, m);
    depth_cue(*s, m, shift_of(command), lm_of(command));
    push_color(*s);
    finish(*s);
}

void gte_sqr(GTEState *s, uint32_t command)
{
    begin(*s);
    const int sh = shift_of(command);
    const bool lm = lm_of(command);
    for (int i = 1; i <= 3; ++i) {
        const int64_t ir = s->IR[i];
        // A square is never negative, so lm makes no difference here.
        set_mac_ir(*s, i, ir * ir, sh, lm);
    }
    finish(*s);
}

void gte_mvmva(GTEState *s, uint32_t command)
{
    begin(*s);
    const int sh = shift_of(command);
    const bool lm = lm_of(command);
    const uint32_t mx = (command >> 17) & 3;
    const uint32_t vi = (command >> 15) & 3;
    const uint32_t cv = (command >> 13) & 3;

    int16_t reserved[9];
    const int16_t *mat;
    switch (mx) {
    case 0: mat = s->RT; break;
    case 1: mat = s->L; break;
    case 2: mat = s->LC; break;
    default: {
        // No matrix is wired to selector 3: the multiplier sees a mix of
        // the colour code path, IR0 and two rotation elements.
        const int16_t r = int16_t(color_byte(s->RGBC, 0) << 4);
        // Red = 0x80 gives r = 0x800 and a first row of -0x800, 0x800, IR0.
        reserved[0] = int16_t(-r);
        reserved[1] = r;
        reserved[2] = s->IR[0];
        reserved[3] = reserved[4] = reserved[5] = s->RT[2];
        reserved[6] = reserved[7] = reserved[8] = s->RT[4];
        mat = reserved;
        break;
    }
    }

    // A copy rather than a pointer: with selector 3 the vector is IR itself, which the results
    // overwrite before the precise-geometry hook reads the input.
    int16_t vec[3];
    if (vi == 3) {
        vec[0] = s->IR[1];
        vec[1] = s->IR[2];
        vec[2] = s->IR[3];
    } else {
        vec[0] = s->V[vi][0];
        vec[1] = s->V[vi][1];
        vec[2] = s->V[vi][2];
    }

    static const int32_t zero3[3] = {0, 0, 0};
    // Selector 3 means no translation. The table gives it real zeros, so the sums and the hook
    // need no special case.
    const int32_t *tr = cv == 0 ? s->TR : cv == 1 ? s->BK : cv == 2 ? s->FC : zero3;

    int64_t sums[3];
    if (cv != 2) {
        for (int i = 0; i < 3; ++i) {
            const int16_t *row = &mat[3 * i];
            sums[i] = mac_row(*s, i + 1, int64_t(tr[i]) * 4096, row[0], vec[0], row[1], vec[1], row[2], vec[2]);
        }
    } else {
        // Far-colour translation is broken in hardware: the first column is
        // added to FC and tested (overflow and IR saturation flags, the
        // latter without the lm floor), then dropped together with FC.
        for (int i = 0; i < 3; ++i) {
            const int16_t *row = &mat[3 * i];
            const int64_t t = mac_check(*s, i + 1, int64_t(tr[i]) * 4096 + int64_t(row[0]) * vec[0]);
            const int32_t tv = lo32(t >> sh);
            if (tv < -0x8000 || tv > 0x7FFF)
                s->FLAG |= 1u << (25 - (i + 1));
            // Two 16-bit products stay far inside 44 bits, so no further overflow test is needed.
            sums[i] = int64_t(row[1]) * vec[1] + int64_t(row[2]) * vec[2];
        }
    }
    // All three sums are complete before any result is stored.
    for (int i = 0; i < 3; ++i)
        set_mac_ir(*s, i + 1, sums[i], sh, lm);

    if (!gte_hook_in_replay_sandbox())
        gte_hook_pgxp_mvmva(*s, command, mx, vi, cv, mat, vec, tr);
    finish(*s);
}

void gte_ncs(GTEState *s, uint32_t command)
{
    begin(*s);
    gte_ncs_internal(*s, s->V[0], command);
    finish(*s);
}

void gte_nct(GTEState *s, uint32_t command)
{
    begin(*s);
    // The three pushes leave the colour of V[0] in RGB[0] and that of V[2] in RGB[2].
    for (int k = 0; k < 3; ++k)
        gte_ncs_internal(*s, s->V[k], command);
    finish(*s);
}

void gte_nccs(GTEState *s, uint32_t command)
{
    begin(*s);
    gte_nccs_internal(*s, s->V[0], command);
    finish(*s);
}

void gte_ncct(GTEState *s, uint32_t command)
{
    begin(*s);
    for (int k = 0; k < 3; ++k)
        gte_nccs_internal(*s, s->V[k], command);
    finish(*s);
}

void gte_ncds(GTEState *s, uint32_t command)
{
    begin(*s);
    gte_ncds_internal(*s, s->V[0], command);
    finish(*s);
}

void gte_ncdt(GTEState *s, uint32_t command)
{
    begin(*s);
    for (int k = 0; k < 3; ++k)
        gte_ncds_internal(*s, s->V[k], command);
    finish(*s);
}

void gte_cc(GTEState *s, uint32_t command)
{
    begin(*s);
    const int sh = shift_of(command);
    const bool lm = lm_of(command);
    // Starts from the IR already in the registers, without a light transform, so whatever ran
    // before must have left the light values there.
    light_color(*s, sh, lm);
    color_multiply(*s, sh, lm);
    push_color(*s);
    finish(*s);
}

void gte_cdp(GTEState *s, uint32_t command)
{
    begin(*s);
    const int sh = shift_of(command);
    const bool lm = lm_of(command);
    // Takes its light values from IR, as gte_cc does, but blends toward the far colour instead of
    // multiplying directly.
    light_color(*s, sh, lm);
    int64_t m[3];
    color_products(*s, m);
    depth_cue(*s, m, sh, lm);
    push_color(*s);
    finish(*s);
}

void gte_gpf(GTEState *s, uint32_t command)
{
    begin(*s);
    const int sh = shift_of(command);
    const bool lm = lm_of(command);
    // IR0 is the common factor and stays intact, since only IR1..IR3 are written.
    for (int i = 1; i <= 3; ++i)
        set_mac_ir(*s, i, int64_t(s->IR[0]) * s->IR[i], sh, lm);
    push_color(*s);
    finish(*s);
}

void gte_gpl(GTEState *s, uint32_t command)
{
    begin(*s);
    const int sh = shift_of(command);
    const bool lm = lm_of(command);
    for (int i = 1; i <= 3; ++i) {
        const int64_t add = (int64_t(s->IR[0]) * s->IR[i]) >> sh;
        // Adds to the MAC already present, in unsigned arithmetic, where wrapping past 32 bits is
        // defined; signed overflow would not be.
        s->MAC[i] = int32_t(uint32_t(s->MAC[i]) + uint32_t(uint64_t(add)));
        s->IR[i] = sat_ir(*s, i, s->MAC[i], lm);
    }
    push_color(*s);
    finish(*s);
}

void gte_avsz3(GTEState *s, uint32_t)
{
    begin(*s);
    // SZ[0] is left out: after RTPT the three new depths are in SZ[1..3].
    gte_avsz_body(*s, int64_t(s->ZSF3) * (int64_t(s->SZ[1]) + s->SZ[2] + s->SZ[3]));
    finish(*s);
}

void gte_avsz4(GTEState *s, uint32_t)
{
    begin(*s);
    gte_avsz_body(*s, int64_t(s->ZSF4) * (int64_t(s->SZ[0]) + s->SZ[1] + s->SZ[2] + s->SZ[3]));
    finish(*s);
}

// ---------------------------------------------------------------------------
// Register rules on a GTEState (same visible behaviour as the CPUState
// accessors, without precise-geometry notifications).

void gte_mtc2(GTEState *s, uint8_t n, uint32_t value)
{
    switch (n) {
    // Each vector takes two registers, so n / 2 picks it: 2 holds X and Y of V[1], and 3 holds its
    // Z.
    case 0: case 2: case 4: split16(value, s->V[n / 2][0], s->V[n / 2][1]); break;
    case 1: case 3: case 5: s->V[n / 2][2] = int16_t(uint16_t(value)); break;
    case 6: s->RGBC = value; break;
    case 7: s->OTZ = uint16_t(value); break;
    case 8: case 9: case 10: case 11: s->IR[n - 8] = int16_t(uint16_t(value)); break;
    case 12: case 13: s->SXY[n - 12] = value; break;
    case 14: s->SXY[2] = value; s->SXYP = value; break;
    // Writing SXYP pushes the FIFO, unlike writing SXY2, which replaces the newest entry in place.
    case 15:
        s->SXY[0] = s->SXY[1];
        s->SXY[1] = s->SXY[2];
        s->SXY[2] = value;
        s->SXYP = value;
        break;
    case 16: case 17: case 18: case 19: s->SZ[n - 16] = uint16_t(value); break;
    case 20: case 21: case 22: s->RGB[n - 20] = value; break;
    case 23: s->RES1 = value; break;
    case 24: case 25: case 26: case 27: s->MAC[n - 24] = int32_t(value); break;
    case 28:
        // Widens each 5-bit field to IR scale: 31 becomes 0xF80. gte_pack_ir_color turns it back
        // into 31.
        s->IR[1] = int16_t((value & 0x1F) << 7);
        s->IR[2] = int16_t(((value >> 5) & 0x1F) << 7);
        s->IR[3] = int16_t(((value >> 10) & 0x1F) << 7);
        break;
    case 30: s->LZCS = int32_t(value); s->LZCR = gte_leading_count(s->LZCS); break;
    default: break; // 29 ORGB and 31 LZCR are read-only
    }
}

uint32_t gte_mfc2(GTEState *s, uint8_t n)
{
    switch (n) {
    case 0: case 2: case 4: return join16(s->V[n / 2][0], s->V[n / 2][1]);
    case 1: case 3: case 5: return uint32_t(int32_t(s->V[n / 2][2]));
    case 6: return s->RGBC;
    case 7: return s->OTZ;
    case 8: case 9: case 10: case 11: return uint32_t(int32_t(s->IR[n - 8]));
    case 12: case 13: case 14: return s->SXY[n - 12];
    case 15: return s->SXYP;
    case 16: case 17: case 18: case 19: return s->SZ[n - 16];
    case 20: case 21: case 22: return s->RGB[n - 20];
    case 23: return s->RES1;
    case 24: case 25: case 26: case 27: return uint32_t(s->MAC[n - 24]);
    // Computed on each read, so it cannot lag behind IR1..IR3.
    case 28: case 29: return gte_pack_ir_color(s->IR[1], s->IR[2], s->IR[3]);
    case 30: return uint32_t(s->LZCS);
    case 31: return uint32_t(gte_leading_count(s->LZCS));
    default: return 0;
    }
}

void gte_ctc2(GTEState *s, uint8_t n, uint32_t value)
{
    auto matrix = [&](int16_t *m, uint8_t k) {
        if (k < 4)
            split16(value, m[2 * k], m[2 * k + 1]);
        else
            m[8] = int16_t(uint16_t(value));
    };
    // Control registers 0..23 repeat a pattern of five matrix words and three vector words: n = 9
    // is word 1 of L, elements 2 and 3.
    if (n <= 4) matrix(s->RT, n);
    else if (n <= 7) s->TR[n - 5] = int32_t(value);
    else if (n <= 12) matrix(s->L, uint8_t(n - 8));
    else if (n <= 15) s->BK[n - 13] = int32_t(value);
    else if (n <= 20) matrix(s->LC, uint8_t(n - 16));
    else if (n <= 23) s->FC[n - 21] = int32_t(value);
    else switch (n) {
    case 24: s->OFX = int32_t(value); break;
    case 25: s->OFY = int32_t(value); break;
    case 26: s->H = uint16_t(value); break;
    case 27: s->DQA = int16_t(uint16_t(value)); break;
    case 28: s->DQB = int32_t(value); break;
    case 29: s->ZSF3 = int16_t(uint16_t(value)); break;
    case 30: s->ZSF4 = int16_t(uint16_t(value)); break;
    case 31: s->FLAG = gte_mask_flag(value); break;
    default: break;
    }
}

uint32_t gte_cfc2(GTEState *s, uint8_t n)
{
    auto matrix = [&](const int16_t *m, uint8_t k) -> uint32_t {
        return k < 4 ? join16(m[2 * k], m[2 * k + 1]) : uint32_t(int32_t(m[8]));
    };
    if (n <= 4) return matrix(s->RT, n);
    if (n <= 7) return uint32_t(s->TR[n - 5]);
    if (n <= 12) return matrix(s->L, uint8_t(n - 8));
    if (n <= 15) return uint32_t(s->BK[n - 13]);
    if (n <= 20) return matrix(s->LC, uint8_t(n - 16));
    if (n <= 23) return uint32_t(s->FC[n - 21]);
    switch (n) {
    case 24: return uint32_t(s->OFX);
    case 25: return uint32_t(s->OFY);
    // Returned sign-extended although H is unsigned in the projection, matching copy_out.
    case 26: return uint32_t(int32_t(int16_t(s->H)));
    case 27: return uint32_t(int32_t(s->DQA));
    case 28: return uint32_t(s->DQB);
    case 29: return uint32_t(int32_t(s->ZSF3));
    case 30: return uint32_t(int32_t(s->ZSF4));
    case 31: return s->FLAG;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Register file and dispatch.

// Whether a list of register numbers holds every register of 0..31 the
// predicate names, and only those.
template <size_t N>
static constexpr bool names_exactly(const uint8_t (&list)[N], bool (*named)(uint8_t))
{
    size_t count = 0;
    for (uint8_t n = 0; n < 32; ++n)
        count += named(n) ? 1 : 0;
    for (const uint8_t n : list)
        if (!named(n))
            return false;
    return count == N;
}

void gte_cpu_canonicalize_backing(CPUState *ctx)
{
    // Brings the stored words to the form copy_out leaves, whatever was written to them directly.
    // Running it again changes nothing. FLAG is not touched.
    uint32_t *d = ctx->gte_data;
    uint32_t *c = ctx->gte_ctrl;
    // The registers data_is_sext16, data_is_zext16 and ctrl_is_sext16 name,
    // listed out (each is brought to form on its own, so in any order).
    static constexpr uint8_t kDataSext[] = {GTE_D_VZ0, GTE_D_VZ1, GTE_D_VZ2, GTE_D_IR0,
                                            GTE_D_IR1, GTE_D_IR2, GTE_D_IR3};
    static constexpr uint8_t kDataZext[] = {GTE_D_OTZ, GTE_D_SZ0, 17, 18, GTE_D_SZ3};
    static constexpr uint8_t kCtrlSext[] = {GTE_C_RT33, GTE_C_L33, GTE_C_LB3, GTE_C_H,
                                            GTE_C_DQA,  GTE_C_ZSF3, GTE_C_ZSF4};
    static_assert(names_exactly(kDataSext, data_is_sext16) && names_exactly(kDataZext, data_is_zext16) &&
                  names_exactly(kCtrlSext, ctrl_is_sext16));
    for (const uint8_t n : kDataSext)
        d[n] = uint32_t(sext16(d[n]));
    for (const uint8_t n : kDataZext)
        d[n] &= 0xFFFFu;
    for (const uint8_t n : kCtrlSext)
        c[n] = uint32_t(sext16(c[n]));
    d[GTE_D_SXYP] = d[GTE_D_SXY2];
    const uint32_t irgb = packed_ir_of(d);
    d[GTE_D_IRGB] = irgb;
    d[GTE_D_ORGB] = irgb;
    d[GTE_D_LZCR] = uint32_t(gte_leading_count(int32_t(d[GTE_D_LZCS])));
}

void gte_execute_impl(CPUState *ctx, uint32_t command, bool charge)
{
    const uint32_t op = command & 0x3F;
    const bool projects = op == 0x01 || op == 0x30;

    uint32_t saved_pose[8];
    int pose_rewritten = 0;
    if (projects) {
        // Control registers 0..7 are the rotation matrix and translation. They are saved before
        // the hook may replace them, as this is the only record of the guest's own values.
        for (int i = 0; i < 8; ++i)
            saved_pose[i] = ctx->gte_ctrl[i];
        pose_rewritten = gte_hook_projection_command(ctx, command, charge);
    }

    // copy_in sets every field, so no zero-fill first (it would cost more
    // than a short command).
    GTEState s;
    copy_in(ctx, s);

    const bool sandbox = gte_hook_in_replay_sandbox();
    switch (op) {
    case 0x01:
        if (!sandbox)
            gte_hook_note_project(1);
        gte_rtps(&s, command);
        break;
    case 0x06: gte_nclip(&s, command); break;
    case 0x0C: gte_op(&s, command); break;
    case 0x10: gte_dpcs(&s, command); break;
    case 0x11: gte_intpl(&s, command); break;
    case 0x12: gte_mvmva(&s, command); break;
    case 0x13: gte_ncds(&s, command); break;
    case 0x14: gte_cdp(&s, command); break;
    case 0x16: gte_ncdt(&s, command); break;
    case 0x1B: gte_nccs(&s, command); break;
    case 0x1C: gte_cc(&s, command); break;
    case 0x1E: gte_ncs(&s, command); break;
    case 0x20: gte_nct(&s, command); break;
    case 0x28: gte_sqr(&s, command); break;
    case 0x29: gte_dpcl(&s, command); break;
    case 0x2A: gte_dpct(&s, command); break;
    case 0x2D: gte_avsz3(&s, command); break;
    case 0x2E: gte_avsz4(&s, command); break;
    case 0x30:
        if (!sandbox)
            gte_hook_note_project(3);
        gte_rtpt(&s, command);
        break;
    case 0x3D: gte_gpf(&s, command); break;
    case 0x3E: gte_gpl(&s, command); break;
    case 0x3F: gte_ncct(&s, command); break;
    default:
        // A function the GTE does not define: the console raises nothing and
        // changes no register; only the time the word takes is charged.
        if (charge)
            psx_gte_set(ctx, psx_gte_cmd_latency(command));
        // Leaving here skips copy_out and the pose restore; only the two projection commands can
        // have a pose to restore.
        return;
    }

    gte_hook_pgxp_op_end(op);
    // The notes read s, which was loaded after the projection hook ran, so they carry the matrix
    // and translation really used.
    if (projects && !sandbox)
        gte_hook_source_notes(ctx, s, op);

    copy_out(ctx, s);

    // Must follow copy_out, which writes all control registers and would put the replaced pose
    // back over the guest's.
    if (pose_rewritten) {
        for (int i = 0; i < 8; ++i)
            ctx->gte_ctrl[i] = saved_pose[i];
    }
    // The GTE runs in parallel with the CPU: record when this result is ready
    // (after waiting for the previous command).
    if (charge)
        psx_gte_set(ctx, psx_gte_cmd_latency(command));
}

} // namespace Korvantel::GTE

using namespace Korvantel::GTE;

void gte_execute(CPUState *ctx, uint32_t command) { gte_execute_impl(ctx, command, true); }

// Runs the command without recording when its result is ready, so it takes no GTE time.
void psx_hle_gte_execute(CPUState *ctx, uint32_t command) { gte_execute_impl(ctx, command, false); }

uint32_t gte_read_data(CPUState *ctx, uint8_t n)
{
    if (n > 31)
        return 0;
    const uint32_t *d = ctx->gte_data;
    // Extension is applied on reading as well, so a word stored directly in the array without it
    // still reads correctly.
    if (data_is_sext16(n))
        return uint32_t(sext16(d[n]));
    if (data_is_zext16(n))
        return d[n] & 0xFFFFu;
    switch (n) {
    // Mirrored and derived registers are taken from their source registers, never from their own
    // stored words.
    case GTE_D_SXYP: return d[GTE_D_SXY2];
    case GTE_D_IRGB:
    case GTE_D_ORGB: return packed_ir_of(d);
    case GTE_D_LZCR: return uint32_t(gte_leading_count(int32_t(d[GTE_D_LZCS])));
    default: return d[n];
    }
}

uint32_t gte_read_ctrl(CPUState *ctx, uint8_t n)
{
    if (n > 31)
        return 0;
    const uint32_t v = ctx->gte_ctrl[n];
    return ctrl_is_sext16(n) ? uint32_t(sext16(v)) : v;
}

void gte_write_data(CPUState *ctx, uint8_t n, uint32_t value)
{
    if (n > 31)
        return;
    // Brings the other registers to form first, so a FIFO push or IR repack below starts from
    // consistent words.
    gte_cpu_canonicalize_backing(ctx);
    uint32_t *d = ctx->gte_data;
    // A replay's writes are kept from the precise-geometry tracking.
    const bool notify = !gte_hook_in_replay_sandbox();
    switch (n) {
    case GTE_D_VZ0:
    case GTE_D_VZ1:
    case GTE_D_VZ2:
    case GTE_D_IR0: d[n] = uint32_t(sext16(value)); break;
    case GTE_D_IR1:
    case GTE_D_IR2:
    case GTE_D_IR3:
        d[n] = uint32_t(sext16(value));
        // IRGB and ORGB depend on IR1..IR3, so each write to one of them repacks both.
        d[GTE_D_IRGB] = d[GTE_D_ORGB] = packed_ir_of(d);
        break;
    case GTE_D_OTZ:
    case 16: case 17: case 18: case 19: d[n] = value & 0xFFFFu; break;
    case GTE_D_SXY0:
    case GTE_D_SXY1:
        d[n] = value;
        if (notify)
            gte_hook_pgxp_reg_written(n, value);
        break;
    case GTE_D_SXY2:
        d[GTE_D_SXY2] = d[GTE_D_SXYP] = value;
        if (notify)
            gte_hook_pgxp_reg_written(n, value);
        break;
    case GTE_D_SXYP:
        // Moved oldest first, so no entry is lost. Precise geometry gets a single call with the
        // SXYP number, by which it can tell a push from a plain write.
        d[GTE_D_SXY0] = d[GTE_D_SXY1];
        d[GTE_D_SXY1] = d[GTE_D_SXY2];
        d[GTE_D_SXY2] = d[GTE_D_SXYP] = value;
        if (notify)
            gte_hook_pgxp_reg_written(n, value);
        break;
    case GTE_D_IRGB:
        d[GTE_D_IR1] = (value & 0x1Fu) << 7;
        d[GTE_D_IR2] = ((value >> 5) & 0x1Fu) << 7;
        d[GTE_D_IR3] = ((value >> 10) & 0x1Fu) << 7;
        // Equals packing the three IR values just stored, because each field survives the shift up
        // and back.
        d[GTE_D_IRGB] = d[GTE_D_ORGB] = value & 0x7FFFu;
        break;
    // The written value is discarded: the register is read-only, and its word is just derived
    // again. LZCR below is treated the same way.
    case GTE_D_ORGB: d[GTE_D_IRGB] = d[GTE_D_ORGB] = packed_ir_of(d); break;
    case GTE_D_LZCS:
        d[GTE_D_LZCS] = value;
        d[GTE_D_LZCR] = uint32_t(gte_leading_count(int32_t(value)));
        break;
    case GTE_D_LZCR: d[GTE_D_LZCR] = uint32_t(gte_leading_count(int32_t(d[GTE_D_LZCS]))); break;
    default: d[n] = value; break;
    }
}

void gte_write_ctrl(CPUState *ctx, uint8_t n, uint32_t value)
{
    if (n > 31)
        return;
    // Done before the store, so the new value is brought to its own form separately: DQA = 0x8000
    // is stored as 0xFFFF8000, and FLAG goes through gte_mask_flag.
    gte_cpu_canonicalize_backing(ctx);
    if (ctrl_is_sext16(n))
        ctx->gte_ctrl[n] = uint32_t(sext16(value));
    else if (n == GTE_C_FLAG)
        ctx->gte_ctrl[n] = gte_mask_flag(value);
    else
        ctx->gte_ctrl[n] = value;
}

void gte_canonicalize_cpu_state(CPUState *ctx)
{
    // Besides bringing the registers to form, this drops the precision timeline, which the
    // register writes above do not do.
    gte_cpu_canonicalize_backing(ctx);
    gte_hook_precision_timeline_invalidate();
}
