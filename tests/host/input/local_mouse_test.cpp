// Local mouse policy on a fake host clock: capture on a left press, motion
// and hold events to the mod, and every way the capture ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/local_mouse.h"

namespace {

using psx::LocalMouseHost;
using psx::LocalMousePolicy;
using psx::MouseControl;

// Nanoseconds in one millisecond; the policy's times are in nanoseconds.
constexpr uint64_t MS = 1000000ull;

// Stands in for both sides of the policy. The vectors keep what it sent out, while capture_ok,
// allow and next are the answers it gets back and can be changed in the middle of a test.
struct Recorder {
    std::vector<PSXModMouseEvent> events;
    std::vector<std::string> notices;
    std::vector<MouseControl> suppressed;
    std::vector<bool> captures;
    bool capture_ok = true;
    int allow = 1;
    // Active by default with x 10 and y 20, the two bytes SamplesTimingAndRefusals expects back.
    PSXModMouseSample next{16, 1, 10, 20};
};
// The mod callbacks below carry no user pointer, so they find the recorder through this global.
// Tests reset the recorder by assigning into rec, which keeps this address valid.
Recorder *g_rec = nullptr;

int cb_allowed(uint32_t) { return g_rec->allow; }
void cb_event(const PSXModMouseEvent *e) { g_rec->events.push_back(*e); }
void cb_sample(uint64_t, PSXModMouseSample *s) { *s = g_rec->next; }

class LocalMouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_rec = &rec;
        policy_rec = PSXModMousePolicy{32, 1, cb_allowed, cb_event, cb_sample};
        // All four conditions hold at the start, so a test can end a capture by changing a single
        // thing.
        host.live = host.focused = host.gate1 = host.gate2 = 1;
    }
    // Builds a policy wired to rec through the user pointer. Two policies made in one test
    // therefore write into the same recorder.
    LocalMousePolicy make()
    {
        psx::LocalMouseCallbacks cb;
        cb.user = &rec;
        cb.capture = [](void *u, bool on) {
            auto *r = static_cast<Recorder *>(u);
            r->captures.push_back(on);
            // A release always succeeds; capture_ok can fail only the grab. The attempt is
            // recorded either way.
            return on ? r->capture_ok : true;
        };
        cb.suppress = [](void *u, MouseControl c) { static_cast<Recorder *>(u)->suppressed.push_back(c); };
        cb.notice = [](void *u, const char *t) { static_cast<Recorder *>(u)->notices.push_back(t); };
        return LocalMousePolicy(cb);
    }
    // Installs and captures with a left press at `now`.
    void capture(LocalMousePolicy &p)
    {
        // ASSERT macros need a void function, and a failed one leaves only this helper, not the
        // calling test.
        ASSERT_TRUE(p.install(&policy_rec));
        p.update(now, host);
        // Installing already sent an event of kind 0, so it is dropped before the press under
        // test.
        rec.events.clear();
        ASSERT_TRUE(p.control(now, now, MouseControl::Left, true, false));
        ASSERT_TRUE(p.captured());
        ASSERT_EQ(rec.events.back().kind, 1u);
    }
    // Kinds seen in these tests: 0 on install and at the end of a capture, 1 on capture, 2 for
    // motion, 3 and 4 for the start and end of a hold. 99 is none of them and means that no event
    // arrived.
    uint32_t last_kind() const { return rec.events.empty() ? 99u : rec.events.back().kind; }

    Recorder rec;
    PSXModMousePolicy policy_rec{};
    LocalMouseHost host;
    // Starts well above zero because tests step back by up to 251 ms, and an unsigned time would
    // wrap.
    uint64_t now = 1000 * MS;
};

TEST_F(LocalMouse, InstallRules)
{
    LocalMousePolicy p = make();
    EXPECT_FALSE(p.install(nullptr));
    // Each refusal starts from a good copy and spoils one field, so no other field can be the
    // reason.
    PSXModMousePolicy bad = policy_rec;
    bad.struct_size = 24;
    EXPECT_FALSE(p.install(&bad));
    bad = policy_rec;
    bad.mode = 3;
    EXPECT_FALSE(p.install(&bad));
    bad = policy_rec;
    bad.sample = nullptr;
    EXPECT_FALSE(p.install(&bad));
    EXPECT_TRUE(p.install(&policy_rec));
    EXPECT_EQ(last_kind(), 0u);
    // A second install is refused while one is in place, even with the same record; clear() makes
    // room again.
    EXPECT_FALSE(p.install(&policy_rec));
    p.clear();
    EXPECT_TRUE(p.install(&policy_rec));
    EXPECT_EQ(p.hold_control(), MouseControl::Right);
}

