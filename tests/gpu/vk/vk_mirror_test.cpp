// The Vulkan VRAM mirror on lavapipe: the dirty queue, uploads, packs and
// readbacks word for word, GPU copies against the software rasteriser, and
// the 24-bit display rules.
#include <cstring>
#include <random>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/vk/vk_renderer.h"
#include "gpu/vk_backend.h"
#include "tests/gpu/vk/vk_fixture.h"

namespace {

using Rect = std::vector<int>;  // x0, y0, x1, y1

std::vector<Rect> queue() {
    int q[64][5];
    const int n = vk_up_queue(q, 64);
    std::vector<Rect> out;
    for (int i = 0; i < n; i++) out.push_back({q[i][1], q[i][2], q[i][3], q[i][4]});
    return out;
}

std::vector<uint16_t> random_vram(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> v(1024 * 512);
    for (uint16_t& w : v) w = (uint16_t)rng();
    return v;
}

uint16_t* cpu_vram() { return gpu_get_vram_ptr(); }

std::vector<uint16_t> cpu_copy() { return std::vector<uint16_t>(cpu_vram(), cpu_vram() + 1024 * 512); }

// Puts v in CPU VRAM and on the GPU (uploaded, so the GPU side is dirty).
void load(const std::vector<uint16_t>& v) {
    VK_BACKEND.vram_transfer_in(0, 0, 1024, 512, v.data());
    flush_cpu_upload();
}

// Replaces CPU VRAM with what the GPU holds (once queued writes are up).
void read_back_gpu_words() {
    flush_cpu_upload();
    std::memset(cpu_vram(), 0, 1024 * 512 * 2);
    ASSERT_TRUE(vk_gpu_dirty());
    (void)VK_BACKEND.vram_read(0, 0);
}

// The software rasteriser's result of op on a copy of v, without the mask
// bits (the backend's CPU-side copies leave its own in the rasteriser).
template <typename Op>
std::vector<uint16_t> software(std::vector<uint16_t> v, Op op) {
    sw_set_mask_bits(0, 0);
    sw_renderer_rebind_vram(v.data());
    op();
    sw_renderer_rebind_vram(cpu_vram());
    return v;
}

// A 320 x 240 display at (0, 0), 24-bit or 15-bit.
void set_display(bool depth24) {
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x08000000u | 1u | (depth24 ? 0x10u : 0u));
}

::testing::AssertionResult same_vram(const std::vector<uint16_t>& got, const std::vector<uint16_t>& want) {
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i])
            return ::testing::AssertionFailure() << "first difference at (" << i % 1024 << ", " << i / 1024
                                                 << "): " << std::hex << got[i] << " != " << want[i];
    return ::testing::AssertionSuccess();
}

class VkMirror : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!VkEnv::window) return;
        gr_set_backend_table_for_tests(&VK_BACKEND, RENDERER_BACKEND_VULKAN);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        up_ = vk_renderer_init_context(VkEnv::window);
    }
    static void TearDownTestSuite() {
        vk_renderer_shutdown();
        gr_set_backend_table_for_tests(nullptr, RENDERER_BACKEND_SOFTWARE);
    }
    void SetUp() override {
        if (!up_) GTEST_SKIP() << "no Vulkan bring-up on lavapipe under Xvfb";
        set_display(false);
        VK_BACKEND.set_mask_bits(0, 0);
        flush_cpu_upload();
        vk_renderer_sync_cpu();
    }
    static inline int up_ = 0;
};

}  // namespace

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new VkEnv);

TEST_F(VkMirror, DirtyQueueMergesRowsColumnsAndContainedRectangles) {
    struct Case {
        const char* what;
        std::vector<Rect> adds;
        std::vector<Rect> queue;
    };
    const std::vector<Case> cases = {
        {"touching columns on the same rows", {{10, 5, 20, 5}, {21, 5, 30, 5}}, {{10, 5, 30, 5}}},
        {"then touching rows on the same columns",
         {{10, 5, 20, 5}, {21, 5, 30, 5}, {10, 6, 30, 6}},
         {{10, 5, 30, 6}}},
        {"far bounds clamped", {{0, 0, 2000, 600}}, {{0, 0, 1023, 511}}},
        {"inside a queued one", {{5, 5, 10, 10}, {6, 6, 7, 7}}, {{5, 5, 10, 10}}},
        {"covering a queued one", {{6, 6, 7, 7}, {1, 1, 20, 20}}, {{1, 1, 20, 20}}},
        {"a gap keeps two", {{0, 0, 3, 3}, {5, 0, 8, 3}}, {{0, 0, 3, 3}, {5, 0, 8, 3}}},
        {"overlapping but different rows keep two", {{0, 0, 9, 3}, {5, 1, 20, 3}}, {{0, 0, 9, 3}, {5, 1, 20, 3}}},
        {"empty after clamping", {{1024, 0, 1030, 0}}, {}},
    };
    for (const Case& c : cases) {
        flush_cpu_upload();
        for (const Rect& r : c.adds) up_add(r[0], r[1], r[2], r[3]);
        EXPECT_EQ(queue(), c.queue) << c.what;
    }
    flush_cpu_upload();
}

