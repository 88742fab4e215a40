// Debug commands over the widescreen machinery (dome probe and expansion,
// far threshold, backdrop stretch and margin, native-wide rendering and its
// HUD switches, tag statistics, the backdrop decision ring, the backdrop
// refresh fix) and the precise-geometry machinery (switches, statistics,
// shadows, the store and triangle rings), with the GTE ring dumps.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_server.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gl/gl_wide_settings.h"
#include "gpu/gpu.h"
#include "gpu/ws_state.h"
#include "host/frontend_setters.h"
#include "machine/gte_precision.h"
#include "machine/gte_projection.h"
#include "machine/pgxp.h"
#include "runtime/interp_ws.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_cull.h"
#include "widescreen/ws_debug.h"
#include "widescreen/ws_hud.h"
#include "widescreen/ws_tags.h"

extern uint64_t s_frame_count;

// The backdrop source range and the debug-stretch selectors live beside
// the widescreen layer's membership test. A program that links its own
// membership answer (a renderer test) has none of them: the references are
// weak so they do not pull that test in; absent, the range reads as empty,
// the selectors as 0, and setting them does nothing.
#pragma weak g_bdg_src_lo
#pragma weak g_bdg_src_hi
#pragma weak g_dbg_mode
#pragma weak g_dbg_lo
#pragma weak g_dbg_hi
#pragma weak g_dbg_clut
// Likewise the column-load margin and the decision ring, which live with the
// layer's backdrop loads (a hook test brings its own).
#pragma weak g_ws_bd_margin
int psx_ws_backdrop_ring_json(char *buffer, int size) __attribute__((weak));

namespace {

// The address is tested before the value because a weak symbol that is absent has a null address.
// The two defaults together, low 0xFFFFFFFF and high 0, form a range that no address falls in.
uint32_t bdg_src_lo() { return &g_bdg_src_lo ? g_bdg_src_lo : 0xFFFFFFFFu; }
uint32_t bdg_src_hi() { return &g_bdg_src_hi ? g_bdg_src_hi : 0u; }

// The value given for key, or fallback when absent.
constexpr int kAbsent = -123456789;

}  // namespace

// ---- Widescreen ----------------------------------------------------------------------

void handle_ws_dome_probe(int id, const char *line)
{
    // -1 stands for an absent key here and in most handlers below, so a request without "on" only
    // reads the state. "thr" is passed on only together with "on".
    const int on = json_get_int(line, "on", -1);
    const int thr = json_get_int(line, "thr", -1);
    if (on >= 0)
        gte_dome_probe(on, thr);
    int32_t ra[48] = {}, hits[48] = {}, sz[48] = {};
    int n = gte_dome_probe_dump(ra, hits, sz, 48);
    // The count comes from outside, so it is held to the 48 slots of the three arrays before it is
    // used as an index bound.
    n = n < 0 ? 0 : n > 48 ? 48 : n;
    // Highest count first; equal counts keep slot order.
    for (int i = 1; i < n; ++i) {
        const int32_t a = ra[i], h = hits[i], z = sz[i];
        int j = i - 1;
        // The three arrays move in step, since slot i of each describes the same entry. Counts
        // compare as unsigned, the way the reply prints them. Hits of 5, 9, 5 become 9, 5, 5, with
        // the first 5 still ahead of the last.
        while (j >= 0 && (uint32_t)hits[j] < (uint32_t)h) {
            ra[j + 1] = ra[j];
            hits[j + 1] = hits[j];
            sz[j + 1] = sz[j];
            --j;
        }
        ra[j + 1] = a;
        hits[j + 1] = h;
        sz[j + 1] = z;
    }
    DbgText t(4096);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    // One entry takes at most 56 characters, so all 48 need 2,688 and stay below the size limit in
    // the loop condition.
    for (int i = 0; i < n && t.size() < 4016; ++i)
        t.add("%s{\"ra\":" DBG_HEX ",\"n\":%u,\"max_sz\":%d}", i ? "," : "", (uint32_t)ra[i], (uint32_t)hits[i], sz[i]);
    t.fin("]}");
    t.send();
}

