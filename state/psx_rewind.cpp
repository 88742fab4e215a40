// Rewind: a rolling history of raw machine states taken every few frames at
// the interrupt check's safe point, a thumbnail per state kept in step with
// the snapshot ring, the strip overlay's navigation and slide, the load of
// a chosen state, and the 640 x 176 panel image the presenters composite.
#include "state/rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc/cdrom.h"
#include "audio/spu.h"
#include "gpu/gpu.h"
#include "host/host_keymap.h"
#include "host/netplay.h"
#include "host/osd.h"
#include "host/savestate_menu.h"
#include "machine/interrupts.h"
#include "machine/mdec.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_runloop.h"
#include "state/boot_state.h"
#include "state/overlay_draw.h"
#include "state/rbe_snap_ring.h"
#include "state/savestate.h"

namespace {

// Frames and safe points drive the history: psx_rewind_note_frame counts frames and marks a
// capture as due, and psx_rewind_safe_point then serves a pending load or takes that capture.
// Accepting an entry in the strip just records its tick, leaving the load to the next safe point.
// The ring, s_ticks and s_thumbs describe the same snapshots, matched by tick, and have to change
// together. Settings are resolved once from the environment and the preferences, and
// psx_rewind_configure must have succeeded before anything is recorded.
constexpr int kPanelW = 640, kPanelH = 176;
constexpr uint32_t kThumbPixels = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
constexpr size_t kThumbWords = 1 + kThumbPixels;  // tick, then pixels

// Settings as the user gave them (-1: unset) and as resolved.
int s_pref_enabled = -1, s_pref_interval = -1, s_pref_depth = -1;
bool s_resolved = false;
int s_enabled = 0;
uint32_t s_interval = 15, s_fmv_interval = 4, s_depth = 50;
// Set when PSX_REWIND decided the switch, in which case psx_rewind_set_enabled records the
// preference but does not change the running setting.
bool s_env_enabled = false;
// The keys that open the rewind strip, named in the "rewind on" line.
const char *s_key_hints = "F8 / View / L3";

bool s_configured = false;
uint32_t s_bios_checksum = 0, s_entry_pc = 0;
rbe_snap_ring *s_ring = nullptr;
uint32_t s_frame = 0, s_last_capture_frame = 0;
// s_due stays set until a capture succeeds, so a safe point that cannot be snapshotted merely
// delays it.
bool s_captured_any = false, s_due = false;
int s_title_blocked = 0;

// Entries 0 to s_count - 1 run from oldest to newest, and index i means the same snapshot in both
// arrays.
uint32_t *s_ticks = nullptr;
uint32_t *s_thumbs = nullptr;  // kThumbWords per entry
uint32_t s_count = 0;

bool s_open = false;
int s_sel = 0;
float s_slide = 0.0f;
int s_anim_dir = 0;
// Zero means the slide has not been timed yet; the next present tick supplies its start.
uint32_t s_anim_t0 = 0;
bool s_left_was = false, s_right_was = false, s_acc_was = false, s_can_was = false;
int s_rep_dir = 0;
uint32_t s_rep_next = 0;
bool s_load_pending = false;
// The tick, not the list index, is kept because the ring is looked up by tick.
uint32_t s_load_tick = 0;
uint32_t s_panel[kPanelW * kPanelH];
bool s_panel_dirty = true;

RewindHooks s_hooks{};

// The first of two equally near values wins because a later one must be strictly closer. For
// intervals, 10 is 2 away from both 8 and 12 and gives 8. The list must hold at least one value.
uint32_t snap_nearest(int v, const int *allowed, int n)
{
    int best = allowed[0];
    for (int i = 1; i < n; ++i) {
        const long d = labs((long)v - allowed[i]), bd = labs((long)v - best);
        if (d < bd) best = allowed[i];
    }
    return (uint32_t)best;
}

constexpr int kIntervals[] = {1, 4, 8, 12, 15};
constexpr int kDepths[] = {50, 100, 150, 200};

uint32_t snap_interval(int v) { return snap_nearest(v, kIntervals, 5); }
uint32_t snap_depth(int v) { return snap_nearest(v, kDepths, 4); }

const char *env_set(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

void resolve()
{
    if (s_resolved) return;
    s_resolved = true;
    const char *e = env_set("PSX_REWIND");
    s_env_enabled = e != nullptr;
    // Any non-empty value that does not begin with '0' switches rewind on, whatever the preference
    // says. Without the variable, an unset preference of -1 counts as off.
    s_enabled = e ? (e[0] != '0') : (s_pref_enabled > 0);
    long iv = s_pref_interval >= 0 ? s_pref_interval : 15;
    if (const char *v = env_set("PSX_REWIND_INTERVAL")) {
        iv = std::strtol(v, nullptr, 10);
        if (iv == 0) iv = 1;
        // Out-of-range values, negative ones included, become 60 and are then snapped to the list,
        // so "100" ends up as 15.
        if (iv > 60 || iv < 0) iv = 60;
    }
    s_interval = snap_interval((int)iv);
    s_fmv_interval = 4;
    if (const char *v = env_set("PSX_REWIND_FMV_INTERVAL")) {
        long f = std::strtol(v, nullptr, 10);
        if (f == 0) f = 1;
        // Unlike the normal interval this one is not snapped, so every value from 1 to 16 can be
        // used.
        if (f > 16 || f < 0) f = 16;
        s_fmv_interval = (uint32_t)f;
    }
    long dp = s_pref_depth >= 0 ? s_pref_depth : 50;
    if (const char *v = env_set("PSX_REWIND_DEPTH")) {
        dp = std::strtol(v, nullptr, 10);
        // The limited value is still snapped afterwards: "2" becomes 4 and then 50, while "-1"
        // becomes 200 and stays there.
        if (dp < 0 || dp > 200) dp = 200;
        else if (dp < 4) dp = 4;
    }
    s_depth = snap_depth((int)dp);
}

void osd(const char *text, int ms)
{
    if (s_hooks.osd)
        s_hooks.osd(text, ms);
    else
        host_osd_push(text, ms);
}

bool netplay_active() { return psx_netplay_active() != 0; }

// Both flags can be on only with a ring behind them, so the frame and safe-point paths test this
// before touching the snapshot arrays.
bool live() { return s_enabled && s_configured && s_ring; }

void free_all()
{
    rbe_snap_ring_destroy(s_ring);
    s_ring = nullptr;
    std::free(s_ticks);
    std::free(s_thumbs);
    s_ticks = nullptr;
    s_thumbs = nullptr;
    s_count = 0;
}

void reset_controller()
{
    s_open = false;
    s_sel = 0;
    s_slide = 0.0f;
    s_anim_dir = 0;
    s_anim_t0 = 0;
    s_left_was = s_right_was = s_acc_was = s_can_was = false;
    s_rep_dir = 0;
    s_rep_next = 0;
    s_load_pending = false;
    s_load_tick = 0;
    s_frame = s_last_capture_frame = 0;
    s_captured_any = false;
    s_due = false;
    s_panel_dirty = true;
}

// Closing is a no-op on a closed strip, so a repeated cancel does not restart the slide. The panel
// remains visible while psx_rewind_present_tick runs the slide back to zero.
void start_close()
{
    if (!s_open) return;
    s_open = false;
    s_anim_dir = -1;
    s_anim_t0 = 0;
    s_rep_dir = 0;
}

// Out-of-range indexes are clamped to the ends instead of wrapping round, and the panel is marked
// for redrawing only when the selection really moves.
void select_entry(int idx)
{
    if (s_count == 0) idx = 0;
    else if (idx < 0) idx = 0;
    else if (idx > (int)s_count - 1) idx = (int)s_count - 1;
    if (idx != s_sel) {
        s_sel = idx;
        s_panel_dirty = true;
    }
}

[[noreturn]] void resume(uint32_t pc)
{
    if (s_hooks.resume) {
        s_hooks.resume(pc);
        // The caller has nothing valid to return to after a load, so a hook that comes back ends
        // the process.
        std::abort();
    }
    psx_scheduler_resume_at(pc);
}

void capture(CPUState *cpu, uint32_t hint)
{
    if (!cpu) return;
    const uint32_t pc = savestate_choose_resume_pc(cpu, hint);
    // Returning here leaves s_due set, and the next safe point tries again.
    if (!pc || !psx_irq_resume_context_snapshot_safe_at(pc)) return;  // stays due
    // The resume address goes into a copy so that the stored image starts at pc while the running
    // CPU keeps its own.
    CPUState copy = *cpu;
    copy.pc = pc;
    uint8_t *blob = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer_raw(&copy, s_bios_checksum, s_entry_pc, &blob, &len) || !blob) {
        std::free(blob);
        return;
    }
    // A refused store leaves the blob with this function, which frees it; after a successful store
    // it must not be freed here.
    if (!rbe_snap_ring_store(s_ring, s_frame, blob, len)) {
        std::free(blob);
        return;
    }
    uint32_t idx = s_count;
    // An entry that already has this tick is overwritten in place, so that one tick never has two
    // thumbnails.
    for (uint32_t i = 0; i < s_count; ++i)
        if (s_ticks[i] == s_frame) idx = i;
    if (idx == s_count) {
        if (s_count == s_depth) {
            // A full list drops its oldest entry by moving the rest down one. At depth 50, entries
            // 1 to 49 move to 0 to 48 and the new one takes 49. The regions overlap, hence
            // memmove.
            std::memmove(s_ticks, s_ticks + 1, (s_count - 1) * sizeof(uint32_t));
            std::memmove(s_thumbs, s_thumbs + kThumbWords, (s_count - 1) * kThumbWords * sizeof(uint32_t));
            idx = s_count - 1;
        } else {
            idx = s_count++;
        }
        s_sel = (int)idx;
    }
    s_ticks[idx] = s_frame;
    uint32_t *thumb = s_thumbs + (size_t)idx * kThumbWords;
    thumb[0] = s_frame;
    savestate_fill_thumbnail(thumb + 1, 0);
    s_panel_dirty = true;
    s_last_capture_frame = s_frame;
    s_captured_any = true;
    s_due = false;
}

void load(CPUState *cpu)
{
    // The request is cleared before anything can fail, so a load that is refused is not tried
    // again at every safe point.
    s_load_pending = false;
    start_close();
    if (!cpu) return;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "korvantel: rewind load needs HLE scheduler\n");
        return;
    }
    const uint32_t tick = s_load_tick;
    size_t len = 0;
    const uint8_t *img = rbe_snap_ring_peek(s_ring, tick, &len);
    if (!img) return;
    uint8_t *pre = nullptr;
    size_t pre_len = 0;
    // This image of the present machine is the way back if the load fails half way. If it cannot
    // be made, pre stays null and the load goes ahead without it.
    boot_state_save_buffer_raw(cpu, s_bios_checksum, s_entry_pc, &pre, &pre_len);
    int ok = boot_state_load_buffer(img, len, s_bios_checksum, s_entry_pc, cpu);
    // A load refused by its checks has changed nothing and needs no undoing; one refused by a
    // device has.
    bool restore = !ok && boot_state_last_load_applied();
    // Here the load itself succeeded, so the machine has changed, but it could not run on from
    // this address and must be put back as well.
    if (ok && !savestate_resume_pc_usable(cpu->pc)) {
        ok = 0;
        restore = true;
    }
    if (!ok) {
        // A load refused part way has changed the machine: the pre-load
        // image puts it back where it was running.
        if (restore && pre) {
            if (!boot_state_load_buffer(pre, pre_len, s_bios_checksum, s_entry_pc, cpu))
                std::fprintf(stderr, "korvantel: rewind pre-load image could not be restored\n");
            psx_cycles_resync_after_restore(cpu);
            interrupts_resync_after_restore();
        }
        std::free(pre);
        return;
    }
    // The pre-load image has to go now, since resume at the end does not return.
    std::free(pre);
    // Snapshots later than the loaded one belong to a future that is being abandoned, so they
    // leave the ring here and the two arrays below. With ticks 15, 30, 45 and 60, loading 30 keeps
    // two entries and selects index 1.
    rbe_snap_ring_drop_after(s_ring, tick);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s_count; ++i) {
        if (s_ticks[i] > tick) continue;
        // Entries slide down over the removed ones. Source and target are different entries
        // whenever this runs, so memcpy never sees overlapping memory.
        if (kept != i) {
            s_ticks[kept] = s_ticks[i];
            std::memcpy(s_thumbs + (size_t)kept * kThumbWords, s_thumbs + (size_t)i * kThumbWords,
                        kThumbWords * sizeof(uint32_t));
        }
        ++kept;
    }
    s_count = kept;
    s_sel = s_count ? (int)s_count - 1 : 0;
    // Counting continues from the loaded tick, so at an interval of 15 a load of tick 30 makes the
    // next capture due at 45.
    s_frame = s_last_capture_frame = tick;
    s_captured_any = true;
    s_due = false;
    s_panel_dirty = true;
    // The timing and interrupt bookkeeping outside the image is brought into line before control
    // goes back to the guest.
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    spu_catch_up();
    if (s_hooks.loaded)
        s_hooks.loaded();
    else
        psx_frontend_on_savestate_loaded();
    osd("Rewind loaded", 1200);
    resume(cpu->pc);
}

