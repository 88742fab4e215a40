// Debug commands about the run as a whole: the retired run-control
// commands, the frame counter, the per-frame history with its RAM snapshot
// slots, the turbo flag, the capture-freeze frame, the snapshot safety
// state, save-state and rewind status, the lockstep checkers, the machine's
// timing state, the idle-loop skipper, the game options, input latency and
// text translation; and the per-frame recorder that fills the history.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_server.h"
#include "diag/debug_stores.h"
#include "diag/trace_rings.h"
#include "config/game_options.h"
#include "host/netplay.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "machine/dma.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_video_timing.h"
#include "machine/sio.h"
#include "machine/timers.h"
#include "mods/mod_runtime.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/interpreter.h"
#include "runtime/lockstep.h"
#include "runtime/precise_slice.h"
#include "runtime/psx_runtime_deps.h"
#include "runtime/traps.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "widescreen/text_xlate.h"

// Two counters number frames here. This one feeds the "frame", "capture_freeze" and "freeze_check"
// replies, while the history is indexed by history_count, which the recorder advances itself. A
// number read from one is not bound to name the same frame in the other.
extern uint64_t s_frame_count;

namespace {

// Shorthand for the one store object that the recorder writes and the handlers read and adjust. It
// returns a reference, so an assignment through it changes the shared state at once.
DebugStores &S() { return debug_stores(); }

// The record of frame f when the history holds it; the failure text
// otherwise.
const DebugFrameRecord *history_frame(int64_t f, const char **why)
{
    // The history is a ring: frame f lives in slot f % kFrameHistory, and only the last
    // kFrameHistory frames can still be there. If count is kFrameHistory + 5, the oldest frame
    // held is 5, because frames 0 to 4 have been overwritten. count itself is the next frame to be
    // recorded, so f must stay below it. A null ring gives the same answer as a frame out of
    // range.
    const DebugStores &s = S();
    const uint64_t count = s.history_count;
    const uint64_t oldest = count > kFrameHistory ? count - kFrameHistory : 0;
    if (!s.frame_history || f < 0 || (uint64_t)f >= count || (uint64_t)f < oldest) {
        *why = "frame not in buffer";
        return nullptr;
    }
    const DebugFrameRecord &r = s.frame_history[(uint64_t)f % kFrameHistory];
    // The slot must also name the frame asked for, since the range test alone says nothing of what
    // the slot holds. The record keeps just the low 32 bits of its number, so f is narrowed in the
    // same way before the comparison.
    if (r.frame != (uint32_t)f) {
        *why = "frame record mismatch";
        return nullptr;
    }
    return &r;
}

// Each retired run-control command that answers through here gets an error reply whose text
// explains the removal. Execution and the stores are left untouched, so an old client gets a
// readable refusal in place of a stop.
void removed(int id, const char *text) { dbg_reply_error(id, text); }

}  // namespace

// ---- Retired run control ----------------------------------------------------------

void handle_pause(int id, const char *)
{
    removed(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                "synthesizing a snapshot");
}

void handle_continue(int id, const char *) { removed(id, "continue is removed (pause is removed; nothing to resume)"); }

void handle_step(int id, const char *)
{
    removed(id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                "synchronously");
}

