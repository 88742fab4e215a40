// The texture-pack session: opening, switching and ending it, the lines it
// prints, reloads that keep tracking, latched dump failures, and the draw
// lookup answering from both pack formats with single entries and
// compositions.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "host/savestate_menu.h"
#include "session_fixture.h"
#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_pack.h"

namespace {

DuckTextureKey c16(uint64_t hash, uint16_t sw, uint16_t sh, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    return duck_test::c16_key(0, hash, sw, sh, x, y, w, h);
}

class HdSession : public HdSessionDir {
protected:
    int configure(const fs::path& p, int repl, int dump, std::string* out = nullptr, std::string* err = nullptr) {
        char buf[256] = "x";
        testing::internal::CaptureStdout();
        const int r = gpu_hd_textures_configure(p.empty() ? "" : p.string().c_str(), repl, dump, buf, sizeof buf);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (out) *out = printed;
        if (err) *err = buf;
        return r;
    }
    // Asks until the decode settles (the lookup itself never waits).
    int acquire(int u1, int v1, GpuHdTextureImage* img, uint16_t texpage = 8 | 2 << 7) {
        const UvLimits uv{0, 0, u1, v1};
        for (int tries = 0; tries < 1000000; ++tries) {
            if (gpu_hd_textures_acquire_draw(texpage, 0, 0, &uv, 0, 0, img)) return 1;
            std::this_thread::yield();
        }
        return 0;
    }
    // Whether a 15-bit draw of page 8 over the two texels at (x, y) finds a
    // replacement.
    static bool pair_replaced(int x, int y) { return replaced(UvLimits{x - 512, y, x - 511, y}); }
    // Whether a 15-bit draw of page 8 over those texels finds a replacement.
    static bool replaced(const UvLimits& uv) {
        uint64_t before[9], after[9];
        gpu_hd_textures_counters(before);
        GpuHdTextureImage img;
        gpu_hd_textures_acquire_draw(8 | 2 << 7, 0, 0, &uv, 0, 0, &img);
        gpu_hd_textures_release_image(&img);
        gpu_hd_textures_counters(after);
        return after[1] > before[1];
    }
    // A dumping session with one pending 15-bit dump source (the corner of
    // page 8) whose every temporary file name is taken, so that its flush
    // fails; the names taken.
    std::vector<fs::path> dump_with_names_taken() {
        text(dir / "config.yaml", "DumpC16Textures: true\n");
        EXPECT_EQ(configure(dir, 0, 1), 1);
        gpu_hd_textures_track_upload(512, 0, 32, 32);
        const UvLimits uv{0, 0, 31, 31};
        gpu_hd_textures_observe_draw(8 | 2 << 7, 0, 0, &uv, 0, 0);
        const std::string base = dump_name() + "." + std::to_string((long)getpid()) + "-";
        std::vector<fs::path> taken;
        for (uint64_t n = duck_dump_sequence_now() + 1; n <= duck_dump_sequence_now() + 16; ++n)
            taken.push_back(dir / "dumps" / (base + std::to_string(n) + ".kvtmp"));
        for (const fs::path& t : taken) text(t, "x");
        return taken;
    }
    // The PNG name of that source's dump.
    std::string dump_name() {
        return duck_test::name_of(c16(hash(512, 0, 32, 32), 32, 32, 0, 0, 32, 32)) + ".png";
    }
    // The 32 x 32 texels at the corner of page 8.
    static bool corner_replaced() { return replaced(UvLimits{0, 0, 31, 31}); }
    uint64_t hash(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return duck_texture_hash_rect(vram.data(), vram.size(), (uint16_t)x, (uint16_t)y, (uint16_t)w, (uint16_t)h);
    }
};

}  // namespace

