// Vulkan bring-up and shutdown on lavapipe: every failing step prints its
// line, answers 0 and leaves no Vulkan object alive; bring-up runs again
// after shutdown in the same process.
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "gpu/gr_backend.h"
#include "gpu/vk/vk_renderer.h"
#include "gpu/vk_backend.h"
#include "tests/gpu/vk/vk_fixture.h"

namespace {

// Objects alive: every create adds, every destroy takes away.
int g_live = 0;
// The command to sabotage: its name, which call of it (1 = the first) and
// how: fetched as null, or failing with an error.
std::string g_fail_name;
int g_fail_call = 1;
// Read when a command is fetched, not when it is called: fetch_hook nulls the pointer, so no
// wrapper is installed and fail_now is not reached for that command.
bool g_fail_null = false;
// Counts calls of the command named in g_fail_name and no other, because fail_now returns before
// the increment for any other name.
int g_calls = 0;
// Extra sabotage of query commands (device list, surface support, memory).
bool g_no_devices = false, g_no_present = false, g_no_device_local = false;

// Makes each call of the named command fail whatever g_fail_call says, which keeps a command
// unavailable for as long as a test needs it.
bool g_fail_every = false;

// Decides inside a wrapper whether this call is the one to break. The increment stands on the left
// of the ||, so the count advances even when g_fail_every is set. With vkCreateFence and call 2,
// the first fence gives 1 == 2 and goes through, the second gives 2 == 2 and fails, and the third
// gives 3 == 2 and goes through again.
bool fail_now(const char* name) {
    if (g_fail_name != name) return false;
    return ++g_calls == g_fail_call || g_fail_every;
}

// Expands inside fetch_hook and uses its name and fn. Vulkan needs a plain function pointer, so
// the lambda cannot capture: the real command sits in a static instead, one per expansion, and the
// cast to the PFN type fixes the types of the auto arguments. A sabotaged call returns before the
// driver is reached, so it creates nothing and g_live stays put. The pointer in *fn must still be
// the driver's, since wrapping a wrapper would make it call itself.
#define KV_WRAP_CREATE(Name)                                                                              \
    if (!std::strcmp(name, #Name)) {                                                                      \
        [[maybe_unused]] static PFN_##Name real;                                                                           \
        real = (PFN_##Name)*fn;                                                                           \
        *fn = (PFN_vkVoidFunction) static_cast<PFN_##Name>([](auto... a) -> VkResult {                    \
            if (fail_now(#Name)) return VK_ERROR_INITIALIZATION_FAILED;                                   \
            const VkResult r = real(a...);                                                                \
            if (r == VK_SUCCESS) g_live++;                                                                \
            return r;                                                                                     \
        });                                                                                               \
    }

// Handles given back with their pool: only made to fail.
#define KV_WRAP_FAIL_ONLY(Name)                                                                           \
    if (!std::strcmp(name, #Name)) {                                                                      \
        [[maybe_unused]] static PFN_##Name real;                                                                           \
        real = (PFN_##Name)*fn;                                                                           \
        *fn = (PFN_vkVoidFunction) static_cast<PFN_##Name>([](auto... a) -> VkResult {                    \
            if (fail_now(#Name)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;                                    \
            return real(a...);                                                                            \
        });                                                                                               \
    }

// One call makes n pipelines, so g_live grows by n while vkDestroyPipeline takes them away one at
// a time. The create info is const auto* so that one macro serves both the graphics and the
// compute command, whose info structs differ.
#define KV_WRAP_PIPELINES(Name)                                                                           \
    if (!std::strcmp(name, #Name)) {                                                                      \
        [[maybe_unused]] static PFN_##Name real;                                                                           \
        real = (PFN_##Name)*fn;                                                                           \
        *fn = (PFN_vkVoidFunction) static_cast<PFN_##Name>(                                               \
            [](VkDevice d, VkPipelineCache c, uint32_t n, const auto* ci, const VkAllocationCallbacks* al, \
               VkPipeline* out) -> VkResult {                                                             \
                if (fail_now(#Name)) return VK_ERROR_INITIALIZATION_FAILED;                               \
                const VkResult r = real(d, c, n, ci, al, out);                                            \
                if (r == VK_SUCCESS) g_live += (int)n;                                                    \
                return r;                                                                                 \
            });                                                                                           \
    }

// Finds the handle by argument count: three arguments are parent, handle and allocator, so index 1
// is tested; two, as in vkDestroyDevice, are handle and allocator, so index 0 is. Vulkan ignores a
// null handle here, so a null one must not lower g_live, or cleanup after a partial bring-up would
// drive the count below zero.
#define KV_WRAP_DESTROY(Name)                                                                             \
    if (!std::strcmp(name, #Name)) {                                                                      \
        [[maybe_unused]] static PFN_##Name real;                                                                           \
        real = (PFN_##Name)*fn;                                                                           \
        *fn = (PFN_vkVoidFunction) static_cast<PFN_##Name>([](auto... a) {                                \
            if (std::get<sizeof...(a) == 3 ? 1 : 0>(std::tie(a...))) g_live--;                            \
            real(a...);                                                                                   \
        });                                                                                               \
    }

// Installed through vk_set_fetch_hook and handed a command's name and its fetched pointer, which
// it may replace in place. Nulling comes first, then the commands that need a special answer, then
// the macros. A command matching none of them keeps its real pointer.
void fetch_hook(const char* name, PFN_vkVoidFunction* fn) {
    // A command the driver does not offer stays null. Wrapping it would turn a missing command
    // into a wrapper that calls through null.
    if (!*fn) return;
    if (g_fail_null && g_fail_name == name) {
        *fn = nullptr;
        return;
    }
    if (!std::strcmp(name, "vkCreateInstance")) {
        static PFN_vkCreateInstance real;
        real = (PFN_vkCreateInstance)*fn;
        *fn = (PFN_vkVoidFunction) static_cast<PFN_vkCreateInstance>(
            [](const VkInstanceCreateInfo* ci, const VkAllocationCallbacks* al, VkInstance* out) -> VkResult {
                if (fail_now("vkCreateInstance")) return VK_ERROR_INITIALIZATION_FAILED;
                const VkResult r = real(ci, al, out);
                if (r == VK_SUCCESS) g_live++;
                return r;
            });
        return;
    }
    if (!std::strcmp(name, "vkDestroyInstance")) {
        static PFN_vkDestroyInstance real;
        real = (PFN_vkDestroyInstance)*fn;
        *fn = (PFN_vkVoidFunction) static_cast<PFN_vkDestroyInstance>(
            [](VkInstance i, const VkAllocationCallbacks* al) {
                if (i) g_live--;
                real(i, al);
            });
        return;
    }
    if (!std::strcmp(name, "vkEnumeratePhysicalDevices")) {
        static PFN_vkEnumeratePhysicalDevices real;
        real = (PFN_vkEnumeratePhysicalDevices)*fn;
        *fn = (PFN_vkVoidFunction) static_cast<PFN_vkEnumeratePhysicalDevices>(
            [](VkInstance i, uint32_t* n, VkPhysicalDevice* d) -> VkResult {
                // Success with a count of zero, for the counting call and the filling call alike,
                // so bring-up meets an empty list and not an error code. The array d is left
                // unwritten.
                if (g_no_devices) {
                    *n = 0;
                    return VK_SUCCESS;
                }
                return real(i, n, d);
            });
        return;
    }
    if (!std::strcmp(name, "vkGetPhysicalDeviceSurfaceSupportKHR")) {
        static PFN_vkGetPhysicalDeviceSurfaceSupportKHR real;
        real = (PFN_vkGetPhysicalDeviceSurfaceSupportKHR)*fn;
        *fn = (PFN_vkVoidFunction) static_cast<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(
            [](VkPhysicalDevice p, uint32_t f, VkSurfaceKHR s, VkBool32* ok) -> VkResult {
                const VkResult r = real(p, f, s, ok);
                // Overrides the answer after the real query, for whichever queue family was asked
                // about, so no family can present.
                if (g_no_present) *ok = VK_FALSE;
                return r;
            });
        return;
    }
    if (!std::strcmp(name, "vkGetPhysicalDeviceMemoryProperties")) {
        static PFN_vkGetPhysicalDeviceMemoryProperties real;
        real = (PFN_vkGetPhysicalDeviceMemoryProperties)*fn;
        *fn = (PFN_vkVoidFunction) static_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
            [](VkPhysicalDevice p, VkPhysicalDeviceMemoryProperties* m) {
                real(p, m);
                // Clears the bit in every reported memory type once the driver has filled the
                // struct, so a search for device-local memory finds none while the type count and
                // the other flags stay true.
                if (g_no_device_local)
                    for (uint32_t i = 0; i < m->memoryTypeCount; i++)
                        m->memoryTypes[i].propertyFlags &= ~VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            });
        return;
    }
    // These expansions do not return after a match. That is harmless because each name appears
    // once, so a pointer is wrapped at most once per fetch. Creates and destroys must stay paired:
    // a type added to one list alone leaves g_live off zero. The surface has a destroy here and no
    // create, since SDL makes it and the create_surface fake counts it.
    KV_WRAP_CREATE(vkCreateDevice)
    KV_WRAP_CREATE(vkCreateCommandPool)
    KV_WRAP_CREATE(vkCreateSwapchainKHR)
    KV_WRAP_CREATE(vkCreateSemaphore)
    KV_WRAP_CREATE(vkCreateFence)
    KV_WRAP_CREATE(vkCreateImage)
    KV_WRAP_CREATE(vkAllocateMemory)
    KV_WRAP_CREATE(vkCreateImageView)
    KV_WRAP_CREATE(vkCreateBuffer)
    KV_WRAP_CREATE(vkCreateRenderPass)
    KV_WRAP_CREATE(vkCreateFramebuffer)
    KV_WRAP_CREATE(vkCreateSampler)
    KV_WRAP_CREATE(vkCreateDescriptorSetLayout)
    KV_WRAP_CREATE(vkCreateDescriptorPool)
    KV_WRAP_CREATE(vkCreatePipelineLayout)
    KV_WRAP_CREATE(vkCreateShaderModule)
    KV_WRAP_FAIL_ONLY(vkAllocateCommandBuffers)
    KV_WRAP_FAIL_ONLY(vkAllocateDescriptorSets)
    KV_WRAP_PIPELINES(vkCreateGraphicsPipelines)
    KV_WRAP_PIPELINES(vkCreateComputePipelines)
    KV_WRAP_DESTROY(vkDestroyDevice)
    KV_WRAP_DESTROY(vkDestroyCommandPool)
    KV_WRAP_DESTROY(vkDestroySwapchainKHR)
    KV_WRAP_DESTROY(vkDestroySemaphore)
    KV_WRAP_DESTROY(vkDestroyFence)
    KV_WRAP_DESTROY(vkDestroyImage)
    KV_WRAP_DESTROY(vkFreeMemory)
    KV_WRAP_DESTROY(vkDestroyImageView)
    KV_WRAP_DESTROY(vkDestroyBuffer)
    KV_WRAP_DESTROY(vkDestroyRenderPass)
    KV_WRAP_DESTROY(vkDestroyFramebuffer)
    KV_WRAP_DESTROY(vkDestroySampler)
    KV_WRAP_DESTROY(vkDestroyDescriptorSetLayout)
    KV_WRAP_DESTROY(vkDestroyDescriptorPool)
    KV_WRAP_DESTROY(vkDestroyPipelineLayout)
    KV_WRAP_DESTROY(vkDestroyShaderModule)
    KV_WRAP_DESTROY(vkDestroyPipeline)
    KV_WRAP_DESTROY(vkDestroySurfaceKHR)
}

// The SDL steps, with a way to make each fail.
VkSdlLoader g_real_sdl;
// The fakes look at these flags on each call, so a test can flip one without installing anything
// again.
bool g_sdl_load_fails = false, g_sdl_no_gipa = false, g_sdl_no_ext = false, g_sdl_no_surface = false;

// Saves the real table before overwriting its entries, and must run once per process: a second run
// would copy the fakes into g_real_sdl, and each fake would then call itself without end.
void install_sdl_fakes() {
    VkSdlLoader* l = vk_sdl_loader();
    g_real_sdl = *l;
    l->load_library = [](const char* p) { return g_sdl_load_fails ? -1 : g_real_sdl.load_library(p); };
    l->get_instance_proc_addr = []() -> void* { return g_sdl_no_gipa ? nullptr : g_real_sdl.get_instance_proc_addr(); };
    l->get_instance_extensions = [](SDL_Window* w, unsigned int* n, const char** names) {
        return g_sdl_no_ext ? SDL_FALSE : g_real_sdl.get_instance_extensions(w, n, names);
    };
    // The surface comes from SDL and not from a fetched Vulkan command, so it is counted here; the
    // vkDestroySurfaceKHR wrapper takes it off again.
    l->create_surface = [](SDL_Window* w, VkInstance i, VkSurfaceKHR* s) {
        if (g_sdl_no_surface) return SDL_FALSE;
        const SDL_bool ok = g_real_sdl.create_surface(w, i, s);
        if (ok) g_live++;
        return ok;
    };
}

// Clearing g_calls matters as much as clearing the flags, because call numbers are meant to count
// from the start of the next bring-up. g_live is left alone: it describes objects, not sabotage.
void reset_sabotage() {
    g_fail_name.clear();
    g_fail_call = 1;
    g_fail_null = false;
    g_fail_every = false;
    g_calls = 0;
    g_no_devices = g_no_present = g_no_device_local = false;
    g_sdl_load_fails = g_sdl_no_gipa = g_sdl_no_ext = g_sdl_no_surface = false;
}

// Runs bring-up with stdout captured and gives back its answer, 1 for up and 0 for failed, with
// the printed lines in out. The answer is held in a local so that the capture is ended on the way
// out; GoogleTest allows one stdout capture at a time.
int bring_up(std::string* out) {
    testing::internal::CaptureStdout();
    const int ok = vk_renderer_init_context(VkEnv::window);
    *out = testing::internal::GetCapturedStdout();
    return ok;
}

class VkBringUp : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, but TearDown still runs, so shutdown has to
    // cope with a renderer that was not brought up.
    void SetUp() override {
        if (!VkEnv::window) GTEST_SKIP() << "no lavapipe, Xvfb or Vulkan window";
        // Static, so the hook and the fakes go in before the first bring-up of this fixture and
        // stay for all its later tests.
        static bool once = false;
        if (!once) {
            install_sdl_fakes();
            vk_set_fetch_hook(fetch_hook);
            once = true;
        }
        reset_sabotage();
    }
    // Also reached when an ASSERT leaves a test early. The sabotage is lifted before shutdown, so
    // that shutdown works with the real commands.
    void TearDown() override {
        reset_sabotage();
        vk_renderer_shutdown();
    }
};

}  // namespace

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new VkEnv);

// Needs no window or device, hence a plain TEST outside the fixture. It fills the queue to its 64
// entries and shows that one more rectangle folds everything into a single bounding one.
TEST(VkBringUpPure, UpAddFoldsIntoOneRectangleBeforeBringUp) {
    ASSERT_FALSE(vk_ready());
    mirror_forget();  // without a device nothing else empties the queue
    // The rectangles step 10 across and 1 down, so each stays an entry of its own; the last runs
    // from (630, 63) to (631, 63).
    for (int i = 0; i < 64; i++) up_add(i * 10, i, i * 10 + 1, i);
    int q[64][5];
    ASSERT_EQ(vk_up_queue(q, 64), 64);
    up_add(900, 500, 905, 505);
    ASSERT_EQ(vk_up_queue(q, 64), 1);
    // Elements 1 to 4 of a row are the left, top, right and bottom edges. The union starts at the
    // first rectangle's 0, 0 and ends at the last one's 905, 505.
    EXPECT_EQ(std::vector<int>(q[0] + 1, q[0] + 5), (std::vector<int>{0, 0, 905, 505}));
    mirror_forget();
}

// The second round shows that shutdown leaves no state behind that would stop or change a new
// bring-up.
TEST_F(VkBringUp, BringsUpOnLavapipeTwiceInOneProcess) {
    for (int round = 0; round < 2; round++) {
        std::string out;
        ASSERT_EQ(bring_up(&out), 1) << out;
        // Lavapipe reports its device under the name llvmpipe, so this also proves that the
        // software driver was picked.
        EXPECT_NE(out.find("korvantel: vulkan: device = llvmpipe"), std::string::npos) << out;
        EXPECT_NE(out.find("korvantel: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(vk_ready());
        EXPECT_GT(g_live, 0);
        // A pipeline built on first use is released by shutdown too.
        EXPECT_NE(get_pipeline(1, 3, 2, 0), VK_NULL_HANDLE);
        // The last argument is part of what tells pipelines apart: 0 and 1 must not share one.
        EXPECT_NE(get_pipeline(1, 3, 2, 1), get_pipeline(1, 3, 2, 0));
        vk_renderer_shutdown();
        EXPECT_EQ(g_live, 0) << "round " << round;
        EXPECT_FALSE(vk_ready());
    }
    vk_renderer_shutdown();  // without a device: nothing happens
    // Would be negative if the repeated shutdown destroyed a handle a second time.
    EXPECT_EQ(g_live, 0);
}

// Each case breaks one step and expects answer 0, that step's exact line, no ready line and a
// g_live of zero, so whatever was created before the broken step must have been released.
TEST_F(VkBringUp, EachFailingStepPrintsItsLineAndLeavesNothing) {
    struct Case {
        std::function<void()> sabotage;
        const char* line;
    };
    // The inner lambda copies name and call, since it runs later from the table, after the
    // arguments of this one are gone.
    auto fail = [](const char* name, int call = 1) {
        return [=] {
            g_fail_name = name;
            g_fail_call = call;
        };
    };
    auto missing = [](const char* name) {
        return [=] {
            g_fail_name = name;
            g_fail_null = true;
        };
    };
    // Call numbers count one command across the whole bring-up, so they depend on the order in
    // which it creates things: vkCreateShaderModule calls 4, 7 and 9 land in three different steps
    // with three different lines. Adding or moving a creation shifts the numbers after it, and
    // this table has to follow.
    const std::vector<Case> cases = {
        {[] { g_sdl_load_fails = true; }, "SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)"},
        {[] { g_sdl_no_gipa = true; }, "no vkGetInstanceProcAddr from SDL"},
        {missing("vkEnumerateInstanceLayerProperties"), "missing vkEnumerateInstanceLayerProperties"},
        {[] { g_sdl_no_ext = true; }, "SDL_Vulkan_GetInstanceExtensions failed"},
        {fail("vkCreateInstance"), "vkCreateInstance failed"},
        {missing("vkGetPhysicalDeviceSurfaceSupportKHR"), "missing vkGetPhysicalDeviceSurfaceSupportKHR"},
        {missing("vkGetDeviceProcAddr"), "missing vkGetDeviceProcAddr"},
        {[] { g_sdl_no_surface = true; }, "SDL_Vulkan_CreateSurface failed"},
        {[] { g_no_devices = true; }, "no Vulkan physical devices"},
        {[] { g_no_present = true; }, "no graphics+present queue family"},
        {fail("vkCreateDevice"), "vkCreateDevice failed"},
        {missing("vkGetDeviceQueue"), "missing vkGetDeviceQueue"},
        {missing("vkCmdClearAttachments"), "missing vkCmdClearAttachments"},
        {missing("vkFreeCommandBuffers"), "missing vkFreeCommandBuffers"},
        {fail("vkCreateCommandPool"), "vkCreateCommandPool failed"},
        {fail("vkCreateCommandPool", 2), "vkCreateCommandPool(work) failed"},
        {fail("vkCreateSwapchainKHR"), "vkCreateSwapchainKHR failed"},
        {fail("vkAllocateCommandBuffers"), "vkAllocateCommandBuffers failed"},
        {fail("vkCreateFence", 2), "sync object creation failed"},
        {fail("vkCreateImage"), "vram image create failed"},
        {[] { g_no_device_local = true; }, "no device-local memory"},
        {fail("vkAllocateMemory"), "vram memory alloc failed"},
        {fail("vkAllocateCommandBuffers", 2), "work command buffer failed"},
        {fail("vkCreateImageView"), "vram image view failed"},
        {fail("vkCreateImage", 2), "image create failed"},
        {fail("vkAllocateMemory", 3), "image memory alloc failed"},
        {fail("vkCreateImageView", 3), "image view failed"},
        {fail("vkCreateRenderPass"), "render pass failed"},
        {fail("vkCreateFramebuffer"), "framebuffer failed"},
        {fail("vkCreateSampler"), "sampler failed"},
        {fail("vkCreateDescriptorSetLayout", 3), "dsl pack"},
        {fail("vkCreateDescriptorPool"), "desc pool"},
        {fail("vkAllocateDescriptorSets", 3), "blit set alloc"},
        {fail("vkCreatePipelineLayout", 2), "pl tex"},
        {fail("vkCreateShaderModule", 4), "shader module failed"},
        {fail("vkCreateShaderModule", 7), "pack module failed"},
        {fail("vkCreateComputePipelines"), "pack pipeline failed"},
        {fail("vkCreateShaderModule", 9), "line module failed"},
        {fail("vkCreateBuffer"), "vertex buffer failed"},
        {fail("vkAllocateMemory", 7), "vertex buffer memory failed"},
    };
    for (const Case& c : cases) {
        reset_sabotage();
        c.sabotage();
        std::string out;
        EXPECT_EQ(bring_up(&out), 0) << c.line;
        // The prefix and the newline pin the whole line. Without the prefix, "image create failed"
        // would also be found in "vram image create failed" and the wrong step could pass.
        const std::string want = std::string("korvantel: vulkan: ") + c.line + "\n";
        EXPECT_NE(out.find(want), std::string::npos) << "wanted: " << want << "got: " << out;
        EXPECT_EQ(out.find("ready"), std::string::npos) << out;
        EXPECT_EQ(g_live, 0) << c.line;
        EXPECT_FALSE(vk_ready()) << c.line;
        // Starts the next case from zero, so a leak is reported for the case that caused it and
        // not for those after it.
        g_live = 0;
    }
    // Nothing of the failures lingers: a clean bring-up still works.
    reset_sabotage();
    std::string out;
    EXPECT_EQ(bring_up(&out), 1) << out;
}

// Without a work command buffer nothing is recorded, and nothing is lost:
// queued writes stay queued, a GPU copy goes up from CPU VRAM later, and a
// readback leaves the GPU side marked dirty.
TEST_F(VkBringUp, NoWorkCommandBufferLosesNoWrite) {
    static std::vector<uint16_t> vram(1024 * 512, 0);  // stays bound to the backend
    VK_BACKEND.init(vram.data());
    std::string out;
    ASSERT_EQ(bring_up(&out), 1) << out;
    // Starts from a GPU side that is not dirty, so a dirty mark seen later comes from this test's
    // own work.
    vk_renderer_sync_cpu();
    ASSERT_FALSE(vk_gpu_dirty());

    // From here no command buffer can be allocated, however often the backend tries again.
    g_fail_name = "vkAllocateCommandBuffers";
    g_fail_every = true;
    VK_BACKEND.vram_write(10, 10, 0x1234);
    flush_cpu_upload();
    int q[64][5];
    EXPECT_EQ(vk_up_queue(q, 64), 1) << "the write stays queued";
    // The copy is carried out in CPU VRAM at once, which is why the value is already at (20, 20),
    // index 20 * 1024 + 20 = 20500, while the GPU has received nothing. The queue then holds the
    // write and the copy's destination.
    VK_BACKEND.copy_rect(10, 10, 20, 20, 1, 1);
    EXPECT_EQ(vram[20 * 1024 + 20], 0x1234);
    EXPECT_EQ(vk_up_queue(q, 64), 2) << "the copy's destination is queued";
    g_fail_every = false;
    g_fail_name.clear();

    // With allocation working again, one flush empties both entries and marks the GPU side dirty.
    flush_cpu_upload();
    EXPECT_EQ(vk_up_queue(q, 64), 0);
    ASSERT_TRUE(vk_gpu_dirty());
    vk_gpu_sync_internal();  // the upload runs; the next work needs a new command buffer
    g_fail_name = "vkAllocateCommandBuffers";
    g_fail_every = true;
    // Wipes both pixels in CPU VRAM, so the 0x1234 expected at the end can come from nowhere but
    // the GPU's copy.
    vram[10 * 1024 + 10] = 0;
    vram[20 * 1024 + 20] = 0;
    (void)VK_BACKEND.vram_read(0, 0);
    // Had the failed readback cleared the mark, the next read would trust the zeros in CPU VRAM
    // and the written values would be lost.
    EXPECT_TRUE(vk_gpu_dirty()) << "a readback that could not run is tried again";
    g_fail_every = false;
    g_fail_name.clear();
    (void)VK_BACKEND.vram_read(0, 0);
    EXPECT_FALSE(vk_gpu_dirty());
    EXPECT_EQ(vram[10 * 1024 + 10], 0x1234);
    EXPECT_EQ(vram[20 * 1024 + 20], 0x1234);
}
