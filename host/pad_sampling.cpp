/*
 * Turns the keyboard and gamepads of two local players into the button words, stick bytes and pad
 * types handed to the emulated serial port. Each frame the sampler first looks for a self-check
 * override, then resolves each slot through the frontend callbacks and applies the result. The
 * capture routines read devices twice: once to let a mod policy choose analog or digital, and
 * again under the mode it chose. Button words are active low throughout, so 0xFFFF is an idle pad
 * and ANDing two words merges their presses. Player records, policies, claimed buttons and the
 * kept shortcut keys are shared globals without locking.
 */
#include "host/pad_sampling.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_events.h"
#include "host/input_map.h"
#include "host/keybinds.h"
#include "host/local_mouse.h"
#include "host/pad_ext.h"
#include "machine/sio.h"
#include "host/vblank.h"
#include "state/rewind.h"

// Both players start without a source, in analog mode. The deadzone of 3277 raw units is about a
// tenth of an axis's 32767 range.
PlayerInput g_players[2] = {
    {PLAYER_SOURCE_NONE, "", 1, 3277, nullptr, -1, -1, 0, 0, 0, 0, 0},
    {PLAYER_SOURCE_NONE, "", 1, 3277, nullptr, -1, -1, 0, 0, 0, 0, 0},
};
int controller_deadzone = 3277;
int controller_anti_deadzone = 0;
uint32_t g_p1_claimed_buttons = 0;
uint32_t g_p1_claim_latched = 0;
// A null callback means no policy, and the configured player mode then stands.
ModControllerPolicy g_mod_controller_policy[2] = {{nullptr, 1, 0}, {nullptr, 1, 0}};
int32_t g_mod_controller_mode_override[2] = {-1, -1};


namespace {

const uint8_t *s_keys_override = nullptr;
int s_hold_count = -1;  // PSX_HOLD_PADS: -1 not yet read
uint16_t s_hold_words[2] = {0xFFFF, 0xFFFF};

// A multitap that is not in analog mode forces digital on both players, whatever their own mode
// says.
bool multitap_digital() { return sio_pad_on_multitap() && !sio_get_multitap_analog(); }

int threshold_of(const PlayerInput &p) { return p.deadzone > 0 ? p.deadzone : controller_deadzone; }

// A player with a device string gets the map looked up for that player; an empty string selects
// the default map.
const PsxControllerMap &map_of(const PlayerInput &p)
{
    return p.device[0] ? controller_map_for(p) : controller_map;
}

// Measures the distance from centre, not each axis alone: x 3000 and y 2000 give about 3606, which
// passes a threshold of 3277 although neither axis does. Doubles keep the sum of squares from
// overflowing an int at full deflection.
bool left_stick_moved(SDL_Gamepad *pad, int threshold)
{
    const double x = sdl_layer_gamepad_axis(pad, 0), y = sdl_layer_gamepad_axis(pad, 1);
    return std::sqrt(x * x + y * y) > threshold;
}

// The map of a connected gamepad: its own GUID's, else the default.
const PsxControllerMap &map_of_pad(SDL_Gamepad *pad)
{
    char guid[SDL_LAYER_GUID_CHARS];
    if (sdl_layer_gamepad_guid(pad, guid)) {
        auto it = controller_maps_by_guid.find(guid);
        if (it != controller_maps_by_guid.end())
            return it->second;
    }
    return controller_map;
}

// Every connected gamepad, opened when nobody has (and left open).
template <typename F>
void for_each_gamepad(F f)
{
    // At most 16 gamepads are visited. The callback returns true to stop early, and false to go on
    // to the next pad.
    int32_t ids[16];
    const int n = sdl_layer_gamepad_ids(ids, 16);
    for (int i = 0; i < n; ++i) {
        SDL_Gamepad *pad = sdl_layer_gamepad_from_id(ids[i]);
        if (!pad)
            pad = sdl_layer_gamepad_open(ids[i]);
        if (pad && f(pad))
            return;
    }
}

// Calls the slot's policy, which must not be null here. Only 1 (analog) and 2 (digital) are
// accepted; any other answer is logged and the caller's fallback mode is used for this query.
int ask_policy(int slot, const PSXModControllerPolicyQuery &q, int fallback, int player)
{
    const uint32_t r = g_mod_controller_policy[slot].callback(&q);
    if (r == 1 || r == 2)
        return (int)r;
    std::fprintf(stderr, "korvantel: mod controller policy returned invalid mode %u (player %u)\n", r,
                 (unsigned)player);
    return fallback;
}

} // namespace

