// The netplay facade: configuration record, pads and messages.
#include "host/netplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/sio.h"
#include "mods/mod_runtime.h"
#include "platform/clock.h"
#include "platform/hex.h"

namespace {

// The variable's text when set and not empty, else null.
const char *env_text(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Cuts text that does not fit to n - 1 characters and always terminates it, for n above 0. A null
// text empties the field.
void copy_field(char *dst, size_t n, const char *text)
{
    std::snprintf(dst, n, "%s", text ? text : "");
}

// An unset or empty variable leaves *out alone. Text with no leading number gives 0, not the
// default: "3x" reads as 3 and "abc" as 0. No range is checked here.
void env_int(const char *name, int32_t *out)
{
    if (const char *v = env_text(name))
        *out = (int32_t)std::strtol(v, nullptr, 10);
}

} // namespace

void psx_netplay_config_defaults(PsxNetplayConfig *cfg)
{
    if (!cfg)
        return;
    // Zero is the default for every field not set below: netplay off, local slot 0, mode 0 and an
    // empty peer.
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slot_count = 2;
    cfg->input_player = -1;
    cfg->input_delay = 2;
    cfg->prediction_frames = 4;
    cfg->session_id = 1;
    copy_field(cfg->bind, sizeof cfg->bind, "0.0.0.0:7777");
}

// Overlays the environment on a record that already holds its defaults, since a variable that is
// unset leaves its field as it was. Run psx_netplay_config_defaults first.
void psx_netplay_apply_env(PsxNetplayConfig *cfg)
{
    if (!cfg)
        return;
    // This switch can only turn netplay on. A value starting with 0 leaves enabled unchanged,
    // unlike the memory card and spectator switches below, which write either answer.
    if (const char *v = env_text("PSX_NETPLAY"))
        if (v[0] != '0')
            cfg->enabled = 1;
    env_int("PSX_NET_SLOT", &cfg->local_slot);
    env_int("PSX_NET_SLOTS", &cfg->slot_count);
    env_int("PSX_NET_INPUT_PLAYER", &cfg->input_player);
    env_int("PSX_NET_DELAY", &cfg->input_delay);
    env_int("PSX_NET_PREDICTION", &cfg->prediction_frames);
    if (const char *v = env_text("PSX_NET_SESSION_ID"))
        cfg->session_id = (uint32_t)std::strtoul(v, nullptr, 10);
    if (const char *v = env_text("PSX_NET_BIND"))
        copy_field(cfg->bind, sizeof cfg->bind, v);
    if (const char *v = env_text("PSX_NET_PEER"))
        copy_field(cfg->peer, sizeof cfg->peer, v);
    // Only these exact spellings count; another text keeps the transport already in the record.
    if (const char *v = env_text("PSX_NET_TRANSPORT")) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE"))
            cfg->transport = 1;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN"))
            cfg->transport = 2;
    }
    if (const char *v = env_text("PSX_NET_FORCE_TURN"))
        if (v[0] != '0')
            cfg->force_relay = 1;
    if (const char *v = env_text("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb"))
            cfg->mode = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync"))
            cfg->mode = 0;
    }
    if (const char *v = env_text("PSX_NET_GUEST_MEMCARD"))
        cfg->guest_memcard = v[0] != '0';
    if (const char *v = env_text("PSX_NET_HOST_SPECTATES"))
        cfg->host_spectates = v[0] != '0';
    // Stands last so that it overrides PSX_NET_MODE: mode 1 does not leave this function unless
    // the mods support rollback.
    if (!psx_mod_netplay_rollback_supported())
        cfg->mode = 0;
}

// ---- Pads ---------------------------------------------------------------------

void psx_netplay_release_pads() { sio_netplay_canonicalize_session_pads(); }

void psx_netplay_normalize_pad(PsxNetPad *pad)
{
    if (!pad)
        return;
    pad->valid = 1;
    if (pad->type > 3)
        pad->type = 0;
    // Dead zone of 23 steps either side of the centre, ends included: 105 to 151 become 128, while
    // 104 and 152 pass unchanged.
    auto snap = [](uint8_t &a) {
        if (a >= 0x80 - 23 && a <= 0x80 + 23)
            a = 0x80;
    };
    // Type 0 has its axes centred whatever they held, and types 1 and 2 get the dead zone on all
    // four. For type 3 only axis 0 is a stick; the other three carry negcon values, where 128 is
    // no resting point, so they stay untouched.
    switch (pad->type) {
    case 0:
        for (uint8_t &a : pad->axis)
            a = 0x80;
        break;
    case 1:
    case 2:
        for (uint8_t &a : pad->axis)
            snap(a);
        break;
    default:
        snap(pad->axis[0]);
        break;
    }
}

