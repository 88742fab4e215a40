// gpu_ws_present_native_43, alone in its file so that a test program may
// supply its own without the rest of the layer clashing with it.
//
// The GPU and the layer ask it for nearly every packet. The frame test
// reads the frame, the activity stamps, the backdrop veto and the
// configuration; repeating it with all of them unchanged gives the same
// answer and changes nothing (the scene latch it updates is then already
// where it leaves it). So the answer is kept, with what it was computed
// from, and given again until one of those moves. Scene predicates, the
// gameplay-state gate and the local viewport read state outside that list
// (mods' callbacks, guest RAM, the split halves): with any of them
// configured nothing is kept.
#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "widescreen/ws_internal.h"

namespace {

struct Inputs {
    uint32_t frame, generation, gte, tag, world3d, overhang, veto_latched, veto_frame, short_frame;
    bool operator==(const Inputs &) const = default;
};

Inputs s_kept_inputs{};
int32_t s_kept_answer = 0;
bool s_kept = false;

Inputs inputs_now()
{
    return Inputs{(uint32_t)s_frame_count, ws_decision_generation, ws_last_gte_stamp, ws_last_tag_stamp,
                  ws_last_world3d_stamp,   ws_sust_ovh_stamp,      ws_bd_reveal.veto_latched,
                  ws_bd_reveal.veto_frame, ws_bd_reveal.short_frame};
}

bool keepable()
{
    return !s_ws_native_scene_predicate && !s_ws_world_scene_predicate && !s_ws_retained_scene_predicate &&
           !(ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count != 0) && !ws_local_viewport_cfg;
}

}  // namespace

int32_t gpu_ws_present_native_43()
{
    if (ws_mode == 0)
        return 0;
    const Inputs now = inputs_now();
    if (s_kept && now == s_kept_inputs)
        return s_kept_answer;
    const int32_t answer = ws_frame_present_43();
    s_kept = keepable();
    s_kept_inputs = now;
    s_kept_answer = answer;
    return answer;
}