TEST_F(HdSession, OpeningSwitchingAndEnding) {
    const uint64_t g0 = gpu_hd_textures_generation();
    std::string out, err;
    EXPECT_EQ(configure({}, 0, 0), 1);  // ends nothing quietly
    EXPECT_EQ(gpu_hd_textures_generation(), g0 + 1);
    EXPECT_EQ(configure({}, 1, 0, &out, &err), 0);
    EXPECT_EQ(err, "Select an external texture-pack directory.");

    // A path ending in replacements: the folders are made in its parent.
    png(dir / "pack" / "replacements" / (duck_test::name_of(c16(5, 16, 16, 0, 0, 16, 16)) + ".png"));
    text(dir / "pack" / "replacements" / "texupload-bad.png", "");
    ASSERT_EQ(configure(dir / "pack" / "replacements", 1, 0, &out, &err), 1) << err;
    EXPECT_EQ(out, "korvantel: texture pack '" + (dir / "pack" / "replacements").string() +
                       "': 1 replacements, 0 ambiguous, 1 ignored\n");
    EXPECT_TRUE(fs::is_directory(dir / "pack" / "dumps"));
    EXPECT_EQ(gpu_hd_textures_generation(), g0 + 2);
    EXPECT_EQ(gpu_hd_textures_active(), 1);
    EXPECT_EQ(gpu_hd_textures_replacements_enabled(), 1);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
    // A switch on with no path leaves the session as it was.
    EXPECT_EQ(configure({}, 0, 1, &out, &err), 0);
    EXPECT_EQ(gpu_hd_textures_active(), 1);

    // An upload-hash folder that cannot load fails with its own message
    // and makes no folders.
    fs::create_directories(dir / "x-texture-replacements");
    EXPECT_EQ(configure(dir / "x-texture-replacements", 1, 0, &out, &err), 0);
    EXPECT_EQ(err, "no numeric PNGs or Hashes.ini + replacement directory found");
    EXPECT_FALSE(fs::exists(dir / "x-texture-replacements" / "dumps"));
    EXPECT_EQ(gpu_hd_textures_generation(), g0 + 2);

    gpu_hd_textures_shutdown();
    EXPECT_EQ(gpu_hd_textures_generation(), g0 + 3);
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    char buf[64];
    EXPECT_EQ(gpu_hd_textures_reload(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "No texture-pack session is active.");
}

TEST_F(HdSession, SingleEntriesCompositionsAndReloads) {
    // A 15-bit texture of 32 x 32 on page 8 (x 512): one entry for all of
    // it, one for its top-left 8 x 8 only.
    const fs::path rep = dir / "replacements";
    png(rep / (duck_test::name_of(c16(hash(512, 0, 32, 32), 32, 32, 0, 0, 32, 32)) + ".png"), 0xF0, 64, 64);
    gpu_hd_textures_set_vram(vram.data());
    ASSERT_EQ(configure(dir, 1, 0), 1);
    gpu_hd_textures_track_upload(512, 0, 32, 32);
    GpuHdTextureImage img;
    ASSERT_EQ(acquire(31, 31, &img), 1);
    EXPECT_EQ(img.kind, 2);
    EXPECT_EQ(img.width, 64u);
    EXPECT_EQ(img.w, 32);
    EXPECT_EQ(img.x, 0);
    EXPECT_EQ(img.key, 1u);
    EXPECT_EQ(img.generation, gpu_hd_textures_generation());
    EXPECT_EQ(img.pixels[0], 0xF0);
    gpu_hd_textures_release_image(&img);
    gpu_hd_textures_release_image(&img);  // twice: nothing
    EXPECT_EQ(img.owner, nullptr);

    // A draw reaching past the entry: a composition of the draw's own size,
    // the entry painted over the draw's own texels.
    ASSERT_EQ(acquire(47, 31, &img), 1);
    EXPECT_EQ(img.kind, 4);
    EXPECT_EQ(img.w, 48);
    EXPECT_EQ(img.width, 96u);  // scaled by the entry's 2x image
    EXPECT_EQ(img.height, 64u);
    EXPECT_NE(img.key & 1ull << 63, 0u);
    EXPECT_EQ(img.pixels[0], 0xF0);
    EXPECT_EQ(img.pixels[3], 255);
    // Right of the entry: the VRAM texel at (512 + 40, 0).
    const uint16_t c = vram[552];
    const uint8_t* px = img.pixels + (size_t)(80 * 4);
    EXPECT_EQ(px[0], ((c & 31) * 255 + 15) / 31);
    EXPECT_EQ(px[3], c == 0 ? 0 : (c & 0x8000) ? 128 : 255);
    const uint64_t key = img.key;
    GpuHdTextureImage again;
    ASSERT_EQ(acquire(47, 31, &again), 1);
    EXPECT_EQ(again.key, key);  // from the cache
    uint64_t counters[9];
    gpu_hd_textures_counters(counters);
    EXPECT_EQ(counters[4], 1u);  // composition_hits
    EXPECT_EQ(counters[5], 1u);  // composition_builds
    gpu_hd_textures_release_image(&again);
    gpu_hd_textures_release_image(&img);

    // A reload keeps the tracking: no new upload is needed.
    char err[256];
    ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
    ASSERT_EQ(acquire(31, 31, &img), 1);
    EXPECT_EQ(img.kind, 2);
    gpu_hd_textures_release_image(&img);
    // A reload whose new pack cannot hold the carried snapshots fails and
    // leaves the old session working.
    text(dir / "config.yaml", "MaxHashCacheVRAMUsageMB: 0\n");
    EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
    EXPECT_STREQ(err, "Could not preserve texture-upload tracking during reload.");
    ASSERT_EQ(acquire(31, 31, &img), 1);
    gpu_hd_textures_release_image(&img);
    // A whole-VRAM upload resets all tracking.
    gpu_hd_textures_track_upload(0, 0, 1024, 512);
    const UvLimits uv{0, 0, 31, 31};
    EXPECT_EQ(gpu_hd_textures_acquire_draw(8 | 2 << 7, 0, 0, &uv, 0, 0, &img), 0);
    EXPECT_EQ(img.owner, nullptr);
}

// A dump that fails only in the flush that ending the session makes is
// said once on the terminal, and no PNG is left.
TEST_F(HdSession, DumpFailingInTheLastFlushIsSaidOnce) {
    dump_with_names_taken();
    testing::internal::CaptureStderr();
    EXPECT_EQ(configure({}, 0, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvantel: texture dumping failed when the session ended: cannot create temporary texture dump PNG\n");
    EXPECT_FALSE(fs::exists(dir / "dumps" / dump_name()));
}

TEST_F(HdSession, LatchedDumpFailureKeepsDumpingOn) {
    // Every temporary name the dump may take is taken: the flush that
    // switching off makes fails, dumping stays on, and the terminal hears
    // of it once.
    const std::vector<fs::path> taken = dump_with_names_taken();
    const UvLimits uv{0, 0, 31, 31};
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.dump, 1);
    const char* clean = d.diagnostic;
    EXPECT_STREQ(clean, "");
    testing::internal::CaptureStderr();
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
    gpu_hd_textures_observe_draw(8 | 2 << 7, 0, 0, &uv, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvantel: texture dumping stopped: cannot create temporary texture dump PNG (switch dumping on "
              "again to retry)\n");
    // The record tells dumping off (a failure is latched) and the flush's
    // message; the same text twice gives the same pointer, and the earlier
    // text stays where it was.
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.active, 1);
    EXPECT_EQ(d.replacements, 0);
    EXPECT_EQ(d.dump, 0);
    EXPECT_EQ(d.format, 2);
    EXPECT_EQ(d.draw_queries, 1u);
    EXPECT_STREQ(d.root, dir.string().c_str());
    // The pack's own text (which starts with "; " when it has no notes)
    // and the session's latched failure.
    const std::string text = d.diagnostic;
    EXPECT_EQ(text.rfind("; cannot create temporary texture dump PNG"),
              text.size() - std::strlen("; cannot create temporary texture dump PNG"))
        << text;
    const char* failed = d.diagnostic;
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.diagnostic, failed);
    EXPECT_STREQ(clean, "");

    // The names free again, switching dumping on retries: the dump is
    // written and dumping switches off cleanly.
    for (const fs::path& t : taken) fs::remove(t);
    testing::internal::CaptureStderr();
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "korvantel: texture dumping resumed\n");
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.dump, 1);
    gpu_hd_textures_observe_draw(8 | 2 << 7, 0, 0, &uv, 0, 0);
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
    EXPECT_TRUE(fs::exists(dir / "dumps" / dump_name()));
}