void handle_zarn_freshfix(int id, const char *line)
{
    const int on = json_get_int(line, "on", -1);
    const int validate = json_get_int(line, "validate", 0);
    if (on >= 0)
        gpu_ws_zarn_set_freshfix(on);
    // A "validate_bad" of -1 in the reply means that no validation was asked for; once one runs,
    // the count starts from 0. The switch is set first, so the validation sees the new setting.
    int total = 0, bad = -1;
    if (validate > 0) {
        bad = 0;
        total = gpu_ws_zarn_validate(&bad);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,"
                          "\"validate_bad\":%d}",
                          id, gpu_ws_zarn_freshfix_get(), gpu_ws_zarn_refill_cols(), total, bad);
}

// An absent "on" counts as 1 here, so the bare command turns the expansion on at 16/9. Each call
// sets all three values, and leaving out "num" or "den" puts back its default instead of keeping
// the earlier setting.
void handle_ws_dome(int id, const char *line)
{
    const int on = json_get_int(line, "on", 1);
    const int num = json_get_int(line, "num", 16);
    const int den = json_get_int(line, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

void handle_ws_far_threshold(int id, const char *line)
{
    // Negative thresholds are passed on like any others, so -1 cannot mark an absent key and
    // kAbsent does.
    const int t = json_get_int(line, "t", kAbsent);
    if (t != kAbsent)
        gte_ws_set_far_threshold(t);
    int32_t mn = 0, mx = 0, n = 0, far = 0;
    // The four statistics are fetched in a statement of their own, because the order in which the
    // arguments of the reply call are evaluated is not fixed.
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%d,\"sz_far\":%d}",
                          id, gte_ws_get_far_threshold(), mn, mx, n, far);
}

void handle_ws_dbg_stretch(int id, const char *line)
{
    // The selectors are used only when all four symbols are linked in. Otherwise "mode", "lo",
    // "hi" and "clut" are ignored and reported as 0, while "pct" still takes effect.
    const bool have = &g_dbg_mode && &g_dbg_lo && &g_dbg_hi && &g_dbg_clut;
    const int mode = json_get_int(line, "mode", -1);
    const int pct = json_get_int(line, "pct", -1);
    // Any mode from 0 up also forces the stretch on and sets phase mode 1, so mode 0 does not
    // switch the stretch off. That takes the "on" key of handle_ws_backdrop_stretch.
    if (mode >= 0 && have) {
        g_dbg_mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0)
        g_ws_bd_stretch_pct = pct;
    uint32_t v = 0;
    // The low 29 bits are kept, so 0x80100000 is stored as 0x00100000. A missing key leaves the
    // earlier bound in place.
    if (have && dbg_arg_hex(line, "lo", &v))
        g_dbg_lo = v & 0x1FFFFFFFu;
    if (have && dbg_arg_hex(line, "hi", &v))
        g_dbg_hi = v & 0x1FFFFFFFu;
    // Only the low 16 bits are kept: 0x17FC0 becomes 0x7FC0.
    if (have && dbg_arg_hex(line, "clut", &v))
        g_dbg_clut = (uint16_t)v;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%u,\"matched_tagged\":%u,\"applied\":%u}",
                          id, have ? g_dbg_mode : 0, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, have ? g_dbg_lo : 0u,
                          have ? g_dbg_hi : 0u, have ? (unsigned)g_dbg_clut : 0u, g_dbg_match_n, g_dbg_match_tagged,
                          g_bdg_applied);
}

// The four settings are independent: a key that is absent or negative leaves its setting alone, so
// a request with no keys is a plain query. The reply reads the globals back after the writes. A
// "src_lo" of ffffffff with a "src_hi" of 00000000 is how an unlinked source range shows up.
void handle_ws_backdrop_stretch(int id, const char *line)
{
    const int on = json_get_int(line, "on", -1);
    const int pct = json_get_int(line, "pct", -1);
    const int thresh = json_get_int(line, "thresh", -1);
    const int mode = json_get_int(line, "mode", -1);
    if (on >= 0)
        g_ws_bd_stretch_on = on;
    if (pct >= 0)
        g_ws_bd_stretch_pct = pct;
    if (thresh >= 0)
        g_ws_bd_phase_thresh = thresh;
    if (mode >= 0)
        g_ws_bd_phase_mode = mode;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%u,"
                          "\"prims\":%u,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\","
                          "\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo,
                          g_ws_backdrop_hi, bdg_src_lo(), bdg_src_hi());
}

