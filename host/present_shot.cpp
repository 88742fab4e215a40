/*
 * Hands a screenshot path from the requester to the presenter under a mutex and reports the
 * outcome through two atomics. To wait for its shot, a caller notes present_shot_seq, makes the
 * request, watches for the count to change and then reads present_shot_ok.
 */
#include "host/present_shot.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "host/frontend_state.h"

// Guards the path and the pending flag together, so a taker never sees a half-written path.
static std::mutex s_present_shot_mtx;
static char s_present_shot_path[512];
static int s_present_shot_pending = 0;
static std::atomic<uint32_t> s_present_shot_seq{0};
static std::atomic<int> s_present_shot_ok{0};

int present_shot_request(const char *path)
{
    if (!path || !path[0] || g_headless || g_vk_active)
        return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    std::strncpy(s_present_shot_path, path, sizeof s_present_shot_path - 1);
    s_present_shot_path[sizeof s_present_shot_path - 1] = '\0';
    s_present_shot_pending = 1;
    return 1;
}

int present_shot_take(char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending)
        return 0;
    const size_t n = std::min(std::strlen(s_present_shot_path), (size_t)size - 1);
    std::memcpy(buf, s_present_shot_path, n);
    buf[n] = '\0';
    s_present_shot_pending = 0;
    return 1;
}

void present_shot_done(int ok)
{
    // The result is written before the count, so a reader that sees the new
    // count reads the matching result.
    s_present_shot_ok.store(ok != 0, std::memory_order_relaxed);
    s_present_shot_seq.fetch_add(1, std::memory_order_release);
}

// Acquire pairs with the release in present_shot_done, so read this count before the result.
uint32_t present_shot_seq() { return s_present_shot_seq.load(std::memory_order_acquire); }
int present_shot_ok() { return s_present_shot_ok.load(std::memory_order_relaxed); }