void pad_sampling_set_keyboard_state(const uint8_t *keys) { s_keys_override = keys; }

namespace {
// Scancodes that completed a host shortcut, kept from the pads until the
// key is let go; the filtered copy of the keyboard state the pads read
// while any is kept.
uint8_t s_shortcut_keys[512];
// Equals the number of set entries in s_shortcut_keys. At zero the keyboard state is passed on
// without a copy.
int s_shortcut_key_count = 0;
uint8_t s_filtered_keys[512];
} // namespace

void pad_sampling_keep_key_from_pads(int scancode)
{
    // Scancode 0 and anything past the table are ignored. A key already kept is ignored too, since
    // counting it twice would leave the count above zero after its release.
    if (scancode <= 0 || scancode >= (int)sizeof s_shortcut_keys || s_shortcut_keys[scancode])
        return;
    s_shortcut_keys[scancode] = 1;
    ++s_shortcut_key_count;
}

// While a key is kept, the result points to a static buffer that the next call rewrites. Releases
// are noticed only here, so a kept key stays masked until a call sees it up.
const uint8_t *pad_sampling_keyboard_state()
{
    const uint8_t *keys = s_keys_override ? s_keys_override : sdl_layer_keyboard_state();
    if (s_shortcut_key_count == 0)
        return keys;
    // Copies 512 bytes, so a state set by a test must be at least that long.
    std::memcpy(s_filtered_keys, keys, sizeof s_filtered_keys);
    for (int sc = 1; sc < (int)sizeof s_shortcut_keys; ++sc) {
        if (!s_shortcut_keys[sc])
            continue;
        // The unfiltered state decides whether the key was let go. The filtered copy would read
        // zero for it in either case.
        if (!keys[sc]) {
            s_shortcut_keys[sc] = 0;
            --s_shortcut_key_count;
        }
        s_filtered_keys[sc] = 0;
    }
    return s_filtered_keys;
}

void player_input_set_device(PlayerInput &p, const char *text)
{
    // The lower-case copy serves only the comparisons; the typed spelling is what gets stored. "
    // Keyboard " therefore selects the keyboard, while an unknown word becomes a gamepad's device
    // string.
    const std::string typed = trim_copy(text ? text : "");
    std::string t = typed;
    for (char &c : t)
        c = (char)std::tolower((unsigned char)c);
    // Cleared first so that the keyword choices leave no earlier device behind; "auto" then means
    // any gamepad.
    p.device[0] = '\0';
    if (t.empty() || t == "none")
        p.source = PLAYER_SOURCE_NONE;
    else if (t == "keyboard")
        p.source = PLAYER_SOURCE_KEYBOARD;
    else if (t == "auto" || t == "gamepad" || t == "controller")
        p.source = PLAYER_SOURCE_GAMEPAD;
    else {
        p.source = PLAYER_SOURCE_GAMEPAD;
        std::snprintf(p.device, sizeof p.device, "%s", typed.c_str());
    }
}

void player_inputs_reset()
{
    for (PlayerInput &p : g_players)
        p = PlayerInput{PLAYER_SOURCE_NONE, "", 1, 3277, nullptr, -1, -1, 0, 0, 0, 0, 0};
}

int effective_player_mode_for_sio(const PlayerInput &player, int)
{
    return multitap_digital() ? 2 : (int)player.mode;
}