TEST_F(HdSession, DiagnosticsWithoutASession) {
    GpuHdTextureDiag d;
    std::memset(&d, 0xFF, sizeof d);
    gpu_hd_textures_get_diag(&d);
    EXPECT_STREQ(d.root, "");
    EXPECT_STREQ(d.diagnostic, "");
    EXPECT_EQ(d.active, 0);
    EXPECT_EQ(d.format, 0);
    EXPECT_EQ(d.draw_queries + d.matched_draws + d.ready_draws + d.applied_draws + d.dumped_textures +
                  d.replacement_count + d.pending_dump_sources + d.composition_hits + d.composition_builds +
                  d.composition_pixels + d.gl_uploads + d.gl_evictions + d.decoded_images + d.decode_evictions +
                  d.decoded_bytes,
              0u);
}

TEST_F(HdSession, ResidencyBlobCarriesUploadTracking) {
    uint8_t* blob = (uint8_t*)1;
    size_t size = 1;
    EXPECT_EQ(gpu_hd_textures_residency_save(&blob, &size), 0);  // no session
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(configure(dir, 1, 0), 1);  // a name-keyed pack that tracks nothing keeps nothing
    EXPECT_EQ(gpu_hd_textures_residency_save(&blob, &size), 0);

    // An upload-hash pack with a replacement for a 32 x 32 upload.
    const fs::path hd = dir / "hd";
    std::vector<uint16_t> words;
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c) words.push_back(vram[(size_t)r * 1024 + 520 + c]);
    const uint32_t crc = hd_texture_crc32_words_le(words.data(), words.size());
    char name[32];
    std::snprintf(name, sizeof name, "%08X-00000000.png", crc);
    png(hd / name, 0xE0, 8, 8);
    ASSERT_EQ(configure(hd, 1, 0), 1);
    gpu_hd_textures_track_upload(520, 0, 32, 32);
    ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &size), 1);
    std::vector<uint8_t> saved(blob, blob + size);
    std::free(blob);
    ASSERT_GT(saved.size(), 16u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "PHDR");
    const auto u32 = [&](size_t at) {
        return saved[at] | saved[at + 1] << 8 | saved[at + 2] << 16 | (uint32_t)saved[at + 3] << 24;
    };
    EXPECT_EQ(u32(4), 3u);
    EXPECT_EQ(u32(8), hd_texture_crc32_words_le(vram.data(), vram.size()));
    EXPECT_EQ(u32(16) + 24u, saved.size());  // the state, and no name-keyed upload
    EXPECT_EQ(u32(20), 0u);
    EXPECT_EQ(std::string(saved.begin() + 24, saved.begin() + 28), "HDT1");

    // Tracking dropped, then brought back by the blob: the draw matches
    // again without an upload, and a new blob equals the first.
    const UvLimits uv{8, 0, 39, 31};
    GpuHdTextureImage img;
    const auto matches = [&] {
        uint64_t before[9], after[9];
        gpu_hd_textures_counters(before);
        gpu_hd_textures_acquire_draw(8 | 2 << 7, 0, 0, &uv, 0, 0, &img);
        gpu_hd_textures_release_image(&img);
        gpu_hd_textures_counters(after);
        return after[1] > before[1];
    };
    EXPECT_TRUE(matches());
    gpu_hd_textures_reset_tracking();
    EXPECT_FALSE(matches());

    // Refused: too short, another version, another pack, other VRAM.
    std::vector<uint8_t> bad = saved;
    EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), 15), 0);
    EXPECT_EQ(gpu_hd_textures_residency_load(nullptr, saved.size()), 0);
    for (uint8_t version : {1, 4}) {
        bad[4] = version;
        EXPECT_EQ(gpu_hd_textures_residency_load(bad.data(), bad.size()), 0) << (int)version;
    }
    bad = saved;
    bad[12] ^= 1;
    EXPECT_EQ(gpu_hd_textures_residency_load(bad.data(), bad.size()), 0);
    bad = saved;
    bad[0] = 'X';
    EXPECT_EQ(gpu_hd_textures_residency_load(bad.data(), bad.size()), 0);
    bad = saved;
    bad.resize(bad.size() - 1);  // a state cut short
    EXPECT_EQ(gpu_hd_textures_residency_load(bad.data(), bad.size()), 0);
    vram[1000] ^= 1;
    EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0);
    vram[1000] ^= 1;
    EXPECT_FALSE(matches());  // every refusal left the tracking alone

    ASSERT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 1);
    EXPECT_TRUE(matches());
    ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &size), 1);
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + size), saved);
    std::free(blob);

    // The same blob as version 2 wrote it (the first four words, then the
    // state to the end) restores the same tracking.
    std::vector<uint8_t> v2(saved.begin(), saved.begin() + 16);
    v2[4] = 2;
    v2.insert(v2.end(), saved.begin() + 24, saved.end());
    gpu_hd_textures_reset_tracking();
    EXPECT_FALSE(matches());
    v2.push_back(0);  // its state cut wrong
    EXPECT_EQ(gpu_hd_textures_residency_load(v2.data(), v2.size()), 0);
    v2.pop_back();
    EXPECT_FALSE(matches());
    ASSERT_EQ(gpu_hd_textures_residency_load(v2.data(), v2.size()), 1);
    EXPECT_TRUE(matches());
    ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &size), 1);
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + size), saved);
    std::free(blob);

    // The blob of another pack (same uploads, another identity) is refused.
    png(hd / "00000001-00000000.png");
    ASSERT_EQ(configure(hd, 1, 0), 1);
    EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0);
}

