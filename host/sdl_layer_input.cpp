// The SDL layer's input side on SDL2.
#include <SDL.h>

#include <cstring>

#include "host/sdl_layer.h"

namespace {

// The 26 gamepad buttons in index order. SDL2 has the first 21.
const char *const k_button_names[SDL_LAYER_GAMEPAD_BUTTONS] = {
    "a",        "b",        "x",        "y",         "back",        "guide",    "start",
    "leftstick", "rightstick", "leftshoulder", "rightshoulder", "dpup", "dpdown", "dpleft",
    "dpright",  "misc1",    "paddle1",  "paddle2",   "paddle3",     "paddle4",  "touchpad",
    "misc2",    "misc3",    "misc4",    "misc5",     "misc6",
};
// The order matters: the position found here is cast straight to SDL_GameControllerAxis by the
// axis readers below, so "leftx" must stay at 0 and "righttrigger" at 5.
const char *const k_axis_names[SDL_LAYER_GAMEPAD_AXES] = {"leftx", "lefty", "rightx", "righty", "lefttrigger",
                                                          "righttrigger"};

// The joystick device index of an instance id, -1 when not connected.
int device_index_of(int32_t id)
{
    // Device indexes shift as joysticks come and go while instance ids do not, so the index is
    // looked up afresh on each call and should not be kept. A negative count from SDL skips the
    // loop and ends in -1.
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id)
            return i;
    return -1;
}

// The keycode of the keyboard's default layout for a scancode: characters
// for the keys that type one, else the scancode with SDL's keycode mask.
int32_t default_key_for_scancode(int sc)
{
    // Scancode 0 is what an unrecognised name yields, so it ends here as keycode 0, SDL's unknown
    // key.
    if (sc <= 0 || sc >= SDL_NUM_SCANCODES)
        return 0;
    // Letter scancodes are contiguous and SDL's letter keycodes are lower case: SDL_SCANCODE_C
    // lies 2 after A, giving 'a' + 2 = 'c'.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return 'a' + (sc - SDL_SCANCODE_A);
    // The digit 0 follows 9 in scancode order, so the same sum would turn it into ':'; the switch
    // handles it instead.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
        return '1' + (sc - SDL_SCANCODE_1);
    switch (sc) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_RETURN: return '\r';
    case SDL_SCANCODE_ESCAPE: return '\x1B';
    case SDL_SCANCODE_BACKSPACE: return '\b';
    case SDL_SCANCODE_TAB: return '\t';
    case SDL_SCANCODE_SPACE: return ' ';
    case SDL_SCANCODE_MINUS: return '-';
    case SDL_SCANCODE_EQUALS: return '=';
    case SDL_SCANCODE_LEFTBRACKET: return '[';
    case SDL_SCANCODE_RIGHTBRACKET: return ']';
    case SDL_SCANCODE_BACKSLASH: return '\\';
    case SDL_SCANCODE_NONUSHASH: return '#';
    case SDL_SCANCODE_SEMICOLON: return ';';
    case SDL_SCANCODE_APOSTROPHE: return '\'';
    case SDL_SCANCODE_GRAVE: return '`';
    case SDL_SCANCODE_COMMA: return ',';
    case SDL_SCANCODE_PERIOD: return '.';
    case SDL_SCANCODE_SLASH: return '/';
    case SDL_SCANCODE_DELETE: return '\x7F';
    // Keys that type no character keep their scancode with bit 30 set, so they cannot collide with
    // characters: F1, scancode 58 (0x3A), becomes 0x4000003A.
    default: return SDL_SCANCODE_TO_KEYCODE(sc);
    }
}

} // namespace

int sdl_layer_gamepad_button_from_name(const char *name)
{
    if (!name)
        return -1;
    // The index found doubles as SDL2's button number for 0 to 20. Later names still resolve, so
    // "misc2" gives 21, which sdl_layer_gamepad_button then reads as not held.
    for (int i = 0; i < SDL_LAYER_GAMEPAD_BUTTONS; ++i)
        if (SDL_strcasecmp(name, k_button_names[i]) == 0)
            return i;
    return -1;
}

