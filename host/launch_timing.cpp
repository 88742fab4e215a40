// The launch timing ring and its scopes.
#include "host/launch_timing.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

namespace KorvantelV4 {

namespace {

// Builds a timing record on the stack while a stage runs and appends it to a shared ring when the
// stage ends. Opening a scope saves the thread's current ring and id inside the scope and puts its
// own in their place; closing it puts the saved pair back, so the scopes of one thread must close
// in reverse order of opening. That thread-local link needs no lock, while the id counter and the
// slots are touched under the ring's mutex, which the snapshot takes too.
struct CurrentScope {
    HostLaunchTimingRing *ring;
    uint64_t id;
};

// The scope open on this thread.
CurrentScope &host_launch_timing_parent()
{
    thread_local CurrentScope parent{nullptr, 0};
    return parent;
}

uint64_t now_us()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return (uint64_t)ns.count() / 1000u;
}

// Copies a label into its field; true when it had to be cut.
bool copy_label(char (&dst)[64], const char *text)
{
    dst[0] = '\0';
    if (!text)
        return false;
    // At most 63 characters are kept, since the last byte holds the terminator: a 63-character
    // label fits whole, a 64-character one loses its last and counts as cut.
    const size_t n = std::strlen(text);
    const size_t keep = n < sizeof dst ? n : sizeof dst - 1;
    std::memcpy(dst, text, keep);
    dst[keep] = '\0';
    return keep < n;
}

} // namespace

HostLaunchTimingRing &host_launch_timing_ring()
{
    static HostLaunchTimingRing ring{};
    return ring;
}

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char *package, const char *feature,
                                             HostLaunchTimingRing &ring)
    : ring_(ring), entry_{}
{
    const bool cut_package = copy_label(entry_.package, package);
    const bool cut_feature = copy_label(entry_.feature, feature);
    entry_.labels_truncated = (cut_package || cut_feature) ? 1u : 0u;
    CurrentScope &cur = host_launch_timing_parent();
    saved_ring_ = cur.ring;
    saved_scope_ = cur.id;
    {
        std::lock_guard<std::mutex> lock(ring_.mutex);
        entry_.scope_id = ++ring_.next_scope_id;
    }
    // Ids are drawn per ring, so a scope open on another ring cannot serve as parent and gives 0.
    entry_.parent_id = saved_ring_ == &ring_ ? saved_scope_ : 0;
    entry_.stage = stage;
    // Read after the lock is released, so waiting for the mutex is not charged to the stage.
    entry_.start_us = now_us();
    cur.ring = &ring_;
    cur.id = entry_.scope_id;
}

HostLaunchTimingScope::~HostLaunchTimingScope()
{
    entry_.duration_us = now_us() - entry_.start_us;
    entry_.ok = ok;
    CurrentScope &cur = host_launch_timing_parent();
    cur.ring = saved_ring_;
    cur.id = saved_scope_;
    std::lock_guard<std::mutex> lock(ring_.mutex);
    // The slot comes from the count before the increment, seq from the count after it: with 256
    // written, the next record replaces the oldest in slot 0 and gets seq 257.
    const size_t slot = (size_t)(ring_.written % HOST_LAUNCH_TIMING_SLOTS);
    ++ring_.written;
    entry_.seq = ring_.written;
    ring_.entries[slot] = entry_;
}

int launcher_source_from_device(const char *device)
{
    std::string s = device ? device : "";
    const char *ws = " \t\n\v\f\r";
    const size_t b = s.find_first_not_of(ws);
    // Null, empty and all-blank texts end here as 0.
    if (b == std::string::npos)
        return 0;
    s = s.substr(b, s.find_last_not_of(ws) - b + 1);
    for (char &c : s)
        c = (char)std::tolower((unsigned char)c);
    if (s == "none")
        return 0;
    if (s == "keyboard")
        return 1;
    return 2;
}

} // namespace KorvantelV4

extern "C" uint32_t host_launch_timing_snapshot(KorvantelV4::HostLaunchTimingEntry *out, uint32_t capacity,
                                                uint64_t *total, uint64_t *overwritten)
{
    using namespace KorvantelV4;
    HostLaunchTimingRing &ring = host_launch_timing_ring();
    std::lock_guard<std::mutex> lock(ring.mutex);
    const uint64_t written = ring.written;
    uint64_t n = written < HOST_LAUNCH_TIMING_SLOTS ? written : HOST_LAUNCH_TIMING_SLOTS;
    if (!out)
        capacity = 0;
    if (n > capacity)
        n = capacity;
    // With 300 written and room for 10, this copies the records counted 290 to 299 from zero,
    // which lie in slots 34 to 43.
    for (uint64_t k = 0; k < n; ++k)
        out[k] = ring.entries[(written - n + k) % HOST_LAUNCH_TIMING_SLOTS];
    if (total)
        *total = written;
    if (overwritten)
        *overwritten = written > HOST_LAUNCH_TIMING_SLOTS ? written - HOST_LAUNCH_TIMING_SLOTS : 0;
    return (uint32_t)n;
}

extern "C" const char *host_launch_timing_stage_name(uint32_t stage)
{
    static const char *const names[] = {
        "provider_commit", "runtime_commit",  "commit",        "disc_hash",         "prepare_resources",
        "media_provider",  "resolve",         "overlay_verify", "derived_disc",     "save_state",
        "build_disc_index", "overlay_worker", "overlay_join",  "plugin_activation", "plugin_callback",
        "provider_netplay_commit",
    };
    return stage < 16 ? names[stage] : "unknown";
}