void handle_ws_backdrop_margin(int id, const char *line)
{
    const bool have = &g_ws_bd_margin != nullptr;
    // Negative margins have meanings of their own, so absence is marked by kAbsent instead of -1.
    // Without the linked variable the value is dropped and the reply reads 0, "off".
    const int m = json_get_int(line, "m", kAbsent);
    if (m != kAbsent && have)
        g_ws_bd_margin = m;
    const int v = have ? g_ws_bd_margin : 0;
    // -2 must be tested before the general negative case or it would read as "whole-row". So -2
    // gives "adaptive", -1 "whole-row", 3 "widen-cols" and 0 "off".
    const char *mode = v == -2 ? "adaptive" : v < 0 ? "whole-row" : v > 0 ? "widen-cols" : "off";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, v, mode);
}

void handle_ws_nw(int id, const char *line)
{
    const int on = json_get_int(line, "on", -1);
    const int pc = json_get_int(line, "projection_correction", -1);
    // Both switches are applied before any state is read, so the reply reports what holds after
    // the request.
    if (on >= 0)
        psx_ws_set_native_wide(on);
    if (pc >= 0)
        psx_mod_set_native_wide_projection_correction(pc);
    WidescreenDebugInfo w{};
    gpu_ws_get_debug(&w);
    uint64_t vertices = 0;
    // The call returns the switch and fills the vertex count through its pointer. It stays out of
    // the reply's argument list, where the count could be read before it was written.
    const int corr = gpu_ws_native_wide_projection_correction(&vertices);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,"
                          "\"projection_correction\":%d,\"projection_vertices\":%llu,\"nclip_rescues\":%llu,"
                          "\"oversize_triangles\":%llu}",
                          id, psx_ws_get_native_wide(), w.mode, w.nw_extra, corr, (unsigned long long)vertices,
                          (unsigned long long)gpu_ws_native_wide_nclip_rescues(),
                          (unsigned long long)gl_renderer_wide_triangle_recovery_count());
}

// "ws_margin": the cull margin. "px" (when given, a bare integer up to
// kMaxWsMargin) fixes it at that many pixels, a negative value hands it
// back to the automatic rule; the reply shows the fixed value and the
// margins the cull and activation tests use now. Any other "px" is
// refused and changes nothing.
constexpr long long kMaxWsMargin = 1024;  // the width of VRAM: no draw lies further out

void handle_ws_margin(int id, const char *line)
{
    long long px = 0;
    // A negative result refuses the request before anything changes, with -2 and -3 choosing the
    // more exact messages. A result of 1 means a value was read, and anything else falls through
    // to a plain report. The lower bound is LLONG_MIN because every negative px has the same
    // meaning.
    const int got = json_get_int_strict(line, "px", LLONG_MIN, kMaxWsMargin, &px);
    if (got < 0)
        return dbg_reply_error(id, got == -2   ? "px must be at most 1024 (a negative px: automatic)"
                                   : got == -3 ? "px is out of range of an integer (a negative px: automatic)"
                                               : "px must be an integer (pixels; a negative px: automatic)");
    // Negative values collapse to -1 and the rest are at most 1024, so the cast to int cannot lose
    // anything: px = -500 stores -1, px = 40 stores 40.
    if (got == 1)
        gpu_ws_set_margin_override(px < 0 ? -1 : (int)px);
    WidescreenDebugInfo w{};
    gpu_ws_get_debug(&w);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,"
                          "\"configured\":%d,\"active\":%d,\"mode\":%d,\"frame\":%llu}",
                          id, ws_margin_override, w.x_margin, w.activation_margin, w.configured, w.active, w.mode,
                          (unsigned long long)w.cur_frame);
}

// "ws_ui_groups": the auto-UI prepass of the last transfer (its settings,
// reject counts and kept items).
void handle_ws_ui_groups(int id, const char *)
{
    // Every kept item (at most 2,048) at its longest, with the head.
    constexpr int kSize = 2048 * 240 + 4096;
    // The buffer is 495,616 bytes, which is why it lives on the heap instead of the stack.
    std::vector<char> buf(kSize);
    const int n = psx_ws_ui_groups_json(buf.data(), kSize);
    // The text is spliced in as further fields of the reply object, so it needs a comma before it
    // only when it is not empty. The precision n bounds the copy. With n at 0 or below the reply
    // is just the id and "ok".
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%.*s}", id, n > 0 ? "," : "", n > 0 ? n : 0, buf.data());
}

