// Render-pass transactions over the real bus, interpreter and devices, with
// guest routines from the cross assembler run through guest spans. The
// renderer's half is a recording stand-in installed as the backend, so
// that passes can be planned, kept, refused and leak VRAM writes on demand.
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/gl/gl_render_pass.h"
#include "gpu/gpu.h"
#include "interp_fixture.h"
#include "machine/dma.h"
#include "machine/gte_projection.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "render/render_pass.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/guest_tty.h"

// ---- The renderer's half ----------------------------------------------------

namespace {
// Settings and records of the recording backend in one place: a test sets the answers it wants,
// such as unavailable, begin_ok or plan_count, and afterwards reads what the transaction asked
// for. It is global because the backend functions take no context pointer, and SetUp replaces it
// whole.
struct FakeBackend {
    int32_t unavailable = 0;
    int32_t begin_ok = 1;
    // A begin that succeeded must be paired with one end, whatever the outcome. last_reuse stays
    // -1 until a begin has succeeded.
    int32_t begins = 0, ends = 0, last_reuse = -1;
    int32_t last_keep = -1;
    uint32_t last_phase = 0;
    uint64_t leaks = 0, leak_per_pass = 0;
    int32_t stereo_capture_ok = 1;
    int32_t last_generation = -1;
    // staged is a bit mask with one bit per eye: 1 for eye 0, 2 for eye 1, and 3 once both images
    // are there.
    int32_t staged = 0, published = 0, stage_resets = 0;
    // The phases are out of ascending order, so a caller that sorted them would be caught.
    int32_t plan_phases[3] = {40000, 20000, 30000};
    uint32_t plan_count = 0, plan_wanted = 0;
} g_gl;
}  // namespace

// The three availability queries share one setting. 0 means ready; another value turns up as the
// status in the transaction's failure record.
static int32_t fake_pass_unavailable() { return g_gl.unavailable; }
static int32_t fake_stereo_unavailable() { return g_gl.unavailable; }
static int32_t fake_local_view_unavailable() { return g_gl.unavailable; }
// A refused begin is counted nowhere, so begins and ends still agree after a refusal, for which no
// end is due.
static int32_t fake_begin(int32_t reuse) {
    if (!g_gl.begin_ok) return 0;
    ++g_gl.begins;
    g_gl.last_reuse = reuse;
    return 1;
}
static int32_t fake_pass_begin(int32_t, int32_t, int32_t, int32_t, int32_t generation, int32_t, int32_t reuse) {
    // Recorded before the begin can be refused, so it shows what was asked for even when no pass
    // started.
    g_gl.last_generation = generation;
    return fake_begin(reuse);
}
static int32_t fake_stereo_begin(int32_t, int32_t, int32_t, int32_t, int32_t reuse) { return fake_begin(reuse); }
static int32_t fake_local_view_begin(int32_t, int32_t, int32_t, int32_t) { return fake_begin(0); }
static void fake_end(int32_t keep) {
    ++g_gl.ends;
    g_gl.last_keep = keep;
}
// The phase is handed over at the end of a pass, so last_phase belongs to the latest pass that
// ended, kept or not.
static void fake_pass_end(uint32_t phase, int32_t keep) {
    g_gl.last_phase = phase;
    fake_end(keep);
}
static int32_t fake_local_view_end(int32_t keep) {
    fake_end(keep);
    return 1;
}
// An image is staged when the eye is kept and its capture works. A discarded eye answers 1, so
// throwing an eye away is not reported as a capture failure. Keeping eye 0 and then eye 1 takes
// staged from 0 to 1 to 3.
static int32_t fake_stereo_end(int32_t eye, int32_t keep) {
    fake_end(keep);
    if (keep && g_gl.stereo_capture_ok) g_gl.staged |= 1 << eye;
    return keep ? g_gl.stereo_capture_ok : 1;
}
static void fake_stereo_reset() {}
static void fake_stereo_stage_reset() {
    g_gl.staged = 0;
    ++g_gl.stage_resets;
}
static int32_t fake_stereo_publish(uint64_t, uint64_t, const int32_t[2][3]) {
    // Half a pair is refused: with one eye staged the mask is 1 or 2, and nothing is published.
    if (g_gl.staged != 3) return 0;
    ++g_gl.published;
    return 1;
}
static int32_t fake_stereo_set_presentation(uint32_t mode) { return mode <= 1; }
static uint32_t fake_pass_plan(uint32_t, uint32_t, int32_t *phases, uint32_t max, uint32_t *wanted) {
    *wanted = g_gl.plan_wanted;
    // The count is cut to the caller's room, while wanted is reported separately. That lets a test
    // have three frames wanted and none planned.
    const uint32_t n = g_gl.plan_count < max ? g_gl.plan_count : max;
    for (uint32_t i = 0; i < n; ++i) phases[i] = g_gl.plan_phases[i];
    return n;
}
static void fake_pass_set_flip_shown(int32_t) {}
static void fake_pass_begin_diag(GlPassBeginDiag *out) {
    if (!out) return;
    *out = GlPassBeginDiag{};
    // This reason and status are expected in last_failure after a begin that was refused.
    out->reason = "backup_hr";
    out->status = 2;
}
// A running total, not a figure for one pass; a callback makes a pass leak by raising it midway.
static uint64_t fake_pass_leaks() { return g_gl.leaks; }
// Reports success without looking at anything. The tests compare VRAM themselves through
// vram_hash.
static int32_t fake_pass_verify_vram() { return 1; }
static void fake_pass_note_cost(uint64_t) {}
static void fake_pass_service_presents() {}