// ---- panel

void draw_thumb(const OverlayImage &img, const uint32_t *thumb, int x0, int y0, int w, int h)
{
    for (int y = 0; y < h; ++y) {
        const int py = y0 + y;
        if (py < 0 || py >= kPanelH) continue;
        const uint32_t *row = thumb + (size_t)(y * SAVESTATE_THUMB_H / h) * SAVESTATE_THUMB_W;
        for (int x = 0; x < w; ++x) {
            const int px = x0 + x;
            if (px < 0 || px >= kPanelW) continue;
            img.px[py * kPanelW + px] = row[x * SAVESTATE_THUMB_W / w];
        }
    }
}

void draw_line2(const OverlayImage &img, int x0, int y0, int x1, int y1, uint32_t c)
{
    // One step per pixel along the longer axis leaves no gaps: from (120, 158) to (130, 168) there
    // are 10 steps and 11 blocks of 2 x 2. Equal end points give zero steps, which the tests below
    // keep out of the division.
    const int steps = abs(x1 - x0) > abs(y1 - y0) ? abs(x1 - x0) : abs(y1 - y0);
    for (int i = 0; i <= steps; ++i) {
        const int x = x0 + (steps ? (x1 - x0) * i / steps : 0), y = y0 + (steps ? (y1 - y0) * i / steps : 0);
        overlay_fill_rect(img, x - 1, y - 1, x, y, c);
    }
}

