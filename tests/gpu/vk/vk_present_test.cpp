// The Vulkan present on lavapipe under Xvfb, read back from the X window:
// the fit rectangle and its black bars, the message overlay, the CPU-image
// rows, the blit fallback, and frames skipped on an out-of-date or missing
// swapchain. Commands are wrapped through the fetch hook to inject faults.
#include <cstring>
#include <string>
#include <vector>

#include "host/osd.h"
#include "tests/gpu/vk/vk_script.h"
#include "tests/gpu/vk/vk_xgrab.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new VkEnv);

// Faults: acquires answering out of date, swapchain creations failing,
// present pipelines (the pipelines without depth-stencil state) failing.
int g_out_of_date = 0;
int g_swapchain_fail = 0;
int g_swapchain_made = 0;
bool g_present_pipe_fail = false;

PFN_vkAcquireNextImageKHR g_real_acquire = nullptr;
PFN_vkCreateSwapchainKHR g_real_swapchain = nullptr;
PFN_vkCreateGraphicsPipelines g_real_pipes = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL acquire(VkDevice d, VkSwapchainKHR s, uint64_t t, VkSemaphore sem, VkFence f,
                                       uint32_t* i) {
    if (g_out_of_date > 0) {
        g_out_of_date--;
        return VK_ERROR_OUT_OF_DATE_KHR;
    }
    return g_real_acquire(d, s, t, sem, f, i);
}
VKAPI_ATTR VkResult VKAPI_CALL make_swapchain(VkDevice d, const VkSwapchainCreateInfoKHR* ci,
                                              const VkAllocationCallbacks* a, VkSwapchainKHR* out) {
    if (g_swapchain_fail > 0) {
        g_swapchain_fail--;
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    g_swapchain_made++;
    return g_real_swapchain(d, ci, a, out);
}
VKAPI_ATTR VkResult VKAPI_CALL make_pipes(VkDevice d, VkPipelineCache c, uint32_t n,
                                          const VkGraphicsPipelineCreateInfo* ci, const VkAllocationCallbacks* a,
                                          VkPipeline* out) {
    if (g_present_pipe_fail && !ci->pDepthStencilState) return VK_ERROR_INITIALIZATION_FAILED;
    return g_real_pipes(d, c, n, ci, a, out);
}

void hook(const char* name, PFN_vkVoidFunction* fn) {
    if (!*fn) return;
    if (!std::strcmp(name, "vkAcquireNextImageKHR")) {
        g_real_acquire = (PFN_vkAcquireNextImageKHR)*fn;
        *fn = (PFN_vkVoidFunction)acquire;
    } else if (!std::strcmp(name, "vkCreateSwapchainKHR")) {
        g_real_swapchain = (PFN_vkCreateSwapchainKHR)*fn;
        *fn = (PFN_vkVoidFunction)make_swapchain;
    } else if (!std::strcmp(name, "vkCreateGraphicsPipelines")) {
        g_real_pipes = (PFN_vkCreateGraphicsPipelines)*fn;
        *fn = (PFN_vkVoidFunction)make_pipes;
    }
}

// The window's pixels as 0xRRGGBB, from the X server.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[(size_t)y * (size_t)w + (size_t)x]; }
};

Shot grab(SDL_Window* window) {
    Shot s;
    if (!vk_grab_window(window, &s.w, &s.h, &s.px)) s = Shot{};
    return s;
}

// Perf records pushed so far (the f of the newest plus one).
int presents_pushed() {
    std::vector<char> buf(200000);
    vk_perf_json(buf.data(), (int)buf.size(), 1);
    const char* f = std::strstr(buf.data(), "\"f\":");
    return f ? std::atoi(f + 4) + 1 : 0;
}

constexpr uint32_t kLeft = 0xF80000, kRight = 0x00F800;  // red and green at 5 bits widened

