/*
 * Runs a mouse-capture session on behalf of a mod and hands the mouse back once a condition fails.
 * The begin and pad functions refresh a shared host record; they and the event function run the
 * policy's update with it before passing on a button, key, motion or stick sample. A left press
 * starts the capture, motion and the hold control then go to the mod, and sampling may replace the
 * stick bytes. Sessions end in one release routine, which frees the mouse, raises the oldest
 * accepted event time and tells the mod.
 */
#include "host/local_mouse.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/keybinds.h"
#include "host/osd.h"

namespace psx {

namespace {
constexpr uint64_t k_window_ns = 250000000ull;  // 250 ms
}

void LocalMousePolicy::dispatch(uint32_t kind, uint64_t time, double dx, double dy)
{
    if (!installed() || !policy_.event)
        return;
    const PSXModMouseEvent e{32, kind, time, dx, dy};
    policy_.event(&e);
}

// Ends a session from any state; kind 0 goes out even when nothing was captured, so the mod must
// accept repeats. left_down_ and capture_pending_ stay: after a forced release the button may
// still be down, and its later up must still be swallowed.
void LocalMousePolicy::release_steps()
{
    if (captured_ && cb_.capture)
        cb_.capture(cb_.user, false);
    hold_active_ = false;
    // Events stamped before the last update belong to the ended session and must not start or feed
    // the next one.
    min_valid_ = last_update_;
    have_event_ = false;
    captured_ = false;
    // A hold key still down here has no effect until it is let go and pressed again.
    hold_blocked_ = hold_key_down_;
    dispatch(0, 0, 0.0, 0.0);
}

// Accepts one policy at a time; clear() makes room for another. The record is copied, but its
// functions are called later and must stay valid. The release gives the mod a kind 0 as its first
// event.
bool LocalMousePolicy::install(const PSXModMousePolicy *p)
{
    if (installed() || !p || p->struct_size != sizeof(PSXModMousePolicy) || p->mode > 2 || !p->allowed ||
        !p->event || !p->sample)
        return false;
    policy_ = *p;
    release_steps();
    return true;
}

void LocalMousePolicy::clear()
{
    // Must come before the assignment below, which wipes the policy and captured_ that the release
    // needs. Only the callbacks survive.
    release_steps();
    const LocalMouseCallbacks cb = cb_;
    *this = LocalMousePolicy(cb);
}

void LocalMousePolicy::reset() { release_steps(); }

MouseControl LocalMousePolicy::hold_control() const
{
    return policy_.mode == 1 ? MouseControl::Right : policy_.mode == 2 ? MouseControl::LeftAlt : MouseControl::None;
}

bool LocalMousePolicy::allowed()
{
    if (!installed() || !host_.live || !host_.focused || !host_.gate1 || !host_.gate2 || host_.stick_deflected ||
        host_.start_pressed)
        return false;
    return policy_.allowed(host_.pad_buttons) != 0;
}

void LocalMousePolicy::update(uint64_t now_ns, const LocalMouseHost &host)
{
    // The first update has nothing to compare with and is no jump. Later, a step backwards or a
    // long gap is: 1000 ms to 1300 ms exceeds the 250 ms window.
    const bool jump = have_update_ && (now_ns < last_update_ || now_ns - last_update_ > k_window_ns);
    last_update_ = now_ns;
    have_update_ = true;
    host_ = host;
    if (jump)
        release_steps();
    if (!allowed())
        release_steps();
    if (host_.hold_bound_to_p1) {
        if (!bound_notice_shown_) {
            bound_notice_shown_ = true;
            if (cb_.notice)
                cb_.notice(cb_.user, "Mouse hold disabled: control is bound to P1");
        }
        // Binding the control to player 1 during a capture ends the hold for the mod, while the
        // capture itself goes on.
        if (captured_ && !hold_blocked_) {
            hold_blocked_ = true;
            if (hold_active_) {
                hold_active_ = false;
                dispatch(4, 0, 0.0, 0.0);
                if (now_ns > last_event_)
                    last_event_ = now_ns;
            }
        }
    } else {
        bound_notice_shown_ = false;
    }
}

// Has a side effect: a refused time ends the session. With now at 1000 ms, an event at 800 ms
// passes if min_valid_ and last_event_ are no later than that; one at 740 ms is 260 ms old and
// releases. Equal stamps pass.
bool LocalMousePolicy::valid_time(uint64_t event_ns, uint64_t now_ns)
{
    const bool ok = now_ns >= event_ns && event_ns >= min_valid_ && now_ns - event_ns <= k_window_ns &&
                    (!have_event_ || event_ns >= last_event_);
    if (!ok) {
        release_steps();
        return false;
    }
    last_event_ = event_ns;
    have_event_ = true;
    return true;
}

// capture_pending_ links this up to the press that was taken, so the up is consumed even when the
// capture failed or was released in between. The game never sees half a click.
void LocalMousePolicy::left_up(uint64_t event_ns, uint64_t now_ns, bool &consumed)
{
    left_down_ = false;
    if (!captured_) {
        consumed = capture_pending_;
        if (capture_pending_) {
            capture_pending_ = false;
            min_valid_ = last_update_;
            have_event_ = false;
            hold_active_ = false;
            dispatch(0, 0, 0.0, 0.0);
        }
        return;
    }
    consumed = capture_pending_;
    capture_pending_ = false;
    release_steps();
    // The release set the floor to the last update; an accepted up lifts it to its own time.
    if (allowed() && now_ns - last_update_ <= k_window_ns && valid_time(event_ns, now_ns))
        min_valid_ = event_ns;
}

bool LocalMousePolicy::control(uint64_t event_ns, uint64_t now_ns, MouseControl c, bool down, bool repeat)
{
    if (c == MouseControl::Left) {
        if (!down) {
            bool consumed = false;
            left_up(event_ns, now_ns, consumed);
            return consumed;
        }
        if (repeat || left_down_)
            return false;
        // Set even if the press is refused below, so a button kept down cannot start a capture
        // later.
        left_down_ = true;
        if (captured_ || !allowed() || !valid_time(event_ns, now_ns))
            return false;
        if (cb_.suppress)
            cb_.suppress(cb_.user, MouseControl::Left);
        // Set before the attempt, so the up after a failed capture is swallowed too.
        capture_pending_ = true;
        if (!cb_.capture || !cb_.capture(cb_.user, true)) {
            // captured_ is still false, so release_steps would skip this call; it undoes whatever
            // the attempt changed.
            if (cb_.capture)
                cb_.capture(cb_.user, false);
            release_steps();
            if (!capture_failed_shown_) {
                capture_failed_shown_ = true;
                if (cb_.notice)
                    cb_.notice(cb_.user, "Mouse capture failed; native controls remain active");
            }
            return true;
        }
        captured_ = true;
        hold_blocked_ = hold_key_down_;
        dispatch(1, event_ns, 0.0, 0.0);
        return true;
    }
    if (c != MouseControl::None && c == hold_control()) {
        if (down) {
            if (repeat || hold_key_down_)
                return false;
            hold_key_down_ = true;
            if (captured_ && !hold_blocked_ && !host_.hold_bound_to_p1 && valid_time(event_ns, now_ns)) {
                hold_active_ = true;
                dispatch(3, event_ns, 0.0, 0.0);
            }
            return false;
        }
        hold_key_down_ = false;
        hold_blocked_ = false;
        if (captured_ && hold_active_) {
            hold_active_ = false;
            dispatch(4, 0, 0.0, 0.0);
            // These are valid_time's window and floor tests without its release: a stale stamp on
            // the hold's end must not end the capture. The last update stands in for it.
            const bool ok = now_ns >= event_ns && event_ns >= min_valid_ && now_ns - event_ns <= k_window_ns;
            const uint64_t t = ok ? event_ns : last_update_;
            if (t > last_event_)
                last_event_ = t;
        }
        return false;
    }
    if (c == MouseControl::Escape && down && captured_) {
        if (cb_.suppress)
            cb_.suppress(cb_.user, MouseControl::Escape);
        release_steps();
        return true;
    }
    return false;
}

void LocalMousePolicy::sync_left(uint64_t now_ns, bool left_down)
{
    if (!left_down && left_down_) {
        bool consumed = false;
        left_up(0, now_ns, consumed);
    }
}

void LocalMousePolicy::motion(uint64_t event_ns, uint64_t now_ns, double dx, double dy)
{
    if (!captured_)
        return;
    const bool sane = std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= 1e9 && std::fabs(dy) <= 1e9;
    if (!allowed() || !sane) {
        release_steps();
        return;
    }
    if (!valid_time(event_ns, now_ns))
        return;
    if (dx != 0.0 || dy != 0.0)
        dispatch(2, event_ns, dx, dy);
}

void LocalMousePolicy::sample(uint64_t now_ns, uint8_t &x, uint8_t &y)
{
    if (!captured_)
        return;
    if (allowed()) {
        // Starts inactive and centred, so a mod that writes nothing leaves x and y alone and keeps
        // the capture. A wrong size or a value over 255 leads to the release below.
        PSXModMouseSample s{16, 0, 0x80, 0x80};
        policy_.sample(now_ns, &s);
        if (s.struct_size == 16 && s.active <= 1 && s.x <= 255 && s.y <= 255) {
            if (s.active) {
                x = (uint8_t)s.x;
                y = (uint8_t)s.y;
            }
            return;
        }
    }
    release_steps();
}

} // namespace psx

