// The auto-capture policy: once per VBlank it samples how hard the
// interpreter works; under enough pressure it takes a whole-RAM snapshot,
// writes it on the "overlay-capture-write" thread and hands the committed
// signature to the active compile provider. Requests that bring nothing new
// space the snapshots out further. Main thread, except the writer thread.
#include <atomic>
#include <cstdio>

#include "disc/cdrom.h"
#include "machine/memory.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_capture_internal.h"
#include "overlay/overlay_loader.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/psx_runtime_deps.h"

namespace {

// Tells how far the last tick got. kGateNone means that a sample was taken, even when a later
// check then declined the snapshot.
enum Gate { kGateNone, kGateWriteJoin, kGateWriteRetry, kGateProviderPending, kGateDisabled, kGateWriteBusy,
            kGateInterval };

// Each interval is kept in frames and in milliseconds, and the one that runs out first ends the
// wait.
constexpr uint64_t kSampleFrames = 120, kSampleMs = 2000;
constexpr uint64_t kSpacingFrames = 300, kSpacingMs = 5000;
constexpr uint64_t kDispatchPressure = 128, kInsnPressure = 100000;

uint64_t clock_ms() { return platform_clock_ns() / 1000000u; }
uint64_t (*s_now_ms)() = clock_ms;

int s_autocap_enabled = 0;
// 0 means no writer, 1 a writer at work, 2 a writer that has finished and waits to be joined. The
// writer thread only ever stores 2; the other changes are made by the code that starts or joins
// it.
std::atomic<int> s_autocap_write_state{0};
// Owned here until it is freed or passed to the preserve queue. While the state is 1 the writer
// thread works on it, so it must not be freed before a join.
CaptureSnapshot *s_autocap_write_job = nullptr;
PlatformThread *s_autocap_write_thread = nullptr;
int s_autocap_gate_hit = kGateNone;
uint64_t s_autocap_last_check = 0, s_autocap_last_check_ms = 0, s_autocap_last_sample_ms = 0;
uint64_t s_autocap_last_disp = 0, s_autocap_last_insns = 0;
uint64_t s_autocap_last_delta = 0, s_autocap_last_insns_delta = 0;
uint64_t s_autocap_next_ok = 0, s_autocap_next_ok_ms = 0;
// A nonzero signature is a committed snapshot whose compile request has not been accepted yet; 0
// means that nothing waits.
uint64_t s_autocap_provider_sig_pending = 0, s_autocap_provider_retry_frame = 0;
uint32_t s_autocap_provider_attempts = 0;
// The signature and the registered count at the last accepted request. Together they show whether
// a new request could bring anything new.
uint64_t s_autocap_sig_at_req = 0;
int32_t s_autocap_reg_at_req = -1;
uint32_t s_autocap_backoff = 1, s_autocap_futile = 0, s_autocap_triggers = 0;

// Six more frames for each failed attempt, up to 60: the first failure waits 6 frames, the ninth
// 54, the tenth and later ones 60.
uint64_t retry_delay(uint32_t attempts) { return attempts * 6u < 60u ? attempts * 6u : 60u; }

void writer_main(void *arg) {
    CaptureSnapshot *job = static_cast<CaptureSnapshot *>(arg);
    job->signature = write_and_commit_snapshot(job, "autocap");
    // Stored last, so that a main thread that reads 2 also sees the signature written above.
    s_autocap_write_state.store(2);
}

bool start_writer(CaptureSnapshot *job) {
    job->signature = 0;
    // Set before the thread starts, because a quick writer may store 2 before the start call
    // returns. A later store of 1 would hide that and the thread would not be joined.
    s_autocap_write_state.store(1);
    s_autocap_write_thread = platform_thread_start(writer_main, job, "overlay-capture-write");
    if (s_autocap_write_thread) return true;
    s_autocap_write_state.store(0);
    return false;
}

void provider_request_try(const CodeProvider *p, uint64_t frame) {
    if (s_autocap_provider_sig_pending == 0 || frame < s_autocap_provider_retry_frame) return;
    // A busy provider leaves the request pending and does not count as an attempt, so the next
    // tick asks again.
    if (p && p->busy && p->busy()) return;
    const int32_t r = overlay_loader_registered_count();
    // Same memory signature and same registered count as at the last accepted request: the request
    // is dropped and the spacing grows instead.
    if (s_autocap_provider_sig_pending == s_autocap_sig_at_req && r == s_autocap_reg_at_req) {
        s_autocap_futile += 1;
        // Doubles up to 64. The first futile request gives 2, hence 600 frames or 10000 ms; at 64
        // the wait is 19200 frames or 320000 ms, whichever ends first.
        if (s_autocap_backoff <= 63) s_autocap_backoff *= 2;
        s_autocap_next_ok = frame + uint64_t(s_autocap_backoff) * kSpacingFrames;
        s_autocap_next_ok_ms = s_now_ms() + uint64_t(s_autocap_backoff) * kSpacingMs;
        s_autocap_provider_sig_pending = 0;
        s_autocap_provider_retry_frame = 0;
        s_autocap_provider_attempts = 0;
        return;
    }
    // A provider without a request function counts as a refusal and is retried after the delay.
    const int accepted = (p && p->request) ? p->request() : 0;
    if (accepted) {
        s_autocap_triggers += 1;
        s_autocap_backoff = 1;
        s_autocap_sig_at_req = s_autocap_provider_sig_pending;
        s_autocap_reg_at_req = r;
        s_autocap_provider_sig_pending = 0;
        s_autocap_provider_retry_frame = 0;
        s_autocap_provider_attempts = 0;
    } else {
        s_autocap_provider_attempts += 1;
        s_autocap_provider_retry_frame = frame + retry_delay(s_autocap_provider_attempts);
    }
}

void join_writer() {
    platform_thread_join(s_autocap_write_thread);
    s_autocap_write_thread = nullptr;
    s_autocap_write_state.store(0);
}

}  // namespace

