// The rules start-up applies when it opens the host side: the game window's
// size from the display, the dead zones and the present-cadence line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/present_cadence.h"
#include "host/png_writer.h"
#include "host/runtime_files.h"
#include "host/startup_contexts.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

// The rule behind the rows: without a requested width the factor is the display height / 360, at
// least 2, and the width is num * factor * 240 / den. The height then follows from the width. Both
// divisions round down, so 16:9 on 1440 lines gives 15360 / 9 = 1706 and 1706 * 9 / 16 = 959, not
// 960.
TEST(StartupContexts, WindowSizeFromTheDisplay)
{
    // A win_w of 0 asks for the automatic size. Zero bounds mean the display size is unknown:
    // factor 2 is used and nothing is cut to fit. In the 2000 row the width is first cut to 1600,
    // which would need 1200 lines; the height is then cut to 900 and the width becomes 900 * 4 / 3
    // = 1200.
    const struct {
        int win_w, num, den, bw, bh;
        int w, h;
    } cases[] = {
        {0, 4, 3, 2560, 1440, 1280, 960},   // factor 1440 / 360 = 4
        {0, 4, 3, 1920, 1080, 960, 720},    // factor 3
        {0, 4, 3, 1280, 700, 640, 480},     // below 720 lines: factor 2
        {0, 16, 9, 2560, 1440, 1706, 959},  // 16 * 4 * 240 / 9
        {0, 4, 3, 0, 0, 640, 480},          // no bounds
        {0, 16, 9, 0, 0, 853, 479},
        {500, 4, 3, 1920, 1080, 640, 480},  // at least 640
        {1000, 4, 3, 1920, 1080, 1000, 750},
        // Wider than the work area, then kept inside its height.
        {2000, 4, 3, 1600, 900, 1200, 900},
        {0, 4, 3, 800, 1440, 800, 600},
    };
    for (const auto &c : cases) {
        const StartupWindowSize s = startup_window_size(c.win_w, c.num, c.den, c.bw, c.bh);
        EXPECT_EQ(s.w, c.w) << c.win_w << " " << c.num << ":" << c.den << " " << c.bw << "x" << c.bh;
        EXPECT_EQ(s.h, c.h) << c.win_w << " " << c.num << ":" << c.den << " " << c.bw << "x" << c.bh;
    }
}

// Only a negative value counts as unset and takes the fallback. Zero is a valid choice, meaning no
// dead zone, and must not be replaced.
TEST(StartupContexts, DeadZonesAreClampedAndFallBack)
{
    // 32767 is the largest signed 16-bit value; anything above it is cut to that.
    EXPECT_EQ(startup_deadzone(40000, 3277), 32767);
    // A different fallback from the other rows, which shows that the second argument is returned
    // and not a fixed default.
    EXPECT_EQ(startup_deadzone(-5, 1200), 1200);  // unset: the global one
    EXPECT_EQ(startup_deadzone(-1, 3277), 3277);
    EXPECT_EQ(startup_deadzone(0, 3277), 0);
    EXPECT_EQ(startup_deadzone(32767, 3277), 32767);
}

// Driver vsync is reported in just one row. The others each break one condition for it, and the
// line gives a reason only when vsync was wanted but could not be used.
TEST(StartupContexts, PresentCadenceLine)
{
    const double ntsc = k_ntsc_frame_period_ms;
    // The columns are in the argument order of startup_present_cadence_line. A 60 Hz panel is only
    // 0.1 % from the guest rate, so the 60 Hz rows that end in "driver vsync off" are decided by
    // another column, not by the refresh rate.
    const struct {
        double P;
        int V;
        bool off_by_choice;
        double H, G;
        bool disabled, netplay;
        const char *line;
    } cases[] = {
        {0.0, 1, false, 60.0, ntsc, false, false, "korvantel: present cadence: uncapped (no pacer, no vsync)\n"},
        {ntsc, 0, false, 60.0, ntsc, false, false, "korvantel: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
        {ntsc, 1, true, 60.0, ntsc, false, false, "korvantel: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
        // 59.5 Hz is 0.7 % from the guest's 59.94 Hz: the driver's vsync.
        {ntsc, 1, false, 59.5, ntsc, false, false,
         "korvantel: present cadence: driver vsync (59.5 Hz panel; wall-clock cap 16.6834 ms/frame)\n"},
        {ntsc, 1, false, 50.0, ntsc, false, false,
         "korvantel: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 50 Hz panel\n"},
        {ntsc, 2, false, 60.0, ntsc, false, false,
         "korvantel: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 60 Hz panel\n"},
        {ntsc, 1, false, 60.0, ntsc, true, false,
         "korvantel: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 60 Hz panel\n"},
        {ntsc, 1, false, 60.0, ntsc, false, true,
         "korvantel: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 60 Hz panel\n"},
        {ntsc, 1, false, 0.0, ntsc, false, false,
         "korvantel: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh "
         "unknown)\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(startup_present_cadence_line(c.P, c.V, c.off_by_choice, c.H, c.G, c.disabled, c.netplay), c.line);
}

TEST(StartupContexts, BezelArtworkFiles)
{
    ScopedTempCwd tmp;
    // Taken after the temporary folder is entered, and absolute, since a relative path would be
    // looked up beside the program.
    const std::string art = (std::filesystem::current_path() / "art").string();
    std::filesystem::create_directories(art);
    {
        // 60 bytes: 5 by 3 pixels with four channels each.
        const std::vector<uint8_t> rgba(5 * 3 * 4, 0x80);
        std::FILE *f = std::fopen((art + "/frame.png").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(png_write_channels(f, rgba.data(), 5, 3, 4), 1);
        // Closed before the loader runs, so that buffered bytes have reached the file.
        std::fclose(f);
    }
    std::ofstream(art + "/empty.png").close();
    // Exists and is not empty, so only decoding it can fail. The rows also cover a missing file,
    // an empty one and a folder, and all give the same message.
    std::ofstream(art + "/text.png") << "not a picture";
    const struct {
        std::string path, line;
    } cases[] = {
        {art + "/frame.png", "korvantel: bezel artwork 5x3 from " + art + "/frame.png\n"},
        {art + "/missing.png", "korvantel: bezel artwork not loaded: " + art + "/missing.png\n"},
        {art + "/empty.png", "korvantel: bezel artwork not loaded: " + art + "/empty.png\n"},
        {art + "/text.png", "korvantel: bezel artwork not loaded: " + art + "/text.png\n"},
        {art, "korvantel: bezel artwork not loaded: " + art + "\n"},
        // A relative path is taken from the program's folder.
        {"art/frame.png",
         "korvantel: bezel artwork not loaded: " + (exe_dir_from_argv(nullptr) / "art/frame.png").string() + "\n"},
    };
    // In the relative row art/frame.png does exist under the working folder, so "not loaded"
    // proves that the working folder is not searched. The message shows the full path that was
    // tried.
    for (const auto &c : cases)
        EXPECT_EQ(startup_load_bezel(c.path, nullptr), c.line) << c.path;
}

} // namespace