TEST_F(HdSession, RestageKeepsTheLatest256Rectangles) {
    // One 2 x 1 texture uploaded at 257 places of page 8.
    const uint16_t pair[2] = {0x1234, 0x5678};
    char name[32];
    std::snprintf(name, sizeof name, "%08X-00000000.png", hd_texture_crc32_words_le(pair, 2));
    const fs::path hd = dir / "hd";
    png(hd / name);
    ASSERT_EQ(configure(hd, 1, 0), 1);
    const auto at = [](int i) { return std::pair<int, int>{512 + 2 * (i % 32), i / 32}; };
    for (int i = 0; i < 257; ++i) {
        const auto [x, y] = at(i);
        vram[(size_t)y * 1024 + x] = pair[0];
        vram[(size_t)y * 1024 + x + 1] = pair[1];
        gpu_hd_textures_track_upload(x, y, 2, 1);
    }
    gpu_hd_textures_track_upload(at(5).first, at(5).second, 2, 1);  // again: kept where it was
    const auto matches = [&](int i) { return pair_replaced(at(i).first, at(i).second); };
    EXPECT_TRUE(matches(0));
    gpu_hd_textures_restage();
    EXPECT_FALSE(matches(0));  // the oldest went
    for (int i : {1, 5, 200, 256}) EXPECT_TRUE(matches(i)) << i;
}