void draw_panel()
{
    const OverlayImage img{s_panel, kPanelW, kPanelH};
    constexpr uint32_t kBg = 0xE0101218u;
    for (uint32_t &p : s_panel) p = kBg;
    overlay_draw_text(img, 12, 8, "REWIND", 0xFFFFD24Du);
    char line[96];
    // The empty case is split off because s_ticks[s_sel] has no entry to read then.
    if (s_count == 0) {
        overlay_draw_text(img, 120, 8, "NO SNAPSHOTS YET", 0xFF888888u);
    } else {
        std::snprintf(line, sizeof line, "%d / %u   F%u", s_sel + 1, s_count, s_ticks[s_sel]);
        overlay_draw_text(img, 120, 8, line, 0xFFE8E8E8u);
    }
    for (uint32_t i = 0; i < s_count; ++i) {
        // Entries sit 106 pixels apart, and those right of the selection move 24 further because
        // the selected one is 120 wide, not 96. The selection covers 260 to 379, its left
        // neighbour 154 to 249 and its right one starts at 390, leaving 10 pixels on both sides.
        const int off = ((int)i - s_sel) * 106 + ((int)i > s_sel ? 24 : 0);
        const bool sel = (int)i == s_sel;
        const int x = 260 + off, y = sel ? 20 : 28, w = sel ? 120 : 96, h = sel ? 90 : 72;
        const int b = sel ? 3 : 1;
        // Entries wholly outside the panel are skipped, border included; those partly visible are
        // clipped as they are drawn.
        if (x - b >= kPanelW || x + w + b <= 0) continue;
        const uint32_t bc = sel ? 0xFFFFD24Du : 0xFF3A3A3Au;
        // The border is a filled rectangle b pixels larger on each side, and the thumbnail drawn
        // over it leaves just the frame showing.
        overlay_fill_rect(img, x - b, y - b, x + w - 1 + b, y + h - 1 + b, bc);
        draw_thumb(img, s_thumbs + (size_t)i * kThumbWords + 1, x, y, w, h);
    }
    constexpr uint32_t kHelp = 0xFFE2E5EBu;
    // Direction pad: a plus 15 x 15 with arms 5 wide.
    overlay_fill_rect(img, 14, 161, 28, 165, 0xFFD7DCE6u);
    overlay_fill_rect(img, 19, 156, 23, 170, 0xFFD7DCE6u);
    overlay_draw_text(img, 36, 159, "SEEK", kHelp);
    draw_line2(img, 120, 158, 130, 168, 0xFF5FA8FFu);
    draw_line2(img, 130, 158, 120, 168, 0xFF5FA8FFu);
    overlay_draw_text(img, 140, 159, "LOAD", kHelp);
    overlay_fill_disc(img, 225, 163, 8, 0xFFFF6B6Bu);
    // A smaller disc in the background colour turns the red one into a ring.
    overlay_fill_disc(img, 225, 163, 5, kBg);
    overlay_draw_text(img, 240, 159, "CLOSE", kHelp);
    char label[64];
    const char *key = s_hooks.key_label ? s_hooks.key_label() : host_keymap_label(HOST_KEY_REWIND, label, sizeof label);
    std::snprintf(line, sizeof line, "%s MENU", key && *key ? key : "F8");
    overlay_draw_text(img, 512, 159, line, 0xFFAAAAAAu);
    s_panel_dirty = false;
}

}  // namespace