TEST_F(LocalMouse, CaptureMotionAndRelease)
{
    LocalMousePolicy p = make();
    capture(p);
    EXPECT_EQ(rec.suppressed, std::vector<MouseControl>{MouseControl::Left});
    EXPECT_EQ(rec.captures, std::vector<bool>{true});
    // Motion is forwarded; a zero motion sends nothing.
    now += 5 * MS;
    // The first time is the event's own, the second the current one. The capture was at 1000 ms,
    // this event is stamped 1004 ms and arrives at 1005 ms, so it is in order. The later one
    // stamped 1003 ms is not.
    p.motion(now - MS, now, 3.0, -2.0);
    EXPECT_EQ(last_kind(), 2u);
    EXPECT_EQ(rec.events.back().dx, 3.0);
    const size_t n = rec.events.size();
    p.motion(now, now, 0.0, 0.0);
    EXPECT_EQ(rec.events.size(), n);
    // An event older than the last one ends the capture.
    p.motion(now - 2 * MS, now, 1.0, 1.0);
    EXPECT_FALSE(p.captured());
    EXPECT_EQ(last_kind(), 0u);
    EXPECT_EQ(rec.captures.back(), false);
}

TEST_F(LocalMouse, EveryEndOfTheCapture)
{
    struct Case {
        const char *name;
        // A plain function pointer, so each lambda gets all it touches as arguments. The clock
        // comes by reference and its changes carry over into later cases.
        void (*act)(LocalMousePolicy &, LocalMouseHost &, uint64_t &, Recorder &);
    };
    const Case k_cases[] = {
        {"stick moved",
         [](LocalMousePolicy &p, LocalMouseHost &h, uint64_t &now, Recorder &) {
             h.stick_deflected = 1;
             // One millisecond is a normal step, which leaves the deflected stick as the only
             // reason to end.
             p.update(now += MS, h);
         }},
        {"start pressed",
         [](LocalMousePolicy &p, LocalMouseHost &h, uint64_t &now, Recorder &) {
             h.start_pressed = 1;
             p.update(now += MS, h);
         }},
        {"focus lost",
         [](LocalMousePolicy &p, LocalMouseHost &h, uint64_t &now, Recorder &) {
             h.focused = 0;
             p.update(now += MS, h);
         }},
        {"time jump",
         [](LocalMousePolicy &p, LocalMouseHost &h, uint64_t &now, Recorder &) { p.update(now += 251 * MS, h); }},
        {"clock backwards",
         [](LocalMousePolicy &p, LocalMouseHost &h, uint64_t &now, Recorder &) { p.update(now -= MS, h); }},
        {"mod declines",
         [](LocalMousePolicy &p, LocalMouseHost &h, uint64_t &now, Recorder &r) {
             // Read again through cb_allowed during update, so the mod can withdraw its consent
             // after the capture began.
             r.allow = 0;
             p.update(now += MS, h);
         }},
        {"huge motion",
         [](LocalMousePolicy &p, LocalMouseHost &, uint64_t &now, Recorder &) { p.motion(now, now, 2e9, 0.0); }},
        {"sample active 2",
         [](LocalMousePolicy &p, LocalMouseHost &, uint64_t &now, Recorder &r) {
             // Neither 0 nor 1, so the sample is invalid. An inactive sample with 0 leaves the
             // capture running.
             r.next.active = 2;
             uint8_t x = 0x80, y = 0x80;
             p.sample(now, x, y);
         }},
        {"escape",
         [](LocalMousePolicy &p, LocalMouseHost &, uint64_t &now, Recorder &) {
             // Consumed while captured; the same key is passed on when there is no capture.
             EXPECT_TRUE(p.control(now, now, MouseControl::Escape, true, false));
         }},
        {"left released",
         [](LocalMousePolicy &p, LocalMouseHost &, uint64_t &now, Recorder &) {
             EXPECT_TRUE(p.control(now, now, MouseControl::Left, false, false));
         }},
    };
    for (const Case &c : k_cases) {
        SCOPED_TRACE(c.name);
        Recorder fresh;
        // Copies into the existing object, since g_rec and the user pointer both refer to it.
        rec = fresh;
        host = LocalMouseHost{};
        host.live = host.focused = host.gate1 = host.gate2 = 1;
        // A new policy has no time history, so the clock that an earlier case turned back does not
        // disturb this one.
        LocalMousePolicy p = make();
        capture(p);
        c.act(p, host, now, rec);
        EXPECT_FALSE(p.captured());
        EXPECT_EQ(last_kind(), 0u);
    }
}