void handle_run_to_frame(int id, const char *)
{
    removed(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

void handle_synth_recurse(int, const char *) {}

// ---- Frame counter and history ------------------------------------------------------

void handle_frame(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

// Looks up one record through history_frame and prints its full register, display, pad and
// dispatch state. The values were captured when the frame was recorded and are not live. An absent
// frame argument reads as -1 and is refused together with the negative numbers.
void handle_get_frame(int id, const char *line)
{
    const int f = json_get_int(line, "frame", -1);
    if (f < 0)
        return dbg_reply_error(id, "missing frame");
    const char *why = nullptr;
    const DebugFrameRecord *r = history_frame(f, &why);
    if (!r)
        return dbg_reply_error(id, why);
    DbgText t(8192);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    char func[sizeof r->last_func * 6 + 1];
    char last[sizeof r->last_func + 1];
    // The fixed-size field is copied whole and terminated by hand, so the escaper gets a proper
    // string even if the name fills the field to its last byte.
    std::memcpy(last, r->last_func, sizeof r->last_func);
    last[sizeof r->last_func] = '\0';
    json_escape_string(func, sizeof func, last);
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":" DBG_HEX
          ",\"cop0_cause\":" DBG_HEX ",\"cop0_epc\":" DBG_HEX ",\"i_stat\":" DBG_HEX ",\"i_mask\":" DBG_HEX
          ",\"display\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"disabled\":%u},\"pad_buttons\":\"0x%04X\","
          "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
          "\"last_func\":\"%s\",\"gpr\":[",
          id, r->frame, r->verify_pass, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->disp_x,
          r->disp_y, r->disp_w, r->disp_h, (unsigned)r->disp_disabled, r->pad_buttons, r->sio_stat, r->sio_ctrl,
          r->dispatch_count, (unsigned long long)r->total_dispatches, func);
    for (int i = 0; i < 32; ++i)
        t.add("%s" DBG_HEX, i ? "," : "", r->gpr[i]);
    t.fin("]}");
    t.send();
}

namespace {

// The frame window of "frame_range" and "frame_timeseries"; false after
// replying the failure. Frames are counted in 64 bits, so a walk that ends
// at INT_MAX (where larger values saturate) still ends.
bool frame_window(int id, const char *line, int64_t *start, int64_t *end)
{
    *start = json_get_int(line, "start", -1);
    *end = json_get_int(line, "end", -1);
    if (*start < 0 || *end < 0) {
        dbg_reply_error(id, "missing start/end");
        return false;
    }
    // The window includes both ends, so the difference is one less than the number of frames: 0 to
    // 199 is 200 frames and passes, 0 to 200 is 201 and is refused. An end before the start gives
    // a negative difference and passes too; the callers' loops then run zero times and the reply
    // holds an empty array.
    if (*end - *start >= 200) {
        dbg_reply_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

}  // namespace

// Answers with one entry per frame asked for, in order. A frame that the ring doesn't hold becomes
// an entry with available set to false, so one overwritten frame doesn't fail the whole request
// and the client can still match entries to frames.
void handle_frame_range(int id, const char *line)
{
    int64_t start = 0, end = 0;
    if (!frame_window(id, line, &start, &end))
        return;
    // With the limit of 200 frames set in frame_window, this size leaves about 257 bytes for an
    // entry. Raising that limit or adding fields means checking this number again.
    DbgText t(51456);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"frames\":[", id);
    for (int64_t f = start; f <= end; ++f) {
        const char *why = nullptr;
        const DebugFrameRecord *r = history_frame(f, &why);
        if (r)
            t.add("%s{\"frame\":%u,\"verify\":%d,\"sr\":" DBG_HEX ",\"i_stat\":" DBG_HEX ",\"pad\":\"0x%04X\"}",
                  f == start ? "" : ",", r->frame, r->verify_pass, r->sr, r->i_stat, r->pad_buttons);
        else
            t.add("%s{\"frame\":%lld,\"available\":false}", f == start ? "" : ",", (long long)f);
    }
    t.fin("]}");
    t.send();
}

// The compact sibling of handle_frame_range: short keys, plus the interrupt mask and the dispatch
// count. A frame that isn't held becomes a bare null, so a client has to derive its number from
// the position: element i is frame start + i.
void handle_frame_timeseries(int id, const char *line)
{
    int64_t start = 0, end = 0;
    if (!frame_window(id, line, &start, &end))
        return;
    // The longer entries get a larger buffer, about 321 bytes each at the 200-frame limit.
    DbgText t(64256);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"ts\":[", id);
    for (int64_t f = start; f <= end; ++f) {
        const char *why = nullptr;
        const DebugFrameRecord *r = history_frame(f, &why);
        if (r)
            t.add("%s{\"f\":%u,\"v\":%d,\"sr\":" DBG_HEX ",\"ist\":" DBG_HEX ",\"imk\":" DBG_HEX
                  ",\"pad\":\"0x%04X\",\"dc\":%u}",
                  f == start ? "" : ",", r->frame, r->verify_pass, r->sr, r->i_stat, r->i_mask, r->pad_buttons,
                  r->dispatch_count);
        else
            t.add("%snull", f == start ? "" : ",");
    }
    t.fin("]}");
    t.send();
}

// Tells a client which frame numbers it may ask for. After 5 recorded frames, with the ring not
// yet full, it reports oldest 0 and newest 4. With nothing recorded both are 0, just as after a
// single frame, so count has to be read to tell the two apart.
void handle_history(int id, const char *)
{
    const uint64_t count = S().history_count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          (unsigned long long)count,
                          (unsigned long long)(count < kFrameHistory ? 0 : count - kFrameHistory),
                          (unsigned long long)(count ? count - 1 : 0));
}

void handle_first_failure(int id, const char *)
{
    const DebugStores &s = S();
    const uint64_t count = s.history_count;
    // Walks from the oldest held frame upwards, so the first hit is the earliest one still in the
    // ring, not necessarily the earliest of the run. The null test sits in the loop condition,
    // which makes a missing ring end in the "no failures found" reply rather than an error.
    for (uint64_t f = count > kFrameHistory ? count - kFrameHistory : 0; s.frame_history && f < count; ++f) {
        const DebugFrameRecord &r = s.frame_history[f % kFrameHistory];
        // The frame number is compared first, so a slot that doesn't hold frame f can't be
        // reported as a failure of it.
        if (r.frame == (uint32_t)f && r.verify_pass == 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r.frame, r.diff_count);
            return;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

// ---- RAM snapshot slots ------------------------------------------------------------------

void handle_get_snapshots(int id, const char *)
{
    const DebugStores &s = S();
    DbgText t(1024);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
    for (int i = 0; i < kSnapshotSlots; ++i)
        t.add("%s{\"slot\":%d,\"addr\":" DBG_HEX ",\"active\":%u}", i ? "," : "", i, s.snapshot_addr[i],
              s.snapshot_active[i]);
    t.fin("]}");
    t.send();
}

// Both slot and addr are checked before anything is stored, so a refused request leaves the slot
// as it was. The address is needed even to switch a slot off. The change shows in frames recorded
// from now on; records already made keep their old address and word.
void handle_set_snapshot(int id, const char *line)
{
    DebugStores &s = S();
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot >= kSnapshotSlots)
        return dbg_reply_error(id, "invalid slot");
    uint32_t addr = 0;
    if (!dbg_arg_hex(line, "addr", &addr))
        return dbg_reply_error(id, "missing addr");
    // An omitted flag means on. Whatever nonzero number is sent is stored as 1, which also
    // survives the narrowing to 8 bits in the recorder; a raw 256 would become 0 there.
    const uint32_t active = json_get_int(line, "active", 1) != 0 ? 1u : 0u;
    s.snapshot_addr[slot] = addr;
    s.snapshot_active[slot] = active;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":" DBG_HEX ",\"active\":%u}", id, slot, addr,
                          active);
}

// Returns the words that the recorder sampled for this frame, and reads no memory now. A word of 0
// is ambiguous by itself: an inactive slot records 0 too, so active must be looked at first.
void handle_read_frame_ram(int id, const char *line)
{
    const int f = json_get_int(line, "frame", -1);
    if (f < 0)
        return dbg_reply_error(id, "missing frame");
    const char *why = nullptr;
    const DebugFrameRecord *r = history_frame(f, &why);
    if (!r)
        return dbg_reply_error(id, why);
    DbgText t(1024);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"snapshots\":[", id, r->frame);
    for (int i = 0; i < kSnapshotSlots; ++i)
        t.add("%s{\"slot\":%d,\"addr\":" DBG_HEX ",\"active\":%u,\"word\":" DBG_HEX "}", i ? "," : "", i,
              r->snap_addr[i], (unsigned)r->snap_active[i], r->snap_word[i]);
    t.fin("]}");
    t.send();
}

