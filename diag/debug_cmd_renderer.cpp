// Debug commands over the renderers: quality and experimental switches
// (each replies with the value read back, so it doubles as a query), the
// render thread, frame generation, interpolation, dynamic resolution and
// Vulkan timing reports, the render-pass statistics and refusal switch, and
// the OpenXR reports and controls.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_server.h"
#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gl/gl_render_pass.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gr_backend.h"
#include "gpu/vk_backend.h"
#include "host/dynres.h"
#include "host/frontend_setters.h"
#include "host/pad_ext.h"
#include "render/openxr.h"
#include "render/render_pass.h"
#include "platform/file.h"
#include "textures/gpu_hd_textures.h"
#include "runtime/dirty_ram_interp.h"

namespace {

// "key":value with value read back after the setter ran when arg >= 0.
void switch_reply(int id, const char *line, const char *arg, const char *key, void (*set)(int), int (*get)())
{
    // An absent argument and an explicit negative one both act as a plain query, so switching
    // something off takes an explicit 0. The getter runs last, so the reply shows what the setter
    // made of the value.
    const int v = json_get_int(line, arg, -1);
    if (v >= 0)
        set(v);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%d}", id, key, get());
}

// Members a neighbour wrote (no braces) after "id" and "ok"; fallback when
// it wrote nothing.
void members_reply(int id, char *buf, int size, int n, const char *fallback)
{
    // Callers clear buf[0] before calling the writer, so this test is well defined even when the
    // writer left the buffer untouched.
    if (n <= 0 || !buf[0]) {
        // The comma depends on the fallback too: with "\"enabled\":0" the reply reads
        // {"id":3,"ok":true,"enabled":0}, and with null it is just {"id":3,"ok":true}.
        debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, fallback ? "," : "", fallback ? fallback : "");
        return;
    }
    // A writer may return the length it wanted instead of what fitted, so the terminator is kept
    // inside the buffer: size 2048 with n = 3000 puts it at index 2047.
    buf[n < size ? n : size - 1] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
}

}  // namespace

// ---- Switches ------------------------------------------------------------------------

void handle_gl_texwin_batch(int id, const char *line)
{
    // A lambda without captures converts to the plain function pointer switch_reply takes, which
    // lets a setter with a different parameter or return type fit.
    switch_reply(id, line, "on", "on", [](int v) { gl_renderer_set_texture_window_batching(v); },
                 gl_renderer_get_texture_window_batching);
}

void handle_gl_wide_fast(int id, const char *line)
{
    switch_reply(id, line, "on", "on", [](int v) { gl_renderer_set_wide_fast(v); }, gl_renderer_get_wide_fast);
}

void handle_accurate_blending(int id, const char *line)
{
    // Passed without a wrapper, so the setter must be exactly void(int) and the getter int().
    switch_reply(id, line, "on", "on", gl_renderer_set_accurate_blending, gl_renderer_accurate_blending);
}

void handle_fmv_chroma(int id, const char *line)
{
    // Written out instead of using switch_reply because the reply also carries the frame counter.
    const int v = json_get_int(line, "on", -1);
    if (v >= 0)
        gl_renderer_set_fmv_chroma_smoothing(v);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_renderer_fmv_chroma_smoothing(),
                          (unsigned long long)gl_renderer_fmv_chroma_frames());
}

void handle_gl_ws_ablate(int id, const char *line)
{
    // The value is handed on as given, and the getter's answer in the reply shows which mode is in
    // force.
    switch_reply(id, line, "mode", "mode", gl_renderer_set_ws_ablate,
                 gl_renderer_get_ws_ablate);
}

void handle_texture_filter(int id, const char *line)
{
    switch_reply(id, line, "mode", "mode", gr_set_texture_filter, gr_texture_filter);
}

void handle_post_aa(int id, const char *line)
{
    const int v = json_get_int(line, "mode", -1);
    // The sign test has to come before the cast, since -1 as unsigned would turn a query into a
    // request for a huge mode.
    if (v >= 0)
        gl_renderer_set_post_aa((unsigned)v);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id, gl_renderer_post_aa(),
                          (unsigned long long)gl_renderer_post_aa_passes(), (double)gl_renderer_post_aa_gpu_us());
}