int sdl_layer_gamepad_axis_from_name(const char *name)
{
    if (!name)
        return -1;
    // The sign is dropped, not reported: "-lefty" and "lefty" both give 1, so a caller that needs
    // the direction must read it from the name itself. A lone sign leaves an empty string, which
    // matches no axis.
    if (*name == '+' || *name == '-')
        ++name;
    for (int i = 0; i < SDL_LAYER_GAMEPAD_AXES; ++i)
        if (SDL_strcasecmp(name, k_axis_names[i]) == 0)
            return i;
    return -1;
}

int sdl_layer_gamepad_ids(int32_t *ids, int max)
{
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER))
        return 0;
    int count = 0;
    const int n = SDL_NumJoysticks();
    // Joysticks without a controller mapping are skipped and use up no slot. The bound is tested
    // before each write, so a max of 0 or less writes nothing.
    for (int i = 0; i < n && count < max; ++i)
        if (SDL_IsGameController(i))
            ids[count++] = SDL_JoystickGetDeviceInstanceID(i);
    return count;
}

bool sdl_layer_joystick_guid_for_id(int32_t id, char out[SDL_LAYER_GUID_CHARS])
{
    // Emptied first, so a caller that ignores a false result still holds a terminated string.
    out[0] = '\0';
    const int index = device_index_of(id);
    if (index < 0)
        return false;
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), out, SDL_LAYER_GUID_CHARS);
    return true;
}

SDL_Gamepad *sdl_layer_gamepad_open(int32_t id)
{
    const int index = device_index_of(id);
    if (index < 0 || !SDL_IsGameController(index))
        return nullptr;
    // Each successful open adds a reference, so it needs its own sdl_layer_gamepad_close.
    return SDL_GameControllerOpen(index);
}

// This lookup adds no reference, so the result must not be closed on its own account; it lasts
// only as long as the opener keeps the gamepad open.
SDL_Gamepad *sdl_layer_gamepad_from_id(int32_t id) { return SDL_GameControllerFromInstanceID(id); }

void sdl_layer_gamepad_close(SDL_Gamepad *pad)
{
    if (pad)
        SDL_GameControllerClose(pad);
}

bool sdl_layer_gamepad_connected(SDL_Gamepad *pad) { return pad && SDL_GameControllerGetAttached(pad); }

int32_t sdl_layer_gamepad_id(SDL_Gamepad *pad)
{
    SDL_Joystick *joy = pad ? SDL_GameControllerGetJoystick(pad) : nullptr;
    return joy ? SDL_JoystickInstanceID(joy) : -1;
}

bool sdl_layer_gamepad_guid(SDL_Gamepad *pad, char out[SDL_LAYER_GUID_CHARS])
{
    out[0] = '\0';
    SDL_Joystick *joy = pad ? SDL_GameControllerGetJoystick(pad) : nullptr;
    if (!joy)
        return false;
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joy), out, SDL_LAYER_GUID_CHARS);
    return out[0] != '\0';
}

const char *sdl_layer_gamepad_name(SDL_Gamepad *pad) { return pad ? SDL_GameControllerName(pad) : nullptr; }

bool sdl_layer_gamepad_button(SDL_Gamepad *pad, int button)
{
    // Buttons 21..25 (misc2..misc6) do not exist on SDL2: never held.
    if (!pad || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX)
        return false;
    return SDL_GameControllerGetButton(pad, (SDL_GameControllerButton)button) != 0;
}

int sdl_layer_gamepad_axis(SDL_Gamepad *pad, int axis)
{
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX)
        return 0;
    // A centred stick also reads 0, so the value alone cannot show a missing axis;
    // sdl_layer_gamepad_has_axis can.
    return SDL_GameControllerGetAxis(pad, (SDL_GameControllerAxis)axis);
}

