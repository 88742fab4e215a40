// The Vulkan performance records: the JSON ring before and after presents,
// what one record counts, and the text kept inside buffers of every size.
#include <cstring>
#include <string>
#include <vector>

#include "tests/gpu/vk/vk_script.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new VkEnv);

std::string json(uint32_t max, int size = 200000) {
    std::vector<char> buf((size_t)size);
    const int n = vk_perf_json(buf.data(), size, max);
    EXPECT_EQ(n, (int)std::strlen(buf.data()));
    return std::string(buf.data());
}

std::vector<long long> field(const std::string& text, const char* key) {
    std::vector<long long> out;
    const std::string k = std::string("\"") + key + "\":";
    for (size_t p = text.find(k); p != std::string::npos; p = text.find(k, p + 1))
        out.push_back(std::atoll(text.c_str() + p + k.size()));
    return out;
}

// Nothing pushed before the first present (the ring and the present count
// as a fresh process has them).
TEST(VkPerf, RingBeforeAndAfterPresents) {
    vk_perf_reset_for_tests();
    std::vector<char> buf(4096);
    EXPECT_EQ(vk_perf_json(buf.data(), 4096, 60), 2);
    EXPECT_STREQ(buf.data(), "[]");
    REQUIRE_VK();
    ASSERT_TRUE(vk_power_on(1));
    vk_renderer_set_present_mode(0);
    // One frame's counts: two flushes of each batch, one copy.
    VK_BACKEND.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x7FFF);
    flush_geometry();
    VK_BACKEND.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x001F);
    VK_BACKEND.draw_textured_rect(0, 20, 8, 8, 0, 0, 0, 0, 10 | 2 << 7);
    VK_BACKEND.set_semi_transparency(1, 0);
    VK_BACKEND.draw_textured_rect(20, 20, 8, 8, 0, 0, 0, 0, 10 | 2 << 7);
    VK_BACKEND.set_semi_transparency(0, 0);
    VK_BACKEND.copy_rect(0, 0, 100, 100, 16, 16);
    vk_renderer_present_vram(0, 0, 320, 240, false, true);
    std::string one = json(1);
    EXPECT_EQ(field(one, "f"), std::vector<long long>{0});
    EXPECT_EQ(field(one, "geo"), std::vector<long long>{2});
    EXPECT_EQ(field(one, "tex"), std::vector<long long>{3});  // opaque pair, then each semi triangle alone
    EXPECT_EQ(field(one, "copy"), std::vector<long long>{1});
    EXPECT_EQ(field(one, "wide"), std::vector<long long>{0});
    EXPECT_GE(field(one, "sync")[0], 1);
    EXPECT_EQ(json(0), "[]");

    for (int i = 1; i < 300; i++) vk_renderer_present_blank();
    const std::string all = json(1000);
    const std::vector<long long> f = field(all, "f");
    ASSERT_EQ(f.size(), 256u);
    EXPECT_EQ(f.front(), 44);
    EXPECT_EQ(f.back(), 299);
    EXPECT_EQ(all.front(), '[');
    EXPECT_EQ(all.back(), ']');
    EXPECT_EQ(field(json(1000), "geo").back(), 0);  // a blank frame draws nothing

    // Every size from 1 to 400 bytes: nothing written past the size, the
    // result is the text's length and the text is closed.
    for (int size = 1; size <= 400; size++) {
        std::vector<char> b((size_t)size + 64, '\x5A');
        const int n = vk_perf_json(b.data(), size, 1000);
        for (size_t i = (size_t)size; i < b.size(); i++) ASSERT_EQ(b[i], '\x5A') << "size " << size << " byte " << i;
        ASSERT_LT(n, size) << size;
        ASSERT_EQ(n, (int)std::strlen(b.data())) << size;
        if (size >= 3) {
            ASSERT_EQ(b[0], '[') << size;
            ASSERT_EQ(b[(size_t)n - 1], ']') << size;
        }
    }
    // A 4 KiB buffer stops after the record that reaches size - 256.
    std::vector<char> b4(4096);
    const int n4 = vk_perf_json(b4.data(), 4096, 1000);
    EXPECT_GE(n4, 4096 - 256 - 400);
    EXPECT_EQ(b4[(size_t)n4 - 1], ']');
    vk_power_off();
}

}  // namespace