void handle_texture_lod(int id, const char *line)
{
    int mode = json_get_int(line, "mode", -1);
    int aniso = json_get_int(line, "aniso", -1);
    // The setter takes both values at once, so a missing one is filled in from the current state.
    // With anisotropy at 8, "mode":2 alone calls the setter with (2, 8). When both are missing
    // nothing is set and the command only reports.
    if (mode >= 0 || aniso >= 0) {
        if (mode < 0)
            mode = gl_renderer_texture_lod();
        if (aniso < 0)
            aniso = gl_renderer_anisotropy();
        gl_renderer_set_texture_lod(mode, aniso);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                          gl_renderer_anisotropy());
}

void handle_scanline(int id, const char *line)
{
    const int on = json_get_int(line, "on", -1);
    const int pct = json_get_int(line, "pct", -1);
    float strength = 0;
    const int cur = psx_video_get_scanlines(&strength);
    // The setter runs even for a plain query, which writes the current pair back. Any nonzero "on"
    // becomes 1, and a "pct" outside 0 to 100 is ignored in favour of the current strength: 50
    // gives 0.5, while 150 leaves it as it was.
    psx_video_set_scanlines(on < 0 ? cur : on != 0 ? 1 : 0, pct >= 0 && pct <= 100 ? (float)pct / 100.0f : strength);
    float now = 0;
    // Read again after the setter, so the reply gives the stored state and not the requested one.
    const int sw = psx_video_get_scanlines(&now);
    // Adding 0.5 rounds to the nearest percent. The cast alone cuts off the fraction, so a product
    // just below 35 would be reported as 34.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, sw,
                          (int)(now * 100.0f + 0.5f));
}

void handle_render_pass_refuse(int id, const char *line)
{
    // The default is 1, so unlike the switches above a bare command turns refusal on instead of
    // querying it; "on":0 is needed to lift it.
    const int on = json_get_int(line, "on", 1);
    gl_renderer_pass_force_refuse(on);
    // "on" echoes the request, while "status" is asked for after the switch was set and so
    // reflects its effect.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%d}", id, on ? 1 : 0,
                          (int)psx_mod_render_pass_status());
}

// ---- Reports ---------------------------------------------------------------------------

void handle_dynres(int id, const char *)
{
    char buf[2048];
    // Cleared because members_reply looks at the first byte to tell whether anything was written.
    buf[0] = '\0';
    const int n = psx_dynres_status_json(buf, sizeof buf);
    // No fallback here: with nothing to report the reply is a bare ok.
    members_reply(id, buf, sizeof buf, n, nullptr);
}

void handle_frame_gen(int id, const char *)
{
    char buf[4096];
    buf[0] = '\0';
    const int n = gl_renderer_frame_gen_json(buf, sizeof buf);
    // The fallback keeps "enabled" in the reply when the writer produced nothing, so a client can
    // test that key either way.
    members_reply(id, buf, sizeof buf, n, "\"enabled\":0");
}

void handle_render_thread(int id, const char *)
{
    char buf[4096];
    buf[0] = '\0';
    const int n = gl_renderer_render_thread_json(buf, sizeof buf);
    // As with frame generation, a reply without a report still carries its main key, here
    // "active":0.
    members_reply(id, buf, sizeof buf, n, "\"active\":0");
}

void handle_gl_interp(int id, const char *)
{
    // All start at 0, so a figure that neither call fills in prints as 0 and not as stack garbage.
    int enabled = 0, suspended = 0, held = 0, source = 0, cadence = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &held, &host_hz, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&source, &cadence, &captures, &duplicates);
    // Some keys differ from the variables behind them: "history" prints held and "flip_period"
    // prints cadence. Any nonzero source reads as "flip", and 0 as "vblank".
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%d,\"captures\":%llu,"
                          "\"duplicates\":%llu}",
                          id, enabled, suspended, held, host_hz, target_hz, (unsigned long long)swaps,
                          source ? "flip" : "vblank", cadence, (unsigned long long)captures,
                          (unsigned long long)duplicates);
}