// The native-wide HUD switches: "tag_rects" (when given) says whether
// sprite-tagged packets still take the thirds rule; the reply shows all three.
void handle_ws_hud_mode(int id, const char *line)
{
    // Only "tag_rects" can be changed here; the other two values in the reply are read-only.
    const int tag_rects = json_get_int(line, "tag_rects", -1);
    if (tag_rects >= 0)
        gpu_ws_set_nw_hud_tag_rects(tag_rects);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d,\"hud_corners\":%d,\"backdrop\":%d}", id,
                          ws_nw_hud_tag_rects, ws_nw_hud_corners, ws_nw_backdrop);
}

namespace {

// Writes one complete JSON object, which the caller inserts unquoted. With every counter at its
// widest, 20 digits for the 64-bit ones and 10 for the frames, the text is 220 characters, so the
// caller's 256-byte buffers hold it. A new field has to be counted against that room.
void tag_stats_text(char *out, size_t size, const WidescreenTagStats &s)
{
    std::snprintf(out, size,
                  "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                  "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                  (unsigned long long)s.tag_calls, (unsigned long long)s.tag_rejected, (unsigned long long)s.hit,
                  (unsigned long long)s.stale, (unsigned long long)s.guard_mismatch, s.last_tag_frame,
                  s.last_hit_frame);
}

}  // namespace

void handle_ws_tag_stats(int id, const char *)
{
    WidescreenTagStats hud{}, bg{};
    gpu_ws_get_tag_stats(&hud, &bg);
    char h[256], b[256];
    tag_stats_text(h, sizeof h, hud);
    tag_stats_text(b, sizeof b, bg);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s}", id,
                          (unsigned long long)s_frame_count, h, b);
}

void handle_ws_backdrop_ring(int id, const char *)
{
    // The whole reply goes in as one fin() piece, which is taken entirely or not at all, so the
    // capacity must cover the largest ring text, 65,535 characters, plus the head and the closing
    // brace.
    DbgText t(65536 + 64);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    std::vector<char> buf(65536);
    // The function is a weak symbol, so its address is tested before the call. When it is absent,
    // the reply carries no ring fields.
    int n = psx_ws_backdrop_ring_json ? psx_ws_backdrop_ring_json(buf.data(), (int)buf.size()) : 0;
    // A negative length, or one that does not fit the buffer, is treated as no text. This also
    // keeps the terminator below inside the buffer.
    if (n < 0 || n >= (int)buf.size())
        n = 0;
    buf[(size_t)n] = '\0';
    t.fin("{\"id\":%d,\"ok\":true%s%s}", id, n ? "," : "", buf.data());
    t.send();
}

// ---- GTE ring dumps -------------------------------------------------------------------

namespace {

// The dump text between square brackets; the rings hold no storage here,
// so the dumps are empty.
bool gte_dump(int id, size_t size, int (*dump)(char *, int32_t), std::vector<char> *out)
{
    // The size grows with the count in the request, so a failed allocation is caught and answered
    // with an error. A false result means the reply has already gone out and the caller must only
    // return.
    try {
        out->assign(size, '\0');
    } catch (...) {
        dbg_reply_error(id, "oom");
        return false;
    }
    int n = dump(out->data(), (int32_t)size);
    // An unusable length turns into an empty text, which callers report as zero entries with "ok"
    // still true.
    if (n < 0 || (size_t)n >= size)
        n = 0;
    (*out)[(size_t)n] = '\0';
    return true;
}

// These four give the ring dumps the one signature that gte_dump takes as a function pointer.
int latch_dump(char *b, int32_t s) { return gte_latch_dump_json(b, s); }
int fstat_dump(char *b, int32_t s) { return gte_fstat_dump_json(b, s); }
int intpl_dump(char *b, int32_t s) { return gte_intpl_ring_dump_json(b, s); }
int rtp_dump(char *b, int32_t s) { return gte_rtp_ring_dump_json(b, s); }

// The number of comma-separated top-level entries of a dump text.
int entries_in(const char *text)
{
    // Without this check an empty text would count as one entry, since the count below starts at 1
    // and adds one for each separating comma.
    if (!text[0])
        return 0;
    int depth = 0, n = 1;
    bool in_str = false;
    // Commas inside strings, objects or arrays do not separate entries. In
    // {"a":1,"b":[2,3]},{"a":4} the first two commas lie at depth 1 and 2 and the third at depth
    // 0, so the result is 2.
    for (const char *p = text; *p; ++p) {
        if (in_str) {
            // An escaped character is stepped over as a pair, so \" does not end the string. The
            // test of p[1] keeps the scan from passing the terminator.
            if (*p == '\\' && p[1])
                ++p;
            else if (*p == '"')
                in_str = false;
        } else if (*p == '"') {
            in_str = true;
        } else if (*p == '{' || *p == '[') {
            ++depth;
        } else if (*p == '}' || *p == ']') {
            --depth;
        } else if (*p == ',' && depth == 0) {
            ++n;
        }
    }
    return n;
}

}  // namespace