// A shown 1280 x 720 window with the renderer up on it (immediate present),
// and VRAM (0, 0)-(320, 240): red left half, green right half.
class VkPresent : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!VkEnv::window) return;
        window_ = SDL_CreateWindow("korvantel-present", 0, 0, 1280, 720, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        if (!window_) return;
        vk_set_fetch_hook(hook);
        up_ = bring_up();
    }
    static int bring_up(SDL_Window* window = window_) {
        vk_renderer_shutdown();
        vk_renderer_set_present_mode(0);
        gr_set_backend_table_for_tests(&VK_BACKEND, RENDERER_BACKEND_VULKAN);
        VK_BACKEND.set_scale(1);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        if (!vk_renderer_init_context(window)) return 0;
        whole_draw_area();
        VK_BACKEND.fill_rect(0, 0, 160, 240, 0x001F);
        VK_BACKEND.fill_rect(160, 0, 160, 240, 0x03E0);
        return 1;
    }
    static void TearDownTestSuite() {
        vk_renderer_shutdown();
        vk_set_fetch_hook(nullptr);
        gr_set_backend_table_for_tests(nullptr, RENDERER_BACKEND_SOFTWARE);
        if (window_) SDL_DestroyWindow(window_);
    }
    void SetUp() override {
        if (!up_) GTEST_SKIP() << "no Vulkan presentation on lavapipe under Xvfb";
        vk_renderer_set_display_aspect(4, 3);
    }
    static inline SDL_Window* window_ = nullptr;
    static inline int up_ = 0;
};

TEST(VkFit, RectanglesAndRows) {
    struct Case {
        int ew, eh, num, den;
        int rect[4];
    };
    const Case cases[] = {
        {1280, 720, 4, 3, {160, 0, 1120, 720}},
        {1024, 1024, 4, 3, {0, 128, 1024, 896}},
        {1280, 720, 1696, 960, {4, 0, 1276, 720}},  // a 424-column wide surface with 52 margins
        {640, 480, 0, 9, {0, 0, 640, 480}},
    };
    for (const Case& c : cases) {
        int r[4];
        vk_fit_rect(c.ew, c.eh, c.num, c.den, r);
        EXPECT_EQ(std::vector<int>(r, r + 4), std::vector<int>(c.rect, c.rect + 4)) << c.ew << "x" << c.eh;
    }
    vk_renderer_set_display_aspect(0, 9);
    int num = 0, den = 0;
    vk_display_aspect(&num, &den);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(den, 3);
    struct Rows {
        int h, y0, y1;
    };
    for (const Rows& c : {Rows{224, 24, 696}, Rows{240, 0, 720}, Rows{480, 0, 720}, Rows{1, 358, 361}}) {
        int r[4] = {160, 0, 1120, 720};
        vk_cpu_rows(c.h, r);
        EXPECT_EQ(r[1], c.y0) << c.h;
        EXPECT_EQ(r[3], c.y1) << c.h;
    }
}

TEST_F(VkPresent, VramRectangleFillsTheFitRectangleWithBlackBars) {
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, false, true), 1);
    const Shot s = grab(window_);
    ASSERT_EQ(s.w, 1280);
    ASSERT_EQ(s.h, 720);
    for (int y : {0, 360, 719}) {
        EXPECT_EQ(s.at(159, y), 0u) << y;
        EXPECT_EQ(s.at(160, y), kLeft) << y;
        EXPECT_EQ(s.at(639, y), kLeft) << y;
        EXPECT_EQ(s.at(640, y), kRight) << y;
        EXPECT_EQ(s.at(1119, y), kRight) << y;
        EXPECT_EQ(s.at(1120, y), 0u) << y;
        EXPECT_EQ(s.at(0, y), 0u) << y;
    }
}

