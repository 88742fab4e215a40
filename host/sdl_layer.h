// The program's one door to SDL. Start-up and the frontend call these
// instead of SDL directly, so the SDL version in use stays in host/.
#pragma once

#include <cstdint>
#include <vector>

// Subsystems for sdl_layer_init, combined with '|'.
enum : uint32_t {
    SDL_LAYER_VIDEO = 1u << 0,
    SDL_LAYER_AUDIO = 1u << 1,
    SDL_LAYER_GAMEPAD = 1u << 2,  // game controllers (joysticks and events come with them)
    SDL_LAYER_EVENTS = 1u << 3,
};

// Starts the given SDL subsystems (SDL_Init). True on success; on failure
// sdl_layer_error() says why. Video counts as failed when SDL could only
// pick its invisible "offscreen" or "dummy" driver (no display) and the
// user did not name that driver in SDL_VIDEODRIVER. In a program started
// by a relaunch, either outcome lets the relaunching program end
// (korvantel_codegen_host_relaunch_settled).
bool sdl_layer_init(uint32_t subsystems);

// SDL's text for the last failure.
const char *sdl_layer_error();

// Shuts every SDL subsystem down (SDL_Quit). Safe to call when SDL was
// never started.
void sdl_layer_quit();

struct SDL_Window;
struct SDL_Renderer;

// ---- Window, renderer, display and time (host/sdl_layer_video.cpp).
// The behaviour the frontend expects (64-bit ticks, logical presentation,
// fractional refresh rates, pixel density, window read-back) on SDL2.

// Milliseconds since SDL's time base, 64-bit.
uint64_t sdl_layer_ticks_ms();
// The display the window is on; -1 when unknown (no window, no video).
int sdl_layer_window_display(SDL_Window *window);
// The refresh rate of the display's current mode and the highest refresh
// among its fullscreen modes with the current width and height (at least
// the current one). Both 0 when unknown.
void sdl_layer_display_refresh(int display, double *current_hz, double *max_hz);
// Current mode height of the display (desktop pixels) and its pixel
// density (physical pixels per desktop pixel; 0 when unknown). False when
// nothing is known.
bool sdl_layer_display_mode_height(int display, int *height, float *density);
// Presents a logical w x h picture scaled to the output, letterboxed.
bool sdl_layer_set_render_logical_presentation(SDL_Renderer *renderer, int w, int h);
bool sdl_layer_set_render_vsync(SDL_Renderer *renderer, bool on);
// Reads the whole render target back as packed RGB24 rows.
bool sdl_layer_read_render_rgb(SDL_Renderer *renderer, std::vector<uint8_t> &rgb, int *width, int *height);

// ---- Input: keyboard, mouse, gamepads and events (host/sdl_layer_input.cpp).
// SDL3's input model on SDL2: gamepad buttons 0..25 (the ones SDL2 lacks
// read as not held), joysticks named by instance id, event times in
// nanoseconds, relative mouse mode asked per window.

// SDL3's name for an open gamepad; SDL2's game controller handle.
typedef struct _SDL_GameController SDL_Gamepad;

constexpr int SDL_LAYER_GAMEPAD_BUTTONS = 26;
constexpr int SDL_LAYER_GAMEPAD_AXES = 6;  // left x, left y, right x, right y, left trigger, right trigger
constexpr int SDL_LAYER_GUID_CHARS = 40;   // buffer for a GUID string (32 hex digits and the NUL)

// The gamepad button a name stands for (case-insensitive; "a", "b", "x",
// "y", "back", "guide", "start", "leftstick", "rightstick", "leftshoulder",
// "rightshoulder", "dpup", "dpdown", "dpleft", "dpright", "misc1",
// "paddle1".."paddle4", "touchpad", "misc2".."misc6"), -1 for none.
int sdl_layer_gamepad_button_from_name(const char *name);
// The axis a name stands for ("leftx", "lefty", "rightx", "righty",
// "lefttrigger", "righttrigger"; one leading sign is skipped), -1 for none.
int sdl_layer_gamepad_axis_from_name(const char *name);

// Instance ids of the connected joysticks that are gamepads, in SDL's
// order; returns how many were written (at most max).
int sdl_layer_gamepad_ids(int32_t *ids, int max);
// GUID string of a connected joystick; false when it is not connected.
bool sdl_layer_joystick_guid_for_id(int32_t id, char out[SDL_LAYER_GUID_CHARS]);
// Opens the gamepad with that instance id (null on failure); a gamepad
// already open is opened again (SDL counts references).
SDL_Gamepad *sdl_layer_gamepad_open(int32_t id);
// The gamepad with that instance id when something has opened it, else null.
SDL_Gamepad *sdl_layer_gamepad_from_id(int32_t id);
void sdl_layer_gamepad_close(SDL_Gamepad *pad);
bool sdl_layer_gamepad_connected(SDL_Gamepad *pad);
// Instance id of an open gamepad's joystick, -1 when none.
int32_t sdl_layer_gamepad_id(SDL_Gamepad *pad);
// GUID string of an open gamepad; false when it cannot be read.
bool sdl_layer_gamepad_guid(SDL_Gamepad *pad, char out[SDL_LAYER_GUID_CHARS]);
// Name of an open gamepad, or null.
const char *sdl_layer_gamepad_name(SDL_Gamepad *pad);
bool sdl_layer_gamepad_button(SDL_Gamepad *pad, int button);
// -32768..32767 (triggers 0..32767); 0 for an unknown axis or no gamepad.
int sdl_layer_gamepad_axis(SDL_Gamepad *pad, int axis);
bool sdl_layer_gamepad_has_axis(SDL_Gamepad *pad, int axis);
// False when SDL refuses (sdl_layer_error() says why).
bool sdl_layer_gamepad_rumble(SDL_Gamepad *pad, uint16_t low, uint16_t high, uint32_t duration_ms);
void sdl_layer_gamepads_update();

