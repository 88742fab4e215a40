// The window tests of the online pages: a temporary working folder, the X
// server and launcher window, and the pages' fake clock starting at 100 s.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "launcher/online/netplay.h"
#include "tests/launcher/online/online_fixture.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/scoped_temp_cwd.h"

class OnlineWindowTest : public ::testing::Test {
protected:
    explicit OnlineWindowTest(int width = 1180, int height = 760) : h(width, height) {}

    void SetUp() override
    {
        ASSERT_TRUE(h.ok());
        np_set_clock(fake_now);
        g_fake_now = 100.0;
    }
    void TearDown() override { np_set_clock(nullptr); }

    // Runs the script and then dumps the last frame's widgets.
    std::string run(OnlineGame &g, const std::string &script, int *result = nullptr)
    {
        return h.run_dump(g.m, script, result);
    }

    ScopedTempCwd tmp;
    LauncherHarness h;  // the X server and window, closed before the program exits
};
