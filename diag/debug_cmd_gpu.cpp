// Debug commands over the GPU and the presentation path: the GPU's
// registers and counters with the widescreen layer's state, the GP0 packet
// ring, the GP1 trace, the shaded-quad capture, the scale and window report,
// the display ring, the screenshot sequence, the present-image ring and the
// dispatch tail.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_server.h"
#include "diag/debug_stores.h"
#include "diag/trace_rings.h"
#include "diag/wide_png.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_state.h"
#include "host/dynres.h"
#include "host/frontend_setters.h"
#include "host/frontend_state.h"
#include "host/present_shot.h"
#include "runtime/fntrace.h"
#include "widescreen/ws_debug.h"

namespace {

// Returns a reference to the shared stores, so a handler that binds it reads the live ring data
// and not a copy.
DebugStores &S() { return debug_stores(); }

// One GP0 packet as the ring hands it out: the packet words first, and for
// opcode 0x80 the blend list (words 12..17) and the copy source (word 18).
struct Gp0RingEntry {
    // The field order is a contract with gpu_gp0_ring_dump_frame, which fills the entries through
    // a plain uint32_t pointer. The fields before w take 24 bytes and w takes 76, so an entry is
    // 100 bytes or 25 words; moving or widening a field here shifts what the handler reads.
    uint32_t seq;
    // op, n and ot pack into one 32-bit word. On a little-endian host op is bits 0 to 7, n bits 8
    // to 15 and ot bits 16 to 31.
    uint8_t op, n;
    uint16_t ot;
    uint32_t src, pc, func, ra;
    uint32_t w[19];
};
// Catches a size that is not a multiple of four, but not a reordering of the fields, which would
// still compile and print wrong values.
static_assert(sizeof(Gp0RingEntry) % 4 == 0, "ring entries are whole words");

}  // namespace

// Collects the values through the getters first and then prints them as one JSON object in several
// pieces. The locals start at zero, so a value that a getter leaves alone is reported as 0.
void handle_gpu_state(int id, const char *)
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const uint32_t stat = gpu_read_gpustat();
    uint32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, h1 = 0, h2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
    // The first four values are printed as draw_area and the last two as draw_offset.
    int32_t area[6] = {};
    gpu_get_draw_area(area);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    WidescreenDebugInfo w{};
    gpu_ws_get_debug(&w);
    const uint64_t writes = gpu_get_gp0_count();

    DbgText t(8192);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    // The colour depth appears twice: as a bit count, 24 or 15, and as a 0 or 1 flag. The format
    // string and the argument list must keep the same order and widths, since the arguments are
    // matched by position.
    t.add("{\"id\":%d,\"ok\":true,\"display_x\":%u,\"display_y\":%u,\"width\":%u,\"height\":%u,\"screen_offset_y\":%d,"
          "\"depth\":%d,\"depth24\":%u,\"disabled\":%u,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,"
          "\"hres2\":%u,\"gpustat\":" DBG_HEX,
          id, d.vram_x, d.vram_y, d.width, d.lines, d.centre_offset, d.depth24 ? 24 : 15, d.depth24 ? 1u : 0u,
          d.display_disabled ? 1u : 0u, x1, x2, y1, y2, h1, h2, stat);
    t.add(",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,"
          "\"gp0_copy\":%llu,\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
          "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d}",
          (unsigned long long)writes, (unsigned long long)nop, (unsigned long long)fill, (unsigned long long)draw,
          (unsigned long long)env, (unsigned long long)copy, area[0], area[1], area[2], area[3], area[4], area[5],
          split, left_age, right_age);
    // Opens the "ws" object and leaves it open, so that the pieces that follow nest inside it. The
    // backdrop piece ends in two braces, one for itself and one for "ws"; another nested object
    // therefore has to go before it.
    t.add(",\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
          "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
          "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,"
          "\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,"
          "\"last_world3d_frame\":%u,\"ovh_prims\":%u,\"last_ovh_frame\":%u",
          w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin, w.squash[0],
          w.squash[1], w.mode, w.nw_extra, w.view_anchor, w.view_left, w.view_right, w.view_shift,
          w.view_padding[0], w.view_padding[1], w.bg2d_generations, (unsigned long long)w.cur_frame,
          w.last_tag_frame, w.last_3d_frame, w.gte_verts, w.last_world3d_frame, w.ovh_prims, w.last_ovh_frame);
    // The first three values come from w.auto_ui, while ot_rank, candidates and transforms are
    // members of w itself, although the reply shows them under one object.
    t.add(",\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%d,\"candidates\":%llu,"
          "\"transforms\":%llu}",
          w.auto_ui.configured, w.auto_ui.in_place, w.auto_ui.dense, w.ot_rank, (unsigned long long)w.candidates,
          (unsigned long long)w.transforms);
    const auto &c = w.aspect_cone;
    t.add(",\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
          "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
          "\"queue_highwater\":[%u,%u,%u]}",
          (unsigned long long)c.calls, (unsigned long long)c.identity_43, (unsigned long long)c.vanilla_keep,
          (unsigned long long)c.visible_keep, (unsigned long long)c.guard_keep, (unsigned long long)c.hysteresis_keep,
          (unsigned long long)c.outside_reject, (unsigned long long)c.queue_reject, c.queue_highwater[0],
          c.queue_highwater[1], c.queue_highwater[2]);
    t.add(",\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u}",
          (unsigned long long)w.terrain_angle.calls, (unsigned long long)w.terrain_angle.identity_43,
          w.terrain_angle.max_vanilla, w.terrain_angle.max_widened);
    const auto &b = w.backdrop;
    t.add(",\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],"
          "\"reveal\":%d,\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,\"evaluations\":%llu,"
          "\"short_frames\":%llu}}",
          b.veto, b.eval_frame, b.rects, b.full, b.short_, b.x[0], b.x[1], b.reveal, b.canon_pct, b.left_pct,
          b.right_pct, b.last_short, (unsigned long long)b.evaluations, (unsigned long long)b.short_frames);
    // Closes the outermost object, as "ws" has already been closed by the backdrop piece.
    t.fin("}");
    t.send();
}

