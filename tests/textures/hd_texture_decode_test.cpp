// The decode cache and its worker thread: ready images, least recently used
// eviction, failures that stay, the waiting-request limit, and images above
// the budget refused from their header.
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "pack_fixture.h"

namespace {

// Asks until the answer is no longer "not yet".
int settle(HdTexturePack* p, uint32_t a, uint32_t b) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int r;
    while ((r = hd_texture_pack_request_decode(p, a, b)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return r;
}

std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint8_t v) { return std::vector<uint8_t>((size_t)w * h * 4, v); }

// A PNG of w x h RGBA pixels, all zero, written without holding its raw rows.
std::vector<uint8_t> zero_png(uint32_t w, uint32_t h) {
    std::vector<uint8_t> o = png_make::ihdr_file(w, h, 8, 6);
    z_stream z{};
    deflateInit(&z, 1);
    std::vector<uint8_t> zero((size_t)w * 4 + 1, 0), out, buf(1 << 20);
    for (uint32_t y = 0; y < h; ++y) {
        z.next_in = zero.data();
        z.avail_in = (uInt)zero.size();
        const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buf.data();
            z.avail_out = (uInt)buf.size();
            deflate(&z, flush);
            out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in));
    }
    deflateEnd(&z);
    png_make::chunk(o, "IDAT", out);
    png_make::chunk(o, "IEND", {});
    return o;
}

// The threads of this process.
std::set<pid_t> task_ids() {
    std::set<pid_t> ids;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) ids.insert((pid_t)std::stoi(e.path().filename().string()));
    return ids;
}

// Parks one thread in a signal handler until released.
std::atomic<bool> s_parked{false};
sem_t s_park_sem;
void park_handler(int) {
    s_parked.store(true);
    while (sem_wait(&s_park_sem) != 0) {
    }
}
struct WorkerFreeze {
    explicit WorkerFreeze(pid_t tid) {
        sem_init(&s_park_sem, 0, 0);
        struct sigaction sa {};
        sa.sa_handler = park_handler;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR2, &sa, &old);
        s_parked.store(false);
        // Signalled only while it sleeps in the futex of its condition wait,
        // so it never parks holding the cache's lock.
        const std::string sys = "/proc/self/task/" + std::to_string(tid) + "/syscall";
        for (;;) {
            std::ifstream f(sys);
            long nr = -1;
            if (f >> nr && nr == SYS_futex) break;
            std::this_thread::yield();
        }
        EXPECT_EQ(syscall(SYS_tgkill, getpid(), tid, SIGUSR2), 0);
        while (!s_parked.load()) std::this_thread::yield();
    }
    void release() {
        if (released) return;
        released = true;
        sem_post(&s_park_sem);
    }
    ~WorkerFreeze() {
        release();
        sigaction(SIGUSR2, &old, nullptr);
    }
    struct sigaction old {};
    bool released = false;
};

}  // namespace

using HdTextureDecode = PackDir;

TEST_F(HdTextureDecode, ReadyPixelsOutliveEvictionUntilReleased) {
    std::vector<uint8_t> px;
    for (int i = 0; i < 3 * 2 * 4; ++i) px.push_back((uint8_t)(i * 9));
    ASSERT_TRUE(png_make::write((dir / "1-0.png").string(), png_make::rgba(3, 2, px)));
    png(dir / "2-0.png");
    png(dir / "3-0.png");
    png(dir / "3-0.PNG");
    HdTexturePack* p = open(dir);
    HdTexturePixels out{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(p, 1, 0, &out), 0);  // no item yet
    EXPECT_EQ(hd_texture_pack_request_decode(p, 1, 0), 0);
    ASSERT_EQ(settle(p, 1, 0), 1);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(p, 1, 0, &out), 1);
    EXPECT_EQ(out.width, 3u);
    EXPECT_EQ(out.height, 2u);
    EXPECT_EQ(out.stride, 12u);
    EXPECT_EQ(std::vector<uint8_t>(out.pixels, out.pixels + 24), px);
    // A zero budget evicts everything and refuses new keys; the held pixels
    // stay readable until released.
    hd_texture_pack_set_decode_budget(p, 0);
    HdTexturePixels again{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(p, 1, 0, &again), 0);
    EXPECT_EQ(hd_texture_pack_request_decode(p, 2, 0), -1);
    EXPECT_EQ(std::vector<uint8_t>(out.pixels, out.pixels + 24), px);
    hd_texture_pixels_release(&out);
    EXPECT_EQ(out.pixels, nullptr);
    EXPECT_EQ(out.handle, nullptr);
    hd_texture_pixels_release(&out);
    hd_texture_pixels_release(nullptr);
    // Unknown, ambiguous and null answer -1.
    EXPECT_EQ(hd_texture_pack_request_decode(p, 9, 0), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(p, 3, 0), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 1, 0), -1);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(p, 1, 0, nullptr), -1);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(nullptr, 1, 0, &out), -1);
}