void overlay_autocapture_tick() {
    const CodeProvider *p = code_provider_active();
    const uint64_t frame = s_frame_count;
    const int state = s_autocap_write_state.load();
    CaptureSnapshot *job = s_autocap_write_job;

    if (state == 2) {
        s_autocap_gate_hit = kGateWriteJoin;
        join_writer();
        if (!job) return;
        // The write failed. The job is kept with its snapshot, and the retry branch below starts a
        // new writer once retry_frame is reached.
        if (job->signature == 0) {
            job->attempts += 1;
            job->retry_frame = frame + retry_delay(job->attempts);
            return;
        }
        // The signature outlives the job, which is freed below. Setting the retry frame to the
        // current frame lets the request go out in this same tick.
        s_autocap_provider_sig_pending = job->signature;
        s_autocap_provider_retry_frame = frame;
        s_autocap_provider_attempts = 0;
        s_autocap_write_job = nullptr;
        provider_request_try(p, frame);
        capture_snapshot_free(job);
        return;
    }
    if (job) {
        s_autocap_gate_hit = kGateWriteRetry;
        // A nonzero state means that the writer still runs, so the job must be left alone.
        if (state != 0 || frame < job->retry_frame) return;
        if (!start_writer(job)) {
            job->attempts += 1;
            job->retry_frame = frame + retry_delay(job->attempts);
        }
        return;
    }
    // Comes before the enabled check, so a snapshot already committed still gets its request after
    // auto-capture is switched off.
    if (s_autocap_provider_sig_pending != 0) {
        s_autocap_gate_hit = kGateProviderPending;
        provider_request_try(p, frame);
        return;
    }
    if (!s_autocap_enabled || !capture_is_active()) {
        s_autocap_gate_hit = kGateDisabled;
        return;
    }
    if (state != 0) {
        s_autocap_gate_hit = kGateWriteBusy;
        return;
    }
    const uint64_t now = s_now_ms();
    // Both limits must still be unreached to skip the sample; 120 frames or 2000 ms alone is
    // enough to go on.
    if (frame - s_autocap_last_check < kSampleFrames && now - s_autocap_last_check_ms < kSampleMs) {
        s_autocap_gate_hit = kGateInterval;
        return;
    }
    s_autocap_last_check = frame;
    s_autocap_last_check_ms = now;
    s_autocap_last_sample_ms = now;
    s_autocap_gate_hit = kGateNone;
    const uint64_t disp = g_dirty_window_dispatches, insns = g_dirty_ram_insns_run;
    s_autocap_last_delta = disp - s_autocap_last_disp;
    s_autocap_last_insns_delta = insns - s_autocap_last_insns;
    // Updated even when a check below declines, so each delta covers one sample interval and
    // pressure does not add up over several.
    s_autocap_last_disp = disp;
    s_autocap_last_insns = insns;

    // Either measure is enough: 128 dispatches with few instructions pass, and so do 100000
    // instructions with few dispatches.
    if (s_autocap_last_delta < kDispatchPressure && s_autocap_last_insns_delta < kInsnPressure) return;
    if (cdrom_load_in_progress()) return;
    if (p && p->busy && p->busy()) return;
    if (frame < s_autocap_next_ok && now < s_autocap_next_ok_ms) return;
    // Set before the snapshot is made, so a failed allocation or thread start also waits out the
    // spacing.
    s_autocap_next_ok = frame + kSpacingFrames;
    s_autocap_next_ok_ms = now + kSpacingMs;

    CaptureSnapshot *snap = capture_snapshot_create(0, g_psx_ram_size);
    if (!snap) return;
    s_autocap_write_job = snap;
    if (start_writer(snap)) {
        // Cleared only once a writer has the snapshot; a failed start leaves the bitmaps as they
        // were.
        dirty_ram_interp_clear_bitmaps();
    } else {
        s_autocap_write_job = nullptr;
        capture_snapshot_free(snap);
    }
}