// Returns the mode unchanged without a policy. Otherwise it gathers stick and d-pad activity, from
// the player's own gamepad first and from other permitted devices only while the flag is still
// unset, and lets the policy decide.
int controller_policy_resolve_mode(int slot, int player, int mode, const PadSources &sources,
                                   const PlayerInput &input, uint16_t buttons, const uint8_t sticks[4])
{
    if (slot < 0 || slot > 1 || !g_mod_controller_policy[slot].callback)
        return mode;
    PSXModControllerPolicyQuery q{};
    q.struct_size = sizeof q;
    q.player = (uint32_t)player;
    q.slot = (uint32_t)slot;
    // The policy sees only 1 or 2: every mode other than 2 is reported as analog.
    q.current_mode = q.configured_mode = mode == 2 ? 2 : 1;
    q.buttons = buttons;
    q.lx = sticks[0];
    q.ly = sticks[1];
    q.rx = sticks[2];
    q.ry = sticks[3];
    const bool own_pad = sources.own && input.source == PLAYER_SOURCE_GAMEPAD && input.gamepad;
    if (own_pad && left_stick_moved(input.gamepad, threshold_of(input)))
        q.stick_moved = 1;
    if (!q.stick_moved && sources.any)
        for_each_gamepad([&](SDL_Gamepad *pad) {
            if (left_stick_moved(pad, controller_deadzone))
                q.stick_moved = 1;
            return q.stick_moved != 0;
        });
    if (own_pad && controller_mapped_dpad_active(input, input.gamepad, input.deadzone))
        q.dpad_active = 1;
    if (!q.dpad_active && sources.any)
        for_each_gamepad([&](SDL_Gamepad *pad) {
            const int w = controller_pad_buttons(map_of_pad(pad), pad, true, controller_deadzone, 0);
            // The d-pad sits in bits 4 to 7, active low. A word of 0xFFEF inverts to 0x10 within
            // the mask, so up counts as touched.
            if (~w & 0xF0)
                q.dpad_active = 1;
            return q.dpad_active != 0;
        });
    if (!q.dpad_active && sources.keyboard && psx_keybinds_dpad_active(pad_sampling_keyboard_state(), player))
        q.dpad_active = 1;
    return ask_policy(slot, q, mode, player);
}

// Tells the serial port whether the pad is connected and can enter config mode, and returns the
// starting mode for the caller to use. A policy supplies both the mode and the capability; without
// one, only a digital pad that is not a wheel lacks config mode.
int assert_sio_pad_profile(int slot, bool connected_extra)
{
    const PlayerInput &p = g_players[slot & 1];
    const int c = multitap_digital() ? 2 : (int)p.mode;
    const ModControllerPolicy &policy = g_mod_controller_policy[slot & 1];
    const int mode = policy.callback ? (int)policy.initial_mode : c;
    sio_set_pad_connected(slot, (p.source != 0 || connected_extra) ? 1 : 0);
    sio_set_pad_config_capable(slot, policy.callback ? (int)policy.config_capable : (c != 2 || p.is_wheel) ? 1 : 0);
    return mode;
}

// Builds one slot's pad from the player's device merged with the keyboard and, for slot 0 with
// development input on, every connected gamepad. Returns 0 with a neutral pad when nothing can
// feed the slot.
int capture_pad_slot_view(int slot, PsxNetPad *pad, bool type_only, bool force_sticks)
{
    if (!pad || slot < 0 || slot > 1)
        return 0;
    *pad = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
    const PlayerInput &player = g_players[slot];
    const int p = slot + 1;
    const bool dev = slot == 0 && dev_any_input_enabled();
    if (!dev && player.source == PLAYER_SOURCE_NONE)
        return 0;
    const PadSources sources{(uint8_t)(player.source != 0), 1, (uint8_t)dev};
    const int m = effective_player_mode_for_sio(player, slot);
    const uint8_t *keys = pad_sampling_keyboard_state();
    const bool keyboard = player.source == PLAYER_SOURCE_KEYBOARD;
    const bool gamepad = player.source == PLAYER_SOURCE_GAMEPAD;
    const uint32_t claimed = p == 1 ? g_p1_claimed_buttons : 0;

    uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
    // Sticks are read before the mode is settled, because a policy may turn a digital player
    // analog and needs their values to decide.
    if (m == 1 || player.is_wheel || g_mod_controller_policy[slot].callback || force_sticks) {
        if (keyboard)
            psx_keybinds_sticks(keys, p, s);
        else if (gamepad && player.gamepad)
            pad_sticks_for(player, s);
    }
    // This word only informs the policy. It is read as if analog, since the real mode is not known
    // yet.
    int w = 0xFFFF;
    if (keyboard)
        w = psx_keybinds_pad_word(keys, p);
    else if (gamepad)
        w = controller_pad_buttons(map_of(player), player.gamepad, true, player.deadzone, claimed);
    const int r = controller_policy_resolve_mode(slot, p, m, sources, player, (uint16_t)w, s);

    // Type 0 is digital, 1 analog and 2 a wheel. The analog flag steers how gamepad buttons are
    // read; live decides whether keyboard and development sticks are also folded in.
    int t;
    bool analog, live;
    if (r == 1) {
        t = player.is_wheel ? 2 : 1;
        analog = live = true;
    } else if (player.is_wheel) {
        t = 2;
        analog = true;
        live = force_sticks;
    } else {
        t = 0;
        analog = live = force_sticks;
    }
    // The policy has been asked by now, so the type is the resolved one; buttons and axes stay
    // neutral.
    if (type_only) {
        pad->type = (uint8_t)t;
        pad->valid = 1;
        return 1;
    }
    int b = 0xFFFF;
    if (keyboard)
        b = psx_keybinds_pad_word(keys, p);
    else if (gamepad)
        b = controller_pad_buttons(map_of(player), player.gamepad, analog, player.deadzone, claimed);
    // Merges the player's keyboard bindings into the word: 0xFFF7 from a gamepad and 0xBFFF from
    // the keyboard give 0xBFF7, both pressed. For a keyboard player this changes nothing.
    b &= psx_keybinds_pad_word(keys, p);
    if (dev)
        for_each_gamepad([&](SDL_Gamepad *gp) {
            b &= controller_pad_buttons(map_of_pad(gp), gp, analog, controller_deadzone, 0);
            return false;
        });
    if (live) {
        psx_keybinds_sticks(keys, p, s);
        if (dev)
            dev_any_controller_sticks(s);
    }
    pad->buttons = (uint16_t)b;
    // A plain digital pad keeps its centred axes even if sticks were read for the policy.
    if (r == 1 || player.is_wheel || force_sticks)
        std::memcpy(pad->axis, s, 4);
    pad->type = (uint8_t)t;
    pad->valid = 1;
    return 1;
}