// The entries are matched by position, so they must follow the member order of RenderPassBackend.
// Several have the same signature, for example the three availability queries, and swapping two of
// those would still compile.
const RenderPassBackend kFake = {
    fake_pass_unavailable, fake_stereo_unavailable, fake_local_view_unavailable, fake_pass_begin,
    fake_stereo_begin, fake_local_view_begin, fake_pass_end, fake_local_view_end, fake_stereo_end,
    fake_stereo_reset, fake_stereo_stage_reset, fake_stereo_publish, fake_stereo_set_presentation,
    fake_pass_set_flip_shown, fake_pass_begin_diag, fake_pass_leaks, fake_pass_verify_vram, fake_pass_note_cost,
    fake_pass_service_presents, fake_pass_plan,
};

namespace interp_test {
namespace {

// The assembled routines are loaded here in slots of 0x100 bytes. kData is handed to a routine in
// register 4.
constexpr uint32_t kCode = 0x80120000u;
constexpr uint32_t kData = 0x80180000u;
// The values are slot numbers in the routine binary and must follow its layout: SPU_READ is slot 2
// and starts at 0x80120200.
enum Routine : uint32_t { WORK = 0, SPIN = 1, SPU_READ = 2, PRINT_OK = 3 };

// What a callback does: run a routine (or none), then answer.
struct Job {
    int32_t routine = -1;
    int32_t answer = 1;
    int32_t span_ok = -1;  // the span's result, -1 until run
    // Added to the DMA depth before the routine runs and taken off after it, as code that raises
    // the depth around a span would do.
    int raise_dma_depth = 0;
    bool nested = false;
    int32_t nested_status = -1, nested_result = -1;
};

// The callback used by most tests. When the routine trips a fault, control does not come back from
// the guest span: the lines after it are skipped and span_ok keeps its -1. Otherwise the answer
// decides, 1 to keep the pass and 0 to discard it.
int32_t draw(CPUState *cpu, void *user, uint32_t) {
    Job *j = static_cast<Job *>(user);
    if (j->raise_dma_depth) g_dma_exec_depth += j->raise_dma_depth;
    if (j->nested) {
        j->nested_status = psx_mod_render_pass_status();
        const RenderPassRequest r{16, 0x8000, 0, 0, 320, 240};
        // Asks with the same callback and job. The refusal has to come before draw is entered,
        // since a granted request would nest again without end.
        j->nested_result = render_transaction(cpu, &r, draw, user, RENDER_PASS_KIND_PASS);
    }
    if (j->routine >= 0) {
        const uint32_t start = kCode + 0x100u * (uint32_t)j->routine;
        cpu->gpr[4] = kData;
        // The return address equals the end of the span, so the routine's own return is what
        // finishes it.
        cpu->gpr[31] = start + 0x100u;
        j->span_ok = psx_mod_run_guest_span(cpu, start, start + 0x100u);
        // Reached just when the span returns. After a fault the depth is still raised, and the
        // rollback has to lower it.
        if (j->raise_dma_depth) g_dma_exec_depth -= j->raise_dma_depth;  // a balanced callback
    }
    return j->answer;
}

// Covers the whole of VRAM and depends on byte order, so moved pixels change it as well as altered
// ones. It is meant for comparing two moments of one run.
uint64_t vram_hash() {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(gpu_get_vram_ptr());
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < gpu_get_vram_bytes(); ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::string tty() {
    char buf[256];
    const size_t n = psx_guest_tty_snapshot(buf, sizeof buf, nullptr);
    // Built from the returned length, so the text needs no terminator.
    return std::string(buf, n);
}

// Puts the real bus, interpreter and devices under render_transaction, with the recording backend
// on the renderer's side. Verification is switched on for the tests, so the transaction also
// checks its own rollback and counts the result.
class Transaction : public Interp {
protected:
    void SetUp() override {
        Interp::SetUp();
        setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
        unsetenv("PSX_RENDER_PASS_WATCHDOG");
        // The switches are cached after they are read. A test that changes one has to clear the
        // cache again, or the old value stays in force.
        render_pass_reset_env_cache();
        render_pass_set_backend(&kFake);
        render_pass_reset_session();
        g_gl = FakeBackend{};
        code = read_file(RENDER_PASS_ROUTINES_BIN);
        // Four slots of 0x100 bytes. Another length would mean that the Routine values no longer
        // match the binary.
        ASSERT_EQ(code.size(), 0x400u);
        load(kCode, code);
        load(0x80000080, {0x08, 0, 0, 0, 0, 0, 0, 0});  // exception vector: end the flow
        psx_guest_tty_reset();
        // The digest covers the DMA snapshot once a first pass has sized its
        // buffer: one declined pass, then a fresh session.
        Job warm;
        warm.answer = 0;
        ASSERT_EQ(pass(warm), 0);
        // Wipes the counters and the recorded begin of the warm-up pass, so a test can expect
        // exact counts from zero.
        render_pass_reset_session();
        g_gl = FakeBackend{};
    }
    // The environment and the installed backend outlive the fixture, so both are undone here
    // before other tests in the process run.
    void TearDown() override {
        unsetenv("PSX_RENDER_PASS_VERIFY");
        unsetenv("PSX_RENDER_PASS_WATCHDOG");
        render_pass_reset_env_cache();
        render_pass_set_backend(nullptr);
        Interp::TearDown();
    }
    // Runs a routine outside any pass (real guest time).
    void run_routine(uint32_t routine) {
        // Same register setup as in draw, but with no transaction around it: cycles, stores and
        // TTY output are real and stay.
        ctx.gpr[4] = kData;
        const uint32_t start = kCode + 0x100u * routine;
        ctx.gpr[31] = start + 0x100u;
        ASSERT_EQ(dirty_ram_run_span(&ctx, start, start + 0x100u, 100000), 1);
    }
    RenderPassStats stats() {
        RenderPassStats s;
        render_pass_get_stats(&s);
        return s;
    }
    // kind 0 or 1 draws that eye, in place of an in-between frame. For a frame, arg is the phase
    // in 65536ths, so the default 0x8000 is halfway.
    int32_t pass(Job &job, int32_t kind = RENDER_PASS_KIND_PASS, uint32_t arg = 0x8000) {
        const RenderPassRequest r{16, arg, 0, 0, 320, 240};
        return render_transaction(&ctx, &r, draw, &job, kind);
    }
    std::vector<uint8_t> code;
};

// What a transaction has to leave alone: the hashed machine state, VRAM, guest time and the store
// count. The counters are read from globals at construction, so take it right before the call
// under test.
struct Snapshot {
    uint64_t hash, vram, cycles, stores;
    explicit Snapshot(const CPUState &c)
        : hash(state_hash(&c)), vram(vram_hash()), cycles(psx_cycle_count), stores(g_guest_store_count) {}
};

// Takes its second snapshot on entry, so it must run before the test makes another guest store or
// runs a routine.
void expect_unchanged(const Snapshot &before, const CPUState &c) {
    const Snapshot after(c);
    EXPECT_EQ(after.hash, before.hash);
    EXPECT_EQ(after.vram, before.vram);
    EXPECT_EQ(after.cycles, before.cycles);
    EXPECT_EQ(after.stores, before.stores);
}

// Goes through the ways a transaction can end and checks the same rollback after each. The limit
// of 1000 cycles ends SPIN quickly and still leaves WORK room to finish.
TEST_F(Transaction, EveryOutcomeRollsTheGuestBack) {
    setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
    render_pass_reset_env_cache();
    struct Case {
        const char *name;
        int32_t routine, answer, kind;
        int raise_dma_depth;
        int32_t result;
        uint64_t passes, discarded, watchdog, device_reads, aborted;
        const char *message;  // expected on stderr (substring), or null
    };
    // A callback that answers 0 is counted as discarded, not aborted. A fault counts twice: under
    // its own cause and under aborted. In the messages, the list of restored items grows with what
    // was left open, so the raised DMA depth appears in just one row.
    const Case cases[] = {
        {"kept pass", WORK, 1, RENDER_PASS_KIND_PASS, 0, 1, 1, 0, 0, 0, 0, nullptr},
        {"callback 0", WORK, 0, RENDER_PASS_KIND_PASS, 0, 0, 0, 1, 0, 0, 0, nullptr},
        {"watchdog at 1000", SPIN, 1, RENDER_PASS_KIND_PASS, 0, 0, 0, 0, 1, 0, 1,
         "korvantel: render pass rolled back (guest-cycle watchdog; restored skipped exits: interpreter flag, exec "
         "phase 1->0, guest span)\n"},
        {"DMA depth left raised", SPIN, 1, RENDER_PASS_KIND_PASS, 1, 0, 0, 0, 1, 0, 1,
         "korvantel: render pass rolled back (guest-cycle watchdog; restored skipped exits: DMA depth +1, "
         "interpreter flag, exec phase 1->0, guest span)\n"},
        {"SPU read", SPU_READ, 1, RENDER_PASS_KIND_PASS, 0, 0, 0, 0, 0, 1, 1,
         "korvantel: render pass rolled back (read from an uncheckpointed device; restored skipped exits: "
         "interpreter flag, exec phase 1->0, guest span)\n"},
        {"kept eye", WORK, 1, 0, 0, 1, 1, 0, 0, 0, 0, nullptr},
        {"kept right eye", WORK, 1, 1, 0, 1, 1, 0, 0, 0, 0, nullptr},
        {"kept local view", WORK, 1, RENDER_PASS_KIND_LOCAL_VIEW, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    // The TTY of the run is the same as one without passes: "ok" before and
    // after, and nothing the passes printed.
    run_routine(PRINT_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        render_pass_reset_session();
        Job job;
        job.routine = c.routine;
        job.answer = c.answer;
        job.raise_dma_depth = c.raise_dma_depth;
        // A known non-zero fill, set before the snapshot, so the rollback has to bring back the
        // old bytes and not just zeros.
        std::memset(g_psx_ram + (kData & g_psx_ram_mask), 0x5A, 0x200);
        const Snapshot before(ctx);
        testing::internal::CaptureStderr();
        const int32_t r = pass(job, c.kind);
        const std::string err = testing::internal::GetCapturedStderr();
        // A local view is refused while netplay is off (status 4).
        const int32_t want = c.kind == RENDER_PASS_KIND_LOCAL_VIEW ? 0 : c.result;
        EXPECT_EQ(r, want);
        expect_unchanged(before, ctx);
        const RenderPassStats s = stats();
        if (c.kind == RENDER_PASS_KIND_LOCAL_VIEW) {
            EXPECT_EQ(s.status_refused, 1u);
            EXPECT_EQ(s.last_failure.status, 4u);
            continue;
        }
        EXPECT_EQ(s.passes, c.passes);
        EXPECT_EQ(s.discarded, c.discarded);
        EXPECT_EQ(s.watchdog, c.watchdog);
        EXPECT_EQ(s.device_reads, c.device_reads);
        EXPECT_EQ(s.aborted, c.aborted);
        EXPECT_EQ(s.verify_checks, 1u);
        EXPECT_EQ(s.verify_mismatch, 0u);
        EXPECT_EQ(g_gl.begins, g_gl.ends);
        // WORK stores once to the SPU and once to the TTY port, and both are dropped inside a
        // pass. The row with answer 0 runs it too but skips these checks.
        if (c.routine == WORK && c.answer) {
            EXPECT_EQ(job.span_ok, 1);
            EXPECT_EQ(s.dropped[RENDER_PASS_DROP_SPU], 1u);
            EXPECT_EQ(s.dropped[RENDER_PASS_DROP_OTHER], 1u);  // the TTY port
            EXPECT_GT(s.guest_cycles_last, 0u);
        }
        if (c.message)
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("rolled back"), std::string::npos) << err;
        // After the row with the raised depth, this shows that the rollback took the extra level
        // off again.
        EXPECT_EQ(g_dma_exec_depth, 0);
        EXPECT_EQ(g_psx_render_pass_active, 0);
        EXPECT_EQ(g_psx_store_not_plain & PSX_STORE_NP_RENDER_PASS, 0u);
    }
    run_routine(PRINT_OK);
    // Two lines, from the two runs outside a pass.
    EXPECT_EQ(tty(), "ok\nok\n");
}

// Argument checks come first, then the renderer's status, then its begin. Each stage has its own
// counter or reason, so a refusal can be traced to the stage that made it.
TEST_F(Transaction, RequestsAreCheckedBeforeAnythingRuns) {
    Job job;
    struct Case {
        const char *name;
        RenderPassRequest req;
        int32_t kind;
    };
    // A phase runs from 1 to 65535: 0 would be the guest frame itself and 65536 the next one. The
    // eye row has arg 0, which is valid for an eye, so its height is what gets it refused.
    const Case cases[] = {
        {"size 15", {15, 0x8000, 0, 0, 320, 240}, RENDER_PASS_KIND_PASS},
        {"w 0", {16, 0x8000, 0, 0, 0, 240}, RENDER_PASS_KIND_PASS},
        {"h 0 (eye)", {16, 0, 0, 0, 320, 0}, 0},
        {"arg 0", {16, 0, 0, 0, 320, 240}, RENDER_PASS_KIND_PASS},
        {"arg 65536", {16, 65536, 0, 0, 320, 240}, RENDER_PASS_KIND_PASS},
    };
    uint64_t refused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_transaction(&ctx, &c.req, draw, &job, c.kind), 0);
        const RenderPassStats s = stats();
        EXPECT_EQ(s.argument_refused, ++refused);
        EXPECT_STREQ(s.last_failure.reason, "arguments");
        EXPECT_EQ(s.last_failure.status, 0u);  // the kind's status is still recorded
        EXPECT_EQ(s.last_failure.struct_size, c.req.size);
        EXPECT_EQ(g_gl.begins, 0);
    }
    const RenderPassRequest ok{16, 0x8000, 0, 0, 320, 240};
    EXPECT_EQ(render_transaction(&ctx, &ok, nullptr, &job, RENDER_PASS_KIND_PASS), 0);
    EXPECT_EQ(render_transaction(nullptr, &ok, draw, &job, RENDER_PASS_KIND_PASS), 0);
    // A null callback and a null CPU state count as bad arguments too.
    EXPECT_EQ(stats().argument_refused, refused + 2);

    // The renderer refuses: status, then a begin that fails.
    g_gl.unavailable = 2;
    EXPECT_EQ(pass(job), 0);
    EXPECT_STREQ(stats().last_failure.reason, "status");
    EXPECT_EQ(stats().last_failure.status, 2u);
    // Made available again first; otherwise the status check would answer and the failing begin
    // would not be reached.
    g_gl.unavailable = 0;
    g_gl.begin_ok = 0;
    EXPECT_EQ(pass(job), 0);
    EXPECT_EQ(stats().begin_refused, 1u);
    EXPECT_STREQ(stats().last_failure.reason, "backup_hr");
    EXPECT_EQ(stats().last_failure.gl.status, 2);
    // Attempts include the refused ones: five table rows, two null calls, the status refusal and
    // the failed begin make 9.
    EXPECT_EQ(stats().pass_attempts, refused + 4);

    // A local view with a rectangle beyond VRAM is refused by the mod entry.
    const RenderPassRequest wide{16, 0, 1000, 0, 100, 10};
    // The rectangle ends at column 1000 + 100 = 1100, past the 1024 columns of VRAM.
    EXPECT_EQ(psx_mod_render_local_view(&ctx, &wide, draw, &job), 0);
    EXPECT_EQ(stats().local_attempts, 1u);
    EXPECT_EQ(stats().last_failure.status, 4u);
}

// The inner request gets status 6 and result 0 while the outer pass carries on and is kept. The
// one refusal counted is the inner one, and the backend sees a single begin.
TEST_F(Transaction, NestedRequestsAreBusy) {
    Job job;
    job.nested = true;
    job.routine = WORK;
    const Snapshot before(ctx);
    EXPECT_EQ(pass(job), 1);
    EXPECT_EQ(job.nested_status, 6);
    EXPECT_EQ(job.nested_result, 0);
    EXPECT_EQ(stats().status_refused, 1u);
    EXPECT_EQ(stats().passes, 1u);
    EXPECT_EQ(g_gl.begins, 1);
    expect_unchanged(before, ctx);
}

TEST_F(Transaction, BackupsAreReusedOnlyWhileNothingChanged) {
    Job job;
    job.routine = WORK;
    // The warm-up pass does not count as something to reuse, because SetUp reset the session after
    // it.
    ASSERT_EQ(pass(job), 1);
    EXPECT_EQ(g_gl.last_reuse, 0);  // nothing restored yet
    ASSERT_EQ(pass(job), 1);
    EXPECT_EQ(g_gl.last_reuse, 1);  // same plan, cycle and store count
    ASSERT_EQ(pass(job, 0, 0), 1);  // an eye reuses them as well
    EXPECT_EQ(g_gl.last_reuse, 1);
    run_routine(PRINT_OK);          // the guest ran on: cycles moved
    ASSERT_EQ(pass(job), 1);
    EXPECT_EQ(g_gl.last_reuse, 0);
    // A store made straight through the bus, with no routine run, so this case rests on the store
    // count.
    ctx.mem.mem_write32(kData, 1);  // a store alone is enough
    ASSERT_EQ(pass(job), 1);
    EXPECT_EQ(g_gl.last_reuse, 0);
    EXPECT_EQ(g_gl.last_phase, 0x8000u);
}

// Logging and disabling have separate limits: four watchdog faults are written out, and the eighth
// fault of the session turns passes off. Leaked VRAM writes are treated more strictly and turn
// them off in one go.
TEST_F(Transaction, FaultsAreLoggedThenDisablePasses) {
    // Watchdog switch: out-of-range values fall back without a word.
    for (const char *v : {"999", "8000000", "12x"}) {
        SCOPED_TRACE(v);
        setenv("PSX_RENDER_PASS_WATCHDOG", v, 1);
        render_pass_reset_env_cache();
        render_pass_reset_session();
        Job job;
        job.routine = WORK;
        testing::internal::CaptureStderr();
        // WORK is still kept under each of these values, and no message says that the limit was
        // lowered.
        EXPECT_EQ(pass(job), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("watchdog lowered"), std::string::npos);
    }
    setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
    render_pass_reset_env_cache();
    render_pass_reset_session();
    Job spin;
    spin.routine = SPIN;
    testing::internal::CaptureStderr();
    // Seven faults, one short of the number that disables passes.
    for (int k = 0; k < 7; ++k) EXPECT_EQ(pass(spin), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("korvantel: render pass watchdog lowered to 1000 guest cycles (PSX_RENDER_PASS_WATCHDOG)\n"),
              std::string::npos);
    // Moves on by one character after a hit, so it counts every position where the text occurs.
    auto count = [](const std::string &s, const std::string &what) {
        size_t n = 0;
        for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(err, "korvantel: render pass watchdog pc=0x"), 4u);  // the fifth is silent
    EXPECT_EQ(count(err, "korvantel: render pass rolled back"), 4u);
    EXPECT_EQ(stats().disabled, 0);
    // The eighth fault disables passes until the next session.
    Job spu;
    spu.routine = SPU_READ;
    testing::internal::CaptureStderr();
    // A fault of another kind brings the total to eight, so the limit is on all faults together.
    // Its own line is still logged although the watchdog lines had stopped after four.
    EXPECT_EQ(pass(spu), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "korvantel: render pass device read=0x1F801DAE"), 1u);
    EXPECT_NE(err.find("korvantel: render passes disabled for this session after 8 faults\n"), std::string::npos);
    EXPECT_EQ(stats().disabled, 1);
    EXPECT_EQ(transaction_status(0), 3);
    Job work;
    work.routine = WORK;
    EXPECT_EQ(pass(work), 0);
    EXPECT_EQ(stats().last_failure.status, 3u);
    // A new session is what lifts the block; the WORK pass after it is kept.
    render_pass_reset_session();
    EXPECT_EQ(transaction_status(0), 0);
    EXPECT_EQ(pass(work), 1);