// A rewind load restores the whole of VRAM, which drops the upload tracking;
// the frontend's reset after the load (the one the rewind controller calls)
// records the uploads that had replacements again.
TEST_F(HdSession, ReplacementSurvivesARewindLoad) {
    const uint16_t pair[2] = {0x2345, 0x6789};
    char name[32];
    std::snprintf(name, sizeof name, "%08X-00000000.png", hd_texture_crc32_words_le(pair, 2));
    const fs::path hd = dir / "hd";
    png(hd / name);
    ASSERT_EQ(configure(hd, 1, 0), 1);
    vram[600] = pair[0];
    vram[601] = pair[1];
    gpu_hd_textures_track_upload(600, 0, 2, 1);
    const auto matches = [] { return pair_replaced(600, 0); };
    ASSERT_TRUE(matches());
    gpu_hd_textures_invalidate(0, 0, 1024, 512);  // the state's VRAM comes in
    EXPECT_FALSE(matches());
    psx_frontend_on_rb_snap_loaded();
    EXPECT_TRUE(matches());
}

// The named-file format after both kinds of load: the state's VRAM drops
// the upload tracking, the frontend's reset after the load tracks the
// uploads that had replacements again from the restored VRAM; an upload
// whose words the state changed stays untracked.
TEST_F(HdSession, NamedFileReplacementSurvivesSlotAndRewindLoads) {
    const fs::path rep = dir / "replacements";
    png(rep / (duck_test::name_of(c16(hash(512, 0, 32, 32), 32, 32, 0, 0, 32, 32)) + ".png"), 0xA0, 32, 32);
    ASSERT_EQ(configure(dir, 1, 0), 1);
    gpu_hd_textures_track_upload(512, 0, 32, 32);
    const auto matches = [] { return corner_replaced(); };
    ASSERT_TRUE(matches());
    for (void (*loaded)() : {psx_frontend_on_savestate_loaded, psx_frontend_on_rb_snap_loaded, psx_frontend_on_savestate_loaded}) {
        gpu_hd_textures_invalidate(0, 0, 1024, 512);  // the state's VRAM comes in
        EXPECT_FALSE(matches());
        loaded();
        EXPECT_TRUE(matches());
    }
    gpu_hd_textures_invalidate(0, 0, 1024, 512);
    vram[512 + 3] ^= 1;  // a state from before the texture came
    psx_frontend_on_savestate_loaded();
    EXPECT_FALSE(matches());
    vram[512 + 3] ^= 1;
}