TEST_F(LocalMouse, SamplesTimingAndRefusals)
{
    LocalMousePolicy p = make();
    ASSERT_TRUE(p.install(&policy_rec));
    p.update(now, host);
    // A press more than 250 ms old does not capture.
    EXPECT_FALSE(p.control(now - 251 * MS, now, MouseControl::Left, true, false));
    EXPECT_FALSE(p.captured());
    EXPECT_FALSE(p.control(now, now, MouseControl::Left, false, false));
    // Escape while not captured is passed on.
    EXPECT_FALSE(p.control(now, now, MouseControl::Escape, true, false));
    // None of the three refused controls was suppressed; only a press that captures does that.
    EXPECT_TRUE(rec.suppressed.empty());

    // Captured: an active sample writes the stick bytes.
    now += MS;
    p.update(now, host);
    ASSERT_TRUE(p.control(now, now, MouseControl::Left, true, false));
    uint8_t x = 0x80, y = 0x80;
    p.sample(now, x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    rec.next.active = 0;
    // The assignments yield the variables themselves, so both bytes are centred again and then
    // passed by reference. An inactive sample leaves them alone.
    p.sample(now, x = 0x80, y = 0x80);
    EXPECT_EQ(x, 0x80);
    EXPECT_TRUE(p.captured());

    // A failed capture is noticed once and the press is consumed.
    Recorder fresh;
    rec = fresh;
    rec.capture_ok = false;
    LocalMousePolicy q = make();
    ASSERT_TRUE(q.install(&policy_rec));
    q.update(now, host);
    EXPECT_TRUE(q.control(now, now, MouseControl::Left, true, false));
    EXPECT_FALSE(q.captured());
    // The release makes the next press a new attempt. It fails as well, yet the list below still
    // holds one notice.
    q.control(now, now, MouseControl::Left, false, false);
    EXPECT_TRUE(q.control(now, now, MouseControl::Left, true, false));
    EXPECT_EQ(rec.notices, std::vector<std::string>{"Mouse capture failed; native controls remain active"});
}

TEST_F(LocalMouse, HoldButtonAndItsBindingToPlayerOne)
{
    LocalMousePolicy p = make();
    capture(p);
    now += MS;
    // Unlike the left press, the hold button is not consumed: the mod gets its event and the
    // caller may still use the press.
    EXPECT_FALSE(p.control(now, now, MouseControl::Right, true, false));
    EXPECT_EQ(last_kind(), 3u);
    EXPECT_TRUE(p.hold_active());
    EXPECT_FALSE(p.control(now, now, MouseControl::Right, false, false));
    EXPECT_EQ(last_kind(), 4u);
    EXPECT_EQ(rec.events.back().time_ns, 0u);

    // Bound to a pad button: the notice once, and no hold starts.
    host.hold_bound_to_p1 = 1;
    p.update(now += MS, host);
    // The second update with the binding unchanged must not repeat the notice.
    p.update(now += MS, host);
    EXPECT_EQ(rec.notices, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
    const size_t n = rec.events.size();
    p.control(now, now, MouseControl::Right, true, false);
    p.control(now, now, MouseControl::Right, false, false);
    EXPECT_EQ(rec.events.size(), n);
    EXPECT_TRUE(p.captured());
    // The binding goes away and comes back: the notice shows again.
    host.hold_bound_to_p1 = 0;
    p.update(now += MS, host);
    host.hold_bound_to_p1 = 1;
    p.update(now += MS, host);
    EXPECT_EQ(rec.notices.size(), 2u);
}

} // namespace