bool sdl_layer_gamepad_has_axis(SDL_Gamepad *pad, int axis)
{
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX)
        return false;
    return SDL_GameControllerHasAxis(pad, (SDL_GameControllerAxis)axis) == SDL_TRUE;
}

bool sdl_layer_gamepad_rumble(SDL_Gamepad *pad, uint16_t low, uint16_t high, uint32_t duration_ms)
{
    return pad && SDL_GameControllerRumble(pad, low, high, duration_ms) == 0;
}

void sdl_layer_gamepads_update()
{
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER))
        SDL_GameControllerUpdate();
}

const uint8_t *sdl_layer_keyboard_state()
{
    // Static, so the pointer outlives the call, and full length, so a caller can index it by any
    // valid scancode.
    static const uint8_t k_none[SDL_NUM_SCANCODES] = {};
    const Uint8 *keys = SDL_GetKeyboardState(nullptr);
    return keys ? keys : k_none;
}

uint32_t sdl_layer_mod_state() { return (uint32_t)SDL_GetModState(); }

uint32_t sdl_layer_mouse_buttons() { return SDL_GetMouseState(nullptr, nullptr); }

int32_t sdl_layer_scancode_from_name(const char *name) { return name ? (int32_t)SDL_GetScancodeFromName(name) : 0; }

int32_t sdl_layer_key_from_name(const char *name)
{
    if (!name || !*name)
        return 0;
    const int32_t key = SDL_GetKeyFromName(name);
    // SDL's own answer wins. Otherwise the name goes through its scancode: "Return" becomes
    // SDL_SCANCODE_RETURN and then '\r', while an unknown name stays 0.
    if (key != SDLK_UNKNOWN)
        return key;
    // SDL2 fills its keymap when video starts; before that, the default
    // layout answers.
    return default_key_for_scancode(SDL_GetScancodeFromName(name));
}

const char *sdl_layer_scancode_name(int32_t scancode)
{
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES)
        return "";
    return SDL_GetScancodeName((SDL_Scancode)scancode);
}

// SDL may reuse the buffer behind this string, so copy it before asking for another key's name.
const char *sdl_layer_key_name(int32_t key) { return SDL_GetKeyName(key); }