// ---- Flags ----------------------------------------------------------------------------------

void handle_turbo(int id, const char *line)
{
    const int v = json_get_int(line, "enable", -1);
    if (v == 0 || v == 1)
        S().turbo_enabled = v;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, S().turbo_enabled);
}

void handle_turbo_state(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, S().turbo_enabled);
}

// A negative or omitted frame makes this a query. Frame 0 stands for no freeze: the reply reports
// frozen only when the stored frame is nonzero and the frame counter has reached it. With 500
// stored, frozen is 0 at frame 499 and 1 from frame 500 on.
void handle_capture_freeze(int id, const char *line)
{
    DebugStores &s = S();
    const int f = json_get_int(line, "frame", -1);
    if (f >= 0)
        s.capture_freeze_frame = (uint32_t)f;
    const uint32_t ff = s.capture_freeze_frame;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%llu,\"frozen\":%d}", id, ff,
                          (unsigned long long)s_frame_count, ff != 0 && ff <= s_frame_count ? 1 : 0);
}

void handle_snapshot_status(int id, const char *)
{
    // The address is fetched once and then used both for the safety question and in the reply, so
    // the safe value belongs to the pc printed beside it.
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%d,\"site\":%u,\"pc\":" DBG_HEX
                          ",\"safe\":%s}",
                          id, psx_mod_function_entry_active() ? "true" : "false", psx_snapshot_host_call_depth(),
                          psx_irq_resume_context_snapshot_site(), pc,
                          psx_irq_resume_context_snapshot_safe_at(pc) ? "true" : "false");
}