void handle_vk_perf(int id, const char *line)
{
    const int count = json_get_int(line, "count", 60);
    // Static because 48 KB is a lot for a stack. The buffer is therefore shared between calls, and
    // this handler must not run on two threads at once.
    static char buf[49152];
    // A negative count becomes 0 here, since casting it to uint32_t would ask for billions of
    // entries.
    int n = vk_perf_json(buf, sizeof buf, count < 0 ? 0u : (uint32_t)count);
    // The text is pasted into the reply unquoted, so anything that is empty, too long for the
    // buffer or not an array is replaced by [] to keep the reply valid JSON.
    if (n <= 0 || n >= (int)sizeof buf || buf[0] != '[')
        std::snprintf(buf, sizeof buf, "[]");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, buf);
}

void handle_batch_sites(int id, const char *)
{
    DbgText t(8192);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true", id);
    // Kind 0 is reported as "tex" and kind 1 as "flat", each as a list of [site, count] pairs.
    for (int kind = 0; kind < 2; ++kind) {
        int32_t sites[128] = {};
        uint64_t counts[128] = {};
        int n = gl_renderer_batch_sites(kind, sites, counts, 128);
        // The loop below indexes the two local arrays with n, so it is held to 0..128 whatever the
        // renderer returns.
        n = n < 0 ? 0 : n > 128 ? 128 : n;
        t.add(",\"%s\":[", kind ? "flat" : "tex");
        // Tracked apart from i because zero sites are skipped; testing i instead would put a comma
        // in front of the first pair when slot 0 is empty.
        bool first = true;
        // Stops 64 bytes short of the 8192 asked for. The longest pair takes 35 characters (comma,
        // brackets, an 11-character site, a comma and a 20-digit count), so one begun just under
        // the limit still leaves room for the closing brackets. Both kinds share this space, so a
        // long first list shortens the second.
        for (int i = 0; i < n && t.size() < 8128; ++i) {
            if (!sites[i])
                continue;
            t.add("%s[%d,%llu]", first ? "" : ",", sites[i], (unsigned long long)counts[i]);
            first = false;
        }
        t.fin("]");
    }
    t.fin("}");
    t.send();
}