// The frame span starts as 0 to 0, so a client should read it together with total: a total of 0
// means that the zeros do not name a recorded frame.
void handle_gpu_ring_stats(int id, const char *)
{
    uint64_t first = 0, last = 0;
    gpu_gp0_ring_frame_span(&first, &last);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%llu,"
                          "\"newest_frame\":%llu}",
                          id, (unsigned long long)gpu_gp0_ring_total(), gpu_gp0_ring_capacity(),
                          gpu_gp0_ring_max_words(), (unsigned long long)first, (unsigned long long)last);
}

// Lists the opcodes with a nonzero count, in ascending order, in a fixed stack buffer. An opcode
// that is absent from a complete list has a count of zero.
void handle_gpu_opcodes(int id, const char *)
{
    char buf[4096];
    int n = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    bool first = true;
    for (int op = 0; op < 256; ++op) {
        const uint32_t c = gpu_get_opcode_count((uint8_t)op);
        if (!c)
            continue;
        char piece[32];
        const int k = std::snprintf(piece, sizeof piece, "%s\"0x%02X\":%u", first ? "" : ",", op, c);
        // Keeps three bytes back for the two closing braces and the terminator. The longest piece
        // is 18 characters, a comma, a quoted opcode, a colon and ten digits, so 256 of them would
        // need 4608 bytes, more than buf holds; the loop then stops with the lower opcodes listed
        // and the JSON still closed.
        if (n + k + 3 > (int)sizeof buf)
            break;
        // Copies k + 1 bytes to take the terminator along; the next piece starts at n and
        // overwrites it.
        std::memcpy(buf + n, piece, (size_t)k + 1);
        n += k;
        first = false;
    }
    std::snprintf(buf + n, sizeof buf - (size_t)n, "}}");
    debug_server_send_line(buf);
}