// The blob carries the named-file uploads that had replacements: a session
// that never saw the upload (another process loading the slot) draws the
// replacement after loading it, and keeps it over a later rewind; a blob of
// other VRAM is refused and one whose place now holds other words tracks
// nothing there.
TEST_F(HdSession, ResidencyBlobCarriesNamedFileUploadsToAnotherSession) {
    const fs::path rep = dir / "replacements";
    png(rep / (duck_test::name_of(c16(hash(512, 0, 32, 32), 32, 32, 0, 0, 32, 32)) + ".png"), 0xA0, 32, 32);
    ASSERT_EQ(configure(dir, 1, 0), 1);
    const auto matches = [] { return corner_replaced(); };
    gpu_hd_textures_track_upload(512, 0, 32, 32);
    gpu_hd_textures_track_upload(0, 300, 8, 8);  // no replacement: not carried
    ASSERT_TRUE(matches());
    uint8_t* blob = nullptr;
    size_t size = 0;
    ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &size), 1);
    const std::vector<uint8_t> saved(blob, blob + size);
    std::free(blob);
    ASSERT_EQ(saved.size(), 24u + 8u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "PHDR");
    const std::vector<uint8_t> place(saved.begin() + 24, saved.end());
    EXPECT_EQ(place, (std::vector<uint8_t>{0x00, 0x02, 0, 0, 32, 0, 32, 0}));

    // Another session on the same pack, as a fresh process has it.
    gpu_hd_textures_shutdown();
    ASSERT_EQ(configure(dir, 1, 0), 1);
    psx_frontend_on_savestate_loaded();
    EXPECT_FALSE(matches()) << "no upload seen, nothing to track again";
    std::vector<uint8_t> other = saved;
    vram[70000] ^= 1;
    EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0);
    vram[70000] ^= 1;
    other.resize(other.size() - 1);
    EXPECT_EQ(gpu_hd_textures_residency_load(other.data(), other.size()), 0);
    EXPECT_FALSE(matches());
    ASSERT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 1);
    EXPECT_TRUE(matches());
    gpu_hd_textures_invalidate(0, 0, 1024, 512);  // a rewind's VRAM comes in
    psx_frontend_on_rb_snap_loaded();
    EXPECT_TRUE(matches());
    // The blob saved again in this session carries the upload on.
    ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &size), 1);
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + size), saved);
    std::free(blob);

    // A blob whose place holds other words now tracks nothing there.
    gpu_hd_textures_shutdown();
    ASSERT_EQ(configure(dir, 1, 0), 1);
    other = saved;
    vram[512 + 5] ^= 1;
    const uint32_t crc = hd_texture_crc32_words_le(vram.data(), vram.size());
    for (int i = 0; i < 4; ++i) other[8 + i] = (uint8_t)(crc >> (8 * i));
    EXPECT_EQ(gpu_hd_textures_residency_load(other.data(), other.size()), 1);
    EXPECT_FALSE(matches());
    vram[512 + 5] ^= 1;
}