void handle_render_pass_stats(int id, const char *)
{
    // The figures come from several sources. The nested objects are first formatted into buffers
    // of their own, and the main reply then pastes them in, so they have to be complete before it
    // is built.
    RenderPassStats s{};
    render_pass_get_stats(&s);
    DirtyRamSpanFailure span{};
    dirty_ram_span_last_failure(&span);
    char detail[1153];
    // One byte longer than the source, because last_abort_detail may fill its array without a
    // terminator while json_escape_string reads a C string.
    char raw[sizeof s.last_abort_detail + 1];
    std::memcpy(raw, s.last_abort_detail, sizeof s.last_abort_detail);
    raw[sizeof s.last_abort_detail] = '\0';
    json_escape_string(detail, sizeof detail, raw);

    char failure[2048];
    // A null reason means no failure has been recorded, and the reply then holds a bare null where
    // the object would be. Inside the else branch f.reason can therefore be printed without a
    // check.
    if (!s.last_failure.reason) {
        std::snprintf(failure, sizeof failure, "null");
    } else {
        const RenderPassAttempt &f = s.last_failure;
        const GlPassBeginDiag &g = f.gl;
        // The nested GL reason and resource can be null even when the outer reason is set. They
        // are swapped for empty strings because passing null to %s is undefined.
        std::snprintf(failure, sizeof failure,
                      "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,"
                      "\"alpha_q16\":%u,\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},"
                      "\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%d,\"active\":%d,\"open_gen\":%d,"
                      "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,"
                      "\"source_path\":%d,\"wide\":%d,\"requested_w\":%u,\"requested_h\":%u,\"capture_w\":%d,"
                      "\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%u,"
                      "\"gl_error_before\":%u,\"gl_error\":%u}}",
                      f.reason, (unsigned long long)f.attempt, (unsigned long long)f.plan,
                      (unsigned long long)f.guest_cycle, f.status, f.alpha_q16, f.struct_size, f.rect[0], f.rect[1],
                      f.rect[2], f.rect[3], g.reason ? g.reason : "", g.resource ? g.resource : "", g.status,
                      g.pass_active, g.open_gen, g.generation, g.valid, g.promoted, g.hr_scale, g.out_scale,
                      g.source_path, g.wide, g.surface_w, g.surface_h, g.capture_w, g.capture_h, g.generation_rect[0],
                      g.generation_rect[1], g.generation_rect[2], g.generation_rect[3], g.fbo_status,
                      g.gl_error_before, g.gl_error);
    }
    GlPassDiag d{};
    gl_renderer_pass_diag(&d);
    GlPassPlanDiag p{};
    gl_renderer_pass_plan_diag(&p);
    char admission[768];
    // A complete JSON object, later inserted with a plain %s, so it must keep its own braces and
    // take no quotes there.
    std::snprintf(admission, sizeof admission,
                  "{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,\"present_ms\":%.3f,"
                  "\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,"
                  "\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u}",
                  (unsigned long long)p.plans, (unsigned long long)p.frame, (unsigned long long)p.zero_credit_refusals,
                  p.idle_ms, p.present_ms, p.prior_pass_ms, p.present_reserve_ms, p.spare_ms, p.frame_ms, p.cost_ms,
                  p.budget_ms, p.wanted, p.planned);
    uint64_t image_bytes = 0;
    // The call returns the texture count and fills image_bytes through the pointer, so it must
    // come before the text that prints both.
    const uint32_t images = gl_renderer_pass_image_textures(&image_bytes);
    const int32_t local_status = psx_mod_render_local_view_status();
    const uint64_t reused = gl_renderer_pass_backups_reused();
    const int32_t status = psx_mod_render_pass_status();
    const uint64_t journaled = gl_renderer_pass_journaled();

    DbgText t(8192);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    // The casts matter: uint64_t is unsigned long on some platforms, and a variadic %llu needs
    // exactly unsigned long long. DBG_HEX is a string literal joined into the format, and it
    // consumes one argument like any other conversion.
    t.add("{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
          "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
          "\"device_reads\":%llu,\"last_device_read\":" DBG_HEX ",\"last_device_read_width\":%u,\"verify_checks\":%llu,"
          "\"verify_mismatch\":%llu",
          id, (unsigned long long)s.plans, (unsigned long long)s.planned, (unsigned long long)s.wanted,
          (unsigned long long)s.refused, (unsigned long long)s.passes, (unsigned long long)s.aborted,
          (unsigned long long)s.discarded, (unsigned long long)s.watchdog, (unsigned long long)s.vram_leaks,
          (unsigned long long)s.nesting_repairs, (unsigned long long)s.device_reads, s.last_device_read,
          s.last_device_read_width, (unsigned long long)s.verify_checks, (unsigned long long)s.verify_mismatch);
    // The names are bound to dropped[] purely by position, 0 for "spu" up to 5 for "other". A
    // change in the array's order has to be repeated here or the counts appear under the wrong
    // names.
    t.add(",\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},"
          "\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,\"avg_end_ms\":%.3f,"
          "\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d",
          (unsigned long long)s.dropped[0], (unsigned long long)s.dropped[1], (unsigned long long)s.dropped[2],
          (unsigned long long)s.dropped[3], (unsigned long long)s.dropped[4], (unsigned long long)s.dropped[5],
          s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms, s.avg_restore_ms,
          (unsigned long long)s.guest_cycles_last, s.disabled);
    // These counters come from the GL pass record d; the text before and after draws mainly on the
    // render-pass statistics s.
    t.add(",\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,"
          "\"late_presents\":%llu,\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,"
          "\"cost_rewarms\":%llu,\"frame_images\":%llu",
          (unsigned long long)d.promotions, (unsigned long long)d.pass_presents, (unsigned long long)d.blended_presents,
          (unsigned long long)d.expired, (unsigned long long)d.late_presents, (unsigned long long)d.unmatched_flips,
          (unsigned long long)d.early_presents, (unsigned long long)d.cost_us, (unsigned long long)d.cost_rewarms,
          (unsigned long long)d.frame_images);
    // Mixes both origins: the first five values are the locals fetched above, the rest are fields
    // of s, and local_status closes the list. Arguments must stay in the order of the format, as
    // nothing else ties a value to its key.
    t.add(",\"journaled\":%llu,\"image_textures\":%u,\"image_bytes\":%llu,\"status\":%d,\"backups_reused\":%llu,"
          "\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
          "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,"
          "\"local_attempts\":%llu,\"local_status\":%d",
          (unsigned long long)journaled, images, (unsigned long long)image_bytes, status, (unsigned long long)reused,
          (unsigned long long)s.pass_attempts, (unsigned long long)s.argument_refused,
          (unsigned long long)s.status_refused, (unsigned long long)s.begin_refused,
          (unsigned long long)s.checkpoint_refused, (unsigned long long)s.spans, (unsigned long long)s.span_failures,
          (unsigned long long)s.local_views, (unsigned long long)s.local_attempts, local_status);
    // admission and failure go in unquoted since they are JSON already, whereas detail is only an
    // escaped string body and needs the quotes around it.
    t.add(",\"admission\":%s,\"last_failure\":%s,\"last_abort_detail\":\"%s\"", admission, failure, detail);
    // Two keys do not match their fields: "stop" prints span.end and "after" prints span.extra.
    t.add(",\"span_fail\":{\"reason\":%u,\"pc\":" DBG_HEX ",\"start\":" DBG_HEX ",\"stop\":" DBG_HEX ",\"ra\":" DBG_HEX
          ",\"after\":" DBG_HEX ",\"insns\":%llu}",
          span.reason, span.pc, span.start, span.end, span.ra, span.extra, (unsigned long long)span.insns);
    // Stereo pairs: the pair loop's record and the pair being presented.
    RenderStereoStats st{};
    render_stereo_get_stats(&st);
    GlStereoDiag pub{};
    gl_renderer_stereo_diag(&pub);
    // Leaves the "stereo" object open so that the next piece can nest "published" inside it.
    t.add(",\"stereo\":{\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
          "\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,"
          "\"last_eye\":%d,\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"retained_pair_id\":%llu,"
          "\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\"",
          (unsigned long long)st.attempts, (unsigned long long)st.pairs, (unsigned long long)st.refused,
          (unsigned long long)st.failed, (unsigned long long)st.shed, (unsigned long long)st.last_pair_id,
          (unsigned long long)st.last_guest_cycle, st.last_pair_ms, st.avg_pair_ms, st.last_eye,
          st.last_failure ? st.last_failure : "", (unsigned long long)st.last_failed_attempt,
          (unsigned long long)st.retained_pair_id, st.last_failed_eye,
          st.last_failed_reason ? st.last_failed_reason : "");
    // The doubled brace at the end closes both "published" and "stereo"; the root object is closed
    // by the fin call that follows. A new top-level key would have to go after this piece.
    t.add(",\"published\":{\"pair_id\":%llu,\"guest_cycle\":%llu,\"presents\":%llu,\"valid\":%u,"
          "\"staged_mask\":%u,\"mode\":%u,\"width\":%u,\"height\":%u}}",
          (unsigned long long)pub.pair_id, (unsigned long long)pub.guest_cycle, (unsigned long long)pub.presents,
          pub.valid, pub.staged_mask, pub.mode, pub.width, pub.height);
    t.fin("}");
    t.send();
}