// ---- configuration

void psx_rewind_set_enabled(int on)
{
    s_pref_enabled = on ? 1 : 0;
    if (s_resolved && !s_env_enabled) s_enabled = s_pref_enabled;
}

// Once settings are resolved this takes effect at once, replacing an interval that came from the
// environment too.
void psx_rewind_set_interval(int frames)
{
    s_pref_interval = (int)snap_interval(frames);
    if (s_resolved) s_interval = (uint32_t)s_pref_interval;
}

void psx_rewind_set_depth(int count)
{
    s_pref_depth = (int)snap_depth(count);
    if (s_resolved) s_depth = (uint32_t)s_pref_depth;
}

void psx_rewind_set_key_hints(const char *text) { s_key_hints = text && *text ? text : nullptr; }

void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry)
{
    resolve();
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry;
    if (!s_enabled) return;
    free_all();
    reset_controller();
    s_configured = true;
    s_ring = rbe_snap_ring_create(s_depth);
    s_ticks = static_cast<uint32_t *>(std::calloc(s_depth, sizeof(uint32_t)));
    s_thumbs = static_cast<uint32_t *>(std::calloc((size_t)s_depth * kThumbWords, sizeof(uint32_t)));
    // The three allocations stand or fall together: one failure frees the others and switches
    // rewind off, so no later code sees a ring without its arrays.
    if (!s_ring || !s_ticks || !s_thumbs) {
        free_all();
        s_configured = false;
        s_enabled = 0;
        std::fprintf(stderr, "korvantel: rewind alloc failed \xE2\x80\x94 disabled\n");
        return;
    }
    // The time span is interval x depth at 60 frames a second: 15 x 50 / 60 gives 12.5 seconds.
    std::fprintf(stderr, "korvantel: rewind on (interval=%u fmv=%u depth=%u ~%.1fs)%s%s\n", s_interval,
                 s_fmv_interval, s_depth, s_interval * s_depth / 60.0, s_key_hints ? " \xE2\x80\x94 " : "",
                 s_key_hints ? s_key_hints : "");
}