TEST_F(HdSession, PartsComposedAndUploadHashImages) {
    // Two entries, the left and right halves of a 32 x 32 upload.
    const fs::path rep = dir / "replacements";
    const uint64_t h = hash(512, 0, 32, 32);
    png(rep / (duck_test::name_of(c16(h, 32, 32, 0, 0, 16, 32)) + ".png"), 0xA0, 16, 32);
    png(rep / (duck_test::name_of(c16(h, 32, 32, 16, 0, 16, 32)) + ".png"), 0xC0, 16, 32);
    ASSERT_EQ(configure(dir, 1, 0), 1);
    gpu_hd_textures_track_upload(512, 0, 32, 32);
    GpuHdTextureImage img;
    // The first answer may come while one half still decodes (that half
    // then shows the draw's own texels); the complete one follows.
    for (;;) {
        ASSERT_EQ(acquire(31, 31, &img), 1);
        const bool both = img.pixels[0] == 0xA0 && img.pixels[31 * 4] == 0xC0;
        if (both) break;
        gpu_hd_textures_release_image(&img);
    }
    EXPECT_EQ(img.kind, 4);
    EXPECT_EQ(img.width, 32u);
    EXPECT_EQ(img.pixels[15 * 4], 0xA0);
    EXPECT_EQ(img.pixels[16 * 4], 0xC0);
    EXPECT_EQ(img.pixels[16 * 4 + 3], 255);
    gpu_hd_textures_release_image(&img);
    gpu_hd_textures_shutdown();

    // An upload-hash pack named by CRC-32s answers kind 1, placed where
    // the upload lies on the page.
    const fs::path hd = dir / "hd";
    std::vector<uint16_t> words;
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c) words.push_back(vram[(size_t)r * 1024 + 520 + c]);
    char name[32];
    std::snprintf(name, sizeof name, "%08X-00000000.png", hd_texture_crc32_words_le(words.data(), words.size()));
    png(hd / name, 0xE0, 8, 8);
    ASSERT_EQ(configure(hd, 1, 0), 1);
    EXPECT_FALSE(fs::exists(hd / "dumps"));  // an upload-hash pack gets no folders
    gpu_hd_textures_track_upload(520, 0, 32, 32);
    const UvLimits uv{8, 0, 39, 31};
    for (int tries = 0; tries < 1000000 && !gpu_hd_textures_acquire_draw(8 | 2 << 7, 0, 0, &uv, 0, 0, &img); ++tries)
        std::this_thread::yield();
    ASSERT_NE(img.owner, nullptr);
    EXPECT_EQ(img.kind, 1);
    EXPECT_EQ(img.x, 8);
    EXPECT_EQ(img.w, 32);
    EXPECT_EQ(img.width, 8u);
    EXPECT_EQ(img.key >> 32, hd_texture_crc32_words_le(words.data(), words.size()));
    gpu_hd_textures_release_image(&img);
}

namespace {

// The composition of a 15-bit draw u, v 0..w-1 on page 8 from one part
// covering texels [0, 8) x [0, 8) whose image is iw x ih, computed here
// from the composition rules: the draw's own texels, the part painted
// over them, nearest or bilinear.
std::vector<uint8_t> expected_composition(const std::vector<uint16_t>& vram, uint32_t w, const std::vector<uint8_t>& img,
                                          uint32_t iw, uint32_t ih, bool linear, uint32_t* out_w) {
    const double s = std::max({1.0, iw / 8.0, ih / 8.0});
    const uint32_t W = (uint32_t)std::ceil(s * w), H = W;
    *out_w = W;
    std::vector<uint8_t> out((size_t)W * H * 4);
    for (uint32_t Y = 0; Y < H; ++Y)
        for (uint32_t X = 0; X < W; ++X) {
            uint8_t* o = &out[((size_t)Y * W + X) * 4];
            const uint32_t u = (uint32_t)(((2ull * X + 1) * w) / (2ull * W)), v = (uint32_t)(((2ull * Y + 1) * w) / (2ull * H));
            const uint16_t c = vram[(size_t)v * 1024 + 512 + u];
            o[0] = (uint8_t)(((c & 31) * 255 + 15) / 31);
            o[1] = (uint8_t)((((c >> 5) & 31) * 255 + 15) / 31);
            o[2] = (uint8_t)((((c >> 10) & 31) * 255 + 15) / 31);
            o[3] = c == 0 ? 0 : (c & 0x8000) ? 128 : 255;
            const double tu = (X + 0.5) * w / W, tv = (Y + 0.5) * w / H;
            if (tu >= 8 || tv >= 8) continue;
            const double sx = tu * iw / 8, sy = tv * ih / 8;
            const auto at = [&](int x, int y) {
                x = std::clamp(x, 0, (int)iw - 1);
                y = std::clamp(y, 0, (int)ih - 1);
                return &img[((size_t)y * iw + x) * 4];
            };
            const uint8_t* n = at((int)std::floor(sx), (int)std::floor(sy));
            o[3] = 255;  // every part texel is opaque
            if (!linear) {
                std::copy(n, n + 3, o);
                continue;
            }
            const double fx = sx - 0.5, fy = sy - 0.5, ax = fx - std::floor(fx), ay = fy - std::floor(fy);
            const int bx = (int)std::floor(fx), by = (int)std::floor(fy);
            for (int k = 0; k < 3; ++k) {
                const double m = (1 - ax) * (1 - ay) * at(bx, by)[k] + ax * (1 - ay) * at(bx + 1, by)[k] +
                                 (1 - ax) * ay * at(bx, by + 1)[k] + ax * ay * at(bx + 1, by + 1)[k];
                o[k] = (uint8_t)std::clamp(m + 0.5, 0.0, 255.0);
            }
        }
    return out;
}

}  // namespace