// Like the view capture, but the pad holds the chosen device alone: no keyboard merge for a
// gamepad player and no development input. The keyboard can still set the d-pad flag shown to a
// policy.
int capture_pad_slot_exclusive(int slot, PsxNetPad *pad, int port)
{
    if (!pad || slot < 0 || slot > 1)
        return 0;
    *pad = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
    const PlayerInput &player = g_players[slot];
    if (player.source == PLAYER_SOURCE_NONE)
        return 0;
    const int p = slot + 1;
    const PadSources sources{1, 1, 0};
    (void)port;  // the serial port has no multitap: the rule reads the same for every port
    const int m = multitap_digital() ? 2 : (int)player.mode;
    const uint8_t *keys = pad_sampling_keyboard_state();
    const bool keyboard = player.source == PLAYER_SOURCE_KEYBOARD;
    const uint32_t claimed = slot == 0 ? g_p1_claimed_buttons : 0;
    uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
    if (m == 1 || player.is_wheel || g_mod_controller_policy[slot].callback) {
        if (keyboard)
            psx_keybinds_sticks(keys, p, s);
        else if (player.gamepad)
            pad_sticks_for(player, s);
    }
    const int w = keyboard ? psx_keybinds_pad_word(keys, p)
                           : controller_pad_buttons(map_of(player), player.gamepad, true, player.deadzone, claimed);
    const int r = controller_policy_resolve_mode(slot, p, m, sources, player, (uint16_t)w, s);
    const bool analog = r == 1;
    // Read again because the resolved mode can differ from the analog reading given to the policy.
    // A wheel is read as analog in either mode.
    const int b = keyboard ? psx_keybinds_pad_word(keys, p)
                           : controller_pad_buttons(map_of(player), player.gamepad, analog || player.is_wheel,
                                                    player.deadzone, claimed);
    pad->buttons = (uint16_t)b;
    pad->type = player.is_wheel ? 2 : analog ? 1 : 0;
    if (analog || player.is_wheel)
        std::memcpy(pad->axis, s, 4);
    pad->valid = 1;
    return 1;
}

// Sends a forced button word to slot 0 without reading any device. The policy is still asked, with
// centred sticks and the d-pad taken from the word.
void apply_input_override_to_sio(int word)
{
    const uint16_t w = (uint16_t)word;
    sio_set_pad_state_slot(0, w);
    const PlayerInput &p1 = g_players[0];
    int b = (p1.source == PLAYER_SOURCE_NONE && dev_any_input_enabled()) ? 1 : (int)p1.mode;
    if (g_mod_controller_policy[0].callback) {
        PSXModControllerPolicyQuery q{};
        q.struct_size = sizeof q;
        q.player = 1;
        q.slot = 0;
        q.current_mode = q.configured_mode = b == 2 ? 2 : 1;
        q.dpad_active = (~w & 0xF0) ? 1 : 0;
        q.buttons = w;
        q.lx = q.ly = q.rx = q.ry = 0x80;
        b = ask_policy(0, q, b, 1);
    }
    const bool analog = b == 1;
    uint8_t lx = 0x80, ly = 0x80;
    if (analog) {
        // In analog mode the d-pad also drives the left stick fully. 0xFFBF (down) gives ly 255
        // and lx 0x80. Down wins over up and right over left when both are pressed.
        ly = !(w & 0x40) ? 255 : !(w & 0x10) ? 0 : 0x80;
        lx = !(w & 0x20) ? 255 : !(w & 0x80) ? 0 : 0x80;
    }
    sio_set_pad_sticks(0, lx, ly, 0x80, 0x80);
    const int type = p1.is_wheel ? 2 : analog ? 1 : 0;
    sio_request_pad_type(0, type);
    psx_selfcheck_note_pad(0, w, lx, ly, 0x80, 0x80, (uint8_t)type);
}