    // A pass that leaks 8 VRAM writes disables passes at once.
    render_pass_reset_session();
    // The session reset does not touch g_gl, so the leak total is set back here by hand.
    g_gl.leaks = 0;
    struct Leaky {
        static int32_t draw(CPUState *, void *, uint32_t) {
            g_gl.leaks += 8;
            return 1;
        }
    };
    const RenderPassRequest r{16, 0x4000, 0, 0, 64, 64};
    testing::internal::CaptureStderr();
    // The callback answers 1, but the leak overrides it: the pass is rolled back and the result is
    // 0.
    EXPECT_EQ(render_transaction(&ctx, &r, Leaky::draw, nullptr, RENDER_PASS_KIND_PASS), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("korvantel: render pass rolled back (VRAM write outside the pass rect)\n"), std::string::npos);
    EXPECT_EQ(stats().vram_leaks, 8u);
    EXPECT_EQ(stats().disabled, 1);
}

// The callback keeps the eye but the backend cannot capture it, so the request as a whole fails.
// The guest must still be rolled back just as for a kept eye.
TEST_F(Transaction, EyeCaptureFailureLosesTheEye) {
    Job job;
    job.routine = WORK;
    g_gl.stereo_capture_ok = 0;
    const Snapshot before(ctx);
    EXPECT_EQ(pass(job, 1, 0), 0);
    RenderStereoStats st;
    render_stereo_get_stats(&st);
    EXPECT_STREQ(st.last_failure, "eye_capture");
    // The recorded cycle and hash are those from before the call, so they describe the state the
    // eye started from and not the one its drawing reached.
    EXPECT_EQ(st.eye_cycles[1], before.cycles);
    EXPECT_EQ(st.eye_hashes[1], before.hash);
    expect_unchanged(before, ctx);
}

// Phases recorded by a pass callback.
std::vector<uint32_t> g_args;
// Draws nothing and keeps each pass, so g_args shows both how many passes ran and in which order.
int32_t record_arg(CPUState *, void *, uint32_t arg) {
    g_args.push_back(arg);
    return 1;
}

TEST_F(Transaction, PlannedFramesRunOnePassPerPhase) {
    int32_t phases[16];
    g_gl.plan_count = 3;
    g_gl.plan_wanted = 3;
    // Two values out of range and a null array each give 0 phases, and none of them counts as a
    // plan.
    EXPECT_EQ(psx_mod_render_pass_plan(9, 0, phases, 16), 0);
    EXPECT_EQ(psx_mod_render_pass_plan(2, 9, phases, 16), 0);
    EXPECT_EQ(psx_mod_render_pass_plan(2, 0, nullptr, 16), 0);
    EXPECT_EQ(stats().plans, 0u);
    Job job;
    ASSERT_EQ(pass(job), 1);
    EXPECT_EQ(g_gl.last_generation, 0);  // no plan open: no new generation

    g_args.clear();
    const RenderPassFrameRequest frame{20, 2, 1, 0, 0, 320, 240};
    // The result is the number of passes kept, and the phases reach the callback in the order the
    // backend planned them.
    EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &frame, record_arg, nullptr), 3);
    EXPECT_EQ(g_args, (std::vector<uint32_t>{40000, 20000, 30000}));
    EXPECT_EQ(g_gl.last_generation, 0);  // only the first pass opened it
    const RenderPassStats s = stats();
    EXPECT_EQ(s.plans, 1u);
    EXPECT_EQ(s.planned, 3u);
    EXPECT_EQ(s.wanted, 3u);
    // The single pass from before the plan and the three planned ones.
    EXPECT_EQ(s.passes, 4u);
    // Candidates but nothing planned counts as a refusal.
    g_gl.plan_count = 0;
    // plan_wanted is still 3 while the plan is now empty, which is what makes this a refusal and
    // not a frame with nothing to do.
    EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &frame, record_arg, nullptr), 0);
    EXPECT_EQ(stats().refused, 1u);
    const RenderPassFrameRequest short_req{19, 2, 1, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &short_req, record_arg, nullptr), 0);
    // Neither the empty plan nor the request that is one byte short got as far as a pass, so the
    // attempts stay at 4.
    EXPECT_EQ(stats().pass_attempts, 4u);
}