void handle_gte_latch_dump(int id, const char *line)
{
    // The count never reaches the dump function; it only sets the buffer size, at 720 bytes an
    // entry plus 256. The default of 64 gives 46,336 bytes and the maximum of 256 gives 184,576.
    // The "emitted" value is therefore counted from the text itself.
    const int count = dbg_arg_int_clamped(line, "count", 64, 1, 256);
    std::vector<char> text;
    if (!gte_dump(id, (size_t)count * 720 + 256, latch_dump, &text))
        return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"latch_total\":%d,\"emitted\":%d,\"entries\":[%s]}", id,
                          gte_latch_total(), entries_in(text.data()), text.data());
}

void handle_gte_frame_stats(int id, const char *line)
{
    // Works like the latch dump with 96 bytes a frame: 120 frames give a buffer of 11,776 bytes.
    const int frames = dbg_arg_int_clamped(line, "frames", 120, 1, 512);
    std::vector<char> text;
    if (!gte_dump(id, (size_t)frames * 96 + 256, fstat_dump, &text))
        return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, entries_in(text.data()),
                          text.data());
}

void handle_gte_intpl_dump(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 64, 1, 512);
    int offset = json_get_int(line, "offset", 0);
    offset = offset < 0 ? 0 : offset;
    std::vector<char> text;
    if (!gte_dump(id, (size_t)count * 420 + 256, intpl_dump, &text))
        return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%d,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
                          gte_intpl_ring_total(), entries_in(text.data()), offset, text.data());
}

void handle_gte_ring_dump(int id, const char *line)
{
    // The upper limit of 4096 bounds the allocation at 2,949,376 bytes.
    const int count = dbg_arg_int_clamped(line, "count", 64, 1, 4096);
    std::vector<char> text;
    if (!gte_dump(id, (size_t)count * 720 + 256, rtp_dump, &text))
        return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%d,\"emitted\":%d,\"entries\":[%s]}", id,
                          gte_rtp_ring_total(), entries_in(text.data()), text.data());
}

// ---- Precise geometry -----------------------------------------------------------------

namespace {

// The number after the first quoted "tolerance": blanks, colons and quotes
// skipped; false when no number starts there.
bool tolerance_arg(const char *line, float *out)
{
    const char *p = std::strstr(line, "\"tolerance\"");
    if (!p)
        return false;
    // 11 is the length of the key with its quotes. The loop condition also ends the scan at the
    // terminator, at letters and at braces. For "tolerance":"2.5" the colon and the quote are
    // skipped and parsing starts at the 2; for "tolerance":null the n ends the loop and the result
    // is false.
    for (p += 11; *p >= 0x20 && *p < ';'; ++p) {
        if (*p == ' ' || *p == ':' || *p == '"')
            continue;
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') {
            *out = std::strtof(p, nullptr);
            return true;
        }
        return false;
    }
    return false;
}

}  // namespace