TEST_F(HdTextureDecode, LeastRecentlyUsedIsEvictedAndFailuresStay) {
    for (int k = 1; k <= 3; ++k)
        ASSERT_TRUE(png_make::write((dir / (std::to_string(k) + "-0.png")).string(), png_make::rgba(4, 4, solid(4, 4, (uint8_t)k))));
    png_make::write((dir / "7-0.png").string(), {0x89, 'P', 'N', 'G', 1, 2, 3});
    png(dir / "8-0.png");
    HdTexturePack* p = open(dir);
    fs::remove(dir / "8-0.png");
    hd_texture_pack_set_decode_budget(p, 128);  // two 4 x 4 images
    ASSERT_EQ(settle(p, 1, 0), 1);
    ASSERT_EQ(settle(p, 2, 0), 1);
    ASSERT_EQ(hd_texture_pack_request_decode(p, 1, 0), 1);  // 1 is now newer than 2
    ASSERT_EQ(settle(p, 3, 0), 1);
    HdTexturePixels out{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(p, 2, 0, &out), 0);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(p, 1, 0, &out), 1);
    EXPECT_EQ(out.pixels[0], 1);
    hd_texture_pixels_release(&out);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(p, 3, 0, &out), 1);
    EXPECT_EQ(out.pixels[5], 3);
    hd_texture_pixels_release(&out);
    // A broken file and a vanished one fail, and stay failed.
    for (uint32_t k : {7u, 8u}) {
        EXPECT_EQ(settle(p, k, 0), -1);
        EXPECT_EQ(hd_texture_pack_request_decode(p, k, 0), -1);
        EXPECT_EQ(hd_texture_pack_acquire_decoded(p, k, 0, &out), -1);
    }
    // An evicted key decodes again when asked.
    EXPECT_EQ(settle(p, 2, 0), 1);
}

TEST_F(HdTextureDecode, TheThirtyThirdWaitingRequestQueuesNothing) {
    png(dir / "100-0.png");
    for (int k = 1; k <= 33; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "%x-0.png", k);
        png(dir / name, (uint8_t)k);
    }
    HdTexturePack* p = open(dir);
    // The first request starts the pack's worker thread; once its image is
    // ready the worker is idle and the queue empty.
    const std::set<pid_t> before = task_ids();
    ASSERT_EQ(settle(p, 0x100, 0), 1);
    std::set<pid_t> started;
    for (pid_t t : task_ids())
        if (!before.count(t)) started.insert(t);
    ASSERT_EQ(started.size(), 1u);
    // Freeze the worker (packs read only regular files, so it cannot be
    // held on a pipe): a thread-directed signal parks it in a handler.
    WorkerFreeze freeze(*started.begin());
    for (int k = 1; k <= 32; ++k) EXPECT_EQ(hd_texture_pack_request_decode(p, (uint32_t)k, 0), 0);
    EXPECT_EQ(hd_texture_pack_request_decode(p, 33, 0), 0);
    HdTexturePixels out{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(p, 33, 0, &out), 0);
    freeze.release();
    for (int k = 1; k <= 32; ++k) EXPECT_EQ(settle(p, (uint32_t)k, 0), 1);
    // Key 33 was never queued: it has no item until asked again.
    EXPECT_EQ(hd_texture_pack_acquire_decoded(p, 33, 0, &out), 0);
    EXPECT_EQ(hd_texture_pack_request_decode(p, 33, 0), 0);
    EXPECT_EQ(settle(p, 33, 0), 1);
}

TEST_F(HdTextureDecode, FullBudgetImageNeedsEveryOtherEvicted) {
    png(dir / "1-0.png");
    ASSERT_TRUE(png_make::write((dir / "2-0.png").string(), zero_png(4096, 4096)));
    ASSERT_TRUE(png_make::write((dir / "3-0.png").string(), zero_png(4097, 4096)));
    HdTexturePack* p = open(dir);
    ASSERT_EQ(settle(p, 1, 0), 1);
    ASSERT_EQ(settle(p, 2, 0), 1);
    HdTexturePixels out{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(p, 1, 0, &out), 0);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(p, 2, 0, &out), 1);
    EXPECT_EQ(out.width, 4096u);
    hd_texture_pixels_release(&out);
    EXPECT_EQ(settle(p, 3, 0), -1);
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"), -1 when missing.
long status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

TEST_F(HdTextureDecode, OversizedHeaderFailsWithoutDecoding) {
    // A few MiB on disk, 1 GiB of pixels once inflated: refused from its
    // header, so the process never grows by the decode. The peak is
    // measured from here (the earlier tests of the program raised the
    // process's own): writing 5 to clear_refs sets it back to the present
    // size.
    ASSERT_TRUE(png_make::write((dir / "1-0.png").string(), zero_png(16384, 16384)));
    EXPECT_LT(fs::file_size(dir / "1-0.png"), 8u << 20);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rss0 = status_kib("VmRSS");
    ASSERT_GT(rss0, 0);
    HdTexturePack* p = open(dir);
    EXPECT_EQ(settle(p, 1, 0), -1);
    HdTexturePixels out{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(p, 1, 0, &out), -1);
    const long peak = status_kib("VmHWM");
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak - rss0, 256 * 1024) << "peak RSS growth KiB";
}
