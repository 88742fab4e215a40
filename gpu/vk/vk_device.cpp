// Vulkan renderer: bring-up through SDL2's Vulkan loader (instance,
// surface, device choice, device, queue, command pools, swapchain, frame
// synchronisation, the scaled VRAM image) and the teardown that undoes it.
#include <cstring>

#include "gpu/vk/vk_choice.h"
#include "gpu/vk/vk_internal.h"
#include "gpu/vk_backend.h"

// ---------------------------------------------------------------- commands
static int sdl_load_library(const char* path) { return SDL_Vulkan_LoadLibrary(path); }
static void* sdl_get_instance_proc_addr() { return SDL_Vulkan_GetVkGetInstanceProcAddr(); }
static SDL_bool sdl_get_instance_extensions(SDL_Window* w, unsigned int* n, const char** names) {
    return SDL_Vulkan_GetInstanceExtensions(w, n, names);
}
static SDL_bool sdl_create_surface(SDL_Window* w, VkInstance inst, VkSurfaceKHR* s) {
    return SDL_Vulkan_CreateSurface(w, inst, s);
}
static void sdl_unload_library() { SDL_Vulkan_UnloadLibrary(); }

// Bring-up and teardown reach the Vulkan loader through this table. vk_sdl_loader returns a
// pointer to the table itself, so an entry changed through it takes effect at the next call.
static VkSdlLoader s_sdl = {sdl_load_library, sdl_get_instance_proc_addr, sdl_get_instance_extensions,
                            sdl_create_surface, sdl_unload_library};
static VkFetchHook s_fetch_hook = nullptr;

VkSdlLoader* vk_sdl_loader() { return &s_sdl; }
void vk_set_fetch_hook(VkFetchHook hook) { s_fetch_hook = hook; }

// The hook receives the address of the fetched pointer and may replace it. If it leaves null
// there, KV_FETCH treats the command as missing and bring-up ends.
static PFN_vkVoidFunction fetched(const char* name, PFN_vkVoidFunction fn) {
    if (s_fetch_hook) s_fetch_hook(name, &fn);
    return fn;
}

// Borrowed from the caller: teardown clears the pointer but does not destroy the window.
static SDL_Window* s_win = nullptr;
// Set only after a successful load, so teardown unloads the library exactly when this bring-up
// loaded it.
static int s_library_loaded = 0;
static VkInstance s_instance = VK_NULL_HANDLE;
static VkSurfaceKHR s_surface = VK_NULL_HANDLE;
static uint32_t s_qfam = 0;
static VkCommandPool s_cmd_pool = VK_NULL_HANDLE;