// Copies the packets of one frame out of the ring into a vector, then formats them from that copy.
// The frame is mandatory: the default of -1 makes a missing argument and a negative one fail
// alike.
void handle_gpu_frame_dump(int id, const char *line)
{
    const int frame = json_get_int(line, "frame", -1);
    if (frame < 0)
        return dbg_reply_error(id, "missing frame");
    const int count = dbg_arg_int_clamped(line, "count", 8192, 1, 65536);
    std::vector<Gp0RingEntry> entries;
    // The largest count needs 65536 * 100 bytes, about 6.5 MB. A failed allocation throws, and the
    // catch turns it into an error reply instead of letting it leave the handler.
    try {
        entries.resize((size_t)count);
    } catch (...) {
        return dbg_reply_error(id, "alloc failed");
    }
    const uint32_t got = gpu_gp0_ring_dump_frame((uint64_t)frame, reinterpret_cast<uint32_t *>(entries.data()),
                                                 (uint32_t)count);
    // Limits the returned number to the vector's length, so that the loop cannot index past the
    // entries even if the ring reports more than was asked for.
    const uint32_t n = got < (uint32_t)count ? got : (uint32_t)count;
    // Plans 400 bytes of text per entry, with 256 spare bytes added to the buffer for the header
    // and the closing part. With no entries the budget is 0, the loop does not run and the reply
    // has an empty list.
    const size_t budget = (size_t)n * 400;
    DbgText t(budget + 256);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%u,\"max_words\":%u,\"entries\":[", id, frame, n,
          gpu_gp0_ring_max_words());
    for (uint32_t i = 0; i < n && t.size() < budget; ++i) {
        const Gp0RingEntry &e = entries[i];
        t.add("%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":" DBG_HEX ",\"ot\":%u,\"pc\":" DBG_HEX
              ",\"func\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"w\":[",
              i ? "," : "", e.seq, e.op, e.n, e.src, e.ot, e.pc, e.func, e.ra);
        // Packet words end at index 11, because the slots after them hold the extras of opcode
        // 0x80. An entry with n = 16 prints "n":16 but lists twelve words.
        const uint32_t words = e.n < 12 ? e.n : 12;
        // An entry that starts just below the budget may run into the spare bytes. Stopping at
        // budget + 224 leaves the last 32 of the 256 for what follows the words.
        for (uint32_t k = 0; k < words && t.size() < budget + 224; ++k)
            t.add("%s" DBG_HEX, k ? "," : "", e.w[k]);
        t.add("]");
        if (e.op == 0x80) {
            t.add(",\"csp\":" DBG_HEX ",\"bld\":[", e.w[18]);
            // The blend list ends at the first zero word or after six words. With w[12] and w[13]
            // set and w[14] zero, two values are printed.
            for (int k = 12; k < 18 && e.w[k]; ++k)
                t.add("%s" DBG_HEX, k > 12 ? "," : "", e.w[k]);
            t.add("]");
        }
        t.add("}");
    }
    t.fin("]}");
    t.send();
}

// Lists trace records whose frame lies between frame_lo and frame_hi, both included. The trace
// pointer is tested first because the records are read straight from it.
void handle_gp1_dump(int id, const char *line)
{
    const DebugStores &s = S();
    if (!s.gp1_trace)
        return dbg_reply_error(id, "gp1 trace not initialized");
    const int frame_lo = json_get_int(line, "frame_lo", 0);
    const int frame_hi = json_get_int(line, "frame_hi", 2147483647);
    const int count = dbg_arg_int_clamped(line, "count", 4096, 1, (int)kGp1Trace);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // Taken once, so that the printed total and the walk below work from the same number.
    const uint64_t total = s.gp1_trace_seq;
    // The reply itself holds at most 64 MiB: a larger text would be left
    // out whole, so the listing stops below that.
    constexpr size_t kReplyMax = ((size_t)64 << 20) - 4096;
    // Each record is given 512 bytes, so the default count of 4096 plans 2 MiB. The cap on the
    // next line equals 131064 * 512, which means that larger counts get the same budget and the
    // listing may end on text size before it reaches count.
    size_t budget = count >= 262144 ? 0x7FFFF00u : (size_t)count * 512;
    budget = budget < kReplyMax ? budget : kReplyMax;
    DbgText t(budget + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    const DbgHeadWalk walk(total, (int)s.gp1_trace_head, kGp1Trace, newest);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)walk.available);
    int emitted = 0;
    // count limits the records printed, not those looked at, so a narrow frame range can walk
    // through everything available.
    for (uint64_t i = 0; i < walk.available && emitted < count && t.size() < budget; ++i) {
        const DebugGp1Record &r = s.gp1_trace[walk.index(i)];
        // Widening to 64 bits keeps the comparison signed and exact. A frame of 3000000000 stays
        // above the default frame_hi and is skipped, where a cast to int would have made it
        // negative.
        if ((int64_t)r.frame < frame_lo || (int64_t)r.frame > frame_hi)
            continue;
        // The comma depends on emitted and not on i, because skipped records would otherwise leave
        // a leading comma. A failed add ends the list before emitted is raised.
        if (!t.add("%s{\"seq\":%llu,\"val\":" DBG_HEX ",\"func\":" DBG_HEX ",\"pc\":" DBG_HEX ",\"cpu_pc\":" DBG_HEX
                   ",\"ra\":" DBG_HEX ",\"sp\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX ",\"sr\":" DBG_HEX
                   ",\"epc\":" DBG_HEX ",\"frame\":%u}",
                   emitted ? "," : "", (unsigned long long)r.seq, r.val, r.func, r.pc, r.cpu_pc, r.ra, r.sp, r.a0,
                   r.a1, r.sr, r.epc, r.frame))
            break;
        ++emitted;
    }
    // The number printed is known only after the loop, so it follows the list instead of standing
    // in the header.
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

