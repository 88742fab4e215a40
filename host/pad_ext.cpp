/*
 * Builds the pad state of a player slot from the host's input and two optional mod hooks per
 * player: a source that supplies controller state and a transform that rewrites the finished pad.
 * pad_ext_resolve drives the sequence through a callback table: sample the source or capture
 * locally, resolve, transform, then fold in or reset the mouse. The frontend's table connects
 * those steps to the static source and transform slots. Source samples are cached until
 * mod_controller_source_begin_frame, so that call belongs at the start of each frame. A removed
 * hook still owes one neutral result, tracked by its release flag. Buttons are active low: 0xFFFF
 * means nothing pressed.
 */
#include "host/pad_ext.h"

#include <cstdio>
#include <cstring>

#include "host/host_events.h"
#include "host/local_mouse.h"
#include "host/pad_sampling.h"
#include "host/savestate_menu.h"
#include "host/startup_options.h"
#include "host/sdl_layer.h"
#include "machine/sio.h"
#include "render/render_pass.h"
#include "state/rewind.h"

namespace {

// No buttons, sticks centred at 0x80, analog on. The leading 28 is the struct_size that the
// sampling check compares with sizeof.
const PSXModControllerState k_neutral_state = {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};

struct SourceSlot {
    PsxModControllerSourceFn source;
    // Set when an installed source is removed, and cleared by the one neutral sample that lets go
    // of whatever it was holding.
    uint8_t release;
    PSXModControllerState cache;
    uint8_t cache_valid;
    uint8_t cache_released;
    // Invalid states since the last install or reset; it also spaces out the log messages.
    uint32_t bad_count;
};
SourceSlot s_sources[2];

struct TransformSlot {
    // A copy of the registration. The callback is given this copy, not the caller's struct.
    PSXModPadTransform xf;
    uint8_t active;
    uint8_t release;
    uint32_t bad_count;
};
TransformSlot s_transforms[2];

// Hands out a sample and caches it, so later calls in the same frame get the same state and the
// same released flag.
void deliver(SourceSlot &s, const PSXModControllerState &state, bool released, PSXModControllerState *out,
             int *out_released)
{
    s.cache = state;
    s.cache_valid = 1;
    s.cache_released = released ? 1 : 0;
    *out = state;
    *out_released = released ? 1 : 0;
}

// Keeps the given type, so a neutral frame doesn't look like a change of controller to the game.
// The last three values, the analog bytes, rest at 0 and not at 0x80.
void neutral_output(PSXModPadOutput *out, uint32_t type)
{
    *out = PSXModPadOutput{40, 0xFFFF, type, 0x80, 0x80, 0x80, 0x80, 0, 0, 0};
}

// ---- The frontend's operations ----

int op_capture_local(void *, unsigned slot, PsxNetPad *pad, int guard)
{
    return pad ? capture_pad_slot_view((int)slot, pad, guard != 0, false) : 0;
}

int op_host_pad(void *, unsigned slot, uint16_t *buttons, uint8_t axes[4])
{
    if (slot > 1)
        return 0;
    PsxNetPad tmp{};
    if (!capture_pad_slot_view((int)slot, &tmp, false, true))
        return 0;
    *buttons = tmp.buttons;
    std::memcpy(axes, tmp.axis, 4);
    return 1;
}

int op_source_sample(void *, unsigned slot, PSXModControllerState *s, int *released)
{
    return mod_controller_source_sample(slot, s, released);
}

void op_source_release(void *, unsigned slot, PsxNetPad *pad)
{
    // The type follows the profile the SIO side reports: 1 stays 1 and anything else becomes 0.
    // The pad stays valid, so a release reads as a pad at rest and not as one unplugged.
    const int m = assert_sio_pad_profile((int)slot, slot == 0 && dev_any_input_enabled());
    pad->buttons = 0xFFFF;
    std::memset(pad->axis, 0x80, 4);
    pad->type = m == 1 ? 1 : 0;
    pad->valid = 1;
}

void op_source_resolve(void *, unsigned slot, const PSXModControllerState *s, int guard, PsxNetPad *pad)
{
    const PlayerInput &player = g_players[slot & 1];
    pad->axis[0] = (uint8_t)s->lx;
    pad->axis[1] = (uint8_t)s->ly;
    pad->axis[2] = (uint8_t)s->rx;
    pad->axis[3] = (uint8_t)s->ry;
    pad->valid = 1;
    const bool multitap_digital = sio_pad_on_multitap() && !sio_get_multitap_analog();
    // A multitap without analog forces mode 2 and shuts out the mod's mode override. Otherwise an
    // override of 0 or more replaces the player's own mode.
    int c = multitap_digital ? 2 : (int)player.mode;
    if (!multitap_digital && g_mod_controller_mode_override[slot & 1] >= 0)
        c = g_mod_controller_mode_override[slot & 1];
    const PadSources sources{(uint8_t)(player.source != 0), 1, (uint8_t)(slot == 0 && dev_any_input_enabled())};
    // The axes are stored before this call because the policy receives them. A source reporting
    // digital is resolved as mode 2 whatever c holds.
    const int r = controller_policy_resolve_mode((int)slot, (int)slot + 1, s->analog ? c : 2, sources, player,
                                                 pad->buttons, pad->axis);
    // Type 1 needs an analog source, no digital multitap and a resolved mode of 1. In all other
    // cases the sticks are centred, so no stale position stays behind a type 0 pad.
    if (!s->analog || multitap_digital || r != 1) {
        pad->type = 0;
        std::memset(pad->axis, 0x80, 4);
    } else {
        pad->type = 1;
    }
    // The guard blanks the input only after the type is settled, so the kind of pad doesn't change
    // while input is held back.
    if (guard) {
        pad->buttons = 0xFFFF;
        std::memset(pad->axis, 0x80, 4);
    }
    sio_set_pad_connected((int)slot, 1);
    const ModControllerPolicy &policy = g_mod_controller_policy[slot & 1];
    // The comparison with 2 belongs to the fallback only: a policy callback's config_capable is
    // passed on as it is, and without a callback the pad is capable unless its mode is 2.
    sio_set_pad_config_capable((int)slot, policy.callback ? (int)policy.config_capable : (s->analog ? c : 2) != 2);
}

void op_host_extras(void *, unsigned slot, uint32_t *flags, uint32_t *l2, uint32_t *r2)
{
    *flags = *l2 = *r2 = 0;
    if (slot > 1)
        return;
    const PlayerInput &player = g_players[slot];
    if (player.source != PLAYER_SOURCE_GAMEPAD || !player.gamepad)
        return;
    *flags = 1;
    // Flag bits: 1 for a gamepad, 2 for axis 4 present, 4 for axis 5 present. They let a transform
    // tell a missing trigger from one at rest: with only axis 5, flags is 5 and l2 stays 0.
    if (sdl_layer_gamepad_has_axis(player.gamepad, 4)) {
        *flags |= 2;
        *l2 = pad_ext_trigger_byte(sdl_layer_gamepad_axis(player.gamepad, 4));
    }
    if (sdl_layer_gamepad_has_axis(player.gamepad, 5)) {
        *flags |= 4;
        *r2 = pad_ext_trigger_byte(sdl_layer_gamepad_axis(player.gamepad, 5));
    }
}

int op_pad_transform(void *, unsigned slot, const PSXModPadFrame *frame, const PSXModPadOutput *proposed,
                     PSXModPadOutput *out)
{
    return mod_pad_transform_run(slot, frame, proposed, out);
}

void op_mouse_reset(void *) { psx_local_mouse_reset(); }

void op_mouse_fold(void *, int valid, int type, uint16_t buttons, uint8_t *a2, uint8_t *a3)
{
    psx_local_mouse_pad(valid != 0, type != 0, buttons, *a2, *a3);
}

// Filled by position, so the order has to match the struct's declaration. The first entry is the
// user pointer, which these operations ignore.
const PadExtCallbacks k_frontend = {
    nullptr,          pad_ext_guard_active, op_capture_local, op_source_sample, op_source_release,
    op_source_resolve, op_mouse_reset,      op_mouse_fold,    op_host_extras,   op_pad_transform,
    op_host_pad,
};

} // namespace

