// The texture-pack session as the OpenGL renderer sees it: this program's
// own renderer entry points (they win at link time) record every call the
// session makes, so each session change is checked for the replacement
// mode it sets, the texture-cache clears and the render-thread waits it
// makes, and failures for leaving the renderer alone.
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

std::vector<std::string> s_calls;

}  // namespace

void gl_renderer_set_hd_texture_mode(int on) { s_calls.push_back("mode " + std::to_string(on)); }
void gl_renderer_clear_hd_texture_cache() { s_calls.push_back("clear"); }
void gl_renderer_render_thread_sync(const char* reason) { s_calls.push_back(std::string("sync ") + reason); }

namespace {

using Calls = std::vector<std::string>;

class HdSessionCalls : public HdSessionDir {
protected:
    // Configures and returns the calls it made (the result in *result).
    Calls configure(const fs::path& p, int repl, int dump, int* result, std::string* err = nullptr) {
        s_calls.clear();
        char buf[256] = "x";
        testing::internal::CaptureStdout();
        *result = gpu_hd_textures_configure(p.empty() ? "" : p.string().c_str(), repl, dump, buf, sizeof buf);
        testing::internal::GetCapturedStdout();
        if (err) *err = buf;
        return s_calls;
    }
    template <class F>
    Calls calls_of(F&& f) {
        s_calls.clear();
        f();
        return s_calls;
    }
};

const Calls kInstall1 = {"mode 1", "clear"};
const Calls kEnd = {"mode 0", "clear"};

}  // namespace

TEST_F(HdSessionCalls, EachSessionChangeSetsTheModeAndClearsTheCache) {
    // Each change moves the generation on by one (before any session of
    // the process it is 1; the steps count from where this test began).
    const uint64_t g0 = gpu_hd_textures_generation() - 1;
    int r = -1;
    std::string err;
    struct Step {
        const char* what;
        fs::path path;
        int repl, dump;
        int result;
        Calls calls;
        uint64_t generation;
        int active;
    } steps[] = {
        {"first session, replacements", dir, 1, 0, 1, kInstall1, 2, 1},
        {"a switch on with no path: nothing", {}, 1, 0, 0, {}, 2, 1},
        // A session in place: its cache is cleared before it is touched.
        {"reopened with dumping only", dir, 0, 1, 1, {"clear", "mode 1", "clear"}, 3, 1},
        {"reopened with both switches", dir, 1, 1, 1, {"clear", "mode 1", "clear"}, 4, 1},
        {"reopened with both off: loaded, inactive", dir, 0, 0, 1, {"clear", "mode 0", "clear"}, 5, 0},
        {"no path, both off: the session ends", {}, 0, 0, 1, kEnd, 6, 0},
        {"no path, both off, no session: ends again", {}, 0, 0, 1, kEnd, 7, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(configure(s.path, s.repl, s.dump, &r, &err), s.calls);
        EXPECT_EQ(r, s.result) << err;
        EXPECT_EQ(gpu_hd_textures_generation(), g0 + s.generation);
        EXPECT_EQ(gpu_hd_textures_active(), s.active);
    }
    EXPECT_EQ(err, "");
    EXPECT_EQ(configure(dir, 1, 0, &r), kInstall1);
    EXPECT_EQ(calls_of([] { gpu_hd_textures_shutdown(); }), kEnd);
    EXPECT_EQ(gpu_hd_textures_generation(), g0 + 9u);
}

TEST_F(HdSessionCalls, DumpSwitchingWaitsForTheRenderThread) {
    int r = 0;
    EXPECT_EQ(calls_of([] { gpu_hd_textures_set_dump_enabled(1); }), Calls{});  // no session
    configure(dir, 1, 0, &r);
    ASSERT_EQ(r, 1);
    struct Step {
        const char* what;
        int on;
        Calls calls;
    } replacing[] = {
        {"already off", 0, {}},
        {"on beside replacements", 1, {"sync hd_set_dump", "mode 1"}},
        {"already on", 1, {}},
        {"off: replacements keep the mode", 0, {"sync hd_set_dump", "mode 1"}},
    };
    for (const Step& s : replacing) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(calls_of([&] { gpu_hd_textures_set_dump_enabled(s.on); }), s.calls);
        EXPECT_EQ(gpu_hd_textures_dump_enabled(), s.on);
    }
    // An inactive session tracked nothing: switching dumps on resets the
    // tracking (and with it the renderer's cache) first.
    configure(dir, 0, 0, &r);
    ASSERT_EQ(r, 1);
    const Step inactive[] = {
        {"on in an inactive session", 1, {"sync hd_set_dump", "clear", "mode 1"}},
        {"off again", 0, {"sync hd_set_dump", "mode 0"}},
    };
    for (const Step& s : inactive) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(calls_of([&] { gpu_hd_textures_set_dump_enabled(s.on); }), s.calls);
    }
    GpuHdTextureDiag d;
    EXPECT_EQ(calls_of([&] { gpu_hd_textures_get_diag(&d); }), Calls{"sync hd_diag"});
}