// Preferences and resolved settings survive this, so configuring again uses the same values.
// psx_rewind_reset forgets those as well, and the environment is then read anew.
void psx_rewind_shutdown()
{
    free_all();
    reset_controller();
    s_configured = false;
}

void psx_rewind_set_hooks(const RewindHooks *hooks) { s_hooks = hooks ? *hooks : RewindHooks{}; }

void psx_rewind_reset()
{
    psx_rewind_shutdown();
    s_pref_enabled = s_pref_interval = s_pref_depth = -1;
    s_resolved = false;
    s_env_enabled = false;
    s_enabled = 0;
    s_title_blocked = 0;
}

int psx_rewind_enabled()
{
    resolve();
    return live() ? 1 : 0;
}

uint32_t psx_rewind_interval() { return resolve(), s_interval; }
uint32_t psx_rewind_fmv_interval() { return resolve(), s_fmv_interval; }
uint32_t psx_rewind_depth() { return resolve(), s_depth; }

int psx_rewind_title_blocked() { return s_title_blocked; }

// Blocking drops a capture that is due and closes the strip, but keeps the snapshots already taken
// for when the title is unblocked.
int psx_rewind_set_title_blocked(int blocked)
{
    s_title_blocked = blocked ? 1 : 0;
    if (s_title_blocked) {
        s_due = false;
        start_close();
    }
    return s_title_blocked;
}

