// Debug commands that inject pad input: button overrides for either port
// (for a number of frames or held), the host-input layer, the scripted
// input route, and the queries a pad reader would call each frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_server.h"
#include "machine/sio.h"

// Compared with route_start_frame, so a route scheduled for a later frame stays silent until this
// counter reaches it.
extern uint64_t s_frame_count;

namespace {

struct RouteStep {
    int frames;
    uint16_t buttons;
};
constexpr int kRouteSteps = 4096;

// State shared by the commands and the per-frame queries. An input_override of -1 means no
// override, and a frame count of 0 beside a set override means held until replaced or cleared.
struct PadOverrides {
    int input_override = -1, input_frames = 0, pad_type_override = -1;
    int axis_override = 0;
    uint8_t axis[4] = {128, 128, 128, 128};
    int trigger_override = 0, trigger_lt = 0, trigger_rt = 0;
    int input_override_p2 = -1, input_frames_p2 = 0;
    int host_layer = 0;
    uint16_t host_buttons = 0xFFFF;
    uint8_t host_axes[4] = {128, 128, 128, 128};
    uint8_t host_lt = 0, host_rt = 0;
    RouteStep route[kRouteSteps];
    int route_count = 0, route_index = 0, route_remaining = 0, route_active = 0;
    uint64_t route_start_frame = 0;
};

// Built on the first call and kept in static storage, so the 4096-step route table never lands on
// a stack.
PadOverrides &P()
{
    static PadOverrides p;
    return p;
}

// Negative input counts as absent and large input saturates: with absent = 128, -1 gives 128 and
// 300 gives 255.
uint8_t axis_byte(int v, uint8_t absent) { return v < 0 ? absent : v > 255 ? 255 : (uint8_t)v; }

// One key is enough to raise axis_override, and the missing axes then rest at 128: "lx":0 alone
// gives {0,128,128,128}. With no key the flag stays at 0, which drops an earlier stick override.
void read_axes(const char *line, PadOverrides &p)
{
    static const char *const keys[4] = {"lx", "ly", "rx", "ry"};
    p.axis_override = 0;
    for (int i = 0; i < 4; ++i) {
        const int v = json_get_int(line, keys[i], -1);
        p.axis_override |= v >= 0;
        p.axis[i] = axis_byte(v, 128);
    }
}

// Sends the error reply itself, so a caller that gets false must return without replying again.
bool pad_type_ok(int id, int t)
{
    if (t >= -1 && t <= 2)
        return true;
    dbg_reply_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
    return false;
}

// Leaves the steps and route_index alone; callers that want the cursor back at the start reset it
// themselves.
void stop_route(PadOverrides &p)
{
    p.route_active = 0;
    p.route_remaining = 0;
}

}  // namespace

void handle_pad_status(int id, const char *)
{
    // Reads the fields directly, because going through the per-frame queries would use up a frame
    // of a timed press or route.
    const PadOverrides &p = P();
    DbgText t(2048);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\"", id, (unsigned)sio_get_pad_buttons());
    for (int pad = 0; pad < 2; ++pad) {
        uint8_t st[4] = {}, ng[3] = {};
        sio_get_pad_sticks(pad, st);
        sio_get_pad_negcon(pad, ng);
        const int analog = sio_get_pad_analog(pad);
        t.add(",\"slot%d\":{\"buttons\":\"0x%04X\",\"connected\":%d,\"analog\":%d,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
              "\"negcon\":[%u,%u,%u],\"mode_locked\":%d}",
              pad, (unsigned)(sio_get_pad_buttons_slot(pad) & 0xFFFF), sio_get_pad_connected(pad), analog ? 1 : 0,
              analog, st[0], st[1], st[2], st[3], ng[0], ng[1], ng[2], sio_get_pad_mode_locked(pad));
    }
    t.add(",\"override\":%d,\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,"
          "\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%d,\"host_layer\":%d,\"host_buttons\":\"0x%04X\","
          "\"host_axes\":[%u,%u,%u,%u],\"host_lt\":%u,\"host_rt\":%u",
          p.input_override, p.input_frames, p.pad_type_override, p.input_override_p2, p.input_frames_p2, p.axis[0],
          p.axis[1], p.axis[2], p.axis[3], p.axis_override, p.host_layer, p.host_buttons, p.host_axes[0],
          p.host_axes[1], p.host_axes[2], p.host_axes[3], p.host_lt, p.host_rt);
    t.fin("}");
    t.send();
}