void handle_pgxp(int id, const char *line)
{
    const int geometry = json_get_int(line, "geometry", -1);
    const int texture = json_get_int(line, "texture", -1);
    // With "geometry" present both setters run, and an absent "texture" passes the current texture
    // setting back in. With "texture" alone the geometry switch is not touched.
    if (geometry >= 0) {
        gte_geometry_correction_set(geometry != 0);
        gpu_texture_correction_set(texture >= 0 ? texture != 0 : (int)gpu_texture_correction_enabled());
    } else if (texture >= 0) {
        gpu_texture_correction_set(texture != 0);
    }
    const int cpu = json_get_int(line, "cpu_mode", -1);
    const int fallback = json_get_int(line, "position_fallback", -1);
    const int preserve = json_get_int(line, "preserve_projection", -1);
    const int culling = json_get_int(line, "culling", -1);
    if (cpu >= 0)
        pgxp_set_cpu_mode(cpu != 0);
    if (fallback >= 0)
        pgxp_set_position_fallback(fallback != 0);
    if (preserve >= 0)
        pgxp_set_preserve_projection(preserve != 0);
    if (culling >= 0)
        pgxp_set_culling(culling != 0);
    float tol = 0;
    // Presence is told by the return value and not by a marker number, because the reader accepts
    // a leading minus sign too.
    if (tolerance_arg(line, &tol))
        pgxp_set_tolerance(tol);
    uint64_t tris = 0, clears = 0, seams = 0, reasons[5] = {};
    gl_renderer_pgxp_render_stats(&tris, &clears, &seams);
    // The reply names these by position, 0 to 4 as config, area, fill, threshold and present, so
    // the order here must stay that of the renderer's array.
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
                          "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%d,\"active\":%d,\"depth_buffer\":%d,"
                          "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{"
                          "\"config\":%llu,\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
                          id, pgxp_enabled(), pgxp_cpu_mode(), (double)pgxp_tolerance(), pgxp_position_fallback(),
                          pgxp_preserve_projection(), pgxp_culling(), pgxp_test_suppress_depth(), pgxp_test_active(),
                          gl_renderer_get_pgxp_depth(), (unsigned long long)tris, (unsigned long long)clears,
                          (unsigned long long)seams, (unsigned long long)reasons[0], (unsigned long long)reasons[1],
                          (unsigned long long)reasons[2], (unsigned long long)reasons[3],
                          (unsigned long long)reasons[4]);
}

void handle_geom_correction(int id, const char *)
{
    int32_t lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    uint64_t tc[5] = {};
    gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    uint64_t st[PGXP_STAT_COUNT] = {};
    pgxp_get_stats(st);
    // Indexed by the PGXP statistic number, so the order must follow that enumeration. A new
    // statistic needs its name at the same position, because a slot left out would be a null
    // pointer handed to %s. "lookups" stands here twice: the second belongs at
    // PGXP_ST_WORD_LOOKUPS, where the loop below opens a nested object.
    static const char *const names[PGXP_STAT_COUNT] = {
        "lookups",      "dataflow_hit",  "fallback_hit", "native",        "value_mismatch", "trunc_reject",
        "tolerance_reject", "depth_only", "w_valid",     "produced",      "swc2_stores",    "ppp_produced",
        "ppp_window_fallback", "tri_precise", "tri_mixed", "tri_native",  "rect_bypass",    "rect_partial",
        "nclip_precise", "nclip_disagree", "nclip_corrected", "lookups",  "hit",            "untracked",
        "mismatch",     "partial",       "no_z"};
    DbgText t(4096);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    // This piece leaves the "pgxp" object open, so that the loop can go on adding fields to it.
    t.add("{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%u,\"geometry_vertex_hits\":%d,"
          "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
          "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%d,\"miss_unrecorded\":%d,\"miss_ambiguous\":%d,"
          "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
          "\"preserve_projection\":%d,\"culling\":%d",
          id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits, gpu_texture_correction_hits(),
          (unsigned long long)tc[0], (unsigned long long)tc[1], (unsigned long long)tc[2], (unsigned long long)tc[3],
          (unsigned long long)tc[4], lookups, unrecorded, ambiguous, pgxp_enabled(), pgxp_cpu_mode(),
          (double)pgxp_tolerance(), pgxp_position_fallback(), pgxp_preserve_projection(), pgxp_culling());
    // Reaching PGXP_ST_WORD_LOOKUPS opens "word", and every later statistic lands inside it, so
    // the word statistics must stay last. The three closing braces end "word", "pgxp" and the
    // reply.
    for (int i = 0; i < PGXP_STAT_COUNT; ++i)
        t.add("%s\"%s\":%llu", i == PGXP_ST_WORD_LOOKUPS ? ",\"word\":{" : ",", names[i], (unsigned long long)st[i]);
    t.fin("}}}");
    t.send();
}