// Arms the capture and replies at once, without waiting for any quads. The result is fetched by a
// separate request that ends in handle_get_quads.
void handle_capture_quads(int id, const char *)
{
    gpu_arm_shaded_quad_capture();
    dbg_reply_ok(id);
}

void handle_get_quads(int id, const char *)
{
    const GpuShadedQuadRecord *q = nullptr;
    int n = gpu_get_shaded_quad_capture(&q);
    // A null pointer or a negative count becomes an empty list in a successful reply, not an
    // error.
    if (!q || n < 0)
        n = 0;
    if (n > GPU_SHADED_QUAD_CAPTURE_MAX)
        n = GPU_SHADED_QUAD_CAPTURE_MAX;
    DbgText t(8192);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, n);
    // Stops starting new quads 256 bytes before the end of the buffer, which leaves room for the
    // last one and the closing text.
    for (int i = 0; i < n && t.size() < 7936; ++i) {
        const GpuShadedQuadRecord &r = q[i];
        // Corners are printed as x, y pairs in stored order. The mask drops the top byte of the
        // colour so that the field stays six digits wide: 0x38FF8040 prints as 0xFF8040.
        t.add("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", i ? "," : "",
              r.x[0], r.y[0], r.x[1], r.y[1], r.x[2], r.y[2], r.x[3], r.y[3], r.colour[0] & 0xFFFFFFu,
              r.colour[1] & 0xFFFFFFu, r.colour[2] & 0xFFFFFFu, r.colour[3] & 0xFFFFFFu);
    }
    t.fin("]}");
    t.send();
}

// Joins the window, renderer, display and dynamic-resolution values in one reply. g starts zeroed
// and "gl" carries the result of gl_renderer_scale_info, so check "gl" before reading the fields
// taken from g.
void handle_video_info(int id, const char *)
{
    int preset = 0, ref_lines = 0, requested = 0, hidpi = 0, win_w = 0, win_h = 0, px_w = 0, px_h = 0;
    psx_video_resolution_info(&preset, &ref_lines, &requested, &hidpi, &win_w, &win_h, &px_w, &px_h);
    GlScaleInfo g{};
    const int gl = gl_renderer_scale_info(&g);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int scale = gr_scale();
    uint32_t dyn = 0, level = 0;
    int32_t floor_ = 0, ceiling = 0;
    psx_dynres_summary(&dyn, &level, &floor_, &ceiling);
    const int swap = gl_renderer_get_swap_interval();
    const int filter = gr_texture_filter();
    const char *backend = dbg_backend_name();
    // Several JSON names differ from the members behind them: hr_scale is full_vram_scale, and
    // hires_window_x is tile_x0. internal_lines counts a scale below 1 as 1 and multiplies in 64
    // bits, so scale 4 with 240 lines gives 960 and scale 0 gives 240, while effective_scale shows
    // the scale unchanged.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"dynamic\":%u,\"level\":%u,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
        "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
        "\"internal_lines\":%lld,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
        "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
        "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,"
        "\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,"
        "\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,"
        "\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
        id, dyn, level, floor_, gl ? g.dynres_scale : 0, backend, preset, ref_lines, requested, scale, filter,
        (long long)(scale < 1 ? 1 : scale) * d.lines, gl, g.max_dim, g.max_hostable_scale, swap, g.clamp_reason,
        g.alloc_retries, g.budget_mb, g.surface_w, g.surface_h, hidpi, win_w, win_h, px_w, px_h, d.vram_x, d.vram_y,
        d.width, d.lines, g.full_vram_scale, g.window_mode, g.tile_x0, g.tile_w, g.tile_w_scaled, g.tile_h_scaled,
        g.tile_grows, g.tile_count, g.tile_mem_mb);
}