// ---- SDL binding ----------------------------------------------------------------

namespace {

SDL_Window *s_window = nullptr;

bool binding_capture(void *, bool on) { return sdl_layer_set_window_relative_mouse(s_window, on); }

int control_code(psx::MouseControl c)
{
    switch (c) {
    case psx::MouseControl::Escape: return 41;
    case psx::MouseControl::LeftAlt: return 226;
    case psx::MouseControl::None: return 0;
    default: return KEYBINDS_MOUSE_BASE + (int)c;
    }
}

void binding_suppress(void *, psx::MouseControl c) { psx_keybinds_suppress_control(1, control_code(c)); }

void binding_notice(void *, const char *text) { host_osd_push(text, 2000); }

psx::LocalMousePolicy &policy()
{
    static psx::LocalMousePolicy p(psx::LocalMouseCallbacks{nullptr, binding_capture, binding_suppress, binding_notice});
    return p;
}

psx::LocalMouseHost s_host{};

bool hold_bound_to_p1(psx::MouseControl hold)
{
    const int code = control_code(hold);
    if (!code)
        return false;
    for (int i = 0; i < KEYBINDS_BUTTONS; ++i)
        if (psx_keybinds_get_button(1, i) == code || psx_keybinds_get_button_alt(1, i) == code)
            return true;
    return false;
}

// Consumed when suppressed; an up event (or any event without a policy)
// releases the suppression.
bool suppression_answer(int code, bool release)
{
    if (code <= 0)
        return false;
    // Read before the release, so the up that ends a suppression is itself still consumed.
    const bool was = psx_keybinds_control_suppressed(1, code) != 0;
    if (release)
        psx_keybinds_release_control(1, code);
    return was;
}

} // namespace

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy *p)
{
    if (policy().install(p))
        return 1;
    std::fprintf(stderr,
                 "korvantel: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
                 "registered)\n",
                 p ? p->struct_size : 0u, (unsigned)sizeof(PSXModMousePolicy));
    return 0;
}

