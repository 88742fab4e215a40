// The netplay facade without an engine: configuration, pads, messages, the
// offline answers of the entry points, BIOS settlement and seat mapping.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/sio.h"
#include "host/lobby.h"
#include "host/netplay.h"
#include "host/netplay_settle.h"

namespace {

// Sets a variable for the life of the object. The destructor removes the variable instead of
// restoring an earlier value, so a name that was already set in the process is gone afterwards.
// Two objects may share a name: the later value wins, and the second removal does nothing.
struct EnvSet {
    // An owned copy, so the destructor does not depend on the caller's pointer.
    std::string name;
    EnvSet(const char *n, const char *v) : name(n) { setenv(n, v, 1); }
    ~EnvSet() { unsetenv(name.c_str()); }
};

PsxNetplayConfig from_env()
{
    PsxNetplayConfig c;
    // The pattern makes a field that the defaults forget to write show up as garbage; zeroed
    // memory would hide it behind an expected 0.
    std::memset(&c, 0x5A, sizeof c);
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    return c;
}

} // namespace

TEST(NetplayConfig, Defaults)
{
    // Reads the real process environment, so these values hold only while none of the variables
    // that psx_netplay_apply_env reads is set.
    const PsxNetplayConfig c = from_env();
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.local_slot, 0);
    EXPECT_EQ(c.slot_count, 2);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.input_delay, 2);
    EXPECT_EQ(c.prediction_frames, 4);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer, "");
    EXPECT_EQ(c.transport, 0);
    EXPECT_EQ(c.mode, 0);
    EXPECT_EQ(c.seat_map[8], 0);
    EXPECT_STREQ(c.content_fp, "");
    // A null configuration must be accepted by both calls; reaching the end of the test is the
    // check.
    psx_netplay_config_defaults(nullptr);
    psx_netplay_apply_env(nullptr);
}

TEST(NetplayConfig, EnvironmentOverridesAndCuts)
{
    const std::string long_text(100, 'x');
    // These objects live to the end of the test. The later blocks set some of the same names
    // again, and setenv overwrites, so from then on the new values are the ones read.
    EnvSet a("PSX_NETPLAY", "yes"), b("PSX_NET_SLOT", "1"), c("PSX_NET_SLOTS", "3"), d("PSX_NET_INPUT_PLAYER", "2"),
        e("PSX_NET_DELAY", "4"), f("PSX_NET_PREDICTION", "7"), g("PSX_NET_SESSION_ID", "4294967295"),
        h("PSX_NET_BIND", long_text.c_str()), i("PSX_NET_PEER", "1.2.3.4:9"), j("PSX_NET_TRANSPORT", "LAN"),
        k("PSX_NET_FORCE_TURN", "1"), l("PSX_NET_MODE", "rb"), m("PSX_NET_GUEST_MEMCARD", "x"),
        n("PSX_NET_HOST_SPECTATES", "1");
    PsxNetplayConfig cfg = from_env();
    EXPECT_EQ(cfg.enabled, 1);
    EXPECT_EQ(cfg.local_slot, 1);
    EXPECT_EQ(cfg.slot_count, 3);
    EXPECT_EQ(cfg.input_player, 2);
    EXPECT_EQ(cfg.input_delay, 4);
    EXPECT_EQ(cfg.prediction_frames, 7);
    // The largest 32-bit value must come through the parse without being clamped or turned
    // negative.
    EXPECT_EQ(cfg.session_id, 4294967295u);
    // Of the 100 characters, 63 are kept. Reading the field as a C string also needs the
    // terminator behind them.
    EXPECT_EQ(std::string(cfg.bind), long_text.substr(0, 63));
    EXPECT_STREQ(cfg.peer, "1.2.3.4:9");
    EXPECT_EQ(cfg.transport, 2);
    EXPECT_EQ(cfg.force_relay, 1);
    EXPECT_EQ(cfg.mode, 1);  // no mods restrict rollback in this build
    EXPECT_EQ(cfg.guest_memcard, 1);
    EXPECT_EQ(cfg.host_spectates, 1);

    // Values that are not understood leave the field alone; "0" clears
    // nothing that was never set and sets nothing.
    EnvSet t("PSX_NET_TRANSPORT", "udp"), mo("PSX_NET_MODE", "fast"), np("PSX_NETPLAY", "0"),
        gm("PSX_NET_GUEST_MEMCARD", "0"), ft("PSX_NET_FORCE_TURN", "0");
    // from_env builds the configuration afresh, so a field left alone shows its default and not
    // the value from the first read: transport goes back from 2 to 0, mode from 1 to 0.
    cfg = from_env();
    EXPECT_EQ(cfg.transport, 0);
    EXPECT_EQ(cfg.mode, 0);
    EXPECT_EQ(cfg.enabled, 0);
    EXPECT_EQ(cfg.guest_memcard, 0);
    EXPECT_EQ(cfg.force_relay, 0);

    EnvSet ice("PSX_NET_TRANSPORT", "ice"), dl("PSX_NET_MODE", "delay-sync"), empty("PSX_NET_SLOTS", "");
    cfg = from_env();
    EXPECT_EQ(cfg.transport, 1);
    EXPECT_EQ(cfg.mode, 0);
    EXPECT_EQ(cfg.slot_count, 2);
}