// Works as a query unless enable is exactly 0 or 1. The skip counters are reported but not cleared
// here, so the effect of switching the flag shows in the difference between two replies.
void handle_idle_skip(int id, const char *line)
{
    const int v = json_get_int(line, "enable", -1);
    if (v == 0 || v == 1)
        g_idle_skip_enabled = v;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":" DBG_HEX
                          ",\"last_quantum\":%u}",
                          id, g_idle_skip_enabled, (unsigned long long)g_idle_skip_count,
                          (unsigned long long)g_idle_skip_cycles, g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

// ---- The per-frame recorder ------------------------------------------------------------

void debug_server_record_frame()
{
    const CPUState *cpu = debug_cpu_ptr;
    DebugStores &s = S();
    if (!s.frame_history)
        return;
    const uint64_t f = s.history_count;
    DebugFrameRecord &r = s.frame_history[f % kFrameHistory];
    // Dispatches within the frame are the difference between two running totals: if the previous
    // record holds 1000 and the counter now stands at 1350, dispatch_count becomes 350. The first
    // record has no predecessor, so its count starts from 0 and covers everything dispatched
    // before it.
    const uint64_t before = f ? s.frame_history[(f - 1) % kFrameHistory].total_dispatches : 0;
    // The slot may still hold a frame from one lap earlier. Clearing it means that the registers
    // read as zero, not as that older frame's values, when there is no CPU pointer to copy from.
    std::memset(&r, 0, sizeof r);
    r.frame = (uint32_t)f;
    // Nothing verifies frames in this program.
    r.verify_pass = 1;
    r.diff_count = 0;
    if (cpu) {
        std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
        // Coprocessor 0 registers 12, 13 and 14 are the MIPS status, cause and exception address
        // registers.
        r.sr = cpu->cop0[12];
        r.cause = cpu->cop0[13];
        r.epc = cpu->cop0[14];
    }
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    r.disp_x = (uint16_t)d.vram_x;
    r.disp_y = (uint16_t)d.vram_y;
    r.disp_w = (uint16_t)d.width;
    r.disp_h = (uint16_t)d.lines;
    r.disp_disabled = d.display_disabled ? 1 : 0;
    r.pad_buttons = sio_get_pad_buttons();
    // The SIO call fills five outputs at once. Only status and control go into the record; the
    // other three are received because the call takes them, and handle_freeze_check is where they
    // get reported.
    int32_t pending = 0, countdown = 0, card = 0;
    uint32_t stat = 0, ctrl = 0;
    sio_get_freeze_diag(&pending, &countdown, &stat, &ctrl, &card);
    r.sio_stat = (uint16_t)stat;
    r.sio_ctrl = (uint16_t)ctrl;
    r.total_dispatches = g_dispatch_static_hits;
    r.dispatch_count = (uint32_t)(r.total_dispatches - before);
    std::snprintf(r.last_func, sizeof r.last_func, "0x%08X", g_debug_current_func_addr);
    // Address and flag are copied along with the word, so a later "set_snapshot" can't change what
    // an old record claims to have watched. Memory is read for active slots only.
    for (int i = 0; i < kSnapshotSlots; ++i) {
        r.snap_addr[i] = s.snapshot_addr[i];
        r.snap_active[i] = (uint8_t)s.snapshot_active[i];
        r.snap_word[i] = s.snapshot_active[i] ? dbg_peek_word(s.snapshot_addr[i]) : 0;
    }
    // The count moves last, after the record is complete. The handlers treat it as the exclusive
    // upper bound, so a frame becomes visible to them only through this line.
    s.history_count = f + 1;
}

// ---- Save states, rewind and the lockstep checkers ----------------------------------------

void handle_savestate_status(int id, const char *)
{
    char members[256];
    members[0] = '\0';
    savestate_status_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

void handle_rewind_status(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%d}", id,
                          psx_rewind_enabled() ? "true" : "false", psx_rewind_is_open() ? "true" : "false",
                          psx_rewind_title_blocked() ? "true" : "false", psx_rewind_snap_count());
}