void psx_local_mouse_clear()
{
    policy().clear();
    s_host = psx::LocalMouseHost{};
    s_window = nullptr;
}

bool psx_local_mouse_installed() { return policy().installed(); }

void psx_local_mouse_reset()
{
    policy().reset();
    // With both gates shut, allowed() refuses until psx_local_mouse_pad reports them open again.
    s_host.gate1 = s_host.gate2 = 0;
}

void psx_local_mouse_begin(SDL_Window *window, bool live)
{
    psx::LocalMousePolicy &p = policy();
    if (!p.installed())
        return;
    if (window != s_window)
        psx_local_mouse_reset();
    s_window = window;
    s_host.live = live ? 1 : 0;
    s_host.focused = sdl_layer_window_focused(window) ? 1 : 0;
    const psx::MouseControl hold = p.hold_control();
    s_host.hold_bound_to_p1 = hold_bound_to_p1(hold) ? 1 : 0;
    const uint64_t now = sdl_layer_ticks_ns();
    p.update(now, s_host);
    const uint32_t mouse = sdl_layer_mouse_buttons();
    // Makes up for a missed up event; a button found down here starts nothing.
    p.sync_left(now, (mouse & 1u) != 0);
    if (hold != psx::MouseControl::None) {
        const bool physical = hold == psx::MouseControl::Right ? (mouse & 4u) != 0
                                                                : sdl_layer_keyboard_state()[226] != 0;
        // Does the same for a missed hold release, and also lifts a block on the hold. The stamp 0
        // fails the window test, so the last update's time is used.
        if (!physical)
            p.control(0, now, hold, false, false);
    }
}