// ---- per frame and safe point

void psx_rewind_note_frame()
{
    resolve();
    // The counter stands still in these states, so intervals measure frames that count towards the
    // history and not elapsed time.
    if (!live() || s_open || netplay_active() || s_title_blocked) return;
    ++s_frame;
    uint32_t interval = s_interval;
    // While video seems to be playing, the smaller of the two intervals applies, so the video
    // setting can make captures more frequent but not rarer: 15 and 4 give 4, while 1 and 4 give
    // 1.
    if (gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active())
        interval = s_fmv_interval < s_interval ? s_fmv_interval : s_interval;
    // The first frame after configuring is due at once, without waiting for an interval.
    if (!s_captured_any || s_frame - s_last_capture_frame >= interval) s_due = true;
}

void psx_rewind_safe_point(CPUState *cpu, uint32_t hint)
{
    resolve();
    if (!live()) return;
    // A load comes before a capture, so the chosen snapshot cannot be pushed out of the ring by a
    // new one taken at the same safe point.
    if (s_load_pending) {
        load(cpu);
        return;
    }
    if (s_due && !s_open && !netplay_active() && !s_title_blocked) capture(cpu, hint);
}

// ---- overlay

void psx_rewind_toggle()
{
    resolve();
    if (!live()) {
        osd("Rewind is off \xE2\x80\x94 enable it in Settings", 1800);
        return;
    }
    if (netplay_active()) {
        osd("Rewind off during netplay", 1500);
        return;
    }
    // Closing is tested before the title block, so an open strip can be closed whatever the mode.
    if (s_open) {
        start_close();
        return;
    }
    if (s_title_blocked) {
        osd("Rewind is off in this mode", 1500);
        return;
    }
    s_open = true;
    s_anim_dir = 1;
    s_anim_t0 = 0;
    // All buttons are treated as held already, so the press that opened the strip is not also
    // taken as a command; each has to be seen released first.
    s_left_was = s_right_was = s_acc_was = s_can_was = true;
    s_rep_dir = 0;
    if (s_count) s_sel = (int)s_count - 1;
    s_panel_dirty = true;
    osd(s_count ? "Rewind" : "Rewind (no snaps yet)", 1200);
}