namespace {

// The JSON text a neighbour wrote (an empty object when it wrote nothing).
const char *json_or_empty(char *buf, int size, int n)
{
    // n is the length the writer reported. Zero or less means no text, and a length of size or
    // more can't have fitted, so both become an empty object instead of a cut-off one that would
    // spoil the reply. Past this test, n is at most size - 1 and the terminator stays inside the
    // buffer.
    if (n <= 0 || n >= size)
        return "{}";
    buf[n] = '\0';
    return buf;
}

// Common body of the two lockstep commands; the callbacks choose which checker is set up and
// asked. Settings are applied before the JSON is fetched, so the reply is produced after they took
// effect. Each is optional: a negative or omitted record_only is skipped, and the window changes
// only when lo and hi are both given.
void lockstep_reply(int id, const char *line, const char *key, void (*record_only)(int),
                    void (*window)(uint32_t, uint32_t), int (*json)(char *, int), int size)
{
    const int lo = json_get_int(line, "lo", -1);
    const int hi = json_get_int(line, "hi", -1);
    const int ro = json_get_int(line, "record_only", -1);
    if (ro >= 0)
        record_only(ro);
    if (lo >= 0 && hi >= 0)
        window((uint32_t)lo, (uint32_t)hi);
    // Both commands share this buffer, so the size a caller passes must not exceed 8192. The text
    // is formatted into the reply before returning, so nothing needs it to last until the next
    // call.
    static char buf[8192];
    const int n = json(buf, size);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, json_or_empty(buf, size, n));
}

}  // namespace

void handle_lockstep(int id, const char *line)
{
    lockstep_reply(id, line, "lockstep", ls_set_record_only, ls_set_window, ls_get_diverge_json, 4096);
}

void handle_lockstep_func(int id, const char *line)
{
    lockstep_reply(id, line, "lockstep_func", ls_func_set_record_only, ls_func_set_window, ls_get_func_json, 8192);
}

// ---- Machine timing ------------------------------------------------------------------------

void handle_pace_state(int id, const char *)
{
    // The SIO module fills a plain array, which ties the format below to its element order.
    // Elements 3 and 6 are printed as signed, so a countdown below zero shows as a negative number
    // and not as a huge one.
    uint64_t r[16] = {};
    sio_get_pace_state(r);
    // Indexed by element 7. The last name catches values outside the table: 0 to 2 select their
    // own entry, and 3 or more is held at 3, which prints "unknown" and keeps the read in bounds.
    static const char *const owners[] = {"none", "card", "pad", "unknown"};
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
        "\"shift_active\":%llu,\"shift_remaining\":%lld,\"tx_buffered\":%llu,\"ack_active\":%llu,\"ack_remaining\":%lld,"
        "\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,\"tx_writes_dropped_busy\":%llu,"
        "\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
        "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}",
        id, r[0] ? "cycle_paced" : "access_legacy", (unsigned long long)r[1], (int)g_sio_timing_active,
        (unsigned long long)r[2], (long long)r[3], (unsigned long long)r[4], (unsigned long long)r[5],
        (long long)r[6], owners[r[7] < 3 ? r[7] : 3], (unsigned long long)r[8], (unsigned long long)r[9],
        (unsigned long long)r[10], (unsigned long long)r[11], (unsigned long long)r[12], (unsigned long long)r[13],
        (unsigned long long)r[14], (unsigned long long)r[15]);
}

