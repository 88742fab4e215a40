// Shader presets found on a temporary tree: which files are listed, their
// labels and order, and matching a configured path given relative to the
// program's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path &p)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "// shader\n";
}

std::vector<std::string> labels_of(const std::vector<ShaderPresetEntry> &list)
{
    std::vector<std::string> out;
    for (const ShaderPresetEntry &e : list)
        out.push_back(e.label);
    return out;
}

}  // namespace

TEST(ShaderPresets, ListsGlslFilesByLabel)
{
    ScopedTempCwd tmp;
    const fs::path root = fs::current_path() / "shaders";
    for (const char *f : {"Base.GLSLP", "x.glsl", "crt-geom/crt_geom.glslp", "CRT-Lottes.glsl", "crisp.glsl",
                          "CRT.glslp", "x.slangp", "x.glsl.bak", "_common.glsl", "_include/inc.glsl",
                          ".git/hook.glsl", "deep/.hidden/y.glsl", "deep/ok/z.glsl"})
        touch(root / f);
    fs::create_directories(root / "folder.glsl");  // a folder, not a file
    std::vector<ShaderPresetEntry> list;
    shader_presets_scan(root.string(), list);
    const std::vector<std::string> want = {"Base", "CRT", "CRT Lottes", "Crisp", "Crt Geom Crt Geom",
                                           "Deep Ok Z", "X"};
    EXPECT_EQ(labels_of(list), want);
    for (const ShaderPresetEntry &e : list) {
        EXPECT_EQ(e.path.rfind(root.generic_string() + "/", 0), 0u) << e.path;
        EXPECT_TRUE(fs::is_regular_file(e.path)) << e.path;
    }
    // "CRT" sorts before "crisp" only in byte order.
    touch(root / "crisp2" / "crisp.glsl");
    shader_presets_scan(root.string(), list);
    const std::vector<std::string> labels = labels_of(list);
    EXPECT_LT(std::find(labels.begin(), labels.end(), "CRT"), std::find(labels.begin(), labels.end(), "Crisp"));

    // A symbolic link to a preset file is followed; one to a folder is not entered.
    fs::create_symlink(root / "x.glsl", root / "linked.glsl");
    fs::create_directory_symlink(root / "crt-geom", root / "loop");
    shader_presets_scan(root.string(), list);
    const std::vector<std::string> with_links = labels_of(list);
    EXPECT_NE(std::find(with_links.begin(), with_links.end(), "Linked"), with_links.end())
        << ::testing::PrintToString(with_links);
    EXPECT_EQ(std::find(with_links.begin(), with_links.end(), "Loop Crt Geom"), with_links.end());

    // Missing or unreadable folders list nothing and report nothing.
    shader_presets_scan((root / "none").string(), list);
    EXPECT_TRUE(list.empty());
    if (geteuid() != 0) {
        fs::create_directories("closed");
        touch("closed/a.glsl");
        chmod("closed", 0);
        shader_presets_scan((fs::current_path() / "closed").string(), list);
        EXPECT_TRUE(list.empty());
        chmod("closed", 0755);
    }
}

TEST(ShaderPresets, ConfiguredPathMatchesDirectlyOrUnderTheProgramFolder)
{
    // asset() resolves against the program's folder (this test's).
    const std::string name = "assets/shaders_test_" + std::to_string(getpid());
    const fs::path dir = fs::path(asset(name.c_str()));
    touch(dir / "x.glsl");
    touch(dir / "y.glsl");
    const std::string preset = (dir / "x.glsl").generic_string();
    {
        ScopedTempCwd elsewhere;
        EXPECT_TRUE(shader_path_matches(preset, preset.c_str()));
        EXPECT_TRUE(shader_path_matches(preset, (name + "/x.glsl").c_str()));
        EXPECT_FALSE(shader_path_matches(preset, (name + "/y.glsl").c_str()));
        EXPECT_FALSE(shader_path_matches(preset, (name + "/gone.glsl").c_str()));
        EXPECT_FALSE(shader_path_matches(preset, ""));
        EXPECT_FALSE(shader_path_matches(preset, nullptr));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