// The constant result 0 lets a failing step print its line and return in one statement.
int fail(const char* msg) {
    std::printf("korvantel: vulkan: %s\n", msg);
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------- teardown
// Forgets every handle and per-device state, so a later bring-up starts
// as the first did. The drawing state and the settings stay.
static void reset_device_state() {
    // Nothing is destroyed here, only forgotten, so teardown calls this after the destroy calls
    // that still need these handles.
    s_instance = VK_NULL_HANDLE;
    s_surface = VK_NULL_HANDLE;
    s_phys = VK_NULL_HANDLE;
    s_qfam = 0;
    s_memprops = {};
    s_dev = VK_NULL_HANDLE;
    s_queue = VK_NULL_HANDLE;
    s_cmd_pool = s_work_pool = VK_NULL_HANDLE;
    // Command buffers are freed together with their pool, so clearing the handles is enough.
    s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
    s_frame_idx = 0;
    s_sc_count = 0;
    s_sc_images.clear();
    // A new Vulkan image starts in an undefined layout. Keeping the tracked layout of a destroyed
    // image would make the first barrier on its successor name the wrong old layout.
    s_vram_layout = s_raw_layout = s_scratch_layout = s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    for (VkDescriptorSet& d : s_ds_blit_ring) d = VK_NULL_HANDLE;
    s_ds_tex = s_ds_pack = VK_NULL_HANDLE;
    s_vmap = s_tmap = nullptr;
    s_vbase = s_vcount = s_tbase = s_tcount = 0;
    s_gpu_dirty = 0;
    s_pack_dirty[0] = 0;
    work_forget();
    mirror_forget();
    s_ctx_ok = 0;
    s_ready = 0;
}

// Releases everything bring-up made, in shutdown order; also the path of a
// bring-up that fails part-way.
static void teardown() {
    // The steps run from child to parent: device objects, device, surface, instance, library. Each
    // stage is guarded by its own handle or flag, so this also works after a bring-up that stopped
    // at an early stage.
    if (s_dev) {
        // Objects still used by submitted work may not be destroyed, so the queue has to drain
        // first. The pointer is null when fetching the device commands stopped before this one.
        if (p_vkDeviceWaitIdle) p_vkDeviceWaitIdle(s_dev);
        pp_release_swapchain();
        pp_release_device_objects();
        vk_gpu_sync_internal();
        cpres_cache_free();
        osd_staging_free();
        staging_destroy_all();
        wide_free_all();
        targets_release();
        for (int i = 0; i < 2; i++) {
            KV_DESTROY(vkDestroySemaphore, s_sem_acquire[i]);
            KV_DESTROY(vkDestroySemaphore, s_sem_render[i]);
            KV_DESTROY(vkDestroyFence, s_fence[i]);
        }
        pp_release_swapchain();
        // The swapchain must go before both the device that created it and the surface it presents
        // to.
        KV_DESTROY(vkDestroySwapchainKHR, s_swapchain);
        KV_DESTROY(vkDestroyCommandPool, s_work_pool);
        KV_DESTROY(vkDestroyCommandPool, s_cmd_pool);
        // A device whose commands could not all be fetched is still ours.
        PFN_vkDestroyDevice destroy_device =
            p_vkDestroyDevice ? p_vkDestroyDevice
                              : (PFN_vkDestroyDevice)p_vkGetDeviceProcAddr(s_dev, "vkDestroyDevice");
        if (destroy_device) destroy_device(s_dev, nullptr);
        s_dev = VK_NULL_HANDLE;
    }
    // The surface is a child of the instance and has to be destroyed while the instance still
    // exists.
    if (s_surface && s_instance && p_vkDestroySurfaceKHR) p_vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
    if (s_instance) {
        PFN_vkDestroyInstance destroy_instance =
            p_vkDestroyInstance ? p_vkDestroyInstance
                                : (PFN_vkDestroyInstance)p_vkGetInstanceProcAddr(s_instance, "vkDestroyInstance");
        if (destroy_instance) destroy_instance(s_instance, nullptr);
    }
    reset_device_state();
    // The command pointers lead into the loaded library, so unloading waits until the last destroy
    // call has returned.
    if (s_library_loaded) {
        s_sdl.unload_library();
        s_library_loaded = 0;
    }
// The pointers are cleared because teardown tests them: a pointer left from an earlier device or
// instance would pass the test and be called with a handle it does not belong to.
#define KV_VK_FORGET(name, kept) p_##name = nullptr;
    KV_VK_GLOBAL_CMDS(KV_VK_FORGET)
    KV_VK_INSTANCE_CMDS(KV_VK_FORGET)
    KV_VK_DEVICE_CMDS(KV_VK_FORGET)
#undef KV_VK_FORGET
    p_vkGetInstanceProcAddr = nullptr;
    s_win = nullptr;
}

void vk_renderer_shutdown() {
    // A bring-up that fails has already run teardown itself, so without a device there is nothing
    // left to do. A repeated shutdown ends here too.
    if (!s_dev) return;
    teardown();
}

// ---------------------------------------------------------------- device and swapchain
int pick_device() {
    uint32_t n = 0;
    p_vkEnumeratePhysicalDevices(s_instance, &n, nullptr);
    if (n == 0) return fail("no Vulkan physical devices");
    // The count is cut to the array size before the second call. With more than eight devices the
    // driver fills eight and reports an incomplete list, which is accepted here.
    n = std::min<uint32_t>(n, VK_MAX_PHYSICAL_DEVICES);
    VkPhysicalDevice devs[VK_MAX_PHYSICAL_DEVICES] = {};
    p_vkEnumeratePhysicalDevices(s_instance, &n, devs);
    VkDeviceChoiceRecord rec[VK_MAX_PHYSICAL_DEVICES] = {};
    VkPhysicalDeviceProperties props[VK_MAX_PHYSICAL_DEVICES] = {};
    for (uint32_t i = 0; i < n; i++) {
        p_vkGetPhysicalDeviceProperties(devs[i], &props[i]);
        rec[i].type = props[i].deviceType;
        VkQueueFamilyProperties fams[VK_MAX_QUEUE_FAMILIES] = {};
        uint32_t nf = 0;
        p_vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &nf, nullptr);
        nf = std::min<uint32_t>(nf, VK_MAX_QUEUE_FAMILIES);
        p_vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &nf, fams);
        rec[i].family_count = nf;
        for (uint32_t f = 0; f < nf; f++) {
            rec[i].family_flags[f] = fams[f].queueFlags;
            // The record was zeroed, so a family without the graphics bit keeps a presents flag of
            // 0 and the surface query is skipped for it.
            if (!(fams[f].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
            VkBool32 ok = VK_FALSE;
            p_vkGetPhysicalDeviceSurfaceSupportKHR(devs[i], f, s_surface, &ok);
            rec[i].family_presents[f] = ok == VK_TRUE;
            if (ok == VK_TRUE) break;  // the first such family is the device's candidate
        }
    }
    uint32_t fam = 0;
    // rec, props and devs share one index order, so the returned index is valid in all three.
    const int pick = vk_choose_device(rec, n, &fam);
    if (pick < 0) return fail("no graphics+present queue family");
    s_phys = devs[pick];
    s_qfam = fam;
    p_vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);
    std::printf("korvantel: vulkan: device = %s\n", props[pick].deviceName);
    std::fflush(stdout);
    return 1;
}