// Arguments are checked before anything is stored, so a refused press leaves the earlier override
// in force. Port 2 takes only buttons and a frame count.
void handle_press(int id, const char *line)
{
    PadOverrides &p = P();
    const int buttons = json_get_int(line, "buttons", -1);
    // With 2, two queries return the buttons and the third returns -1. Zero or less holds them,
    // since the query counts down only positive values.
    const int frames = json_get_int(line, "frames", 2);
    const int type = json_get_int(line, "pad_type", -1);
    if (buttons < 0)
        return dbg_reply_error(id, "missing buttons");
    if (!pad_type_ok(id, type))
        return;
    if (json_get_int(line, "port", 1) == 2) {
        p.input_override_p2 = buttons & 0xFFFF;
        p.input_frames_p2 = frames;
    } else {
        p.pad_type_override = type;
        p.input_override = buttons;
        p.input_frames = frames;
        read_axes(line, p);
    }
    dbg_reply_ok(id);
}

void handle_set_input(int id, const char *line)
{
    PadOverrides &p = P();
    char layer[16] = "";
    json_get_str(line, "layer", layer, sizeof layer);
    uint32_t buttons = 0;
    const bool have = dbg_arg_hex(line, "buttons", &buttons);
    // The host layer is handled before the buttons check, so it accepts a line without buttons.
    // Whatever the line omits goes back to its resting value instead of keeping the previous one.
    if (std::strcmp(layer, "host") == 0) {
        static const char *const keys[4] = {"lx", "ly", "rx", "ry"};
        p.host_buttons = have ? (uint16_t)buttons : 0xFFFF;
        for (int i = 0; i < 4; ++i)
            p.host_axes[i] = axis_byte(json_get_int(line, keys[i], -1), 128);
        p.host_lt = axis_byte(json_get_int(line, "lt", -1), 0);
        p.host_rt = axis_byte(json_get_int(line, "rt", -1), 0);
        p.host_layer = 1;
        return dbg_reply_ok(id);
    }
    if (!have)
        return dbg_reply_error(id, "missing buttons");
    const int type = json_get_int(line, "pad_type", -1);
    if (!pad_type_ok(id, type))
        return;
    if (json_get_int(line, "port", 1) == 2) {
        p.input_override_p2 = (int)(buttons & 0xFFFF);
        // Zero frames keeps the query from counting down, which is what makes this a hold.
        p.input_frames_p2 = 0;
    } else {
        p.pad_type_override = type;
        p.input_override = (int)(buttons & 0xFFFF);
        p.input_frames = 0;
        read_axes(line, p);
        const int lt = json_get_int(line, "lt", -1), rt = json_get_int(line, "rt", -1);
        p.trigger_override = lt >= 0 || rt >= 0;
        p.trigger_lt = axis_byte(lt, 0);
        p.trigger_rt = axis_byte(rt, 0);
    }
    dbg_reply_ok(id);
}

void handle_clear_input(int id, const char *line)
{
    PadOverrides &p = P();
    // Port 0, the default, passes both tests below and so clears both ports; 2 clears only the
    // second port. The route steps survive, so the route can be started again.
    const int port = json_get_int(line, "port", 0);
    if (port == 0 || port == 2) {
        p.input_override_p2 = -1;
        p.input_frames_p2 = 0;
    }
    if (port != 2) {
        stop_route(p);
        p.route_index = 0;
        p.input_override = -1;
        p.input_frames = 0;
        p.axis_override = 0;
        p.pad_type_override = -1;
        std::memset(p.axis, 128, sizeof p.axis);
        p.host_layer = 0;
        p.host_buttons = 0xFFFF;
        std::memset(p.host_axes, 128, sizeof p.host_axes);
        p.host_lt = p.host_rt = 0;
    }
    dbg_reply_ok(id);
}

