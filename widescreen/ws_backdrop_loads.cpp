// Backdrop column loads at the screen edges: the preload test, the load
// value under the four load modes, and the 512-entry ring that records
// every load decision with its JSON fragment.
#include <cstdio>
#include <cstring>

#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "runtime/interp_ws.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_cull.h"
#include "widescreen/ws_sites.h"

namespace {

// Moves a backdrop load value outwards so that loads reach past the native screen edge, and logs
// the decision. psx_ws_backdrop_value passes its input through unless the automatic backdrop is on
// and the frame is widened; g_ws_bd_margin then selects the mode. The result goes into the ring
// unless g_ws_bd_from_interp was set for that call. s_bd_ring_seq counts the notes since the last
// reset, and both the write slot and the JSON order follow from it.
struct RingEntry {
    uint32_t f, pc, o, fin, base, dl, k, wc, ext, cam, cnt;
};
RingEntry s_bd_ring[512];
uint32_t s_bd_ring_seq = 0;

bool widening() { return ws_mode == 2 && gpu_ws_present_native_43() == 0; }

}  // namespace

// 0 keeps the value, -2 scales with speed, another negative jumps to the end of the range, and a
// positive one is a fixed distance.
int g_ws_bd_margin = 0;

int gpu_ws_set_adaptive_backdrop_preload(int on) { return g_ws_bd_margin = on != 0 ? -2 : 0; }

int psx_ws_backdrop_preload() { return (ws_auto_backdrop_on() && widening()) ? 1 : 0; }

uint32_t psx_ws_backdrop_value(uint32_t value, int side, int speed)
{
    if (!ws_auto_backdrop_on() || !widening())
        return value;
    const int64_t s = speed < 0 ? -(int64_t)speed : speed;
    const int from_interp = g_ws_bd_from_interp;
    // Read and cleared together, so the flag suppresses the note for this load only.
    g_ws_bd_from_interp = 0;
    const bool right = side != 0;
    uint32_t result = value;
    const int mode = g_ws_bd_margin;
    if (mode == -2) {
        int64_t h = 0;
        const int64_t m = psx_ws_x_margin(), w = ws_disp_w();
        if (m > 0 && speed != 0 && w > 0) {
            // Rounded up so that a slow scroll still moves the value: speed 8, margin 53 and width
            // 320 give (424 + 319) / 320 = 2.
            h = (s * m + w - 1) / w;
            if (h > 0x3FFF)
                h = 0x3FFF;
        }
        // The input is taken as signed and the sum clamped, so a left load of 1 with h = 2 becomes
        // 0 instead of wrapping.
        int64_t v = (int64_t)(int32_t)value + (right ? h : -h);
        v = v < 0 ? 0 : (v > 0x7FFF ? 0x7FFF : v);
        result = (uint32_t)v;
    } else if (mode < 0) {
        result = right ? 0x7FFFu : 0u;
    } else if (mode > 0) {
        result = right ? value + (uint32_t)mode : value - (uint32_t)mode;
    }
    if (!from_interp)
        psx_ws_backdrop_ring_note(0, right ? 2 : 1, (int)s, value, result, 0, 0, 0, 0, 0);
    return result;
}

void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int param, uint32_t source, uint32_t result, int32_t r23,
                               int32_t camera_x, uint32_t byte, uint32_t r20, uint32_t r16)
{
    RingEntry &e = s_bd_ring[s_bd_ring_seq % 512u];
    ++s_bd_ring_seq;
    e = RingEntry{(uint32_t)s_frame_count, pc, source, result, r20, r16, (uint32_t)kind, (uint32_t)param,
                  (uint32_t)r23, (uint32_t)camera_x, byte};
}

void psx_ws_backdrop_ring_reset_for_tests()
{
    std::memset(s_bd_ring, 0, sizeof s_bd_ring);
    s_bd_ring_seq = 0;
}

int psx_ws_backdrop_ring_json(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    const uint32_t seq = s_bd_ring_seq;
    const int n = seq < 512u ? (int)seq : 512;
    int len = std::snprintf(buffer, (size_t)size, "\"seq\":%u,\"n\":%d,\"ents\":[", seq, n);
    if (len < 0 || len >= size)
        return len < 0 ? 0 : size - 1;
    for (int i = 0; i < n && len < size - 200; ++i) {
        // Oldest kept entry first: at seq 600, n is 512 and reading starts at slot 88.
        const RingEntry &e = s_bd_ring[(seq - (uint32_t)n + (uint32_t)i) % 512u];
        const int w = std::snprintf(buffer + len, (size_t)(size - len),
                                    "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,"
                                    "\"cam\":%d,\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                                    i ? "," : "", e.f, e.pc, (int)e.k, (int)e.wc, (int)(int16_t)(e.o & 0xFFFFu),
                                    (int)(int16_t)(e.fin & 0xFFFFu), (int)e.ext, (int)e.cam, (int)e.cnt, e.base, e.dl);
        // len stays put when an entry doesn't fit, so the closing bracket overwrites the partial
        // text.
        if (w < 0 || len + w >= size)
            break;
        len += w;
    }
    if (len + 1 < size) {
        buffer[len++] = ']';
        buffer[len] = 0;
    }
    return len;
}