// ---- Controller sources -----------------------------------------------------------

int psx_mod_set_controller_source(unsigned player, PsxModControllerSourceFn fn)
{
    if (player > 1)
        return 0;
    // Installing a source cancels a pending release, since the new source takes over at once.
    // Removing one owes a release only if a source was installed.
    SourceSlot &s = s_sources[player];
    if (fn)
        s.release = 0;
    else if (s.source)
        s.release = 1;
    s.source = fn;
    // Without this, a sample already taken this frame would hide the change until the next one.
    s.cache_valid = 0;
    s.bad_count = 0;
    return 1;
}

void mod_controller_source_reset()
{
    // A release still owed from an earlier removal is kept, so a reset can't swallow it.
    for (SourceSlot &s : s_sources) {
        if (s.source)
            s.release = 1;
        s.source = nullptr;
        s.cache_valid = 0;
        s.bad_count = 0;
    }
}

void mod_controller_source_begin_frame()
{
    // Ends the life of the cached samples. If this were not called, the first sample would be
    // repeated for good.
    for (SourceSlot &s : s_sources)
        s.cache_valid = 0;
}

int mod_controller_source_present(unsigned player) { return player <= 1 && s_sources[player].source != nullptr; }

int mod_controller_source_sample(unsigned player, PSXModControllerState *out, int *released)
{
    int dummy = 0;
    if (!released)
        released = &dummy;
    *released = 0;
    if (!out || player > 1)
        return 0;
    SourceSlot &s = s_sources[player];
    // A source's callback runs at most once a frame, however many callers sample it. A release
    // spent by the first caller is also seen by the others.
    if (s.cache_valid) {
        *out = s.cache;
        *released = s.cache_released;
        return 1;
    }
    if (s.release) {
        // Owed after a removal (no source) or a replacement.
        s.release = 0;
        deliver(s, k_neutral_state, true, out, released);
        return 1;
    }
    if (!s.source)
        return 0;
    // Starting from neutral means a source that sets only the buttons still returns a complete,
    // valid state.
    PSXModControllerState st = k_neutral_state;
    if (s.source(&st)) {
        const bool valid = st.struct_size == sizeof(PSXModControllerState) && st.buttons <= 0xFFFF && st.lx <= 255 &&
                           st.ly <= 255 && st.rx <= 255 && st.ry <= 255 && st.analog <= 1;
        if (valid) {
            // A digital state carries no stick positions, so they are centred before it is cached.
            if (!st.analog)
                st.lx = st.ly = st.rx = st.ry = 0x80;
            deliver(s, st, false, out, released);
            return 1;
        }
        // Logs the 1st, 601st, 1201st bad state and so on, because a broken source would otherwise
        // print every frame.
        if (s.bad_count % 600 == 0)
            std::fprintf(stderr,
                         "korvantel: mod controller source (player %u) returned an invalid state (struct_size %u, "
                         "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so "
                         "far)\n",
                         player, st.struct_size, (unsigned)sizeof(PSXModControllerState), st.buttons, st.lx, st.ly,
                         st.rx, st.ry, st.analog, s.bad_count + 1);
        ++s.bad_count;
    }
    // Reached when the source returned 0 and when its state was invalid. released is false here:
    // the source still owns the slot and only its input is neutral.
    deliver(s, k_neutral_state, false, out, released);
    return 1;
}