void handle_vblank_rate(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
                          "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
                          "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
                          id, (unsigned long long)g_vblank_raise_count, (unsigned long long)g_vblank_deliver_count,
                          (unsigned long long)g_pollhack_vblank_count, g_doff_min_last, g_doff_max_last,
                          g_doff_cnt_last, psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles,
                          g_psx_hblank_cycles, g_psx_lines_per_frame, psx_video_timing_generation());
}

// One call fetches the arrays for the three timers together, and the loop just prints them by
// channel. The mode is cut to its low 16 bits to fit the four hex digits.
void handle_timers_state(int id, const char *)
{
    uint16_t counts[3] = {}, targets[3] = {};
    uint32_t modes[3] = {}, toggles[3] = {}, fracs[3] = {};
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    DbgText t(1024);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int i = 0; i < 3; ++i)
        t.add("%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%u,\"frac\":%u}", i ? "," : "",
              i, counts[i], modes[i] & 0xFFFFu, targets[i], toggles[i], fracs[i]);
    t.fin("]}");
    t.send();
}

void handle_cycles_to_next_event(int id, const char *)
{
    // The mask is read once, so the four per-device figures are worked out for the same mask that
    // the reply shows. The combined figure comes from a call that takes no mask argument.
    const uint32_t m = i_mask;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":" DBG_HEX ",\"i_mask\":" DBG_HEX ",\"cycles_to_next_event\":%u,"
                          "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, m, cycles_to_next_event(), timers_cycles_to_irq(m), cdrom_cycles_to_irq(m),
                          dma_cycles_to_irq(m), sio_cycles_to_irq(m));
}

// ---- Options, latency and translation --------------------------------------------------------

void handle_game_options(int id, const char *)
{
    static char buf[3072];
    const int n = game_options_debug_json(buf, sizeof buf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, json_or_empty(buf, (int)sizeof buf, n));
}

// The summary is always sent, and the per-frame list only when raw is nonzero. window applies to
// the summary and count to the list, so the two may cover different numbers of frames.
void handle_latency(int id, const char *line)
{
    const int window = json_get_int(line, "window", 240);
    const int raw = json_get_int(line, "raw", 0);
    const int count = json_get_int(line, "count", 120);
    static char summary[2048];
    static char frames[16384];
    const int n = latency_ring_summary_json(summary, (int)sizeof summary, window);
    if (!raw) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, json_or_empty(summary, (int)sizeof summary, n));
        return;
    }
    const int m = latency_ring_dump_json(frames, (int)sizeof frames, count);
    // The comma expression writes the terminator and then yields the buffer. It touches only
    // frames, while json_or_empty touches only summary, so the order in which the arguments are
    // evaluated makes no difference. An empty or oversized list becomes [], because this member is
    // an array and json_or_empty would give an object.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id,
                          json_or_empty(summary, (int)sizeof summary, n),
                          m > 0 && m < (int)sizeof frames ? (frames[m] = '\0', frames) : "[]");
}

void handle_xlate(int id, const char *line)
{
    char sub[32];
    // An omitted or empty sub-command falls back to the statistics view, so text_xlate_debug_json
    // gets a non-empty name.
    if (!json_get_str(line, "sub", sub, sizeof sub) || !sub[0])
        std::snprintf(sub, sizeof sub, "stats");
    // The megabyte is allocated on first use and kept for later calls. A failed allocation leaves
    // the pointer null, so the next request tries again.
    static char *buf = nullptr;
    constexpr int kSize = 1048576;
    if (!buf)
        buf = static_cast<char *>(std::malloc(kSize));
    if (!buf)
        return dbg_reply_error(id, "oom");
    const int n = text_xlate_debug_json(sub, buf, kSize);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, json_or_empty(buf, kSize, n));
}

// ---- Health and freeze diagnosis -----------------------------------------------------------