TEST_F(VkMirror, TransferAreaWrapsIntoFourPieces) {
    up_add_transfer(1000, 500, 40, 20);
    EXPECT_EQ(queue(), (std::vector<Rect>{{1000, 500, 1023, 511}, {0, 500, 15, 511}, {1000, 0, 1023, 7}, {0, 0, 15, 7}}));
    flush_cpu_upload();
    up_add_transfer(5, 5, 0, 10);
    EXPECT_TRUE(queue().empty());
}

TEST_F(VkMirror, SixtyFifthRectangleFlushesTheQueue) {
    const uint64_t uploads = vk_work_counters()->upload;
    for (int i = 0; i < 64; i++) up_add(i * 4, 100, i * 4 + 1, 101);
    EXPECT_EQ(queue().size(), 64u);
    EXPECT_EQ(vk_work_counters()->upload, uploads);
    up_add(700, 300, 710, 310);
    EXPECT_EQ(queue(), (std::vector<Rect>{{700, 300, 710, 310}}));
    EXPECT_EQ(vk_work_counters()->upload, uploads + 1);
    flush_cpu_upload();
}

TEST_F(VkMirror, RandomVramRoundTripsWordForWord) {
    std::vector<uint16_t> v = random_vram(1);
    v[10 * 1024 + 20] = 0x7FFF;
    v[10 * 1024 + 21] = 0x8000;
    load(v);
    uint8_t px[2][4];
    ASSERT_TRUE(vk_read_scaled(20, 10, 2, 1, &px[0][0]));
    EXPECT_EQ(std::vector<int>(px[0], px[0] + 4), (std::vector<int>{248, 248, 248, 0}));
    EXPECT_EQ(std::vector<int>(px[1], px[1] + 4), (std::vector<int>{0, 0, 0, 255}));
    read_back_gpu_words();
    EXPECT_TRUE(same_vram(cpu_copy(), v));
}

TEST_F(VkMirror, OneReadbackUntilTheGpuChangesAgain) {
    load(random_vram(2));
    const uint64_t before = vk_work_counters()->readback;
    (void)VK_BACKEND.vram_read(5, 5);
    EXPECT_EQ(vk_work_counters()->readback, before + 1);
    EXPECT_FALSE(vk_gpu_dirty());
    (void)VK_BACKEND.vram_read(6, 6);
    std::vector<uint16_t> all(1024 * 512);
    VK_BACKEND.vram_transfer_out(0, 0, 1024, 512, all.data());
    EXPECT_EQ(vk_work_counters()->readback, before + 1);
    VK_BACKEND.copy_rect(0, 0, 100, 100, 8, 8);
    EXPECT_TRUE(vk_gpu_dirty());
    (void)VK_BACKEND.vram_read(6, 6);
    EXPECT_EQ(vk_work_counters()->readback, before + 2);
}