// ---- Pad transforms ---------------------------------------------------------------

int psx_mod_set_pad_transform(unsigned player, const PSXModPadTransform *t)
{
    if (player >= 2)
        return 0;
    TransformSlot &x = s_transforms[player];
    if (!t) {
        // Only an active transform owes a release. Removing it twice leaves the first debt in
        // place.
        if (x.active)
            x.release = 1;
        x.active = 0;
        std::memset(&x.xf, 0, sizeof x.xf);
        return 1;
    }
    // allowed_types is a mask with one bit for each type 0 to 3, and the initial type must be in
    // it. With 0x5, types 0 and 2 are allowed, so an initial type of 1 fails: (5 >> 1) & 1 is 0. A
    // rejected registration leaves the current transform untouched.
    const bool valid = t->struct_size == sizeof(PSXModPadTransform) && t->callback && t->allowed_types >= 1 &&
                       t->allowed_types <= 15 && t->initial_type <= 3 && ((t->allowed_types >> t->initial_type) & 1u);
    if (!valid) {
        std::fprintf(stderr,
                     "korvantel: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     player, t->struct_size, (unsigned)sizeof(PSXModPadTransform), t->callback ? "set" : "NULL",
                     t->allowed_types, t->initial_type);
        return 0;
    }
    x.xf = *t;
    x.active = 1;
    x.release = 0;
    x.bad_count = 0;
    return 1;
}