namespace {

// One tally slot of recent_funcs: a function address and the number of times it was counted while
// it held the slot.
struct FuncCount {
    uint32_t func;
    uint32_t count;
};

// The most frequent functions among the newest window entries of the
// function-entry ring (at most 16 slots); returns the slots used.
int recent_funcs(uint32_t window, FuncCount slots[16], uint32_t *lo, uint32_t *hi, uint32_t *taken)
{
    const DebugStores &s = S();
    *lo = *hi = *taken = 0;
    const uint64_t total = s.fn_entry_seq;
    if (!s.fn_entry || total == 0)
        return 0;
    int used = 0;
    uint32_t mn = 0xFFFFFFFFu, mx = 0;
    // Entry numbers keep growing and are reduced to a slot only on access. With 1000 entries and a
    // window of 256 the walk covers 744 to 999; with 100 entries it starts at 0 and takes them
    // all.
    for (uint64_t seq = total > window ? total - window : 0; seq < total; ++seq) {
        const uint32_t f = s.fn_entry[seq % kFnRing].func;
        mn = f < mn ? f : mn;
        mx = f > mx ? f : mx;
        ++*taken;
        int at = -1;
        for (int i = 0; i < used && at < 0; ++i)
            if (slots[i].func == f)
                at = i;
        if (at >= 0) {
            ++slots[at].count;
        } else if (used < 16) {
            slots[used++] = {f, 1};
        } else {
            // With the table full, a newcomer may replace only a function seen once, and the first
            // such slot is chosen. If the lowest count is 2 or more, the newcomer is left out of
            // the table, though taken has already counted it. The slot counts can therefore add up
            // to less than taken.
            int low = 0;
            for (int i = 1; i < 16; ++i)
                if (slots[i].count < slots[low].count)
                    low = i;
            if (slots[low].count == 1)
                slots[low] = {f, 1};
        }
    }
    // Largest count first; equal counts keep their order.
    for (int i = 1; i < used; ++i) {
        const FuncCount v = slots[i];
        int j = i - 1;
        while (j >= 0 && slots[j].count < v.count) {
            slots[j + 1] = slots[j];
            --j;
        }
        slots[j + 1] = v;
    }
    *lo = mn;
    *hi = mx;
    return used;
}

}  // namespace