// Takes the held state of the buttons at every poll and finds fresh presses by comparing it with
// the previous one. Cancel wins over accept, and both win over movement.
void psx_rewind_nav_held(bool left, bool right, bool accept, bool cancel, uint32_t now_ms)
{
    if (!s_open) return;
    const bool lp = left && !s_left_was, rp = right && !s_right_was, ap = accept && !s_acc_was,
               cp = cancel && !s_can_was;
    s_left_was = left;
    s_right_was = right;
    s_acc_was = accept;
    s_can_was = cancel;
    if (cp) {
        start_close();
        return;
    }
    if (ap) {
        if (s_count) {
            s_load_pending = true;
            s_load_tick = s_ticks[s_sel];
            start_close();
        }
        // Accepting an empty list leaves the strip open.
        return;
    }
    if (lp) {
        select_entry(s_sel - 1);
        s_rep_dir = -1;
        // A press moves once, waits 280 ms and then repeats every 70 ms: pressed at 1000, it
        // repeats from 1280 and next from 1350.
        s_rep_next = now_ms + 280;
    } else if (rp) {
        select_entry(s_sel + 1);
        s_rep_dir = 1;
        s_rep_next = now_ms + 280;
    } else if (!left && !right) {
        s_rep_dir = 0;
    } else {
        const int held = left ? -1 : 1;
        // The signed difference keeps the comparison right when the millisecond clock wraps. With
        // both directions held, left counts as the held one, so a repeat started by right pauses.
        if (held == s_rep_dir && (int32_t)(now_ms - s_rep_next) >= 0) {
            select_entry(s_sel + held);
            s_rep_next = now_ms + 70;
        }
    }
}

void psx_rewind_move(int delta)
{
    if (!s_open) return;
    select_entry(s_sel + delta);
}

void psx_rewind_accept()
{
    if (!s_open || !s_count) return;
    s_load_pending = true;
    s_load_tick = s_ticks[s_sel];
    start_close();
}

void psx_rewind_cancel() { start_close(); }

void psx_rewind_present_tick(uint32_t now_ms)
{
    if (!s_anim_dir) return;
    if (!s_anim_t0) s_anim_t0 = now_ms ? now_ms : 1;
    float t = (float)(now_ms - s_anim_t0) / 180.0f;
    if (t > 1.0f) t = 1.0f;
    if (t < 0.0f) t = 0.0f;
    // The slide starts fast and slows towards its end. Half way, at 90 ms, t is 0.5 and eased is
    // 0.75, so an opening strip is three quarters out and a closing one has a quarter left.
    const float eased = 1.0f - (1.0f - t) * (1.0f - t);
    if (s_anim_dir > 0) {
        s_slide = eased;
        // Settling on exactly 1 and clearing the direction ends the animation, after which further
        // ticks return at once.
        if (s_slide >= 0.999f) {
            s_slide = 1.0f;
            s_anim_dir = 0;
        }
    } else {
        s_slide = 1.0f - eased;
        if (s_slide <= 0.001f) {
            s_slide = 0.0f;
            s_anim_dir = 0;
        }
    }
}

float psx_rewind_slide() { return s_slide; }
int psx_rewind_is_open() { return s_open ? 1 : 0; }
int psx_rewind_snap_count() { return (int)s_count; }
int psx_rewind_selection() { return s_sel; }
uint32_t psx_rewind_entry_tick(int index) { return index >= 0 && (uint32_t)index < s_count ? s_ticks[index] : 0; }
// Also true during the closing slide, so the presenter keeps drawing until the strip is gone.
int psx_rewind_needs_present() { return s_open || s_anim_dir != 0 || s_slide > 0.01f ? 1 : 0; }

// The pixels belong to this module and must not be freed; a later redraw changes them in place.
// While the strip is hidden, null and zero sizes are handed out and a stale panel is not redrawn.
int psx_rewind_overlay_image(uint32_t **pixels, int *w, int *h)
{
    if (s_slide > 0.01f) {
        if (s_panel_dirty) draw_panel();
        if (pixels) *pixels = s_panel;
        if (w) *w = kPanelW;
        if (h) *h = kPanelH;
        return 1;
    }
    if (pixels) *pixels = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return 0;
}

// Gives the panel whether or not the strip is visible, drawing it first if something changed.
const uint32_t *psx_rewind_panel_pixels()
{
    if (s_panel_dirty) draw_panel();
    return s_panel;
}