bool sdl_layer_set_window_relative_mouse(SDL_Window *window, bool on)
{
    if (!window)
        return !on;
    // SDL2's relative mode is global; the window is the one with focus.
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

bool sdl_layer_window_focused(SDL_Window *window)
{
    if (!window)
        return false;
    const Uint32 f = SDL_GetWindowFlags(window);
    return (f & SDL_WINDOW_INPUT_FOCUS) && !(f & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
}

uint32_t sdl_layer_window_id(SDL_Window *window) { return window ? SDL_GetWindowID(window) : 0; }

// The unit is nanoseconds but the steps are whole milliseconds: two calls within one millisecond
// can return the same value.
uint64_t sdl_layer_ticks_ns() { return SDL_GetTicks64() * 1000000ull; }

bool sdl_layer_poll_event(SdlLayerEvent *ev)
{
    SDL_Event e;
    if (!SDL_PollEvent(&e))
        return false;
    // Fields that do not belong to the event's kind read as zero. The id is the exception, set to
    // -1 below because 0 is a valid instance id.
    std::memset(ev, 0, sizeof *ev);
    // Events not translated below are still taken off the queue and returned as this kind with
    // true, so a caller draining the queue does not stop early.
    ev->kind = SDL_LAYER_EV_OTHER;
    ev->time_ns = (uint64_t)e.common.timestamp * 1000000ull;
    ev->id = -1;
    switch (e.type) {
    case SDL_QUIT:
        ev->kind = SDL_LAYER_EV_QUIT;
        break;
    case SDL_CONTROLLERDEVICEADDED:
        // SDL2 names the device index here; SDL3 the instance id.
        ev->kind = SDL_LAYER_EV_GAMEPAD_ADDED;
        // The index holds only for the current device list, so it is converted at once; a joystick
        // already gone again gives -1.
        ev->id = SDL_JoystickGetDeviceInstanceID(e.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        ev->kind = SDL_LAYER_EV_GAMEPAD_REMOVED;
        // Removal events already carry the instance id, so converting it like the index above
        // would name the wrong device.
        ev->id = e.cdevice.which;
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        ev->kind = e.type == SDL_KEYDOWN ? SDL_LAYER_EV_KEY_DOWN : SDL_LAYER_EV_KEY_UP;
        ev->window_id = e.key.windowID;
        ev->key = e.key.keysym.sym;
        ev->scancode = e.key.keysym.scancode;
        ev->mods = e.key.keysym.mod;
        ev->repeat = e.key.repeat != 0;
        break;
    case SDL_MOUSEMOTION:
        ev->kind = SDL_LAYER_EV_MOUSE_MOTION;
        ev->window_id = e.motion.windowID;
        ev->real_mouse = e.motion.which != SDL_TOUCH_MOUSEID;
        ev->dx = e.motion.xrel;
        ev->dy = e.motion.yrel;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        ev->kind = e.type == SDL_MOUSEBUTTONDOWN ? SDL_LAYER_EV_MOUSE_DOWN : SDL_LAYER_EV_MOUSE_UP;
        ev->window_id = e.button.windowID;
        ev->real_mouse = e.button.which != SDL_TOUCH_MOUSEID;
        ev->button = e.button.button;
        break;
    case SDL_WINDOWEVENT:
        ev->window_id = e.window.windowID;
        // Minimising a window can also cost it the focus, so one user action may arrive as several
        // of these events; handlers must tolerate repeats. Other window events keep the kind OTHER
        // but do carry window_id.
        if (e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_MINIMIZED ||
            e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            ev->kind = SDL_LAYER_EV_WINDOW_HIDDEN;
        break;
    default:
        break;
    }
    return true;
}

int sdl_layer_peek_key_downs(SdlLayerEvent *out, int max)
{
    if (!out || max <= 0 || !SDL_WasInit(SDL_INIT_EVENTS))
        return 0;
    SDL_Event queued[32];
    // Only events already gathered are seen, since peeking does not pump. At most 32 are copied
    // even for a larger max, and each one is returned again by a later sdl_layer_poll_event, so
    // acting on both would handle a key twice.
    const int n = SDL_PeepEvents(queued, max < 32 ? max : 32, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
    for (int i = 0; i < n; ++i) {
        SdlLayerEvent &ev = out[i];
        std::memset(&ev, 0, sizeof ev);
        ev.kind = SDL_LAYER_EV_KEY_DOWN;
        ev.time_ns = (uint64_t)queued[i].common.timestamp * 1000000ull;
        ev.id = -1;
        ev.window_id = queued[i].key.windowID;
        ev.key = queued[i].key.keysym.sym;
        ev.scancode = queued[i].key.keysym.scancode;
        ev.mods = queued[i].key.keysym.mod;
        ev.repeat = queued[i].key.repeat != 0;
    }
    // SDL reports failure as a negative count; the loop has then not run and out is untouched.
    return n < 0 ? 0 : n;
}

void sdl_layer_pump_events()
{
    if (SDL_WasInit(SDL_INIT_EVENTS))
        SDL_PumpEvents();
}

void sdl_layer_flush_quit_events()
{
    // This drops only quits already in SDL's queue. One the system has not yet delivered appears
    // at the next pump, so call sdl_layer_pump_events first to catch it too.
    if (SDL_WasInit(SDL_INIT_EVENTS))
        SDL_FlushEvent(SDL_QUIT);
}
