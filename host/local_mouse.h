// Local mouse policy: a mod may ask for mouse control of the game. While the
// left button is held over the game window the mouse is captured in
// relative mode, motion and an optional hold button go to the mod, and the
// mod may fold its own stick values into player 1's pad. Everything is
// given back on focus loss, pad stick or Start use, time jumps, or when the
// mod declines. The decisions live in psx::LocalMousePolicy (no SDL); the
// psx_local_mouse_* functions bind it to SDL. Main thread only.
#pragma once

#include <cstdint>

#include "host/sdl_layer.h"

struct PSXModMouseEvent {
    uint32_t struct_size;  // 32
    uint32_t kind;         // 0 released, 1 capture started, 2 motion, 3 hold pressed, 4 hold released
    uint64_t time_ns;
    double dx, dy;
};
struct PSXModMouseSample {
    uint32_t struct_size;  // 16
    uint32_t active;       // 0 or 1
    uint32_t x, y;         // 0..255
};
struct PSXModMousePolicy {
    uint32_t struct_size;  // 32
    uint32_t mode;         // 0 no hold button, 1 right button, 2 left Alt
    int (*allowed)(uint32_t pad_buttons);
    void (*event)(const PSXModMouseEvent *e);
    void (*sample)(uint64_t time_ns, PSXModMouseSample *s);
};

namespace psx {

enum class MouseControl : uint8_t {
    None = 0,
    Left = 1,
    Middle = 2,
    Right = 3,
    Side1 = 4,
    Side2 = 5,
    Escape = 6,
    LeftAlt = 7,
};

struct LocalMouseHost {
    uint16_t pad_buttons = 0xFFFF;  // player 1, active low
    uint8_t reserved[2] = {};
    uint8_t live = 0;
    uint8_t focused = 0;
    uint8_t gate1 = 0, gate2 = 0;
    uint8_t stick_deflected = 0;
    uint8_t start_pressed = 0;
    uint8_t hold_bound_to_p1 = 0;
};

struct LocalMouseCallbacks {
    void *user = nullptr;
    bool (*capture)(void *user, bool on) = nullptr;
    void (*suppress)(void *user, MouseControl c) = nullptr;
    void (*notice)(void *user, const char *text) = nullptr;
};

class LocalMousePolicy {
public:
    explicit LocalMousePolicy(const LocalMouseCallbacks &cb) : cb_(cb) {}

    bool install(const PSXModMousePolicy *p);
    void clear();
    void reset();
    void dispatch(uint32_t kind, uint64_t time, double dx, double dy);
    MouseControl hold_control() const;
    bool allowed();
    bool installed() const { return policy_.struct_size != 0; }
    bool captured() const { return captured_; }
    bool hold_active() const { return hold_active_; }

    void update(uint64_t now_ns, const LocalMouseHost &host);
    bool valid_time(uint64_t event_ns, uint64_t now_ns);
    bool control(uint64_t event_ns, uint64_t now_ns, MouseControl c, bool down, bool repeat);
    void sync_left(uint64_t now_ns, bool left_down);
    void motion(uint64_t event_ns, uint64_t now_ns, double dx, double dy);
    void sample(uint64_t now_ns, uint8_t &x, uint8_t &y);

private:
    void release_steps();
    void left_up(uint64_t event_ns, uint64_t now_ns, bool &consumed);

    LocalMouseCallbacks cb_;
    PSXModMousePolicy policy_{};
    LocalMouseHost host_{};
    uint64_t last_update_ = 0, last_event_ = 0, min_valid_ = 0;
    bool have_update_ = false, have_event_ = false, captured_ = false, hold_key_down_ = false,
         hold_blocked_ = false, left_down_ = false, capture_pending_ = false, hold_active_ = false,
         bound_notice_shown_ = false, capture_failed_shown_ = false;
};

} // namespace psx

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy *policy);
void psx_local_mouse_clear();
bool psx_local_mouse_installed();
void psx_local_mouse_reset();
void psx_local_mouse_begin(SDL_Window *window, bool live);
// True: the event must not reach the game's keyboard or mouse bindings.
bool psx_local_mouse_event(const SdlLayerEvent &e);
void psx_local_mouse_pad(bool gate1, bool gate2, uint16_t buttons, uint8_t &x, uint8_t &y);