// ---- OpenXR --------------------------------------------------------------------------

void handle_openxr_input(int id, const char *)
{
    // Zeroed first, so whatever the snapshot call leaves unwritten is reported as 0.
    OpenXrInputSnapshot in{};
    psx_openxr_input_snapshot(&in);
    // The paired arrays print index 0 and then 1, with each stick as its own two-value array.
    // "p1_source" is not part of the snapshot: it is asked for separately while the reply is being
    // built.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
        "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
        "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
        "\"p1_source\":%d}",
        id, (unsigned long long)in.sequence, in.synthetic, in.focused, in.active[0], in.active[1],
        (double)in.stick[0][0], (double)in.stick[0][1], (double)in.stick[1][0], (double)in.stick[1][1],
        (double)in.trigger[0], (double)in.trigger[1], (double)in.squeeze[0], (double)in.squeeze[1],
        in.trigger_active[0], in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0],
        in.buttons[1], in.buttons_active[0], in.buttons_active[1], mod_controller_source_present(0));
}

void handle_openxr_stats(int id, const char *)
{
    // Also serves as the reply of handle_openxr_control, which passes its id through.
    OpenXrStats s{};
    psx_openxr_stats(&s);
    char stage[200], runtime[400], failure[400];
    json_escape_string(stage, sizeof stage, s.stage ? s.stage : "off");
    // runtime is a fixed array and not a pointer, so it is copied with room for a terminator of
    // its own before being read as a C string.
    char rt[sizeof s.runtime + 1];
    std::memcpy(rt, s.runtime, sizeof s.runtime);
    rt[sizeof s.runtime] = '\0';
    json_escape_string(runtime, sizeof runtime, rt);
    json_escape_string(failure, sizeof failure, s.last_failure ? s.last_failure : "");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
        "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
        "\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
        "\"failures\":%llu,\"predicted_time\":%llu,\"ipd_m\":%.6f,\"units_per_meter\":%.6f,\"gl_version\":%llu,"
        "\"min_gl_version\":%llu,\"max_gl_version\":%llu,\"swapchain_format\":%lld,\"submitted_layer\":%u,"
        "\"quad_submitted\":%llu,\"submitted_source\":%u,\"native_submitted\":%llu,\"submitted_native_frame\":%llu,"
        "\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%llu}",
        id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result, stage,
        runtime, failure, s.last_failure_result, (unsigned long long)s.view_flags, (unsigned long long)s.waits,
        (unsigned long long)s.submitted, (unsigned long long)s.empty, (unsigned long long)s.failures,
        (unsigned long long)s.predicted_time, (double)s.ipd_m, s.units_per_meter, (unsigned long long)s.gl_version,
        (unsigned long long)s.min_gl_version, (unsigned long long)s.max_gl_version, (long long)s.swapchain_format,
        s.submitted_layer, (unsigned long long)s.quad_submitted, s.submitted_source,
        (unsigned long long)s.native_submitted, (unsigned long long)s.submitted_native_frame, s.quad_distance_m,
        s.quad_width_m, s.quad_height_m, (unsigned long long)s.losses);
}