// Answers are indexed by eye, so a test can let one eye succeed and the other decline.
struct EyeJob {
    int32_t answer[2] = {1, 1};
    int32_t calls = 0;
    int32_t nested = -1;
    bool nest = false;
};
int32_t draw_eye(CPUState *cpu, void *user, int32_t eye) {
    EyeJob *j = static_cast<EyeJob *>(user);
    ++j->calls;
    // Eye 0 writes at kData and eye 1 four bytes on. These are real guest stores, so the rollback
    // has something to undo after each eye.
    cpu->mem.mem_write32(kData + 4u * (uint32_t)eye, 0x1234u);
    if (j->nest) {
        const RenderPassRequest r{16, 1, 0, 0, 320, 240};
        // The inner request passes no user data, so it has to be answered before draw_eye runs
        // again and reads through that pointer.
        j->nested = psx_mod_render_stereo(cpu, &r, draw_eye, nullptr);
    }
    return j->answer[eye];
}

// A pair is two transactions from the same guest state, with the images held in staging until both
// are there. What is shown changes when the pair is complete, so a failed pair leaves the earlier
// one in place.
TEST_F(Transaction, StereoPairsArePublishedWhole) {
    const RenderPassRequest req{16, 2, 0, 0, 320, 240};
    const Snapshot before(ctx);
    EyeJob ok;
    EXPECT_EQ(psx_mod_render_stereo(&ctx, &req, draw_eye, &ok), 1);
    EXPECT_EQ(ok.calls, 2);
    EXPECT_EQ(g_gl.published, 1);
    expect_unchanged(before, ctx);
    RenderStereoStats st;
    render_stereo_get_stats(&st);
    EXPECT_EQ(st.pairs, 1u);
    EXPECT_EQ(st.last_pair_id, 1u);
    EXPECT_EQ(st.eye_cycles[0], st.eye_cycles[1]);
    // Equal although the left eye stored to guest memory: its stores were undone before the right
    // eye began. The non-zero check below rules out two hashes that were simply not set.
    EXPECT_EQ(st.eye_hashes[0], st.eye_hashes[1]);
    EXPECT_NE(st.eye_hashes[0], 0u);

    // The right eye declines: the pair fails, the left eye's image goes
    // with the staging, the published pair stays.
    EyeJob right_declines;
    right_declines.answer[1] = 0;
    EXPECT_EQ(psx_mod_render_stereo(&ctx, &req, draw_eye, &right_declines), 0);
    render_stereo_get_stats(&st);
    EXPECT_STREQ(st.last_failure, "eye_refused_or_discarded");
    EXPECT_EQ(st.last_failed_eye, 1);
    EXPECT_EQ(st.retained_pair_id, 1u);
    // The left eye had been staged by then. Clearing it keeps it from being joined to the right
    // eye of a later pair.
    EXPECT_EQ(g_gl.staged, 0);
    EXPECT_EQ(g_gl.published, 1);

    // A request from inside an eye callback is answered 0 and counted nowhere.
    EyeJob nests;
    nests.nest = true;
    EXPECT_EQ(psx_mod_render_stereo(&ctx, &req, draw_eye, &nests), 1);
    EXPECT_EQ(nests.nested, 0);
    render_stereo_get_stats(&st);
    // The good pair, the declined one and the outer nested one.
    EXPECT_EQ(st.attempts, 3u);
    EXPECT_EQ(st.pairs, 2u);

    // arg 0 and arg 9 are out of range, and the last rectangle ends at column 1000 + 32 = 1032,
    // past the edge of VRAM.
    const RenderPassRequest bad[] = {{16, 0, 0, 0, 320, 240}, {16, 9, 0, 0, 320, 240}, {16, 1, 1000, 0, 32, 16}};
    for (const RenderPassRequest &r : bad) EXPECT_EQ(psx_mod_render_stereo(&ctx, &r, draw_eye, &ok), 0);
    render_stereo_get_stats(&st);
    EXPECT_EQ(st.refused, 3u);
    EXPECT_STREQ(st.last_failure, "arguments");
    expect_unchanged(before, ctx);
    EXPECT_EQ(psx_mod_set_stereo_presentation(2), 0);
    EXPECT_EQ(psx_mod_set_stereo_presentation(1), 1);
    EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
    EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
}