TEST(NetplayPads, Normalisation)
{
    // Each row holds a raw pad (buttons, four axes, type, valid) followed by the axes and type
    // expected after normalising. The rows enter with valid 0, so the 1 checked below has to come
    // from the call.
    struct Case {
        PsxNetPad in;
        uint8_t axis[4];
        uint8_t type;
    } cases[] = {
        // Unknown type: digital, every axis centred.
        {{0xFFF7, {0, 255, 10, 200}, 7, 0}, {0x80, 0x80, 0x80, 0x80}, 0},
        {{0xFFFF, {1, 2, 3, 4}, 0, 0}, {0x80, 0x80, 0x80, 0x80}, 0},
        // Analog: within 23 of the centre snaps.
        {{0xFFFF, {105, 151, 104, 152}, 1, 0}, {0x80, 0x80, 104, 152}, 1},
        {{0xFFFF, {128, 110, 0, 255}, 2, 0}, {0x80, 0x80, 0, 255}, 2},
        // NeGcon: only the twist snaps; the analogue buttons keep values.
        {{0xFFFF, {140, 120, 130, 128}, 3, 0}, {0x80, 120, 130, 128}, 3},
    };
    // The reference is not const because the pad is rewritten in place. In the analog rows 105 and
    // 151 are exactly 23 from 128 and become 0x80, while 104 and 152 are 24 away and stay. In the
    // NeGcon row 140 snaps because it is the twist, yet 120 stays although it is nearer to the
    // centre.
    for (Case &c : cases) {
        psx_netplay_normalize_pad(&c.in);
        EXPECT_EQ(c.in.valid, 1);
        EXPECT_EQ(c.in.type, c.type);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(c.in.axis[k], c.axis[k]) << "type " << (int)c.type << " axis " << k;
    }
    psx_netplay_normalize_pad(nullptr);
}

TEST(NetplayPads, ApplyToSerialPort)
{
    // The pads live in process-wide state, so the test starts by initialising the port and
    // connecting both slots.
    sio_init();
    sio_connect_pad(0);
    sio_connect_pad(1);
    // Button bits are active low: 0xFFF7 has only bit 3 clear, which means Start is held and
    // nothing else.
    const PsxNetPad analog{0xFFF7, {10, 20, 30, 40}, 1, 1};
    psx_pad_apply_to_sio(0, &analog);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
    uint8_t sticks[4], negcon[3];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 10);
    EXPECT_EQ(sticks[3], 40);
    sio_get_pad_negcon(0, negcon);
    // The OR is 0 only when all three bytes are 0, so an analog pad must leave no NeGcon values
    // behind.
    EXPECT_EQ(negcon[0] | negcon[1] | negcon[2], 0);

    // A NeGcon pad is split in two: axis 0, the twist, goes to the first stick byte, the other
    // stick bytes are centred, and the remaining three axes go to the analogue buttons.
    const PsxNetPad wheel{0xFFFE, {200, 11, 22, 33}, 3, 1};
    psx_pad_apply_to_sio(1, &wheel);
    sio_get_pad_sticks(1, sticks);
    EXPECT_EQ(sticks[0], 200);
    EXPECT_EQ(sticks[1], 0x80);
    EXPECT_EQ(sticks[2], 0x80);
    sio_get_pad_negcon(1, negcon);
    EXPECT_EQ(negcon[0], 22);  // I, II, L from axes 2, 3, 1
    EXPECT_EQ(negcon[1], 33);
    EXPECT_EQ(negcon[2], 11);

    // Port 2 and a missing pad are ignored.
    const PsxNetPad other{0x0000, {1, 1, 1, 1}, 0, 1};
    // This pad has every button bit clear, so if it reached either port the two button checks
    // below would fail.
    psx_pad_apply_to_sio(2, &other);
    psx_pad_apply_to_sio(0, nullptr);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFE);
}