// A square window: the 4:3 picture between black bars above and below.
TEST_F(VkPresent, SquareWindowGetsBarsAboveAndBelow) {
    SDL_Window* square = SDL_CreateWindow("korvantel-square", 0, 0, 1024, 1024, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    ASSERT_NE(square, nullptr) << SDL_GetError();
    ASSERT_TRUE(bring_up(square));
    vk_renderer_present_vram(0, 0, 320, 240, false, true);
    const Shot s = grab(square);
    EXPECT_EQ(s.w, 1024);
    EXPECT_EQ(s.h, 1024);
    if (s.w == 1024 && s.h == 1024) {
        for (int x : {0, 300, 1023}) {
            EXPECT_EQ(s.at(x, 127), 0u) << x;
            EXPECT_EQ(s.at(x, 128), x < 512 ? kLeft : kRight) << x;
            EXPECT_EQ(s.at(x, 895), x < 512 ? kLeft : kRight) << x;
            EXPECT_EQ(s.at(x, 896), 0u) << x;
        }
    }
    vk_renderer_shutdown();
    SDL_DestroyWindow(square);
    ASSERT_TRUE(bring_up());
}

TEST_F(VkPresent, CpuImageOfFewerLinesIsCentred) {
    std::vector<uint32_t> img(320 * 224, 0xFF0000FFu);  // blue
    vk_renderer_present_cpu(img.data(), 320, 224, 0, true);
    const Shot s = grab(window_);
    ASSERT_EQ(s.w, 1280);
    EXPECT_EQ(s.at(640, 23), 0u);
    EXPECT_EQ(s.at(640, 24), 0x0000FFu);
    EXPECT_EQ(s.at(640, 695), 0x0000FFu);
    EXPECT_EQ(s.at(640, 696), 0u);
    EXPECT_EQ(s.at(159, 300), 0u);
    EXPECT_EQ(s.at(160, 300), 0x0000FFu);
}

uint32_t g_osd_now = 1000;

TEST_F(VkPresent, MessageOverlayIsCopiedAtEightEight) {
    host_osd_set_clock([] { return g_osd_now; });
    host_osd_push("VULKAN", 1000);
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(host_osd_image(&px, &w, &h));
    const std::vector<uint32_t> want(px, px + (size_t)w * (size_t)h);
    vk_renderer_present_vram(0, 0, 320, 240, false, true);
    const Shot s = grab(window_);
    ASSERT_EQ(s.w, 1280);
    int differ = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) differ += s.at(8 + x, 8 + y) != (want[(size_t)y * w + x] & 0xFFFFFFu);
    EXPECT_EQ(differ, 0) << w << "x" << h;
    EXPECT_EQ(s.at(8 + w, 8), 0u);  // the bar beside it stays black
    g_osd_now += 5000;  // the message expires
    host_osd_needs_present();
    host_osd_set_clock(nullptr);
}

// An out-of-date acquire rebuilds the swapchain and skips that frame only.
TEST_F(VkPresent, OutOfDateSkipsOneFrame) {
    const int pushed = presents_pushed(), made = g_swapchain_made;
    g_out_of_date = 1;
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, false, true), 1);
    EXPECT_EQ(presents_pushed(), pushed);
    EXPECT_EQ(g_swapchain_made, made + 1);
    vk_renderer_present_vram(0, 0, 320, 240, false, true);
    EXPECT_EQ(presents_pushed(), pushed + 1);
    EXPECT_EQ(grab(window_).at(640, 360), kRight);
}

// The rebuild after an out-of-date acquire fails, and so does the next
// attempt: both frames are skipped without touching a null swapchain, and
// the third present shows the picture.
TEST_F(VkPresent, FailedSwapchainRebuildSkipsFramesUntilOneIsMade) {
    const int pushed = presents_pushed();
    g_out_of_date = 1;
    g_swapchain_fail = 2;
    testing::internal::CaptureStdout();
    vk_renderer_present_vram(0, 0, 320, 240, false, true);
    vk_renderer_present_blank();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvantel: vulkan: vkCreateSwapchainKHR failed"), std::string::npos) << out;
    EXPECT_EQ(presents_pushed(), pushed);
    EXPECT_EQ(g_swapchain_fail, 0);
    vk_renderer_present_vram(0, 0, 320, 240, false, true);
    EXPECT_EQ(presents_pushed(), pushed + 1);
    EXPECT_EQ(grab(window_).at(200, 360), kLeft);
}

// Without the present pipeline the frame is blitted: one message, the same
// picture. Runs last: the fallback lasts until shutdown, after which the
// renderer comes up again normally.
TEST_F(VkPresent, BlitFallbackAfterAPipelineFailure) {
    g_present_pipe_fail = true;
    ASSERT_TRUE(bring_up());
    testing::internal::CaptureStdout();
    vk_renderer_present_vram(0, 0, 320, 240, false, true);
    vk_renderer_present_vram(0, 0, 320, 240, false, true);
    const std::string out = testing::internal::GetCapturedStdout();
    g_present_pipe_fail = false;
    const std::string line = "korvantel: vulkan: present pass unavailable, using blit\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << "said once";
    const Shot s = grab(window_);
    ASSERT_EQ(s.w, 1280);
    EXPECT_EQ(s.at(159, 360), 0u);
    EXPECT_EQ(s.at(160, 360), kLeft);
    EXPECT_EQ(s.at(1119, 360), kRight);
    EXPECT_EQ(s.at(1120, 360), 0u);
    ASSERT_TRUE(bring_up());
    testing::internal::CaptureStdout();
    vk_renderer_present_vram(0, 0, 320, 240, false, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("using blit"), std::string::npos);
}

}  // namespace
