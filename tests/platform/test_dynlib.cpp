/*
 * Loads a small plugin through the platform's dynamic library layer and checks opening by path,
 * opening by descriptor, and failure reports. The plugin's call counter serves as a probe: a count
 * of zero shows a freshly loaded library, while a count kept from earlier calls shows the same
 * instance. Function pointers are looked up after each open, since they are valid only while their
 * library stays loaded.
 */
#include "platform/dynlib.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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
    // The two add calls above make the count 2; asking for the count does not raise it.
    EXPECT_EQ(calls(), 2);
    EXPECT_EQ(platform_library_symbol(lib, "kv_plugin_hidden"), nullptr);
    EXPECT_EQ(platform_library_symbol(lib, "no_such_symbol"), nullptr);
    // add and calls dangle from here on, so the counter is looked up again after the reopening.
    platform_library_close(lib);

    // Loaded afresh after the unload: its state starts over.
    lib = platform_library_open(path.c_str());
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(platform_library_function<int (*)()>(lib, "kv_plugin_calls")(), 0);
    platform_library_close(lib);
}

// Two copies of the library (two files) opened in turn through the same
// descriptor number are two libraries, each with its own state; the same
// file opened again is the library already loaded.
TEST(DynLib, OpeningThroughADescriptorLoadsTheFileItHolds) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "kv-dynlib-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and dir
    // can be set only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    fs::copy_file(KV_PLATFORM_PLUGIN, dir / "a.so");
    fs::copy_file(KV_PLATFORM_PLUGIN, dir / "b.so");
    const int fd = ::open((dir / "a.so").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PlatformLibrary *a = platform_library_open_fd(fd);
    ASSERT_NE(a, nullptr);
    auto add_a = platform_library_function<int (*)(int, int)>(a, "kv_plugin_add");
    ASSERT_NE(add_a, nullptr);
    // This single call sets a's counter to 1, which later tells it apart from b's 0.
    EXPECT_EQ(add_a(1, 2), 3);
    const int other = ::open((dir / "b.so").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // dup2 closes a.so's descriptor and reuses its number, so a library recognised by that number
    // alone would wrongly come back as a.
    ASSERT_EQ(::dup2(other, fd), fd);  // b.so now at a.so's number
    ::close(other);
    PlatformLibrary *b = platform_library_open_fd(fd);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(platform_library_function<int (*)()>(b, "kv_plugin_calls")(), 0) << "b.so starts afresh";
    EXPECT_EQ(platform_library_function<int (*)()>(a, "kv_plugin_calls")(), 1);
    ::close(fd);
    const int again = ::open((dir / "a.so").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    PlatformLibrary *a2 = platform_library_open_fd(again);
    ::close(again);
    // Equal handles show that the file decides identity, not the descriptor or the separate open.
    EXPECT_EQ(a2, a);
    // a2 and a are the same handle, closed twice to match its two successful opens.
    platform_library_close(a2);
    platform_library_close(b);
    platform_library_close(a);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(DynLib, FailuresReportTheLoaderReason) {
    std::string error;
    EXPECT_EQ(platform_library_open(KV_BINARY_DIR "/no-such-library.so", &error), nullptr);
    EXPECT_NE(error.find("no-such-library.so"), std::string::npos) << error;
    // A file that is not a library.
    error.clear();
    // This file exists, so the failure comes from its content rather than from a missing path.
    EXPECT_EQ(platform_library_open(KV_SOURCE_DIR "/CMakeLists.txt", &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(platform_library_open("", &error), nullptr);
    EXPECT_EQ(platform_library_symbol(nullptr, "x"), nullptr);
    // Closing null has no result to check; the test only needs the call to return.
    platform_library_close(nullptr);
}

}  // namespace