void env_pad_hold_apply()
{
    // The environment is read on the first call only, then remembered, including the result that
    // nothing is held.
    if (s_hold_count < 0) {
        s_hold_count = 0;
        s_hold_words[0] = s_hold_words[1] = 0xFFFF;
        if (const char *v = std::getenv("PSX_HOLD_PADS")) {
            unsigned a = 0xFFFF, b = 0xFFFF;
            // Two hexadecimal words, the second optional. "FFF7" yields a count of 1 and leaves
            // slot 1 alone, while "FFF7,BFFF" also connects slot 1. Text that does not parse gives
            // zero or a negative count, and both mean no hold.
            const int k = std::sscanf(v, "%x,%x", &a, &b);
            s_hold_count = k > 0 ? k : 0;
            s_hold_words[0] = (uint16_t)(k >= 1 ? a : 0xFFFF);
            s_hold_words[1] = (uint16_t)(k >= 2 ? b : 0xFFFF);
            if (s_hold_count > 0)
                std::printf("korvantel: PSX_HOLD_PADS %d port(s)\n", s_hold_count);
        }
    }
    if (s_hold_count <= 0)
        return;
    sio_set_pad_state_slot(0, s_hold_words[0]);
    if (s_hold_count > 1) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, s_hold_words[1]);
    }
}

void env_pad_hold_reset() { s_hold_count = -1; }

int p1_host_axis_value(void *, int axis)
{
    // Only axes 0 to 5 exist here; another index or a missing gamepad reads as 0, a centred value.
    if (axis < 0 || axis > 5 || !g_players[0].gamepad)
        return 0;
    return sdl_layer_gamepad_axis(g_players[0].gamepad, axis);
}

void sample_pad_into_sio()
{
    uint16_t forced = 0xFFFF;
    // A self-check override replaces the whole frame's sampling. The local mouse is reset as well,
    // and no slot goes through the resolve step.
    if (psx_selfcheck_mash_override(&forced)) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(forced);
        return;
    }
    int n = g_offline_pad_count;
    // Keeps the slot within the two entries of g_players whatever the configured count.
    n = n < 1 ? 1 : n > 2 ? 2 : n;
    const uint32_t frame = psx_start_consumer_enabled() ? psx_start_consumer_offline_frame() : 0;
    const PadExtCallbacks *ops = pad_ext_frontend_callbacks();
    for (int slot = 0; slot < n; ++slot) {
        PsxNetPad pad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
        // A slot that does not resolve is skipped, so nothing is sent to the serial port or noted
        // for it this frame.
        if (!pad_ext_resolve(ops, (unsigned)slot, &pad))
            continue;
        psx_pad_apply_to_sio((unsigned)slot, &pad);
        psx_selfcheck_note_pad(slot, pad.buttons, pad.axis[0], pad.axis[1], pad.axis[2], pad.axis[3], pad.type);
        if (psx_start_consumer_enabled())
            psx_start_consumer_note((unsigned)slot, (int)frame, pad.buttons);
        if (slot == 0 && psx_start_bisect_enabled()) {
            const PlayerInput &p1 = g_players[0];
            // Follows bit 3 of the word through three stages: the host device, the resolved pad,
            // and what the serial port holds after the apply above. Reading the port any earlier
            // would show the previous state.
            int host_start = 0;
            if (p1.source == PLAYER_SOURCE_GAMEPAD)
                host_start = p1.gamepad && sdl_layer_gamepad_button(p1.gamepad, 6);
            else if (p1.source == PLAYER_SOURCE_KEYBOARD)
                host_start = !(psx_keybinds_pad_word(pad_sampling_keyboard_state(), 1) & 0x0008);
            const int pressed = !(pad.buttons & 0x0008);
            const int sio_start = !(sio_get_pad_buttons_slot(0) & 0x0008);
            psx_start_bisect_log("offline", (int)frame, host_start, pressed, pressed, sio_start, 1, 0, 0);
        }
    }
}
