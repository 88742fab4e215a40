// Bring-up choices of the Vulkan renderer over capability records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/vk/vk_choice.h"

namespace {

// Builds one capability record from pairs of queue flags and a present flag, where pair i becomes
// queue family i. The loop writes one slot per pair without a bounds check, so the list must fit
// the record's family arrays.
VkDeviceChoiceRecord device(VkPhysicalDeviceType type, std::vector<std::pair<VkQueueFlags, int>> families) {
    VkDeviceChoiceRecord d{};
    d.type = type;
    d.family_count = (uint32_t)families.size();
    for (size_t i = 0; i < families.size(); i++) {
        d.family_flags[i] = families[i].first;
        d.family_presents[i] = families[i].second;
    }
    return d;
}

constexpr VkPhysicalDeviceType kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr VkPhysicalDeviceType kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr VkPhysicalDeviceType kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr VkQueueFlags kG = VK_QUEUE_GRAPHICS_BIT;
constexpr VkQueueFlags kC = VK_QUEUE_COMPUTE_BIT;

}  // namespace

TEST(VkChoice, InstanceExtensionsAreCutToTheFirstSixteen) {
    std::vector<std::string> names;
    for (int i = 0; i < 20; i++) names.push_back("VK_ext_" + std::to_string(i));
    std::vector<const char*> ptrs;
    // The pointers are taken only once names is complete, because a push_back that reallocates
    // moves the strings and can invalidate earlier c_str() results.
    for (const std::string& n : names) ptrs.push_back(n.c_str());
    // The four spare slots start as null, so a write past the sixteenth entry shows up in out[16]
    // instead of running off the array.
    const char* out[VK_MAX_INSTANCE_EXTENSIONS + 4] = {};
    ASSERT_EQ(vk_keep_instance_extensions(ptrs.data(), 20, out), 16u);
    for (int i = 0; i < 16; i++) EXPECT_STREQ(out[i], names[i].c_str());
    EXPECT_EQ(out[16], nullptr);
    EXPECT_EQ(vk_keep_instance_extensions(ptrs.data(), 2, out), 2u);
}

TEST(VkChoice, DeviceAndQueueFamily) {
    struct Case {
        const char* what;
        std::vector<VkDeviceChoiceRecord> devs;
        int device;
        uint32_t family;
    };
    std::vector<VkDeviceChoiceRecord> nine;
    // Only device 5 gets a present flag of 1, so it is the one usable device among the first
    // eight. The expected index 5 would become 8 if the discrete ninth were considered.
    for (int i = 0; i < 8; i++) nine.push_back(device(kIntegrated, {{kG, i == 5}}));
    nine.push_back(device(kDiscrete, {{kG, 1}}));  // ninth: never looked at
    // Each row ends with the expected device index, -1 for none, and the expected queue family. In
    // the third-family row, family 0 has graphics but cannot present and family 1 presents but has
    // no graphics, so family 2 is the answer. The CPU device winning over a later integrated one
    // shows that only a discrete type outranks list order.
    const std::vector<Case> cases = {
        {"integrated first, discrete second", {device(kIntegrated, {{kG, 1}}), device(kDiscrete, {{kG, 1}})}, 1, 0},
        {"two discrete: the first", {device(kDiscrete, {{kG, 1}}), device(kDiscrete, {{kG, 1}})}, 0, 0},
        {"equal integrated: the first", {device(kCpu, {{kG, 1}}), device(kIntegrated, {{kG, 1}})}, 0, 0},
        {"third family presents", {device(kCpu, {{kG, 0}, {kC, 1}, {kG | kC, 1}})}, 0, 2},
        {"compute family that presents is no candidate", {device(kDiscrete, {{kC, 1}}), device(kCpu, {{kG, 1}})}, 1, 0},
        {"only eight of nine devices", nine, 5, 0},
        {"nothing presents", {device(kDiscrete, {{kG, 0}})}, -1, 0},
    };
    for (const Case& c : cases) {
        // No row expects 99, so a family left unwritten on success fails the comparison.
        uint32_t family = 99;
        EXPECT_EQ(vk_choose_device(c.devs.data(), (uint32_t)c.devs.size(), &family), c.device) << c.what;
        if (c.device >= 0) {
            EXPECT_EQ(family, c.family) << c.what;
        }
    }
}