TEST(NetplayMessages, ExitReasonsAndMismatchHold)
{
    EXPECT_STREQ(netplay_exit_reason_text("netplay_peer_disconnect"),
                 "The match ended: the other player left or stopped responding.");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_admit_stall"),
                 "The match ended: the players' games stopped running in step.");
    // An unknown reason gives null and no general sentence, so a caller has to test the result
    // before printing it.
    EXPECT_EQ(netplay_exit_reason_text("netplay_other"), nullptr);
    EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);

    // The arguments are the start time, the time now and the hold. A start of 0 means no mismatch
    // is being timed, so even 100000 is not final. The limit is inclusive: 4000 - 1000 = 3000 is
    // final, 2999 is not. The subtraction is unsigned, so in the wrapped case below 0x1BB8 -
    // 0xFFFFF000 gives 11192 and still counts as past the hold.
    EXPECT_FALSE(netplay_boot_mismatch_final(0, 100000, 3000));
    EXPECT_TRUE(netplay_boot_mismatch_final(1000, 4000, 3000));
    EXPECT_FALSE(netplay_boot_mismatch_final(1000, 3999, 3000));
    // The clock wraps at 32 bits.
    EXPECT_TRUE(netplay_boot_mismatch_final(0xFFFFF000u, 0x00000BB8u + 0x1000u, 3000));
}

TEST(NetplayMessages, StartFailureTexts)
{
    char out[256];
    // Refills the whole buffer before each call so that text from the previous call cannot satisfy
    // a check. The last parameter lets a case announce a smaller buffer than the real one.
    auto text = [&](int code, int engine, const char *bind, const char *peer, int kind, int err, const char *msg,
                    size_t n = sizeof out) {
        std::memset(out, 'Z', sizeof out);
        netplay_start_failure_text(code, engine, bind, peer, kind, err, msg, out, n);
        return std::string(out);
    };
    // With the engine flag at 0 this sentence wins over everything else: codes -1, -3 and 7 all
    // give it, even when a socket error is passed along.
    const std::string none = "This build has no netplay: it was built without the netplay library.";
    EXPECT_EQ(text(-1, 0, "0.0.0.0:7777", "", 0, 0, nullptr), none);
    EXPECT_EQ(text(-3, 0, "0.0.0.0:7777", "", 1, 98, "in use"), none);
    // A size of 9 leaves room for eight characters and the terminator.
    EXPECT_EQ(text(7, 0, nullptr, nullptr, 0, 0, nullptr, 9), none.substr(0, 8));

    // For code -3 the kind picks the sentence, and for kind 1 the system error picks the advice.
    // The listen address is split at the colon into host and port.
    EXPECT_EQ(text(-3, 1, "192.168.1.5:7777", "", 1, 98, nullptr),
              "Netplay could not open UDP port 7777 on 192.168.1.5 (system error 98). Another program or the "
              "operating system holds that port. Choose another port and start again.");
    EXPECT_EQ(text(-3, 1, ":123456", "", 1, 10013, nullptr),
              "Netplay could not open UDP port 12345 on 0.0.0.0 (system error 10013). The operating system does not "
              "allow this port. Choose another port and start again.");
    EXPECT_EQ(text(-3, 1, "10.0.0.9:1", "", 1, 99, nullptr),
              "Netplay could not listen on 10.0.0.9 (system error 99). That address is not one of this computer's "
              "addresses. Check the listen address and start again.");
    // A message with a control character is dropped whole, not cleaned. The literal is written in
    // two pieces because the hex escape would otherwise swallow the "de" of "denied".
    EXPECT_EQ(text(-3, 1, "h:5", "", 1, 5, "Access\x01" "denied"), "Netplay could not open UDP port 5 on h (system error 5).");
    // Without a colon neither half is filled in, which leaves the two gaps in the sentence.
    EXPECT_EQ(text(-3, 1, "nocolon", "", 1, 5, "Bad thing"),
              "Netplay could not open UDP port  on  (system error 5: Bad thing).");
    EXPECT_EQ(text(-3, 1, "h:5", "", 3, 24, "Too many open files"),
              "Netplay could not open a network socket (system error 24: Too many open files).");
    EXPECT_EQ(text(-3, 1, "garbage", "", 2, 0, nullptr),
              "Netplay could not start: \"garbage\" is not an address and a port to listen on.");
    EXPECT_EQ(text(-3, 1, "h:1", "peer?", 4, 0, nullptr),
              "Netplay could not start: the other player's address \"peer?\" could not be used.");
    // An unlisted kind falls back to a general sentence, and a null address prints as nothing.
    EXPECT_EQ(text(-3, 1, nullptr, nullptr, 9, 0, nullptr), "Netplay could not start its connection on .");
    EXPECT_EQ(text(-4, 1, "h:1", "", 0, 0, nullptr), "Netplay could not start the online connection.");
    // A code without its own sentence is quoted by number, so the report still identifies it.
    EXPECT_EQ(text(-9, 1, "h:1", "", 0, 0, nullptr), "Netplay could not start (code -9).");
    // A system message longer than 80 characters is left out.
    EXPECT_EQ(text(-3, 1, "h:1", "", 3, 1, std::string(81, 'm').c_str()),
              "Netplay could not open a network socket (system error 1).");

    // With size 0 there is no room even for a terminator, so the first byte must survive.
    out[0] = 'Z';
    netplay_start_failure_text(-1, 0, nullptr, nullptr, 0, 0, nullptr, out, 0);
    EXPECT_EQ(out[0], 'Z');
    netplay_start_failure_text(-1, 0, nullptr, nullptr, 0, 0, nullptr, nullptr, 10);
}