void handle_display_ring_stats(int id, const char *)
{
    // Has to come before the first look at the ring, so that the slots are read after the sync
    // with the render thread.
    gl_renderer_render_thread_sync("display_ring");
    const DebugStores &s = S();
    int valid = 0;
    uint32_t lo = 0, hi = 0;
    // Without pixel storage the slots are not examined, and the reply shows zero valid frames.
    if (s.disp_ring_px) {
        for (int i = 0; i < kDispRingSlots; ++i) {
            if (!s.disp_ring[i].valid)
                continue;
            const uint32_t f = s.disp_ring[i].frame;
            // The first valid slot sets both ends; without that test the initial 0 would win every
            // minimum. Frames 120, 118 and 121 give 118 and 121 with three valid.
            lo = valid == 0 || f < lo ? f : lo;
            hi = valid == 0 || f > hi ? f : hi;
            ++valid;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, kDispRingSlots, valid, lo, hi);
}

void handle_present_shot_seq(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%u,\"wrote\":%d}", id, present_shot_seq(), present_shot_ok());
}

// "screenshot": the displayed frame as the console outputs it, written as a
// PNG to "path" (a relative name inside the working folder, by default
// "screenshot.png").
void handle_present_screenshot(int id, const char *line)
{
    char requested[512], path[1024];
    const char *why = nullptr;
    // requested keeps the name as the client gave it and path receives the name to write to. On
    // failure why holds the text for the error reply.
    if (!debug_server_path_arg(line, "path", "screenshot.png", true, requested, sizeof requested, path, sizeof path,
                               &why))
        return dbg_reply_error(id, why);
    uint32_t w = 0, h = 0;
    // The writer returns null on success and an error text otherwise, and it fills w and h for the
    // reply.
    if (const char *err = write_display_png(path, &w, &h))
        return dbg_reply_error(id, err);
    // The reply repeats the requested name and not the resolved path. It is escaped because a
    // quote or backslash would break the JSON string, and the buffer is larger because escaping
    // lengthens the text.
    char name[3 * sizeof requested];
    json_escape_string(name, sizeof name, requested);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"frame\":%llu}", id,
                          name, w, h, (unsigned long long)s_frame_count);
}

void handle_present_image_ring_stats(int id, const char *)
{
    gl_renderer_render_thread_sync("present_image_ring");
    uint32_t oldest = 0, newest = 0, oldest_seq = 0, newest_seq = 0;
    int count = 0;
    present_image_ring_span(&oldest, &newest, &count);
    present_image_ring_sequence_span(&oldest_seq, &newest_seq);
    // The capacity of 600 and the height of 120 are literals in the format string and are not read
    // from the ring, so a change to the ring's dimensions must be repeated here.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
                          "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":600,\"height\":120}",
                          id, oldest, newest, count, oldest_seq, newest_seq, present_image_ring_frozen());
}

void handle_disp_ring(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 64, 1, 128);
    const uint64_t total = g_disp_tail_seq;
    // The smallest of the request, the number recorded and the ring size. It keeps total - m from
    // wrapping below zero and keeps the loop from visiting a slot twice.
    const uint64_t m = dbg_min(dbg_min((uint64_t)count, total), PSX_DISP_TAIL_SIZE);
    DbgText t((size_t)m * 130 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    // Prints oldest first and ends with the newest entry. A total of 1000 with a count of 64
    // covers 936 to 999, and a total of 10 covers 0 to 9. The text limit leaves 200 bytes of the
    // buffer for the last entry and the closing text.
    for (uint64_t seq = total - m, k = 0; seq < total && t.size() < m * 130 + 56; ++seq, ++k) {
        const PsxDispTailEntry &e = g_disp_tail[seq % PSX_DISP_TAIL_SIZE];
        t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"target\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"sp\":" DBG_HEX "}",
              k ? "," : "", (unsigned long long)seq, (unsigned long long)e.cycle, e.addr, e.ra, e.sp);
    }
    t.fin("]}");
    t.send();
}
