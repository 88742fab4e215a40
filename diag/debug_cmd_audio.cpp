// Debug commands over the sound path: the SPU's registers, voices, sound
// RAM and voice events, the audio trace's taps and events, the host
// output, the fast-forward audio sink, and the host debug keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/audio_ring.h"
#include "audio/audio_trace.h"
#include "audio/spu.h"
#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_server.h"
#include "host/audio_stream.h"
#include "host/frontend_setters.h"

namespace {

// Kinds 1 to 5 pick their name from the table, while 0 and everything from 6 up give "?". The
// table, its order and the bound in the return line belong together: a sixth kind needs a new
// entry and a bound of 6.
const char *spu_event_kind(uint8_t k)
{
    static const char *const names[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return k >= 1 && k <= 5 ? names[k] : "?";
}

const char *audio_event_kind(uint16_t k)
{
    static const char *const names[] = {"?",    "REG",     "RENDER", "SKIP",    "UNDERRUN",  "MUTE",
                                        "UNMUTE", "CD_PUSH", "DMA",   "XA_ZERO", "SINK_DROP"};
    // Slot 0 is never read through its own number, since 0 fails the test and takes the literal
    // "?" instead. 10 is the last valid index of the eleven entries, so a larger bound without a
    // new name would read past the table.
    return k >= 1 && k <= 10 ? names[k] : "?";
}

// The text is pasted between the quotes unescaped, so callers pass plain literals without quotes
// or backslashes. It returns void, which lets a handler end with "return reply_err(...)".
void reply_err(int id, const char *err) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, err); }

// A base-0 text or a bare integer; fallback when absent.
long long arg_base0(const char *line, const char *key, long long fallback)
{
    char buf[32];
    if (!json_get_str(line, key, buf, sizeof buf))
        return fallback;
    // Base 0 takes the radix from the prefix: "0x10" gives 16, "010" gives 8 and "-1" gives -1.
    // Text that is present but holds no number gives 0, not the fallback.
    return std::strtoll(buf, nullptr, 0);
}

}  // namespace

void handle_debug_key(int id, const char *line)
{
    const int key = json_get_int(line, "key", -1);
    char state[256] = "";
    if ((key >= 0 && key <= 9) || (key >= 110 && key <= 112)) {
        psx_debug_toggle_key(state, (int)sizeof state);
        // The state text goes into a JSON string, so each double quote or backslash becomes an
        // apostrophe. That keeps the length, and the buffer needs no room for escapes: a"b turns
        // into a'b.
        for (char *c = state; *c; ++c)
            if (*c == '"' || *c == '\\')
                *c = '\'';
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"state\":\"%s\"}", id, state);
}

void handle_spu_status(int id, const char *)
{
    SpuDebugInfo d{};
    SpuGlobalState g{};
    // The reply joins two separate snapshots: volumes, counters and the active mask come from the
    // first call, the per-voice masks, IRQ, reverb, noise and sweep fields from the second.
    spu_debug_info(&d);
    spu_get_global_state(&g);
    // Arguments match the format purely by position, so a new member has to be added at the same
    // place in both. The 64-bit counters are cast because uint64_t is not unsigned long long on
    // each platform, and %llu needs exactly that type.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%u,"
        "\"cd_r\":%u,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":%u,\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
        "\"sweep_main\":%u}",
        id, d.ctrl & 0xFFFFu, d.active_mask, d.main_l, d.main_r, d.cd_l, d.cd_r, d.key_on_count,
        (unsigned long long)d.render_frames, (unsigned long long)d.nonzero_frames, d.last_peak, d.peak, d.cd_frames,
        (unsigned long long)d.cd_push_frames, (unsigned long long)d.cd_overflow_frames,
        (unsigned long long)d.cd_underflow_frames, g.pmon, g.non, g.eon, g.endx, g.irq_flag, g.irq_addr, g.reverb_on,
        g.reverb_mbase, g.reverb_cur, g.capture_pos, g.noise_lfsr, g.sweep_l_mask, g.sweep_r_mask, g.sweep_main);
}