// Gathers the state useful for a hang into one reply, whose histogram shows where execution has
// been lately. A few functions with high counts and a narrow range between recent_func_min and
// recent_func_max suggest a tight loop. Comparing two replies shows which counters still move.
void handle_freeze_check(int id, const char *line)
{
    const int window = dbg_arg_int_clamped(line, "window", 256, 1, 65536);
    FuncCount slots[16] = {};
    uint32_t fmin = 0, fmax = 0, taken = 0;
    const int used = recent_funcs((uint32_t)window, slots, &fmin, &fmax, &taken);

    uint64_t checks = 0, entries = 0, reentry = 0;
    int dispatches = 0, in_exc = 0, cooldown = 0;
    psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &entries, &reentry);
    int32_t sio_pending = 0, sio_countdown = 0, card = 0;
    uint32_t sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card);
    SioIrqRecord irq{};
    // Called for its return value, the running total of SIO interrupts; the record it takes as
    // output is not used in the reply.
    const uint32_t sio_irq_total = sio_get_irq_ring(0, &irq);

    DbgText t(8192);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"current_func\":" DBG_HEX ",\"last_store_pc\":" DBG_HEX
          ",\"total_checks\":%llu,\"dispatch_count\":%d,\"in_exception\":%d,\"post_exception_cooldown\":%d,"
          "\"exception_entries\":%llu,\"exception_reentry_blocks\":%llu",
          id, g_debug_current_func_addr, g_debug_last_store_pc, (unsigned long long)checks, dispatches, in_exc,
          cooldown, (unsigned long long)entries, (unsigned long long)reentry);
    t.add(",\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
          "\"sio_card_active\":%d,\"i_stat\":" DBG_HEX ",\"i_mask\":" DBG_HEX,
          sio_pending, sio_countdown, sio_stat & 0xFFFFu, sio_ctrl & 0xFFFFu, card, i_stat, i_mask);
    t.add(",\"async_rfe_resume_pc\":" DBG_HEX ",\"dirty_safe_resume_pc\":" DBG_HEX
          ",\"async_rfe_set\":%llu,\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,"
          "\"reach_async\":" DBG_HEX ",\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,"
          "\"dirty_ram_guard_yields\":%llu",
          g_async_rfe_resume_pc, g_dirty_safe_resume_pc, (unsigned long long)g_async_rfe_set_count,
          (unsigned long long)g_async_rfe_fire_count, (unsigned long long)g_sentinel_reach_dirty,
          (unsigned long long)g_sentinel_reach_traps, g_sentinel_reach_async,
          (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
          (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields);
    t.add(",\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":" DBG_HEX ",\"slice_first_pc\":" DBG_HEX
          ",\"slice_first_insn\":" DBG_HEX ",\"slice_committed\":" DBG_HEX ",\"slice_istat\":" DBG_HEX
          ",\"slice_imask\":" DBG_HEX ",\"slice_sr\":" DBG_HEX ",\"slice_entry_deliverable\":%u",
          (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken, g_slice_last_block,
          g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat,
          g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable);
    t.add(",\"fn_entry_total\":%llu,\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%u,\"mc_aborts\":%u,"
          "\"mc_read_done\":%u,\"tx_writes\":%llu",
          (unsigned long long)S().fn_entry_seq, sio_irq_total, sio_get_seq(), sio_get_mc_max_state(),
          sio_get_mc_abort_count(), sio_get_mc_read_done(), (unsigned long long)sio_get_tx_writes());
    // The pause, step and run-to fields are constants, in line with the retired commands above,
    // which change no state. The minimum and maximum are 0 when the function ring is empty, so
    // recent_total tells whether they mean anything.
    t.add(",\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,\"run_to\":0,"
          "\"client_connected\":%d,\"window\":%d,\"recent_func_min\":" DBG_HEX ",\"recent_func_max\":" DBG_HEX
          ",\"recent_total\":%u",
          (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count,
          debug_server_is_connected() ? 1 : 0, window, fmin, fmax, taken);
    t.add(",\"pczero_count\":%llu,\"pczero_addr\":" DBG_HEX ",\"pczero_ra\":" DBG_HEX ",\"pczero_in_exc\":%u,"
          "\"pczero_async_rfe\":" DBG_HEX ",\"pczero_dirty_safe\":" DBG_HEX,
          (unsigned long long)g_pczero_count, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe,
          g_pczero_dirty_safe);
    t.add(",\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,"
          "\"hist\":[",
          (unsigned long long)g_nestgate_depth, (unsigned long long)g_nestgate_rfepend,
          (unsigned long long)g_nestgate_escreason, (unsigned long long)g_nestgate_iec);
    // The size test ends the list once 8128 of the 8192 bytes are used, keeping the remainder for
    // the closing brackets.
    for (int i = 0; i < used && t.size() < 8128; ++i)
        t.add("%s{\"func\":" DBG_HEX ",\"count\":%u}", i ? "," : "", slots[i].func, slots[i].count);
    t.fin("]}");
    t.send();
}

// Collects the session state from several calls into one reply. Numbers and strings start out as
// zero or empty, so an output that a call leaves unwritten prints as that and not as stray memory.
void handle_netplay_status(int id, const char *)
{
    char arch[64] = "";
    char stall[64] = "";
    int max_players = 0, players = 0, tick = 0, lead = 0;
    psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
    uint32_t desync_tick = 0;
    uint16_t local = 0, remote = 0;
    const int desync = psx_netplay_input_desync(&desync_tick, &local, &remote);
    // Sized for the worst escaping: 64 bytes at six characters each, plus a terminator, make 385,
    // which fits in 400. Enlarging arch or stall means enlarging these as well.
    char arch_e[400], stall_e[400];
    json_escape_string(arch_e, sizeof arch_e, arch);
    json_escape_string(stall_e, sizeof stall_e, stall);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                          "\"max_players\":%d,\"players\":%d,\"tick\":%d,\"resolved_through\":%u,\"stall\":\"%s\","
                          "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
                          id, psx_netplay_active(), psx_netplay_is_host(), psx_netplay_rollback_mode(), arch_e,
                          max_players, players, tick, psx_netplay_resolved_through(), stall_e, lead, desync,
                          desync_tick, local, remote);
}