void overlay_autocapture_set_enabled(int on) { s_autocap_enabled = on ? 1 : 0; }

void overlay_autocapture_shutdown() {
    if (s_autocap_write_state.load() == 0) return;
    // Blocks until the writer ends. No compile request follows for the snapshot it wrote.
    join_writer();
    capture_snapshot_free(s_autocap_write_job);
    s_autocap_write_job = nullptr;
}

void overlay_capture_wait_pending() {
    if (CaptureSnapshot *job = s_autocap_write_job) {
        // The thread is null when the job was only waiting for its retry frame.
        if (s_autocap_write_thread) platform_thread_join(s_autocap_write_thread);
        s_autocap_write_thread = nullptr;
        s_autocap_write_job = nullptr;
        s_autocap_write_state.store(0);
        // After the join the signature is final: nonzero means committed, so only the memory is
        // left to release. Otherwise the job goes to the preserve queue, which owns it once the
        // enqueue succeeds.
        if (job->signature != 0) {
            capture_snapshot_free(job);
        } else if (!(preserve_writer_start() && capture_preserve_enqueue(job))) {
            // The preserve writer is missing or already full: commit here.
            if (write_and_commit_snapshot(job, "preserve-outgoing") == 0)
                std::fprintf(stderr,
                             "korvantel: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            capture_snapshot_free(job);
        }
    }
    // Runs with or without a job, and after the enqueue above, so that job is queued before the
    // preserve writer is told to stop.
    capture_preserve_stop_and_join();
}

// ---- Status ----

void overlay_autocapture_get_status(int *enabled, uint32_t *triggers, uint64_t *last_delta) {
    if (enabled) *enabled = s_autocap_enabled;
    if (triggers) *triggers = s_autocap_triggers;
    if (last_delta) *last_delta = s_autocap_last_delta;
}

uint64_t overlay_autocapture_last_insns_delta() { return s_autocap_last_insns_delta; }

void overlay_autocapture_get_futility(uint32_t *backoff, uint32_t *futile) {
    if (backoff) *backoff = s_autocap_backoff;
    if (futile) *futile = s_autocap_futile;
}

const char *overlay_autocapture_gate_name() {
    switch (s_autocap_gate_hit) {
    case kGateWriteJoin: return "write-join";
    case kGateWriteRetry: return "write-retry";
    case kGateProviderPending: return "provider-pending";
    case kGateDisabled: return "disabled";
    case kGateWriteBusy: return "write-busy";
    case kGateInterval: return "interval";
    default: return "none";
    }
}

uint64_t overlay_autocapture_ms_since_sample() {
    if (s_autocap_last_sample_ms == 0) return 0;
    const uint64_t now = s_now_ms();
    // A clock that reads earlier than the sample gives 0 instead of a wrapped unsigned difference.
    return now < s_autocap_last_sample_ms ? 0 : now - s_autocap_last_sample_ms;
}

void overlay_autocapture_get_gates(int *capture_active, int *write_state, int *job_pending, uint32_t *job_attempts,
                                   int *provider_pending, uint32_t *provider_attempts) {
    if (capture_active) *capture_active = capture_is_active();
    if (write_state) *write_state = s_autocap_write_state.load();
    if (job_pending) *job_pending = s_autocap_write_job ? 1 : 0;
    if (job_attempts) *job_attempts = s_autocap_write_job ? s_autocap_write_job->attempts : 0;
    if (provider_pending) *provider_pending = s_autocap_provider_sig_pending != 0;
    if (provider_attempts) *provider_attempts = s_autocap_provider_attempts;
}

// ---- Test seams ----

void overlay_autocapture_set_clock_for_test(uint64_t (*now_ms)()) { s_now_ms = now_ms ? now_ms : clock_ms; }

void overlay_autocapture_reset_for_test() {
    // The writer uses the job, so the join has to come before the free.
    if (s_autocap_write_thread) platform_thread_join(s_autocap_write_thread);
    s_autocap_write_thread = nullptr;
    capture_snapshot_free(s_autocap_write_job);
    s_autocap_write_job = nullptr;
    s_autocap_write_state.store(0);
    s_autocap_enabled = 0;
    s_autocap_gate_hit = kGateNone;
    s_autocap_last_check = s_autocap_last_check_ms = s_autocap_last_sample_ms = 0;
    // The baselines take the live counters, so the first delta after a reset counts only work done
    // since.
    s_autocap_last_disp = g_dirty_window_dispatches;
    s_autocap_last_insns = g_dirty_ram_insns_run;
    s_autocap_last_delta = s_autocap_last_insns_delta = 0;
    s_autocap_next_ok = s_autocap_next_ok_ms = 0;
    s_autocap_provider_sig_pending = s_autocap_provider_retry_frame = 0;
    s_autocap_provider_attempts = 0;
    s_autocap_sig_at_req = 0;
    s_autocap_reg_at_req = -1;
    s_autocap_backoff = 1;
    s_autocap_futile = 0;
    s_autocap_triggers = 0;
}