// SDL's 512-entry keyboard state by scancode (never null), modifier bits
// (Shift 0x3, Ctrl 0xC0, Alt 0x300, ...), and the mouse buttons held (bit
// n - 1 for button n).
const uint8_t *sdl_layer_keyboard_state();
uint32_t sdl_layer_mod_state();
uint32_t sdl_layer_mouse_buttons();
// Key names: keycode and scancode for a name (0 for none), the name of a
// scancode or keycode (empty when none). They work before the video
// subsystem is up, with the keyboard's default layout.
int32_t sdl_layer_key_from_name(const char *name);
int32_t sdl_layer_scancode_from_name(const char *name);
const char *sdl_layer_scancode_name(int32_t scancode);
const char *sdl_layer_key_name(int32_t key);

// Relative mouse mode for a window: with no window, turning on fails and
// turning off succeeds.
bool sdl_layer_set_window_relative_mouse(SDL_Window *window, bool on);
// The window has keyboard focus and is neither hidden nor minimised.
bool sdl_layer_window_focused(SDL_Window *window);
uint32_t sdl_layer_window_id(SDL_Window *window);
// Nanoseconds on the clock of event times.
uint64_t sdl_layer_ticks_ns();

// One event, in the shape the frontend reads.
enum SdlLayerEventKind : int {
    SDL_LAYER_EV_OTHER = 0,
    SDL_LAYER_EV_QUIT,
    SDL_LAYER_EV_GAMEPAD_ADDED,    // id: instance id
    SDL_LAYER_EV_GAMEPAD_REMOVED,  // id: instance id
    SDL_LAYER_EV_KEY_DOWN,
    SDL_LAYER_EV_KEY_UP,
    SDL_LAYER_EV_MOUSE_MOTION,
    SDL_LAYER_EV_MOUSE_DOWN,
    SDL_LAYER_EV_MOUSE_UP,
    SDL_LAYER_EV_WINDOW_HIDDEN,     // hidden, minimised or lost keyboard focus
    SDL_LAYER_EV_MOUSE_REMOVED,
};
struct SdlLayerEvent {
    int kind;
    uint64_t time_ns;
    uint32_t window_id;
    int32_t id;                 // gamepad instance id
    int32_t key, scancode;      // key events
    uint32_t mods;
    bool repeat;
    bool real_mouse;            // mouse events: not the touch or pen pseudo mouse
    int button;                 // mouse button 1..5
    double dx, dy;              // relative motion
};
// Takes the next event; false when the queue is empty.
bool sdl_layer_poll_event(SdlLayerEvent *ev);
void sdl_layer_pump_events();
// Copies up to max queued key-down events (oldest first) into out and
// leaves them queued; returns how many.
int sdl_layer_peek_key_downs(SdlLayerEvent *out, int max);
// Drops every queued quit event.
void sdl_layer_flush_quit_events();

// ---- Audio stream (host/sdl_layer_audio.cpp) ---------------------------------
// One audio stream per process, bound to the default playback device. The
// stream takes the program's format and converts to the device's. With a
// pull callback, the device asks for data from SDL's audio thread while it
// holds the stream lock (psx_sdl_audio_lock takes the same lock); without
// one, the program queues data itself.

// Pull callback: must fill all `len` bytes of buf.
using PsxAudioPull = void (*)(void *userdata, uint8_t *buf, int len);

struct PsxAudioSpec {
    int32_t freq;        // Hz
    int32_t format;      // SDL audio format code (0x8010: signed 16-bit little-endian)
    uint8_t channels;
    uint8_t reserved0;
    uint16_t samples;    // device period in frames
    uint32_t reserved1;  // ignored by open
    PsxAudioPull callback;  // null: queue mode
    void *userdata;
};

// Starts SDL's audio subsystem. True on success.
bool sdl_layer_audio_init();

// Opens the stream on the default device. 0 when want is null, a stream is
// already open or SDL refuses; else the device id, and `have` (when given)
// receives the request's rate, format and channels and want's period.
uint32_t psx_sdl_audio_open(const PsxAudioSpec *want, PsxAudioSpec *have);
int psx_sdl_audio_resume(uint32_t device);  // 0, or -1 on failure or no stream
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear();                 // drops everything queued
uint32_t psx_sdl_audio_queued_size();       // bytes queued; 0 without a stream
int psx_sdl_audio_queue(uint32_t device, const void *data, uint32_t bytes);  // 0, or -1
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);

// The stream the device callback fills (SDL audio thread, lock held): the
// device's buffer of len bytes, filled bytes so far.
struct PsxSdlAudioStream {
    uint8_t *dst;
    int len;
    int filled;
};
// Appends bytes to the stream. False when they do not fit.
bool psx_sdl_audio_stream_put(PsxSdlAudioStream *stream, const void *data, int bytes);
// The stream callback: pulls `additional` bytes through the installed pull
// callback in chunks of at most 16,384 bytes and puts them into the stream.
void psx_sdl3_audio_feed(void *userdata, PsxSdlAudioStream *stream, int additional, int total);