void mod_pad_transform_reset()
{
    for (TransformSlot &x : s_transforms) {
        if (x.active)
            x.release = 1;
        x.active = 0;
        x.bad_count = 0;
        std::memset(&x.xf, 0, sizeof x.xf);
    }
}

int mod_pad_transform_initial_type(unsigned player)
{
    // -1 means no transform is active, as 0 is itself a type.
    if (player > 1 || !s_transforms[player].active)
        return -1;
    return (int)s_transforms[player].xf.initial_type;
}

int mod_pad_transform_run(unsigned player, const PSXModPadFrame *frame, const PSXModPadOutput *proposed,
                          PSXModPadOutput *out)
{
    if (player > 1 || !out || !frame)
        return 0;
    TransformSlot &x = s_transforms[player];
    // After a removal, one call returns a neutral frame; from the next call on the result is 0 and
    // the pad passes through unchanged.
    if (!x.active) {
        if (!x.release)
            return 0;
        x.release = 0;
        neutral_output(out, frame->type);
        return 1;
    }
    PSXModPadOutput work = proposed ? *proposed
                                    : PSXModPadOutput{40, frame->buttons, frame->type, frame->ax0, frame->ax1,
                                                      frame->ax2, frame->ax3, 0, 0, 0};
    // The callback edits work in place and may do so before declining with 0. Returning this copy
    // discards such partial edits.
    const PSXModPadOutput before = work;
    if (!x.xf.callback(frame, &work, &x.xf, player)) {
        *out = before;
        return 1;
    }
    // The limit on type is tested before the shift that uses it. One bad field rejects the entire
    // frame; nothing is clamped.
    const bool valid = work.struct_size == sizeof(PSXModPadOutput) && work.buttons <= 0xFFFF && work.type <= 3 &&
                       ((x.xf.allowed_types >> work.type) & 1u) && work.ax0 < 256 && work.ax1 < 256 &&
                       work.ax2 < 256 && work.ax3 < 256 && work.analog_1 < 256 && work.analog_2 < 256 &&
                       work.analog_3 < 256;
    if (valid) {
        *out = work;
        return 1;
    }
    if (x.bad_count % 600 == 0)
        std::fprintf(stderr,
                     "korvantel: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     player, work.struct_size, work.type, work.buttons, x.bad_count + 1);
    ++x.bad_count;
    neutral_output(out, frame->type);
    return 1;
}

// ---- Resolve ----------------------------------------------------------------------

int pad_ext_resolve(const PadExtCallbacks *ops, unsigned slot, PsxNetPad *pad)
{
    // A result of 0 tells the caller that no pad state was produced.
    if (!ops || !pad)
        return 0;
    void *u = ops->user;
    // Read once, so that capture, resolve and transform agree even if the guard runs out in
    // between.
    const int guard = ops->guard_active ? ops->guard_active(u) : 0;
    int sourced = 0;
    PSXModControllerState s{};
    int released = 0;
    if (ops->source_sample && ops->source_sample(u, slot, &s, &released)) {
        // A release ends the resolve early: the transform doesn't see this frame, and the mouse
        // state is dropped along with the source's input.
        if (released) {
            if (ops->source_release)
                ops->source_release(u, slot, pad);
            if (slot == 0 && ops->mouse_reset)
                ops->mouse_reset(u);
            return 1;
        }
        PsxNetPad local{};
        const int ok = ops->capture_local ? ops->capture_local(u, slot, &local, guard) : 0;
        // With active-low buttons, AND joins the presses of both: local 0xFFFE and source 0xFFF7
        // give 0xFFF6, two buttons down. If local capture fails, the source counts alone.
        pad->buttons = (uint16_t)(ok ? (local.buttons & s.buttons) : s.buttons);
        if (ops->source_resolve)
            ops->source_resolve(u, slot, &s, guard, pad);
        sourced = 1;
    } else {
        const int ok = ops->capture_local ? ops->capture_local(u, slot, pad, guard) : 0;
        // With neither a source nor a local pad, the transform isn't run, so a release it owes
        // waits for a later call.
        if (!ok) {
            if (slot == 0 && ops->mouse_reset)
                ops->mouse_reset(u);
            return 0;
        }
    }
    if (ops->pad_transform) {
        PSXModPadFrame frame{44, slot, pad->buttons, pad->axis[0], pad->axis[1], pad->axis[2], pad->axis[3],
                             pad->type, 0, 0, 0};
        // Taken before the host values below go into frame: frame can show the transform the
        // host's reading, while proposed keeps the pad as resolved.
        const PSXModPadOutput proposed{40, pad->buttons, pad->type, pad->axis[0], pad->axis[1], pad->axis[2],
                                       pad->axis[3], 0, 0, 0};
        // Limited to local type 0 pads outside the guard. If host_pad fails, frame keeps the
        // resolved values.
        if (pad->type == 0 && !sourced && !guard && ops->host_pad) {
            uint16_t b = 0;
            uint8_t axes[4];
            if (ops->host_pad(u, slot, &b, axes) == 1) {
                frame.buttons = b;
                frame.ax0 = axes[0];
                frame.ax1 = axes[1];
                frame.ax2 = axes[2];
                frame.ax3 = axes[3];
            }
        }
        if (ops->host_extras)
            ops->host_extras(u, slot, &frame.host_flags, &frame.host_l2, &frame.host_r2);
        PSXModPadOutput out{};
        if (guard) {
            frame.host_l2 = frame.host_r2 = 0;
            // The transform runs even under the guard so that its choice of type stays in force;
            // its buttons and axes are replaced by resting values.
            if (ops->pad_transform(u, slot, &frame, &proposed, &out)) {
                pad->buttons = 0xFFFF;
                pad->type = (uint8_t)out.type;
                // A type 3 pad at rest has its first axis centred and the other three bytes at 0,
                // in line with neutral_output.
                if (out.type == 3) {
                    pad->axis[0] = 0x80;
                    pad->axis[1] = pad->axis[2] = pad->axis[3] = 0;
                } else {
                    std::memset(pad->axis, 0x80, 4);
                }
            }
        } else if (ops->pad_transform(u, slot, &frame, &proposed, &out)) {
            pad->buttons = (uint16_t)out.buttons;
            pad->type = (uint8_t)out.type;
            // Type 3 carries one axis and three analog bytes, packed in the order ax0, analog_3,
            // analog_1, analog_2. ax1 to ax3 are not used for it.
            if (out.type == 3) {
                pad->axis[0] = (uint8_t)out.ax0;
                pad->axis[1] = (uint8_t)out.analog_3;
                pad->axis[2] = (uint8_t)out.analog_1;
                pad->axis[3] = (uint8_t)out.analog_2;
            } else if (out.type == 0) {
                std::memset(pad->axis, 0x80, 4);
            } else {
                pad->axis[0] = (uint8_t)out.ax0;
                pad->axis[1] = (uint8_t)out.ax1;
                pad->axis[2] = (uint8_t)out.ax2;
                pad->axis[3] = (uint8_t)out.ax3;
            }
        }
    }
    if (slot == 0) {
        // For type 3, axis bytes 2 and 3 hold analog_1 and analog_2 and not a stick, so mouse
        // movement must not be folded into them.
        if (guard || pad->type == 3) {
            if (ops->mouse_reset)
                ops->mouse_reset(u);
        } else if (ops->mouse_fold) {
            ops->mouse_fold(u, pad->valid, pad->type, pad->buttons, &pad->axis[2], &pad->axis[3]);
        }
    }
    return 1;
}

const PadExtCallbacks *pad_ext_frontend_callbacks() { return &k_frontend; }

uint32_t pad_ext_trigger_byte(int v)
{
    if (v <= 0)
        return 0;
    if (v >= 32767)
        return 255;
    // Scales 0..32767 to 0..255, with 16383 added to round to nearest: 16384 gives 128, 64 gives 0
    // and 65 gives 1.
    return (uint32_t)(((int64_t)v * 255 + 16383) / 32767);
}

int pad_ext_guard_active(void *)
{
    uint32_t &min = g_savestate_input_guard_min_ms, &max = g_savestate_input_guard_max_ms;
    // A max of 0 means no guard is armed.
    if (!max)
        return 0;
    const uint32_t now = (uint32_t)sdl_layer_ticks_ms();
    // The signed difference keeps the test right when the 32-bit tick count wraps: now = 5 and max
    // = 0xFFFFFFFB differ by 10, so the guard has expired. Both limits are then cleared.
    if ((int32_t)(now - max) >= 0) {
        min = max = 0;
        return 0;
    }
    // Before min the guard holds unconditionally. Between min and max,
    // savestate_input_guard_active decides.
    if (min && (int32_t)(now - min) < 0)
        return 1;
    return savestate_input_guard_active() ? 1 : 0;
}

int pad_ext_live(const PadExtLiveRecord *r)
{
    if (!r)
        return 0;
    // Reads ten 32-bit words in a row starting at caller, and a single non-zero one makes the
    // result 0. The fields must stay adjacent and of this size, and a new condition needs the
    // count raised.
    const uint32_t *w = &r->caller;
    for (int i = 0; i < 10; ++i)
        if (w[i])
            return 0;
    return 1;
}

bool local_mouse_live(int blocked)
{
    // Starts zeroed, so a condition not filled in would count as not blocking. All ten words the
    // check reads are set below.
    PadExtLiveRecord r{};
    r.caller = (uint32_t)blocked;
    r.headless = g_headless ? 1 : 0;
    r.netplay = psx_netplay_active() ? 1 : 0;
    r.netplay_resim = psx_netplay_is_resimulating() ? 1 : 0;
    r.selfcheck_locked = psx_selfcheck_input_locked() ? 1 : 0;
    r.selfcheck_resim = psx_selfcheck_resim_active() ? 1 : 0;
    r.render_pass = g_psx_render_pass_active ? 1 : 0;
    r.savestate_menu = savestate_menu_open ? 1 : 0;
    r.rewind_open = psx_rewind_is_open() ? 1 : 0;
    // This call also clears the guard's limits once they have expired.
    r.input_guard = (uint32_t)pad_ext_guard_active(nullptr);
    return pad_ext_live(&r) != 0;
}