TEST(VkChoice, SurfaceFormat) {
    // Each entry has one half of the preferred pair: the first the colour space, the second the
    // format. Neither matches in full, so the first entry is the fallback.
    const VkSurfaceFormatKHR odd[2] = {{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                       {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT}};
    VkSurfaceFormatKHR out{};
    ASSERT_EQ(vk_choose_surface_format(odd, 2, &out), 1);
    EXPECT_EQ(out.format, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(out.colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
    // The full match sits last, so merely returning the first entry would fail here.
    const VkSurfaceFormatKHR good[3] = {odd[0], odd[1], {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    ASSERT_EQ(vk_choose_surface_format(good, 3, &out), 1);
    EXPECT_EQ(out.format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(out.colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
    EXPECT_EQ(vk_choose_surface_format(good, 0, &out), 0) << "a surface without formats has no swapchain";
}

TEST(VkChoice, ExtentAndImageCount) {
    VkSurfaceCapabilitiesKHR caps{};
    // All ones is Vulkan's marker for a surface that leaves its size to the swapchain, so the
    // requested size is used. The zeroed minimum and maximum extents play no part in the result.
    caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
    VkExtent2D e = vk_choose_extent(caps, 1280, 960);
    EXPECT_EQ(e.width, 1280u);
    EXPECT_EQ(e.height, 960u);
    caps.currentExtent = {640, 480};
    e = vk_choose_extent(caps, 1280, 960);
    EXPECT_EQ(e.width, 640u);
    EXPECT_EQ(e.height, 480u);

    // Each row is minimum, maximum, expected: one image more than the minimum, capped by the
    // maximum. A maximum of 0 means no limit, so {2, 0} gives 3 while {2, 2} stays at 2.
    const uint32_t counts[][3] = {{2, 0, 3}, {2, 2, 2}, {3, 3, 3}, {1, 8, 2}};
    for (const auto& c : counts) EXPECT_EQ(vk_choose_image_count(c[0], c[1]), c[2]) << c[0] << "," << c[1];
}

TEST(VkChoice, PresentMode) {
    const VkPresentModeKHR fifo_only[1] = {VK_PRESENT_MODE_FIFO_KHR};
    const VkPresentModeKHR all[3] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR,
                                     VK_PRESENT_MODE_MAILBOX_KHR};
    EXPECT_EQ(vk_choose_present_mode(1, fifo_only, 1), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(vk_choose_present_mode(0, fifo_only, 1), VK_PRESENT_MODE_FIFO_KHR);
    // With every mode on offer the first argument decides: 1 picks mailbox, 0 picks immediate.
    EXPECT_EQ(vk_choose_present_mode(1, all, 3), VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(vk_choose_present_mode(0, all, 3), VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(vk_choose_present_mode(1, nullptr, 0), VK_PRESENT_MODE_FIFO_KHR);
    VkPresentModeKHR late[9];
    // The filler is a mode the chooser has no preference for, so the result is FIFO although the
    // list does not contain it.
    for (VkPresentModeKHR& m : late) m = VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    late[8] = VK_PRESENT_MODE_MAILBOX_KHR;  // beyond the eight modes read
    EXPECT_EQ(vk_choose_present_mode(1, late, 9), VK_PRESENT_MODE_FIFO_KHR);
}

TEST(VkChoice, DepthStencilFormatAndMemoryType) {
    const VkFormatFeatureFlags ds = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    EXPECT_EQ(vk_choose_ds_format(ds, ds), VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(vk_choose_ds_format(0, ds), VK_FORMAT_D32_SFLOAT_S8_UINT);
    // With neither format supported the answer is still D24, so the return value alone does not
    // prove support.
    EXPECT_EQ(vk_choose_ds_format(0, 0), VK_FORMAT_D24_UNORM_S8_UINT);

    VkPhysicalDeviceMemoryProperties props{};
    props.memoryTypeCount = 3;
    props.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    props.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    props.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                         VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Bit i of the mask admits memory type i. Types 1 and 2 are both device-local here, and the
    // lower index wins.
    EXPECT_EQ(vk_find_memory_type(props, 0x7, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 1);
    // 0x5 is binary 101, which rules out type 1 and leaves type 2.
    EXPECT_EQ(vk_find_memory_type(props, 0x5, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 2);
    // Type 0 is host-visible but not coherent; every requested flag must be present, so it is
    // passed over.
    EXPECT_EQ(vk_find_memory_type(props, 0x7, host), 2);
    EXPECT_EQ(vk_find_memory_type(props, 0x1, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), -1)
        << "no device-local type allowed for the image";
}