// Runs inside a pass and writes its results to host memory, which the rollback does not cover, so
// the test can read them afterwards.
int32_t try_views(CPUState *, void *user, uint32_t) {
    int32_t *out = static_cast<int32_t *>(user);
    GteRenderPose pose{};
    pose.size_or_enabled = 76;
    // 4096 is 1.0 in the GTE's fixed-point format, so this is the identity rotation. One step
    // more, 4097, is refused below.
    pose.rotation[0] = pose.rotation[4] = pose.rotation[8] = 4096;
    out[0] = psx_mod_render_view(&pose);
    pose.rotation[4] = 4097;
    out[1] = psx_mod_render_view(&pose);
    out[2] = psx_mod_render_view_offset(10, 0, 0);
    int32_t v[3];
    gte_render_view_get(v);
    // Holds the x of the offset set just before, which shows that the refused pose did not block a
    // later valid change.
    out[3] = v[0];
    return 0;
}

TEST_F(Transaction, RenderViewsOnlyInsideAPass) {
    GteRenderPose pose{};
    pose.size_or_enabled = 76;
    // Outside a pass the view calls and the guest span all answer 0.
    EXPECT_EQ(psx_mod_render_view(&pose), 0);
    EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
    EXPECT_EQ(psx_mod_run_guest_span(&ctx, kCode, kCode + 0x100), 0);
    // The -1 values tell an entry the callback did not fill from one that was refused with 0.
    int32_t out[4] = {-1, -1, -1, -1};
    const RenderPassRequest r{16, 0x8000, 0, 0, 320, 240};
    // 0 is the expected result here because try_views declines the pass; the outcomes of interest
    // are in out.
    EXPECT_EQ(render_transaction(&ctx, &r, try_views, out, RENDER_PASS_KIND_PASS), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], 10);
    int32_t v[3];
    gte_render_view_get(v);
    EXPECT_EQ(v[0], 0);  // the rollback put the pose back
}

}  // namespace
}  // namespace interp_test