TEST(NetplayStubs, OfflineAnswers)
{
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    // Even a valid default configuration is refused with -1, the same code for which the failure
    // text says that netplay is not built in.
    EXPECT_EQ(psx_netplay_start(&cfg), -1);
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_is_resimulating(), 0);
    // Slot 0 is a real slot, so having no session is told apart by -1.
    EXPECT_EQ(psx_netplay_local_slot(), -1);
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_EQ(psx_netplay_input_delay(), 2);
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
    // Starts at 0, which would mean every button held. The call must store 0xFFFF, nothing
    // pressed, although it returns 0.
    uint16_t buttons = 0;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
    EXPECT_EQ(buttons, 0xFFFF);
    EXPECT_EQ(psx_netplay_live_pad_buttons(nullptr), 0);

    // "off", cut to the buffer and terminated; the outputs zeroed.
    for (size_t n : {1, 2, 3, 4, 16}) {
        SCOPED_TRACE(n);
        // A size of n holds n - 1 characters: 1 gives an empty text, 3 gives "of", and 4 is the
        // first size that fits "off".
        const std::string want = std::string("off").substr(0, n - 1);
        // The extra byte holds the test's own terminator, so reading the text stays inside the
        // array even if the callee writes none.
        char buf[17];
        auto check = [&] {
            EXPECT_EQ(std::string(buf), want);
            for (size_t k = n; k < 16; ++k)
                EXPECT_EQ(buf[k], 'Z') << "written past the buffer at " << k;
        };
        std::memset(buf, 'Z', sizeof buf);
        buf[16] = '\0';
        psx_netplay_link_diag(buf, n);
        check();
        int a = 5, b = 5;
        std::memset(buf, 'Z', sizeof buf);
        buf[16] = '\0';
        EXPECT_EQ(psx_netplay_diag_snapshot(buf, n, &a, &b), 0);
        check();
        EXPECT_EQ(a + b, 0);
        // Set again because the previous call zeroed both; otherwise the next check would pass
        // without a write.
        a = b = 5;
        std::memset(buf, 'Z', sizeof buf);
        buf[16] = '\0';
        psx_netplay_admit_wait_info(buf, n, &a, &b);
        check();
        EXPECT_EQ(a + b, 0);
    }
    char untouched = 'Z';
    psx_netplay_link_diag(&untouched, 0);
    EXPECT_EQ(untouched, 'Z');
    psx_netplay_link_diag(nullptr, 8);
    psx_netplay_diag_snapshot(nullptr, 0, nullptr, nullptr);
}