void handle_input_route_append(int id, const char *line)
{
    PadOverrides &p = P();
    // The query walks the table while a route plays, so steps may be added only when it is
    // stopped.
    if (p.route_active)
        return dbg_reply_error(id, "route is active");
    const int frames = json_get_int(line, "frames", 0);
    uint32_t buttons = 0;
    if (!dbg_arg_hex(line, "buttons", &buttons))
        return dbg_reply_error(id, "missing buttons");
    // The query counts down before it tests, so a step of 0 frames would still play for one.
    if (frames <= 0)
        return dbg_reply_error(id, "frames must be positive");
    // Checked before the cast to 16 bits, which would silently drop the upper bits.
    if (buttons > 0xFFFF)
        return dbg_reply_error(id, "buttons must be at most 0xFFFF");
    if (p.route_count >= kRouteSteps)
        return dbg_reply_error(id, "route full");
    p.route[p.route_count++] = {frames, (uint16_t)buttons};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frames\":%d,\"buttons\":\"0x%04X\",\"steps\":%d}", id, frames,
                          buttons, p.route_count);
}

void handle_input_route_start(int id, const char *line)
{
    PadOverrides &p = P();
    if (p.route_count == 0)
        return dbg_reply_error(id, "route has no steps");
    const int at = json_get_int(line, "at_frame", -1);
    // Drops the port 1 override so that it shows neither before the start frame nor after the last
    // step. Port 2 and the host layer are left as they are.
    p.input_override = -1;
    p.input_frames = 0;
    p.axis_override = 0;
    p.pad_type_override = -1;
    p.route_index = 0;
    p.route_remaining = p.route[0].frames;
    // A missing or past at_frame means now: at frame 1000, 900 starts at 1000 and 1200 starts at
    // 1200.
    p.route_start_frame = at >= 0 && (uint64_t)at > s_frame_count ? (uint64_t)at : s_frame_count;
    p.route_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"at_frame\":%llu,\"steps\":%d}", id,
                          (unsigned long long)p.route_start_frame, p.route_count);
}

void handle_input_route_status(int id, const char *)
{
    const PadOverrides &p = P();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%d,\"steps\":%d,\"index\":%d,\"remaining\":%d}", id,
                          p.route_active, p.route_count, p.route_index, p.route_remaining);
}

void handle_input_route_stop(int id, const char *)
{
    // The steps stay stored, and the next start plays them from the first one.
    stop_route(P());
    dbg_reply_ok(id);
}

void handle_input_route_clear(int id, const char *)
{
    PadOverrides &p = P();
    stop_route(p);
    // Setting the count to 0 empties the route; later appends overwrite the old entries.
    p.route_count = p.route_index = 0;
    dbg_reply_ok(id);
}

// ---- The per-frame queries --------------------------------------------------------------

int debug_server_get_input_override()
{
    // Each call uses up one frame of the route or of a timed press, so the pad reader must call it
    // once per frame. A playing route wins over input_override, whose countdown waits meanwhile.
    PadOverrides &p = P();
    if (p.route_active && s_frame_count >= p.route_start_frame) {
        // Taken before the cursor moves, so a step's last frame still returns its own buttons.
        // Steps of 2 frames of A and 1 of B give A, A, B, and then the route stops.
        const int buttons = p.route[p.route_index].buttons;
        if (--p.route_remaining <= 0) {
            if (++p.route_index >= p.route_count) {
                stop_route(p);
                p.route_index = 0;
            } else {
                p.route_remaining = p.route[p.route_index].frames;
            }
        }
        return buttons;
    }
    // Copied before the countdown may clear the field, so the final frame still reports the press.
    const int v = p.input_override;
    if (v >= 0 && p.input_frames > 0 && --p.input_frames == 0)
        p.input_override = -1;
    return v;
}

int debug_server_get_input_override_port2()
{
    PadOverrides &p = P();
    const int v = p.input_override_p2;
    if (v >= 0 && p.input_frames_p2 > 0 && --p.input_frames_p2 == 0)
        p.input_override_p2 = -1;
    return v;
}

int debug_server_get_axis_override(uint8_t out[4])
{
    const PadOverrides &p = P();
    // On 0 the caller's array is left unwritten, so it must not be read.
    if (!p.axis_override)
        return 0;
    std::memcpy(out, p.axis, 4);
    return 1;
}

int debug_server_get_host_pad(uint16_t *buttons, uint8_t axes[4], uint8_t *lt, uint8_t *rt)
{
    const PadOverrides &p = P();
    if (!p.host_layer)
        return 0;
    if (buttons)
        *buttons = p.host_buttons;
    if (axes)
        std::memcpy(axes, p.host_axes, 4);
    if (lt)
        *lt = p.host_lt;
    if (rt)
        *rt = p.host_rt;
    return 1;
}

int debug_server_get_pad_type_override() { return P().pad_type_override; }