bool psx_local_mouse_event(const SdlLayerEvent &e)
{
    psx::LocalMousePolicy &p = policy();
    const bool button = e.kind == SDL_LAYER_EV_MOUSE_DOWN || e.kind == SDL_LAYER_EV_MOUSE_UP;
    const bool key = e.kind == SDL_LAYER_EV_KEY_DOWN || e.kind == SDL_LAYER_EV_KEY_UP;
    const bool up = e.kind == SDL_LAYER_EV_MOUSE_UP || e.kind == SDL_LAYER_EV_KEY_UP;
    const int code = button ? KEYBINDS_MOUSE_BASE + e.button : key ? e.scancode : 0;
    if (!p.installed())
        return (button || key) ? suppression_answer(code, true) : false;
    const uint64_t now = sdl_layer_ticks_ns();
    p.update(now, s_host);
    const uint32_t bound = sdl_layer_window_id(s_window);
    const bool on_window = s_window && e.window_id == bound;
    switch (e.kind) {
    case SDL_LAYER_EV_WINDOW_HIDDEN:
        if (on_window)
            psx_local_mouse_reset();
        return false;
    case SDL_LAYER_EV_MOUSE_REMOVED:
        psx_local_mouse_reset();
        return false;
    case SDL_LAYER_EV_MOUSE_MOTION:
        if (on_window && e.real_mouse)
            p.motion(e.time_ns, now, e.dx, e.dy);
        return false;
    case SDL_LAYER_EV_MOUSE_DOWN:
    case SDL_LAYER_EV_MOUSE_UP: {
        bool consumed = false;
        // An up counts outside the window too, or a capture could outlive its button. The range
        // check guards the cast: buttons 1 to 5 match MouseControl, but 6 would turn into Escape
        // and 7 into LeftAlt.
        if (e.real_mouse && (on_window || up) && e.button >= 1 && e.button <= 5)
            consumed = p.control(e.time_ns, now, (psx::MouseControl)e.button, !up, false);
        // suppression_answer stands first so that its release runs even when the policy has
        // consumed the event.
        return suppression_answer(code, up) || consumed;
    }
    case SDL_LAYER_EV_KEY_DOWN:
    case SDL_LAYER_EV_KEY_UP: {
        bool consumed = false;
        if (on_window && (e.scancode == 41 || e.scancode == 226))
            consumed = p.control(e.time_ns, now,
                                 e.scancode == 41 ? psx::MouseControl::Escape : psx::MouseControl::LeftAlt, !up,
                                 e.repeat);
        return suppression_answer(code, up) || consumed;
    }
    default:
        return false;
    }
}

void psx_local_mouse_pad(bool gate1, bool gate2, uint16_t buttons, uint8_t &x, uint8_t &y)
{
    psx::LocalMousePolicy &p = policy();
    if (!p.installed())
        return;
    s_host.gate1 = gate1 ? 1 : 0;
    s_host.gate2 = gate2 ? 1 : 0;
    // Taken from the real stick before sample() may overwrite x and y; otherwise the mod's own
    // values would count as pad use and end the capture.
    s_host.stick_deflected = (x != 0x80 || y != 0x80) ? 1 : 0;
    s_host.pad_buttons = buttons;
    s_host.start_pressed = (buttons & 0x0008) ? 0 : 1;
    const uint64_t now = sdl_layer_ticks_ns();
    p.update(now, s_host);
    p.sample(now, x, y);
}