void handle_openxr_views(int id, const char *)
{
    OpenXrStats s{};
    psx_openxr_stats(&s);
    // Leaves the "eyes" array open. The loop adds one object per eye and the last call closes the
    // array and the reply, so returning early in between would leave the JSON unfinished.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,"
                          "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%llu,\"eyes\":[",
                          id, (unsigned long long)s.predicted_time, (unsigned long long)s.submitted_pair_id,
                          (unsigned long long)s.submitted_guest_cycle, (unsigned long long)s.submitted_predicted_time);
    for (int e = 0; e < 2; ++e) {
        const OpenXrEyePose &p = s.eye[e];
        const VrView &v = s.view[e];
        const int *r = v.rotation_q12;
        // The leading %s yields nothing for eye 0 and a comma for eye 1, which separates the two
        // objects without a trailing comma. The pose and the field of view come from s.eye and
        // s.fov_lrud, the integer matrices from s.view.
        debug_server_send_fmt("%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
                              "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
                              "\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}",
                              e ? "," : "", e, (double)p.position_m[0], (double)p.position_m[1],
                              (double)p.position_m[2], (double)p.orientation_xyzw[0], (double)p.orientation_xyzw[1],
                              (double)p.orientation_xyzw[2], (double)p.orientation_xyzw[3], (double)s.fov_lrud[e][0],
                              (double)s.fov_lrud[e][1], (double)s.fov_lrud[e][2], (double)s.fov_lrud[e][3], r[0], r[1],
                              r[2], r[3], r[4], r[5], r[6], r[7], r[8], v.translation[0], v.translation[1],
                              v.translation[2], v.projection_q16[0], v.projection_q16[1], v.projection_q16[2],
                              v.projection_q16[3]);
    }
    debug_server_send_line("]}");
}