TEST(LobbyStubs, OfflineAnswers)
{
    EXPECT_EQ(psx_lobby_connected(), 0);
    EXPECT_EQ(psx_lobby_create("room", 2), -1);
    EXPECT_STREQ(psx_lobby_display_name(), "");
    EXPECT_STREQ(psx_lobby_game_version(), "0.2.1");
    EXPECT_EQ(psx_lobby_spectator_slot_base(), 64);
    // Runs one step past each end, so both -1 and 8 must be refused.
    for (int seat = -1; seat <= 8; ++seat)
        EXPECT_EQ(psx_lobby_seat_valid(seat), seat >= 0 && seat <= 7 ? 1 : 0) << seat;
    // Fatal on failure, since the next line dereferences the pointer. The block exists offline too
    // and says through its present field that it is empty.
    ASSERT_NE(psx_lobby_match_caps(), nullptr);
    EXPECT_EQ(psx_lobby_match_caps()->present, 0u);
    ASSERT_NE(psx_lobby_join_info(), nullptr);
    EXPECT_EQ(psx_lobby_join_info()->present, 0u);

    // Nine bytes is exactly "openbios" with its terminator. At size 8 the call fails instead of
    // cutting the name, and it must leave both the name and the CRC untouched.
    char out[9];
    std::memset(out, 'Z', sizeof out);
    uint32_t crc = 7;
    EXPECT_EQ(psx_lobby_settle_session_bios(out, 8, &crc, nullptr, 0), -1);
    EXPECT_EQ(out[0], 'Z');
    EXPECT_EQ(crc, 7u);
    // Starts with text in it so that the success path is seen to clear it.
    char text[4] = "abc";
    EXPECT_EQ(psx_lobby_settle_session_bios(out, 9, &crc, text, sizeof text), 0);
    EXPECT_STREQ(out, "openbios");
    EXPECT_EQ(crc, 0u);
    EXPECT_STREQ(text, "");

    char buf[16];
    EXPECT_EQ(psx_lobby_replay_room("r", buf, sizeof buf, nullptr), -1);
    // The explanation is cut to 15 characters plus the terminator. The next call then has to clear
    // this leftover text even though it reports no failure.
    EXPECT_STREQ(buf, "this build has ");
    EXPECT_EQ(psx_lobby_mod_xfer_failed(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");

    {
        setenv("PSX_NET_LOBBY_URL", "ws://example.test:1", 1);
        EXPECT_STREQ(psx_lobby_default_url(), "ws://example.test:1");
        unsetenv("PSX_NET_LOBBY_URL");
    }
    // Asked again after the variable is removed: the answer must change from the override, so the
    // address may not be kept from the first call. Only the scheme and the port are pinned here.
    const std::string url = psx_lobby_default_url();
    EXPECT_EQ(url.rfind("ws://", 0), 0u);
    EXPECT_NE(url.find(":8765"), std::string::npos);
}

TEST(NetplayTraces, SwitchOnlyForExactlyOne)
{
    // Clears whatever an earlier test left in the trace state, so that the counters and the ON
    // line start afresh.
    psx_start_traces_reset_for_tests();
    setenv("PSX_START_BISECT", "11", 1);
    setenv("PSX_START_CONSUMER", "1", 1);
    // Capturing has to begin before the switches are first queried, because the ON line must be
    // the very first thing in the captured text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_bisect_enabled(), 0);
    psx_start_bisect_log("sdl", 1, 1, 0, -1, 1, 0, 0, 0);
    EXPECT_EQ(psx_start_consumer_enabled(), 1);
    EXPECT_EQ(psx_start_consumer_enabled(), 1);  // the ON line once
    EXPECT_EQ(psx_start_consumer_offline_frame(), 1u);
    EXPECT_EQ(psx_start_consumer_offline_frame(), 2u);
    // The arguments are slot, simulation frame and buttons. A note is written when the frame is
    // new or the Start bit has changed; the edge compares Start with the note before.
    psx_start_consumer_note(0, 5, 0xFFFF);  // first note: hyphen
    psx_start_consumer_note(0, 5, 0xFFFF);  // same sim, no change: nothing
    psx_start_consumer_note(0, 5, 0xFFF7);  // same sim, pressed: down arrow
    psx_start_consumer_note(0, 6, 0xFFF7);  // new sim, unchanged: hyphen
    psx_start_consumer_note(0, 7, 0xFFFF);  // new sim, released: up arrow
    psx_start_consumer_note(3, 7, 0xFFF7);  // no such slot
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("PSX_START_BISECT");
    unsetenv("PSX_START_CONSUMER");
    psx_start_traces_reset_for_tests();  // the switches off again for the tests after
    // The value "11" does not switch the trace on, so the log call above must have written
    // nothing.
    EXPECT_EQ(err.find("start-bisect"), std::string::npos) << err;
    EXPECT_EQ(err.rfind("korvantel: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit", 0), 0u)
        << err;
    // Collects what stands between each "edge=" and the following space. Five notes for slot 0
    // give four entries, since the repeated one is silent, and the note for slot 3 adds none.
    std::vector<std::string> edges;
    for (size_t p = err.find("edge="); p != std::string::npos; p = err.find("edge=", p + 1))
        edges.push_back(err.substr(p + 5, err.find(' ', p) - p - 5));
    EXPECT_EQ(edges, (std::vector<std::string>{"-", "\xE2\x86\x93", "-", "\xE2\x86\x91"}));
    // The counter n advances only for written lines: the third call is n=2 and the fifth is n=4.
    // Start reads 1 for fff7 because the bit is active low.
    EXPECT_NE(err.find("n=2 mode=offline sim=5 slot=0 start=1 edge=\xE2\x86\x93 buttons=fff7 wall_ms="),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("n=4 mode=offline sim=7 slot=0 start=0"), std::string::npos) << err;
}

// Kind 0 settles on OpenBIOS, 1 on the shared retail image and 2 is a refusal. Equal CRCs keep the
// retail image unless there is a vote for OpenBIOS, nobody vetoes and all players have it. Without
// a common CRC, OpenBIOS is used if every seated player has it, and otherwise the match is
// refused.
TEST(NetplayBios, Settlement)
{
    using P = NetplayBiosPlayer;
    // On a refusal, first and second name the players at fault. Second is -1 when the trouble is a
    // missing dump and not two differing CRCs. An empty seat counts as a missing dump but does not
    // stand in the way of OpenBIOS. In the last row player 0 lacks a dump, and the later clash of
    // 0x11 and 0x22 does not replace that finding.
    struct Case {
        const char *name;
        std::vector<P> players;
        NetplayBiosSettlement want;
    } cases[] = {
        {"same retail CRC, no vote", {{1, 0, 1, 0, 0xAABBCCDD, 0}, {1, 1, 1, 0, 0xAABBCCDD, 0}}, {1, 0xAABBCCDD, -1, -1}},
        {"same CRC, a vote, all have OpenBIOS", {{1, 1, 1, 1, 0x11, 0}, {1, 1, 1, 0, 0x11, 0}}, {0, 0, -1, -1}},
        {"same CRC, a vote, a veto", {{1, 1, 1, 1, 0x11, 0}, {1, 1, 1, 0, 0x11, 1}}, {1, 0x11, -1, -1}},
        {"same CRC, a vote, one lacks OpenBIOS", {{1, 1, 1, 1, 0x11, 0}, {1, 0, 1, 0, 0x11, 0}}, {1, 0x11, -1, -1}},
        {"different CRCs, both OpenBIOS", {{1, 1, 1, 0, 0x11, 0}, {1, 1, 1, 0, 0x22, 0}}, {0, 0, -1, -1}},
        {"different CRCs, one lacks OpenBIOS", {{1, 1, 1, 0, 0x11, 0}, {1, 0, 1, 0, 0x22, 0}}, {2, 0, 0, 1}},
        {"no dump, one lacks OpenBIOS", {{1, 1, 1, 0, 0x11, 0}, {1, 0, 0, 0, 0, 0}}, {2, 0, 1, -1}},
        {"empty seat first", {{0, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 0x11, 0}}, {2, 0, 0, -1}},
        {"empty seat, the rest OpenBIOS", {{1, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}, {0, 0, -1, -1}},
        {"reference after a first event", {{1, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 0x11, 0}, {1, 0, 1, 0, 0x22, 0}}, {2, 0, 0, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NetplayBiosSettlement s = netplay_bios_settle(c.players.data(), (int)c.players.size());
        EXPECT_EQ(s.kind, c.want.kind);
        EXPECT_EQ(s.crc, c.want.crc);
        EXPECT_EQ(s.first, c.want.first);
        EXPECT_EQ(s.second, c.want.second);
    }
    // A null list gives kind 0 whatever the count says.
    EXPECT_EQ(netplay_bios_settle(nullptr, 2).kind, 0u);

    char buf[200];
    // The CRCs differ and the second player lacks OpenBIOS, so this settles as kind 2 with players
    // 0 and 1. The text prints both CRCs as eight digits, padding 0x22 to 00000022.
    const P two[] = {{1, 1, 1, 0, 0x1234abcd, 0}, {1, 0, 1, 0, 0x22, 0}};
    NetplayBiosSettlement s = netplay_bios_settle(two, 2);
    netplay_bios_describe_refusal(&s, two, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "Players use different BIOS images (BIOS 1234abcd and BIOS 00000022), and not everyone has "
                      "OpenBIOS. Use the same BIOS dump.");
    // Without the player list the CRCs cannot be looked up, so the missing-dump sentence is used
    // although the settlement names two players.
    netplay_bios_describe_refusal(&s, nullptr, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "A player has no usable BIOS dump for this game (or an older build), and not everyone has "
                      "OpenBIOS.");
    // Kind 1 is not a refusal; the buffer must be emptied, not left with the previous sentence.
    s.kind = 1;
    netplay_bios_describe_refusal(&s, two, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "");

    EXPECT_STREQ(netplay_bios_token(0), "openbios");
    EXPECT_STREQ(netplay_bios_token(1), "scph1001");
    EXPECT_STREQ(netplay_bios_token(2), "");
}

TEST(NetplayBios, CrcText)
{
    char buf[16] = "zz";
    netplay_bios_format_crc(0xABCDEF01, buf, sizeof buf);
    EXPECT_STREQ(buf, "abcdef01");
    // A CRC of 0 stands for no CRC, so it prints as nothing and not as eight zeros.
    netplay_bios_format_crc(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    netplay_bios_format_crc(0x12345678, buf, 5);
    EXPECT_STREQ(buf, "1234");

    // Blanks around the text are skipped, and what remains must be exactly eight hex digits in
    // either case. Anything else gives 0, the same value that the formatter treats as no CRC.
    const std::pair<const char *, uint32_t> cases[] = {
        {" \tAbCdEf01\r\n", 0xABCDEF01}, {"00000001", 1},   {"1234567", 0}, {"123456789", 0},
        {"1234567g", 0},                 {"12345678x", 0}, {"", 0},        {nullptr, 0},
    };
    for (const auto &[text, want] : cases)
        EXPECT_EQ(netplay_bios_parse_crc(text), want) << (text ? text : "(null)");
}

TEST(NetplaySeats, TransportDecision)
{
    // The first two rows differ only in transport, where 0 leads to 2 and 2 leads to -1. The first
    // and third differ only in the last flag, without which the answer is -1 as well.
    struct Case {
        int transport, c1, c2, c3, c4, c5, c6, want;
    } cases[] = {
        {0, 1, 0, 0, 0, 0, 1, 2}, {2, 1, 0, 0, 0, 0, 1, -1}, {0, 1, 0, 0, 0, 0, 0, -1},
        {0, 0, 1, 0, 0, 0, 0, 0}, {2, 0, 0, 1, 0, 0, 1, 0},  {0, 0, 0, 1, 0, 1, 0, 0},
        {0, 0, 0, 0, 1, 0, 0, -1}, {1, 0, 0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 1, 0},
    };
    // On a failure the seven inputs are printed as one run of digits, so the first row reads
    // 0100001.
    for (const Case &c : cases)
        EXPECT_EQ(psx_transport_decide(c.transport, c.c1, c.c2, c.c3, c.c4, c.c5, c.c6), c.want)
            << c.transport << c.c1 << c.c2 << c.c3 << c.c4 << c.c5 << c.c6;
}

TEST(NetplaySeats, SeatMapping)
{
    // Valid slots run from 1 to slot_count - 1, and each must be filled exactly once. With
    // one_based the seat is raised by one, so seats 0 and 1 become slots 1 and 2. Seat 2 becomes
    // 3, which is too high for a count of 3, and seat -1 becomes 0, which is refused too.
    struct Case {
        const char *name;
        std::vector<int32_t> seats;
        int slot_count, one_based, by_id;
        int want_error;
        std::vector<int32_t> want_slots;
    } cases[] = {
        {"one-based", {0, 1}, 3, 1, 0, 0, {1, 2}},
        {"zero-based", {2, 1}, 3, 0, 0, 0, {2, 1}},
        {"same seat twice", {0, 0}, 3, 1, 0, 3, {}},
        {"a slot left empty", {0}, 3, 1, 0, 4, {}},
        {"seat 0 without one_based", {0, 1}, 3, 0, 0, 2, {}},
        {"slot beyond the count", {2}, 3, 1, 0, 2, {}},
        {"negative seat", {-1}, 2, 1, 0, 2, {}},
        // The one-based step at the top of the range: no overflow, still
        // no slot.
        {"INT32_MAX one-based", {INT32_MAX}, 2, 1, 0, 2, {}},
        {"by id", {70, 50}, 3, 0, 1, 0, {2, 1}},
        {"by id unknown", {99}, 2, 0, 1, 2, {}},
        {"no seats", {}, 2, 0, 0, 1, {}},
        {"slot count 1", {0}, 1, 1, 0, 1, {}},
        {"slot count 33", {0}, 33, 1, 0, 1, {}},
    };
    // In by-id mode a seat is looked up here and its index is the slot: 70 maps to 2 and 50 to 1,
    // while 99 is not found and gives error 2.
    const int32_t peer_ids[3] = {0, 50, 70};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The marker value is neither a slot nor an error code, so the results checked below have
        // to be written by the call, including the 0 on success.
        int32_t slots[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
        int32_t err = -9;
        // data() of an empty vector may be null, so another valid pointer is passed with a count
        // of 0. That way the error comes from the count and not from the pointer.
        const int r = psx_ice_hub_map_seats(c.by_id ? peer_ids : nullptr, c.by_id, c.slot_count, c.one_based,
                                            c.seats.empty() ? peer_ids : c.seats.data(), (unsigned)c.seats.size(),
                                            slots, &err);
        EXPECT_EQ(r, c.want_error ? -1 : 0);
        EXPECT_EQ(err, c.want_error);
        for (size_t k = 0; k < c.want_slots.size(); ++k)
            EXPECT_EQ(slots[k], c.want_slots[k]);
    }
    int32_t slots[2];
    const int32_t seats[1] = {0};
    // By-id mode needs the id table and every mode needs the output array, but the error output
    // may be null on failure and on success.
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 1, 2, 0, seats, 1, slots, nullptr), -1);
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 2, 1, seats, 1, nullptr, nullptr), -1);
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 2, 1, seats, 1, slots, nullptr), 0);
    EXPECT_EQ(slots[0], 1);

    EXPECT_STREQ(psx_ice_hub_map_error_text(0), "ok");
    EXPECT_STREQ(psx_ice_hub_map_error_text(3), "two connections for one seat");
    EXPECT_STREQ(psx_ice_hub_map_error_text(5), "unknown");
}