void handle_pgxp_shadow(int id, const char *line)
{
    char space[16] = "";
    json_get_str(line, "space", space, sizeof space);
    // Anything but "gpr" or "gte", an absent key included, selects kind 0, which is keyed by
    // address; the other two are keyed by index.
    const int kind = std::strcmp(space, "gpr") == 0 ? 1 : std::strcmp(space, "gte") == 0 ? 2 : 0;
    const int count = dbg_arg_int_clamped(line, "count", 1, 1, 256);
    uint32_t key = 0;
    if (kind == 0) {
        dbg_arg_hex(line, "addr", &key);
    } else {
        key = (uint32_t)json_get_int(line, "index", 0);
    }
    // The buffer is static, so two calls must not run at the same time.
    static char buf[28800];
    int n = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"slots\":[", id);
    // Addresses step by a word and indexes by one: from 0x80010000 the keys run on to 0x80010004
    // and 0x80010008. An entry whose "live" is one digit takes at most 121 characters. The bound
    // of 28,671 leaves 129 bytes, enough for one more entry, the closing brackets and the
    // terminator.
    for (int i = 0; i < count && n <= 28671; ++i, key += kind == 0 ? 4u : 1u) {
        int live = 0;
        uint32_t raw = 0, flags = 0, z = 0;
        int32_t x = 0, y = 0;
        // The first key the lookup refuses ends the list, so "slots" can be shorter than the count
        // asked for.
        if (!pgxp_debug_shadow(kind, key, &live, &raw, &flags, &x, &y, &z))
            break;
        n += std::snprintf(buf + n, sizeof buf - (size_t)n,
                           "%s{\"key\":" DBG_HEX ",\"live\":%d,\"value\":" DBG_HEX ",\"flags\":%u,\"x16\":%d,"
                           "\"y16\":%d,\"z\":%u}",
                           i ? "," : "", key, live, raw, flags, x, y, z);
    }
    std::snprintf(buf + n, sizeof buf - (size_t)n, "]}");
    debug_server_send_line(buf);
}

void handle_pgxp_store_ring(int id, const char *line)
{
    const PGXPStoreRecord *ring = nullptr;
    uint32_t cap = 0;
    const uint64_t total = pgxp_store_ring(&ring, &cap);
    if (!ring || cap == 0)
        return dbg_reply_error(id, "pgxp store ring not allocated (engine never armed)");
    // The range is half-open, with hi itself left out. The bounds are compared as given, without
    // masking to 29 bits, so they must be in the same form as the recorded addresses. An absent
    // key keeps the preset here.
    uint32_t lo = 0, hi = 0xFFFFFFFFu, pc = 0;
    dbg_arg_hex(line, "addr_lo", &lo);
    dbg_arg_hex(line, "addr_hi", &hi);
    const bool by_pc = dbg_arg_hex(line, "pc", &pc);
    const int frame = json_get_int(line, "frame", -1);
    const int count = dbg_arg_int_clamped(line, "count", 1024, 1, 65536);
    std::vector<const PGXPStoreRecord *> sel;
    const uint64_t avail = dbg_min(total, cap);
    // Walks back from the newest record: with total 10 and cap 4 the slots are 1, 0, 3, 2, holding
    // records 9, 8, 7, 6. Since k stays below total, the subtraction cannot wrap. The count limits
    // matches and not records visited, so the newest matches are the ones kept.
    for (uint64_t k = 0; k < avail && sel.size() < (size_t)count; ++k) {
        const PGXPStoreRecord &r = ring[(total - 1 - k) % cap];
        if (r.address < lo || r.address >= hi)
            continue;
        if (frame >= 0 && r.frame != (uint32_t)frame)
            continue;
        if (by_pc && r.pc != pc)
            continue;
        // Only pointers into the ring are kept, so the records must not be overwritten until the
        // text is built.
        sel.push_back(&r);
    }
    DbgText t(sel.size() * 200 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%zu,\"stores\":[", id, (unsigned long long)total, sel.size());
    // The selection is newest first, so it is read backwards to list the oldest record first. The
    // test before the decrement lets an unsigned index stop at 0, and an empty selection skips the
    // loop.
    for (size_t i = sel.size(); i-- > 0;) {
        const PGXPStoreRecord &r = *sel[i];
        // The first entry written is the last one selected, so that is the one without a comma. A
        // piece that does not fit ends the loop, which keeps a shorter later record from slipping
        // in after a gap.
        if (!t.add("%s{\"seq\":%llu,\"f\":%u,\"pc\":" DBG_HEX ",\"a\":" DBG_HEX ",\"v\":" DBG_HEX
                   ",\"op\":\"0x%02X\",\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,"
                   "\"y16\":%d}",
                   i + 1 == sel.size() ? "" : ",", (unsigned long long)r.seq, r.frame, r.pc, r.address, r.value,
                   r.opcode, r.reg, r.src_valid, r.src_flags, r.dst_flags, r.dst_x, r.dst_y))
            break;
    }
    t.fin("]}");
    t.send();
}