void handle_openxr_hands(int id, const char *)
{
    OpenXrHands h;
    std::memset(&h, 0, sizeof h);
    // Set after the memset, which would wipe it. It is a literal, so it does not follow a change
    // to the structure by itself.
    h.struct_size = 240;
    // The snapshot is printed only when the call reports success; otherwise the client gets an
    // error and not a reply full of zeros.
    if (!psx_openxr_hands(&h))
        return dbg_reply_error(id, "hand snapshot unavailable");
    DbgText t(4096);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
          "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
          "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
          id, (unsigned long long)h.sequence, h.synthetic, h.focused, h.origin_valid,
          (unsigned long long)h.predicted_time, h.age_ms, h.origin_position_m[0], h.origin_position_m[1],
          h.origin_position_m[2], h.origin_orientation_xyzw[0], h.origin_orientation_xyzw[1],
          h.origin_orientation_xyzw[2], h.origin_orientation_xyzw[3]);
    // Builds an array of two hands, each an array of two poses, indexed as pose[hand][k]. Inactive
    // poses are written too, so positions in the reply stay fixed and the client reads "active" to
    // tell them apart.
    for (int hand = 0; hand < 2; ++hand) {
        t.add("%s[", hand ? "," : "");
        for (int k = 0; k < 2; ++k) {
            const OpenXrHandPose &p = h.pose[hand][k];
            t.add("%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],\"orientation_xyzw\":[%.9f,%.9f,%.9f,"
                  "%.9f]}",
                  k ? "," : "", p.active, p.flags, (double)p.position_m[0], (double)p.position_m[1],
                  (double)p.position_m[2], (double)p.orientation_xyzw[0], (double)p.orientation_xyzw[1],
                  (double)p.orientation_xyzw[2], (double)p.orientation_xyzw[3]);
        }
        t.add("]");
    }
    t.fin("]}");
    t.send();
}

void handle_openxr_control(int id, const char *line)
{
    // Recentring comes first and is not undone, so it has taken place even when the enable request
    // below is refused.
    if (json_get_int(line, "recenter", 0) != 0)
        psx_mod_openxr_recenter();
    // Three cases: absent leaves the state alone, 0 asks for off, and any other positive value
    // asks for on.
    const int enable = json_get_int(line, "enable", -1);
    if (enable >= 0 && !psx_mod_openxr_enable(enable != 0))
        return dbg_reply_error(id, "OpenXR enable refused (not compiled or rendering)");
    // The statistics are the reply, so no separate ok may be sent. They are read after the changes
    // and show their result.
    handle_openxr_stats(id, line);
}