TEST_F(HdSessionCalls, TrackingResetsClearTheCacheAndBindingDoesNot) {
    int r = 0;
    configure(dir, 1, 0, &r);
    ASSERT_EQ(r, 1);
    const Calls clear = {"clear"};
    EXPECT_EQ(calls_of([&] { gpu_hd_textures_bind_vram(vram.data()); }), Calls{});
    EXPECT_EQ(calls_of([&] { gpu_hd_textures_set_vram(vram.data()); }), clear);
    EXPECT_EQ(calls_of([] { gpu_hd_textures_reset_tracking(); }), clear);
    EXPECT_EQ(calls_of([] { gpu_hd_textures_track_upload(0, 0, 1024, 512); }), clear);
    EXPECT_EQ(calls_of([] { gpu_hd_textures_track_upload(0, 0, 1024, 511); }), Calls{});
    EXPECT_EQ(calls_of([] { gpu_hd_textures_invalidate(0, 0, 1025, 1); }), clear);
    EXPECT_EQ(calls_of([] { gpu_hd_textures_begin_copy(0, 0, 0, 0, 0, 1); }), clear);
    EXPECT_EQ(calls_of([] { gpu_hd_textures_restage(); }), clear);
}

TEST_F(HdSessionCalls, FailuresLeaveTheRendererAndTheSessionAlone) {
    // A replacement for the 15-bit texture at (512, 0), tracked once.
    const uint64_t h = duck_texture_hash_rect(vram.data(), vram.size(), 512, 0, 32, 32);
    png(dir / "replacements" / (duck_test::name_of(duck_test::c16_key(0, h, 32, 32, 0, 0, 32, 32)) + ".png"), 0xF0,
        64, 64);
    int r = 0;
    configure(dir, 1, 0, &r);
    ASSERT_EQ(r, 1);
    gpu_hd_textures_track_upload(512, 0, 32, 32);
    const uint64_t generation = gpu_hd_textures_generation();

    // An upload-hash folder that does not load: refused before any call.
    fs::create_directories(dir / "x-texture-replacements");
    std::string err;
    EXPECT_EQ(configure(dir / "x-texture-replacements", 1, 0, &r, &err), Calls{});
    EXPECT_EQ(r, 0);
    EXPECT_EQ(err, "no numeric PNGs or Hashes.ini + replacement directory found");
    // A reload whose new pack cannot take the carried tracking: the cache
    // is cleared (the wait before the old session is read), nothing else.
    text(dir / "config.yaml", "MaxHashCacheVRAMUsageMB: 0\n");
    s_calls.clear();
    char buf[256];
    EXPECT_EQ(gpu_hd_textures_reload(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Could not preserve texture-upload tracking during reload.");
    EXPECT_EQ(s_calls, Calls{"clear"});
    EXPECT_EQ(gpu_hd_textures_generation(), generation);
    EXPECT_EQ(gpu_hd_textures_replacements_enabled(), 1);
    // The old session still answers the tracked draw.
    GpuHdTextureImage img;
    const UvLimits uv{0, 0, 31, 31};
    int got = 0;
    for (int tries = 0; tries < 1000000 && !got; ++tries)
        got = gpu_hd_textures_acquire_draw(8 | 2 << 7, 0, 0, &uv, 0, 0, &img);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(img.kind, 2);
    gpu_hd_textures_release_image(&img);
}