void handle_pgxp_tri_ring(int id, const char *line)
{
    const PGXPTriRecord *ring = nullptr;
    uint32_t cap = 0;
    uint64_t total = pgxp_tri_ring(&ring, &cap);
    // Unlike the store ring, a ring that does not exist is not an error here: the total becomes 0
    // and the reply holds an empty list.
    if (!ring || cap == 0)
        total = 0;
    const int frame = json_get_int(line, "frame", -1);
    const int pass = json_get_int(line, "pass", -1);
    // The box filter is armed only when "x0" appears in the request; the other three bounds have
    // no effect without it. Bounds that are left out take the limits -2048 and 2047.
    const bool box = std::strstr(line, "\"x0\"") != nullptr;
    const int x0 = json_get_int(line, "x0", -2048), y0 = json_get_int(line, "y0", -2048);
    const int x1 = json_get_int(line, "x1", 2047), y1 = json_get_int(line, "y1", 2047);
    const int count = dbg_arg_int_clamped(line, "count", 4096, 1, 16384);
    std::vector<const PGXPTriRecord *> sel;
    // With a total or a cap of 0 the loop below never runs, so it neither divides by zero nor
    // reads through a null ring.
    const uint64_t avail = cap ? dbg_min(total, cap) : 0;
    for (uint64_t k = 0; k < avail && sel.size() < (size_t)count; ++k) {
        const PGXPTriRecord &r = ring[(total - 1 - k) % cap];
        if (frame >= 0 && r.frame != (uint32_t)frame)
            continue;
        if (pass >= 0 && r.pass != (uint8_t)pass)
            continue;
        if (box) {
            bool in = false;
            // One vertex inside is enough, edges included. A triangle that covers the box with all
            // its corners outside is not selected.
            for (const PGXPTriVertex &v : r.v)
                in = in || (v.x >= x0 && v.x <= x1 && v.y >= y0 && v.y <= y1);
            if (!in)
                continue;
        }
        sel.push_back(&r);
    }
    DbgText t(sel.size() * 400 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%zu,\"tris\":[", id, (unsigned long long)total, sel.size());
    for (size_t i = sel.size(); i-- > 0;) {
        const PGXPTriRecord &r = *sel[i];
        // The vertices are formatted first so that the triangle goes into the reply as a single
        // piece, whole or not at all. One vertex takes at most 95 characters, well within its 160
        // bytes.
        char verts[3][160];
        for (int k = 0; k < 3; ++k) {
            const PGXPTriVertex &v = r.v[k];
            std::snprintf(verts[k], sizeof verts[k], "[%u," DBG_HEX ",%d,%d,%d,%d,%u,%u]", v.index, v.word, v.x, v.y,
                          v.px, v.py, v.lookup, v.pz);
        }
        if (!t.add("%s{\"seq\":%llu,\"f\":%u,\"a\":" DBG_HEX ",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[%s,%s,%s]}",
                   i + 1 == sel.size() ? "" : ",", (unsigned long long)r.seq, r.frame, r.address, r.opcode, r.pass,
                   verts[0], verts[1], verts[2]))
            break;
    }
    t.fin("]}");
    t.send();
}