TEST_F(VkMirror, CopiesEqualTheSoftwareRasteriser) {
    struct Case {
        const char* what;
        int sx, sy, dx, dy, w, h;
    };
    const Case cases[] = {
        {"apart", 10, 10, 300, 200, 64, 32},
        {"overlapping to the right", 100, 50, 104, 50, 60, 8},
        {"overlapping upwards", 200, 300, 200, 290, 50, 40},
        {"single pixel", 1023, 511, 0, 0, 1, 1},
        {"source over the right edge", 1000, 0, 0, 0, 100, 10},
        {"destination over the bottom edge", 40, 30, 300, 500, 20, 30},
        {"both over the corner", 1010, 505, 1000, 490, 40, 30},
    };
    uint32_t seed = 10;
    for (const Case& c : cases) {
        const std::vector<uint16_t> v = random_vram(seed++);
        load(v);
        const std::vector<uint16_t> want = software(v, [&] { sw_copy_rect(c.sx, c.sy, c.dx, c.dy, c.w, c.h); });
        VK_BACKEND.copy_rect(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
        EXPECT_TRUE(same_vram(cpu_copy(), want)) << c.what << " (CPU side)";
        read_back_gpu_words();
        EXPECT_TRUE(same_vram(cpu_copy(), want)) << c.what << " (GPU side)";
    }
}

TEST_F(VkMirror, MaskCheckedCopyKeepsMaskedPixelsOnTheGpu) {
    std::vector<uint16_t> v(1024 * 512, 0);
    for (int x = 0; x < 16; x++) {
        v[(size_t)50 * 1024 + x] = 0x001F;                                   // source: red, no mask
        v[(size_t)60 * 1024 + x] = (x & 1) ? (uint16_t)0x83E0 : (uint16_t)0x03E0;  // destination: green, odd masked
    }
    load(v);
    VK_BACKEND.set_mask_bits(0, 1);
    VK_BACKEND.copy_rect(0, 50, 0, 60, 16, 1);
    VK_BACKEND.set_mask_bits(0, 0);
    for (int x = 0; x < 16; x++)
        EXPECT_EQ(cpu_vram()[(size_t)60 * 1024 + x], (x & 1) ? 0x83E0 : 0x001F) << "CPU keeps the masked pixels too";
    uint8_t px[16][4];
    ASSERT_TRUE(vk_read_scaled(0, 60, 16, 1, &px[0][0]));
    for (int x = 0; x < 16; x++) {
        const std::vector<int> got(px[x], px[x] + 4);
        if (x & 1)
            EXPECT_EQ(got, (std::vector<int>{0, 248, 0, 255})) << x;
        else
            EXPECT_EQ(got, (std::vector<int>{248, 0, 0, 0})) << x;
    }
}

// Fills wrap at column 1024 and row 512 like the software fill; the GPU
// receives all four pieces, so a readback brings back the fill everywhere.
TEST_F(VkMirror, WrappingFillReachesTheGpuInAllFourPieces) {
    const std::vector<uint16_t> v = random_vram(30);
    load(v);
    const std::vector<uint16_t> want = software(v, [] { sw_fill_rect(1008, 500, 32, 20, 0x1234); });
    VK_BACKEND.fill_rect(1008, 500, 32, 20, 0x1234);
    read_back_gpu_words();
    EXPECT_TRUE(same_vram(cpu_copy(), want));
    EXPECT_EQ(cpu_vram()[0], 0x1234);               // the piece wrapped to both origins
    EXPECT_EQ(cpu_vram()[7 * 1024 + 15], 0x1234);
    EXPECT_EQ(cpu_vram()[8 * 1024 + 15], v[8 * 1024 + 15]);
}

// CPU writes queued before and during a 24-bit display still reach the GPU.
TEST_F(VkMirror, WritesQueuedAcrossTwentyFourBitSwitchesSurvive) {
    load(std::vector<uint16_t>(1024 * 512, 0));
    vk_renderer_sync_cpu();
    std::vector<uint16_t> clut(16), tex(64 * 64);
    for (int i = 0; i < 16; i++) clut[i] = (uint16_t)(0x0421 * (i + 1));
    for (size_t i = 0; i < tex.size(); i++) tex[i] = (uint16_t)(i * 7 + 1);
    VK_BACKEND.vram_transfer_in(0, 480, 16, 1, clut.data());
    set_display(true);
    ASSERT_TRUE(gpu_display_is_depth24());
    VK_BACKEND.vram_transfer_in(640, 0, 64, 64, tex.data());
    set_display(false);
    VK_BACKEND.vram_write(900, 400, 0x5555);
    flush_cpu_upload();
    // Lose CPU VRAM's copy: what comes back is what the GPU received.
    read_back_gpu_words();
    for (int i = 0; i < 16; i++) EXPECT_EQ(cpu_vram()[480 * 1024 + i], clut[i]) << "CLUT entry " << i;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            ASSERT_EQ(cpu_vram()[(size_t)y * 1024 + 640 + x], tex[(size_t)y * 64 + x]) << x << "," << y;
    EXPECT_EQ(cpu_vram()[400 * 1024 + 900], 0x5555);
}

// A frame of a 24-bit movie is not uploaded; its band is marked, and a
// readback leaves that band of CPU VRAM (where the picture is shown from)
// alone instead of copying stale GPU words over it.
TEST_F(VkMirror, TwentyFourBitFrameStaysInCpuVram) {
    set_display(true);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320u);
    ASSERT_EQ(info.lines, 240u);
    VK_BACKEND.vram_write(700, 400, 1);  // enters 24-bit mode
    flush_cpu_upload();
    const std::vector<uint16_t> frame = random_vram(40);
    VK_BACKEND.vram_transfer_in(0, 0, 320, 240, frame.data());
    EXPECT_TRUE(queue().empty()) << "a frame is not queued";
    int band[4];
    ASSERT_TRUE(vk_d24_band(band));
    EXPECT_EQ(std::vector<int>(band, band + 4), (std::vector<int>{0, 0, 479, 239}));
    VK_BACKEND.copy_rect(600, 300, 700, 300, 8, 8);
    (void)VK_BACKEND.vram_read(0, 0);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            ASSERT_EQ(cpu_vram()[(size_t)y * 1024 + x], frame[(size_t)y * 320 + x]) << x << "," << y;
    set_display(false);
    VK_BACKEND.vram_write(700, 400, 1);  // leaves 24-bit mode: the band is forgotten
    EXPECT_FALSE(vk_d24_band(band));
}

// A state load writes CPU VRAM behind the backend's back; the restage
// rebuilds both GPU copies from it.
TEST_F(VkMirror, RestageAfterAStateLoadRebuildsTheGpuCopies) {
    load(random_vram(50));
    vk_renderer_sync_cpu();
    const std::vector<uint16_t> loaded = random_vram(51);
    std::memcpy(cpu_vram(), loaded.data(), loaded.size() * 2);
    VK_BACKEND.vram_write(3, 3, loaded[3 * 1024 + 3]);  // a queued write the restage replaces
    vk_renderer_restage_vram_after_savestate();
    EXPECT_TRUE(queue().empty());
    read_back_gpu_words();
    EXPECT_TRUE(same_vram(cpu_copy(), loaded));
}