void handle_spu_voices(int id, const char *)
{
    SpuGlobalState g{};
    spu_get_global_state(&g);
    // One voice takes roughly 310 characters, so the 24 voices need about 7,500 and the buffer has
    // ample room for the header and wider numbers.
    DbgText t(16384);
    if (!t.ok())
        return reply_err(id, "alloc");
    t.add("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
          "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
          "\"active_mask\":\"0x%06X\",\"voices\":[",
          id, g.ctrl, g.main_l, g.main_r, g.kon, g.koff, g.pmon, g.non, g.eon, g.endx, g.active_mask);
    for (uint32_t v = 0; v < 24; ++v) {
        // The state is zeroed anew in each round, so nothing of the previous voice can carry over
        // into this one.
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        t.add("%s{\"v\":%u,\"active\":%u,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
              "\"start\":\"0x%04X\",\"loop\":\"0x%04X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
              "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%u,\"phase\":%u,"
              "\"env\":%d,\"env_phase\":%u,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
              v ? "," : "", v, s.active, s.vol_l, s.vol_r, s.pitch, s.start, s.loop, s.adsr_lo, s.adsr_hi, s.cur_addr,
              s.repeat_addr, s.flags, s.sample_idx, s.phase, s.env, s.env_phase, s.vol_cur_l, s.vol_cur_r);
    }
    t.fin("]}");
    t.send();
}

void handle_spu_ram(int id, const char *line)
{
    const uint32_t addr = (uint32_t)json_get_int(line, "addr", 0);
    // The upper clamp equals the size of the array below. Raising one without the other would let
    // the peek write past the array.
    const int len = dbg_arg_int_clamped(line, "len", 16, 1, 4096);
    uint8_t bytes[4096];
    const uint32_t got = spu_ram_peek(addr, bytes, (uint32_t)len);
    // Each byte becomes two hex digits, and 128 covers the members around them: 4096 bytes ask for
    // 8320. The count is what the peek returned, which is also the "len" of the reply, so it can
    // differ from the length asked for.
    DbgText t(2 * (size_t)got + 128);
    if (!t.ok())
        return reply_err(id, "alloc");
    t.add("{\"id\":%d,\"ok\":true,\"addr\":%u,\"len\":%u,\"hex\":\"", id, addr, got);
    for (uint32_t i = 0; i < got; ++i)
        t.add("%02X", bytes[i]);
    t.fin("\"}");
    t.send();
}

void handle_spu_events(int id, const char *line)
{
    // Clamping comes before the resize, since a negative count cast to size_t would ask for an
    // enormous vector.
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, 4096);
    std::vector<SpuEvent> ev;
    // A failed allocation is turned into an error reply here, so the exception does not leave the
    // handler.
    try {
        ev.resize((size_t)count);
    } catch (...) {
        return reply_err(id, "alloc");
    }
    const uint32_t n = spu_event_get(ev.data(), (uint32_t)count);
    // Sized by the events received, not those requested. An entry stays near 200 characters even
    // with its counters at full width, so 220 each is enough.
    DbgText t((size_t)n * 220 + 128);
    if (!t.ok())
        return reply_err(id, "alloc");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, (unsigned long long)spu_event_total(),
          n);
    for (uint32_t i = 0; i < n; ++i) {
        const SpuEvent &e = ev[i];
        // The 32-bit ADSR value is shown as its two 16-bit halves: 0x5FC080FF prints adsr_lo
        // 0x80FF and adsr_hi 0x5FC0.
        t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
              "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
              i ? "," : "", (unsigned long long)e.seq, e.frame, spu_event_kind(e.kind), e.voice, e.pitch,
              (uint32_t)e.value, e.adsr & 0xFFFFu, e.adsr >> 16, e.vol_l, e.vol_r);
    }
    t.fin("]}");
    t.send();
}

void handle_spu_events_reset(int id, const char *)
{
    spu_event_reset();
    dbg_reply_ok(id);
}