void psx_pad_apply_to_sio(unsigned port, const PsxNetPad *pad)
{
    if (port > 1 || !pad)
        return;
    const int p = (int)port;
    if (sio_pad_on_multitap() && !sio_get_multitap_analog())
        sio_set_pad_config_capable(p, 0);
    sio_set_pad_state_slot(p, pad->buttons);
    // For type 3 the axes are split: axis 0 is the one stick value, and axes 2, 3 and 1, in that
    // order, are the negcon values. Other types send all four as sticks and zeros as negcon
    // values.
    if (pad->type == 3) {
        sio_set_pad_sticks(p, pad->axis[0], 0x80, 0x80, 0x80);
        sio_set_pad_negcon(p, pad->axis[2], pad->axis[3], pad->axis[1]);
    } else {
        sio_set_pad_sticks(p, pad->axis[0], pad->axis[1], pad->axis[2], pad->axis[3]);
        sio_set_pad_negcon(p, 0, 0, 0);
    }
    // Repeats the fallback of psx_netplay_normalize_pad, for a pad that did not go through it.
    sio_request_pad_type(p, pad->type > 3 ? 0 : pad->type);
}

// ---- Messages -----------------------------------------------------------------

const char *netplay_exit_reason_text(const char *id)
{
    static const struct {
        const char *id, *text;
    } k_reasons[] = {
        {"netplay_boot_mismatch",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
        {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
        {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    };
    // A null or unknown id gives null, so the caller must be ready to have no text.
    if (!id)
        return nullptr;
    for (const auto &r : k_reasons)
        if (!std::strcmp(r.id, id))
            return r.text;
    return nullptr;
}

// A since_ms of 0 means no mismatch is being timed, so the answer is 0. The unsigned difference
// survives a wrap of the clock: from 0xFFFFFF00 to 0x00000100 it is 512 ms.
int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms)
{
    return since_ms != 0 && (uint32_t)(now_ms - since_ms) >= hold_ms;
}

void netplay_start_failure_text(int code, int engine_present, const char *bind, const char *peer, int kind,
                                int sys_error, const char *sys_message, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return;
    out[0] = '\0';
    // Host and port of the bind address, split at its last colon.
    char host[64] = "", port[64] = "";
    // The last colon is used because an address may hold colons itself: "[::1]:7777" gives "[::1]"
    // and "7777". An empty host, as in ":7777", is shown as 0.0.0.0. A host over 63 characters
    // leaves both parts empty.
    if (bind) {
        if (const char *colon = std::strrchr(bind, ':')) {
            const size_t host_len = (size_t)(colon - bind);
            if (host_len <= 63) {
                if (host_len == 0)
                    std::snprintf(host, sizeof host, "0.0.0.0");
                else
                    std::snprintf(host, sizeof host, "%.*s", (int)host_len, bind);
                std::snprintf(port, sizeof port, "%s", colon + 1);
            }
        }
    }
    const char *bind_text = bind ? bind : "";
    const char *peer_text = peer ? peer : "";
    char detail[128];
    // The system's text is shown only if it is short, plain ASCII; otherwise the number stands
    // alone. A null message makes printable false at once, which keeps the loop from reading it.
    // At 80 characters the text and its frame fit in detail.
    bool printable = sys_message && *sys_message && std::strlen(sys_message) <= 80;
    for (const char *c = sys_message; printable && *c; ++c)
        printable = *c >= 0x20 && *c <= 0x7E;
    if (printable)
        std::snprintf(detail, sizeof detail, "(system error %d: %s)", sys_error, sys_message);
    else
        std::snprintf(detail, sizeof detail, "(system error %d)", sys_error);

    if (!engine_present) {
        std::snprintf(out, out_size, "This build has no netplay: it was built without the netplay library.");
        return;
    }
    if (code == -3 && kind == 1) {
        // The same socket error has a different number on each system, so the cases are grouped:
        // 98 on Linux, 48 on macOS and 10048 on Windows all mean the address is in use.
        switch (sys_error) {
        case 13:
        case 10013:
            // The precisions bound the inserted text: five characters hold the largest port,
            // 65535, and fifteen hold a full dotted address such as 255.255.255.255.
            std::snprintf(out, out_size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system "
                          "does not allow this port. Choose another port and start again.",
                          port, host, sys_error);
            break;
        case 48:
        case 98:
        case 10048:
            std::snprintf(out, out_size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                          "operating system holds that port. Choose another port and start again.",
                          port, host, sys_error);
            break;
        case 49:
        case 99:
        case 10049:
            std::snprintf(out, out_size,
                          "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                          "computer's addresses. Check the listen address and start again.",
                          host, sys_error);
            break;
        default:
            std::snprintf(out, out_size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, detail);
            break;
        }
    } else if (code == -3 && kind == 3) {
        std::snprintf(out, out_size, "Netplay could not open a network socket %s.", detail);
    } else if (code == -3 && kind == 2) {
        std::snprintf(out, out_size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.",
                      bind_text);
    } else if (code == -3 && kind == 4) {
        std::snprintf(out, out_size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                      peer_text);
    } else if (code == -3) {
        std::snprintf(out, out_size, "Netplay could not start its connection on %.60s.", bind_text);
    } else if (code == -4) {
        std::snprintf(out, out_size, "Netplay could not start the online connection.");
    } else {
        std::snprintf(out, out_size, "Netplay could not start (code %d).", code);
    }
}

// ---- Start-button traces ----------------------------------------------------------

namespace {

// Reads a trace switch once: on only for exactly "1"; turning on prints
// its line.
int trace_switch(int *cache, const char *name, const char *line)
{
    // A cache of -1 means not read yet. The first call stores 0 or 1, so later changes to the
    // environment have no effect and the line is printed at most once.
    if (*cache < 0) {
        const char *v = std::getenv(name);
        *cache = v && !std::strcmp(v, "1") ? 1 : 0;
        if (*cache && line) {
            std::fputs(line, stderr);
            std::fflush(stderr);
        }
    }
    return *cache;
}

int s_bisect = -1, s_bisect_no_gc = -1, s_bisect_no_tiphold = -1, s_bisect_no_catchup = -1,
    s_bisect_no_replay = -1, s_bisect_spin = -1, s_consumer = -1;
uint32_t s_bisect_count = 0;
uint32_t s_consumer_frame = 0;
uint32_t s_consumer_count = 0;
// The last state logged for a slot, which psx_start_consumer_note compares with the next sample to
// find an edge.
struct ConsumerSlot {
    bool seen;
    int sim;
    int start;
} s_consumer_slots[3];

} // namespace

void psx_start_traces_reset_for_tests()
{
    // Back to -1, so that the next query of each switch reads the environment again.
    s_bisect = s_bisect_no_gc = s_bisect_no_tiphold = s_bisect_no_catchup = s_bisect_no_replay = s_bisect_spin =
        s_consumer = -1;
    s_bisect_count = s_consumer_frame = s_consumer_count = 0;
    for (ConsumerSlot &s : s_consumer_slots)
        s = ConsumerSlot{};
}

int psx_start_bisect_enabled()
{
    return trace_switch(&s_bisect, "PSX_START_BISECT",
                        "korvantel: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start "
                        "sample; hold Start 1s offline + online; compare streams)\n");
}
int psx_start_bisect_no_gc_update_in_admit()
{
    return trace_switch(&s_bisect_no_gc, "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                        "korvantel: start-bisect NO GameControllerUpdate in admit spin\n");
}
int psx_start_bisect_no_tiphold_capture()
{
    return trace_switch(&s_bisect_no_tiphold, "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
                        "korvantel: start-bisect NO TipHold capture refresh\n");
}
int psx_start_bisect_no_catchup()
{
    return trace_switch(&s_bisect_no_catchup, "PSX_START_BISECT_NO_CATCHUP",
                        "korvantel: start-bisect NO catch-up budget\n");
}
int psx_start_bisect_no_replay_produce()
{
    return trace_switch(&s_bisect_no_replay, "PSX_START_BISECT_NO_REPLAY_PRODUCE",
                        "korvantel: start-bisect NO Replay tip produce\n");
}
int psx_start_bisect_spin_log() { return trace_switch(&s_bisect_spin, "PSX_START_BISECT_SPIN", nullptr); }
int psx_start_consumer_enabled()
{
    return trace_switch(&s_consumer, "PSX_START_CONSUMER",
                        "korvantel: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO "
                        "apply; hold Start offline + online; compare game-visible timelines)\n");
}

void psx_start_bisect_log(const char *path, int sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim)
{
    if (!psx_start_bisect_enabled())
        return;
    ++s_bisect_count;
    // A negative sample means the stage has no value and prints as "na", apart from a real 0.
    auto tri = [](int v) { return v < 0 ? "na" : v ? "1" : "0"; };
    std::fprintf(stderr,
                 "korvantel: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s "
                 "latch=%d tip_hold=%d resim=%d\n",
                 s_bisect_count, "offline", path ? path : "?", (uint32_t)(platform_clock_ns() / 1000000u),
                 (unsigned)sim, tri(sdl), tri(cap), tri(deb), tri(sio), latch ? 1 : 0, tip_hold ? 1 : 0,
                 resim ? 1 : 0);
    std::fflush(stderr);
}

// Counts up on each call while the trace is on, so frames start at 1 and 0 is left to mean off.
uint32_t psx_start_consumer_offline_frame()
{
    if (!psx_start_consumer_enabled())
        return 0;
    return ++s_consumer_frame;
}

// Logs one line for each new sim, plus one for a Start change within the same sim. If sim 10 is
// noted released, then pressed twice, the second note shows a down arrow and the third prints
// nothing; sim 11, still pressed, prints with "-".
void psx_start_consumer_note(unsigned slot, int sim, unsigned buttons)
{
    if (!psx_start_consumer_enabled() || slot > 2)
        return;
    ConsumerSlot &s = s_consumer_slots[slot];
    // Buttons are active low: 0xFFF7 has bit 3 clear, so Start is down.
    const int start = (buttons & 0x8u) == 0 ? 1 : 0;
    const char *arrow = start ? "\xE2\x86\x93" : "\xE2\x86\x91";
    const char *edge;
    if (!s.seen)
        edge = "-";
    else if (sim == s.sim) {
        if (start == s.start)
            return;
        edge = arrow;
    } else {
        edge = start == s.start ? "-" : arrow;
    }
    ++s_consumer_count;
    std::fprintf(stderr,
                 "korvantel: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 s_consumer_count, "offline", (unsigned)sim, (int)slot, start, edge, buttons,
                 (uint32_t)(platform_clock_ns() / 1000000u), 0);
    std::fflush(stderr);
    s.seen = true;
    s.sim = sim;
    s.start = start;
}

namespace {

// A character that is no hex digit counts as 0.
int hex_value(char c) { return hex_digit_value(c) < 0 ? 0 : hex_digit_value(c); }

}  // namespace

// Mixes the scale into the last eight digits of a 64-digit fingerprint, in place. The buffer must
// hold 65 bytes even when its text is shorter, because a text of another length is first replaced
// by the placeholder and its terminator.
void netplay_fingerprint_fold_cycle_scale(char *fp, uint32_t scale)
{
    if (!fp)
        return;
    static const char kPlaceholder[] = "6b76637963736361000000000000000000000000000000000000000000000000";
    if (std::strlen(fp) != 64)
        std::memcpy(fp, kPlaceholder, 65);
    // The top byte tags the text as a cycle scale.
    char tagged[9];
    // The scale keeps its low 24 bits beneath the tag: 0x100 becomes "5c000100". If the
    // fingerprint ends in "00000000", those digits become the new ending. Since the mix is an
    // exclusive or, folding the same scale twice restores a lowercase hex text.
    std::snprintf(tagged, sizeof tagged, "%08x", (scale & 0x00FFFFFFu) | 0x5C000000u);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 64; ++i) {
        int v = hex_value(fp[i]);
        if (i >= 56)
            v ^= hex_value(tagged[i - 56]);
        fp[i] = kHex[v];
    }
}

// A first-player source wins, and no source at all also gives 0. Only a second-player source on
// its own leads to 1.
int netplay_input_player_for_sources(bool player1_source, bool player2_source, int local_slot)
{
    if (player1_source)
        return 0;
    if (!player2_source)
        return 0;
    const bool slot_has_source = local_slot == 0 ? player1_source : local_slot == 1 ? player2_source : false;
    return slot_has_source ? local_slot : 1;
}
