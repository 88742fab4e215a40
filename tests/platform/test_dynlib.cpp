#include "platform/dynlib.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(DynLib, LoadsCallsAndUnloads) {
    std::string path = KV_PLATFORM_PLUGIN;
    EXPECT_EQ(path.substr(path.size() - 3), PLATFORM_LIBRARY_SUFFIX);
    EXPECT_STREQ(PLATFORM_TAG, "linux-x64");
    std::string error;
    PlatformLibrary *lib = platform_library_open(path.c_str(), &error);
    ASSERT_NE(lib, nullptr) << error;
    auto add = platform_library_function<int (*)(int, int)>(lib, "kv_plugin_add");
    auto calls = platform_library_function<int (*)()>(lib, "kv_plugin_calls");
    ASSERT_NE(add, nullptr);
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(add(40, 2), 42);
    EXPECT_EQ(add(-1, 1), 0);
    EXPECT_EQ(calls(), 2);
    EXPECT_EQ(platform_library_symbol(lib, "kv_plugin_hidden"), nullptr);
    EXPECT_EQ(platform_library_symbol(lib, "no_such_symbol"), nullptr);
    platform_library_close(lib);

    // Loaded afresh after the unload: its state starts over.
    lib = platform_library_open(path.c_str());
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(platform_library_function<int (*)()>(lib, "kv_plugin_calls")(), 0);
    platform_library_close(lib);
}

TEST(DynLib, FailuresReportTheLoaderReason) {
    std::string error;
    EXPECT_EQ(platform_library_open(KV_BINARY_DIR "/no-such-library.so", &error), nullptr);
    EXPECT_NE(error.find("no-such-library.so"), std::string::npos) << error;
    // A file that is not a library.
    error.clear();
    EXPECT_EQ(platform_library_open(KV_SOURCE_DIR "/CMakeLists.txt", &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(platform_library_open("", &error), nullptr);
    EXPECT_EQ(platform_library_symbol(nullptr, "x"), nullptr);
    platform_library_close(nullptr);
}

}  // namespace