// Needs the surface, the chosen physical device and the logical device. It prints its own message
// on failure and leaves the clean-up to the caller.
int create_swapchain() {
    VkSurfaceCapabilitiesKHR caps{};
    p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps);
    VkSurfaceFormatKHR formats[VK_MAX_SURFACE_FORMATS] = {};
    // The count goes in as the array's capacity and comes back as the number written, so one call
    // is enough. Formats beyond the sixteenth are not considered.
    uint32_t nf = VK_MAX_SURFACE_FORMATS;
    p_vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nf, formats);
    VkSurfaceFormatKHR fmt{};
    if (!vk_choose_surface_format(formats, nf, &fmt)) return fail("no surface formats");
    s_sc_format = fmt.format;
    // The window size matters only when the surface reports no extent of its own. Without a window
    // it stays 0 x 0.
    int ww = 0, wh = 0;
    if (s_win) SDL_GetWindowSizeInPixels(s_win, &ww, &wh);
    s_sc_extent = vk_choose_extent(caps, ww, wh);
    const uint32_t count = vk_choose_image_count(caps.minImageCount, caps.maxImageCount);
    VkPresentModeKHR modes[VK_MAX_PRESENT_MODES] = {};
    uint32_t nm = VK_MAX_PRESENT_MODES;
    p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nm, modes);
    const VkPresentModeKHR mode = vk_choose_present_mode(s_present_mode_req, modes, nm);

    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = s_surface;
    ci.minImageCount = count;
    ci.imageFormat = fmt.format;
    ci.imageColorSpace = fmt.colorSpace;
    ci.imageExtent = s_sc_extent;
    ci.imageArrayLayers = 1;
    // Transfer destination is requested besides colour attachment, so an image can be cleared or
    // blitted into as well as drawn to.
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Exclusive sharing fits because a single queue family both draws and presents, so no
    // ownership transfer between families is needed.
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = mode;
    ci.clipped = VK_TRUE;
    // No earlier swapchain is handed over. One that still exists on this surface has to be
    // destroyed before this call, or creation can fail because the window is in use.
    ci.oldSwapchain = VK_NULL_HANDLE;
    if (p_vkCreateSwapchainKHR(s_dev, &ci, nullptr, &s_swapchain) != VK_SUCCESS) {
        s_swapchain = VK_NULL_HANDLE;
        return fail("vkCreateSwapchainKHR failed");
    }
    // Every image the driver made is fetched, so any index that acquisition
    // returns names one; the present pass builds views for the first eight.
    uint32_t ni = 0;
    p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &ni, nullptr);
    s_sc_images.assign(ni, VK_NULL_HANDLE);
    if (ni) p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &ni, s_sc_images.data());
    // The second call may return fewer images than the first announced. Trimming keeps the vector
    // free of null tail entries and equal in length to s_sc_count.
    s_sc_images.resize(ni);
    s_sc_count = ni;
    return 1;
}