TEST_F(HdSession, CompositionEqualsTheRulesNearestAndLinear) {
    // A 12 x 12 image of distinct colours for the top-left 8 x 8 texels of
    // a 32 x 32 upload: scale 1.5, so pixels fall between image texels.
    const uint32_t iw = 12, ih = 12;
    std::vector<uint8_t> img;
    for (uint32_t y = 0; y < ih; ++y)
        for (uint32_t x = 0; x < iw; ++x) img.insert(img.end(), {(uint8_t)(x * 21), (uint8_t)(y * 19), (uint8_t)(x * y), 255});
    uint32_t W0 = 0;
    EXPECT_NE(expected_composition(vram, 15, img, iw, ih, false, &W0),
              expected_composition(vram, 15, img, iw, ih, true, &W0));  // the two filters differ here
    for (bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "linear" : "nearest");
        const fs::path root = dir / (linear ? "linear" : "nearest");
        const fs::path file =
            root / "replacements" / (duck_test::name_of(c16(hash(512, 0, 32, 32), 32, 32, 0, 0, 8, 8)) + ".png");
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(png_make::write(file.string(), png_make::rgba(iw, ih, img)));
        if (linear) text(root / "config.yaml", "ReplacementScaleLinearFilter: true\n");
        ASSERT_EQ(configure(root, 1, 0), 1);
        gpu_hd_textures_track_upload(512, 0, 32, 32);
        GpuHdTextureImage got;
        ASSERT_EQ(acquire(14, 14, &got), 1);  // 15 texels: 22.5 pixels, rounded up
        EXPECT_EQ(got.kind, 4);
        uint32_t W = 0;
        const std::vector<uint8_t> want = expected_composition(vram, 15, img, iw, ih, linear, &W);
        ASSERT_EQ(got.width, W);
        ASSERT_EQ(got.height, W);
        EXPECT_EQ(std::vector<uint8_t>(got.pixels, got.pixels + want.size()), want);
        gpu_hd_textures_release_image(&got);
    }
}

TEST_F(HdSession, UndecodablePartShowsTheDrawsTexelsAndTheCacheKeeps256) {
    // Two parts: the left half decodes, the right half is an empty file
    // that never does; the right half shows the draw's own texels.
    const fs::path rep = dir / "replacements";
    const uint64_t h = hash(512, 0, 32, 32);
    png(rep / (duck_test::name_of(c16(h, 32, 32, 0, 0, 16, 32)) + ".png"), 0xA0, 16, 32);
    text(rep / (duck_test::name_of(c16(h, 32, 32, 16, 0, 16, 32)) + ".png"), "");
    ASSERT_EQ(configure(dir, 1, 0), 1);
    gpu_hd_textures_track_upload(512, 0, 32, 32);
    GpuHdTextureImage img;
    ASSERT_EQ(acquire(31, 31, &img), 1);
    EXPECT_EQ(img.kind, 4);
    EXPECT_EQ(img.pixels[0], 0xA0);
    const uint16_t c = vram[512 + 20];
    EXPECT_EQ(img.pixels[20 * 4], ((c & 31) * 255 + 15) / 31);
    gpu_hd_textures_release_image(&img);

    // 257 distinct draws reaching past the left part make 257
    // compositions; the least recently used one went.
    uint64_t n[9];
    const auto draw = [&](int i) {
        const UvLimits uv{0, 0, 16 + i % 16, 15 + i / 16};
        gpu_hd_textures_acquire_draw(8 | 2 << 7, 0, 0, &uv, 0, 0, &img);
        EXPECT_EQ(img.kind, 4) << i;
        gpu_hd_textures_release_image(&img);
    };
    for (int i = 0; i < 257; ++i) draw(i);
    gpu_hd_textures_counters(n);
    const uint64_t builds = n[5], hits = n[4];
    draw(1);  // still cached
    gpu_hd_textures_counters(n);
    EXPECT_EQ(n[4], hits + 1);
    EXPECT_EQ(n[5], builds);
    draw(0);  // evicted: built again
    gpu_hd_textures_counters(n);
    EXPECT_EQ(n[5], builds + 1);
}