void handle_audio_stats(int id, const char *)
{
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    double fill_ms = 0, target_ms = 0, correction = 0;
    uint64_t underruns = 0, overflows = 0;
    int legacy = 0, host_rate = 0;
    // These figures come from the host output, apart from the trace's own statistics above. Both
    // hold an underrun count: the top-level "underruns" is the trace's, the one inside "out" is
    // the host output's.
    const int active = psx_audio_out_stats(&fill_ms, &target_ms, &underruns, &overflows, &correction, &legacy,
                                           &host_rate);
    // The position of a name is the tap's number, which also indexes the statistics arrays and is
    // passed to audio_trace_tap_rate, so the order must follow the tap numbering.
    static const char *const taps[3] = {"spu_out", "cd_in", "host"};
    DbgText t(4096);
    if (!t.ok())
        return reply_err(id, "alloc");
    t.add("{\"id\":%d,\"ok\":true,\"taps\":[", id);
    for (int k = 0; k < 3; ++k)
        t.add("%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}", k ? "," : "",
              taps[k], (unsigned long long)s.frames[k], (unsigned long long)s.nonzero[k],
              (unsigned long long)s.audible[k], s.peak[k], audio_trace_tap_rate((uint32_t)k));
    t.add("],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
          "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu",
          (unsigned long long)s.pump_calls, (unsigned long long)s.pump_skips, (unsigned long long)s.underruns,
          s.queue_hiwater, s.queue_lowater, (unsigned long long)s.mute_events, (unsigned long long)s.unmute_events,
          (unsigned long long)s.events_total);
    // A host rate of 0 or below, as when the call left it at its initial 0, is reported as 44100.
    t.add(",\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,"
          "\"overflow_drops\":%llu,\"correction\":%.5f}",
          active ? 1 : 0, legacy ? "legacy-push" : "bridge-pull", host_rate > 0 ? host_rate : 44100, fill_ms, target_ms,
          (unsigned long long)underruns, (unsigned long long)overflows, correction);
    t.fin(",\"spu_out\":{\"queued\":%u,\"drops\":%llu}}", spu_output_available(),
          (unsigned long long)spu_output_overflow_drops());
    t.send();
}

void handle_audio_events(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, 8192);
    std::vector<AudioTraceEvent> ev;
    try {
        ev.resize((size_t)count);
    } catch (...) {
        return reply_err(id, "alloc");
    }
    const uint32_t n = audio_trace_events_get(ev.data(), (uint32_t)count);
    // At the widest, with two 20-digit and three 10-digit numbers and the longest kind name, an
    // entry is 124 characters, so 140 each suffices.
    DbgText t((size_t)n * 140 + 128);
    if (!t.ok())
        return reply_err(id, "alloc");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
          (unsigned long long)audio_trace_events_total(), n);
    for (uint32_t i = 0; i < n; ++i) {
        const AudioTraceEvent &e = ev[i];
        t.add("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":%u,\"b\":%u}", i ? "," : "",
              (unsigned long long)e.seq, (unsigned long long)e.tap0_frames, e.frame, audio_event_kind(e.type),
              (uint32_t)e.value, (uint32_t)e.extra);
    }
    t.fin("]}");
    t.send();
}

void handle_audio_wav(int id, const char *line)
{
    char requested[512], path[1024];
    // This first read only tells a missing path from a refused one. The buffer is filled again by
    // the path check below, and it is the resolved path that is written to.
    if (!json_get_str(line, "path", requested, sizeof requested))
        return reply_err(id, "missing path");
    const int tap = json_get_int(line, "tap", 0);
    // Positions are read as 64-bit values because a sample position such as 3000000000 does not
    // fit an int.
    const long long start = arg_base0(line, "start", -1);
    const long long count = arg_base0(line, "count", 0);
    // Only a relative name inside the working folder is written.
    int64_t frames = -1;
    if (debug_server_path_arg(line, "path", "", false, requested, sizeof requested, path, sizeof path, nullptr))
        frames = audio_trace_dump_wav((uint32_t)tap, path, start, (uint64_t)count);
    // The count is still -1 when the path was refused, so a refusal and a failed dump share this
    // reply. A dump of 0 frames counts as a success.
    if (frames < 0)
        return reply_err(id, "dump failed (bad tap/path or empty ring)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                          (long long)frames, audio_trace_tap_rate((uint32_t)tap),
                          (unsigned long long)audio_trace_tap_total((uint32_t)tap));
}

void handle_turbo_audio_sink(int id, const char *line)
{
    const int n = json_get_int(line, "n", -1);
    // Just 0 and 1 change the setting. Without n, or with another value, the command is a plain
    // query and the reply shows the current state.
    if (n == 0 || n == 1)
        g_turbo_audio_sink_enabled = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id,
                          g_turbo_audio_sink_enabled, g_turbo_audio_sink_active ? 1 : 0,
                          (unsigned long long)g_turbo_audio_sink_frames);
}