// ---------------------------------------------------------------- bring-up
static int bring_up_fail(const char* msg) {
    // The message goes out before teardown starts. Steps that print their own line, such as
    // pick_device and create_swapchain, are followed by a plain teardown instead, so the failure
    // is not reported twice.
    fail(msg);
    teardown();
    return 0;
}

// Missing-command lines name the command.
static int missing(const char* name) {
    std::printf("korvantel: vulkan: missing %s\n", name);
    std::fflush(stdout);
    teardown();
    return 0;
}

// One command fetched through `proc`: missing, bring-up ends; kept, it is stored.
#define KV_FETCH(name, kept, proc)                          \
    {                                                       \
        PFN_vkVoidFunction f = fetched(#name, proc);        \
        if (!f) return missing(#name);                      \
        if (kept) p_##name = (PFN_##name)f;                 \
    }

int vk_renderer_init_context(SDL_Window* window) {
    // Starting again over a live or half-built context tears it down first, so handles are not
    // overwritten while their objects still exist. Either condition is enough, because the library
    // is loaded before an instance can be made.
    if (s_instance || s_library_loaded) teardown();
    scale_take_next();
    s_win = window;
    // A null path makes SDL load its default Vulkan library. On failure s_library_loaded is still
    // 0, so teardown skips the unload.
    if (s_sdl.load_library(nullptr) != 0) return bring_up_fail("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    s_library_loaded = 1;
    p_vkGetInstanceProcAddr = (PFN_vkGetInstanceProcAddr)s_sdl.get_instance_proc_addr();
    if (!p_vkGetInstanceProcAddr) return bring_up_fail("no vkGetInstanceProcAddr from SDL");

// No instance exists yet, so these commands are looked up with a null instance. The expansion
// contains a return: a missing command leaves this function from inside the list.
#define KV_FETCH_GLOBAL(name, kept) KV_FETCH(name, kept, p_vkGetInstanceProcAddr(VK_NULL_HANDLE, #name))
    KV_VK_GLOBAL_CMDS(KV_FETCH_GLOBAL)
#undef KV_FETCH_GLOBAL

    unsigned int ext_count = 0;
    // The first call asks for the number of names, the second fills the vector. With a count of 0
    // the second call is skipped.
    if (!s_sdl.get_instance_extensions(s_win, &ext_count, nullptr))
        return bring_up_fail("SDL_Vulkan_GetInstanceExtensions failed");
    std::vector<const char*> all_ext(ext_count);
    if (ext_count && !s_sdl.get_instance_extensions(s_win, &ext_count, all_ext.data()))
        return bring_up_fail("SDL_Vulkan_GetInstanceExtensions failed");
    const char* ext[VK_MAX_INSTANCE_EXTENSIONS] = {};
    const uint32_t n_ext = vk_keep_instance_extensions(all_ext.data(), ext_count, ext);

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "korvantel";
    app.applicationVersion = 0;
    app.pEngineName = nullptr;
    app.engineVersion = 0;
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = n_ext;
    ici.ppEnabledExtensionNames = ext;
    if (p_vkCreateInstance(&ici, nullptr, &s_instance) != VK_SUCCESS) {
        // The handle is set back to null because its value is not to be relied on after a failed
        // create call, and teardown decides by it whether there is an instance to destroy. The
        // later failure paths do the same for their handles.
        s_instance = VK_NULL_HANDLE;
        return bring_up_fail("vkCreateInstance failed");
    }

// Instance commands can be looked up only once the instance exists. They include those that the
// surface, device choice and device creation below depend on.
#define KV_FETCH_INSTANCE(name, kept) KV_FETCH(name, kept, p_vkGetInstanceProcAddr(s_instance, #name))
    KV_VK_INSTANCE_CMDS(KV_FETCH_INSTANCE)
#undef KV_FETCH_INSTANCE

    if (!s_sdl.create_surface(s_win, s_instance, &s_surface)) {
        s_surface = VK_NULL_HANDLE;
        return bring_up_fail("SDL_Vulkan_CreateSurface failed");
    }
    // The surface has to exist by now, because each queue family is asked whether it can present
    // to that surface.
    if (!pick_device()) {
        teardown();
        return 0;
    }

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = s_qfam;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    const char* dev_ext[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = dev_ext;
    if (p_vkCreateDevice(s_phys, &dci, nullptr, &s_dev) != VK_SUCCESS) {
        s_dev = VK_NULL_HANDLE;
        return bring_up_fail("vkCreateDevice failed");
    }

// Pointers fetched through the device are valid for this device only, so they are fetched anew at
// each bring-up.
#define KV_FETCH_DEVICE(name, kept) KV_FETCH(name, kept, p_vkGetDeviceProcAddr(s_dev, #name))
    KV_VK_DEVICE_CMDS(KV_FETCH_DEVICE)
#undef KV_FETCH_DEVICE

    p_vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);

    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Buffers of this pool can be reset one at a time, which lets one frame's buffer be recorded
    // again while the other is in flight. The second pool is marked transient, for buffers that
    // live briefly.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = s_qfam;
    if (p_vkCreateCommandPool(s_dev, &pci, nullptr, &s_cmd_pool) != VK_SUCCESS) {
        s_cmd_pool = VK_NULL_HANDLE;
        return bring_up_fail("vkCreateCommandPool failed");
    }
    pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (p_vkCreateCommandPool(s_dev, &pci, nullptr, &s_work_pool) != VK_SUCCESS) {
        s_work_pool = VK_NULL_HANDLE;
        return bring_up_fail("vkCreateCommandPool(work) failed");
    }

    if (!create_swapchain()) {
        teardown();
        return 0;
    }

    VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cai.commandPool = s_cmd_pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // One command buffer for each of the two frame slots, matching the semaphore and fence pairs
    // created below.
    cai.commandBufferCount = 2;
    if (p_vkAllocateCommandBuffers(s_dev, &cai, s_cmd) != VK_SUCCESS) {
        s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
        return bring_up_fail("vkAllocateCommandBuffers failed");
    }

    for (int i = 0; i < 2; i++) {
        VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        // The fences start signalled, so a wait on a slot that has not been submitted yet returns
        // at once instead of blocking forever.
        fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        if (p_vkCreateSemaphore(s_dev, &sci, nullptr, &s_sem_acquire[i]) != VK_SUCCESS) s_sem_acquire[i] = VK_NULL_HANDLE;
        if (p_vkCreateSemaphore(s_dev, &sci, nullptr, &s_sem_render[i]) != VK_SUCCESS) s_sem_render[i] = VK_NULL_HANDLE;
        if (p_vkCreateFence(s_dev, &fci, nullptr, &s_fence[i]) != VK_SUCCESS) s_fence[i] = VK_NULL_HANDLE;
        // All three creations are tried before the test, and a failed one is left null, so
        // teardown can tell which objects of the slot exist.
        if (!s_sem_acquire[i] || !s_sem_render[i] || !s_fence[i]) return bring_up_fail("sync object creation failed");
    }

    // The image is VRAM's 1024 x 512 enlarged by the scale on both axes. At scale 2 it is 2048 x
    // 1024, which at 4 bytes a pixel is 8 MiB.
    const uint32_t S = (uint32_t)s_scale;
    if (!make_image_msgs(VK_FORMAT_R8G8B8A8_UNORM, 1024 * S, 512 * S,
                         VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                         VK_IMAGE_ASPECT_COLOR_BIT, &s_vram_img, &s_vram_mem, nullptr, "vram image create failed",
                         "no device-local memory", "vram memory alloc failed")) {
        teardown();
        return 0;
    }
    s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;

    VkCommandBuffer cb = work_begin();
    if (!cb) return bring_up_fail("work command buffer failed");
    // A new image has undefined contents, so it is cleared before anything reads it. The clear is
    // given the address of the tracked layout and the transfer-source layout as its target.
    clear_colour_image(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;

    if (!create_render_targets()) {
        teardown();
        return 0;
    }
    // Set only after the last step that can fail, so a partly built context is not marked as
    // usable.
    s_ctx_ok = 1;
    // Prints the success line through the same helper; its constant 0 plus 1 gives the return
    // value 1 for success.
    return fail("instance/device/swapchain/VRAM + raw mirror/pipelines ready") + 1;
}