namespace {

// A text as a JSON string body (without the quotes).
std::string escaped(const char *text)
{
    const size_t n = text ? std::strlen(text) : 0;
    std::string out(6 * n + 1, '\0');
    json_escape_string(out.data(), out.size(), text);
    // Cuts the string back to what was written; without this it would keep its zero padding, and
    // appending to it would land after embedded zeros.
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

// "hd_textures": the texture-pack session. With "path" (a relative folder
// inside the working folder; empty ends the session) the session is set up
// anew with "replacements" (default 1) and "dump" (default 0); otherwise
// "reload":1 loads the pack again and "dump" alone switches dumping. The
// reply is the session's figures, after whatever was asked.
void handle_hd_textures(int id, const char *line)
{
    const int replacements = json_get_int(line, "replacements", 1);
    // -1 keeps "not given" apart from 0. With a path, a missing "dump" counts as off; without one,
    // it leaves dumping unchanged.
    const int dump = json_get_int(line, "dump", -1);
    char requested[512];
    char error[512] = {};
    // Only one of the three branches runs, in the order path, reload, dump. A line with both
    // "path" and "reload" just configures the session, and "dump" next to "reload" is ignored.
    if (json_get_str(line, "path", requested, sizeof requested)) {
        char path[4096] = "";
        const char *why = nullptr;
        // (an empty name ends the session; anything else must name a folder)
        const bool named =
            debug_server_path_arg(line, "path", "", false, requested, sizeof requested, path, sizeof path, &why) != 0;
        // An empty name is recognised by the helper's error text, so this string must match that
        // message exactly. If the wording changed, ending a session would be answered with an
        // error.
        const bool ends = !named && why && std::strcmp(why, "empty file name") == 0;
        if (!named && !ends)
            return dbg_reply_error(id, why ? why : "bad path");
        // The session opens a pack folder that is there: the command makes
        // no folder of its own (the pack's replacements/ and dumps/ aside).
        std::error_code ec;
        // The error_code overload does not throw. If the folder cannot be examined it returns
        // false, and the request is refused like one for a missing folder. Links are followed, so
        // a link to a folder is accepted.
        if (named && !std::filesystem::is_directory(path, ec)) {
            const char *kind = platform_non_regular_kind(path);
            const std::string shown = escaped(requested);
            // symlink_status looks at the link itself, so a link whose target is gone is reported
            // as being there but not a folder, and not as missing.
            const bool there = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
            return dbg_reply_error(id, (there ? shown + " is " + (kind[0] ? kind : "a file") + ", not a folder"
                                              : "no texture-pack folder " + shown)
                                           .c_str());
        }
        // Ending the session passes an empty root and turns both switches off, whatever the line
        // asked for. Otherwise "replacements" counts as on for any nonzero value, but "dump" only
        // when positive, because -1 means it was not given.
        if (!gpu_hd_textures_configure(ends ? "" : path, ends ? 0 : replacements != 0, ends ? 0 : dump > 0, error,
                                       sizeof error))
            return dbg_reply_error(id, escaped(error).c_str());
    } else if (json_get_int(line, "reload", 0) > 0) {
        // Loads the pack again without touching the replacement or dump settings here; a failure
        // is answered with the loader's own text.
        if (!gpu_hd_textures_reload(error, sizeof error))
            return dbg_reply_error(id, escaped(error).c_str());
    } else if (dump >= 0) {
        // Reached only when neither a path nor a reload was asked for. With no argument at all,
        // none of the branches acts and the command is a pure query.
        gpu_hd_textures_set_dump_enabled(dump != 0);
    }
    // Fetched after the action, so the figures already describe the new session.
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    const char *backend = dbg_backend_name();
    // Prints a flag as a JSON true or false; its neighbour u gives 64-bit counters the exact type
    // that %llu expects.
    auto b = [](int32_t v) { return v ? "true" : "false"; };
    auto u = [](uint64_t v) { return (unsigned long long)v; };
    // The strings returned by escaped() are temporaries that live until the end of this whole
    // statement, so their c_str() pointers hold during the call; storing such a pointer beforehand
    // would leave it dangling. "replacement_backend_supported" is true only while OpenGL is the
    // current backend.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
        "\"draw_queries\":%llu,\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,"
        "\"dumped_textures\":%llu,\"replacement_count\":%llu,\"diagnostic\":\"%s\",\"pending_dump_sources\":%llu,"
        "\"composition_hits\":%llu,\"composition_builds\":%llu,\"composition_pixels\":%llu,\"gl_uploads\":%llu,"
        "\"gl_evictions\":%llu,\"decoded_images\":%llu,\"decode_evictions\":%llu,\"decoded_bytes\":%llu,"
        "\"backend\":\"%s\",\"replacement_backend_supported\":%s}",
        id, escaped(d.root).c_str(), b(d.active), b(d.replacements), b(d.dump), d.format, u(d.draw_queries),
        u(d.matched_draws), u(d.ready_draws), u(d.applied_draws), u(d.dumped_textures), u(d.replacement_count),
        escaped(d.diagnostic).c_str(), u(d.pending_dump_sources), u(d.composition_hits), u(d.composition_builds),
        u(d.composition_pixels), u(d.gl_uploads), u(d.gl_evictions), u(d.decoded_images), u(d.decode_evictions),
        u(d.decoded_bytes), backend, b(gr_backend() == RENDERER_BACKEND_OPENGL));
}