// A session's content fingerprint carries the guest cycle scale in its last
// eight digits, so peers at different scales never agree; folding twice
// gives the fingerprint back.
TEST(NetplayFacade, FingerprintCarriesTheGuestCycleScale)
{
    const std::string a64(64, 'a');
    // The last eight digits are XORed with a word made of the tag byte 5c on top and the low 24
    // bits of the scale. For 0x1234567 that word is 5c234567, and with aaaaaaaa it gives f689efcd;
    // the 01 on top is lost. A text that is not 64 digits long is first replaced by a fixed
    // placeholder of full length.
    struct Case {
        std::string fp;
        uint32_t scale;
        std::string want;
    } cases[] = {
        {a64, 2, std::string(56, 'a') + "f6aaaaa8"},                  // a ^ "5c000002"
        {std::string(64, 'A'), 2, std::string(56, 'a') + "f6aaaaa8"}, // digits read case-blind
        {a64, 0x1234567, std::string(56, 'a') + "f689efcd"},           // the top byte is the tag's
        {"", 3, std::string("6b76637963736361") + std::string(40, '0') + "5c000003"},  // the placeholder
        {"abc", 3, std::string("6b76637963736361") + std::string(40, '0') + "5c000003"},
    };
    for (const Case &c : cases) {
        // Room for 64 digits and the terminator. The fold works in place and writes the full
        // length even for a short input, so the buffer must have this size whatever text it starts
        // with.
        char fp[65] = {};
        std::snprintf(fp, sizeof fp, "%s", c.fp.c_str());
        netplay_fingerprint_fold_cycle_scale(fp, c.scale);
        EXPECT_EQ(std::string(fp), c.want) << c.fp << " " << c.scale;
        // The same scale is needed for the way back, since XOR undoes itself only with the same
        // word.
        netplay_fingerprint_fold_cycle_scale(fp, c.scale);
        // Only full-length inputs can be recovered; the others were overwritten by the
        // placeholder.
        if (c.fp.size() == 64) {
            std::string lower = c.fp;
            // The fold writes lower-case digits, so an upper-case input returns in lower case. The
            // cast keeps tolower away from negative char values, for which it is undefined.
            for (char &ch : lower)
                ch = (char)std::tolower((unsigned char)ch);
            EXPECT_EQ(std::string(fp), lower);
        }
    }
}
