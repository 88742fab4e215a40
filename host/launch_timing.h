// How long the slow start-up stages took (mod commit, disc hashing,
// derived discs, plug-in activation, the overlay tool-chain worker): each
// timed stage is a scope whose record goes into a ring of the 256 newest,
// guarded by a mutex. Scopes nest per thread; each record names the scope
// that was open around it on its thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace KorvantelV4 {

enum HostLaunchStage : uint32_t {
    HOST_LAUNCH_PROVIDER_COMMIT = 0,
    HOST_LAUNCH_RUNTIME_COMMIT = 1,
    HOST_LAUNCH_COMMIT = 2,
    HOST_LAUNCH_DISC_HASH = 3,
    HOST_LAUNCH_PREPARE_RESOURCES = 4,
    HOST_LAUNCH_MEDIA_PROVIDER = 5,
    HOST_LAUNCH_RESOLVE = 6,
    HOST_LAUNCH_OVERLAY_VERIFY = 7,
    HOST_LAUNCH_DERIVED_DISC = 8,
    HOST_LAUNCH_SAVE_STATE = 9,
    HOST_LAUNCH_BUILD_DISC_INDEX = 10,
    HOST_LAUNCH_OVERLAY_WORKER = 11,
    HOST_LAUNCH_OVERLAY_JOIN = 12,
    HOST_LAUNCH_PLUGIN_ACTIVATION = 13,
    HOST_LAUNCH_PLUGIN_CALLBACK = 14,
    HOST_LAUNCH_PROVIDER_NETPLAY_COMMIT = 15,
};

struct HostLaunchTimingEntry {
    uint64_t seq;          // ring write count right after this record was appended (first: 1)
    uint64_t scope_id;     // drawn when the scope opened (first: 1)
    uint64_t parent_id;    // scope open around it on the same thread, 0 when none
    uint64_t start_us;     // steady clock, microseconds
    uint64_t duration_us;
    uint32_t stage;        // HostLaunchStage
    uint32_t ok;           // 1 when the owner marked the stage successful
    uint32_t labels_truncated;
    char package[64];
    char feature[64];
};

constexpr size_t HOST_LAUNCH_TIMING_SLOTS = 256;

struct HostLaunchTimingRing {
    std::mutex mutex;
    HostLaunchTimingEntry entries[HOST_LAUNCH_TIMING_SLOTS];
    uint64_t next_scope_id;  // last id handed out
    uint64_t written;        // records appended so far
};

// The process-wide ring, created zeroed on first use.
HostLaunchTimingRing &host_launch_timing_ring();

// Times one stage from construction to destruction on the owner's stack.
// Set ok to 1 just before a successful stage ends.
class HostLaunchTimingScope {
public:
    explicit HostLaunchTimingScope(HostLaunchStage stage, const char *package = nullptr,
                                   const char *feature = nullptr,
                                   HostLaunchTimingRing &ring = host_launch_timing_ring());
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope &) = delete;
    HostLaunchTimingScope &operator=(const HostLaunchTimingScope &) = delete;

    uint32_t ok = 0;

private:
    HostLaunchTimingRing &ring_;
    HostLaunchTimingEntry entry_;
    HostLaunchTimingRing *saved_ring_;
    uint64_t saved_scope_;
};

// The launcher's input-source number for a player's device setting:
// 0 none ("" or "none"), 1 "keyboard", 2 anything else (a gamepad); case
// and surrounding white space do not matter.
int launcher_source_from_device(const char *device);

} // namespace KorvantelV4

extern "C" {
// Copies the newest min(written, 256, capacity) records, oldest first, into
// out and returns how many (0 when out is null); total gets the records
// written so far and overwritten how many were lost to the ring's size
// (either may be null).
uint32_t host_launch_timing_snapshot(KorvantelV4::HostLaunchTimingEntry *out, uint32_t capacity, uint64_t *total,
                                     uint64_t *overwritten);

// The stage's name ("provider_commit", ..., "unknown" above 15).
const char *host_launch_timing_stage_name(uint32_t stage);
}
